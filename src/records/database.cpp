#include "records/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class LineKind { AddCustomer, AddAccount, AddCheque, AddCash };

struct Keyword {
    const char* word;
    LineKind kind;
    const char* format;
    int fields;  // conversions the format must fill for the line to count
};

constexpr Keyword kKeywords[] = {
    {"AddCustomer", LineKind::AddCustomer, "%s %s %s", 3},
    {"AddAccount", LineKind::AddAccount, "%s %s %i %s", 4},
    {"AddCheque", LineKind::AddCheque, "%s %s %s %lf", 4},
    {"AddCash", LineKind::AddCash, "%s %s %s %lf", 4},
};

const Keyword* FindKeyword(const char* word) {
    for (const Keyword& keyword : kKeywords) {
        if (std::strcmp(keyword.word, word) == 0) return &keyword;
    }
    return nullptr;
}

// Closes the file however the read ends.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() { std::fclose(file); }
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
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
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
enum class LineOutcome { Nothing, CustomerAdded, Refused };

// One line, with the index when there is one; lookups give the same customers either way.
// Refused: the line printed a diagnostic.
LineOutcome ParseLine(const char* line, Customer*& head, CustomerIndex* index) {
    // Every field fits in a buffer as long as the line itself, however long the line is.
    const size_t size = std::strlen(line) + 1;
    std::vector<char> keyword(size), param1(size), param2(size);
    int paramInt1 = 0;
    double paramDouble1 = 0.0;

    if (std::sscanf(line, "%s", keyword.data()) != 1) return LineOutcome::Nothing;
    if (std::strcmp(keyword.data(), "//") == 0) return LineOutcome::Nothing;
    const Keyword* entry = FindKeyword(keyword.data());
    if (entry == nullptr) {
        std::printf("Unknown keyword\n");
        return LineOutcome::Refused;
    }

    int read = 0;
    switch (entry->kind) {
        case LineKind::AddCustomer:
            read = std::sscanf(line, entry->format, keyword.data(), param1.data(), param2.data());
            break;
        case LineKind::AddAccount:
            read = std::sscanf(line, entry->format, keyword.data(), param1.data(), &paramInt1,
                               param2.data());
            break;
        case LineKind::AddCheque:
        case LineKind::AddCash:
            read = std::sscanf(line, entry->format, keyword.data(), param1.data(), param2.data(),
                               &paramDouble1);
            break;
    }
    if (read != entry->fields) {
        std::printf("Invalid database input line: %s\n", line);
        return LineOutcome::Refused;
    }

    // An index never built answers for no list: every lookup through it walks the list.
    static const CustomerIndex kNoIndex;
    if (index != nullptr) linklist_IndexList(*index, head);
    const CustomerIndex& lookups = index != nullptr ? *index : kNoIndex;
    // Each operation prints its own diagnostic when it fails.
    switch (entry->kind) {
        case LineKind::AddCustomer: {
            Customer* customer = linklist_CreateCustomerList(head, param1.data(), param2.data());
            if (customer == nullptr) return LineOutcome::Refused;
            head = customer;
            if (index != nullptr) linklist_IndexList(*index, head);
            return LineOutcome::CustomerAdded;
        }
        case LineKind::AddAccount:
            // The type keeps the low 8 bits of the number written.
            if (linklist_add_account(head, param1.data(), static_cast<int8_t>(paramInt1),
                                     param2.data(), lookups) == nullptr) {
                return LineOutcome::Refused;
            }
            return LineOutcome::Nothing;
        case LineKind::AddCheque:
            if (!linklist_AddHeldCheque(head, param1.data(), param2.data(), paramDouble1,
                                        lookups)) {
                return LineOutcome::Refused;
            }
            return LineOutcome::Nothing;
        case LineKind::AddCash: {
            // Without a customer the account lookup prints its diagnostic; an account the
            // customer does not have is silently nothing.
            Customer* customer = linklist_FindCustomer(head, param1.data(), lookups);
            linklist_AdjustBalance(customer, param2.data(), paramDouble1);
            return customer == nullptr ? LineOutcome::Refused : LineOutcome::Nothing;
        }
    }
    return LineOutcome::Nothing;
}

}  // namespace

void db_ParseLine(const char* line, Customer*& head) {
    ParseLine(line, head, nullptr);
}

void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index) {
    ParseLine(line, head, &index);
}

int db_ReadFile(const char* path, Customer*& head, LoadSummary* summary) {
    CustomerIndex index;
    return db_ReadFile(path, head, index, summary);
}

int db_ReadFile(const char* path, Customer*& head, CustomerIndex& index, LoadSummary* summary) {
    LoadSummary counted;
    std::string* reason = &counted.failure;
    // Whatever happens, the caller learns what the read did and, on a failure, why.
    struct Report {
        LoadSummary* summary;
        LoadSummary& counted;
        ~Report() {
            if (summary != nullptr) *summary = counted;
        }
    } report{summary, counted};
    linklist_InitList(head);
    linklist_IndexList(index, head);
    const int fd = OpenBankFile(path, *reason);
    if (fd < 0) return 1;
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        close(fd);
        return 1;
    }
    FileCloser closer{file};

    // One physical line is one line, however long: it is never cut into pieces that would be
    // carried out as separate instructions.
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    errno = 0;
    while ((length = getline(&line, &capacity, file)) > 0) {
        // A line cut short by a read error is not carried out.
        if (std::ferror(file)) break;
        // A CR LF pair ends a line exactly as a LF alone does.
        if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
            line[length - 2] = '\n';
            line[length - 1] = '\0';
        }
        switch (ParseLine(line, head, &index)) {
            case LineOutcome::Nothing: break;
            case LineOutcome::CustomerAdded: ++counted.customers; break;
            case LineOutcome::Refused: ++counted.refusedLines; break;
        }
        errno = 0;
    }
    const int error = errno;
    std::free(line);
    // getline also stops on a read error and when the line cannot get the memory it needs; the
    // lines after that point were never seen, and a bank without them is no bank to run on.
    if (!std::feof(file)) {
        *reason = std::strerror(error != 0 ? error : EIO);
        return 2;
    }

    linklist_debug_printList(head);
    return 0;
}
