// Runs a program with its standard error on a pseudo-terminal, as a user
// at a terminal sees it, for the tests of what a program draws there (its
// progress) and of what it does when standard error is a terminal.
#ifndef BORVELIN_TESTS_SUPPORT_TERMINAL_H
#define BORVELIN_TESTS_SUPPORT_TERMINAL_H

#include <cstddef>
#include <string>
#include <vector>

struct Terminal_Run {
    std::string out;       // standard output (a file)
    std::string terminal;  // every byte written to the terminal, unchanged
    bool exited = false;
    int status = -1;
    int signal = 0;
};

// argv[0] is the program's path; `environment` holds NAME=VALUE entries
// added to the test's own.  Standard input is /dev/null.
Terminal_Run run_on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// A percentage drawn on the terminal: "\r", the stage's `text`, with
// `pass` "pass N of M ", then the digits and "%"; [begin, end) in the
// terminal's bytes.
struct Percent_Drawing {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Every such drawing in `terminal`, in order.  Plain matching: g++ 12
// warns falsely inside <regex> in the sanitizer build.
std::vector<Percent_Drawing> percent_drawings(const std::string& terminal, const std::string& text, bool pass = false);

#endif
