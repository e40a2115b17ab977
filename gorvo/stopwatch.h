// CPU stopwatch: user plus system time of the process between start() and
// stop(), read with getrusage.  Wall-clock time is never measured, so time
// spent waiting for input costs nothing.
#ifndef GORVO_STOPWATCH_H
#define GORVO_STOPWATCH_H

#include <sys/resource.h>

#include <cstdint>

namespace gorvo {

class Stopwatch {
public:
    void start() { getrusage(RUSAGE_SELF, &usage_start_); }
    void stop() { getrusage(RUSAGE_SELF, &usage_end_); }

    float time() const { return static_cast<float>(elapsed(usage_start_, usage_end_)); }

    // The same interval without the rounding to single precision, which is
    // what the progress lines print.
    double seconds() const { return static_cast<double>(elapsed(usage_start_, usage_end_)); }

    // Seconds and microseconds are differenced separately in 32-bit
    // arithmetic; the microseconds are not normalised, so they may be
    // negative (a borrow) or exceed a million.
    static long double elapsed(const rusage& start, const rusage& end)
    {
        const std::int32_t seconds =
            static_cast<std::int32_t>(
                static_cast<std::uint32_t>(end.ru_utime.tv_sec) - static_cast<std::uint32_t>(start.ru_utime.tv_sec)
                + static_cast<std::uint32_t>(end.ru_stime.tv_sec) - static_cast<std::uint32_t>(start.ru_stime.tv_sec));
        const std::int32_t micros =
            static_cast<std::int32_t>(
                static_cast<std::uint32_t>(end.ru_utime.tv_usec) - static_cast<std::uint32_t>(start.ru_utime.tv_usec)
                + static_cast<std::uint32_t>(end.ru_stime.tv_usec) - static_cast<std::uint32_t>(start.ru_stime.tv_usec));
        return static_cast<long double>(seconds) + static_cast<long double>(micros) / 1000000.0L;
    }

private:
    rusage usage_start_;
    rusage usage_end_;
};

}  // namespace gorvo

#endif
