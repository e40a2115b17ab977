// The one way the library and its programs end on a detected error, and
// the check of the standard streams that comes before any such end.
//
// fail() writes the message and a newline to standard error, flushes it and
// ends the process with status 1 without unwinding: no destructor runs and
// nothing more reaches standard output.
//
// A build that must survive its errors (a fuzzing harness, for one) defines
// GORVO_FAIL_HOOK and supplies its own gorvo::fail, typically one that
// throws an exception it catches around the call it is exercising.
#ifndef GORVO_FAIL_H
#define GORVO_FAIL_H

#include <fcntl.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace gorvo {

#ifdef GORVO_FAIL_HOOK
[[noreturn]] void fail(std::string_view message);
#else
[[noreturn]] inline void fail(std::string_view message)
{
    std::cerr << message << '\n' << std::flush;
    std::exit(1);
}
#endif

// A standard stream closed by whoever started a program would hand its
// descriptor to the next file the program opens (which would then be read
// as the input, or written as the output), so a program checks the three
// before it opens anything.  Without standard error there is nowhere to say
// so; the status still tells.
inline void require_standard_streams()
{
    if (fcntl(2, F_GETFD) == -1)
        std::_Exit(1);
    if (fcntl(0, F_GETFD) == -1)
        fail("ERROR standard input is closed");
    if (fcntl(1, F_GETFD) == -1)
        fail("ERROR standard output is closed");
}

}  // namespace gorvo

#endif
