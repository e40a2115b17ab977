// Storage for the program's nodes: equal slots cut from large blocks, so
// that nodes created one after another lie next to each other in memory,
// in creation order, without a heap header between them.
//
// Still one allocation and one deallocation per node: a freed slot goes on
// a free list and is handed out again first.  When the last live node is
// freed, every block is returned to the system, so a program that deletes
// all its nodes (as the graph's destructor does) ends holding none of this
// memory.  Blocks grow geometrically and come from gorvo/large_pages.h:
// those of 2 MiB and more are aligned for, and offered to, transparent huge
// pages, since the triangle listing touches nodes in random order and pays a
// page walk for every TLB miss.
//
// Not thread-safe: the program builds and frees its graph on one thread.
// Under AddressSanitizer free slots are poisoned, so a use of a deleted
// node is still reported.
#ifndef BORVELIN_NODE_POOL_H
#define BORVELIN_NODE_POOL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

#include <gorvo/large_pages.h>

// g++ announces AddressSanitizer with a macro, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define BORVELIN_NODE_POOL_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BORVELIN_NODE_POOL_ASAN
#endif
#endif

#ifdef BORVELIN_NODE_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define BORVELIN_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define BORVELIN_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define BORVELIN_POISON(address, size) ((void)(address), (void)(size))
#define BORVELIN_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace borvelin {

template <std::size_t Slot_Size>
class Node_Pool {
    static_assert(Slot_Size >= sizeof(void*) && Slot_Size % alignof(void*) == 0,
                  "a slot must hold the free-list link and keep pointer alignment");

public:
    static void* allocate()
    {
        State& s = state();
        void* slot = s.free_list;
        if (slot != nullptr) {
            BORVELIN_UNPOISON(slot, Slot_Size);
            s.free_list = *static_cast<void**>(slot);
        } else {
            if (s.next == s.end)
                add_block(s);
            slot = s.next;
            s.next += Slot_Size;
            BORVELIN_UNPOISON(slot, Slot_Size);
        }
        ++s.live;
        return slot;
    }

    static void release(void* slot) noexcept
    {
        State& s = state();
        if (--s.live == 0) {
            release_all(s);
            return;
        }
        *static_cast<void**>(slot) = s.free_list;
        s.free_list = slot;
        BORVELIN_POISON(slot, Slot_Size);
    }

    // Bytes the pool holds from the system: whole blocks, touched or not.
    static std::size_t reserved_bytes()
    {
        std::size_t total = 0;
        for (std::size_t b = 0; b < state().blocks; ++b)
            total += state().block[b].size;
        return total;
    }

    static std::size_t live() { return state().live; }

private:
    static constexpr std::size_t first_block = std::size_t{64} << 10;
    static constexpr std::size_t largest_block = std::size_t{256} << 20;

    struct Block {
        char* base;
        std::size_t size;
    };

    // Plain data, zero-initialised before any constructor runs, and never
    // destroyed, so nodes of static graphs may be freed at any point of exit.
    struct State {
        char* next;
        char* end;
        void* free_list;
        std::size_t live;
        std::size_t blocks;
        Block block[64];
    };

    static State& state()
    {
        static constinit State s{};
        return s;
    }

    static void add_block(State& s)
    {
        const std::size_t size =
            s.blocks == 0 ? first_block : std::min(s.block[s.blocks - 1].size * 2, largest_block);
        for (;;) {
            if (s.blocks < std::size(s.block)) {
                if (auto* base = static_cast<char*>(gorvo::try_map_large_pages(size))) {
                    s.block[s.blocks++] = {base, size};
                    s.next = base;
                    s.end = base + size / Slot_Size * Slot_Size;
                    BORVELIN_POISON(base, size);
                    return;
                }
            }
            // As operator new does: let the new-handler free memory or end
            // the run, and fail with bad_alloc when there is none.
            std::new_handler handler = std::get_new_handler();
            if (handler == nullptr)
                throw std::bad_alloc();
            handler();
        }
    }

    static void release_all(State& s) noexcept
    {
        for (std::size_t b = 0; b < s.blocks; ++b) {
            BORVELIN_UNPOISON(s.block[b].base, s.block[b].size);
            gorvo::unmap_large_pages(s.block[b].base, s.block[b].size);
        }
        s = State{};
    }
};

}  // namespace borvelin

#undef BORVELIN_POISON
#undef BORVELIN_UNPOISON
#undef BORVELIN_NODE_POOL_ASAN

#endif
