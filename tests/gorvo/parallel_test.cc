#include <gorvo/detail/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using gorvo::detail::refuse_thread_starts;

// Thread starts refused by the test seam, as by a pids limit: the calling
// thread must then run the shares of the threads that did not start.
struct Case {
    const char* name;
    unsigned threads;
    unsigned refused;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RefusedThreadStarts : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { refuse_thread_starts(0); }
};

// Every share runs once, with its own number; the shares of refused threads
// run on the calling thread, the others on threads of their own.
TEST_P(RefusedThreadStarts, FixedAssignmentRunsEveryShare)
{
    const Case c = GetParam();
    refuse_thread_starts(c.refused);
    const unsigned shares = std::max(c.threads, 1u);  // 0 asked counts as 1
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(shares);
    std::vector<std::thread::id> ran_on(shares);
    gorvo::detail::run_on_threads(c.threads, [&](unsigned t) {
        ++runs.at(t);
        ran_on.at(t) = std::this_thread::get_id();
    });
    unsigned on_caller = 0;
    for (unsigned t = 0; t < shares; ++t) {
        EXPECT_EQ(runs[t].load(), 1) << "share " << t;
        on_caller += ran_on[t] == caller;
    }
    const unsigned expected_on_caller = c.refused == 0 ? 1 : shares;
    EXPECT_EQ(on_caller, expected_on_caller);
}

// Every piece is done once, whichever threads could start.
TEST_P(RefusedThreadStarts, SharedCursorRunsEveryPiece)
{
    const Case c = GetParam();
    refuse_thread_starts(c.refused);
    const std::uint64_t pieces = 1000;
    std::vector<std::atomic<int>> runs(pieces);
    std::vector<std::atomic<int>> by_share(std::max(c.threads, 1u));
    gorvo::detail::for_each_piece(pieces, c.threads, [&](std::uint64_t piece, unsigned t) {
        ++runs[piece];
        ++by_share.at(t);
    });
    std::vector<int> counts;
    for (const auto& r : runs)
        counts.push_back(r.load());
    EXPECT_EQ(counts, std::vector<int>(pieces, 1));
    int total = 0;
    for (const auto& s : by_share)
        total += s.load();
    EXPECT_EQ(total, 1000);
}

INSTANTIATE_TEST_SUITE_P(Parallel, RefusedThreadStarts,
                         ::testing::Values(Case{"AllStart", 4, 0}, Case{"FirstRefused", 4, 1},
                                           Case{"AllRefused", 4, 3}, Case{"MoreRefusedThanAsked", 3, 10},
                                           Case{"OneThreadAsked", 1, 1}, Case{"ZeroThreadsAsked", 0, 0}),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

// The seam counts down: a refusal is spent by one start only.
TEST(Parallel, RefusalsAreSpentOnePerStart)
{
    refuse_thread_starts(2);
    EXPECT_THROW(gorvo::detail::start_thread([] {}), std::system_error);
    EXPECT_THROW(gorvo::detail::start_thread([] {}), std::system_error);
    std::thread started = gorvo::detail::start_thread([] {});
    started.join();
}

// An exception in one share ends no thread abruptly: the other shares run,
// and the first exception reaches the caller once all have ended.
TEST(Parallel, AnExceptionInAShareReachesTheCallerAfterTheOthers)
{
    std::vector<std::atomic<int>> runs(4);
    EXPECT_THROW(gorvo::detail::run_on_threads(4, [&](unsigned t) {
        ++runs[t];
        if (t == 2)
            throw std::runtime_error("share 2");
    }), std::runtime_error);
    for (unsigned t = 0; t < 4; ++t)
        EXPECT_EQ(runs[t].load(), 1) << "share " << t;
}

// One rule for all: 0 asked counts as 1, at most one thread per
// `min_items`, and never none.
TEST(Parallel, WorthThreads)
{
    using gorvo::detail::worth_threads;
    EXPECT_EQ(worth_threads(1'000'000, 0, 4096), 1u);
    EXPECT_EQ(worth_threads(1'000'000, 8, 4096), 8u);
    EXPECT_EQ(worth_threads(3 * 4096 + 4095, 8, 4096), 3u);
    EXPECT_EQ(worth_threads(100, 8, 4096), 1u);
    EXPECT_EQ(worth_threads(0, 8, 1), 1u);
    EXPECT_EQ(worth_threads(5, 8, 0), 5u);
}

}  // namespace
