// Start-up: the command line, the journal, the console, then the machine on the bank file.
#include <cxxabi.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/terminal.h"
#include "console/menus.h"
#include "files/exclusive_use.h"
#include "files/output_file.h"
#include "files/quote.h"
#include "journal/journal.h"
#include "loader/check.h"
#include "loader/database.h"
#include "records/wipe.h"
#include "replay/replay.h"
#include "system/fail.h"
#include "system/retry.h"
#include "system/status.h"

namespace {

constexpr const char kUsage[] =
    "Usage: abm [-d FILE] [--record FILE | --resume FILE] [--journal FILE]\n"
    "           [--bank CONNINFO [--machine NAME]]\n"
    "   or: abm --check [-d FILE]\n"
    "   or: abm -h | --help | --version\n"
    "One bank's automated banking machine on the console: each key acts at once.\n"
    "\n"
    "Options:\n"
    "  -d, --database FILE  read the bank from FILE (default: ./mydatabase.txt)\n"
    "      --record FILE    append every key taken to FILE (it then holds the PINs)\n"
    "      --resume FILE    go on where the run recorded in FILE stopped\n"
    "      --journal FILE   append a JSON line per event to FILE (never a PIN)\n"
    "      --bank CONNINFO  keep the bank in PostgreSQL at CONNINFO\n"
    "      --machine NAME   this machine's name in the bank (default: abm)\n"
    "      --check          print the bank file's bad or doubtful lines and exit\n"
    "  -h, --help           print this text and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  GOODBYE; --help, --version; --check with no line refused\n"
    "  1  a failure, said on standard error; --check with a line refused\n"
    "  2  a command line misused\n"
    "\n"
    "The keys, the rules, the file format and every message: see abm(1).\n";

// What the command line asks for; the defaults are the machine as it always ran. A new option: its
// field here, its row in kLongOptions (and its letter in the getopt_long string, if short), its
// case in ParseCommandLine, its line in kUsage, doc/abm.1's OPTIONS and
// packaging/abm.bash-completion (tests hold both to --help), then its use in main.
struct Options {
    const char* database = "mydatabase.txt";
    const char* record = nullptr;   // no recording
    const char* journal = nullptr;  // no journal is kept
    // The recording to go on from, when it exists, and to record to (`record` is the same path
    // then); none: a run afresh.
    const char* resume = nullptr;
    bool check = false;          // the machine runs
    bool databaseGiven = false;  // -d was given: on a bank, a file to store
    const char* bank = nullptr;  // the records live in this process only
    const char* machine = nullptr;
};

enum LongOnly { kVersion = 256, kRecord, kJournal, kResume, kCheck, kBank, kMachine };

constexpr struct option kLongOptions[] = {
    {"database", required_argument, nullptr, 'd'},
    {"record", required_argument, nullptr, kRecord},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"journal", required_argument, nullptr, kJournal},
    {"resume", required_argument, nullptr, kResume},
    {"check", no_argument, nullptr, kCheck},
    {"bank", required_argument, nullptr, kBank},
    {"machine", required_argument, nullptr, kMachine},
    {nullptr, 0, nullptr, 0},
};

// --help and --version: an answer that cannot be written is a failure, not a success.
int Answer(const char* text) {
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) == EOF) {
        system_Fail("cannot write to standard output", errno);
    }
    return 0;
}

// One line naming the problem, then where to look; status 2 for the caller to return.
int RefuseCommandLine(const char* problem, const char* what) {
    std::fprintf(stderr, "abm: %s %s\nTry 'abm --help'.\n", problem, files_Quote(what).c_str());
    return 2;
}

// A copy of the connection string for the machine, and the argument itself shown by ps (it reads
// /proc/PID/cmdline, this very memory) with its password hidden, as messages show it.
const char* HidePassword(char* argument) {
    static std::string conninfo;
    conninfo = argument;
    const std::string shown = bank_ShownName(argument);
    const size_t room = std::strlen(argument);
    std::memset(argument, '\0', room);
    std::memcpy(argument, shown.data(), std::min(room, shown.size()));
    return conninfo.c_str();
}

// Reads argv into `options`. Returns -1 to go on and run the machine, or the exit status when
// the command line has been answered (--help, --version) or refused.
int ParseCommandLine(int argc, char** argv, Options& options) {
    opterr = 0;  // our own messages, so they do not depend on how the program was invoked
    // The first option, as the command line orders them, that a check would refuse.
    const char* writesAFile = nullptr;
    const auto writes = [&writesAFile](const char* name) {
        if (writesAFile == nullptr) writesAFile = name;
    };
    for (;;) {
        const int previous = optind;
        const int option = getopt_long(argc, argv, ":d:h", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'd':
                options.database = optarg;
                options.databaseGiven = true;
                break;
            case kBank:
                options.bank = HidePassword(optarg);
                writes("--bank");
                break;
            case kMachine: options.machine = optarg; break;
            case kRecord:
                options.record = optarg;
                writes("--record");
                break;
            case kJournal:
                options.journal = optarg;
                writes("--journal");
                break;
            case kResume:
                options.resume = optarg;
                writes("--resume");
                break;
            case kCheck: options.check = true; break;
            case 'h': return Answer(kUsage);
            case kVersion: return Answer("abm " ABM_VERSION "\n");
            case ':': return RefuseCommandLine("option requires an argument:", argv[previous]);
            default:
                // A short option inside a cluster (-xd) is named alone; anything else as typed.
                if (optopt != 0 && argv[previous][1] != '-') {
                    const char shortOption[] = {'-', static_cast<char>(optopt), '\0'};
                    return RefuseCommandLine("invalid option", shortOption);
                }
                return RefuseCommandLine("invalid option", argv[previous]);
        }
    }
    if (optind < argc) return RefuseCommandLine("unexpected argument", argv[optind]);
    // A check starts nothing that would write them.
    if (options.check && writesAFile != nullptr) {
        return RefuseCommandLine("option not allowed with --check:", writesAFile);
    }
    // Both would append keys: one recording each run, the one being resumed.
    if (options.resume != nullptr && options.record != nullptr) {
        std::fputs("abm: --resume and --record cannot be given together\nTry 'abm --help'.\n",
                   stderr);
        return 2;
    }
    // A machine on a bank starts where its bank and its cash are, not from a replay.
    if (options.resume != nullptr && options.bank != nullptr) {
        std::fputs("abm: --resume cannot be given with --bank\nTry 'abm --help'.\n", stderr);
        return 2;
    }
    if (options.machine != nullptr && options.bank == nullptr) {
        std::fputs("abm: --machine needs --bank\nTry 'abm --help'.\n", stderr);
        return 2;
    }
    if (options.machine != nullptr && options.machine[0] == '\0') {
        return RefuseCommandLine("a machine needs a name:", "--machine");
    }
    if (options.resume != nullptr) options.record = options.resume;
    return -1;
}

// The record file and the journal, once both are open.
struct OutputFiles {
    OutputFile record;
    OutputFile journal;
};

// What a file the machine writes must never be: the bank file (also when this run has just made
// a file at its path), the standard input, the standard output and, for the record file, the
// standard error. Fails with the reason its refusal gives when `file` is one of them.
Status Collision(const OutputFile& file, const char* database, bool isRecord) {
    struct stat other {};
    if (stat(database, &other) == 0 && files_SameFile(file.status, other)) {
        return Status::Failure("it is the bank file");
    }
    constexpr const char* kStreams[] = {"it is the standard input", "it is the standard output",
                                        "it is the standard error"};
    for (int fd = STDIN_FILENO; fd <= (isRecord ? STDERR_FILENO : STDOUT_FILENO); ++fd) {
        // A stream that was closed at start is nobody's: only /dev/null stands in for it.
        if (!files_IsStandIn(fd) && fstat(fd, &other) == 0 && files_SameFile(file.status, other)) {
            return Status::Failure(kStreams[fd]);
        }
    }
    // Whoever sits at a terminal would read the PINs.
    if (isRecord && isatty(file.fd)) return Status::Failure("it is a terminal");
    return {};
}

// "cannot open <what> '<path>'", the refusal of one of the files the machine writes.
std::string CannotOpen(const char* what, const char* path) {
    return std::string("cannot open ") + what + " " + files_Quote(path);
}

// Opens the record file and the journal the command line names, each checked against what the
// machine reads or shows and against the other, before anything is written.
Status OpenOutputFiles(const Options& options, OutputFiles& files) {
    constexpr const char kRecord[] = "record file";
    constexpr const char kJournal[] = "journal";
    if (options.record != nullptr) {
        Status status = files_OpenOutput(options.record, files.record);
        if (status.ok()) status = Collision(files.record, options.database, true);
        if (status.ok()) status = files_RefusalOfPrivacy(files.record, OutputPrivacy::Private);
        // Held until the machine ends, and taken before a resume reads it back: two machines on
        // one recording would interleave their keys.
        if (status.ok()) status = files_UseExclusively(files.record);
        if (!status.ok()) return status.Within(CannotOpen(kRecord, options.record));
    }
    if (options.journal != nullptr) {
        Status status = files_OpenOutput(options.journal, files.journal);
        if (status.ok()) status = Collision(files.journal, options.database, false);
        if (status.ok()) {
            status = files_RefusalOfPrivacy(files.journal, OutputPrivacy::NotWritableByOthers);
        }
        if (!status.ok()) return status.Within(CannotOpen(kJournal, options.journal));
        // Key bytes, PIN digits among them, would go into the journal.
        if (options.record != nullptr &&
            files_SameFile(files.record.status, files.journal.status)) {
            return Status::Failure(CannotOpen(kRecord, options.record) + ": it is the journal");
        }
    }
    return {};
}

// Far more keys than a day at the machine takes, and little enough to hold in memory at once.
constexpr size_t kMaxRecordingBytes = size_t{64} << 20;

// The keys of the recording a resumed run goes on from, read back through a descriptor of its
// own: all of them, or none when this run has just made the file. Fails when the file is not one
// that can be read back, and then `keys` holds none.
Status ReadRecording(const Options& options, const OutputFiles& files, std::string& keys) {
    if (options.resume == nullptr || files.record.created) return {};
    const std::string named = "the recording " + files_Quote(options.resume);
    if (!S_ISREG(files.record.status.st_mode)) {
        return Status::Failure(named + " is not a regular file");
    }
    const Status tooLarge = Status::Failure(named + " is too large to resume (over " +
                                            std::to_string(kMaxRecordingBytes) + " bytes)");
    if (static_cast<size_t>(files.record.status.st_size) > kMaxRecordingBytes) return tooLarge;
    const int reader =
        files_OpenReadBack(options.resume, files.record.status, files.record.viaDescriptor);
    int error = reader < 0 ? errno : 0;
    // Room for all of it at once: a string that grows leaves copies of the PINs behind.
    keys.reserve(static_cast<size_t>(files.record.status.st_size) + 1);
    char block[1 << 16];
    bool overLimit = false;
    while (error == 0) {
        const ssize_t count = RetryOnInterrupt([&] { return read(reader, block, sizeof block); });
        if (count <= 0) {
            error = count < 0 ? errno : 0;
            break;
        }
        // Whatever another writer added since the open, never more than the limit is held.
        if (keys.size() + static_cast<size_t>(count) > kMaxRecordingBytes) {
            overLimit = true;
            break;
        }
        keys.append(block, static_cast<size_t>(count));
    }
    WipeSecret(block, sizeof block);
    // The copy into `keys` went through the vector registers, which the next printf of an
    // amount (the dump) would save on the stack.
    WipeVectorRegisters();
    if (reader >= 0) close(reader);
    if (error == 0 && !overLimit) return {};
    WipeSecret(keys);
    if (overLimit) return tooLarge;
    return Status::Failure(named + " cannot be read", error);
}

// Puts the files to use: the record file takes the keys, the journal its lines (a torn last line
// of it cut off first). Fails when the recording or the journal cannot be taken on.
Status UseOutputFiles(const Options& options, OutputFiles& files) {
    // A recording this run did not make is one to go on from.
    const bool resuming = options.resume != nullptr && !files.record.created;
    std::string keys;
    if (const Status read = ReadRecording(options, files, keys); !read.ok()) {
        return read.Within("cannot resume");
    }
    if (resuming && options.journal != nullptr) {
        const Status adopted =
            journal_AdoptForResume(files.journal.fd, options.journal, options.resume,
                                   files.record.status, files.journal.viaDescriptor);
        if (!adopted.ok()) return adopted.Within("cannot resume");
        files.journal.fd = -1;  // the journal's own from here on
    }
    if (options.record != nullptr) console_RecordKeysTo(files.record.fd, options.record);
    if (resuming) replay_UseKeys(std::move(keys));
    if (options.journal == nullptr || resuming) return {};
    const int fd = files.journal.fd;
    files.journal.fd = -1;  // the journal's own from here on, closed by it on a failure
    if (Status adopted = journal_Adopt(fd, options.journal, files.journal.viaDescriptor);
        !adopted.ok()) {
        return adopted;
    }
    // A resume from this recording finds the run by it.
    if (options.record != nullptr) journal_SetRecording(files.record.status);
    return {};
}

// The keeper of the machine's cash while it runs on a bank.
void KeepCashInTheBank(int32_t level, uint8_t low) {
    bank_KeepCash(level, low);
}

// On a bank: connected, its tables made or checked, the machine's cash taken from it. Fails
// before anything is shown when the bank cannot be used.
Status UseBank(const Options& options) {
    if (options.bank == nullptr) return {};
    const char* machine = options.machine != nullptr ? options.machine : "abm";
    if (Status opened = bank_UseBank(options.bank, machine, options.databaseGiven); !opened.ok()) {
        return opened;
    }
    int32_t level = abmCashLevel;
    uint8_t low = cashLowFlag;
    if (Status read = bank_ReadCash(level, low); !read.ok()) return read;
    abm_RestoreCash(level, low);
    abm_KeepCashWith(KeepCashInTheBank);
    return {};
}

// The file the machine reads: on a bank, only the one -d names (none: the bank's own records).
const char* BankFile(const Options& options) {
    return options.bank != nullptr && !options.databaseGiven ? nullptr : options.database;
}

// What the journal's start names as the bank: the file, or the bank without its password.
std::string JournalName(const Options& options) {
    const char* file = BankFile(options);
    return file != nullptr ? file : bank_ShownName(options.bank);
}

// No file this run made for a machine that never ran is left behind.
void DiscardOutputFiles(const Options& options, OutputFiles& files) {
    files_Discard(options.journal, files.journal);
    files_Discard(options.record, files.record);
}

// The files this run opened while it starts, until the machine runs on them.
struct Start {
    const Options* options = nullptr;
    OutputFiles* files = nullptr;
} start;

// Memory ran out: as at any refusal of the start, the files this run made go.
[[noreturn]] void EndOutOfMemory() {
    if (start.files != nullptr) DiscardOutputFiles(*start.options, *start.files);
    system_Fail("out of memory");
}

std::terminate_handler defaultTerminate = nullptr;

// A bad_alloc that met a noexcept function, or one whose own exception object found no memory
// (libstdc++ then calls terminate with no exception in flight: nothing else in this program,
// which starts no thread, does) is memory that ran out like any other.
[[noreturn]] void EndOnTerminate() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr || *type == typeid(std::bad_alloc)) EndOutOfMemory();
    defaultTerminate();
    std::abort();  // a terminate handler never returns
}

// abm --check: the bank file read as start-up reads it, its refused and doubtful lines printed
// by number, and nothing else: no terminal, no journal, no record. 0 when no line is refused.
int RunCheck(const char* database) {
    // An editor jumps to NAME:LINE; a name that a terminal would act on is quoted.
    const std::string name = files_NameAsIs(database);
    // The report goes out as the machine's screens do: every byte written, an interrupted or
    // non-blocking write waited on, a failed one said.
    console_UseCheckedOutput();
    LoadSummary summary;
    CheckCounts counts;
    const LoadStatus status = db_CheckFile(database, name.c_str(), &summary, &counts);
    // Every PIN of the file went through the reader's frames.
    WipeUsedStack();
    console_FlushOutput();
    if (status == LoadStatus::Read) return counts.errors == 0 ? 0 : 1;
    db_Failure(status, database, summary).Report();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    defaultTerminate = std::set_terminate(EndOnTerminate);
    // A file-size limit (ulimit -f) then fails a write with EFBIG, which each file reports with
    // its line (the journal cuts its partial line back), rather than killing the run.
    signal(SIGXFSZ, SIG_IGN);
    console_HandleFailures();
    // First of all: no file opened from here on may take the place of a closed standard stream.
    if (const Status streams = files_OpenClosedStandardStreams(); !streams.ok()) {
        // Said where standard error is open; when it is the closed one, nothing can be said.
        const auto stderrIsOpen = [] { return fcntl(STDERR_FILENO, F_GETFD); };
        if (RetryOnInterrupt(stderrIsOpen) >= 0 && !files_IsStandIn(STDERR_FILENO)) {
            streams.Report();
        }
        return 1;
    }
    console_ProtectMemory();
    Options options;
    OutputFiles files;
    try {
        if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
        if (options.check) return RunCheck(options.database);
        // Before the terminal changes, so a machine that does not start leaves it alone.
        start = {&options, &files};
        Status started = UseBank(options);
        if (started.ok()) started = OpenOutputFiles(options, files);
        if (started.ok()) started = UseOutputFiles(options, files);
        if (!started.ok()) {
            // The one place a refusal of the start is said.
            started.Report();
            DiscardOutputFiles(options, files);
            return 1;
        }
        console_UseStandardInput();
        start = {};
        const int status = RunMachine(BankFile(options), JournalName(options).c_str());
        console_FlushOutput();
        return status;
    } catch (const std::bad_alloc&) {
        // The record operations report their own allocations; anything else ends here.
        EndOutOfMemory();
    }
}
