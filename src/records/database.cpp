#include "records/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "records/line_scan.h"
#include "records/wipe.h"

namespace {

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
    std::FILE* file;
    ~FileCloser() { std::fclose(file); }
};

// The lookups of one line: the card index when there is one, the account index when there is
// one (without them, the lists are walked).
struct Lookups {
    CustomerIndex* cards;
    AccountIndex* accounts;
};

// Makes a text field of the line a C string where it lies: the byte after it is whitespace or
// the end of the line's text, and the line is not read again.
const char* Terminate(char* line, const ScannedText& field) {
    char* text = line + (field.text - line);
    text[field.length] = '\0';
    return text;
}

// One line: its text is [line, end), without NUL bytes; *end may be written. The fields are
// read in place.
void HandleLine(char* line, char* end, Customer*& head, const Lookups& lookups) {
    ScannedLine fields;
    const char* at = line;
    if (!ScanText(at, end, fields.keyword)) return;
    if (Is(fields.keyword, "//")) return;
    const Keyword* entry = FindKeyword(fields.keyword);
    if (entry == nullptr) {
        std::printf("Unknown keyword\n");
        return;
    }

    // The keyword is read again as the first field of its format.
    bool valid = db_ScanLine(line, end, entry->format, fields) == entry->fields;
    // An amount that reads as NaN or an infinity ("nan", "inf", a number past the largest
    // double) is no number: it would spoil every balance it reached.
    if (valid && entry->format == LineFormat::Amount && !std::isfinite(fields.paramDouble1)) {
        valid = false;
    }
    if (!valid) {
        // "Invalid database input line: %s\n" with the line as read.
        std::fputs("Invalid database input line: ", stdout);
        std::fwrite(line, 1, static_cast<size_t>(end - line), stdout);
        std::fputs("\n", stdout);
        return;
    }
    const char* param1 = Terminate(line, fields.param1);
    const char* param2 = Terminate(line, fields.param2);

    // An index never built answers for no list: every lookup through it walks the list.
    static const CustomerIndex kNoIndex;
    if (lookups.cards != nullptr) linklist_IndexList(*lookups.cards, head);
    const CustomerIndex& cards = lookups.cards != nullptr ? *lookups.cards : kNoIndex;
    switch (entry->kind) {
        case LineKind::AddCustomer:
            if (Customer* customer = linklist_CreateCustomerList(head, param1, param2)) {
                head = customer;
                if (lookups.cards != nullptr) linklist_IndexList(*lookups.cards, head);
            }
            break;
        case LineKind::AddAccount:
            // The type keeps the low 8 bits of the number written.
            linklist_add_account(head, param1, static_cast<int8_t>(fields.paramInt1), param2,
                                 cards);
            break;
        case LineKind::AddCheque:
            if (lookups.accounts != nullptr) {
                linklist_AddHeldCheque(head, param1, param2, fields.paramDouble1, cards,
                                       *lookups.accounts);
            } else {
                linklist_AddHeldCheque(head, param1, param2, fields.paramDouble1, cards);
            }
            break;
        case LineKind::AddCash: {
            Customer* customer = linklist_FindCustomer(head, param1, cards);
            if (lookups.accounts != nullptr) {
                linklist_AdjustBalance(customer, param2, fields.paramDouble1, *lookups.accounts);
            } else {
                linklist_AdjustBalance(customer, param2, fields.paramDouble1);
            }
            break;
        }
    }
}

// A line as handed in from outside: read from a copy, which is wiped afterwards (an AddCustomer
// line holds a PIN).
void ParseLine(const char* line, Customer*& head, const Lookups& lookups) {
    const size_t length = std::strlen(line);
    std::vector<char> copy(line, line + length + 1);
    HandleLine(copy.data(), copy.data() + length, head, lookups);
    WipeSecret(copy.data(), copy.size());
}

// The lines of a file, read in large blocks with read(2). A line is handed out where it lies in
// the block, up to and including its line feed (the last line of the file may have none), and
// the byte after it may be written. A line longer than the block makes the block grow. The
// block is wiped whenever it is dropped: the file's PINs pass through it.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { Drop(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line: false at the end of the file, and when reading failed (Failed(): a read
    // error, or no memory for a longer line); the unfinished line then left is not handed out.
    bool Next(char*& line, size_t& length) {
        for (;;) {
            if (scanned_ < filled_) {
                if (const void* feed = std::memchr(buffer_ + scanned_, '\n', filled_ - scanned_)) {
                    const size_t next =
                        static_cast<size_t>(static_cast<const char*>(feed) - buffer_) + 1;
                    line = buffer_ + start_;
                    length = next - start_;
                    start_ = scanned_ = next;
                    return true;
                }
                scanned_ = filled_;
            }
            if (failed_) return false;
            if (ended_) {
                if (start_ == filled_) return false;
                line = buffer_ + start_;
                length = filled_ - start_;
                start_ = scanned_ = filled_;
                return true;
            }
            Fill();
        }
    }

    bool Failed() const { return failed_; }

private:
    static constexpr size_t kBlock = size_t{1} << 18;

    // Reads more of the file after the unfinished line, which first moves to the front.
    void Fill() {
        if (start_ > 0) {
            std::memmove(buffer_, buffer_ + start_, filled_ - start_);
            filled_ -= start_;
            scanned_ -= start_;
            start_ = 0;
        }
        // Room for a block's read and the byte after the last line.
        if (capacity_ - filled_ < kBlock / 2 + 1) Grow();
        if (failed_) return;
        for (;;) {
            const ssize_t count = read(fd_, buffer_ + filled_, capacity_ - 1 - filled_);
            if (count > 0) {
                filled_ += static_cast<size_t>(count);
            } else if (count == 0) {
                ended_ = true;
            } else if (errno == EINTR) {
                continue;
            } else {
                failed_ = true;
            }
            return;
        }
    }

    void Grow() {
        const size_t capacity = capacity_ == 0 ? kBlock : 2 * capacity_;
        char* larger = new (std::nothrow) char[capacity];
        if (larger == nullptr) {
            failed_ = true;
            return;
        }
        if (filled_ > 0) std::memcpy(larger, buffer_, filled_);
        Drop();
        buffer_ = larger;
        capacity_ = capacity;
    }

    void Drop() {
        if (buffer_ == nullptr) return;
        WipeSecret(buffer_, capacity_);
        delete[] buffer_;
        buffer_ = nullptr;
        capacity_ = 0;
    }

    int fd_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t start_ = 0;    // where the next line starts
    size_t scanned_ = 0;  // up to here, no line feed after start_
    size_t filled_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

void db_ParseLine(const char* line, Customer*& head) {
    ParseLine(line, head, Lookups{nullptr, nullptr});
}

void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index) {
    ParseLine(line, head, Lookups{&index, nullptr});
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
    FileCloser closer{file};
    // A directory opens on some systems but holds no lines to read: it is no database.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) return 1;

    // One physical line is one line, however long: it is never cut into pieces that would be
    // carried out as separate instructions. The file is read through its descriptor, in blocks.
    {
        LineReader reader(fileno(file));
        AccountIndex accounts;
        const Lookups lookups{&index, &accounts};
        char* line;
        size_t length;
        while (reader.Next(line, length)) {
            // A CR LF pair ends a line exactly as a LF alone does.
            if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
                line[length - 2] = '\n';
                line[length - 1] = '\0';
                --length;
            }
            // The line's text ends at its first NUL byte, if it has one.
            char* end = static_cast<char*>(std::memchr(line, '\0', length));
            HandleLine(line, end != nullptr ? end : line + length, head, lookups);
        }
        if (reader.Failed()) return 2;
    }

    linklist_debug_printList(head);
    return 0;
}
