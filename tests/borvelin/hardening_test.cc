// The real binary under hostile conditions: an address-space limit of 2 GiB
// against counts and lists that do not fit, and standard streams that are
// closed, cannot be read or cannot be written.  Every run must end with a message and status 1, never
// with a crash signal or with status 0 after a failure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/borvelin_output.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace {

std::string karate() { return read_file(source_path("examples/karate.txt")); }

// ---------------------------------------------------------------------------
// Counts that memory cannot hold, under a 2 GiB address-space limit.

struct Limit_Case {
    const char* name;
    std::string input;
    std::string err_tail;
};

void PrintTo(const Limit_Case& c, std::ostream* os) { *os << c.name; }

const Limit_Case limit_cases[] = {
    {"negative_node_count", "-5 0\n", "# reading graph ... invalid node count -5\n"},
    {"node_count_beyond_any_memory", "2000000000 0\n",
     "# reading graph ... node count 2000000000 is too large for the available memory\n"},
    // 100 million nodes fit the machine but not the limit: the limit counts.
    {"node_count_beyond_the_limit", "100000000 1\n0 1\n",
     "# reading graph ... node count 100000000 is too large for the available memory\n"},
    // The edge count reserves nothing: the pairs simply run out.
    {"edge_count_beyond_the_pairs", "3 2147483647\n0 1\n1 2\n", "# reading graph ... EOF read error \n"},
};

class Limited : public ::testing::TestWithParam<Limit_Case> {};

TEST_P(Limited, EndsWithMessageAndStatusOne)
{
    if (!address_space_can_be_limited)
        GTEST_SKIP() << "address-space limits break the sanitizer runtime";
    const Limit_Case& c = GetParam();
    expect_failure(run_program({borvelin_binary()}, c.input, Run_Options{"", two_gib}), c.err_tail);
}

std::string limit_case_name(const ::testing::TestParamInfo<Limit_Case>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hardening, Limited, ::testing::ValuesIn(limit_cases), limit_case_name);

// ---------------------------------------------------------------------------
// Standard streams that are closed, fail or break while the run uses them.
// A closed stream is found before anything is opened, so no file the
// program opens can stand in for it; a read error is reported with its
// cause wherever it falls; a report that cannot be written is a failure.

Run_Result run_with_redirection(const std::string& redirection, const std::string& input)
{
    return run_program({"/bin/sh", "-c", "exec \"$0\" " + redirection, borvelin_binary()}, input);
}

// A loopback connection as standard input: the test's end sends `sent`,
// waits until the program has taken it, then resets the connection.
Run_Result run_on_connection_reset_after(const std::string& sent)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback socket");
    const int reading_end = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(reading_end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no loopback connection");
    const int sending_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);

    std::thread peer([&] {
        if (write(sending_end, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            ADD_FAILURE() << "short write to the connection";
        // The program has read what was sent once nothing is left queued.
        for (int waited = 0; waited < 500; ++waited) {
            int queued = 0;
            if (ioctl(reading_end, FIONREAD, &queued) == 0 && queued == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const linger reset{1, 0};
        setsockopt(sending_end, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(sending_end);
    });
    Run_Options options;
    options.stdin_fd = reading_end;
    const Run_Result run = run_program({borvelin_binary()}, "", options);
    peer.join();
    close(reading_end);
    return run;
}

struct Stream_Case {
    const char* name;
    std::function<Run_Result()> run;
    // Standard error, whole, or its end after the banner when `after_banner`.
    std::string err;
    bool after_banner;
};

void PrintTo(const Stream_Case& c, std::ostream* os) { *os << c.name; }

const std::string karate_summary =
    "# triangles 45\n# triples 528\n# transitivity 0.255682\n# clustering coefficient 0.587931\n#\n";

const Stream_Case stream_cases[] = {
    {"InputClosed", [] { return run_with_redirection("<&-", ""); }, "ERROR standard input is closed\n", false},
    {"OutputClosed", [] { return run_with_redirection(">&-", karate()); }, "ERROR standard output is closed\n",
     false},
    {"ErrorClosed", [] { return run_with_redirection("2>&-", karate()); }, "", false},
    {"ErrorOnFullDevice", [] { return run_with_redirection("2>/dev/full", karate()); }, "", false},
    {"InputIsADirectory", [] { return run_with_redirection("< /", ""); },
     "# reading graph ... \nERROR reading standard input: Is a directory\n", true},
    {"InputResetBeforeTheData", [] { return run_on_connection_reset_after(""); },
     "# reading graph ... \nERROR reading standard input: Connection reset by peer\n", true},
    {"InputResetAmongThePairs", [] { return run_on_connection_reset_after("4 3\n0 1\n1 2\n"); },
     "# reading graph ... \nERROR reading standard input: Connection reset by peer\n", true},
    {"OutputOnFullDevice", [] { return run_program({borvelin_binary()}, karate(), Run_Options{"/dev/full", 0}); },
     karate_summary + "ERROR writing the table to standard output failed\n", true},
};

class StandardStreams : public ::testing::TestWithParam<Stream_Case> {};

TEST_P(StandardStreams, FailureIsAMessageAndStatusOne)
{
    const Stream_Case& c = GetParam();
    const Run_Result run = c.run();
    EXPECT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.after_banner) {
        EXPECT_EQ(run.err.rfind(banner_start, 0), 0u) << run.err;
        EXPECT_TRUE(ends_with(run.err, c.err)) << run.err;
    } else {
        EXPECT_EQ(run.err, c.err);
    }
}

std::string stream_case_name(const ::testing::TestParamInfo<Stream_Case>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hardening, StandardStreams, ::testing::ValuesIn(stream_cases), stream_case_name);

// A pipe whose reader is gone before the first line: the write fails with
// SIGPIPE, which may end the process as it ends other tools; what must not
// happen is status 0.
TEST(Hardening, PipeWithoutReaderIsNeverSuccess)
{
    Run_Options options;
    options.stdout_unread = true;
    const Run_Result run = run_program({borvelin_binary()}, karate(), options);
    if (!run.exited) {
        EXPECT_EQ(run.signal, SIGPIPE);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(ends_with(run.err, "ERROR writing the table to standard output failed\n")) << run.err;
    }
}

}  // namespace
