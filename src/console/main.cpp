// Start-up: the command line, the journal, the console, then the machine on the bank file.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "console/kit/terminal.h"
#include "console/menus.h"
#include "journal/journal.h"
#include "system/retry.h"

namespace {

constexpr const char kUsage[] =
    "Usage: abm [-d FILE | --database FILE] [--record FILE] [--journal FILE]\n"
    "   or: abm -h | --help | --version\n"
    "\n"
    "abm simulates one bank's automated banking machine on the console.\n"
    "It reads the bank's records from a file (it never writes the file), prints\n"
    "what it read, and then reads one key press at a time from standard input: a\n"
    "terminal (no Enter, no echo), a pipe or a file. Every screen is printed on\n"
    "standard output. The keys, the rules and the file format: see abm(1).\n"
    "\n"
    "Options:\n"
    "  -d, --database FILE  read the bank from FILE (default: mydatabase.txt in the\n"
    "                       working directory)\n"
    "      --record FILE    append every key the machine takes to FILE as it takes\n"
    "                       it (a new FILE gets mode 0600); FILE then holds the PINs\n"
    "                       typed. Replay the session with: abm < FILE\n"
    "      --journal FILE   append to FILE one JSON line per event: start, PIN check,\n"
    "                       transaction, restock, new day and end (never a PIN)\n"
    "  -h, --help           print this text and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  c in the main menu, or the end of input (both print GOODBYE)\n"
    "  1  with a line on standard error saying why: the bank file cannot be opened\n"
    "     or read (or does not fit in memory), the record file or the journal cannot\n"
    "     be opened or written, the terminal cannot be set up or restored, standard\n"
    "     output cannot be written, keys cannot be read, or memory ran out\n"
    "  2  an unknown option, a missing option argument or a stray operand\n"
    "A signal (Ctrl-C, Ctrl-\\) ends it with that signal's own status.\n";

// What the command line asks for; the defaults are the machine as it always ran.
struct Options {
    const char* database = "mydatabase.txt";
    const char* record = nullptr;   // no recording
    const char* journal = nullptr;  // no journal is kept
};

enum LongOnly { kVersion = 256, kRecord, kJournal };

constexpr struct option kLongOptions[] = {
    {"database", required_argument, nullptr, 'd'},
    {"record", required_argument, nullptr, kRecord},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"journal", required_argument, nullptr, kJournal},
    {nullptr, 0, nullptr, 0},
};

// --help and --version: an answer that cannot be written is a failure, not a success.
int Answer(const char* text) {
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) == EOF) {
        console_Fail("cannot write to standard output", errno);
    }
    return 0;
}

// One line naming the problem, then where to look; status 2 for the caller to return.
int RefuseCommandLine(const char* problem, const char* what) {
    std::fprintf(stderr, "abm: %s '%s'\nTry 'abm --help'.\n", problem, what);
    return 2;
}

// Reads argv into `options`. Returns -1 to go on and run the machine, or the exit status when
// the command line has been answered (--help, --version) or refused.
int ParseCommandLine(int argc, char** argv, Options& options) {
    opterr = 0;  // our own messages, so they do not depend on how the program was invoked
    for (;;) {
        const int previous = optind;
        const int option = getopt_long(argc, argv, ":d:h", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'd': options.database = optarg; break;
            case kRecord: options.record = optarg; break;
            case kJournal: options.journal = optarg; break;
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
    return -1;
}

// Opens the record file for appending, or says why not and gives -1. Only the path named is
// written: never a file of our own choosing.
int OpenRecordFile(const char* path) {
    const int fd = RetryOnInterrupt(
        [path] { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); });
    const char* reason = fd < 0 ? std::strerror(errno) : nullptr;
    // Keys read from the very file they are appended to would never run out.
    struct stat record, input;
    if (fd >= 0 && fstat(fd, &record) == 0 && fstat(STDIN_FILENO, &input) == 0 &&
        S_ISREG(record.st_mode) && record.st_dev == input.st_dev && record.st_ino == input.st_ino) {
        close(fd);
        reason = "it is the standard input";
    }
    if (reason != nullptr) {
        std::fprintf(stderr, "abm: cannot open record file '%s': %s\n", path, reason);
        return -1;
    }
    return fd;
}

// A journal that cannot be written stops the machine at once: nothing more may happen
// unrecorded. The screens drawn so far go out first, so the reason is the last line shown.
[[noreturn]] void EndOnJournalFailure(const char* message) {
    // The journal's message is a whole diagnostic, "abm: " included.
    constexpr char kPrefix[] = "abm: ";
    const bool prefixed = std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0;
    console_Fail(prefixed ? message + sizeof kPrefix - 1 : message);
}

// Opens the journal the command line names, if any; false (after saying why) when it cannot be.
bool OpenJournal(const char* path) {
    if (path == nullptr) return true;
    if (const int error = journal_Open(path); error != 0) {
        std::fprintf(stderr, "abm: cannot open journal '%s': %s\n", path, std::strerror(error));
        return false;
    }
    journal_SetFailureHandler(EndOnJournalFailure);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    console_ProtectMemory();
    Options options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
    if (options.record != nullptr) {
        const int fd = OpenRecordFile(options.record);
        if (fd < 0) return 1;
        console_RecordKeysTo(fd, options.record);
    }
    // Before the terminal changes, so a machine that does not start leaves it alone.
    if (!OpenJournal(options.journal)) return 1;
    try {
        console_UseStandardInput();
        const int status = RunMachine(options.database);
        console_FlushOutput();
        return status;
    } catch (const std::bad_alloc&) {
        // The record operations report their own allocations; anything else ends here.
        console_Fail("out of memory");
    }
}
