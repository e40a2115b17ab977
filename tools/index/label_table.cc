/*
 * Numbers labels in order of first appearance and turns indices back into labels. A plain number
 * is looked up in the dense array or the hash table, any other label in the string map. Whichever
 * path meets a new label takes next_index and appends one entry to labels_, so an entry's position
 * there is the node's index and reading back needs no search.
 */
#include "label_table.h"

#include <algorithm>

#include "failure.h"
#include "label_text.h"
#include "writer.h"

namespace borvelin_index {

std::uint32_t Label_Table::next_index() const
{
    if (labels_.size() == max_count)
        throw Input_Error(input_name_, 0, "more than " + std::to_string(max_count) + " nodes");
    return static_cast<std::uint32_t>(labels_.size());
}

std::uint32_t Label_Table::node_slow(std::string_view label, std::uint64_t value)
{
    if (value != not_a_number) {
        // Small numbers, the usual case, index an array directly.  It grows
        // while the numbers stay below a multiple of the node count; the
        // first number beyond freezes it, and from then on larger numbers
        // go to the hash table.
        if (!dense_frozen_) {
            // With no node yet the limit is 16 * 1 + 65536 = 65552: label 65551 grows the array to
            // 65552 entries, while label 65552 freezes it.
            const std::uint64_t limit = 16 * (labels_.size() + 1) + 65536;
            if (value < limit)
                dense_.resize(std::max(std::min<std::uint64_t>(2 * dense_.size(), limit), value + 1), 0);
            else
                dense_frozen_ = true;
        }
        // The size no longer changes once frozen, so a number that went to the hash table cannot
        // later fall into the array and get a second index.
        if (value < dense_.size())
            return node(label, value);
        bool inserted = false;
        const Id_Slot slot = numbers_.find_or_insert({value + 1, next_index()}, inserted);
        if (inserted)
            labels_.push_back(value);
        return slot.value;
    }
    if (auto it = words_.find(label); it != words_.end())
        return it->second;
    const std::uint32_t index = next_index();
    // Rehashing does not move the map's keys, so the pointer kept below stays valid.
    auto [it, unused] = words_.emplace(std::string(label), index);
    // Numbers have at most 18 digits and stay below bit 63, which is free to mark words.
    labels_.push_back(word_bit | words_in_order_.size());
    words_in_order_.push_back(&it->first);
    return index;
}

std::string Label_Table::label(std::uint32_t index) const
{
    if (index < numbered_)
        return std::to_string(numbered_first_ + index);
    const std::uint64_t label = labels_[index - numbered_];
    if (label & word_bit)
        return *words_in_order_[label & ~word_bit];
    return std::to_string(label);
}

void Label_Table::write_map(Writer& out, std::uint32_t first) const
{
    std::string escaped;
    for (std::uint64_t i = first; i < size(); ++i) {
        out.number(i - first);
        out.text("\t");
        const std::uint64_t label = i < numbered_ ? numbered_first_ + i : labels_[i - numbered_];
        if ((label & word_bit) == 0) {
            out.number(label);
        } else if (const std::string& word = *words_in_order_[label & ~word_bit]; !needs_escape(word)) {
            out.text(word);
        } else {
            escaped.clear();
            append_escaped(escaped, word);
            out.text(escaped);
        }
        out.text("\n");
    }
}

}  // namespace borvelin_index
