// Storage for the index pairs of the edges read from a stream.
#ifndef GORVO_DETAIL_PAIR_STORE_H
#define GORVO_DETAIL_PAIR_STORE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gorvo/large_pages.h>

namespace gorvo::detail {

// The index pairs read so far, in blocks: memory is taken as the input
// proves it, whatever edge count was announced, and nothing is ever copied
// to make room.  Blocks start small, for small inputs, and double up to
// 4 MiB, held in huge pages from 2 MiB on.
class Pair_Store {
public:
    void push(std::uint32_t source, std::uint32_t target)
    {
        if (used_ == room_) {
            room_ = blocks_.empty() ? first_block_pairs : std::min(2 * room_, last_block_pairs);
            blocks_.emplace_back(room_);
            used_ = 0;
        }
        std::uint32_t* pair = blocks_.back().pairs.get() + 2 * used_++;
        pair[0] = source;
        pair[1] = target;
    }

    // Calls visit(pairs, count) for every block in the order read, with
    // the block's first pair and its number of pairs.
    template <typename Visit>
    void for_each_block(Visit visit) const
    {
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            visit(static_cast<const std::uint32_t*>(blocks_[b].pairs.get()),
                  b + 1 == blocks_.size() ? used_ : blocks_[b].size);
    }

    // The blocks one by one, for readers that spread them over threads:
    // block(b) is the b-th block's first pair, block_size(b) its pairs.
    std::size_t blocks() const { return blocks_.size(); }
    const std::uint32_t* block(std::size_t b) const { return blocks_[b].pairs.get(); }
    std::size_t block_size(std::size_t b) const { return b + 1 == blocks_.size() ? used_ : blocks_[b].size; }

private:
    // Pairs in the first block, and in every block once they have doubled.
    static constexpr std::size_t first_block_pairs = 256;
    static constexpr std::size_t last_block_pairs = std::size_t{1} << 19;

    // Room for `size` pairs, not initialised.
    struct Block {
        using Allocator = Large_Page_Allocator<std::uint32_t>;
        explicit Block(std::size_t pairs_room) : size(pairs_room) { pairs.reset(Allocator::allocate(2 * size)); }
        struct Free {
            std::size_t words;
            void operator()(std::uint32_t* p) const noexcept { Allocator::deallocate(p, words); }
        };
        std::size_t size;
        std::unique_ptr<std::uint32_t[], Free> pairs{nullptr, Free{2 * size}};
    };
    std::vector<Block> blocks_;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
};

}  // namespace gorvo::detail

#endif
