// The tree's one 64-bit mixing hash.
#ifndef GORVO_DETAIL_MIX64_H
#define GORVO_DETAIL_MIX64_H

#include <cstdint>

namespace gorvo::detail {

// splitmix64's output for the state x: x plus the golden-ratio step, then
// the finaliser, in which every input bit moves every output bit.  So keys
// that differ in a few low bits (neighbouring node indices, edge keys) are
// spread as well as any, which a hash table's linear probing, a colour
// class and a sum of hashes used as a fingerprint all need.  A bijection.
constexpr std::uint64_t mix64(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace gorvo::detail

#endif
