// Storage for the program's nodes: equal slots cut from large regions, so
// that nodes created one after another lie next to each other in memory,
// in creation order, without a heap header between them.
//
// Still one allocation and one deallocation per node: a freed slot goes on
// a free list and is handed out again first.  When the last live node is
// freed, every region is returned to the system.  The regions, their huge
// pages (the triangle listing touches nodes in random order and pays a page
// walk for every TLB miss), the failure policy and the poisoning under
// AddressSanitizer are region_allocator.h's.
//
// Not thread-safe: the program builds and frees its graph on one thread.
#ifndef BORVELIN_NODE_POOL_H
#define BORVELIN_NODE_POOL_H

#include <cstddef>

#include "region_allocator.h"

namespace borvelin {

template <std::size_t Slot_Size>
class Node_Pool {
    static_assert(Slot_Size >= sizeof(void*) && Slot_Size % alignof(void*) == 0,
                  "a slot must hold the free-list link and keep pointer alignment");
    static_assert(Slot_Size <= Region_Allocator<1>::max_block, "a slot must fit a region");

public:
    static void* allocate() { return regions().allocate(0, Slot_Size); }
    static void release(void* slot) noexcept { regions().release(slot, 0, Slot_Size); }

    // Bytes the pool holds from the system: whole regions, touched or not.
    static std::size_t reserved_bytes() { return regions().reserved_bytes(); }
    static std::size_t live() { return regions().live(); }

private:
    // One size class: the slot.
    static Region_Allocator<1>& regions()
    {
        static constinit Region_Allocator<1> r{};
        return r;
    }
};

}  // namespace borvelin

#endif
