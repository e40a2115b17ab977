#include <gorvo/stopwatch.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "report.h"

using namespace borvelin;

namespace {

// A resource-usage snapshot with the given user and system CPU times.
rusage usage(long user_s, long user_us, long system_s, long system_us)
{
    rusage u{};
    u.ru_utime.tv_sec = user_s;
    u.ru_utime.tv_usec = user_us;
    u.ru_stime.tv_sec = system_s;
    u.ru_stime.tv_usec = system_us;
    return u;
}

TEST(Stopwatch, MicrosecondsBorrowFromTheSeconds)
{
    // User time 1.9 s -> 2.1 s, system time unchanged: 1 s and -800000 us.
    const long double t = gorvo::Stopwatch::elapsed(usage(1, 900000, 3, 500000), usage(2, 100000, 3, 500000));
    EXPECT_DOUBLE_EQ(static_cast<double>(t), 0.2);
    EXPECT_EQ(static_cast<float>(t), 0.2f);
    EXPECT_EQ(general(static_cast<double>(t), 6).view(), "0.2");
}

TEST(Stopwatch, MicrosecondsAreNotNormalised)
{
    // User 0.1 s -> 0.7 s and system 0.2 s -> 0.8 s: 0 s and 1200000 us.
    const long double t = gorvo::Stopwatch::elapsed(usage(0, 100000, 0, 200000), usage(0, 700000, 0, 800000));
    EXPECT_DOUBLE_EQ(static_cast<double>(t), 1.2);
    EXPECT_EQ(general(static_cast<double>(t), 6).view(), "1.2");
}

TEST(Stopwatch, SecondsOfBothKindsAdd)
{
    const long double t = gorvo::Stopwatch::elapsed(usage(10, 250000, 4, 0), usage(12, 250000, 7, 5));
    EXPECT_DOUBLE_EQ(static_cast<double>(t), 5.000005);
}

TEST(Stopwatch, ImmediateStopIsSmallAndNonNegativeAndTimeIsStable)
{
    gorvo::Stopwatch stopwatch;
    stopwatch.start();
    stopwatch.stop();
    const float first = stopwatch.time();
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 0.5f);
    EXPECT_EQ(stopwatch.time(), first);
}

}  // namespace
