// Start-up: the console, then the machine on the database file of the working directory.
#include <cstdio>
#include <cstring>

#include "console/menus.h"
#include "console/terminal.h"

namespace {

constexpr const char kUsage[] =
    "Usage: abm [--help | --version]\n"
    "\n"
    "abm simulates one bank's automated banking machine on the console.\n"
    "Run without arguments, it reads the bank's records from mydatabase.txt in the\n"
    "working directory (it never writes the file), prints what it read, and then\n"
    "reads one key press at a time from standard input: a terminal (no Enter, no\n"
    "echo), a pipe or a file. Every screen is printed on standard output.\n"
    "The keys, the rules and the file format: the manual page abm(1).\n"
    "\n"
    "Options:\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  c in the main menu, or the end of input (both print GOODBYE)\n"
    "  1  mydatabase.txt cannot be opened\n"
    "  2  an argument other than --help or --version\n";

}  // namespace

int main(int argc, char** argv) {
    // The machine itself takes no arguments; silently ignoring one (say, a file name) would
    // surprise, so anything but a lone --help or --version is refused.
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::fputs("abm " ABM_VERSION "\n", stdout);
            return 0;
        }
        std::fputs("abm: takes no arguments but --help or --version"
                   " (it always reads mydatabase.txt in the working directory)\n",
                   stderr);
        return 2;
    }
    console_UseStandardInput();
    return RunMachine("mydatabase.txt");
}
