// Work spread over threads: run_on_threads() runs work(t) for t in
// [0, threads) at once, work(0) on the calling thread; Block_Cursor hands out
// the pieces of a job one at a time, so that threads that finish early take
// more.  A thread that cannot be started leaves its share to the others:
// every piece is still done, on fewer threads.
#ifndef GORVO_DETAIL_PARALLEL_H
#define GORVO_DETAIL_PARALLEL_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace gorvo::detail {

template <typename Work>
void run_on_threads(unsigned threads, Work&& work)
{
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&work, t] { work(t); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0u);
    for (auto& thread : pool)
        thread.join();
}

// Hands out the numbers 0 .. count-1 once each, across threads.
class Block_Cursor {
public:
    explicit Block_Cursor(std::uint64_t count) : count_(count) {}
    // The next piece, false when none is left.
    bool next(std::uint64_t& piece)
    {
        piece = next_.fetch_add(1, std::memory_order_relaxed);
        return piece < count_;
    }

private:
    std::uint64_t count_;
    std::atomic<std::uint64_t> next_{0};
};

// Runs work(piece, t) for every piece in [0, count) on up to `threads`
// threads, t being the thread's number.
template <typename Work>
void for_each_piece(std::uint64_t count, unsigned threads, Work&& work)
{
    Block_Cursor cursor(count);
    run_on_threads(static_cast<unsigned>(std::clamp<std::uint64_t>(count, 1, std::max(threads, 1u))),
                   [&](unsigned t) {
                       std::uint64_t piece;
                       while (cursor.next(piece))
                           work(piece, t);
                   });
}

// The CPUs this process may run on (its affinity mask), at least 1.
inline unsigned usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace gorvo::detail

#endif
