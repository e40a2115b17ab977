// Storage for the program's adjacency lists and forward arrays: blocks cut
// one after another from large regions, so that at millions of lists the
// random accesses into them find their pages in the TLB, and so that a list
// costs its entries and nothing more (the heap adds a header and rounds to
// 16 bytes).
//
// Blocks are multiples of 8 bytes.  A freed block goes on the free list of
// its exact size and is handed out again first; blocks above 4 KiB (the few
// lists of very high degree) come from operator new instead.  When the last
// live block is freed, every region is returned to the system.  The
// regions, the failure policy and the poisoning under AddressSanitizer are
// region_allocator.h's.
//
// Not thread-safe: the program builds and frees its graph on one thread.
#ifndef BORVELIN_LIST_ARENA_H
#define BORVELIN_LIST_ARENA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "region_allocator.h"

namespace borvelin {

class List_Arena {
public:
    static constexpr std::size_t granule = 8;
    static constexpr std::size_t largest_block = 4096;

    // A block of at least `bytes` bytes, aligned to 8.
    static void* allocate(std::size_t bytes)
    {
        if (bytes > largest_block)
            return ::operator new(bytes);
        const std::size_t words = words_for(bytes);
        return regions().allocate(words, words * granule);
    }

    // Frees a block of allocate(bytes), with the same `bytes`.
    static void release(void* block, std::size_t bytes) noexcept
    {
        if (bytes > largest_block) {
            ::operator delete(block);
            return;
        }
        const std::size_t words = words_for(bytes);
        regions().release(block, words, words * granule);
    }

    // Bytes the arena holds from the system: whole regions, touched or not.
    static std::size_t reserved_bytes() { return regions().reserved_bytes(); }
    static std::size_t live() { return regions().live(); }

private:
    // A zero-byte block still takes a granule, so that it has an address of
    // its own and room for the free-list link.
    static std::size_t words_for(std::size_t bytes) { return std::max<std::size_t>((bytes + granule - 1) / granule, 1); }

    // One size class per number of granules.
    using Regions = Region_Allocator<largest_block / granule + 1>;
    static_assert(largest_block <= Regions::max_block, "the largest block must fit a region");

    static Regions& regions()
    {
        static constinit Regions r{};
        return r;
    }
};

// The standard allocator over List_Arena, for vectors of pointers.
template <typename T>
struct List_Allocator {
    static_assert(alignof(T) <= List_Arena::granule, "blocks are aligned to 8 bytes only");
    using value_type = T;

    List_Allocator() = default;
    template <typename U>
    constexpr List_Allocator(const List_Allocator<U>&) noexcept {}

    static T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(List_Arena::allocate(n * sizeof(T)));
    }

    static void deallocate(T* p, std::size_t n) noexcept { List_Arena::release(p, n * sizeof(T)); }

    template <typename U>
    friend constexpr bool operator==(const List_Allocator&, const List_Allocator<U>&) noexcept
    {
        return true;
    }
};

}  // namespace borvelin

#endif
