#include "journal/journal.h"

#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "files/output_file.h"
#include "files/quote.h"
#include "system/fail.h"
#include "system/retry.h"
#include "system/status.h"

namespace {

// Keys stay in the order they are set: "seq", "time", "run", "event", then the event's own.
using Line = nlohmann::ordered_json;

enum class Event {
    Start,
    Card,
    Balance,
    Deposit,
    Withdrawal,
    Transfer,
    Cash,
    Day,
    End,
    Resume,
    Bank
};

struct EventEntry {
    const char* name;
    bool synced;  // money or cash moved: on the disk before the machine shows it
};

// Indexed by Event.
constexpr EventEntry kEvents[] = {
    {"start", false},     {"card", false},    {"balance", false}, {"deposit", true},
    {"withdrawal", true}, {"transfer", true}, {"cash", true},     {"day", false},
    {"end", false},       {"resume", false},  {"bank", false},
};
static_assert(std::size(kEvents) == static_cast<size_t>(Event::Bank) + 1);

// Indexed by JournalPINCheck.
constexpr const char* kPINCheckResults[] = {
    "accepted", "no such card", "wrong PIN", "card disabled", "other error",
};
static_assert(std::size(kPINCheckResults) == static_cast<size_t>(JournalPINCheck::OtherError) + 1);

// Indexed by JournalEnding.
constexpr const char* kEndings[] = {"cancel", "end of input", "error"};
static_assert(std::size(kEndings) == static_cast<size_t>(JournalEnding::Error) + 1);

constexpr size_t kShownCharacters = 4;

// A line read back on a resume is no journal line when it is longer than this (a torn tail of
// gigabytes is never held), or nests its brackets deeper: nothing this journal writes comes
// near either.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr int kMaxNesting = 64;

// How long a writer waits for another's lock (tests shorten it), and the longest pause between
// two tries.
int lockPatienceMilliseconds = 10000;
constexpr std::chrono::milliseconds kLongestPause(100);

struct Journal {
    int fd = -1;
    std::string path;
    bool regularFile = true;
    bool failed = false;  // a write or sync failed: nothing more is written
    bool ended = false;
    uint64_t seq = 0;
    int64_t days = 0;
    bool viaDescriptor = false;  // the path names a descriptor of the process (/dev/fd/N)
    std::string run;             // 16 hex digits that tell this run's lines from another's
    std::string recording;       // "<device>:<inode>" of the recording, "" when none
};

Journal journal;
JournalFailureHandler failureHandler = nullptr;

// One whole line of the run being resumed.
struct RunLine {
    std::string text;        // the line without "seq" and "time", as Append would dump it
    bool passedOver;         // an "end" or "resume" line: no event of the replay stands for it
    int64_t brokenLine = 0;  // the line's number in the file when it is no journal line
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

// A run id nobody else's run has: 8 random bytes in hex.
Status NewRunId(std::string& id) {
    unsigned char bytes[8];
    const ssize_t count = RetryOnInterrupt([&bytes] { return getrandom(bytes, sizeof bytes, 0); });
    if (count != static_cast<ssize_t>(sizeof bytes)) {
        return Status::Failure("", count < 0 ? errno : EIO);
    }
    char text[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    id = text;
    return {};
}

// What a failure of the open journal is said within.
std::string CannotWrite() {
    return "cannot write journal " + files_Quote(journal.path.c_str());
}

// A journal that cannot be written stops the machine at once: nothing more may happen
// unrecorded.
[[noreturn]] void FailWith(const Status& failure) {
    journal.failed = true;
    if (failureHandler == nullptr) system_Fail(failure);
    failureHandler(("abm: " + failure.ToString()).c_str());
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

// Writers take turns through this lock on the journal at `path`, so that one that opens the file
// never takes a line being written for a torn one. Anyone who can read the file can take it too,
// so it is waited for only the patience. A file system without locks goes without.
Status Lock(int fd, const char* path) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(lockPatienceMilliseconds);
    for (std::chrono::milliseconds pause(1);; pause = std::min(2 * pause, kLongestPause)) {
        if (RetryOnInterrupt([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return {};
        if (errno != EWOULDBLOCK) return {};
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return Status::Failure("the journal " + files_Quote(path) +
                                   " is locked by another process");
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    }
}

void Unlock(int fd) {
    (void)flock(fd, LOCK_UN);
}

// All of `text` at the end of the file. One write(2) does it unless the file is full: the rest
// is tried once more, so that the failure reported is the system's own.
Status WriteAll(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = RetryOnInterrupt(
            [&] { return write(journal.fd, text.data() + written, text.size() - written); });
        if (count <= 0) {
            const int error = count < 0 ? errno : ENOSPC;
            CutPartialLine(written);
            return Status::Failure(CannotWrite(), error);
        }
        written += static_cast<size_t>(count);
    }
    return {};
}

Status Sync() {
    if (RetryOnInterrupt([] { return fdatasync(journal.fd); }) == 0) return {};
    // A pipe or a terminal keeps nothing to sync; only a file that can be synced must be.
    if (errno == EINVAL && !journal.regularFile) return {};
    return Status::Failure(CannotWrite(), errno);
}

// "seq" and "time" are given by Append, when the line can be written.
Line Begin(Event event) {
    Line line;
    line["seq"] = 0;
    line["time"] = "";
    line["run"] = journal.run;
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

// The resume ends on the run's line `at`, or on a missing one (none given).
[[noreturn]] void Mismatch(const RunLine* at = nullptr) {
    journal.failed = true;  // not even an "end" line
    std::string message = std::move(resume.mismatch);
    if (at != nullptr && at->brokenLine != 0) {
        message += ": line " + std::to_string(at->brokenLine) + " is not a journal line";
    }
    resume = Resume{};
    system_Fail(message.c_str());
}

Status CutTornTail(int fd, const char* path, bool viaDescriptor, const struct stat& opened,
                   const std::string& context);

// Before the first line a resume writes: the torn tail goes, as at an open.
Status CutTailOnce() {
    if (resume.tailCut) return {};
    resume.tailCut = true;
    struct stat status {};
    if (fstat(journal.fd, &status) != 0) return Status::Failure(CannotWrite(), errno);
    return CutTornTail(journal.fd, journal.path.c_str(), journal.viaDescriptor, status,
                       CannotWrite());
}

// During a resume: true when the run already holds `line` (not written again), false once its
// lines are used up. A line that differs ends the process.
bool AlreadyHeld(const Line& line) {
    while (resume.next < resume.run.size() && resume.run[resume.next].passedOver) ++resume.next;
    if (resume.next == resume.run.size()) return false;
    const RunLine& held = resume.run[resume.next];
    if (held.brokenLine != 0 || WithoutSeqAndTime(line) != held.text) Mismatch(&held);
    ++resume.next;
    return true;
}

// The line goes out under the lock, synced when its event moves money or cash.
Status Write(Event event, Line& line) {
    if (journal.regularFile) {
        if (Status locked = Lock(journal.fd, journal.path.c_str()); !locked.ok()) return locked;
    }
    // The time the line is written, not the time it began to wait.
    line["time"] = Now();
    line["seq"] = ++journal.seq;
    std::string text = Dump(line);
    text += '\n';
    if (Status written = WriteAll(text); !written.ok()) return written;
    if (journal.regularFile) Unlock(journal.fd);
    return kEvents[static_cast<size_t>(event)].synced ? Sync() : Status();
}

void Append(Event event, Line& line) {
    Status appended;
    if (resume.active) {
        if (AlreadyHeld(line)) return;
        appended = CutTailOnce();
    }
    if (appended.ok()) appended = Write(event, line);
    if (!appended.ok()) FailWith(appended);
}

// All `size` bytes at `offset` of `reader` into `data`, or the errno of a read that failed (EIO
// for a file that ends before them).
Status ReadExactly(int reader, char* data, size_t size, off_t offset) {
    for (size_t done = 0; done < size;) {
        const ssize_t count = RetryOnInterrupt([&] {
            return pread(reader, data + done, size - done, offset + static_cast<off_t>(done));
        });
        if (count <= 0) return Status::Failure("", count < 0 ? errno : EIO);
        done += static_cast<size_t>(count);
    }
    return {};
}

// The size of the file once the bytes after its last newline are gone (0 when it has none), read
// backwards from the end through `reader` a block at a time into `keep`.
Status EndOfLastWholeLine(int reader, off_t size, off_t& keep) {
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t start = end > static_cast<off_t>(sizeof block) ? end - sizeof block : 0;
        const size_t length = static_cast<size_t>(end - start);
        if (Status read = ReadExactly(reader, block, length, start); !read.ok()) return read;
        for (size_t at = length; at > 0; --at) {
            if (block[at - 1] == '\n') {
                keep = start + static_cast<off_t>(at);
                return {};
            }
        }
        end = start;
    }
    keep = 0;
    return {};
}

// Cuts off a last line left short by a crash, so the next line does not join it. A failure is
// said within `context`, but for the lock's own line: a tail that cannot be looked at is not left
// to be glued to.
Status CutTornTail(int fd, const char* path, bool viaDescriptor, const struct stat& opened,
                   const std::string& context) {
    if (opened.st_size == 0) return {};
    const int reader = files_OpenReadBack(path, opened, viaDescriptor);
    if (reader < 0) return Status::Failure(context, errno);
    // Under the writers' lock, the tail is what a writer left behind, not a line on its way.
    if (Status locked = Lock(fd, path); !locked.ok()) {
        close(reader);
        return locked;
    }
    struct stat status {};
    off_t keep = 0;
    Status cut = fstat(fd, &status) == 0 ? EndOfLastWholeLine(reader, status.st_size, keep)
                                         : Status::Failure("", errno);
    close(reader);
    if (cut.ok() && keep != status.st_size &&
        RetryOnInterrupt([fd, keep] { return ftruncate(fd, keep); }) != 0) {
        cut = Status::Failure("", errno);
    }
    Unlock(fd);
    if (!cut.ok()) return cut.Within(context);
    if (keep == status.st_size) return {};
    const long long bytes = static_cast<long long>(status.st_size - keep);
    std::fprintf(stderr, "abm: journal %s ended in an incomplete line: its %lld byte%s cut off\n",
                 files_Quote(path).c_str(), bytes, bytes == 1 ? " was" : "s were");
    return {};
}

// True when the brackets of `text` outside its strings nest no deeper than kMaxNesting: the
// parser is never handed a line that could take it deep.
bool NestsShallowly(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char byte : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (byte == '\\') {
                escaped = true;
            } else if (byte == '"') {
                inString = false;
            }
        } else if (byte == '"') {
            inString = true;
        } else if (byte == '{' || byte == '[') {
            if (++depth > kMaxNesting) return false;
        } else if (byte == '}' || byte == ']') {
            --depth;
        }
    }
    return true;
}

// What one pass over the journal finds for a resume: the run whose "start" line is the last to
// name the recording, its lines, and the file's highest "seq".
struct RunSearch {
    std::string recording;  // the recording's identity, as a "start" line gives it
    std::string run;        // the run found, "" while none is
    std::vector<RunLine> lines;
    uint64_t highestSeq = 0;
    int64_t lineNumber = 0;
};

// One line of the file (its newline aside), or the part kept of one over kMaxLineBytes.
void TakeLine(RunSearch& search, std::string_view text, bool tooLong) {
    const int64_t number = ++search.lineNumber;
    Line line;
    if (!tooLong && NestsShallowly(text)) line = Line::parse(text, nullptr, false);
    const bool object = line.is_object();
    if (object) {
        const auto seq = line.find("seq");
        if (seq != line.end() && seq->is_number_unsigned()) {
            search.highestSeq = std::max(search.highestSeq, seq->get<uint64_t>());
        }
    }
    const auto field = [&line, object](const char* key) -> std::string {
        if (!object) return "";
        const auto value = line.find(key);
        return value != line.end() && value->is_string() ? value->get<std::string>() : "";
    };
    const std::string run = field("run");
    const std::string event = field("event");
    if (!run.empty() && event == "start" && !search.recording.empty() &&
        field("recording") == search.recording) {
        search.run = run;
        search.lines.clear();
    } else if (search.run.empty() || (!run.empty() && run != search.run)) {
        return;  // before the run, or another machine's
    }
    if (run.empty()) {
        // Whose line it is cannot be told: it may be this run's.
        search.lines.push_back({"\n", false, number});  // no dump of a line has a newline
        return;
    }
    search.lines.push_back({WithoutSeqAndTime(line), event == "end" || event == "resume"});
}

// Reads the file through `reader` into `search`, a block at a time; a line over kMaxLineBytes
// is never held whole, and neither is an incomplete last line. Fails with the errno of a read
// that failed.
Status SearchRun(int reader, RunSearch& search) {
    std::string partial;  // the start of a line whose end is not read yet
    bool tooLong = false;
    char block[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return pread(reader, block, sizeof block, offset); });
        if (count < 0) return Status::Failure("", errno);
        if (count == 0) return {};
        offset += count;
        std::string_view rest(block, static_cast<size_t>(count));
        for (size_t newline = rest.find('\n');; newline = rest.find('\n')) {
            const std::string_view piece = rest.substr(0, newline);
            if (!tooLong && partial.size() + piece.size() <= kMaxLineBytes) {
                partial.append(piece);
            } else {
                tooLong = true;
                partial.clear();
            }
            if (newline == std::string_view::npos) break;
            TakeLine(search, partial, tooLong);
            partial.clear();
            tooLong = false;
            rest.remove_prefix(newline + 1);
        }
    }
}

std::string Identity(const struct stat& status) {
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

}  // namespace

Status journal_Adopt(int fd, const char* path, bool viaDescriptor) {
    journal_Close();
    const std::string context = "cannot open journal " + files_Quote(path);
    struct stat status {};
    std::string run;
    Status adopted =
        fstat(fd, &status) != 0 ? Status::Failure(context, errno) : NewRunId(run).Within(context);
    if (adopted.ok() && S_ISREG(status.st_mode)) {
        adopted = CutTornTail(fd, path, viaDescriptor, status, context);
    }
    if (!adopted.ok()) {
        close(fd);
        return adopted;
    }
    journal = Journal{};
    journal.fd = fd;
    journal.path = path;
    journal.regularFile = S_ISREG(status.st_mode);
    journal.viaDescriptor = viaDescriptor;
    journal.run = std::move(run);
    return {};
}

void journal_SetRecording(const struct stat& recording) {
    if (journal.fd >= 0) journal.recording = Identity(recording);
}

void journal_SetLockPatience(int milliseconds) {
    lockPatienceMilliseconds = milliseconds;
}

Status journal_AdoptForResume(int fd, const char* path, const char* recordingPath,
                              const struct stat& recording, bool viaDescriptor) {
    journal_Close();
    const std::string named = "the journal " + files_Quote(path);
    struct stat status {};
    Status read;
    RunSearch search;
    search.recording = Identity(recording);
    std::string newRun;
    if (fstat(fd, &status) != 0) {
        read = Status::Failure(named + " cannot be read", errno);
    } else if (!S_ISREG(status.st_mode)) {
        // What went to a pipe or a device cannot be read back to tell what it lacks.
        read = Status::Failure(named + " is not a regular file");
    } else if (const int reader = files_OpenReadBack(path, status, viaDescriptor); reader < 0) {
        read = Status::Failure(named + " cannot be read", errno);
    } else {
        read = SearchRun(reader, search).Within(named + " cannot be read");
        close(reader);
    }
    if (read.ok() && search.run.empty()) {
        read = NewRunId(newRun).Within(named + " cannot be given a run id");
    }
    if (!read.ok()) return read;
    journal.fd = fd;
    journal.path = path;
    journal.viaDescriptor = viaDescriptor;
    journal.seq = search.highestSeq;
    journal.recording = search.recording;
    // The run goes on under its own id, so that a later resume finds these lines too.
    journal.run = search.run.empty() ? std::move(newRun) : std::move(search.run);
    resume.active = true;
    resume.run = std::move(search.lines);
    resume.mismatch =
        "cannot resume: " + named + " does not match the recording " + files_Quote(recordingPath);
    return {};
}

void journal_FinishResume(int64_t keys) {
    if (!resume.active) return;
    while (resume.next < resume.run.size() && resume.run[resume.next].passedOver) ++resume.next;
    if (resume.next < resume.run.size()) Mismatch(&resume.run[resume.next]);
    if (const Status cut = CutTailOnce(); !cut.ok()) FailWith(cut);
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
    if (!journal.recording.empty()) line["recording"] = journal.recording;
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

void journal_Bank(const char* call, JournalBankOutcome outcome, const std::string& reason) {
    if (!Writing()) return;
    static constexpr const char* kOutcomes[] = {"not done", "done, its answer lost", "unknown"};
    Line line = Begin(Event::Bank);
    line["call"] = call;
    line["outcome"] = kOutcomes[static_cast<size_t>(outcome)];
    line["reason"] = reason;
    Append(Event::Bank, line);
}

void journal_End(JournalEnding how) {
    if (!Writing() || journal.ended || resume.active) return;
    journal.ended = true;
    Line line = Begin(Event::End);
    line["how"] = kEndings[static_cast<size_t>(how)];
    Append(Event::End, line);
}
