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
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "loader/huge_page_heap.h"
#include "loader/index.h"
#include "loader/line_reader.h"
#include "loader/line_scan.h"
#include "records/wipe.h"
#include "system/retry.h"

namespace {

// Enough for any strerror text.
constexpr size_t kFailureRoom = 128;

enum class LineKind { AddCustomer, AddAccount, AddCheque, AddCash };

struct Keyword {
    const char* word;
    LineKind kind;
    LineFormat format;
    int fields;  // conversions the format must fill for the line to count
};

constexpr Keyword kKeywords[] = {
    {"AddCustomer", LineKind::AddCustomer, LineFormat::AddCustomer, 3},
    {"AddAccount", LineKind::AddAccount, LineFormat::AddAccount, 4},
    {"AddCheque", LineKind::AddCheque, LineFormat::Amount, 4},
    {"AddCash", LineKind::AddCash, LineFormat::Amount, 4},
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

// How the lines find their cards and accounts, decided once for the whole read: by walking the
// lists...
struct Walk {
    void Follow(Customer*) const {}
    Customer* Find(Customer* head, const char* cardNumber) const {
        return linklist_FindCustomer(head, cardNumber);
    }
    Customer* AddAccount(Customer* head, const char* cardNumber, int8_t accountType,
                         const char* accountNumber) const {
        return linklist_add_account(head, cardNumber, accountType, accountNumber);
    }
    bool AddCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                   double amount) const {
        return linklist_AddHeldCheque(head, cardNumber, accountNumber, amount);
    }
    void AdjustBalance(Customer* customer, const char* accountNumber, double amount) const {
        linklist_AdjustBalance(customer, accountNumber, amount);
    }
};

// ...or through the card index, kept in step with the list as it grows, and the account index
// when there is one (without it, a card's accounts are walked).
struct Indexed {
    CustomerIndex& cards;
    AccountIndex* accounts;

    // Makes the card index answer for the list as it is now.
    void Follow(Customer* head) const { linklist_IndexList(cards, head); }
    Customer* Find(Customer* head, const char* cardNumber) const {
        return linklist_FindCustomer(head, cardNumber, cards);
    }
    Customer* AddAccount(Customer* head, const char* cardNumber, int8_t accountType,
                         const char* accountNumber) const {
        return linklist_add_account(head, cardNumber, accountType, accountNumber, cards);
    }
    bool AddCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                   double amount) const {
        if (accounts == nullptr) {
            return linklist_AddHeldCheque(head, cardNumber, accountNumber, amount, cards);
        }
        return linklist_AddHeldCheque(head, cardNumber, accountNumber, amount, cards, *accounts);
    }
    void AdjustBalance(Customer* customer, const char* accountNumber, double amount) const {
        if (accounts == nullptr) {
            linklist_AdjustBalance(customer, accountNumber, amount);
        } else {
            linklist_AdjustBalance(customer, accountNumber, amount, *accounts);
        }
    }
};

// Makes a text field of the line a C string where it lies: the byte after it is whitespace or
// the end of the line's text, and the line is not read again.
const char* Terminate(char* line, const ScannedText& field) {
    char* text = line + (field.text - line);
    text[field.length] = '\0';
    return text;
}

// One line, read but not yet carried out.
struct ScannedEntry {
    enum class Outcome { Nothing, UnknownKeyword, Invalid, Valid };
    char* line;
    char* end;  // the end of its text
    Outcome outcome;
    const Keyword* keyword;
    ScannedLine fields;
    // The text fields as C strings, where they lie in the line, once the line is valid.
    const char* param1;
    const char* param2;
};

// Reads one line: its text is [line, end), without NUL bytes; *end may be written. The fields
// stay in place.
void ScanEntry(char* line, char* end, ScannedEntry& entry) {
    entry.line = line;
    entry.end = end;
    entry.outcome = ScannedEntry::Outcome::Nothing;
    const char* at = line;
    if (!ScanText(at, end, entry.fields.keyword)) return;
    if (Is(entry.fields.keyword, "//")) return;
    entry.keyword = FindKeyword(entry.fields.keyword);
    if (entry.keyword == nullptr) {
        entry.outcome = ScannedEntry::Outcome::UnknownKeyword;
        return;
    }
    // The rest of the fields of the keyword's format (whose first field is the keyword).
    entry.outcome = ScannedEntry::Outcome::Invalid;
    if (db_ScanAfterKeyword(at, end, entry.keyword->format, entry.fields) !=
        entry.keyword->fields) {
        return;
    }
    // An amount that reads as NaN or an infinity ("nan", "inf", a number past the largest
    // double) is no number: it would spoil every balance it reached.
    if (entry.keyword->format == LineFormat::Amount && !std::isfinite(entry.fields.paramDouble1)) {
        return;
    }
    entry.outcome = ScannedEntry::Outcome::Valid;
    // The line is not printed once it is valid: its fields may end where they lie.
    entry.param1 = Terminate(line, entry.fields.param1);
    entry.param2 = Terminate(line, entry.fields.param2);
}

enum class LineOutcome { Nothing, CustomerAdded, Refused };

// Prints the diagnostic of a line that was read but cannot be carried out.
LineOutcome Refuse(const ScannedEntry& entry) {
    if (entry.outcome == ScannedEntry::Outcome::UnknownKeyword) {
        std::printf("Unknown keyword\n");
    } else {
        // "Invalid database input line: %s\n" with the line as read.
        std::fputs("Invalid database input line: ", stdout);
        std::fwrite(entry.line, 1, static_cast<size_t>(entry.end - entry.line), stdout);
        std::fputs("\n", stdout);
    }
    return LineOutcome::Refused;
}

// Each record operation prints its own diagnostic when it fails.
template <typename Lookups>
LineOutcome AddCustomer(const ScannedEntry& entry, Customer*& head, const Lookups& lookups) {
    Customer* customer = linklist_CreateCustomerList(head, entry.param1, entry.param2);
    if (customer == nullptr) return LineOutcome::Refused;
    head = customer;
    lookups.Follow(head);
    return LineOutcome::CustomerAdded;
}

template <typename Lookups>
LineOutcome AddCash(const ScannedEntry& entry, Customer* head, const Lookups& lookups) {
    // Without a customer the account lookup prints its diagnostic; an account the customer does
    // not have is silently nothing.
    Customer* customer = lookups.Find(head, entry.param1);
    lookups.AdjustBalance(customer, entry.param2, entry.fields.paramDouble1);
    return customer == nullptr ? LineOutcome::Refused : LineOutcome::Nothing;
}

// Carries out a line that ScanEntry read, printing its diagnostic if it fails. Refused: the
// line printed a diagnostic.
template <typename Lookups>
LineOutcome CarryOut(const ScannedEntry& entry, Customer*& head, const Lookups& lookups) {
    if (entry.outcome == ScannedEntry::Outcome::Nothing) return LineOutcome::Nothing;
    if (entry.outcome != ScannedEntry::Outcome::Valid) return Refuse(entry);
    lookups.Follow(head);
    switch (entry.keyword->kind) {
        case LineKind::AddCustomer: return AddCustomer(entry, head, lookups);
        case LineKind::AddAccount:
            // The type keeps the low 8 bits of the number written.
            return lookups.AddAccount(head, entry.param1,
                                      static_cast<int8_t>(entry.fields.paramInt1),
                                      entry.param2) == nullptr
                       ? LineOutcome::Refused
                       : LineOutcome::Nothing;
        case LineKind::AddCheque:
            return lookups.AddCheque(head, entry.param1, entry.param2, entry.fields.paramDouble1)
                       ? LineOutcome::Nothing
                       : LineOutcome::Refused;
        case LineKind::AddCash: return AddCash(entry, head, lookups);
    }
    return LineOutcome::Nothing;  // unreachable: every kind has its case above
}

// Counts what a line did into the load's summary.
void Count(LineOutcome outcome, LoadSummary& summary) {
    switch (outcome) {
        case LineOutcome::Nothing: break;
        case LineOutcome::CustomerAdded: ++summary.customers; break;
        case LineOutcome::Refused: ++summary.refusedLines; break;
    }
}

// Lines read but not yet carried out. The cards of a large bank are scattered over far more
// memory than any cache holds, so nearly every line waits for memory three or four times (the
// card's slot in the index, the customer, its accounts). Reading a few dozen lines first and
// asking for their records link by link, all lines at each link, lets those waits overlap; the
// lines are then carried out one by one, in file order, exactly as before.
class Batch {
public:
    Batch(Customer*& head, const Indexed& lookups, LoadSummary& summary)
        : head_(head), lookups_(lookups), summary_(summary) {}

    // An allocation failed since the batch began (a record operation printed its diagnostic, or
    // an index could not grow): no line after it is carried out, since a bank without the
    // record that failed is no bank to run on.
    bool OutOfMemory() const { return outOfMemory_; }

    // The line stays where it is until Flush().
    void Add(char* line, char* end) {
        ScanEntry(line, end, entries_[count_++]);
        if (count_ == kLines) Flush();
    }

    // Carries out the lines added since the last flush, in file order.
    void Flush() {
        Prefetch();
        outOfMemory_ = linklist_AllocationFailures() != failuresAtStart_;
        for (size_t i = 0; i < count_ && !outOfMemory_; ++i) {
            Count(CarryOut(entries_[i], head_, lookups_), summary_);
            outOfMemory_ = linklist_AllocationFailures() != failuresAtStart_;
        }
        count_ = 0;
    }

private:
    static constexpr size_t kLines = 32;

    // Asks for the records of every line of the batch, one link down at a time.
    void Prefetch() {
        CustomerIndex& cards = lookups_.cards;
        linklist_IndexList(cards, head_);
        // How far down a line's lookup goes: to the accounts for money lines.
        int deepest[kLines];
        for (size_t i = 0; i < count_; ++i) {
            const ScannedEntry& entry = entries_[i];
            prefetches_[i] = CardPrefetch{};
            if (entry.outcome != ScannedEntry::Outcome::Valid) continue;
            deepest[i] = entry.keyword->format == LineFormat::Amount   ? 3
                         : entry.keyword->kind == LineKind::AddAccount ? 1
                                                                       : 0;
            linklist_PrefetchCard(cards, head_, entry.param1, prefetches_[i]);
        }
        for (int depth = 1; depth <= 3; ++depth) {
            for (size_t i = 0; i < count_; ++i) {
                if (prefetches_[i].depth >= 0 && depth <= deepest[i]) {
                    linklist_PrefetchNextLink(cards, prefetches_[i]);
                }
            }
        }
    }

    Customer*& head_;
    const Indexed& lookups_;
    LoadSummary& summary_;
    ScannedEntry entries_[kLines];
    CardPrefetch prefetches_[kLines];
    size_t count_ = 0;
    const uint64_t failuresAtStart_ = linklist_AllocationFailures();
    bool outOfMemory_ = false;
};

// A line as handed in from outside: read from a copy, which is wiped afterwards (an AddCustomer
// line holds a PIN).
template <typename Lookups>
void ParseLine(const char* line, Customer*& head, const Lookups& lookups) {
    const size_t length = std::strlen(line);
    std::vector<char> copy(line, line + length + 1);
    ScannedEntry entry;
    ScanEntry(copy.data(), copy.data() + length, entry);
    CarryOut(entry, head, lookups);
    WipeSecret(copy.data(), copy.size());
}

// Makes one line as the block holds it ready for the batch: a CR LF pair ends a line exactly
// as a LF alone does, and the line's text ends at its first NUL byte, if it has one. The end of
// its text, which may be written.
char* EndOfText(char* line, size_t length) {
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
        line[length - 2] = '\n';
        line[length - 1] = '\0';
        --length;
    }
    char* end = static_cast<char*>(std::memchr(line, '\0', length));
    return end != nullptr ? end : line + length;
}

// Carries out every line of the open file, in blocks. One physical line is one line, however
// long: it is never cut into pieces that would be carried out as separate instructions. Read
// when the file was carried out to its end; FailedPartWay, with the reason in `counted`, when the
// lines after a read error, a line too long for memory or a record that could not be made were
// never carried out, since a bank without them is no bank to run on.
LoadStatus ReadLines(int fd, Customer*& head, CustomerIndex& index, LoadSummary& counted) {
    LineReader reader(fd);
    AccountIndex accounts;
    const Indexed lookups{index, &accounts};
    Batch batch(head, lookups, counted);
    HugePageHeap heap;
    do {
        char* line;
        size_t length;
        while (!batch.OutOfMemory() && reader.Next(line, length)) {
            batch.Add(line, EndOfText(line, length));
            heap.Advise();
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

void db_ParseLine(const char* line, Customer*& head) {
    ParseLine(line, head, Walk{});
}

void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index) {
    ParseLine(line, head, Indexed{index, nullptr});
}

LoadStatus db_ReadFile(const char* path, Customer*& head, LoadSummary* summary) {
    CustomerIndex index;
    return db_ReadFile(path, head, index, summary);
}

LoadStatus db_ReadFile(const char* path, Customer*& head, CustomerIndex& index,
                       LoadSummary* summary) {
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
    linklist_IndexList(index, head);
    const int fd = OpenBankFile(path, counted.failure);
    if (fd < 0) return LoadStatus::CannotOpen;
    FileCloser closer{fd};

    const LoadStatus status = ReadLines(fd, head, index, counted);
    if (status != LoadStatus::Read) return status;

    linklist_debug_printList(head);
    // The file's PINs passed through the vector registers on their way into the records.
    WipeVectorRegisters();
    return LoadStatus::Read;
}
