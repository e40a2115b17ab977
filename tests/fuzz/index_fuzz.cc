// Fuzz target for borvelin-index's parsers, through the whole conversion.
//
// Input: the first byte chooses how the rest is fed: bit 0 gzip-compresses
// it first, bits 1-2 force a reading (none, --header, --no-header,
// --indexed), bits 3-7 set the reader's block size (64 bytes and up), so
// that block boundaries fall inside lines and labels.  Lines are limited to
// 1 KiB, so that the limit is reached too.  Every outcome must be
// one of two: an error, the library's Input_Error with a one-line message;
// or a graph in the
// indexed format without loops or repeats whose conversion, read as an
// indexed file and read with the first line judged, gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "convert.h"
#include "support/gzip.h"

namespace {

using namespace borvelin_index;

struct Outcome {
    bool failed = false;
    std::string out;  // the graph, or the message
};

// One conversion of `input` in memory.
Outcome convert_bytes(std::string input, const Options& options)
{
    char* out_data = nullptr;
    char* err_data = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* in = fmemopen(input.empty() ? nullptr : input.data(), input.size(), "rb");
    std::FILE* out = open_memstream(&out_data, &out_size);
    std::FILE* err = open_memstream(&err_data, &err_size);
    if (in == nullptr || out == nullptr || err == nullptr)
        std::abort();
    Outcome outcome;
    try {
        convert(options, in, out, err);
    } catch (const Input_Error& error) {
        outcome = {true, error.what()};
    }
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    if (!outcome.failed)
        outcome.out.assign(out_data, out_size);
    std::free(out_data);
    std::free(err_data);
    return outcome;
}

// The indexed format as the converter must write it: counts, then one
// "s t" line per edge, indices in range, no loop, no edge twice.
bool canonical(const std::string& graph)
{
    std::istringstream in(graph);
    std::uint64_t n = 0, m = 0;
    if (!(in >> n >> m))
        return false;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::string expected = std::to_string(n) + " " + std::to_string(m) + "\n";
    for (std::uint64_t i = 0; i < m; ++i) {
        std::uint64_t s = 0, t = 0;
        if (!(in >> s >> t) || s >= n || t >= n || s == t || !seen.insert(std::minmax(s, t)).second)
            return false;
        expected += std::to_string(s) + " " + std::to_string(t) + "\n";
    }
    return expected == graph;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;
    Options options;
    options.format = static_cast<Input_Format>((control >> 1) & 3);
    options.block_size = std::size_t{64} << ((control >> 3) % 8);
    options.max_line = 1024;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string input = control & 1 ? gzip(bytes) : std::string(bytes);

    const Outcome first = convert_bytes(input, options);
    if (first.failed) {
        if (first.out.empty() || first.out.find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    if (!canonical(first.out))
        std::abort();
    for (const Input_Format format : {Input_Format::indexed, Input_Format::guess}) {
        Options again;
        again.format = format;
        again.block_size = options.block_size;
        const Outcome second = convert_bytes(first.out, again);
        if (second.failed || second.out != first.out)
            std::abort();
    }
    return 0;
}
