// The library's hashing helpers under public names, for the programs and
// the Python core: the tree's one 64-bit mixing hash (detail/mix64.h says
// why it spreads neighbouring keys) and the prefetch hint a hash table
// gives before it probes.
#ifndef GORVO_HASH_H
#define GORVO_HASH_H

#include <gorvo/detail/mix64.h>
#include <gorvo/detail/prefetch.h>

namespace gorvo {

using detail::mix64;
using detail::prefetch;

}  // namespace gorvo

#endif
