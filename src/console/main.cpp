// Start-up: the command line, the console, then the machine on the bank file.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "console/menus.h"
#include "console/terminal.h"

namespace {

constexpr const char kUsage[] =
    "Usage: abm [-d FILE | --database FILE] [-h | --help] [--version]\n"
    "\n"
    "abm simulates one bank's automated banking machine on the console.\n"
    "It reads the bank's records from a file (it never writes the file), prints\n"
    "what it read, and then reads one key press at a time from standard input: a\n"
    "terminal (no Enter, no echo), a pipe or a file. Every screen is printed on\n"
    "standard output. The keys, the rules and the file format: the manual page abm(1).\n"
    "\n"
    "Options:\n"
    "  -d, --database FILE  read the bank from FILE (default: mydatabase.txt in the\n"
    "                       working directory)\n"
    "  -h, --help           print this text and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  c in the main menu, or the end of input (both print GOODBYE)\n"
    "  1  the bank file cannot be opened, or (with a line on standard error saying\n"
    "     which) standard output cannot be written, keys cannot be read or memory\n"
    "     ran out\n"
    "  2  an unknown option, a missing option argument or a stray operand\n"
    "A signal (Ctrl-C, Ctrl-\\) ends it with that signal's own status.\n";

// What the command line asks for; the defaults are the machine as it always ran.
struct Options {
    const char* database = "mydatabase.txt";
};

enum LongOnly { kVersion = 256 };

constexpr struct option kLongOptions[] = {
    {"database", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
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

}  // namespace

int main(int argc, char** argv) {
    console_ProtectMemory();
    Options options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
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
