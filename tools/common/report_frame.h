// The frame that borvelin and borvelin-compact write on standard error
// around their table (table.h): the banner, one line per timed stage
// (its progress text while it runs, then its CPU time), an error met in a
// stage, the summary, and the check that the report reached its reader.
// Kept in one place so that the two programs' standard error agrees line
// for line; borvelin writes CPU time only, borvelin-compact adds the wall
// time of its threads' work.
#ifndef BORVELIN_COMMON_REPORT_FRAME_H
#define BORVELIN_COMMON_REPORT_FRAME_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gorvo/fail.h>
#include <gorvo/stopwatch.h>
#include <gorvo/threads.h>

#include "table.h"

namespace borvelin {

// "#", the program's title, what it computes in brackets, "#", the library
// version, "#", one line each.
inline void write_banner(std::string_view title, std::string_view about, std::string_view version)
{
    std::cerr << "#\n# " << title << "\n# (" << about << ")\n#\n# lib gorvo version " << version << "\n#\n";
}

// What a stage line gives after the CPU time.
enum class Stage_Clock { cpu, cpu_and_wall };

namespace detail {

// How often a stage's progress is redrawn: twice a second, or every
// BORVELIN_PROGRESS_MS milliseconds (from 1), which lets a test see every
// stage's progress on a small graph.
inline std::chrono::milliseconds redraw_interval()
{
    static const std::chrono::milliseconds interval = [] {
        const char* text = std::getenv("BORVELIN_PROGRESS_MS");
        const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return std::chrono::milliseconds(ms >= 1 ? ms : 500);
    }();
    return interval;
}

// What is left on the line when a stage's progress ends: its text, which
// the stage's line goes on after, or nothing, the whole line erased, for a
// display that stands on a line of its own between the program's messages.
enum class Progress_End { text_stays, line_erased };

// A stage's progress as a percentage after its text, redrawn while standard
// error is a terminal, and erased when the stage ends; a source that goes
// over its input in passes names the pass ("pass 2 of 5 37%").  `Source`
// has done() and total(), and may have pass() and passes(), read from the
// display's thread.  When no thread can be started for the display, the
// stage runs without it.
template <typename Source>
class Stage_Progress {
public:
    Stage_Progress(const char* text, const Source& source, Progress_End end = Progress_End::text_stays)
        : text_(text), source_(source), end_(end)
    {
        if (isatty(2) == 1)
            gorvo::start_background(thread_, [this] { run(); });
    }
    Stage_Progress(const Stage_Progress&) = delete;
    Stage_Progress& operator=(const Stage_Progress&) = delete;
    ~Stage_Progress()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (end_ == Progress_End::text_stays)
            std::cerr << '\r' << text_ << "\033[K" << std::flush;
        else if (drawn_)
            std::cerr << "\r\033[K" << std::flush;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, redraw_interval(), [this] { return done_; })) {
            const std::uint64_t total = source_.total();
            if (total == 0)
                continue;
            const auto percent = std::min<std::uint64_t>(99, 100 * std::min(source_.done(), total) / total);
            std::cerr << '\r' << text_;
            if constexpr (requires { source_.passes(); }) {
                if (source_.passes() > 1)
                    std::cerr << "pass " << source_.pass() << " of " << source_.passes() << ' ';
            }
            std::cerr << percent << "%\033[K" << std::flush;
            drawn_ = true;
        }
    }

    const char* text_;
    const Source& source_;
    const Progress_End end_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool drawn_ = false;  // by the display's thread, read once it has ended
};

struct No_Progress {
    std::uint64_t done() const { return 0; }
    std::uint64_t total() const { return 0; }
};

}  // namespace detail

// A timed stage: `progress` ("# reading graph ... ") is written first and
// stays visible while the stage runs; `prepare` runs after it and outside
// the timed interval; only `work` is timed.  Then the CPU time of the
// process (all threads) in seconds, with `Stage_Clock::cpu_and_wall` the
// wall time too, and `closing` ("\n", "; graph seems OK\n").  With a
// `source` (done(), total()) the stage shows its percentage on a terminal.
template <typename Source, typename Prepare, typename Work>
void timed_stage(Stage_Clock clock, const char* progress, const char* closing, const Source* source,
                 Prepare&& prepare, Work&& work)
{
    std::cerr << progress << std::flush;
    prepare();
    gorvo::Stopwatch stopwatch;
    const auto wall_start = std::chrono::steady_clock::now();
    if (source != nullptr) {
        const detail::Stage_Progress<Source> shown(progress, *source);
        stopwatch.start();
        work();
        stopwatch.stop();
    } else {
        stopwatch.start();
        work();
        stopwatch.stop();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    std::cerr << general(stopwatch.seconds(), 6) << " seconds CPU time";
    if (clock == Stage_Clock::cpu_and_wall)
        std::cerr << ", " << general(wall.count(), 6) << " seconds wall time";
    std::cerr << closing;
}

template <typename Prepare, typename Work>
void timed_stage(Stage_Clock clock, const char* progress, const char* closing, Prepare&& prepare, Work&& work)
{
    timed_stage(clock, progress, closing, static_cast<const detail::No_Progress*>(nullptr), prepare, work);
}

template <typename Work>
void timed_stage(Stage_Clock clock, const char* progress, const char* closing, Work&& work)
{
    timed_stage(clock, progress, closing, [] {}, work);
}

// An error that ends a stage whose line is still open: the line is ended,
// then the message, and the run ends with status 1.
[[noreturn]] inline void stage_error(std::string_view message)
{
    std::cerr << '\n' << std::flush;
    gorvo::fail(message);
}

// A read of the input that the system refused: no input at all, not an
// empty graph or a premature end.
[[noreturn]] inline void input_error(std::string_view source, int error)
{
    stage_error("ERROR reading " + std::string(source) + ": " + std::strerror(error != 0 ? error : EIO));
}

// Allocation failure may meet any thread, so the process ends here, at
// once, without running the exit handlers under the other threads' feet.
inline void out_of_memory()
{
    static constexpr char message[] = "\nERROR out of memory\n";
    [[maybe_unused]] const ssize_t written = write(2, message, sizeof message - 1);
    _exit(1);
}

// The summary: triangles, triples, transitivity and the average
// clustering coefficient (the single-precision one), then a "#" line.
inline void write_summary(std::ostream& err, std::int64_t triangles, std::int64_t triples, double transitivity,
                          double clustering)
{
    err << "# triangles " << decimal(triangles) << "\n"
        << "# triples " << decimal(triples) << "\n"
        << "# transitivity " << general(transitivity, 6) << "\n"
        << "# clustering coefficient " << general(clustering, 6) << "\n"
        << "#\n";
}

// A report that did not reach its reader is a failed run: without the
// summary on standard error the table is not written either.
inline void require_summary_written()
{
    if (!std::cerr.flush())
        gorvo::fail("ERROR writing the summary to standard error failed");
}

// Ends the run when the table could not be written whole.
inline void require_table_written(bool written)
{
    if (!written)
        gorvo::fail("ERROR writing the table to standard output failed");
}

}  // namespace borvelin

#endif
