// Benchmarks of the machine in-process: loading generated banks of growing size in both line
// orders, banks of one card with 1,000 to 100,000 accounts and a cash line for each, the dump
// that a wrong PIN on the newest card of a 100,000-card bank prints, and a scripted session
// over the sample bank. Everything the machine prints goes to /dev/null while it is timed,
// through a 64 KiB buffer as in the real program. At the end a summary gives the medians: the
// load time per line at each size and how far it grows, the same for the one-card banks, the
// failed-PIN dump's time and bytes per second, and the session's keys per second.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/terminal.h"
#include "console/menus.h"
#include "support/quiet_stdout.h"
#include "support/support.h"
#include "workloads.h"

namespace {

constexpr int kRepetitions = 5;
constexpr size_t kSessionKeys = 100000;
const std::vector<size_t> kBankSizes = {1000, 10000, 100000, 1000000};
// Accounts of the one card; its bank has an AddCash line for each, so twice as many lines and one.
const std::vector<size_t> kOneCardAccounts = {1000, 10000, 100000};
// Cards of the bank whose newest card gets a wrong PIN: six lines each.
constexpr size_t kFailedPINCards = 100000;

// Generated files live in one temporary directory for the whole run.
const std::filesystem::path& WorkDirectory() {
    static const std::filesystem::path directory = [] {
        char name[] = "/tmp/abm-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::filesystem::path(name);
    }();
    return directory;
}

// Writes the file once, on first use, and gives its path on every later call.
template <typename Make>
const std::string& CachedFile(const std::string& name, Make make) {
    static std::map<std::string, std::string> paths;
    auto found = paths.find(name);
    if (found == paths.end()) {
        const std::string path = (WorkDirectory() / name).string();
        std::ofstream(path, std::ios::binary) << make();
        found = paths.emplace(name, path).first;
    }
    return found->second;
}

// Time per line as a counter: seconds per item, shown with its SI prefix.
benchmark::Counter PerLine(size_t lines) {
    return benchmark::Counter(static_cast<double>(lines),
                              benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void TimeLoads(benchmark::State& state, const std::string& path, size_t lines) {
    ResetMachine();
    {
        QuietStdout quiet;
        for (auto _ : state) {
            if (bank_LoadDatabase(path.c_str()) != LoadStatus::Read) {
                state.SkipWithError("cannot read the bank");
                break;
            }
            std::fflush(stdout);
            state.PauseTiming();
            records_FreeList(customerList);
            state.ResumeTiming();
        }
    }
    state.counters["per_line"] = PerLine(lines);
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_LoadBank(benchmark::State& state, BankOrder order, size_t lines) {
    const std::string name = std::string(BankOrderName(order)) + "-" + std::to_string(lines);
    const std::string& path = CachedFile(name + ".txt", [&] { return GenerateBank(lines, order); });
    TimeLoads(state, path, lines);
}

void BM_LoadOneCard(benchmark::State& state, size_t accounts) {
    const size_t lines = 2 * accounts + 1;
    const std::string& path = CachedFile("one-card-" + std::to_string(accounts) + ".txt",
                                         [&] { return GenerateOneCardBank(lines); });
    TimeLoads(state, path, lines);
}

// One wrong PIN on the newest card: its failure line and the dump of the whole bank. The
// card's count and lock go back after each try, so every try prints the same.
void BM_FailedPINDump(benchmark::State& state) {
    const size_t lines = 6 * kFailedPINCards;
    const std::string& path = CachedFile("scattered-" + std::to_string(lines) + ".txt",
                                         [&] { return GenerateBank(lines, BankOrder::Scattered); });
    ResetMachine();
    size_t bytes = 0;
    {
        QuietStdout quiet;
        if (bank_LoadDatabase(path.c_str()) != LoadStatus::Read) {
            state.SkipWithError("cannot read the bank");
            return;
        }
        std::fflush(stdout);
    }
    const std::string card = customerList->cardNumber;
    {
        // The bytes of one try, counted once in a file of their own.
        std::fflush(stdout);
        std::FILE* counted = std::tmpfile();
        if (counted == nullptr) {
            state.SkipWithError("no temporary file");
            return;
        }
        const int saved = dup(STDOUT_FILENO);
        dup2(fileno(counted), STDOUT_FILENO);
        // A wrong PIN on purpose: its dump is what is measured.
        static_cast<void>(bank_ValidateCard(card.c_str(), "9999"));
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        // Standard output shared the file's offset: it stands at the end of what was written.
        const off_t end = lseek(fileno(counted), 0, SEEK_CUR);
        bytes = end > 0 ? static_cast<size_t>(end) : 0;
        std::fclose(counted);
        customerList->PINAttemptsToday = 0;
    }
    {
        QuietStdout quiet;
        for (auto _ : state) {
            static_cast<void>(bank_ValidateCard(card.c_str(), "9999"));
            std::fflush(stdout);
            state.PauseTiming();
            customerList->PINAttemptsToday = 0;
            customerList->cardDisabled = 0;
            state.ResumeTiming();
        }
    }
    ResetMachine();
    state.counters["bytes_per_second"] = benchmark::Counter(
        static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_card"] = PerLine(kFailedPINCards);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Session(benchmark::State& state) {
    const std::string keys = SessionKeys(kSessionKeys);
    {
        QuietStdout quiet;
        for (auto _ : state) {
            state.PauseTiming();
            ResetMachine();
            console_UseKeys(keys);
            state.ResumeTiming();
            RunMachine(ABM_SAMPLE_BANK);
            std::fflush(stdout);
        }
    }
    ResetMachine();
    state.counters["keys_per_second"] = benchmark::Counter(
        static_cast<double>(keys.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Shows every result as the console reporter does and keeps the medians for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            medians_[run.run_name.function_name] = run.counters;
        }
        std::fflush(stdout);
    }

    // The median of a counter, or a negative number when that benchmark did not run.
    double Median(const std::string& name, const std::string& counter) const {
        const auto found = medians_.find(name);
        if (found == medians_.end()) return -1;
        const auto value = found->second.find(counter);
        return value == found->second.end() ? -1 : value->second.value;
    }

private:
    std::map<std::string, benchmark::UserCounters> medians_;
};

std::string LoadName(BankOrder order, size_t lines) {
    return std::string("load/") + BankOrderName(order) + "/" + std::to_string(lines);
}

void PrintSummary(const SummaryReporter& reporter) {
    std::printf("\nSummary (medians of %d repetitions)\n", kRepetitions);
    std::printf("Load time per line, ns:\n%-10s", "order");
    for (const size_t lines : kBankSizes) std::printf(" %10zu", lines);
    std::printf(" %10s\n", "max/min");
    bool allWithin = true;
    bool allRan = true;
    for (const BankOrder order : {BankOrder::Grouped, BankOrder::Scattered}) {
        std::printf("%-10s", BankOrderName(order));
        double low = 0;
        double high = 0;
        for (const size_t lines : kBankSizes) {
            const double seconds = reporter.Median(LoadName(order, lines), "per_line");
            if (seconds < 0) {
                std::printf(" %10s", "-");
                allRan = false;
                continue;
            }
            const double ns = seconds * 1e9;
            std::printf(" %10.1f", ns);
            low = low == 0 ? ns : std::min(low, ns);
            high = std::max(high, ns);
        }
        const double ratio = low > 0 ? high / low : 0;
        std::printf(" %10.2f\n", ratio);
        if (ratio > 2.0) allWithin = false;
    }
    if (allRan) {
        std::printf("Target, time per line within 2x from %zu to %zu lines in both orders: %s\n",
                    kBankSizes.front(), kBankSizes.back(), allWithin ? "met" : "MISSED");
    }

    std::printf("One card with N accounts and N cash lines, ns per line:");
    double fewest = -1;
    double most = -1;
    for (const size_t accounts : kOneCardAccounts) {
        const double seconds =
            reporter.Median("load/one-card/" + std::to_string(accounts), "per_line");
        if (seconds < 0) continue;
        std::printf(" %zu: %.1f", accounts, seconds * 1e9);
        if (accounts == kOneCardAccounts.front()) fewest = seconds;
        if (accounts == kOneCardAccounts.back()) most = seconds;
    }
    std::printf("\n");
    if (fewest > 0 && most > 0) {
        std::printf("Target, %zu accounts within 2x of %zu per line: %.2fx, %s\n",
                    kOneCardAccounts.back(), kOneCardAccounts.front(), most / fewest,
                    most / fewest <= 2.0 ? "met" : "MISSED");
    }

    const double dumpRate = reporter.Median("dump/failed-pin", "bytes_per_second");
    const double perCard = reporter.Median("dump/failed-pin", "per_card");
    if (dumpRate >= 0 && perCard >= 0) {
        std::printf("A wrong PIN on the newest of %zu cards (failure line and dump): %.1f ms, "
                    "%.0f MB/s, %.1f ns per card\n",
                    kFailedPINCards, perCard * 1e3 * static_cast<double>(kFailedPINCards),
                    dumpRate / 1e6, perCard * 1e9);
    }

    const double keys = reporter.Median("session/sample-bank", "keys_per_second");
    if (keys >= 0) {
        std::printf("Scripted session of %zu keys over the sample bank: %.0f keys per second\n",
                    kSessionKeys, keys);
    }
}

void Register() {
    for (const BankOrder order : {BankOrder::Grouped, BankOrder::Scattered}) {
        for (const size_t lines : kBankSizes) {
            benchmark::RegisterBenchmark(LoadName(order, lines).c_str(), BM_LoadBank, order, lines)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(kRepetitions)
                ->DisplayAggregatesOnly(true);
        }
    }
    for (const size_t accounts : kOneCardAccounts) {
        benchmark::RegisterBenchmark(("load/one-card/" + std::to_string(accounts)).c_str(),
                                     BM_LoadOneCard, accounts)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->DisplayAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("dump/failed-pin", BM_FailedPINDump)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true);
    benchmark::RegisterBenchmark("session/sample-bank", BM_Session)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
    // As the real program: the machine's screens leave in 64 KiB blocks. The reports are
    // flushed as they come.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(WorkDirectory(), ignored);
    return 0;
}
