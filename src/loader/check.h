// The check of a bank file for its author: every line that start-up refuses, and every line that
// cannot do what it seems meant to do, by its line number, as compilers and editors write them.
#pragma once

#include <cstdint>
#include <string>

#include "loader/database.h"

// What a check found.
struct CheckCounts {
    int64_t customers = 0;  // as the machine would hold them, a hidden duplicate included
    int64_t accounts = 0;
    int64_t cheques = 0;  // on hold
    int64_t errors = 0;   // lines refused
    int64_t warnings = 0;
};

// Reads the bank file at `path` as start-up does and prints, in file order, "NAME:LINE: error:
// REASON" for each line refused and "NAME:LINE: warning: REASON" for each doubt, then the
// summary line; LINE counts physical lines from 1. Nothing when it cannot be opened, no summary
// when it was not read to its end (`summary` says why, as for db_ReadFile); never a PIN's field.
[[nodiscard]] LoadStatus db_CheckFile(const char* path, const char* name, LoadSummary* summary,
                                      CheckCounts* counts = nullptr);

// The line start-up writes on standard error, after the dump, when lines of the bank file `path`
// (as the command line gave it) were refused: how many, and the check that shows which, as a
// command to paste: "abm: 3 lines of 'bank.txt' were refused; 'abm --check -d bank.txt' shows
// which". "" when no line was refused.
std::string db_RefusedLinesHint(const char* path, const LoadSummary& summary);
