/*
 * Runs the binary on a three-edge triangle and compares its exit status and whole per-node table.
 */
#include <gtest/gtest.h>

#include "run_program.h"

TEST(Smoke, TriangleRuns)
{
    const Run_Result r = run_program({borvelin_binary()}, "3 3\n0 1\n1 2\n2 0\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "      0       2       1       1\n      1       2       1       1\n      2       2       1       1\n");
}
