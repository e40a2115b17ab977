// The binary edge file: a graph in the indexed edge-list format's meaning
// (nodes 0 .. n-1, m undirected edges in input order), stored so that a
// reader needs no parsing.  All integers little-endian:
//
//   offset  size  content
//        0     8  the bytes "BORVEDGE"
//        8     4  u32 format version, 1
//       12     4  u32 flags, 0 (any other value is refused)
//       16     8  u64 node count n, at most 2^32 - 2
//       24     8  u64 edge count m
//       32   8*m  m pairs (u32 u, u32 v), each index below n
//
// The file is exactly 32 + 8*m bytes long: a shorter one is truncated, a
// longer one has trailing bytes.  The 32-byte header keeps the pairs 8-byte
// aligned.  Loops and repeated edges are allowed by the format and are the
// reader's caller's business, as in text.
//
// Edge_File_Writer writes one through a C stream; Edge_File_Reader reads one
// from a file descriptor in blocks of pairs with pread, so that several
// threads can read different blocks at once and the edge list is never held
// in memory (page cache aside).  Nothing here ends the process: every fault
// is returned as an Edge_File_Error for the caller to report.
#ifndef GORVO_EDGE_FILE_H
#define GORVO_EDGE_FILE_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gorvo {

// The pairs are copied to and from memory as they are stored.
static_assert(std::endian::native == std::endian::little, "the edge file is read and written as little-endian");

inline constexpr char edge_file_magic[8] = {'B', 'O', 'R', 'V', 'E', 'D', 'G', 'E'};
inline constexpr std::uint32_t edge_file_version = 1;
inline constexpr std::size_t edge_file_header_bytes = 32;
inline constexpr std::uint64_t edge_file_max_nodes = std::numeric_limits<std::uint32_t>::max() - 1;

struct Edge_File_Header {
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;
};

// The faults of an edge file, each with its own message (describe()).
enum class Edge_File_Error {
    none,
    not_the_format,   // the first bytes are not the magic
    bad_version,      // a version other than 1
    bad_flags,        // flags other than 0
    too_many_nodes,   // n above 2^32 - 2
    truncated,        // shorter than the header, or than 32 + 8*m
    trailing_bytes,   // longer than 32 + 8*m
    read_failed,      // the system refused a read; errno says why
};

inline const char* describe(Edge_File_Error error)
{
    switch (error) {
    case Edge_File_Error::none:
        return "no error";
    case Edge_File_Error::not_the_format:
        return "not a binary edge file (no BORVEDGE magic)";
    case Edge_File_Error::bad_version:
        return "binary edge file of an unknown version";
    case Edge_File_Error::bad_flags:
        return "binary edge file with unknown flags";
    case Edge_File_Error::too_many_nodes:
        return "binary edge file with more than 4294967294 nodes";
    case Edge_File_Error::truncated:
        return "binary edge file truncated: shorter than its header says";
    case Edge_File_Error::trailing_bytes:
        return "binary edge file with trailing bytes after its edges";
    case Edge_File_Error::read_failed:
        return "binary edge file could not be read";
    }
    return "binary edge file error";
}

namespace detail {

inline void put_u32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void put_u64(unsigned char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline std::uint32_t get_u32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t get_u64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace detail

inline void encode_edge_file_header(const Edge_File_Header& header, unsigned char (&bytes)[edge_file_header_bytes])
{
    std::memcpy(bytes, edge_file_magic, 8);
    detail::put_u32(bytes + 8, edge_file_version);
    detail::put_u32(bytes + 12, 0);
    detail::put_u64(bytes + 16, header.nodes);
    detail::put_u64(bytes + 24, header.edges);
}

// True when `bytes` start like an edge file: what a program reading either
// format looks at first.  Fewer than 8 bytes are never the format.
inline bool has_edge_file_magic(std::span<const unsigned char> bytes)
{
    return bytes.size() >= 8 && std::memcmp(bytes.data(), edge_file_magic, 8) == 0;
}

// Reads the header from the first bytes of a file; `bytes` shorter than the
// header is `truncated` (or `not_the_format` when even the magic is wrong).
inline Edge_File_Error decode_edge_file_header(std::span<const unsigned char> bytes, Edge_File_Header& header)
{
    if (bytes.empty() || std::memcmp(bytes.data(), edge_file_magic, std::min<std::size_t>(bytes.size(), 8)) != 0)
        return Edge_File_Error::not_the_format;
    if (bytes.size() < edge_file_header_bytes)
        return Edge_File_Error::truncated;
    if (detail::get_u32(bytes.data() + 8) != edge_file_version)
        return Edge_File_Error::bad_version;
    if (detail::get_u32(bytes.data() + 12) != 0)
        return Edge_File_Error::bad_flags;
    header.nodes = detail::get_u64(bytes.data() + 16);
    header.edges = detail::get_u64(bytes.data() + 24);
    if (header.nodes > edge_file_max_nodes)
        return Edge_File_Error::too_many_nodes;
    return Edge_File_Error::none;
}

// Whether a file of `file_bytes` bytes holds exactly the edges its header
// announces.  The product 8*m is checked for overflow: a header may promise
// any number.
inline Edge_File_Error check_edge_file_size(const Edge_File_Header& header, std::uint64_t file_bytes)
{
    const std::uint64_t room = file_bytes < edge_file_header_bytes ? 0 : file_bytes - edge_file_header_bytes;
    if (header.edges > room / 8)
        return Edge_File_Error::truncated;
    if (room != header.edges * 8)
        return Edge_File_Error::trailing_bytes;
    return Edge_File_Error::none;
}

// Writes an edge file to a C stream: the header first, so the counts must
// be known before the pairs.  The pairs are gathered in a buffer of 1 MiB
// and written in large pieces.  The writer checks nothing of what it is
// given; finish() says whether every write succeeded and whether exactly the
// announced number of pairs was written.
class Edge_File_Writer {
public:
    Edge_File_Writer(std::FILE* out, const Edge_File_Header& header) : out_(out), header_(header)
    {
        unsigned char bytes[edge_file_header_bytes];
        encode_edge_file_header(header, bytes);
        buffer_.reserve(buffer_pairs * 8);
        buffer_.insert(buffer_.end(), bytes, bytes + edge_file_header_bytes);
    }

    void edge(std::uint32_t u, std::uint32_t v)
    {
        unsigned char pair[8];
        detail::put_u32(pair, u);
        detail::put_u32(pair + 4, v);
        buffer_.insert(buffer_.end(), pair, pair + 8);
        ++written_;
        if (buffer_.size() >= buffer_pairs * 8)
            flush_buffer();
    }

    // Writes what is buffered and flushes the stream.  False when a write
    // failed or the number of pairs differs from the header's.
    bool finish()
    {
        flush_buffer();
        return std::fflush(out_) == 0 && !failed_ && written_ == header_.edges;
    }

private:
    static constexpr std::size_t buffer_pairs = std::size_t{1} << 17;

    void flush_buffer()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }

    std::FILE* out_;
    Edge_File_Header header_;
    std::vector<unsigned char> buffer_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Reads an edge file from an open file descriptor of a regular file (one
// that pread and fstat serve), starting `base` bytes into it (0, unless the
// file was handed over partly read).  open() checks the header and the size;
// read_pairs() then fills a caller's buffer with any range of pairs, and
// may be called from several threads at once.  The descriptor stays the
// caller's.
class Edge_File_Reader {
public:
    // Pairs per block of for_each_block: 4 MiB.
    static constexpr std::size_t block_pairs = std::size_t{1} << 19;

    Edge_File_Error open(int fd, std::uint64_t base = 0)
    {
        fd_ = fd;
        base_ = base;
        struct stat st;
        if (fstat(fd, &st) != 0)
            return Edge_File_Error::read_failed;
        unsigned char bytes[edge_file_header_bytes];
        std::size_t got = 0;
        if (!read_at(bytes, sizeof bytes, base, got))
            return Edge_File_Error::read_failed;
        const Edge_File_Error error = decode_edge_file_header({bytes, got}, header_);
        if (error != Edge_File_Error::none)
            return error;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        return check_edge_file_size(header_, size < base ? 0 : size - base);
    }

    const Edge_File_Header& header() const { return header_; }

    // Copies pairs [first, first + count) into `pairs` (2 * count words).
    // A file that shrank since open() reads as `truncated`.
    Edge_File_Error read_pairs(std::uint64_t first, std::size_t count, std::uint32_t* pairs) const
    {
        std::size_t got = 0;
        const std::uint64_t offset = base_ + edge_file_header_bytes + 8 * first;
        if (!read_at(pairs, 8 * count, offset, got))
            return Edge_File_Error::read_failed;
        return got == 8 * count ? Edge_File_Error::none : Edge_File_Error::truncated;
    }

    // Calls visit(first, pairs, count) for every block of at most
    // block_pairs pairs in file order, through one buffer of that size.
    // Stops at the first read fault.
    template <typename Visit>
    Edge_File_Error for_each_block(Visit&& visit) const
    {
        std::vector<std::uint32_t> buffer(2 * std::min<std::uint64_t>(block_pairs, header_.edges));
        for (std::uint64_t first = 0; first < header_.edges; first += block_pairs) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block_pairs, header_.edges - first));
            const Edge_File_Error error = read_pairs(first, count, buffer.data());
            if (error != Edge_File_Error::none)
                return error;
            visit(first, static_cast<const std::uint32_t*>(buffer.data()), count);
        }
        return Edge_File_Error::none;
    }

private:
    // Reads up to `bytes` bytes at `offset`, fewer only at the end of the
    // file; false on a read fault (errno is left as the system set it).
    bool read_at(void* into, std::size_t bytes, std::uint64_t offset, std::size_t& got) const
    {
        auto* p = static_cast<char*>(into);
        got = 0;
        while (got < bytes) {
            const ssize_t n = pread(fd_, p + got, bytes - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    std::uint64_t base_ = 0;
    Edge_File_Header header_;
};

// Reads the pairs of an edge file from a source that cannot seek (a pipe),
// once its header has been decoded: read(buffer, bytes) returns the bytes
// it read, 0 at the end of the input and -1 on a fault, as read(2) does.
// Calls visit(first, pairs, count) for blocks of at most `block_pairs` pairs
// in order; a source that ends early is `truncated`, one with bytes after
// the last pair `trailing_bytes`.  Holds one block at a time.
template <typename Read, typename Visit>
Edge_File_Error read_edge_stream(const Edge_File_Header& header, Read&& read, Visit&& visit,
                                 std::size_t block_pairs = Edge_File_Reader::block_pairs)
{
    std::vector<std::uint32_t> buffer(2 * std::min<std::uint64_t>(block_pairs, header.edges) + 2);
    auto fill = [&](void* into, std::size_t bytes, std::size_t& got) {
        got = 0;
        while (got < bytes) {
            const auto n = read(static_cast<char*>(into) + got, bytes - got);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (std::uint64_t first = 0; first < header.edges; first += block_pairs) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block_pairs, header.edges - first));
        std::size_t got = 0;
        if (!fill(buffer.data(), 8 * count, got))
            return Edge_File_Error::read_failed;
        if (got != 8 * count)
            return Edge_File_Error::truncated;
        visit(first, static_cast<const std::uint32_t*>(buffer.data()), count);
    }
    // One more byte after the last pair is one too many.
    char extra;
    std::size_t got = 0;
    if (!fill(&extra, 1, got))
        return Edge_File_Error::read_failed;
    return got == 0 ? Edge_File_Error::none : Edge_File_Error::trailing_bytes;
}

// Whether the first bytes of an input are an edge file's: the whole magic,
// or, for an input shorter than it (`whole_input`), a beginning of it (a
// truncated file).
inline bool looks_like_edge_file(std::string_view first, bool whole_input)
{
    const std::string_view magic(edge_file_magic, sizeof edge_file_magic);
    if (first.size() >= magic.size())
        return first.substr(0, magic.size()) == magic;
    return whole_input && !first.empty() && magic.starts_with(first);
}

}  // namespace gorvo

#endif
