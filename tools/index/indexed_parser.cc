/*
 * Treats the input as one stream of numbers, in which line breaks matter only for the line named
 * in a message. lines() hands each field to number(), whose progress is kept in members, so a pair
 * may be split across lines or calls. finish() must follow the last block, since only it notices
 * input that ends early.
 */
#include "indexed_parser.h"

#include <string>

#include "failure.h"
#include "fields.h"

namespace borvelin_index {

void Indexed_Parser::lines(char* begin, char* end)
{
    for_each_line(begin, end, [this](const char* b, const char* e) {
        ++counts_.lines;
        Fields fields(b, e);
        std::string_view field;
        if (!fields.next(field)) {
            ++counts_.blank;
            return;
        }
        do
            number(field);
        while (fields.next(field));
    });
}

void Indexed_Parser::number(std::string_view field)
{
    std::uint64_t value = 0;
    if (counts_read_ < 2) {
        const bool nodes = counts_read_ == 0;
        if (!read_number(field, max_count, nodes ? nodes_ : edges_))
            throw_at_line(counts_.lines, std::string(nodes ? "node" : "edge") + " count " + quoted(field) +
                                " is not a number from 0 to " + std::to_string(max_count));
        if (++counts_read_ == 2) {
            builder_.labels.numbered_nodes(nodes_, 0);
            notes_.push_back("input read in the indexed format (--indexed): " + std::to_string(nodes_) + " nodes, " +
                    std::to_string(edges_) + " edges announced");
        }
        return;
    }
    // Checked before the field is parsed, so whatever follows the last pair is reported as excess,
    // even a word.
    if (pairs_ == edges_)
        throw_at_line(counts_.lines, "more than the " + std::to_string(edges_) + " announced edges");
    // With no nodes, nodes_ - 1 would wrap to a huge limit; 0 is passed instead and the second
    // test refuses index 0 too.
    if (!read_number(field, nodes_ == 0 ? 0 : nodes_ - 1, value) || nodes_ == 0)
        throw_at_line(counts_.lines, "node index " + quoted(field) + " is not a number below the node count " +
                            std::to_string(nodes_));
    if (!source_pending_) {
        source_ = static_cast<std::uint32_t>(value);
        source_pending_ = true;
        return;
    }
    source_pending_ = false;
    // Counts pairs read, not edges kept: loops and repeats the builder drops still count towards
    // the announced number.
    ++pairs_;
    builder_.edge(source_, static_cast<std::uint32_t>(value));
}

void Indexed_Parser::finish()
{
    if (counts_read_ < 2)
        throw_for_input("input ends before the node and edge counts");
    // A source still waiting for its target is not counted: five indices for 3 announced edges
    // give "after 2 of the 3".
    if (pairs_ != edges_)
        throw_for_input("input ends after " + std::to_string(pairs_) + " of the " + std::to_string(edges_) +
             " announced edges");
}

}  // namespace borvelin_index
