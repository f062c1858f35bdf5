#include "records/database.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records/wipe.h"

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

// The file's read buffer and the line buffer hold every PIN of the file: both are wiped before
// their memory is given back, however the read ends.
struct ReadBuffers {
    char file[1 << 16];
    char* line = nullptr;
    size_t capacity = 0;

    ~ReadBuffers() {
        WipeSecret(file, sizeof file);
        if (line != nullptr) WipeSecret(line, capacity);
        std::free(line);
    }
};

// One line, with the index when there is one; lookups give the same customers either way.
void ParseLine(const char* line, Customer*& head, CustomerIndex* index) {
    // Every field fits in a buffer as long as the line itself, however long the line is.
    const size_t size = std::strlen(line) + 1;
    std::vector<char> keyword(size), param1(size), param2(size);
    // The fields may hold a PIN: wiped however the line ends. Past its text a field is still
    // all zeros.
    struct FieldWipe {
        std::vector<char>* fields[3];
        ~FieldWipe() {
            for (std::vector<char>* field : fields) {
                WipeSecret(field->data(), strnlen(field->data(), field->size()));
            }
        }
    } fieldWipe{{&keyword, &param1, &param2}};
    int paramInt1 = 0;
    double paramDouble1 = 0.0;

    if (std::sscanf(line, "%s", keyword.data()) != 1) return;
    if (std::strcmp(keyword.data(), "//") == 0) return;
    const Keyword* entry = FindKeyword(keyword.data());
    if (entry == nullptr) {
        std::printf("Unknown keyword\n");
        return;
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
        return;
    }

    // An index never built answers for no list: every lookup through it walks the list.
    static const CustomerIndex kNoIndex;
    if (index != nullptr) linklist_IndexList(*index, head);
    const CustomerIndex& lookups = index != nullptr ? *index : kNoIndex;
    switch (entry->kind) {
        case LineKind::AddCustomer:
            if (Customer* customer =
                    linklist_CreateCustomerList(head, param1.data(), param2.data())) {
                head = customer;
                if (index != nullptr) linklist_IndexList(*index, head);
            }
            break;
        case LineKind::AddAccount:
            // The type keeps the low 8 bits of the number written.
            linklist_add_account(head, param1.data(), static_cast<int8_t>(paramInt1),
                                 param2.data(), lookups);
            break;
        case LineKind::AddCheque:
            linklist_AddHeldCheque(head, param1.data(), param2.data(), paramDouble1, lookups);
            break;
        case LineKind::AddCash:
            linklist_AdjustBalance(linklist_FindCustomer(head, param1.data(), lookups),
                                   param2.data(), paramDouble1);
            break;
    }
}

}  // namespace

void db_ParseLine(const char* line, Customer*& head) {
    ParseLine(line, head, nullptr);
}

void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index) {
    ParseLine(line, head, &index);
}

int db_ReadFile(const char* path, Customer*& head) {
    CustomerIndex index;
    return db_ReadFile(path, head, index);
}

int db_ReadFile(const char* path, Customer*& head, CustomerIndex& index) {
    linklist_InitList(head);
    linklist_IndexList(index, head);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 1;
    ReadBuffers buffers;  // outlives the file, which is closed first
    FileCloser closer{file};
    std::setvbuf(file, buffers.file, _IOFBF, sizeof buffers.file);
    // A directory opens on some systems but holds no lines to read: it is no database.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) return 1;

    // One physical line is one line, however long: it is never cut into pieces that would be
    // carried out as separate instructions.
    char*& line = buffers.line;
    ssize_t length;
    while ((length = getline(&line, &buffers.capacity, file)) > 0) {
        // A CR LF pair ends a line exactly as a LF alone does.
        if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
            line[length - 2] = '\n';
            line[length - 1] = '\0';
        }
        db_ParseLine(line, head, index);
        WipeSecret(line, static_cast<size_t>(length));
    }

    linklist_debug_printList(head);
    return 0;
}
