// The fuzz targets' failure seam.  The byte source that hands its data out
// in short pieces and the discarding output stream come from the test
// support.
//
// The reader targets are built with GORVO_FAIL_HOOK defined, so gorvo::fail throws
// Fuzz_Failure instead of ending the process; each target catches it around
// the run it exercises and treats it as an ordinary outcome.  Unwinding also
// deletes a half-built graph, so leak detection stays meaningful.
#ifndef BORVELIN_TESTS_FUZZ_HARNESS_H
#define BORVELIN_TESTS_FUZZ_HARNESS_H

#include <cstdint>
#include <string>

struct Fuzz_Failure {
    std::string message;
};

// Inputs announcing more nodes than this are skipped: the nodes are created
// before any edge is read, so a short input could otherwise ask for
// gigabytes.  The product refuses such counts against the machine's memory,
// which is far more than a fuzzing process may use; and every node costs
// time on each of millions of runs while adding nothing a few cannot show.
constexpr std::int64_t max_fuzz_nodes = 256;

#endif
