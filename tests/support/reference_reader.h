// The indexed edge-list format read the plain way, one operator>> per
// number in the classic locale: the reference that the library's block
// parser must agree with.  Used by the reader's differential test and by
// the reader fuzz target.
#ifndef BORVELIN_TESTS_SUPPORT_REFERENCE_READER_H
#define BORVELIN_TESTS_SUPPORT_REFERENCE_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// What reading a text comes to: the error message, or each node's
// neighbours by index, by node index.
struct Read_Outcome {
    bool failed = false;
    std::string message;
    std::vector<std::vector<std::uint32_t>> lists;

    bool operator==(const Read_Outcome&) const = default;
};

// The reading rules spelled out with operator>>.  An index that cannot be
// read counts as the end of the input.  Returns false, having read no
// edges, when the node count exceeds `max_nodes`.
inline bool reference_read(const std::string& text, std::int64_t max_nodes, Read_Outcome& outcome)
{
    std::istringstream is(text);
    std::int32_t num_nodes = 0;
    std::int32_t num_edges = 0;
    if (!(is >> num_nodes))
        num_nodes = 0;
    if (!(is >> num_edges))
        num_edges = 0;
    if (num_nodes < 0) {
        outcome = {true, "invalid node count " + std::to_string(num_nodes), {}};
        return true;
    }
    if (num_nodes > max_nodes)
        return false;
    outcome.lists.assign(static_cast<std::size_t>(num_nodes), {});
    const auto n = static_cast<std::uint32_t>(num_nodes);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(num_edges); ++i) {
        std::uint32_t s = 0;
        std::uint32_t t = 0;
        is >> s;
        if (is.eof() || is.fail()) {
            outcome = {true, "EOF read error ", {}};
            return true;
        }
        if (s >= n) {
            outcome = {true, "read error " + std::to_string(s), {}};
            return true;
        }
        if (!(is >> t)) {
            outcome = {true, "EOF read error ", {}};
            return true;
        }
        if (t >= n) {
            outcome = {true, "read error " + std::to_string(t), {}};
            return true;
        }
        outcome.lists[s].push_back(t);
        outcome.lists[t].push_back(s);
    }
    return true;
}

// Reads a fixed byte range, at most `piece` bytes per bulk read (0: all at
// once), so that a reader consuming it block by block meets a block
// boundary inside numbers, signs and whitespace runs.
class Piecewise_Source : public std::streambuf {
public:
    Piecewise_Source(const char* data, std::size_t size, std::size_t piece)
        : piece_(piece == 0 ? size + 1 : piece)
    {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    std::streamsize xsgetn(char* out, std::streamsize n) override
    {
        const auto left = static_cast<std::size_t>(egptr() - gptr());
        const std::size_t take = std::min({static_cast<std::size_t>(n), piece_, left});
        std::memcpy(out, gptr(), take);
        gbump(static_cast<int>(take));
        return static_cast<std::streamsize>(take);
    }

private:
    std::size_t piece_;
};

#endif
