// Runs a program with its standard error on a pseudo-terminal, as a user
// at a terminal sees it, for the tests of what a program draws there (its
// progress) and of what it does when standard error is a terminal.
#ifndef BORVELIN_TESTS_SUPPORT_TERMINAL_H
#define BORVELIN_TESTS_SUPPORT_TERMINAL_H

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

#endif
