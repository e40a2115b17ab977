// Storage for the program's adjacency lists and forward arrays: blocks cut
// one after another from large regions (gorvo/large_pages.h), so that at
// millions of lists the random accesses into them find their pages in the
// TLB, and so that a list costs its entries and nothing more (the heap adds
// a header and rounds to 16 bytes).
//
// Blocks are multiples of 8 bytes.  A freed block goes on the free list of
// its exact size and is handed out again first; blocks above 4 KiB (the few
// lists of very high degree) come from operator new instead.  When the last
// live block is freed, every region is returned to the system.  Regions
// double from 64 KiB up to 256 MiB.
//
// Not thread-safe: the program builds and frees its graph on one thread.
// Under AddressSanitizer every byte not handed out is poisoned.
#ifndef BORVELIN_LIST_ARENA_H
#define BORVELIN_LIST_ARENA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

#include <gorvo/large_pages.h>

#if defined(__SANITIZE_ADDRESS__)
#define BORVELIN_LIST_ARENA_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BORVELIN_LIST_ARENA_ASAN
#endif
#endif

#ifdef BORVELIN_LIST_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define BORVELIN_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define BORVELIN_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define BORVELIN_POISON(address, size) ((void)(address), (void)(size))
#define BORVELIN_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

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
        State& s = state();
        const std::size_t words = words_for(bytes);
        void* block = s.free_list[words];
        if (block != nullptr) {
            BORVELIN_UNPOISON(block, words * granule);
            s.free_list[words] = *static_cast<void**>(block);
        } else {
            const std::size_t size = words * granule;
            if (static_cast<std::size_t>(s.end - s.next) < size)
                add_region(s);
            block = s.next;
            s.next += size;
            BORVELIN_UNPOISON(block, size);
        }
        ++s.live;
        return block;
    }

    // Frees a block of allocate(bytes), with the same `bytes`.
    static void release(void* block, std::size_t bytes) noexcept
    {
        if (bytes > largest_block) {
            ::operator delete(block);
            return;
        }
        State& s = state();
        if (--s.live == 0) {
            release_all(s);
            return;
        }
        const std::size_t words = words_for(bytes);
        *static_cast<void**>(block) = s.free_list[words];
        s.free_list[words] = block;
        BORVELIN_POISON(block, words * granule);
    }

    // Bytes the arena holds from the system: whole regions, touched or not.
    static std::size_t reserved_bytes()
    {
        std::size_t total = 0;
        for (std::size_t r = 0; r < state().regions; ++r)
            total += state().region[r].size;
        return total;
    }

    static std::size_t live() { return state().live; }

private:
    static constexpr std::size_t first_region = std::size_t{64} << 10;
    static constexpr std::size_t largest_region = std::size_t{256} << 20;

    // A zero-byte block still takes a granule, so that it has an address of
    // its own and room for the free-list link.
    static std::size_t words_for(std::size_t bytes) { return std::max<std::size_t>((bytes + granule - 1) / granule, 1); }

    struct Region {
        char* base;
        std::size_t size;
    };

    // Plain data, zero-initialised before any constructor runs, and never
    // destroyed, so lists of static graphs may be freed at any point of exit.
    struct State {
        char* next;
        char* end;
        std::size_t live;
        std::size_t regions;
        void* free_list[largest_block / granule + 1];
        Region region[256];
    };

    static State& state()
    {
        static constinit State s{};
        return s;
    }

    // Starts a new region; what was left of the last one stays unused.
    static void add_region(State& s)
    {
        if (s.regions == std::size(s.region)) {
            if (const std::new_handler handler = std::get_new_handler())
                handler();
            throw std::bad_alloc();
        }
        const std::size_t size =
            s.regions == 0 ? first_region : std::min(s.region[s.regions - 1].size * 2, largest_region);
        char* base = static_cast<char*>(gorvo::map_large_pages(size));
        s.region[s.regions++] = {base, size};
        s.next = base;
        s.end = base + size;
        BORVELIN_POISON(base, size);
    }

    static void release_all(State& s) noexcept
    {
        for (std::size_t r = 0; r < s.regions; ++r) {
            BORVELIN_UNPOISON(s.region[r].base, s.region[r].size);
            gorvo::unmap_large_pages(s.region[r].base, s.region[r].size);
        }
        s = State{};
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

#undef BORVELIN_POISON
#undef BORVELIN_UNPOISON
#undef BORVELIN_LIST_ARENA_ASAN

#endif
