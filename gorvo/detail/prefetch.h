// Cache prefetch hints.  The reader and the check touch nodes and lists that
// lie anywhere in memory; requesting a batch's addresses before using any
// lets the misses overlap.  A hint never faults, whatever the address, and
// compiles to nothing where the compiler offers no prefetch.
#ifndef GORVO_DETAIL_PREFETCH_H
#define GORVO_DETAIL_PREFETCH_H

namespace gorvo::detail {

// Requests the cache line holding `address` for reading.
inline void prefetch(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Requests the cache line holding `address` for writing.
inline void prefetch_for_write(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

}  // namespace gorvo::detail

#endif
