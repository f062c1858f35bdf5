// The database file reader: each line of the file is one instruction that adds a customer, an
// account, a held cheque or cash to the lists; a bad line is reported and skipped, never fatal.
#pragma once

#include <cstdint>
#include <string>

#include "loader/index.h"
#include "records/records.h"

// What one read of the file did.
struct LoadSummary {
    int64_t customers = 0;     // customers added to the list, a hidden duplicate included
    int64_t refusedLines = 0;  // lines that printed a diagnostic
    std::string failure;       // why the file was not read, as a short text
};

// How a read of the bank file ended.
enum class LoadStatus {
    // The file was read to its end, whatever its lines held.
    Read = 0,
    // It cannot be opened, or is neither a regular file, a FIFO nor a pipe (it is not opened at
    // all then): nothing printed, the list empty.
    CannotOpen = 1,
    // Reading failed part-way (a read error, or no memory for a line): the lines before the
    // failure have been carried out, the unfinished one is dropped, and no dump is printed; they
    // are no bank to run on.
    FailedPartWay = 2,
};

// Empties `head`, then reads the file at `path` line by line into it and prints the dump.
// `summary`, when given, tells what the lines did and, when the file was not read, why, as a
// short text for the user ("No such file or directory", "not a regular file", "Cannot allocate
// memory").
[[nodiscard]] LoadStatus db_ReadFile(const char* path, Customer*& head,
                                     LoadSummary* summary = nullptr);
// The same, keeping `index` in step with the list as it grows, so that no line walks the list;
// afterwards the index answers for the loaded list.
[[nodiscard]] LoadStatus db_ReadFile(const char* path, Customer*& head, CustomerIndex& index,
                                     LoadSummary* summary = nullptr);

// Carries out one line as read, with its end of line ("\n", or none at the end of the file),
// printing the diagnostic of a line that fails. An amount that reads as NaN or an infinity is no
// number: the line is invalid.
void db_ParseLine(const char* line, Customer*& head);
// The same, finding cards through `index` and keeping it in step when the line adds a customer.
// The index is first made to answer for `head`.
void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index);
