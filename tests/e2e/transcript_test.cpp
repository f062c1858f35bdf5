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
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/launcher.h"
#include "support/read_file.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ListCases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ABM_CASES_DIR)) {
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A hand-written scan, not std::regex: GCC 12 with the sanitizers warns inside <regex>
// (maybe-uninitialized), which -Werror turns into a failed sanitizer build.
std::string MaskPointers(const std::string& text) {
    static const std::string key = "customer=";
    std::string masked;
    std::string::size_type from = 0;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        const auto value = at + key.size();
        auto end = value;
        if (text.compare(value, 5, "(nil)") == 0) {
            end = value + 5;
        } else if (text.compare(value, 2, "0x") == 0) {
            end = value + 2;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (end == value + 2) end = value;  // "0x" with no digit is no pointer
        }
        masked.append(text, from, value - from);
        masked += end == value ? "" : "<pointer>";
        from = end;
    }
    masked.append(text, from, std::string::npos);
    return masked;
}

// True when `text` at `at` has the shape of "2026-12-22T04:05:06.789Z".
bool IsJournalTime(const std::string& text, std::string::size_type at) {
    static const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() < at + shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (shape[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(shape[i])) {
            return false;
        }
    }
    return true;
}

// Every well-formed journal time replaced by "<time>"; a malformed one stays, to be seen.
std::string MaskJournalTimes(const std::string& text) {
    static const std::string key = "\"time\":\"";
    static const size_t timeLength = std::string("2026-12-22T04:05:06.789Z").size();
    std::string masked;
    std::string::size_type from = 0;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        const auto value = at + key.size();
        masked.append(text, from, value - from);
        from = value;
        if (IsJournalTime(text, value) && text.compare(value + timeLength, 1, "\"") == 0) {
            masked += "<time>";
            from = value + timeLength;
        }
    }
    masked.append(text, from, std::string::npos);
    return masked;
}

// Every well-formed run id numbered by its first appearance: "<run 1>", "<run 2>" ...; a
// malformed one stays, to be seen.
std::string MaskJournalRuns(const std::string& text) {
    static const std::string key = "\"run\":\"";
    constexpr size_t kIdLength = 16;
    std::vector<std::string> seen;
    std::string masked;
    std::string::size_type from = 0;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        const auto value = at + key.size();
        masked.append(text, from, value - from);
        from = value;
        const std::string id = text.substr(value, kIdLength);
        const bool wellFormed = id.size() == kIdLength &&
                                id.find_first_not_of("0123456789abcdef") == std::string::npos &&
                                text.compare(value + kIdLength, 1, "\"") == 0;
        if (!wellFormed) continue;
        auto known = std::find(seen.begin(), seen.end(), id);
        if (known == seen.end()) known = seen.insert(seen.end(), id);
        masked += "<run " + std::to_string(known - seen.begin() + 1) + ">";
        from = value + kIdLength;
    }
    masked.append(text, from, std::string::npos);
    return masked;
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

struct AbmRun {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal
};

AbmRun RunAbm(const fs::path& workDir, const fs::path& keys, const std::vector<std::string>& args) {
    launcher::Options options;
    options.args = args;
    options.dir = workDir;
    options.in = launcher::Stream::Reading(keys);
    options.out = launcher::Stream::Writing(".stdout");
    options.err = launcher::Stream::Writing(".stderr");
    launcher::Process abm(options);
    EXPECT_TRUE(abm.Finish()) << "abm did not end within " << kPatience.count() << " s";
    AbmRun run{ReadFile(workDir / ".stdout"), ReadFile(workDir / ".stderr"), abm.status()};
    fs::remove(workDir / ".stdout");
    fs::remove(workDir / ".stderr");
    return run;
}

class Transcript : public testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesExpectedOutputAndStatus) {
    const fs::path caseDir = fs::path(ABM_CASES_DIR) / GetParam();
    ASSERT_TRUE(fs::exists(caseDir / "keys")) << "case without keys";
    ASSERT_TRUE(fs::exists(caseDir / "expected.out")) << "case without expected.out";
    ASSERT_TRUE(fs::exists(caseDir / "expected.status")) << "case without expected.status";

    const WorkFolder folder("abm-e2e");
    ASSERT_FALSE(folder.path().empty());
    const fs::path& workDir = folder.path();
    if (fs::exists(caseDir / "mydatabase.txt")) {
        fs::copy(caseDir / "mydatabase.txt", workDir / "mydatabase.txt",
                 fs::copy_options::recursive);
    }
    if (fs::exists(caseDir / "files")) {
        fs::copy(caseDir / "files", workDir, fs::copy_options::recursive);
    }
    std::vector<std::string> args;
    if (fs::exists(caseDir / "args")) {
        std::istringstream lines(ReadFile(caseDir / "args"));
        for (std::string line; std::getline(lines, line);) args.push_back(line);
    }
    const bool checksJournal = fs::exists(caseDir / "expected.journal");
    if (checksJournal) {
        args.push_back("--journal");
        args.push_back("journal.jsonl");
    }

    const AbmRun run = RunAbm(workDir, caseDir / "keys", args);
    const std::string journal = ReadFile(workDir / "journal.jsonl");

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
