// Random bits and uniform bounded integers made from the bytes of a stream.
//
// Every operation comes in two forms: one reads the stream it is given, the
// other reads globalRandomStream at the moment of the call.  A null stream
// means the C library's rand() supplies the bytes (low 8 bits of each call).
// A W-byte value is built from W bytes in the order read, first byte least
// significant.  A bad stream, or one with no next byte, ends the process.
#ifndef GORVO_RANDOM_H
#define GORVO_RANDOM_H

#include <cstdint>
#include <iosfwd>

namespace gorvo {

// Process-wide source of random bytes; null until a program installs one.
extern std::iostream* globalRandomStream;

// r = sizeof(T) random bytes from randomStream (rand() when null).
template <typename T>
void Trandombits(T& r, std::istream* randomStream);

// r uniform in 0 .. MAX, by rejection from the smallest power-of-two range
// holding MAX, keeping the high bits of each draw.  MAX == 0 reads nothing.
template <typename T>
void TrandomNumber(T& r, const T& MAX, std::istream* randomStream);

void randombits(std::uint8_t& r, std::istream* randomStream);
void randombits(std::uint16_t& r, std::istream* randomStream);
void randombits(std::uint32_t& r, std::istream* randomStream);
void randombits(std::uint64_t& r, std::istream* randomStream);
bool randombit(std::istream* randomStream);

void randombits(std::uint8_t& r);
void randombits(std::uint16_t& r);
void randombits(std::uint32_t& r);
void randombits(std::uint64_t& r);
bool randombit();

void randomNumber(std::uint8_t& r, std::uint8_t MAX, std::istream* randomStream);
void randomNumber(std::uint16_t& r, std::uint16_t MAX, std::istream* randomStream);
void randomNumber(std::uint32_t& r, std::uint32_t MAX, std::istream* randomStream);
void randomNumber(std::uint64_t& r, std::uint64_t MAX, std::istream* randomStream);

void randomNumber(std::uint8_t& r, std::uint8_t MAX);
void randomNumber(std::uint16_t& r, std::uint16_t MAX);
void randomNumber(std::uint32_t& r, std::uint32_t MAX);
void randomNumber(std::uint64_t& r, std::uint64_t MAX);

}  // namespace gorvo

#endif
