// Decimal integers pulled out of a stream buffer in large blocks, with the
// rules of a formatted stream extraction in the classic locale: leading
// whitespace skipped, an optional sign, digits up to the first non-digit
// (left unread), a value outside the target type's range a failed
// extraction, and every extraction after a failed one failing too.
#ifndef GORVO_DETAIL_NUMBER_SCANNER_H
#define GORVO_DETAIL_NUMBER_SCANNER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <streambuf>

namespace gorvo::detail {

// Pulls decimal integers out of a stream buffer block by block.
class Number_Scanner {
    // The word-at-a-time digit code reads the first byte of a word as its
    // least significant.
    static_assert(std::endian::native == std::endian::little);

public:
    explicit Number_Scanner(std::streambuf* source)
        : source_(source), block_(new char[block_size + padding])
    {
        std::memset(block_.get(), 0, padding);
        next_ = end_ = block_.get();
    }

    // Outcome of one extraction.  `value` is meaningful only when `ok`;
    // `at_end` says the input ran out while looking for or reading it, as the
    // end-of-file state of a stream would.
    struct Result {
        bool ok;
        bool at_end;
    };

    Result extract_signed(std::int32_t& value)
    {
        bool negative = false;
        std::uint64_t magnitude = 0;
        const Result result = extract(negative, magnitude);
        if (!result.ok)
            return result;
        const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
        if (magnitude > limit)
            return fail_with(result.at_end);
        value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                         : static_cast<std::int32_t>(magnitude);
        return result;
    }

    Result extract_unsigned(std::uint32_t& value)
    {
        bool negative = false;
        std::uint64_t magnitude = 0;
        const Result result = extract(negative, magnitude);
        if (!result.ok)
            return result;
        if (magnitude > std::numeric_limits<std::uint32_t>::max())
            return fail_with(result.at_end);
        const auto unsigned_value = static_cast<std::uint32_t>(magnitude);
        value = negative ? static_cast<std::uint32_t>(0u - unsigned_value) : unsigned_value;
        return result;
    }

    // Bytes of the source consumed so far: everything before the next
    // character to be looked at.
    std::uint64_t position() const { return pulled_ - static_cast<std::uint64_t>(end_ - next_); }

    // Bytes pulled from the stream buffer per refill.  A harness that reads
    // many tiny inputs may define GORVO_IO_BLOCK_SIZE smaller.
#ifdef GORVO_IO_BLOCK_SIZE
    static constexpr std::size_t block_size = GORVO_IO_BLOCK_SIZE;
#else
    static constexpr std::size_t block_size = std::size_t{1} << 20;
#endif

private:
    // Magnitudes are clamped here while digits are still being consumed;
    // anything above it is out of range for every type read.
    static constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
    // After the block: the sentinel, and room for an 8-byte load that starts
    // at any digit before it.
    static constexpr std::size_t padding = 16;

    // The value of the `length` (1 to 8) decimal digits at `digits`, from one
    // 8-byte load: the digits are shifted to the top of the word, the bytes
    // below them read as leading zeros, and three multiplications combine
    // pairs, quadruples and octets.  Reads 8 bytes from `digits`, which the
    // block's padding always allows; the bytes after the digits are shifted
    // out, and a borrow they cause in the subtraction only moves upwards,
    // away from the digits.
    static std::uint64_t eight_digits(const char* digits, std::size_t length)
    {
        std::uint64_t word;
        std::memcpy(&word, digits, 8);
        word -= 0x3030303030303030;
        word <<= 8 * (8 - length);
        word = (word * 10) + (word >> 8);
        word = (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
                (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >> 32;
        return word;
    }

    // How many decimal digits open the 8 bytes at `text` (0 to 8), from one
    // load: after subtracting '0' by exclusive or, a byte is a digit when it
    // is below 10, and adding 0x76 to its low seven bits sets its top bit
    // when it is not (without a carry into the next byte).  A loop testing
    // one byte at a time would end each number on a mispredicted branch.
    static std::size_t leading_digits(const char* text)
    {
        std::uint64_t word;
        std::memcpy(&word, text, 8);
        const std::uint64_t offset = word ^ 0x3030303030303030;
        const std::uint64_t non_digit =
            (((offset & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | offset) & 0x8080808080808080;
        return non_digit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(non_digit)) / 8;
    }

    static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

    Result fail_with(bool at_end)
    {
        failed_ = true;
        return {false, at_end};
    }

    bool refill()
    {
        if (exhausted_)
            return false;
        const std::streamsize got = source_->sgetn(block_.get(), static_cast<std::streamsize>(block_size));
        if (got <= 0) {
            exhausted_ = true;
            std::memset(block_.get(), 0, padding);
            next_ = end_ = block_.get();
            return false;
        }
        // A NUL after the block stops the digit and blank loops at its end
        // without a bounds test per character; the loops then tell the
        // sentinel from a NUL of the input by its position.
        std::memset(block_.get() + got, 0, padding);
        next_ = block_.get();
        end_ = next_ + got;
        pulled_ += static_cast<std::uint64_t>(got);
        return true;
    }

    Result extract(bool& negative, std::uint64_t& magnitude)
    {
        if (failed_)
            return {false, exhausted_ && next_ == end_};
        for (;;) {
            const char* p = next_;
            while (is_space(*p))
                ++p;
            next_ = p;
            if (p != end_)
                break;
            if (!refill())
                return fail_with(true);
        }
        negative = false;
        if (*next_ == '+' || *next_ == '-') {
            negative = *next_ == '-';
            ++next_;
            if (next_ == end_ && !refill())
                return fail_with(true);
        }
        if (!is_digit(*next_))
            return fail_with(false);
        // Fast path: a number that ends inside the block, of at most 16
        // digits, converted eight digits at a time.
        {
            // The digits end at the sentinel at the latest, so no load
            // starts beyond it.
            const char* p = next_;
            std::size_t digits;
            while ((digits = leading_digits(p)) == 8)
                p += 8;
            p += digits;
            const auto length = static_cast<std::size_t>(p - next_);
            if (p != end_ && length <= 16) {
                magnitude = length <= 8 ? eight_digits(next_, length)
                                        : eight_digits(next_, length - 8) * 100000000 + eight_digits(p - 8, 8);
                next_ = p;
                return {true, false};
            }
        }
        std::uint64_t value = 0;
        bool at_end = false;
        for (;;) {
            const char* p = next_;
            while (is_digit(*p)) {
                value = value * 10 + static_cast<unsigned>(*p - '0');
                if (value > clamp)
                    value = clamp;
                ++p;
            }
            next_ = p;
            if (p != end_)
                break;
            if (!refill()) {
                at_end = true;
                break;
            }
        }
        magnitude = value;
        return {true, at_end};
    }

    std::streambuf* source_;
    std::unique_ptr<char[]> block_;  // block_size bytes, the sentinel, padding
    const char* next_;
    const char* end_;
    std::uint64_t pulled_ = 0;
    bool exhausted_ = false;
    bool failed_ = false;
};

}  // namespace gorvo::detail

#endif
