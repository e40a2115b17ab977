#include "line_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef BORVELIN_INDEX_GZIP
#include <zlib.h>
#endif

#include "failure.h"

namespace borvelin_index {

namespace {

struct Magic {
    std::string_view bytes;
    std::string_view format;
    std::string_view command;  // turns it into plain text on standard output
};

// bzip2 is told by its whole stream header, "BZh", the block size '1' to
// '9', then the magic of a first block or of the end of an empty stream:
// a text whose first label starts with "BZh" is text.
bool is_bzip2(std::string_view head)
{
    if (head.size() < 10 || !head.starts_with("BZh") || head[3] < '1' || head[3] > '9')
        return false;
    const std::string_view block = head.substr(4, 6);
    return block == "1AY&SY" || block == "\x17rE8P\x90";
}

// Compressed formats other than gzip, and text in UTF-16 or UTF-32 (told by
// the byte-order mark, which UTF-32 little-endian shares its first two
// bytes with, hence its place first).
constexpr std::array<Magic, 8> refused = {{
    {"\xfd" "7zXZ", "xz-compressed", "xz -dc"},
    {"\x28\xb5\x2f\xfd", "zstd-compressed", "zstd -dc"},
    {"PK\x03\x04", "zip-compressed", "unzip -p"},
    {"\x1f\x9d", "compress (.Z)-compressed", "gzip -dc"},
    {std::string_view("\xff\xfe\0\0", 4), "UTF-32 text", "iconv -f UTF-32 -t UTF-8"},
    {std::string_view("\0\0\xfe\xff", 4), "UTF-32 text", "iconv -f UTF-32 -t UTF-8"},
    {"\xff\xfe", "UTF-16 text", "iconv -f UTF-16 -t UTF-8"},
    {"\xfe\xff", "UTF-16 text", "iconv -f UTF-16 -t UTF-8"},
}};

constexpr std::string_view gzip_magic = "\x1f\x8b";
constexpr std::string_view utf8_bom = "\xef\xbb\xbf";

}  // namespace

#ifdef BORVELIN_INDEX_GZIP
struct Line_Reader::Inflater {
    z_stream stream{};
    std::vector<unsigned char> input;
    bool member_done = false;
    bool file_done = false;

    explicit Inflater(std::size_t input_size) : input(input_size)
    {
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            throw Input_Error("cannot set up the gzip decompression");
    }
    ~Inflater() { inflateEnd(&stream); }
};
#else
// A build without zlib refuses gzip input like the other compressed formats.
struct Line_Reader::Inflater {
    explicit Inflater(std::size_t) {}
};
#endif

Line_Reader::Line_Reader(std::FILE* in, std::string name, std::size_t block_size, std::size_t max_line,
                         gorvo::Progress* progress)
    : in_(in), name_(std::move(name)), progress_(progress), buffer_(std::max<std::size_t>(block_size, 64)),
      max_line_(max_line)
{
    // Enough bytes to tell the format, unless the input is shorter.
    std::vector<char> bytes(16);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::size_t n = read_raw(bytes.data() + got, bytes.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    head_ = std::move(bytes);
    const std::string_view head(head_.data(), head_.size());
    const std::string file = name_.empty() ? "FILE" : name_;
    auto refuse = [&](std::string_view format, std::string_view command) {
        throw Input_Error(name_, 0,
                          "the input is " + std::string(format) + "; " +
                              (format.ends_with("text") ? "convert it first: " : "decompress it first: ") +
                              std::string(command) + " " + file + " | borvelin-index");
    };
    if (is_bzip2(head))
        refuse("bzip2-compressed", "bzip2 -dc");
    for (const Magic& magic : refused)
        if (head.starts_with(magic.bytes))
            refuse(magic.format, magic.command);
    if (head.starts_with(gzip_magic)) {
#ifdef BORVELIN_INDEX_GZIP
        inflater_ = std::make_unique<Inflater>(std::min<std::size_t>(buffer_.size(), std::size_t{1} << 18));
#else
        refuse("gzip-compressed and this borvelin-index was built without zlib", "gzip -dc");
#endif
    }
}

Line_Reader::~Line_Reader() = default;

std::size_t Line_Reader::read_raw(char* out, std::size_t size)
{
    std::size_t from_head = 0;
    if (head_used_ < head_.size()) {
        from_head = std::min(size, head_.size() - head_used_);
        std::memcpy(out, head_.data() + head_used_, from_head);
        head_used_ += from_head;
        if (from_head == size)
            return size;
    }
    const std::size_t got = std::fread(out + from_head, 1, size - from_head, in_);
    if (got == 0 && std::ferror(in_)) {
        const int error = errno;
        throw Input_Error("cannot read " + (name_.empty() ? std::string("standard input") : name_) + ": " +
                              std::strerror(error),
                          name_, error);
    }
    if (progress_ != nullptr)
        progress_->add(got);
    return from_head + got;
}

std::size_t Line_Reader::fill(char* out, std::size_t size)
{
#ifndef BORVELIN_INDEX_GZIP
    return read_raw(out, size);
#else
    if (!inflater_)
        return read_raw(out, size);
    Inflater& z = *inflater_;
    unsigned char* const first = reinterpret_cast<unsigned char*>(out);
    z.stream.next_out = first;
    z.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
    while (z.stream.next_out == first) {
        if (z.stream.avail_in == 0 && !z.file_done) {
            const std::size_t got = read_raw(reinterpret_cast<char*>(z.input.data()), z.input.size());
            z.file_done = got == 0;
            z.stream.next_in = z.input.data();
            z.stream.avail_in = static_cast<uInt>(got);
        }
        if (z.stream.avail_in == 0) {
            if (!z.member_done)
                throw Input_Error(name_, 0, "the gzip input ends early: the file is truncated");
            return 0;
        }
        if (z.member_done) {
            // Another member follows, as in concatenated gzip files.
            if (inflateReset(&z.stream) != Z_OK)
                throw Input_Error(name_, 0, "cannot set up the gzip decompression");
            z.member_done = false;
        }
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            z.member_done = true;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            throw Input_Error(name_, 0,
                              std::string("the gzip input is corrupt: ") +
                                  (z.stream.msg != nullptr ? z.stream.msg : "cannot decompress it"));
    }
    return static_cast<std::size_t>(z.stream.next_out - first);
#endif
}

bool Line_Reader::next(char*& begin, char*& end)
{
    // Keep the unfinished last line of the previous block at the front.
    if (start_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, held_ - start_);
        held_ -= start_;
        start_ = 0;
    }
    for (;;) {
        if (at_end_) {
            if (held_ == 0)
                return false;
            begin = buffer_.data();
            end = begin + held_;
            start_ = held_;
            return hand_out(begin, end);
        }
        if (held_ > max_line_) {
            too_long_ = true;
            return false;
        }
        if (held_ == buffer_.size())
            buffer_.resize(std::min(buffer_.size() * 2, max_line_ + 2));
        const std::size_t scanned = held_;
        const std::size_t got = fill(buffer_.data() + held_, buffer_.size() - held_);
        held_ += got;
        if (got == 0) {
            at_end_ = true;
            continue;
        }
        // Hand out everything up to the last newline, if the new bytes have
        // one; else up to the last lone carriage return, one that is not the
        // last byte, so that the '\n' of a "\r\n" split between reads does
        // not end a line of its own.
        char* const first = buffer_.data() + scanned;
        const void* last = memrchr(first, '\n', got);
        if (last == nullptr && got > 1)
            last = memrchr(first, '\r', got - 1);
        if (last == nullptr)
            continue;
        begin = buffer_.data();
        end = static_cast<char*>(const_cast<void*>(last)) + 1;
        start_ = static_cast<std::size_t>(end - begin);
        return hand_out(begin, end);
    }
}

bool Line_Reader::hand_out(char*& begin, char*& end)
{
    // A UTF-8 byte-order mark, which spreadsheets write, is no part of the
    // first label.  The first block holds the whole first line, so it holds
    // the mark.
    if (first_block_) {
        first_block_ = false;
        if (std::string_view(begin, static_cast<std::size_t>(end - begin)).starts_with(utf8_bom))
            begin += utf8_bom.size();
    }
    return true;
}

}  // namespace borvelin_index
