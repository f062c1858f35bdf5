// Runs the real abm binary once per folder of the cases directory and compares its whole
// standard output and exit status with the expected transcript; then, in one test on one
// throwaway PostgreSQL server, once more on a bank there, for every case that runs on a bank.
//
// A case folder holds: `keys` (the bytes fed to standard input, one per key press),
// `mydatabase.txt` (left out when the case is about a missing file), `expected.out`,
// `expected.status` (the exit status as a number), and optionally `args` (command-line
// arguments, one per line), `files/` (copied into the working directory, for files the
// arguments name), `expected.err` (the whole standard error; otherwise it must be empty) and
// `expected.journal` (the whole journal: with it the run gets `--journal` after its other
// arguments, and its journal is compared as well). The address that follows "customer="
// after a failed PIN changes from run to run, so it reads "customer=<pointer>" in both texts
// before they are compared; likewise each journal line's "time", once it has the form
// "YYYY-MM-DDTHH:MM:SS.mmmZ", reads "<time>", and its "run", once it is 16 hex digits, "<run 1>"
// for the first run id of the journal, "<run 2>" for another, and so on.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/transcript_case.h"
#include "support/bank_sums.h"
#include "support/pg_server.h"
#include "support/read_file.h"
#include "support/undumpable.h"

namespace fs = std::filesystem;

namespace {

using namespace transcript_case;

std::vector<std::string> ListCases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ABM_CASES_DIR)) {
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "  <no newline at end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first differing line with three lines around it on both sides; empty when equal.
std::string DescribeDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    const auto want = SplitLines(expected);
    const auto got = SplitLines(actual);
    size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) ++first;
    std::ostringstream out;
    out << "first difference at line " << first + 1 << " (expected " << want.size()
        << " lines, got " << got.size() << ")\n";
    const size_t from = first >= 3 ? first - 3 : 0;
    for (const auto* side : {&want, &got}) {
        out << (side == &want ? "--- expected\n" : "--- actual\n");
        for (size_t i = from; i < std::min(side->size(), first + 4); ++i) {
            out << (i == first ? ">> " : "   ") << i + 1 << ": " << (*side)[i] << "\n";
        }
    }
    return out.str();
}

// Every way `run` differs from the expected files of the case in `caseDir`, as failures.
void ExpectAsRecorded(const fs::path& caseDir, const transcript_case::Run& run) {
    const std::string name = caseDir.filename().string();
    EXPECT_TRUE(run.ended) << "abm did not end within " << kPatience.count() << " s";
    const std::string expectedOut = MaskPointers(ReadFile(caseDir / "expected.out"));
    const std::string difference = DescribeDifference(expectedOut, MaskPointers(run.out));
    EXPECT_TRUE(difference.empty()) << "standard output of " << name << ":\n" << difference;
    const std::string expectedErr =
        fs::exists(caseDir / "expected.err") ? ReadFile(caseDir / "expected.err") : "";
    EXPECT_EQ(expectedErr, run.err) << "standard error of " << name;
    EXPECT_EQ(std::stoi(ReadFile(caseDir / "expected.status")), run.status)
        << "exit status of " << name;
    if (fs::exists(caseDir / "expected.journal")) {
        const std::string expectedJournal =
            MaskJournalRuns(MaskJournalTimes(ReadFile(caseDir / "expected.journal")));
        const std::string journalDifference =
            DescribeDifference(expectedJournal, MaskJournalRuns(MaskJournalTimes(run.journal)));
        EXPECT_TRUE(journalDifference.empty()) << "journal of " << name << ":\n"
                                               << journalDifference;
    }
}

// Why the case's machine cannot run here (it reads its own /proc files), or "".
std::string WhyNotHere(const fs::path& caseDir) {
    return fs::exists(caseDir / "looks_into_itself") ? WhyAbmCannotBeLookedInto() : "";
}

class Transcript : public testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesExpectedOutputAndStatus) {
    const fs::path caseDir = fs::path(ABM_CASES_DIR) / GetParam();
    ASSERT_TRUE(fs::exists(caseDir / "keys")) << "case without keys";
    ASSERT_TRUE(fs::exists(caseDir / "expected.out")) << "case without expected.out";
    ASSERT_TRUE(fs::exists(caseDir / "expected.status")) << "case without expected.status";
    if (const std::string why = WhyNotHere(caseDir); !why.empty()) GTEST_SKIP() << why;
    ExpectAsRecorded(caseDir, transcript_case::RunCase(caseDir));
}

INSTANTIATE_TEST_SUITE_P(Cases, Transcript, testing::ValuesIn(ListCases()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = test.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// ----- The same cases on the bank in PostgreSQL ----------------------------------------------

// A case that never starts a machine on a bank says the same on either store, so the table above
// covers it: a check of a file (--check), help and version, a resume (refused with --bank), and
// whatever is refused at the command line (status 2) before any bank is looked at.
bool StoreIndependent(const fs::path& caseDir) {
    if (std::stoi(ReadFile(caseDir / "expected.status")) == 2) return true;
    for (const std::string& arg : transcript_case::CaseArgs(caseDir)) {
        for (const char* option : {"--check", "--help", "--version", "--resume"}) {
            if (arg == option || arg.rfind(std::string(option) + "=", 0) == 0) return true;
        }
    }
    return false;
}

bool NamesABankFile(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return (arg.rfind("-d", 0) == 0 && arg.rfind("--", 0) != 0) || arg == "--database" ||
               arg.rfind("--database=", 0) == 0;
    });
}

// Each case again with an empty bank of its own in front of its arguments: the bank file the
// in-memory run reads is read the same and stored there (-d, unless the case names its own), and
// the screens, diagnostics, status and journal are the recorded ones. Where the machine ran on
// the bank, every account's ledger then adds up to its balance. One server for all cases.
TEST(TranscriptOnBank, EveryCaseThatRunsOnABankMatchesAndItsLedgerAddsUp) {
    PG_SERVER_OR_SKIP(server);
    int ran = 0;
    for (const std::string& name : ListCases()) {
        const fs::path caseDir = fs::path(ABM_CASES_DIR) / name;
        if (StoreIndependent(caseDir)) continue;
        SCOPED_TRACE("case " + name);
        if (const std::string why = WhyNotHere(caseDir); !why.empty()) {
            std::cerr << "not run here: " << name << ": " << why << "\n";
            continue;
        }
        pg::Database db(server, "transcript_" + name);
        ASSERT_EQ(db.reason(), "");
        const transcript_case::Run run =
            transcript_case::RunCase(caseDir, [&db](std::vector<std::string>& args) {
                std::vector<std::string> front = {"--bank", db.ConnInfo()};
                if (!NamesABankFile(args)) front.insert(front.end(), {"-d", "mydatabase.txt"});
                args.insert(args.begin(), front.begin(), front.end());
            });
        ExpectAsRecorded(caseDir, run);
        const pg::Answer tables =
            server.Query(db.name(), "SELECT to_regclass('abm_ledger') IS NOT NULL;");
        ASSERT_TRUE(tables.ok()) << tables.errors;
        const bool onTheBank = tables.rows == "t\n";
        if (run.status == 0) {
            EXPECT_TRUE(onTheBank) << "a machine ran, but not on the bank";
        }
        if (onTheBank) {
            EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
        }
        ++ran;
    }
    std::cerr << "transcripts on the bank: " << ran << " cases\n";
    EXPECT_GT(ran, 0);
}

}  // namespace
