// Work spread over threads: the one place in the library, and in the
// programs and the Python core built on it, that starts threads.
//
// Two forms.  run_on_threads(threads, work) is the fixed assignment: work(t)
// runs once for every share t in [0, threads), work(0) on the calling
// thread, the others each on a thread of its own, so that what share t
// computes (a floating-point sum, say) does not depend on the scheduling.
// for_each_piece(count, threads, work) is the shared cursor (Block_Cursor):
// the pieces 0 .. count-1 are handed out one at a time, so that threads that
// finish early take more; for work whose cost per piece varies.
//
// A thread that cannot be started (std::thread throws std::system_error:
// a pids limit, EAGAIN) loses no work: no further thread is tried, and the
// calling thread runs the share of every thread that did not start, one
// after the other, with that share's own number t.  So every share, and
// every piece, is done, on fewer threads, with the same results.  An
// exception thrown by work() does not end the process: the other shares
// still run, and once all have ended the first exception is thrown again
// on the calling thread.
//
// worth_threads() is the one rule for how many threads a job deserves.
//
// start_background(thread, work) starts a helper the run can do without (a
// progress display, a worker a waiting caller watches): false when the
// system refuses the thread, and the caller goes on without it or does the
// work itself.  Progress counts the work done for such a display.  The
// public names are in gorvo/threads.h; nothing else starts a thread.
#ifndef GORVO_DETAIL_PARALLEL_H
#define GORVO_DETAIL_PARALLEL_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace gorvo::detail {

// Test seam: the next `count` thread starts of the process fail with
// std::system_error, as when the system refuses a thread.
inline std::atomic<unsigned> refused_thread_starts{0};

inline void refuse_thread_starts(unsigned count)
{
    refused_thread_starts.store(count, std::memory_order_relaxed);
}

// std::thread(f), or the error of a refused start.
template <typename F>
std::thread start_thread(F&& f)
{
    unsigned left = refused_thread_starts.load(std::memory_order_relaxed);
    while (left > 0 && !refused_thread_starts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    return std::thread(std::forward<F>(f));
}

// Starts work() on a thread of its own into `thread`, which the caller
// joins; false, with `thread` left empty, when the start is refused.
template <typename Work>
bool start_background(std::thread& thread, Work&& work)
{
    try {
        thread = start_thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Work done and to do, counted by the threads doing it and read by a
// display on another thread; in passes when the work goes over its input
// more than once (pass 1 of 1 otherwise).  A reader may see a pass's new
// total with the old pass's count: a display clamps.
class Progress {
public:
    // Starts pass `pass` (from 1) of `passes`, of `total` units.
    void start(std::uint64_t total, unsigned pass = 1, unsigned passes = 1)
    {
        done_.store(0, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        pass_.store(pass, std::memory_order_relaxed);
        passes_.store(passes, std::memory_order_relaxed);
    }
    void add(std::uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }

    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
    unsigned pass() const { return pass_.load(std::memory_order_relaxed); }
    unsigned passes() const { return passes_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<unsigned> pass_{1};
    std::atomic<unsigned> passes_{1};
};

// Threads worth starting for `items` units of work when `requested` are
// asked for (0 counts as 1): no more than one per `min_items` units, and at
// least one.
inline unsigned worth_threads(std::uint64_t items, unsigned requested, std::uint64_t min_items)
{
    const std::uint64_t most = std::max<std::uint64_t>(1, items / std::max<std::uint64_t>(1, min_items));
    return static_cast<unsigned>(std::clamp<std::uint64_t>(requested, 1, most));
}

// Runs work(t) once for every t in [0, threads) (0 counts as 1), at once,
// as described above; returns when all have ended.
template <typename Work>
void run_on_threads(unsigned threads, Work&& work)
{
    threads = std::max(threads, 1u);
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto share = [&](unsigned t) {
        try {
            work(t);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    unsigned started = 1;
    try {
        pool.reserve(threads - 1);
        for (; started < threads; ++started)
            pool.push_back(start_thread([&share, t = started] { share(t); }));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    share(0);
    for (unsigned t = started; t < threads; ++t)
        share(t);
    for (auto& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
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

// Runs work(piece, t) for every piece in [0, count) on
// worth_threads(count, threads, 1) threads, t being the share's number
// (below that count: per-thread data can be indexed by it).
template <typename Work>
void for_each_piece(std::uint64_t count, unsigned threads, Work&& work)
{
    Block_Cursor cursor(count);
    run_on_threads(worth_threads(count, threads, 1), [&](unsigned t) {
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
