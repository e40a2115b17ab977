// Runs a program as a child process on given bytes and collects what it
// wrote, for the end-to-end tests.
#ifndef BORVELIN_TESTS_RUN_PROGRAM_H
#define BORVELIN_TESTS_RUN_PROGRAM_H

#include <string>
#include <string_view>
#include <vector>

struct Run_Options {
    // When set, standard output goes to this file (for example /dev/full)
    // instead of being captured.
    std::string stdout_path;
    // When non-zero, the child's address space is limited to this many bytes.
    unsigned long long address_space_limit = 0;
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

// The path of the borvelin binary under test.
const char* borvelin_binary();

#endif
