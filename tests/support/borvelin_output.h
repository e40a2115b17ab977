// What a run of the borvelin binary writes, for the tests that run it: the
// banner and stage lines, the summary, CPU times masked on standard error,
// and the checks of a failed run.
#ifndef BORVELIN_TESTS_SUPPORT_BORVELIN_OUTPUT_H
#define BORVELIN_TESTS_SUPPORT_BORVELIN_OUTPUT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "sanitizer.h"

// The version as every banner shows it.
inline const std::string version_line = "# lib gorvo version 1.050608\n";

inline const std::string banner =
    "#\n"
    "# Borvelin \n"
    "# (clustering coefficients, transitivity)\n"
    "#\n" +
    version_line + "#\n";

inline const std::string reading_line = "# reading graph ... T seconds CPU time\n";

// The three stage lines of a successful run and the line that closes them.
inline const std::string stage_lines = reading_line +
                                "# checking ... T seconds CPU time; graph seems OK\n"
                                "# computing ... T seconds CPU time\n"
                                "#\n";

inline std::string summary(const std::string& triangles, const std::string& triples,
                           const std::string& transitivity, const std::string& clustering)
{
    return "# triangles " + triangles + "\n# triples " + triples + "\n# transitivity " + transitivity +
           "\n# clustering coefficient " + clustering + "\n#\n";
}

// True when `text` is a non-negative number as the default floating format
// writes it with 6 significant digits: 0, 0.004, 1.2e-05, 1.23457,
// 1.23457e+06.  No sign, no trailing zeros, no bare decimal point.
inline bool is_cpu_time(const std::string& text)
{
    // A leading digit rules out signs, blanks, "nan" and "inf".
    if (text.empty() || text.size() > 31 || text[0] < '0' || text[0] > '9')
        return false;
    // Any text that the format writes comes back unchanged when read and
    // written again; that pins the digits, the notation and the exponent.
    char again[64];
    std::snprintf(again, sizeof again, "%.6g", std::strtod(text.c_str(), nullptr));
    return text == again;
}

// Replaces the CPU time of every completed stage line by "T", or by a
// visible complaint when it is not written as a CPU time must be.
inline std::string mask_times(const std::string& err)
{
    static constexpr std::string_view progress[] = {"# reading graph ... ", "# checking ... ", "# computing ... "};
    static const std::string closing = " seconds CPU time";
    std::istringstream lines(err);
    std::string masked;
    std::string line;
    while (std::getline(lines, line)) {
        for (const std::string_view prefix : progress) {
            const std::size_t end = line.find(closing);
            if (line.rfind(prefix, 0) != 0 || end == std::string::npos || end < prefix.size())
                continue;
            const std::string time = line.substr(prefix.size(), end - prefix.size());
            line.replace(prefix.size(), time.size(), is_cpu_time(time) ? "T" : "<not a CPU time: " + time + ">");
        }
        masked += line;
        if (!lines.eof())
            masked += '\n';
    }
    return masked;
}

inline Run_Result run_borvelin(const std::string& input, std::vector<std::string> arguments = {},
                        const Run_Options& options = {})
{
    arguments.insert(arguments.begin(), borvelin_binary());
    return run_program(arguments, input, options);
}

inline void expect_exit_status(const Run_Result& run, int status)
{
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, status);
}

// The sanitizer runtimes reserve terabytes of shadow address space at start
// and cannot run at all under an address-space limit.
inline constexpr bool address_space_can_be_limited = !under_address_sanitizer;

inline constexpr unsigned long long two_gib = 2ull << 30;

inline const std::string banner_start = "#\n# Borvelin \n";

inline bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline void expect_failure(const Run_Result& run, const std::string& err_tail)
{
    EXPECT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(banner_start, 0), 0u) << run.err;
    EXPECT_TRUE(ends_with(run.err, err_tail)) << run.err;
}

#endif
