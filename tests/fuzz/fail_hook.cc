// The fuzz build's replacement for the library's failure exit.
#include <gorvo/fail.h>

#include "harness.h"

namespace gorvo {

void fail(std::string_view message) { throw Fuzz_Failure{std::string(message)}; }

}  // namespace gorvo
