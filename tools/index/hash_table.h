// Open-addressing hash table of slots keyed by non-zero 64-bit integers:
// linear probing, at most half full, doubled when it would be more.  Keys
// are hashed by gorvo::mix64: edge keys differ in few bits, and
// linear probing needs every bit of a key to move its slot.
#ifndef BORVELIN_INDEX_HASH_TABLE_H
#define BORVELIN_INDEX_HASH_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gorvo/hash.h>

namespace borvelin_index {

struct Key_Slot {
    std::uint64_t key;
};

struct Id_Slot {
    std::uint64_t key;
    std::uint32_t value;
};

template <typename Slot>
class Hash_Table {
public:
    Hash_Table() { rehash(64); }

    // The slot stored under fresh.key, or else fresh after storing it.  Sets
    // `inserted` accordingly.
    Slot find_or_insert(const Slot& fresh, bool& inserted)
    {
        std::size_t i = gorvo::mix64(fresh.key) & mask_;
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.key == fresh.key) {
                inserted = false;
                return slot;
            }
            if (slot.key == 0) {
                slot = fresh;
                inserted = true;
                if (++size_ * 2 > slots_.size())
                    rehash(slots_.size() * 2);
                return fresh;
            }
            i = (i + 1) & mask_;
        }
    }

    // Starts loading the key's first slot into the cache.  Lines are
    // handled in batches: each batch prefetches all its slots before it
    // probes, so the misses of a large table overlap instead of queueing.
    void prefetch(std::uint64_t key) const { gorvo::prefetch(&slots_[gorvo::mix64(key) & mask_]); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }

private:
    void rehash(std::size_t capacity)
    {
        std::vector<Slot> old(capacity, Slot{});
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.key == 0)
                continue;
            std::size_t i = gorvo::mix64(slot.key) & mask_;
            while (slots_[i].key != 0)
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace borvelin_index

#endif
