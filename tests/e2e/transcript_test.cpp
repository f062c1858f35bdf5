// Runs the real abm binary once per folder of the cases directory and compares its whole
// standard output and exit status with the expected transcript.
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
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/transcript_case.h"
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

class Transcript : public testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesExpectedOutputAndStatus) {
    const fs::path caseDir = fs::path(ABM_CASES_DIR) / GetParam();
    ASSERT_TRUE(fs::exists(caseDir / "keys")) << "case without keys";
    ASSERT_TRUE(fs::exists(caseDir / "expected.out")) << "case without expected.out";
    ASSERT_TRUE(fs::exists(caseDir / "expected.status")) << "case without expected.status";
    // A case whose machine reads its own /proc files.
    if (fs::exists(caseDir / "looks_into_itself")) {
        if (const std::string why = WhyAbmCannotBeLookedInto(); !why.empty()) GTEST_SKIP() << why;
    }

    const transcript_case::Run run = transcript_case::RunCase(caseDir);
    EXPECT_TRUE(run.ended) << "abm did not end within " << kPatience.count() << " s";
    const bool checksJournal = fs::exists(caseDir / "expected.journal");
    const std::string& journal = run.journal;

    const std::string expectedOut = MaskPointers(ReadFile(caseDir / "expected.out"));
    const std::string difference = DescribeDifference(expectedOut, MaskPointers(run.out));
    EXPECT_TRUE(difference.empty()) << "standard output of " << GetParam() << ":\n" << difference;
    const std::string expectedErr =
        fs::exists(caseDir / "expected.err") ? ReadFile(caseDir / "expected.err") : "";
    EXPECT_EQ(expectedErr, run.err) << "standard error of " << GetParam();
    EXPECT_EQ(std::stoi(ReadFile(caseDir / "expected.status")), run.status)
        << "exit status of " << GetParam();
    if (checksJournal) {
        const std::string expectedJournal =
            MaskJournalRuns(MaskJournalTimes(ReadFile(caseDir / "expected.journal")));
        const std::string journalDifference =
            DescribeDifference(expectedJournal, MaskJournalRuns(MaskJournalTimes(journal)));
        EXPECT_TRUE(journalDifference.empty()) << "journal of " << GetParam() << ":\n"
                                               << journalDifference;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Transcript, testing::ValuesIn(ListCases()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = test.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
