// The region bookkeeping behind the node pool (node_pool.h) and the list
// arena (list_arena.h): blocks cut one after another from large regions
// (gorvo/large_pages.h), so that blocks made in a row lie in a row, without
// a heap header between them, and at millions of blocks the random accesses
// into them find their pages in the TLB.
//
// Every block belongs to a size class, chosen by the caller, with the same
// byte size each time.  A freed block goes on the free list of its class and
// is handed out again first.  When the last live block is freed, every
// region is returned to the system, so a program that frees everything (as
// the graph's destructor does) ends holding none of this memory.  Regions
// double from 64 KiB up to 256 MiB; what is left at the end of one when the
// next block does not fit stays unused.
//
// Allocation failure is handled as operator new handles it: when no region
// can be added, the new-handler runs (the program's prints "ERROR out of
// memory" and ends the run) and the mapping is tried again; without a
// handler, or once the region table is full (a handler frees memory, not
// table entries), std::bad_alloc is thrown.
//
// Plain data, zero-initialised before any constructor runs (constinit), and
// never destroyed, so blocks of static graphs may be freed at any point of
// exit.  Not thread-safe: the program builds and frees its graph on one
// thread.  Under AddressSanitizer every byte not handed out is poisoned, so
// a use of a freed node or list is still reported.
#ifndef BORVELIN_REGION_ALLOCATOR_H
#define BORVELIN_REGION_ALLOCATOR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

#include <gorvo/large_pages.h>

// g++ announces AddressSanitizer with a macro, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define BORVELIN_REGION_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BORVELIN_REGION_ASAN
#endif
#endif

#ifdef BORVELIN_REGION_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace borvelin {

namespace detail {

inline void poison([[maybe_unused]] void* address, [[maybe_unused]] std::size_t size)
{
#ifdef BORVELIN_REGION_ASAN
    ASAN_POISON_MEMORY_REGION(address, size);
#endif
}

inline void unpoison([[maybe_unused]] void* address, [[maybe_unused]] std::size_t size)
{
#ifdef BORVELIN_REGION_ASAN
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#endif
}

}  // namespace detail

template <std::size_t Size_Classes>
class Region_Allocator {
    static constexpr std::size_t first_region = std::size_t{64} << 10;
    static constexpr std::size_t largest_region = std::size_t{256} << 20;

public:
    // The largest block: one that fits the smallest region.
    static constexpr std::size_t max_block = first_region;

    // A block of `bytes` bytes of class `size_class` (< Size_Classes).
    // `bytes` must hold the free-list link and keep the blocks aligned (a
    // multiple of 8, at least 8), and be at most max_block.
    void* allocate(std::size_t size_class, std::size_t bytes)
    {
        void* block = free_list_[size_class];
        if (block != nullptr) {
            detail::unpoison(block, bytes);
            free_list_[size_class] = *static_cast<void**>(block);
        } else {
            if (static_cast<std::size_t>(end_ - next_) < bytes)
                add_region();
            block = next_;
            next_ += bytes;
            detail::unpoison(block, bytes);
        }
        ++live_;
        return block;
    }

    // Frees a block of allocate(size_class, bytes), with the same arguments.
    void release(void* block, std::size_t size_class, std::size_t bytes) noexcept
    {
        if (--live_ == 0) {
            release_all();
            return;
        }
        *static_cast<void**>(block) = free_list_[size_class];
        free_list_[size_class] = block;
        detail::poison(block, bytes);
    }

    // Bytes held from the system: whole regions, touched or not.
    std::size_t reserved_bytes() const
    {
        std::size_t total = 0;
        for (std::size_t r = 0; r < regions_; ++r)
            total += region_[r].size;
        return total;
    }

    std::size_t live() const { return live_; }

private:
    struct Region {
        char* base;
        std::size_t size;
    };

    // Starts a new region; what was left of the last one stays unused.
    void add_region()
    {
        const std::size_t size =
            regions_ == 0 ? first_region : std::min(region_[regions_ - 1].size * 2, largest_region);
        for (;;) {
            if (regions_ < std::size(region_)) {
                if (auto* base = static_cast<char*>(gorvo::try_map_large_pages(size))) {
                    region_[regions_++] = {base, size};
                    next_ = base;
                    end_ = base + size;
                    detail::poison(base, size);
                    return;
                }
            }
            const std::new_handler handler = std::get_new_handler();
            if (handler == nullptr)
                throw std::bad_alloc();
            handler();
            if (regions_ == std::size(region_))
                throw std::bad_alloc();
        }
    }

    void release_all() noexcept
    {
        for (std::size_t r = 0; r < regions_; ++r) {
            detail::unpoison(region_[r].base, region_[r].size);
            gorvo::unmap_large_pages(region_[r].base, region_[r].size);
        }
        *this = Region_Allocator{};
    }

    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t live_ = 0;
    std::size_t regions_ = 0;
    void* free_list_[Size_Classes] = {};
    Region region_[256] = {};
};

}  // namespace borvelin

#undef BORVELIN_REGION_ASAN

#endif
