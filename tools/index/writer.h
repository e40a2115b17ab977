// Output through one large buffer, and the indexed format written from it.
#ifndef BORVELIN_INDEX_WRITER_H
#define BORVELIN_INDEX_WRITER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace borvelin_index {

// Gathers text and decimal numbers in one buffer and hands them to out_ in large writes. Call
// finish() last, since nothing else flushes the tail; out_ stays open.
class Writer {
public:
    explicit Writer(std::FILE* out) : out_(out) { buffer_.reserve(capacity); }

    void text(std::string_view s)
    {
        // A piece longer than capacity still goes in whole: the emptied string grows to hold it.
        if (buffer_.size() + s.size() > capacity)
            flush_buffer();
        buffer_.append(s);
    }

    void number(std::uint64_t value)
    {
        // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text({digits, static_cast<std::size_t>(end - digits)});
    }

    // False when any write failed.
    bool finish()
    {
        flush_buffer();
        return std::fflush(out_) == 0 && !failed_;
    }

private:
#ifdef BORVELIN_INDEX_WRITE_BUFFER
    static constexpr std::size_t capacity = BORVELIN_INDEX_WRITE_BUFFER;
#else
    static constexpr std::size_t capacity = std::size_t{1} << 20;
#endif

    void flush_buffer()
    {
        // A short write only sets failed_, which is never reset, so finish() reports it later.
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }

    std::FILE* out_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace borvelin_index

#endif
