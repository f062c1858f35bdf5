// Benchmarks of the machine in-process: loading generated banks of growing size in both line
// orders, a pathological bank of one card with many accounts, and a scripted session over the
// sample bank. Everything the machine prints goes to /dev/null while it is timed, through a
// 64 KiB buffer as in the real program. At the end a summary gives the medians: the load time
// per line at each size and how far it grows, and the session's keys per second.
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

#include "console/menus.h"
#include "console/terminal.h"
#include "operator/cash.h"
#include "records/bank.h"
#include "support/quiet_stdout.h"
#include "workloads.h"

namespace {

constexpr int kRepetitions = 5;
constexpr size_t kSessionKeys = 100000;
const std::vector<size_t> kBankSizes = {1000, 10000, 100000, 1000000};
const std::vector<size_t> kOneCardSizes = {1000, 4000, 16000};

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

void ResetMachine() {
    linklist_FreeList(customerList);
    abm_SetCashLevel(kStartingCashLevel);
}

// Time per line as a counter: seconds per item, shown with its SI prefix.
benchmark::Counter PerLine(size_t lines) {
    return benchmark::Counter(static_cast<double>(lines),
                              benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void LoadBank(benchmark::State& state, const std::string& path, size_t lines) {
    ResetMachine();
    {
        QuietStdout quiet;
        for (auto _ : state) {
            bank_LoadDatabase(path.c_str());
            std::fflush(stdout);
            state.PauseTiming();
            linklist_FreeList(customerList);
            state.ResumeTiming();
        }
    }
    state.counters["per_line"] = PerLine(lines);
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_LoadBank(benchmark::State& state, BankOrder order, size_t lines) {
    const std::string name = std::string(BankOrderName(order)) + "-" + std::to_string(lines);
    const std::string& path =
        CachedFile(name + ".txt", [&] { return GenerateBank(lines, order); });
    LoadBank(state, path, lines);
}

void BM_LoadOneCard(benchmark::State& state, size_t lines) {
    const std::string& path = CachedFile("one-card-" + std::to_string(lines) + ".txt",
                                         [&] { return GenerateOneCardBank(lines); });
    LoadBank(state, path, lines);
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

    std::printf("One card with many accounts (every line walks that card's accounts), ns per line:");
    for (const size_t lines : kOneCardSizes) {
        const double seconds =
            reporter.Median("load/one-card/" + std::to_string(lines), "per_line");
        if (seconds >= 0) std::printf(" %zu: %.1f", lines, seconds * 1e9);
    }
    std::printf("\n");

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
    for (const size_t lines : kOneCardSizes) {
        benchmark::RegisterBenchmark(("load/one-card/" + std::to_string(lines)).c_str(),
                                     BM_LoadOneCard, lines)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->DisplayAggregatesOnly(true);
    }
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
