// An input on a file descriptor: what it holds, told once (identify), and
// its bytes as the readers take them (detail::Fd_Input, by offset from a
// regular file or in order from a stream).
//
// identify(fd) is the one answer to "what is this input?" for the reader
// (static_graph_io.h), borvelin-compact's memory plan and the Python core:
// the format by the first bytes (edge_file.h's looks_like_edge_file), and
// for a regular file the counts it announces, bounded by what its size can
// hold.  It never moves the descriptor's offset and never reads a stream,
// whose bytes would be lost to the reader that follows.
#ifndef GORVO_INPUT_H
#define GORVO_INPUT_H

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <streambuf>
#include <string_view>

#include <gorvo/detail/number_scanner.h>
#include <gorvo/edge_file.h>

namespace gorvo {

// What the input at a descriptor's current offset is.  For a regular file
// its first bytes are read by pread (the offset is left unchanged); for a
// stream nothing is read and `regular` is false.
struct Input_Identity {
    enum Format { text, edge_file };
    Format format = text;         // the binary edge file, or text (the indexed format or an edge list)
    bool regular = false;         // a regular file: its size is known and it can be read again by offset
    bool counts_known = false;    // `nodes` and `edges` hold the counts the input announces
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;      // at most what the bytes after the counts can hold
    std::uint64_t offset = 0;     // where the input starts
    std::uint64_t size = 0;       // the file's size
    int error_number = 0;         // errno when a read failed (then nothing else is known)
};

namespace detail {

// Up to `bytes` bytes from a stream, as read(2) gives them, waiting with
// poll(): a descriptor in non-blocking mode is read as a blocking one, and
// with a stop flag the wait is a tenth of a second at a time, so that a
// silent writer does not keep a stopped reader.  -1 with errno set on a
// fault, and with errno ECANCELED once the flag is set.
inline ssize_t read_stream(int fd, char* into, std::size_t bytes, const std::atomic<bool>* stop)
{
    for (;;) {
        if (stop != nullptr) {
            if (stop->load(std::memory_order_relaxed)) {
                errno = ECANCELED;
                return -1;
            }
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            // Ready, or a descriptor that poll cannot wait on: read says which.
        }
        const ssize_t got = ::read(fd, into, bytes);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (stop == nullptr) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, -1);
        }
    }
}

// Up to `bytes` bytes from the start of a stream, fewer only at its end;
// -1 with errno set when a read fails.
inline ssize_t read_stream_prefix(int fd, char* into, std::size_t bytes, const std::atomic<bool>* stop)
{
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read_stream(fd, into + got, bytes - got, stop);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A stream buffer over a file descriptor for Number_Scanner, which only
// calls sgetn: bytes [offset, end) of a regular file by pread, or what read
// gives from a stream after the bytes of `prefix` (those already taken to
// tell the format).  A failed read ends the input and keeps its errno.
class Fd_Input : public std::streambuf {
public:
    static constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();

    // A range of a regular file.
    Fd_Input(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), positional_(true), offset_(offset), end_(end) {}
    // A stream.
    Fd_Input(int fd, std::string_view prefix, const std::atomic<bool>* stop)
        : fd_(fd), positional_(false), prefix_(prefix), stop_(stop)
    {
    }

    int error() const { return error_; }

protected:
    std::streamsize xsgetn(char* into, std::streamsize want) override
    {
        auto bytes = static_cast<std::size_t>(want);
        if (!prefix_.empty()) {
            const std::size_t n = std::min(bytes, prefix_.size());
            std::memcpy(into, prefix_.data(), n);
            prefix_.remove_prefix(n);
            return static_cast<std::streamsize>(n);
        }
        if (positional_)
            bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, end_ - offset_));
        while (bytes > 0 && error_ == 0) {
            const ssize_t got = positional_ ? pread(fd_, into, bytes, static_cast<off_t>(offset_))
                                            : read_stream(fd_, into, bytes, stop_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error_ = errno != 0 ? errno : EIO;
                return 0;
            }
            offset_ += static_cast<std::uint64_t>(got);
            return got;
        }
        return 0;
    }

    int_type underflow() override { return traits_type::eof(); }

private:
    int fd_;
    bool positional_;
    std::uint64_t offset_ = 0;
    std::uint64_t end_ = to_the_end;
    std::string_view prefix_;
    const std::atomic<bool>* stop_ = nullptr;
    int error_ = 0;
};

}  // namespace detail

// The node and edge counts that open an indexed text input, read as the
// sequential reader reads them: a count that cannot be read counts as 0.
// `after` is the offset (from the scanner's start) just past what was
// taken for them; `text_in_counts` says they stopped at a token that is not
// a number (the input's end is no token); `known` that both were read.
struct Text_Counts {
    std::int32_t nodes = 0;
    std::int32_t edges = 0;
    std::uint64_t after = 0;
    bool text_in_counts = false;
    bool known = false;
};

inline Text_Counts read_text_counts(detail::Number_Scanner& scanner)
{
    Text_Counts counts;
    const auto first = scanner.extract_signed(counts.nodes);
    if (!first.ok) {
        counts.text_in_counts = !first.at_end;
    } else {
        const auto second = scanner.extract_signed(counts.edges);
        counts.text_in_counts = !second.ok && !second.at_end;
        counts.known = second.ok;
    }
    counts.after = scanner.position();
    return counts;
}

// The counts of the text in bytes [offset, size) of the regular file `fd`;
// `error` gets errno of a read that failed.
inline Text_Counts read_text_counts(int fd, std::uint64_t offset, std::uint64_t size, int& error)
{
    detail::Fd_Input in(fd, offset, size);
    detail::Number_Scanner scanner(&in);
    const Text_Counts counts = read_text_counts(scanner);
    error = in.error();
    return counts;
}

inline Input_Identity identify(int fd)
{
    Input_Identity id;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        id.error_number = errno;
        return id;
    }
    if (!S_ISREG(st.st_mode))
        return id;
    id.regular = true;
    id.size = static_cast<std::uint64_t>(st.st_size);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    id.offset = offset < 0 ? 0 : std::min(static_cast<std::uint64_t>(offset), id.size);
    unsigned char head[edge_file_header_bytes];
    ssize_t got = 0;
    do
        got = pread(fd, head, sizeof head, static_cast<off_t>(id.offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        id = {};
        id.error_number = errno;
        return id;
    }
    const std::string_view first(reinterpret_cast<const char*>(head), static_cast<std::size_t>(got));
    if (looks_like_edge_file(first, id.offset + first.size() >= id.size)) {
        id.format = Input_Identity::edge_file;
        Edge_File_Header header;
        if (decode_edge_file_header({head, first.size()}, header) == Edge_File_Error::none) {
            id.counts_known = true;
            id.nodes = header.nodes;
            id.edges = std::min(header.edges, (id.size - id.offset - first.size()) / 8);
        }
        return id;
    }
    detail::Fd_Input in(fd, id.offset, id.size);
    detail::Number_Scanner scanner(&in);
    const Text_Counts counts = read_text_counts(scanner);
    if (in.error() != 0) {
        id = {};
        id.error_number = in.error();
        return id;
    }
    if (counts.known && counts.nodes >= 0) {
        id.counts_known = true;
        id.nodes = static_cast<std::uint64_t>(counts.nodes);
        // As the reader takes it: a negative edge count is a large one.  A
        // pair takes 4 bytes of text at least (" 1 2").
        id.edges = std::min<std::uint64_t>(static_cast<std::uint32_t>(counts.edges),
                                           (id.size - id.offset - counts.after) / 4);
    }
    return id;
}

}  // namespace gorvo

#endif
