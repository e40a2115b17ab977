#include <gorvo/random.h>

#include <bit>
#include <cstdlib>
#include <istream>
#include <limits>

#include <gorvo/fail.h>

namespace gorvo {

std::iostream* globalRandomStream;

namespace {

// The random source's messages start with a newline of their own, so they
// stand on a fresh line even while a progress text is open.
[[noreturn]] void random_failure(const char* message)
{
    std::cerr << '\n' << std::flush;
    fail(message);
}

using Traits = std::istream::traits_type;

// The stream buffer of a file throws when the device reports a read error.
// The stream's own peek and read catch that and set the bad flag instead,
// and so do these two, which stand in for them on the draw's slow path: a
// read error then yields end-of-file, and the next draw meets the bad flag.
Traits::int_type guarded_sgetc(std::istream& stream, std::streambuf& buffer)
{
    try {
        return buffer.sgetc();
    } catch (...) {
        stream.setstate(std::ios::badbit);
        return Traits::eof();
    }
}

Traits::int_type guarded_sbumpc(std::istream& stream, std::streambuf& buffer)
{
    try {
        return buffer.sbumpc();
    } catch (...) {
        stream.setstate(std::ios::badbit);
        return Traits::eof();
    }
}

}  // namespace

// The draw works on the stream buffer directly: a flag test, a peek and W
// inline byte reads, with no sentry or virtual call unless the buffer needs
// refilling.  The flags end up as the stream's own peek and read would leave
// them, so a short read makes the next draw fail.
template <typename T>
void Trandombits(T& r, std::istream* randomStream)
{
    constexpr int W = sizeof(T);
    if (randomStream == nullptr) {
        T value = 0;
        for (int i = 0; i < W; ++i)
            value |= static_cast<T>(static_cast<T>(std::rand() & 0xFF) << (8 * i));
        r = value;
        return;
    }
    if (randomStream->bad())
        random_failure("ERROR random stream not good ! ");
    std::streambuf* buffer = randomStream->rdbuf();
    if (!randomStream->good() || buffer == nullptr) {
        randomStream->setstate(std::ios::failbit);
        random_failure("ERROR random stream empty ! ");
    }
    if (Traits::eq_int_type(guarded_sgetc(*randomStream, *buffer), Traits::eof())) {
        if (!randomStream->bad())
            randomStream->setstate(std::ios::eofbit);
        random_failure("ERROR random stream empty ! ");
    }
    // After a successful peek the buffer holds at least one byte, so
    // in_avail() is a pointer difference, not a query of the device.  With
    // all W bytes at hand none of the reads can meet the end.
    if (buffer->in_avail() >= W) {
        T value = 0;
        for (int i = 0; i < W; ++i)
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(static_cast<unsigned char>(buffer->sbumpc())) << (8 * i)));
        r = value;
        return;
    }
    T value = r;
    for (int i = 0; i < W; ++i) {
        const Traits::int_type byte = guarded_sbumpc(*randomStream, *buffer);
        if (Traits::eq_int_type(byte, Traits::eof())) {
            // Short read: the bytes that came replace the low end of r, the
            // rest of r is kept, and the stream is left at end-of-file (or
            // bad, after a read error).
            if (!randomStream->bad())
                randomStream->setstate(std::ios::eofbit | std::ios::failbit);
            break;
        }
        const T shifted = static_cast<T>(static_cast<T>(static_cast<unsigned char>(byte)) << (8 * i));
        const T mask = static_cast<T>(static_cast<T>(0xFF) << (8 * i));
        value = static_cast<T>((value & static_cast<T>(~mask)) | shifted);
    }
    r = value;
}

template <typename T>
void TrandomNumber(T& r, const T& MAX, std::istream* randomStream)
{
    if (MAX == 0) {
        r = 0;
        return;
    }
    // Shifting the high bit right until it no longer exceeds MAX counts the
    // leading zero bits of MAX, which is what countl_zero gives directly.
    const auto shift = static_cast<std::uint8_t>(std::countl_zero(MAX));
    do {
        randombits(r, randomStream);
        r = static_cast<T>(r >> shift);
    } while (r > MAX);
}

template void Trandombits(std::uint8_t&, std::istream*);
template void Trandombits(std::uint16_t&, std::istream*);
template void Trandombits(std::uint32_t&, std::istream*);
template void Trandombits(std::uint64_t&, std::istream*);
template void TrandomNumber(std::uint8_t&, const std::uint8_t&, std::istream*);
template void TrandomNumber(std::uint16_t&, const std::uint16_t&, std::istream*);
template void TrandomNumber(std::uint32_t&, const std::uint32_t&, std::istream*);
template void TrandomNumber(std::uint64_t&, const std::uint64_t&, std::istream*);

void randombits(std::uint8_t& r, std::istream* randomStream) { Trandombits(r, randomStream); }
void randombits(std::uint16_t& r, std::istream* randomStream) { Trandombits(r, randomStream); }
void randombits(std::uint32_t& r, std::istream* randomStream) { Trandombits(r, randomStream); }
void randombits(std::uint64_t& r, std::istream* randomStream) { Trandombits(r, randomStream); }

bool randombit(std::istream* randomStream)
{
    std::uint8_t byte = 0;
    Trandombits(byte, randomStream);
    return (byte & 0x80) != 0;
}

void randombits(std::uint8_t& r) { Trandombits(r, globalRandomStream); }
void randombits(std::uint16_t& r) { Trandombits(r, globalRandomStream); }
void randombits(std::uint32_t& r) { Trandombits(r, globalRandomStream); }
void randombits(std::uint64_t& r) { Trandombits(r, globalRandomStream); }
bool randombit() { return randombit(globalRandomStream); }

void randomNumber(std::uint8_t& r, std::uint8_t MAX, std::istream* randomStream) { TrandomNumber(r, MAX, randomStream); }
void randomNumber(std::uint16_t& r, std::uint16_t MAX, std::istream* randomStream) { TrandomNumber(r, MAX, randomStream); }
void randomNumber(std::uint32_t& r, std::uint32_t MAX, std::istream* randomStream) { TrandomNumber(r, MAX, randomStream); }
void randomNumber(std::uint64_t& r, std::uint64_t MAX, std::istream* randomStream) { TrandomNumber(r, MAX, randomStream); }

void randomNumber(std::uint8_t& r, std::uint8_t MAX) { TrandomNumber(r, MAX, globalRandomStream); }
void randomNumber(std::uint16_t& r, std::uint16_t MAX) { TrandomNumber(r, MAX, globalRandomStream); }
void randomNumber(std::uint32_t& r, std::uint32_t MAX) { TrandomNumber(r, MAX, globalRandomStream); }
void randomNumber(std::uint64_t& r, std::uint64_t MAX) { TrandomNumber(r, MAX, globalRandomStream); }

}  // namespace gorvo
