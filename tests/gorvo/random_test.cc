/*
 * Feeds hand-made byte streams to the random draws and checks the value, the bytes taken and the
 * stream flags left behind. Bounded draws take whole words from the stream, keep their high bits
 * and draw again when the result exceeds the bound. Streams that are exhausted, failed or bad must
 * end the process with a message, which death tests check in a child process. With a null stream
 * the bytes come from rand(), so those tests seed it before drawing. Overloads without a stream
 * argument go through one global pointer, which its fixture sets back to null after each test.
 */
#include <gorvo/random.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>
#include <string>

#include "support/failing_device.h"

namespace {

// The length comes from the list, so zero bytes survive; a string built from a char literal would
// end at the first one.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// One randomNumber draw of the given width on a stream of `input`, and how
// many bytes it took.
struct Number_Case {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int width;  // bytes of the result type
    // Inclusive bound; it must fit in `width` bytes, because draw_number casts it to the result
    // type.
    std::uint64_t max;
    std::string input;
    std::uint64_t expected;
    // Counts rejected draws too: a 4-byte case that is refused once consumes 8.
    std::streamoff consumed;
};

// gtest finds this overload by argument type and prints the case name in reports instead of the
// raw bytes of the struct.
void PrintTo(const Number_Case& c, std::ostream* os) { *os << c.name; }

// The width of T decides how many bytes one draw takes; the result is widened so that the switch
// can store each width in the same variable.
template <typename T>
std::uint64_t draw_number(std::uint64_t max, std::istream* stream)
{
    T r = 0;
    gorvo::randomNumber(r, static_cast<T>(max), stream);
    return r;
}

class RandomNumber : public ::testing::TestWithParam<Number_Case> {};

TEST_P(RandomNumber, DrawsByRejectionKeepingTheHighBits)
{
    const Number_Case& c = GetParam();
    // A trailing byte that must stay unread.
    std::stringstream stream(c.input + "#");
    std::uint64_t r = 0;
    switch (c.width) {
    case 1: r = draw_number<std::uint8_t>(c.max, &stream); break;
    case 2: r = draw_number<std::uint16_t>(c.max, &stream); break;
    case 4: r = draw_number<std::uint32_t>(c.max, &stream); break;
    case 8: r = draw_number<std::uint64_t>(c.max, &stream); break;
    default: FAIL() << "width " << c.width;
    }
    EXPECT_EQ(r, c.expected);
    // tellg gives -1 on a failed stream, so a draw that ran past the input fails here even if its
    // value happens to match.
    EXPECT_EQ(stream.tellg(), c.consumed);
}

// One complete 64-bit draw of ones. Under the bound 2^32, 33 bits are kept, which gives 2^33 - 1
// and forces a second draw.
const std::string ff8(8, '\xFF');

// The bound's bit length sets how many top bits are kept. Bound 5 needs three: 0xE0000000 >> 29 is
// 7 and is refused, then 0xA0000000 >> 29 is 5 and is taken, after 8 bytes. For bound 100 in one
// byte, seven bits stay: 0xCA >> 1 is 101, refused, and 0xC8 >> 1 is 100. A bound of all ones
// cannot be exceeded, so it takes a single draw.
INSTANTIATE_TEST_SUITE_P(
    Cases, RandomNumber,
    ::testing::Values(
        Number_Case{"u32_max5_rejects_7_then_takes_5", 4, 5, bytes({0, 0, 0, 0xE0, 0, 0, 0, 0xA0}), 5, 8},
        Number_Case{"u32_max1_bit7_of_fourth_byte_set", 4, 1, bytes({0, 0, 0, 0x80}), 1, 4},
        Number_Case{"u32_max1_other_bits_ignored", 4, 1, bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0, 4},
        Number_Case{"u8_max100_accepts_100", 1, 100, bytes({0xC8}), 100, 1},
        Number_Case{"u8_max100_rejects_101", 1, 100, bytes({0xCA, 0xC8}), 100, 2},
        Number_Case{"u8_max2_rejects_3", 1, 2, bytes({0xC0, 0x80}), 2, 2},
        Number_Case{"u8_max128_keeps_all_bits", 1, 128, bytes({0x81, 0x80}), 128, 2},
        Number_Case{"u8_all_ones_never_retries", 1, 0xFF, bytes({0xFF}), 0xFF, 1},
        Number_Case{"u16_max_2to15_rejects_above", 2, 0x8000, bytes({0xFF, 0xFF, 0x01, 0x00}), 1, 4},
        Number_Case{"u32_all_ones_little_endian", 4, 0xFFFFFFFF, bytes({0x78, 0x56, 0x34, 0x12}), 0x12345678, 4},
        Number_Case{"u32_2to31_rejects_just_above", 4, 0x80000000u, bytes({1, 0, 0, 0x80, 0, 0, 0, 0x80}),
                    0x80000000u, 8},
        Number_Case{"u64_max_2to32_accepts_2to32", 8, 0x100000000ull, bytes({0, 0, 0, 0, 0, 0, 0, 0x80}),
                    0x100000000ull, 8},
        Number_Case{"u64_max_2to32_rejects_ones", 8, 0x100000000ull,
                    ff8 + bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), 0x100000000ull, 16},
        Number_Case{"u64_max_2to32_minus_1_keeps_high_half", 8, 0xFFFFFFFFull,
                    bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}), 0x12345678, 8},
        Number_Case{"u64_max1_top_bit", 8, 1, bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), 1, 8},
        Number_Case{"u64_all_ones", 8, ~0ull, bytes({1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ull, 8}),
    [](const ::testing::TestParamInfo<Number_Case>& param) { return std::string(param.param.name); });

TEST(RandomBits, FirstByteIsLeastSignificant)
{
    // The 15 bytes are exactly 2 + 1 + 4 + 8, so a draw that took too many or too few would shift
    // the values after it.
    std::stringstream stream(bytes({0x34, 0x12, 0xAB, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
    std::uint16_t r16 = 0;
    gorvo::randombits(r16, &stream);
    EXPECT_EQ(r16, 0x1234);
    std::uint8_t r8 = 0;
    gorvo::randombits(r8, &stream);
    EXPECT_EQ(r8, 0xAB);
    std::uint32_t r32 = 0;
    gorvo::randombits(r32, &stream);
    EXPECT_EQ(r32, 0x04030201u);
    std::uint64_t r64 = 0;
    gorvo::randombits(r64, &stream);
    EXPECT_EQ(r64, 0x0807060504030201ull);
}

TEST(RandomBits, RandomBitIsBit7OfOneByte)
{
    // 0x7F has every bit but the top one set, so a test of any other bit would give true for it.
    std::stringstream stream(bytes({0x80, 0x7F, 0xFF, 0x00}));
    EXPECT_TRUE(gorvo::randombit(&stream));
    EXPECT_FALSE(gorvo::randombit(&stream));
    EXPECT_TRUE(gorvo::randombit(&stream));
    EXPECT_FALSE(gorvo::randombit(&stream));
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
}

TEST(RandomBits, ShortReadKeepsTheHighBytesAndTheNextDrawFails)
{
    std::stringstream stream(bytes({0x11, 0x22}));
    // The preset value shows which bytes were written: two arrive and fill the low half, 0x2211,
    // while 0xAABB stays.
    std::uint32_t r = 0xAABBCCDD;
    gorvo::randombits(r, &stream);
    EXPECT_EQ(r, 0xAABB2211u);
    EXPECT_TRUE(stream.eof());
    EXPECT_TRUE(stream.fail());
    EXPECT_FALSE(stream.bad());
    EXPECT_EXIT(gorvo::randombits(r, &stream), ::testing::ExitedWithCode(1),
                "^\nERROR random stream empty ! \n$");
}

// Exits of a draw on a stream in the given state.
struct Exit_Case {
    const char* name;
    std::string input;
    std::ios::iostate state;
    // Inserted into a regular expression, so characters special to one would need escaping.
    const char* message;
};

void PrintTo(const Exit_Case& c, std::ostream* os) { *os << c.name; }

class RandomStreamExit : public ::testing::TestWithParam<Exit_Case> {};

TEST_P(RandomStreamExit, WritesTheMessageOnAFreshLine)
{
    const Exit_Case& c = GetParam();
    std::stringstream stream(c.input);
    // Set by hand while the data is still unread, so the cases with "abc" show that the flags
    // decide, not the buffer.
    stream.setstate(c.state);
    EXPECT_EXIT(
        {
            std::uint8_t r;
            gorvo::randombits(r, &stream);
        },
        ::testing::ExitedWithCode(1), std::string("^\n") + c.message + "\n$");
}

// The bad flag selects "not good", even together with the fail flag; fail or eof alone reads as
// "empty". In the exhausted case no flag is set beforehand, and the draw itself meets the end.
INSTANTIATE_TEST_SUITE_P(
    States, RandomStreamExit,
    ::testing::Values(Exit_Case{"exhausted", "", std::ios::goodbit, "ERROR random stream empty ! "},
                      Exit_Case{"failed_not_bad_with_data", "abc", std::ios::failbit, "ERROR random stream empty ! "},
                      Exit_Case{"at_eof_with_data", "abc", std::ios::eofbit, "ERROR random stream empty ! "},
                      Exit_Case{"bad_with_data", "abc", std::ios::badbit, "ERROR random stream not good ! "},
                      Exit_Case{"bad_and_failed", "", std::ios::badbit | std::ios::failbit,
                                "ERROR random stream not good ! "}),
    [](const ::testing::TestParamInfo<Exit_Case>& param) { return std::string(param.param.name); });

TEST(RandomStreamExit, ReadErrorAtThePeekReportsAnEmptyStream)
{
    // Four bytes fill the first draw exactly, so the error waits for the second draw and strikes
    // before that has any byte.
    Failing_Device device(bytes({0x01, 0x02, 0x03, 0x04}));
    std::istream stream(&device);
    std::uint32_t r = 0;
    gorvo::randombits(r, &stream);
    EXPECT_EQ(r, 0x04030201u);
    EXPECT_EXIT(gorvo::randombits(r, &stream), ::testing::ExitedWithCode(1),
                "^\nERROR random stream empty ! \n$");
}

// As the stream's own read would, a draw that meets the error after its
// first byte keeps what came, sets the bad flag and returns; the next draw
// then finds the stream bad.
TEST(RandomStreamExit, ReadErrorInsideADrawMakesTheNextOneFail)
{
    Failing_Device device(bytes({0x11, 0x22}));
    std::istream stream(&device);
    std::uint32_t r = 0xAABBCCDD;
    gorvo::randombits(r, &stream);
    EXPECT_EQ(r, 0xAABB2211u);
    // Unlike plain end of input, which sets eof and fail only, a device error sets bad, and this
    // changes the next message.
    EXPECT_TRUE(stream.bad());
    EXPECT_EXIT(gorvo::randombits(r, &stream), ::testing::ExitedWithCode(1),
                "^\nERROR random stream not good ! \n$");
}

TEST(RandomStreamExit, FailedOpenReportsAnEmptyStream)
{
    std::fstream unopened;
    unopened.open("/nonexistent/random-device", std::ios::in | std::ios::binary);
    ASSERT_TRUE(unopened.fail());
    // The bound must not be zero here, since such a draw would return without looking at the
    // stream.
    EXPECT_EXIT(
        {
            std::uint32_t r;
            gorvo::randomNumber(r, 7u, &unopened);
        },
        ::testing::ExitedWithCode(1), "^\nERROR random stream empty ! \n$");
}

// Shares its name with the parameterised suite without a clash, because that one is registered as
// Cases/RandomNumber.
TEST(RandomNumber, BoundZeroTouchesNoStream)
{
    // Empty but still flagged good: even a peek would set eof, so the unchanged state below proves
    // that nothing was tried.
    std::stringstream exhausted;
    std::stringstream bad("abc");
    bad.setstate(std::ios::badbit);
    std::uint8_t r8 = 9;
    gorvo::randomNumber(r8, std::uint8_t{0}, &exhausted);
    EXPECT_EQ(r8, 0);
    std::uint16_t r16 = 9;
    gorvo::randomNumber(r16, std::uint16_t{0}, &bad);
    EXPECT_EQ(r16, 0);
    EXPECT_EQ(exhausted.rdstate(), std::ios::goodbit);
    EXPECT_EQ(bad.rdstate(), std::ios::badbit);
    bad.clear();  // its data is still unread
    EXPECT_EQ(bad.get(), 'a');

    // Nor rand(): the sequence after a bound-0 draw on a null stream is the
    // sequence from the seed.
    std::srand(7);
    const int first = std::rand();
    std::srand(7);
    std::uint64_t r64 = 9;
    gorvo::randomNumber(r64, std::uint64_t{0}, nullptr);
    EXPECT_EQ(r64, 0u);
    EXPECT_EQ(std::rand(), first);
}

// rand() after srand(1), the generator's start state, low bytes first.
template <typename T>
T expected_from_rand()
{
    std::srand(1);
    T value = 0;
    // The cast to T comes before the shift because shifting an int by 32 or more, as the upper
    // bytes of a 64-bit value need, is undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(std::rand() & 0xFF) << (8 * i)));
    return value;
}

TEST(RandomNullStream, BytesComeFromRandLowByteFirst)
{
    // Both expectations are computed first, as the helper reseeds and uses up rand(); each draw
    // below then needs its own srand(1).
    const auto e16 = expected_from_rand<std::uint16_t>();
    const auto e64 = expected_from_rand<std::uint64_t>();

    std::srand(1);
    std::uint16_t r16 = 0;
    gorvo::randombits(r16, nullptr);
    EXPECT_EQ(r16, e16);

    std::srand(1);
    std::uint64_t r64 = 0;
    gorvo::randombits(r64, nullptr);
    EXPECT_EQ(r64, e64);

    // A bound of all ones keeps every bit of the one draw.
    std::srand(1);
    std::uint64_t n64 = 0;
    gorvo::randomNumber(n64, ~std::uint64_t{0}, nullptr);
    EXPECT_EQ(n64, e64);
}

class GlobalRandomStream : public ::testing::Test {
protected:
    // The pointer refers to a stream local to the test body, which is gone by now; left set, it
    // would dangle into later tests.
    void TearDown() override { gorvo::globalRandomStream = nullptr; }
};

TEST_F(GlobalRandomStream, OverloadsWithoutAStreamReadTheGlobalOne)
{
    // Consumed in call order: 2 bytes, 1 for the bit, 8 for bound 5 with one refusal, 1 for bound
    // 100, 4, then 8, which makes 24. The final peek checks that none is left.
    std::stringstream stream(bytes({0x34, 0x12, 0x80, 0, 0, 0, 0xE0, 0, 0, 0, 0xA0, 0xC8, 0x78, 0x56, 0x34,
                                    0x12, 0, 0, 0, 0, 0, 0, 0, 0x80}));
    gorvo::globalRandomStream = &stream;
    std::uint16_t r16 = 0;
    gorvo::randombits(r16);
    EXPECT_EQ(r16, 0x1234);
    EXPECT_TRUE(gorvo::randombit());
    std::uint32_t r32 = 0;
    gorvo::randomNumber(r32, 5u);
    EXPECT_EQ(r32, 5u);
    std::uint8_t r8 = 0;
    gorvo::randomNumber(r8, std::uint8_t{100});
    EXPECT_EQ(r8, 100);
    gorvo::randombits(r32);
    EXPECT_EQ(r32, 0x12345678u);
    std::uint64_t r64 = 0;
    gorvo::randomNumber(r64, std::uint64_t{1} << 32);
    EXPECT_EQ(r64, std::uint64_t{1} << 32);
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
}

// Relies on the global pointer being null at the start, as TearDown leaves it.
TEST_F(GlobalRandomStream, NullGlobalFallsBackToRand)
{
    const auto expected = expected_from_rand<std::uint32_t>();
    std::srand(1);
    std::uint32_t r = 0;
    gorvo::randombits(r);
    EXPECT_EQ(r, expected);
}

}  // namespace
