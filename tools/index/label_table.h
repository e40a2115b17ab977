// Node numbering by label.  Labels are arbitrary tokens, numbered 0, 1, ...
// in order of first appearance.  Plain numbers never become strings: small
// ones index an array, large ones are hashed as integers; other labels go to
// a string map.  Memory is O(distinct labels).
#ifndef BORVELIN_INDEX_LABEL_TABLE_H
#define BORVELIN_INDEX_LABEL_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fields.h"
#include "hash_table.h"

namespace borvelin_index {

class Writer;

class Label_Table {
public:
    // Sentinel of number_value: the label is not a plain number.
    static constexpr std::uint64_t not_a_number = ~std::uint64_t{0};

    // The label's value when it is a plain number: digits only, without a
    // leading zero (so "007" stays a label of its own), short enough that
    // value + 1 cannot overflow.  Else not_a_number.
    static std::uint64_t number_value(std::string_view label)
    {
        if (label.empty() || label.size() > 18 || (label[0] == '0' && label.size() > 1))
            return not_a_number;
        std::uint64_t value = 0;
        for (char c : label) {
            if (class_of(c) != digit)
                return not_a_number;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }

    void prefetch_number(std::uint64_t value) const
    {
        if (value != not_a_number && value >= dense_.size())
            numbers_.prefetch(value + 1);
    }

    // Index of the node labelled `label`, whose number_value is `value`;
    // a new label is numbered next.
    std::uint32_t node(std::string_view label, std::uint64_t value)
    {
        if (value != not_a_number && value < dense_.size()) {
            std::uint32_t& slot = dense_[value];
            if (slot == 0) {
                slot = next_index() + 1;
                labels_.push_back(value);
            }
            return slot - 1;
        }
        return node_slow(label, value);
    }

    std::uint32_t node(std::string_view label) { return node(label, number_value(label)); }

    // Declares nodes 0 .. count-1, labelled first .. first+count-1 (Matrix
    // Market rows, indexed input), in a table without other labels.  Takes
    // no memory per node.
    void numbered_nodes(std::uint64_t count, std::uint64_t first)
    {
        numbered_ = count;
        numbered_first_ = first;
    }

    std::size_t size() const { return numbered_ + labels_.size(); }

    // The input's name, for the message when the nodes are too many.
    void set_input_name(std::string name) { input_name_ = std::move(name); }

    // The label of node `index`.
    std::string label(std::uint32_t index) const;

    // The value of a node's label known to be a plain number.
    std::uint64_t number(std::uint32_t index) const
    {
        return index < numbered_ ? numbered_first_ + index : labels_[index - numbered_];
    }

    // Writes the label map's lines (label_text.h) for the nodes from
    // `first` on, in index order, their indices lowered by `first`: the
    // index, a tab, the label escaped.
    void write_map(Writer& out, std::uint32_t first = 0) const;

    // Where numbers go: below dense_size() the array, from there the hash.
    std::size_t dense_size() const { return dense_.size(); }

private:
    static constexpr std::uint64_t word_bit = std::uint64_t{1} << 63;

    std::uint32_t node_slow(std::string_view label, std::uint64_t value);
    std::uint32_t next_index() const;

    struct String_Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    // Node index + 1 by number (0: not seen yet), for numbers below its size.
    std::vector<std::uint32_t> dense_;
    bool dense_frozen_ = false;
    Hash_Table<Id_Slot> numbers_;
    std::unordered_map<std::string, std::uint32_t, String_Hash, std::equal_to<>> words_;
    std::vector<const std::string*> words_in_order_;
    // Per node: its numeric label, or word_bit | its position in words_in_order_.
    std::vector<std::uint64_t> labels_;
    std::uint64_t numbered_ = 0;
    std::uint64_t numbered_first_ = 0;
    std::string input_name_;
};

}  // namespace borvelin_index

#endif
