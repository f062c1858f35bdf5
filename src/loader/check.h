// The check of a bank file for its author: every line that start-up refuses, and every line that
// cannot do what it seems meant to do, by its line number, as compilers and editors write them.
#pragma once

#include <cstdint>

#include "loader/database.h"

// What a check found.
struct CheckCounts {
    int64_t customers = 0;  // as the machine would hold them, a hidden duplicate included
    int64_t accounts = 0;
    int64_t cheques = 0;  // on hold
    int64_t errors = 0;   // lines refused
    int64_t warnings = 0;
};

// Reads the bank file at `path` with the reader of start-up (every line gets the outcome it
// gets there) and prints on standard output, in file order, "NAME:LINE: error: REASON" for each
// line refused and "NAME:LINE: warning: REASON" for each doubt about a line, then the summary
// "NAME: N customers, M accounts, K cheques on hold; E lines refused, W warnings". LINE counts
// physical lines from 1, a CR LF pair ending one. Nothing is printed when the file cannot be
// opened, and no summary when it could not be read to its end; `summary` says why, as for
// db_ReadFile. No dump, and no field of a PIN is ever shown.
[[nodiscard]] LoadStatus db_CheckFile(const char* path, const char* name, LoadSummary* summary,
                                      CheckCounts* counts = nullptr);
