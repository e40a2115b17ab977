// A table's rows as lists of fields, for comparing its forms: the aligned
// table split at blanks, and TSV or CSV as Python's csv module reads them
// (which is what the machine formats promise).
#ifndef BORVELIN_TESTS_SUPPORT_TABLE_ROWS_H
#define BORVELIN_TESTS_SUPPORT_TABLE_ROWS_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"

using Table_Rows = std::vector<std::vector<std::string>>;

// The rows of an aligned table, each split at runs of blanks.
inline Table_Rows plain_rows(const std::string& table)
{
    Table_Rows rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        rows.emplace_back();
        for (std::string field; fields >> field;)
            rows.back().push_back(field);
    }
    return rows;
}

// The rows that Python's csv.reader gives for `text` with `delimiter`
// (the file opened with newline='', as the csv module asks), header
// included; empty when Python fails, with the reason in `error`.
inline Table_Rows python_csv_rows(const std::string& text, char delimiter, std::string& error)
{
    const Temp_File file;
    {
        std::ofstream(file.path, std::ios::binary) << text;
    }
    // Fields end in \x1f and rows in \x1e, which no test label holds.
    const Run_Result r = run_program(
        {"/usr/bin/python3", "-c",
         "import csv, sys\n"
         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
         "    for row in csv.reader(f, delimiter=sys.argv[2]):\n"
         "        sys.stdout.write(''.join(field + '\\x1f' for field in row) + '\\x1e')\n",
         file.path, std::string(1, delimiter)},
        "");
    error = r.err;
    Table_Rows rows;
    if (r.status != 0)
        return rows;
    std::string field;
    rows.emplace_back();
    for (char c : r.out) {
        if (c == '\x1f') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\x1e') {
            rows.emplace_back();
        } else {
            field.push_back(c);
        }
    }
    rows.pop_back();
    return rows;
}

#endif
