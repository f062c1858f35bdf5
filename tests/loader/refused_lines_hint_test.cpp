// The line start-up writes on standard error when lines of the bank file were refused: the count
// of both kinds of refused line, the name as the command line gave it, and a check command that a
// shell takes back as the same name.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/check.h"
#include "loader/database.h"
#include "support/launcher.h"

namespace {

struct HintCase {
    const char* path;
    int64_t withDiagnostic;
    int64_t dropped;
    std::string hint;
};

TEST(RefusedLinesHint, CountsBothKindsOfRefusedLineAndQuotesTheName) {
    const std::vector<HintCase> cases = {
        {"mydatabase.txt", 0, 0, ""},
        {"mydatabase.txt", 3, 0,
         "abm: 3 lines of 'mydatabase.txt' were refused; 'abm --check -d mydatabase.txt' shows "
         "which"},
        // An AddCash for an account its card lacks is refused without a word, and counts.
        {"bank.txt", 0, 1,
         "abm: 1 line of 'bank.txt' was refused; 'abm --check -d bank.txt' shows which"},
        {"bank.txt", 1, 1,
         "abm: 2 lines of 'bank.txt' were refused; 'abm --check -d bank.txt' shows which"},
        {"../banks/v2,final@2026.txt", 1, 0,
         "abm: 1 line of '../banks/v2,final@2026.txt' was refused; "
         "'abm --check -d ../banks/v2,final@2026.txt' shows which"},
        // A name a shell would split is quoted inside the command, and the command as a whole.
        {"my bank.txt", 2, 0,
         "abm: 2 lines of 'my bank.txt' were refused; \"abm --check -d 'my bank.txt'\" shows "
         "which"},
        // ... in single quotes when double quotes would let the shell expand it.
        {"$HOME/x", 1, 0,
         R"(abm: 1 line of '$HOME/x' was refused; 'abm --check -d '\''$HOME/x'\''' shows which)"},
        {"a\nb", 1, 0,
         "abm: 1 line of 'a'$'\\n''b' was refused; 'abm --check -d '\\''a'\\''$'\\''\\n'\\'''\\''b'"
         "\\''' shows which"},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.path);
        LoadSummary summary;
        summary.refusedLines = c.withDiagnostic;
        summary.droppedLines = c.dropped;
        EXPECT_EQ(db_RefusedLinesHint(c.path, summary), c.hint);
    }
}

// What bash makes of the command the hint quotes, taken out of its quotes and split into words
// as typing it would: each word followed by a NUL.
std::string WordsOfTheQuotedCommand(const std::string& hint) {
    const std::string::size_type from = hint.find(" refused; ") + 10;
    const std::string quoted = hint.substr(from, hint.rfind(" shows which") - from);
    const std::string script =
        "command=" + quoted + "\neval \"set -- $command\"\nprintf '%s\\0' \"$@\"\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
    launcher::Options options;
    options.program = "/usr/bin/bash";
    options.args = {"--norc", "--noprofile", "-c", script};
    options.out = launcher::Stream::Fd(out[1]);
    launcher::Process bash(options);
    close(out[1]);
    std::string words;
    char chunk[256];
    for (ssize_t count; (count = read(out[0], chunk, sizeof chunk)) > 0;) {
        words.append(chunk, static_cast<size_t>(count));
    }
    close(out[0]);
    if (!bash.Finish() || bash.status() != 0) return "(bash failed)";
    return words;
}

// However odd the name, the command is the check of that very file.
TEST(RefusedLinesHint, TheQuotedCommandIsTheCheckOfTheSameName) {
    if (access("/usr/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed (sh setup.sh test installs it)";
    const std::string names[] = {"mydatabase.txt", "my bank.txt", "it's",   "a\nb",
                                 "$HOME/x",        "-x",          "~/bank", "x'\"$`\\!y",
                                 "\x1b[2J*",       "a;b",         "#bank",  "b\xc3\xa4nk"};
    LoadSummary summary;
    summary.refusedLines = 1;
    for (const std::string& name : names) {
        const std::string hint = db_RefusedLinesHint(name.c_str(), summary);
        SCOPED_TRACE(hint);
        EXPECT_EQ(hint.find_first_of("\n\x1b"), std::string::npos);
        EXPECT_EQ(WordsOfTheQuotedCommand(hint),
                  std::string("abm\0--check\0-d\0", 15) + name + '\0');
    }
}

}  // namespace
