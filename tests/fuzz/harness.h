// Shared pieces of the fuzz targets: the failure seam, a discarding output
// stream and a byte source that hands its data out in short pieces.
//
// The targets are built with GORVO_FAIL_HOOK defined, so gorvo::fail throws
// Fuzz_Failure instead of ending the process; each target catches it around
// the run it exercises and treats it as an ordinary outcome.  Unwinding also
// deletes a half-built graph, so leak detection stays meaningful.
#ifndef BORVELIN_TESTS_FUZZ_HARNESS_H
#define BORVELIN_TESTS_FUZZ_HARNESS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

struct Fuzz_Failure {
    std::string message;
};

// Inputs announcing more nodes than this are skipped: the nodes are created
// before any edge is read, so a short input could otherwise ask for
// gigabytes.  The product refuses such counts against the machine's memory,
// which is far more than a fuzzing process may use; and every node costs
// time on each of millions of runs while adding nothing a few cannot show.
constexpr std::int64_t max_fuzz_nodes = 256;

// Accepts and forgets everything written to it.
class Discarding_Buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Reads a fixed byte range, at most `piece` bytes per bulk read, so that a
// reader consuming it block by block meets a block boundary inside numbers,
// signs and whitespace runs.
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
