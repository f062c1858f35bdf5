#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "files/output_file.h"
#include "files/quote.h"
#include "system/fail.h"
#include "system/retry.h"

namespace {

// Keys stay in the order they are set: "seq", "time", "event", then the event's own.
using Line = nlohmann::ordered_json;

enum class Event { Start, Card, Balance, Deposit, Withdrawal, Transfer, Cash, Day, End, Resume };

struct EventEntry {
    const char* name;
    bool synced;  // money or cash moved: on the disk before the machine shows it
};

// Indexed by Event.
constexpr EventEntry kEvents[] = {
    {"start", false},     {"card", false},    {"balance", false}, {"deposit", true},
    {"withdrawal", true}, {"transfer", true}, {"cash", true},     {"day", false},
    {"end", false},       {"resume", false},
};
static_assert(std::size(kEvents) == static_cast<size_t>(Event::Resume) + 1);

// Indexed by JournalPINCheck.
constexpr const char* kPINCheckResults[] = {
    "accepted", "no such card", "wrong PIN", "card disabled", "other error",
};
static_assert(std::size(kPINCheckResults) == static_cast<size_t>(JournalPINCheck::OtherError) + 1);

// Indexed by JournalEnding.
constexpr const char* kEndings[] = {"cancel", "end of input", "error"};
static_assert(std::size(kEndings) == static_cast<size_t>(JournalEnding::Error) + 1);

constexpr size_t kShownCharacters = 4;

struct Journal {
    int fd = -1;
    std::string path;
    bool regularFile = true;
    bool failed = false;  // a write or sync failed: nothing more is written
    bool ended = false;
    uint64_t seq = 0;
    int64_t days = 0;
};

Journal journal;
JournalFailureHandler failureHandler = nullptr;

// One whole line of the run being resumed.
struct RunLine {
    std::string text;  // the line without "seq" and "time", as Append would dump it
    bool passedOver;   // an "end" or "resume" line: no event of the replay stands for it
};

// A resume under way (journal_AdoptForResume to journal_FinishResume).
struct Resume {
    bool active = false;
    std::vector<RunLine> run;
    size_t next = 0;  // the line the next event is held against
    bool tailCut = false;
    std::string mismatch;  // the failure's message
};

Resume resume;

bool Writing() {
    return journal.fd >= 0 && !journal.failed;
}

// Now in UTC as RFC 3339 with milliseconds: "2026-12-22T04:05:06.789Z".
std::string Now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

// A journal that cannot be written stops the machine at once: nothing more may happen
// unrecorded.
[[noreturn]] void Fail(int error) {
    journal.failed = true;
    const std::string what = "cannot write journal " + files_Quote(journal.path.c_str());
    if (failureHandler == nullptr) system_Fail(what.c_str(), error);
    failureHandler(("abm: " + what + ": " + std::strerror(error)).c_str());
    system_Fail(nullptr);  // the handler said why, and returned: the machine still may not go on
}

// A line that could not be written whole leaves no part of it: the `written` bytes that went out
// are cut off again, if they are still the end of the file (no other machine has appended since).
void CutPartialLine(size_t written) {
    if (written == 0 || !journal.regularFile) return;
    const off_t end = lseek(journal.fd, 0, SEEK_CUR);
    struct stat status {};
    if (end < static_cast<off_t>(written) || fstat(journal.fd, &status) != 0 ||
        status.st_size != end) {
        return;
    }
    const off_t lineStart = end - static_cast<off_t>(written);
    (void)!RetryOnInterrupt([lineStart] { return ftruncate(journal.fd, lineStart); });
}

// All of `text` at the end of the file. One write(2) does it unless the file is full: the rest
// is tried once more, so that the failure reported is the system's own.
// Other machines appending to the same journal take the same lock, so that one that opens it
// never takes a line being written for a torn one. A file system without locks goes without.
void Lock(int fd) {
    (void)RetryOnInterrupt([fd] { return flock(fd, LOCK_EX); });
}

void Unlock(int fd) {
    (void)flock(fd, LOCK_UN);
}

void WriteAll(const std::string& text) {
    if (journal.regularFile) Lock(journal.fd);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(journal.fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            const int error = count < 0 ? errno : ENOSPC;
            CutPartialLine(written);
            Fail(error);
        }
        written += static_cast<size_t>(count);
    }
    if (journal.regularFile) Unlock(journal.fd);
}

void Sync() {
    if (RetryOnInterrupt([] { return fdatasync(journal.fd); }) == 0) return;
    // A pipe or a terminal keeps nothing to sync; only a file that can be synced must be.
    if (errno == EINVAL && !journal.regularFile) return;
    Fail(errno);
}

// "seq" is given by Append, when the line is written.
Line Begin(Event event) {
    Line line;
    line["seq"] = 0;
    line["time"] = Now();
    line["event"] = kEvents[static_cast<size_t>(event)].name;
    return line;
}

// Bytes that are not UTF-8 (numbers from the bank file may hold any) become U+FFFD.
std::string Dump(const Line& line) {
    return line.dump(-1, ' ', false, Line::error_handler_t::replace);
}

// What a line is held against the resumed run by.
std::string WithoutSeqAndTime(Line line) {
    line.erase("seq");
    line.erase("time");
    return Dump(line);
}

[[noreturn]] void Mismatch() {
    journal.failed = true;  // not even an "end" line
    const std::string message = std::move(resume.mismatch);
    resume = Resume{};
    system_Fail(message.c_str());
}

int CutTornTail(int fd, const char* path, const struct stat& status);

// Before the first line a resume writes: the torn tail goes, as at an open.
void CutTailOnce() {
    if (resume.tailCut) return;
    resume.tailCut = true;
    struct stat status {};
    if (fstat(journal.fd, &status) != 0) Fail(errno);
    if (const int error = CutTornTail(journal.fd, journal.path.c_str(), status); error != 0) {
        Fail(error);
    }
}

// While a resume is under way: true when the resumed run already holds `line` (it is not
// written again), false when the run's lines are used up (it is written). A line that differs
// ends the process.
bool AlreadyHeld(const Line& line) {
    while (resume.next < resume.run.size() && resume.run[resume.next].passedOver) ++resume.next;
    if (resume.next == resume.run.size()) {
        CutTailOnce();
        return false;
    }
    if (WithoutSeqAndTime(line) != resume.run[resume.next].text) Mismatch();
    ++resume.next;
    return true;
}

void Append(Event event, Line& line) {
    if (resume.active && AlreadyHeld(line)) return;
    line["seq"] = ++journal.seq;
    std::string text = Dump(line);
    text += '\n';
    WriteAll(text);
    if (kEvents[static_cast<size_t>(event)].synced) Sync();
}

// The size of the file once the bytes after its last newline are gone (0 when it has none), read
// backwards from the end through `reader`; -1 when it cannot be read.
off_t EndOfLastWholeLine(int reader, off_t size) {
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t start = end > static_cast<off_t>(sizeof block) ? end - sizeof block : 0;
        const ssize_t count = pread(reader, block, static_cast<size_t>(end - start), start);
        if (count != end - start) return -1;
        for (ssize_t at = count - 1; at >= 0; --at) {
            if (block[at] == '\n') return start + at + 1;
        }
        end = start;
    }
    return 0;
}

// A journal whose last line was cut short (a power cut in the middle of a write) gets that tail
// cut off, so the next line does not join it and every line parses. The file is read through a
// second descriptor, taken only if it is the same file. Returns 0 or the errno of a failed cut.
int CutTornTail(int fd, const char* path, const struct stat& opened) {
    if (opened.st_size == 0) return 0;
    const int reader = files_OpenReadBack(path, opened);
    if (reader < 0) return 0;  // not readable by its writer: nothing can be looked at
    // Under the writers' lock, the tail is what a writer left behind, not a line on its way.
    Lock(fd);
    struct stat status {};
    const off_t keep = fstat(fd, &status) == 0 ? EndOfLastWholeLine(reader, status.st_size) : -1;
    close(reader);
    int error = 0;
    if (keep >= 0 && keep != status.st_size) {
        error = RetryOnInterrupt([fd, keep] { return ftruncate(fd, keep); }) == 0 ? 0 : errno;
    }
    Unlock(fd);
    if (error != 0) return error;
    if (keep < 0 || keep == status.st_size) return 0;
    const long long cut = static_cast<long long>(status.st_size - keep);
    std::fprintf(stderr, "abm: journal %s ended in an incomplete line: its %lld byte%s cut off\n",
                 files_Quote(path).c_str(), cut, cut == 1 ? " was" : "s were");
    return 0;
}

// True for a "start" line as this journal writes it: "event" comes third, after "seq" and "time",
// whose values cannot hold it.
bool IsStartLine(std::string_view line) {
    constexpr std::string_view kEventKey = "\"event\":";
    const size_t at = line.find(kEventKey);
    return at != std::string_view::npos &&
           line.substr(at + kEventKey.size()).starts_with("\"start\"");
}

// The whole lines of the file from its last "start" line on (from its beginning when it has
// none), and the "seq" of its last line (0 when it has no line). Returns 0 or the errno of a
// read that failed.
int ReadLastRun(int reader, std::string& run, uint64_t& lastSeq) {
    run.clear();
    std::string partial;  // the start of a line whose end is not read yet
    char block[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return pread(reader, block, sizeof block, offset); });
        if (count < 0) return errno;
        if (count == 0) break;
        offset += count;
        std::string_view rest(block, static_cast<size_t>(count));
        for (size_t newline = rest.find('\n'); newline != std::string_view::npos;
             newline = rest.find('\n')) {
            partial.append(rest.substr(0, newline + 1));
            rest.remove_prefix(newline + 1);
            if (IsStartLine(partial)) run.clear();
            run += partial;
            partial.clear();
        }
        partial.append(rest);
    }
    lastSeq = 0;
    if (run.empty()) return 0;
    const size_t lastStart = run.rfind('\n', run.size() - 2);
    const Line last =
        Line::parse(run.substr(lastStart == std::string::npos ? 0 : lastStart + 1), nullptr, false);
    if (last.is_object() && last.contains("seq") && last["seq"].is_number_unsigned()) {
        lastSeq = last["seq"].get<uint64_t>();
    }
    return 0;
}

// The lines of `run` as a resume holds events against them. A line that does not parse matches
// no event, and is passed over by none.
std::vector<RunLine> LinesOf(const std::string& run) {
    std::vector<RunLine> lines;
    for (size_t start = 0; start < run.size();) {
        const size_t end = run.find('\n', start);
        const std::string text = run.substr(start, end - start);
        start = end + 1;
        const Line line = Line::parse(text, nullptr, false);
        if (!line.is_object()) {
            lines.push_back({"\n", false});  // no dump of a line has a newline
            continue;
        }
        const auto event = line.find("event");
        const bool passedOver =
            event != line.end() && event->is_string() && (*event == "end" || *event == "resume");
        lines.push_back({WithoutSeqAndTime(line), passedOver});
    }
    return lines;
}

}  // namespace

int journal_Open(const char* path) {
    journal_Close();
    const int fd = RetryOnInterrupt(
        [path] { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); });
    if (fd < 0) return errno;
    return journal_Adopt(fd, path);
}

int journal_Adopt(int fd, const char* path) {
    journal_Close();
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (S_ISREG(status.st_mode)) {
        if (const int error = CutTornTail(fd, path, status); error != 0) {
            close(fd);
            return error;
        }
    }
    journal = Journal{};
    journal.fd = fd;
    journal.path = path;
    journal.regularFile = S_ISREG(status.st_mode);
    return 0;
}

std::string journal_AdoptForResume(int fd, const char* path, const char* recordingPath) {
    journal_Close();
    const std::string named = "the journal " + files_Quote(path);
    struct stat status {};
    std::string reason;
    std::string run;
    uint64_t lastSeq = 0;
    if (fstat(fd, &status) != 0) {
        reason = named + " cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        // What went to a pipe or a device cannot be read back to tell what it lacks.
        reason = named + " is not a regular file";
    } else if (const int reader = files_OpenReadBack(path, status); reader < 0) {
        reason = named + " cannot be read: " + std::strerror(errno);
    } else {
        const int error = ReadLastRun(reader, run, lastSeq);
        close(reader);
        if (error != 0) reason = named + " cannot be read: " + std::strerror(error);
    }
    if (!reason.empty()) return reason;
    journal.fd = fd;
    journal.path = path;
    journal.seq = lastSeq;
    resume.active = true;
    resume.run = LinesOf(run);
    resume.mismatch =
        "cannot resume: " + named + " does not match the recording " + files_Quote(recordingPath);
    return "";
}

void journal_FinishResume(int64_t keys) {
    if (!resume.active) return;
    while (resume.next < resume.run.size() && resume.run[resume.next].passedOver) ++resume.next;
    if (resume.next < resume.run.size()) Mismatch();
    CutTailOnce();
    resume = Resume{};
    if (!Writing()) return;
    Line line = Begin(Event::Resume);
    line["keys"] = keys;
    Append(Event::Resume, line);
}

void journal_Close() {
    if (journal.fd >= 0) close(journal.fd);
    journal = Journal{};
    resume = Resume{};
}

void journal_SetFailureHandler(JournalFailureHandler handler) {
    failureHandler = handler;
}

std::string journal_MaskNumber(const char* number) {
    std::string masked = number != nullptr ? number : "";
    const size_t hidden =
        masked.size() > kShownCharacters ? masked.size() - kShownCharacters : masked.size();
    masked.replace(0, hidden, hidden, '*');
    return masked;
}

void journal_Start(const char* databasePath, int64_t customers, int64_t refusedLines) {
    if (!Writing()) return;
    Line line = Begin(Event::Start);
    line["database"] = databasePath != nullptr ? databasePath : "";
    line["customers"] = customers;
    line["refused_lines"] = refusedLines;
    Append(Event::Start, line);
}

void journal_Card(const char* cardNumber, JournalPINCheck result, int32_t attemptsToday,
                  bool locked) {
    if (!Writing()) return;
    Line line = Begin(Event::Card);
    line["card"] = journal_MaskNumber(cardNumber);
    line["result"] = kPINCheckResults[static_cast<size_t>(result)];
    if (result == JournalPINCheck::WrongPIN) {
        line["attempts_today"] = attemptsToday;
        line["locked"] = locked;
    }
    Append(Event::Card, line);
}

void journal_Balance(const char* cardNumber, const char* accountNumber) {
    if (!Writing()) return;
    Line line = Begin(Event::Balance);
    line["card"] = journal_MaskNumber(cardNumber);
    line["account"] = journal_MaskNumber(accountNumber);
    Append(Event::Balance, line);
}

void journal_Deposit(const char* cardNumber, const char* accountNumber, JournalDeposit kind,
                     int32_t cents) {
    if (!Writing()) return;
    Line line = Begin(Event::Deposit);
    line["card"] = journal_MaskNumber(cardNumber);
    line["account"] = journal_MaskNumber(accountNumber);
    line["kind"] = kind == JournalDeposit::Cheque ? "cheque" : "cash";
    line["amount_cents"] = cents;
    Append(Event::Deposit, line);
}

void journal_Withdrawal(const char* cardNumber, const char* accountNumber, int32_t cents,
                        int32_t cashLevel) {
    if (!Writing()) return;
    Line line = Begin(Event::Withdrawal);
    line["card"] = journal_MaskNumber(cardNumber);
    line["account"] = journal_MaskNumber(accountNumber);
    line["amount_cents"] = cents;
    line["cash_level"] = cashLevel;
    Append(Event::Withdrawal, line);
}

void journal_Transfer(const char* cardNumber, const char* fromAccount, const char* toAccount,
                      int32_t cents) {
    if (!Writing()) return;
    Line line = Begin(Event::Transfer);
    line["card"] = journal_MaskNumber(cardNumber);
    line["from"] = journal_MaskNumber(fromAccount);
    line["to"] = journal_MaskNumber(toAccount);
    line["amount_cents"] = cents;
    Append(Event::Transfer, line);
}

void journal_Cash(int32_t previous, int32_t cashLevel) {
    if (!Writing()) return;
    Line line = Begin(Event::Cash);
    line["previous"] = previous;
    line["cash_level"] = cashLevel;
    Append(Event::Cash, line);
}

void journal_Day() {
    if (!Writing()) return;
    Line line = Begin(Event::Day);
    line["day"] = ++journal.days;
    Append(Event::Day, line);
}

void journal_End(JournalEnding how) {
    if (!Writing() || journal.ended || resume.active) return;
    journal.ended = true;
    Line line = Begin(Event::End);
    line["how"] = kEndings[static_cast<size_t>(how)];
    Append(Event::End, line);
}
