#include "loader/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "files/quote.h"
#include "loader/index.h"
#include "loader/line_reader.h"
#include "loader/line_scan.h"
#include "records/wipe.h"
#include "system/retry.h"

namespace {

// Enough for any strerror text.
constexpr size_t kFailureRoom = 128;

struct Keyword {
    const char* word;
    LineKeyword kind;
    LineFormat format;
    int fields;  // conversions the format must fill for the line to count
};

constexpr Keyword kKeywords[] = {
    {"AddCustomer", LineKeyword::AddCustomer, LineFormat::AddCustomer, 3},
    {"AddAccount", LineKeyword::AddAccount, LineFormat::AddAccount, 4},
    {"AddCheque", LineKeyword::AddCheque, LineFormat::Amount, 4},
    {"AddCash", LineKeyword::AddCash, LineFormat::Amount, 4},
};

bool Is(const ScannedText& field, const char* word) {
    return field.length == std::strlen(word) && std::memcmp(field.text, word, field.length) == 0;
}

const Keyword* FindKeyword(const ScannedText& word) {
    for (const Keyword& keyword : kKeywords) {
        if (Is(word, keyword.word)) return &keyword;
    }
    return nullptr;
}

// Closes the file however the read ends.
struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

// A bank is read from a regular file, a FIFO or a pipe. A device or a socket never ends as a
// file does (/dev/zero would load forever), and a directory holds no lines.
bool IsBankFileType(const struct stat& status, std::string& reason) {
    if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) return true;
    reason = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
}

// Opens the bank file for reading, or gives -1 and why not. The type is decided before the open,
// since opening some devices has effects of its own; a named FIFO waits for its writer, as cat
// would. The opened file is looked at again: the path may have changed in between.
int OpenBankFile(const char* path, std::string& reason) {
    struct stat status;
    if (stat(path, &status) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (!IsBankFileType(status, reason)) return -1;
    const int fd = RetryOnInterrupt([path] { return open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!IsBankFileType(status, reason)) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the load knows of the cheques it has put on hold, so that the sums rule need not walk an
// account's cheques for every money line: no partial sum of a total balance can come near the
// largest double while the balance and every cheque of the load, all added, stay far below it.
struct ChequeBound {
    double largest = 0.0;  // the largest size of a cheque held
    double count = 0.0;    // cheques held
};

// How the lines find their cards and accounts: through the card index, kept in step with the
// list as it grows, and the account index.
struct Indexed {
    CustomerIndex& cards;
    AccountIndex& accounts;
    ChequeBound& cheques;

    // Makes the card index answer for the list as it is now.
    void Follow(Customer* head) const { index_Follow(cards, head); }
    Customer* Find(Customer* head, const char* cardNumber) const {
        return index_FindCustomer(cards, head, cardNumber);
    }
    // REQUIRES: a customer.
    Account* FindAccount(Customer* customer, const char* accountNumber) const {
        return index_FindAccount(accounts, customer, accountNumber);
    }
};

// Makes a text field of the line a C string where it lies: the byte after it is whitespace or
// the end of the line's text. The byte it replaced goes to `saved`.
const char* Terminate(char* line, const ScannedText& field, char& saved) {
    char* text = line + (field.text - line);
    saved = text[field.length];
    text[field.length] = '\0';
    return text;
}

// One line, read but not yet carried out.
struct ScannedEntry {
    enum class Outcome { Nothing, UnknownKeyword, Invalid, Valid };
    char* line;
    char* end;  // the end of its text
    bool cutAtNul;
    Outcome outcome;
    int fieldsRead;
    const Keyword* keyword;
    ScannedLine fields;
    // The text fields as C strings, where they lie in the line, once the line is valid, and the
    // bytes that their ends replaced.
    const char* param1;
    const char* param2;
    char saved1;
    char saved2;
};

// Puts back the bytes that the ends of a valid line's fields replaced, for the line to be shown.
void Restore(const ScannedEntry& entry) {
    entry.line[(entry.param2 - entry.line) + entry.fields.param2.length] = entry.saved2;
    entry.line[(entry.param1 - entry.line) + entry.fields.param1.length] = entry.saved1;
}

// Reads one line: its text is [line, end), without NUL bytes; *end may be written. The fields
// stay in place.
void ScanEntry(char* line, char* end, ScannedEntry& entry) {
    entry.line = line;
    entry.end = end;
    entry.outcome = ScannedEntry::Outcome::Nothing;
    entry.fieldsRead = 0;
    entry.keyword = nullptr;
    const char* at = line;
    if (!ScanText(at, end, entry.fields.keyword)) return;
    entry.fieldsRead = 1;
    if (Is(entry.fields.keyword, "//")) return;
    entry.keyword = FindKeyword(entry.fields.keyword);
    if (entry.keyword == nullptr) {
        entry.outcome = ScannedEntry::Outcome::UnknownKeyword;
        return;
    }
    // The rest of the fields of the keyword's format (whose first field is the keyword).
    entry.outcome = ScannedEntry::Outcome::Invalid;
    entry.fieldsRead = db_ScanAfterKeyword(at, end, entry.keyword->format, entry.fields);
    if (entry.fieldsRead != entry.keyword->fields) return;
    // An amount that reads as NaN or an infinity ("nan", "inf", a number past the largest
    // double) is no number: it would spoil every balance it reached.
    if (entry.keyword->format == LineFormat::Amount && !std::isfinite(entry.fields.paramDouble1)) {
        return;
    }
    entry.outcome = ScannedEntry::Outcome::Valid;
    // Its fields end where they lie; the bytes they replace come back if the line is shown.
    entry.param1 = Terminate(line, entry.fields.param1, entry.saved1);
    entry.param2 = Terminate(line, entry.fields.param2, entry.saved2);
}

// What carrying a line out did.
struct Carried {
    LineReport report;
    const void* hidden = nullptr;  // when looked for: see LineView
    const void* made = nullptr;
};

Carried Refusal(RecordRefusal refusal) {
    return {{LineOutcome::Refused, refusal}};
}

Carried Outcome(LineOutcome outcome, const void* made = nullptr) {
    return {{outcome, RecordRefusal::None}, nullptr, made};
}

// The sums rule: whether, with `balance` as an account's balance and `start` as the first
// partial sum of its total balance (the balance, and a new cheque in front of the held ones),
// the balance and the total balance are both finite. The total is added up exactly as the
// total balance is, unless the bound shows that no partial sum can come near the largest double.
bool SumsStayFinite(double balance, double start, const HeldCheque* held,
                    const ChequeBound& bound) {
    if (!std::isfinite(balance) || !std::isfinite(start)) return false;
    if (held == nullptr) return true;
    constexpr double kFarBelowLargest = std::numeric_limits<double>::max() / 4;
    if (std::fabs(start) + bound.largest * bound.count < kFarBelowLargest) {
        return true;
    }
    return std::isfinite(records_SumHeldCheques(start, held));
}

[[gnu::always_inline]] inline Carried AddCustomer(const ScannedEntry& entry, Customer*& head,
                                                  const Indexed& lookups) {
    RecordRefusal refusal;
    Customer* customer = records_MakeCustomer(head, entry.param1, entry.param2, refusal);
    if (customer == nullptr) return Refusal(refusal);
    head = customer;
    lookups.Follow(head);
    return Outcome(LineOutcome::Accepted, customer);
}

[[gnu::always_inline]] inline Carried AddAccount(const ScannedEntry& entry, Customer* head,
                                                 const Indexed& lookups) {
    RecordRefusal refusal;
    // The type keeps the low 8 bits of the number written.
    Account* account =
        records_MakeAccount(lookups.Find(head, entry.param1),
                            static_cast<int8_t>(entry.fields.paramInt1), entry.param2, refusal);
    if (account == nullptr) return Refusal(refusal);
    return Outcome(LineOutcome::Accepted, account);
}

[[gnu::always_inline]] inline Carried AddCheque(const ScannedEntry& entry, Customer* head,
                                                const Indexed& lookups) {
    Customer* customer = lookups.Find(head, entry.param1);
    Account* account = customer != nullptr ? lookups.FindAccount(customer, entry.param2) : nullptr;
    const double amount = entry.fields.paramDouble1;
    ChequeBound& bound = lookups.cheques;
    if (account != nullptr &&
        !SumsStayFinite(account->balance, account->balance + amount, account->heldCheques, bound)) {
        return Outcome(LineOutcome::SumNotFinite);
    }
    RecordRefusal refusal;
    HeldCheque* cheque = records_MakeHeldCheque(customer, account, amount, refusal);
    if (cheque == nullptr) return Refusal(refusal);
    bound.largest = std::max(bound.largest, std::fabs(amount));
    bound.count += 1;
    return Outcome(LineOutcome::Accepted, cheque);
}

[[gnu::always_inline]] inline Carried AddCash(const ScannedEntry& entry, Customer* head,
                                              const Indexed& lookups) {
    // Without a customer the account lookup has its diagnostic; an account the customer does
    // not have is silently nothing.
    Customer* customer = lookups.Find(head, entry.param1);
    if (customer == nullptr) return Refusal(RecordRefusal::AccountLookupNoCustomer);
    Account* account = lookups.FindAccount(customer, entry.param2);
    if (account == nullptr) return Outcome(LineOutcome::NoSuchAccount);
    const double balance = account->balance + entry.fields.paramDouble1;
    if (!SumsStayFinite(balance, balance, account->heldCheques, lookups.cheques)) {
        return Outcome(LineOutcome::SumNotFinite);
    }
    records_AddToBalance(*account, entry.fields.paramDouble1);
    return Outcome(LineOutcome::Accepted);
}

// For an observer: the record that an AddCustomer or AddAccount line would hide, looked up
// before the line is carried out.
const void* HiddenRecord(const ScannedEntry& entry, Customer* head, const Indexed& lookups) {
    if (entry.outcome != ScannedEntry::Outcome::Valid) return nullptr;
    if (entry.keyword->kind == LineKeyword::AddCustomer) return lookups.Find(head, entry.param1);
    if (entry.keyword->kind != LineKeyword::AddAccount) return nullptr;
    Customer* customer = lookups.Find(head, entry.param1);
    return customer != nullptr ? lookups.FindAccount(customer, entry.param2) : nullptr;
}

// Carries out a line that ScanEntry read; prints nothing. With `kFindHidden`, also what the
// line hides.
template <bool kFindHidden>
Carried CarryOut(const ScannedEntry& entry, Customer*& head, const Indexed& lookups) {
    switch (entry.outcome) {
        case ScannedEntry::Outcome::Nothing: return Outcome(LineOutcome::Nothing);
        case ScannedEntry::Outcome::UnknownKeyword: return Outcome(LineOutcome::UnknownKeyword);
        case ScannedEntry::Outcome::Invalid: return Outcome(LineOutcome::Invalid);
        case ScannedEntry::Outcome::Valid: break;
    }
    lookups.Follow(head);
    const void* hidden = nullptr;
    if constexpr (kFindHidden) hidden = HiddenRecord(entry, head, lookups);
    Carried carried;
    switch (entry.keyword->kind) {
        case LineKeyword::AddCustomer: carried = AddCustomer(entry, head, lookups); break;
        case LineKeyword::AddAccount: carried = AddAccount(entry, head, lookups); break;
        case LineKeyword::AddCheque: carried = AddCheque(entry, head, lookups); break;
        case LineKeyword::AddCash: carried = AddCash(entry, head, lookups); break;
        case LineKeyword::None:
        case LineKeyword::Unknown: break;
    }
    if (carried.report.outcome == LineOutcome::SumNotFinite) Restore(entry);
    if (carried.report.outcome == LineOutcome::Accepted) carried.hidden = hidden;
    return carried;
}

// Prints the start-up diagnostic of a line, if it has one.
void PrintDiagnostic(const ScannedEntry& entry, const LineReport& report) {
    switch (report.outcome) {
        case LineOutcome::Nothing:
        case LineOutcome::Accepted:
        case LineOutcome::NoSuchAccount: return;
        case LineOutcome::UnknownKeyword: std::fputs("Unknown keyword\n", stdout); return;
        case LineOutcome::Invalid:
        case LineOutcome::SumNotFinite:
            // "Invalid database input line: %s\n" with the line as read.
            std::fputs("Invalid database input line: ", stdout);
            std::fwrite(entry.line, 1, static_cast<size_t>(entry.end - entry.line), stdout);
            std::fputs("\n", stdout);
            return;
        case LineOutcome::Refused: records_PrintRefusal(report.refusal); return;
    }
}

// Counts what a line did into the load's summary.
void Count(const ScannedEntry& entry, const LineReport& report, LoadSummary& summary) {
    if (db_HasDiagnostic(report.outcome)) {
        ++summary.refusedLines;
    } else if (report.outcome == LineOutcome::NoSuchAccount) {
        ++summary.droppedLines;
    } else if (report.outcome == LineOutcome::Accepted &&
               entry.keyword->kind == LineKeyword::AddCustomer) {
        ++summary.customers;
    }
}

// What a read does with the lines it has carried out: start-up prints their diagnostics...
struct PrintDiagnostics {
    static constexpr bool kFindsHidden = false;
    void Line(const ScannedEntry& entry, const Carried& carried) const {
        if (db_HasDiagnostic(carried.report.outcome)) PrintDiagnostic(entry, carried.report);
    }
};

// ...and an observer is told of each.
struct TellObserver {
    static constexpr bool kFindsHidden = true;
    LineObserver& observer;
    void Line(const ScannedEntry& entry, const Carried& carried) const {
        LineView view{};
        view.text = entry.line;
        view.length = static_cast<size_t>(entry.end - entry.line);
        view.cutAtNul = entry.cutAtNul;
        view.keyword = entry.fieldsRead == 0      ? LineKeyword::None
                       : entry.keyword != nullptr ? entry.keyword->kind
                       : entry.outcome == ScannedEntry::Outcome::UnknownKeyword
                           ? LineKeyword::Unknown
                           : LineKeyword::None;
        view.fieldsRead = entry.fieldsRead;
        view.fields = &entry.fields;
        view.report = carried.report;
        view.hidden = carried.hidden;
        view.made = carried.made;
        observer.Line(view);
    }
};

// Makes one line as the block holds it ready for the batch: a CR LF pair ends a line exactly
// as a LF alone does, and the line's text ends at its first NUL byte, if it has one
// (`cutAtNul`). The end of its text, which may be written.
[[gnu::always_inline]] inline char* EndOfText(char* line, size_t length, bool& cutAtNul) {
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
        line[length - 2] = '\n';
        line[length - 1] = '\0';
        --length;
    }
    char* end = static_cast<char*>(std::memchr(line, '\0', length));
    cutAtNul = end != nullptr;
    return end != nullptr ? end : line + length;
}

// Lines read but not yet carried out. The cards of a large bank are scattered over far more
// memory than any cache holds, so nearly every line waits for memory three or four times (the
// card's slot in the index, the customer, its accounts). Reading a few dozen lines first and
// asking for their records link by link, all lines at each link, lets those waits overlap; the
// lines are then carried out one by one, in file order, exactly as before.
template <typename Reporter>
class Batch {
public:
    Batch(Customer*& head, const Indexed& lookups, LoadSummary& summary, const Reporter& reporter)
        : head_(head), lookups_(lookups), summary_(summary), reporter_(reporter) {}

    // An allocation failed since the batch began (a record operation printed its diagnostic, or
    // an index could not grow): no line after it is carried out, since a bank without the
    // record that failed is no bank to run on.
    bool OutOfMemory() const { return outOfMemory_; }

    // The line stays where it is until Flush().
    void Add(char* line, size_t length) {
        ScannedEntry& entry = entries_[count_++];
        ScanEntry(line, EndOfText(line, length, entry.cutAtNul), entry);
        if (count_ == kLines) Flush();
    }

    // Carries out the lines added since the last flush, in file order.
    void Flush() {
        Prefetch();
        outOfMemory_ = records_CountFailedAllocations() != failuresAtStart_;
        for (size_t i = 0; i < count_ && !outOfMemory_; ++i) {
            const ScannedEntry& entry = entries_[i];
            const Carried carried = CarryOut<Reporter::kFindsHidden>(entry, head_, lookups_);
            Count(entry, carried.report, summary_);
            reporter_.Line(entry, carried);
            outOfMemory_ = records_CountFailedAllocations() != failuresAtStart_;
        }
        count_ = 0;
    }

private:
    static constexpr size_t kLines = 32;

    // Asks for the records of every line of the batch, one link down at a time.
    void Prefetch() {
        CustomerIndex& cards = lookups_.cards;
        index_Follow(cards, head_);
        // How far down a line's lookup goes: to the accounts for money lines.
        int deepest[kLines];
        for (size_t i = 0; i < count_; ++i) {
            const ScannedEntry& entry = entries_[i];
            prefetches_[i] = CardPrefetch{};
            if (entry.outcome != ScannedEntry::Outcome::Valid) continue;
            deepest[i] = entry.keyword->format == LineFormat::Amount      ? 3
                         : entry.keyword->kind == LineKeyword::AddAccount ? 1
                                                                          : 0;
            index_PrefetchCard(cards, head_, entry.param1, prefetches_[i]);
        }
        for (int depth = 1; depth <= 3; ++depth) {
            for (size_t i = 0; i < count_; ++i) {
                if (prefetches_[i].depth >= 0 && depth <= deepest[i]) {
                    index_PrefetchNextLink(cards, prefetches_[i]);
                }
            }
        }
    }

    Customer*& head_;
    const Indexed& lookups_;
    LoadSummary& summary_;
    const Reporter& reporter_;
    ScannedEntry entries_[kLines];
    CardPrefetch prefetches_[kLines];
    size_t count_ = 0;
    const uint64_t failuresAtStart_ = records_CountFailedAllocations();
    bool outOfMemory_ = false;
};

// Carries out every line of the open file, in blocks. One physical line is one line, however
// long: it is never cut into pieces that would be carried out as separate instructions. Read
// when the file was carried out to its end; FailedPartWay, with the reason in `counted`, when the
// lines after a read error, a line too long for memory or a record that could not be made were
// never carried out, since a bank without them is no bank to run on.
template <typename Reporter>
LoadStatus ReadLines(int fd, Customer*& head, CustomerIndex& index, LoadSummary& counted,
                     const Reporter& reporter) {
    LineReader reader(fd);
    AccountIndex accounts;
    ChequeBound cheques;
    const Indexed lookups{index, accounts, cheques};
    Batch<Reporter> batch(head, lookups, counted, reporter);
    do {
        char* line;
        size_t length;
        while (!batch.OutOfMemory() && reader.Next(line, length)) {
            batch.Add(line, length);
        }
        // Before the block moves.
        batch.Flush();
    } while (!batch.OutOfMemory() && reader.Refill());
    if (batch.OutOfMemory()) {
        counted.failure = std::strerror(ENOMEM);
        return LoadStatus::FailedPartWay;
    }
    if (reader.Failed()) {
        counted.failure = std::strerror(reader.Error());
        return LoadStatus::FailedPartWay;
    }
    return LoadStatus::Read;
}

}  // namespace

LoadStatus db_ReadFile(const char* path, Customer*& head, LoadSummary* summary) {
    CustomerIndex index;
    return db_ReadFile(path, head, index, summary);
}

namespace {

// Opens the file and reads every line of it into `head`, handing each carried-out line to the
// reporter; the summary tells what the lines did and, on a failure, why.
template <typename Reporter>
LoadStatus ReadFile(const char* path, Customer*& head, CustomerIndex& index, LoadSummary* summary,
                    const Reporter& reporter) {
    LoadSummary counted;
    // Whatever happens, the caller learns what the read did and, on a failure, why.
    struct Report {
        LoadSummary* summary;
        LoadSummary& counted;
        ~Report() {
            if (summary != nullptr) *summary = std::move(counted);
        }
    } report{summary, counted};
    // Room for the reason before the load begins: when memory ran out, there is none later.
    counted.failure.reserve(kFailureRoom);

    linklist_InitList(head);
    index_Follow(index, head);
    const int fd = OpenBankFile(path, counted.failure);
    if (fd < 0) return LoadStatus::CannotOpen;
    FileCloser closer{fd};
    return ReadLines(fd, head, index, counted, reporter);
}

}  // namespace

LoadStatus db_ReadFile(const char* path, Customer*& head, CustomerIndex& index,
                       LoadSummary* summary) {
    const LoadStatus status = ReadFile(path, head, index, summary, PrintDiagnostics{});
    if (status != LoadStatus::Read) return status;
    linklist_debug_printList(head);
    // The file's PINs passed through the vector registers on their way into the records.
    WipeVectorRegisters();
    return LoadStatus::Read;
}

Status db_Failure(LoadStatus status, const char* path, const LoadSummary& summary) {
    if (status == LoadStatus::Read) return Status();
    const char* doing = status == LoadStatus::CannotOpen ? "open" : "read";
    return Status::Failure(std::string("cannot ") + doing + " database file " + files_Quote(path) +
                           ": " + summary.failure);
}

LoadStatus db_ObserveFile(const char* path, Customer*& head, LineObserver& observer,
                          LoadSummary* summary) {
    CustomerIndex index;
    const LoadStatus status = ReadFile(path, head, index, summary, TellObserver{observer});
    WipeVectorRegisters();
    return status;
}
