// The database file reader: each line of the file is one instruction that adds a customer, an
// account, a held cheque or cash to the lists; a bad line is reported and skipped, never fatal.
#pragma once

#include <cstdint>
#include <string>

#include "loader/index.h"
#include "loader/line_scan.h"
#include "records/records.h"
#include "system/status.h"

// What became of one line of the file. Start-up prints a diagnostic for the lines that are
// UnknownKeyword, Invalid, SumNotFinite or Refused, and for no other.
enum class LineOutcome : uint8_t {
    Nothing,         // blank, whitespace only, or a comment
    Accepted,        // carried out
    UnknownKeyword,  // "Unknown keyword"
    Invalid,         // the keyword's fields not all read, or an amount that is no finite number
    // An AddCash or AddCheque line after which the account's balance or its total balance
    // would not be finite: refused, as an Invalid line is.
    SumNotFinite,
    Refused,        // a record operation refused it, for the reason the report carries
    NoSuchAccount,  // AddCash for an account its card does not have: nothing done, nothing said
};

struct LineReport {
    LineOutcome outcome = LineOutcome::Nothing;
    RecordRefusal refusal = RecordRefusal::None;  // why, when Refused
};

// Whether start-up prints a diagnostic for the line.
constexpr bool db_HasDiagnostic(LineOutcome outcome) {
    return outcome == LineOutcome::UnknownKeyword || outcome == LineOutcome::Invalid ||
           outcome == LineOutcome::SumNotFinite || outcome == LineOutcome::Refused;
}

enum class LineKeyword : uint8_t { None, Unknown, AddCustomer, AddAccount, AddCheque, AddCash };

// One line of the file as the reader read it and what became of it, for an observer of a read.
struct LineView {
    // The line's text, its line feed (if any) included, up to its first NUL byte. Fields of an
    // accepted line may have been cut where they lie: read them through `fields`.
    const char* text;
    size_t length;
    bool cutAtNul;  // the line went on after a NUL byte, which nothing reads
    LineKeyword keyword;
    int fieldsRead;  // of the keyword's format, the keyword included
    const ScannedLine* fields;
    LineReport report;
    // An accepted AddCustomer or AddAccount: the record with the same card or account number
    // that lookups found before it, and that it now hides; null when there was none.
    const void* hidden;
    // The record that an accepted AddCustomer, AddAccount or AddCheque made.
    const void* made;
};

// Told of every physical line of a read in file order, blank ones included (a CR LF pair is one
// end of line).
class LineObserver {
public:
    virtual void Line(const LineView& line) = 0;

protected:
    ~LineObserver() = default;
};

// What one read of the file did.
struct LoadSummary {
    int64_t customers = 0;     // customers added to the list, a hidden duplicate included
    int64_t refusedLines = 0;  // lines that printed a diagnostic
    // Lines refused without a word: AddCash for an account its card does not have.
    int64_t droppedLines = 0;
    std::string failure;  // why the file was not read, as a short text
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

// Reads the file at `path` line by line into a new list at `head` and prints the dump. `summary`
// tells what the lines did and, when the file was not read, why ("not a regular file").
// REQUIRES: the records `head` held are freed or kept by the caller: `head` is only reset.
[[nodiscard]] LoadStatus db_ReadFile(const char* path, Customer*& head,
                                     LoadSummary* summary = nullptr);
// The same, keeping `index` in step with the list as it grows, so that no line walks the list;
// afterwards the index answers for the loaded list.
[[nodiscard]] LoadStatus db_ReadFile(const char* path, Customer*& head, CustomerIndex& index,
                                     LoadSummary* summary = nullptr);

// Why a read that ended with `status` is no bank to run on, for the user: "cannot open database
// file '<path>': <why>" or "cannot read database file '<path>': <why>"; done for a file read.
Status db_Failure(LoadStatus status, const char* path, const LoadSummary& summary);

// Reads the file into `head` exactly as db_ReadFile does, every line with the same outcome, but
// prints nothing: each line goes to `observer` instead, and there is no dump.
[[nodiscard]] LoadStatus db_ObserveFile(const char* path, Customer*& head, LineObserver& observer,
                                        LoadSummary* summary = nullptr);
