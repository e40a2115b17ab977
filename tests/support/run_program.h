// Runs a program, or a function of the test binary, as a child process on
// given bytes and collects what it wrote, for the tests that must see a
// whole process: its output streams and how it ended.
#ifndef BORVELIN_TESTS_SUPPORT_RUN_PROGRAM_H
#define BORVELIN_TESTS_SUPPORT_RUN_PROGRAM_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "locations.h"

struct Run_Options {
    // When set, standard output goes to this file (for example /dev/full)
    // instead of being captured.
    std::string stdout_path;
    // When non-zero, the child's address space is limited to this many bytes.
    unsigned long long address_space_limit = 0;
    // When set, standard output is a pipe whose reader has gone before the
    // child starts, so that its first write meets a broken pipe.
    bool stdout_unread = false;
    // When non-negative, the child reads this descriptor as its standard
    // input and `input` is not used.  Open it close-on-exec, so that the
    // child holds no copy beyond its standard input.
    int stdin_fd = -1;
};

struct Run_Result {
    std::string out;
    std::string err;
    bool exited = false;  // ended through exit(); false when killed by a signal
    int status = -1;      // exit status when exited
    int signal = 0;       // terminating signal otherwise
};

// argv[0] is the program's path.  `input` is written to its standard input,
// which is then closed.
Run_Result run_program(const std::vector<std::string>& argv, std::string_view input,
                       const Run_Options& options = {});

// Runs `body` in a forked copy of this process, with the streams wired as
// for a program; the child exits with status 0 when `body` returns.  For
// code that may end the process, such as the library's error exit.
Run_Result run_in_child(const std::function<void()>& body, std::string_view input = {},
                        const Run_Options& options = {});

#endif
