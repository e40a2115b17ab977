// The thread layer's public names, for the programs and the Python core:
// the work is done in detail/parallel.h, whose header says how shares,
// pieces and refused thread starts behave.
#ifndef GORVO_THREADS_H
#define GORVO_THREADS_H

#include <gorvo/detail/parallel.h>

namespace gorvo {

using detail::for_each_piece;
using detail::Progress;
using detail::run_on_threads;
using detail::start_background;
using detail::usable_cpus;
using detail::worth_threads;

}  // namespace gorvo

#endif
