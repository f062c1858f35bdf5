// The benchmarks' helper on the command line:
//   abm_bench_tool keys COUNT             the scripted session's keys, to standard output
//   abm_bench_tool bank ORDER LINES       a generated bank (ORDER grouped or scattered)
//   abm_bench_tool memory ABM_BINARY      peak memory of the machine on generated banks
//   abm_bench_tool limit ABM_BINARY...    the smallest address space (ulimit -v) in which each
//                                         binary loads the whole 100,000-line bank of 20,000 cards
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "support/quiet_stdout.h"
#include "workloads.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: abm_bench_tool keys COUNT\n"
                         "       abm_bench_tool bank grouped|scattered LINES\n"
                         "       abm_bench_tool memory ABM_BINARY\n"
                         "       abm_bench_tool limit ABM_BINARY...\n");
    return 2;
}

bool ParseOrder(const std::string& text, BankOrder& order) {
    if (text == "grouped")
        order = BankOrder::Grouped;
    else if (text == "scattered")
        order = BankOrder::Scattered;
    else
        return false;
    return true;
}

// The peak resident size, in KiB, of the machine started in `directory` with no keys at all
// (it loads the bank, prints the dump and the main menu, and ends at the end of input). A child
// starts with this process's pages counted as its own, so this process must stay small until
// every child has run.
long PeakOfMachine(const std::string& binary, const std::filesystem::path& directory) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// Bytes allocated: small blocks from the heap and large ones mapped on their own.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Loads the file at `path` into customerList with the machine's output thrown away. The tool
// wrote the file itself: one it cannot read ends the tool.
void QuietLoad(const std::string& path) {
    QuietStdout quiet;
    if (bank_LoadDatabase(path.c_str()) != LoadStatus::Read) {
        std::fprintf(stderr, "abm_bench_tool: cannot read %s\n", path.c_str());
        std::exit(1);
    }
}

// Heap bytes held after the load of `path` into customerList: records and the layer's index
// together, and a second index over the same list built apart to weigh it alone. `empty` is an
// empty bank, loaded first so that nothing of an earlier load is counted.
void HeapOfLoad(const std::string& path, const std::string& empty, size_t& total, size_t& index) {
    records_FreeList(customerList);
    QuietLoad(empty);
    const size_t before = HeapInUse();
    QuietLoad(path);
    total = HeapInUse() - before;
    {
        const size_t beforeIndex = HeapInUse();
        CustomerIndex separate;
        index_Follow(separate, customerList);
        index = HeapInUse() - beforeIndex;
    }
    records_FreeList(customerList);
}

struct Bank {
    BankOrder order;
    size_t lines;
    std::filesystem::path directory;  // holds its mydatabase.txt
    long peak = 0;
};

// A folder of the tool's, removed with everything in it however the measurement ends.
struct RemoveAll {
    const std::filesystem::path& path;
    ~RemoveAll() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

int Memory(const std::string& binary) {
    char name[] = "/tmp/abm-memory-XXXXXX";
    if (mkdtemp(name) == nullptr) return 1;
    const std::filesystem::path work(name);
    const RemoveAll remove{work};
    std::vector<Bank> banks;
    for (const BankOrder order : {BankOrder::Grouped, BankOrder::Scattered}) {
        for (const size_t lines : {10000, 100000, 1000000}) {
            banks.push_back(
                {order, lines,
                 work / (std::string(BankOrderName(order)) + "-" + std::to_string(lines))});
        }
    }
    const std::filesystem::path emptyBank = work / "empty";
    std::vector<Bank> oneCard;
    for (const size_t accounts : {9, 1000, 100000}) {
        oneCard.push_back({BankOrder::Grouped, 2 * accounts + 1,
                           work / ("one-card-" + std::to_string(accounts))});
    }

    // The files are made in a child of their own, which takes their memory with it.
    const pid_t writer = fork();
    if (writer == 0) {
        std::filesystem::create_directory(emptyBank);
        std::ofstream(emptyBank / "mydatabase.txt", std::ios::binary) << "";
        for (const Bank& bank : banks) {
            std::filesystem::create_directory(bank.directory);
            std::ofstream(bank.directory / "mydatabase.txt", std::ios::binary)
                << GenerateBank(bank.lines, bank.order);
        }
        for (const Bank& bank : oneCard) {
            std::filesystem::create_directory(bank.directory);
            std::ofstream(bank.directory / "mydatabase.txt", std::ios::binary)
                << GenerateOneCardBank(bank.lines);
        }
        _exit(0);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "abm_bench_tool: could not write the banks\n");
        return 1;
    }

    const long base = PeakOfMachine(binary, emptyBank);
    for (Bank& bank : banks) bank.peak = PeakOfMachine(binary, bank.directory);
    for (Bank& bank : oneCard) bank.peak = PeakOfMachine(binary, bank.directory);
    const auto failed = [](const Bank& b) { return b.peak < 0; };
    if (base < 0 || std::any_of(banks.begin(), banks.end(), failed) ||
        std::any_of(oneCard.begin(), oneCard.end(), failed)) {
        std::fprintf(stderr, "abm_bench_tool: could not run %s\n", binary.c_str());
        return 1;
    }

    std::printf(
        "\nPeak memory of the machine (maxrss of the abm process: load, dump, main menu):\n");
    std::printf("%-10s %9s %12s %16s | %12s %13s %16s\n", "order", "lines", "maxrss KiB",
                "growth B/line", "heap B/line", "index B/line", "index B/customer");
    std::printf("%-10s %9d %12ld %16s | %12s %13s %16s\n", "empty", 0, base, "-", "-", "-", "-");
    for (const Bank& bank : banks) {
        size_t heap = 0;
        size_t index = 0;
        HeapOfLoad((bank.directory / "mydatabase.txt").string(),
                   (emptyBank / "mydatabase.txt").string(), heap, index);
        const double lines = static_cast<double>(bank.lines);
        const double customers = static_cast<double>((bank.lines + 5) / 6);
        std::printf("%-10s %9zu %12ld %16.1f | %12.1f %13.1f %16.1f\n", BankOrderName(bank.order),
                    bank.lines, bank.peak, static_cast<double>(bank.peak - base) * 1024 / lines,
                    static_cast<double>(heap) / lines, static_cast<double>(index) / lines,
                    static_cast<double>(index) / customers);
    }
    std::printf("growth: (maxrss - maxrss with the empty bank) / lines. heap: bytes that the "
                "loaded records and the card index hold (mallinfo2), of which index: the card "
                "index alone. Six lines make one customer.\n");

    // The account index, which lives only while a file loads: nothing for cards of at most
    // kAccountWalkLimit accounts (every card above), a table for a card with more.
    std::printf("\nAccount index of one card with N accounts and N cash lines (held while "
                "loading only; none for a card of at most %d accounts):\n",
                kAccountWalkLimit);
    std::printf("%9s %12s %14s %16s\n", "accounts", "maxrss KiB", "table bytes", "bytes/account");
    for (const Bank& bank : oneCard) {
        const size_t accounts = bank.lines / 2;
        records_FreeList(customerList);
        QuietLoad((bank.directory / "mydatabase.txt").string());
        size_t bytes = 0;
        {
            AccountIndex separate;
            // The first lookup past the walk limit builds the card's table.
            index_FindAccount(separate, customerList, "none of them");
            for (const auto& card : separate.cards) {
                bytes += card.second.slots.capacity() * sizeof(Account*) + sizeof card;
            }
        }
        records_FreeList(customerList);
        std::printf("%9zu %12ld %14zu %16.1f\n", accounts, bank.peak, bytes,
                    static_cast<double>(bytes) / static_cast<double>(accounts));
    }
    return 0;
}

// Whether `binary`, started in `directory` with no keys and an address space of `kib` KiB, loaded
// all `cards` cards of its bank: status 0 and every card in the dump (a machine that went on with
// part of its bank also ends with 0, but dumps fewer cards).
bool LoadsWholeBank(const std::string& binary, const std::filesystem::path& directory, long kib,
                    size_t cards) {
    const std::filesystem::path output = directory / "output";
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || out < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const struct rlimit limit = {static_cast<rlim_t>(kib) << 10, static_cast<rlim_t>(kib)
                                                                         << 10};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(output, std::ios::binary);
    size_t dumped = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\tCard=", 0) == 0) ++dumped;
    }
    return dumped == cards;
}

int Limit(const std::vector<std::string>& binaries) {
    constexpr size_t kCards = 20000;
    char name[] = "/tmp/abm-limit-XXXXXX";
    if (mkdtemp(name) == nullptr) return 1;
    const std::filesystem::path work(name);
    const RemoveAll remove{work};
    std::ofstream(work / "mydatabase.txt", std::ios::binary) << GenerateFiveLineBank(kCards);
    std::printf("Smallest address space (RLIMIT_AS, as ulimit -v) that loads all %zu cards of a "
                "%zu-line bank, to 256 KiB:\n",
                kCards, 5 * kCards);
    constexpr long kStep = 256;
    for (const std::string& binary : binaries) {
        // Loading is taken to need no less memory once it needs more: halves of the range.
        long fails = kStep;         // KiB that do not load it
        long loads = 1024L * 1024;  // KiB that do
        if (!LoadsWholeBank(binary, work, loads, kCards)) {
            std::printf("%s: does not load it even in %ld KiB\n", binary.c_str(), loads);
            continue;
        }
        while (loads - fails > kStep) {
            const long middle = (fails + loads) / 2 / kStep * kStep;
            (LoadsWholeBank(binary, work, middle, kCards) ? loads : fails) = middle;
        }
        std::printf("%s: %ld KiB (%.2f MiB); %ld KiB does not\n", binary.c_str(), loads,
                    static_cast<double>(loads) / 1024, fails);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "keys" && argc == 3) {
        std::cout << SessionKeys(std::strtoull(argv[2], nullptr, 10));
        return 0;
    }
    BankOrder order;
    if (command == "bank" && argc == 4 && ParseOrder(argv[2], order)) {
        std::cout << GenerateBank(std::strtoull(argv[3], nullptr, 10), order);
        return 0;
    }
    // The machine runs in a directory of its own: its path must not depend on this one.
    if (command == "memory" && argc == 3) return Memory(std::filesystem::absolute(argv[2]));
    if (command == "limit") {
        std::vector<std::string> binaries;
        for (int i = 2; i < argc; ++i) binaries.push_back(std::filesystem::absolute(argv[i]));
        return Limit(binaries);
    }
    return Usage();
}
