// The one way the library and its programs end on a detected error.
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

}  // namespace gorvo

#endif
