// One transcript case run as the transcript tests run it and as `make transcripts` regenerates
// it: its folder laid out in a temporary one, the machine on its keys, and the masks that make
// two runs' texts comparable. Header only: it links nothing of the machine.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/launcher.h"
#include "support/read_file.h"

namespace transcript_case {

namespace fs = std::filesystem;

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

struct Run {
    bool ended;  // false: killed after kPatience
    std::string out;
    std::string err;
    int status;           // exit status, or 128 + signal
    std::string journal;  // "" unless the case has expected.journal
};

// The case's own arguments: its `args`, one a line.
inline std::vector<std::string> CaseArgs(const fs::path& caseDir) {
    std::vector<std::string> args;
    if (fs::exists(caseDir / "args")) {
        std::istringstream lines(ReadFile(caseDir / "args"));
        for (std::string line; std::getline(lines, line);) args.push_back(line);
    }
    return args;
}

// The case of `caseDir` run in a folder of its own: `mydatabase.txt` and `files/` copied there,
// `args` as its arguments (as `adjust` changes them, when given), the journal asked for when the
// case has an expected one.
inline Run RunCase(const fs::path& caseDir,
                   const std::function<void(std::vector<std::string>&)>& adjust = {}) {
    const WorkFolder folder("abm-e2e");
    if (folder.path().empty()) return {false, "", "cannot make a folder", -1, ""};
    const fs::path& workDir = folder.path();
    if (fs::exists(caseDir / "mydatabase.txt")) {
        fs::copy(caseDir / "mydatabase.txt", workDir / "mydatabase.txt",
                 fs::copy_options::recursive);
    }
    if (fs::exists(caseDir / "files")) {
        fs::copy(caseDir / "files", workDir, fs::copy_options::recursive);
    }
    std::vector<std::string> args = CaseArgs(caseDir);
    if (adjust) adjust(args);
    if (fs::exists(caseDir / "expected.journal")) {
        args.push_back("--journal");
        args.push_back("journal.jsonl");
    }
    launcher::Options options;
    options.args = args;
    options.dir = workDir;
    options.in = launcher::Stream::Reading(caseDir / "keys");
    options.out = launcher::Stream::Writing(".stdout");
    options.err = launcher::Stream::Writing(".stderr");
    launcher::Process abm(options);
    const bool ended = abm.Finish();
    return {ended, ReadFile(workDir / ".stdout"), ReadFile(workDir / ".stderr"), abm.status(),
            ReadFile(workDir / "journal.jsonl")};
}

}  // namespace transcript_case
