// The real abm with standard streams that fail, a non-blocking standard input, too little
// memory, and the process settings that keep its PINs out of core dumps. Every ending tells the
// truth: a failure is one line on standard error and status 1, never GOODBYE and 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/launcher.h"
#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/read_output.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kMainMenuEnd[] =
    "c - cancel\n--------------------------------------\n\n\n\n\n\n";

// Runs abm in `dir` with the keys file as standard input and standard output and error in
// files; `setUp` then changes what it needs in the child just before exec.
struct AbmRun {
    int rawStatus = 0;
    std::string out;
    std::string err;
};

AbmRun RunAbm(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys,
              const std::function<void()>& setUp) {
    std::ofstream(dir / "keys", std::ios::binary) << keys;
    launcher::Options options;
    options.args = args;
    options.dir = dir;
    options.in = launcher::Stream::Reading("keys");
    options.out = launcher::Stream::Writing("stdout");
    options.err = launcher::Stream::Writing("stderr");
    options.beforeExec = setUp;
    launcher::Process abm(options);
    AbmRun run;
    EXPECT_TRUE(abm.Finish()) << "abm did not end";
    run.rawStatus = abm.rawStatus();
    run.out = ReadFile(dir / "stdout");
    run.err = ReadFile(dir / "stderr");
    return run;
}

void StdoutTo(const char* path) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    close(fd);
}

// Standard output is a pipe whose reader has gone.
void StdoutToAClosedPipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
}

struct StreamCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> setUp;
    bool exits;  // true: exit status; false: killed by `statusOrSignal`
    int statusOrSignal;
    const char* err;     // all of standard error
    const char* outEnd;  // what standard output (a file) ends with, or null: not looked at
};

void PrintTo(const StreamCase& streamCase, std::ostream* out) {
    *out << streamCase.name;
}

class StandardStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, EndTellsTheTruth) {
    const StreamCase& c = GetParam();
    WorkFolder dir("abm-streams", kBank);
    const AbmRun run = RunAbm(dir.path(), c.args, "s12345678e7396ebcc", c.setUp);
    if (c.exits) {
        EXPECT_TRUE(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == c.statusOrSignal)
            << DescribeStatus(run.rawStatus);
    } else {
        EXPECT_TRUE(WIFSIGNALED(run.rawStatus) && WTERMSIG(run.rawStatus) == c.statusOrSignal)
            << DescribeStatus(run.rawStatus);
    }
    EXPECT_EQ(run.err, c.err);
    if (c.outEnd != nullptr) {
        const std::string end = c.outEnd;
        ASSERT_GE(run.out.size(), end.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardStreams,
    testing::Values(
        StreamCase{.name = "stdout_is_dev_full",
                   .args = {},
                   .setUp = [] { StdoutTo("/dev/full"); },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write to standard output: No space left on device\n",
                   .outEnd = nullptr},
        StreamCase{.name = "stdout_closed",
                   .args = {},
                   .setUp = [] { close(STDOUT_FILENO); },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write to standard output: Bad file descriptor\n",
                   .outEnd = nullptr},
        StreamCase{.name = "stdout_reader_gone_sigpipe_ignored",
                   .args = {},
                   .setUp =
                       [] {
                           StdoutToAClosedPipe();
                           signal(SIGPIPE, SIG_IGN);
                       },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write to standard output: Broken pipe\n",
                   .outEnd = nullptr},
        // At its default action SIGPIPE ends the program, as for any program in `abm | head`.
        StreamCase{.name = "stdout_reader_gone_sigpipe_default",
                   .args = {},
                   .setUp = StdoutToAClosedPipe,
                   .exits = false,
                   .statusOrSignal = SIGPIPE,
                   .err = "",
                   .outEnd = nullptr},
        StreamCase{.name = "help_to_dev_full",
                   .args = {"--help"},
                   .setUp = [] { StdoutTo("/dev/full"); },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write to standard output: No space left on device\n",
                   .outEnd = nullptr},
        StreamCase{.name = "version_to_closed_stdout",
                   .args = {"--version"},
                   .setUp = [] { close(STDOUT_FILENO); },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write to standard output: Bad file descriptor\n",
                   .outEnd = nullptr},
        // The record file fails on the first key, before any screen went out; the screens then
        // cannot go out either, and the reason that is said is still the first one.
        StreamCase{.name = "record_fails_while_stdout_is_broken",
                   .args = {"--record", "/dev/full"},
                   .setUp =
                       [] {
                           StdoutToAClosedPipe();
                           signal(SIGPIPE, SIG_IGN);
                       },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot write record file '/dev/full': No space left on device\n",
                   .outEnd = nullptr},
        // /dev/null stands in for the closed standard error: that is nobody's stream, and the
        // record file on /dev/null is no collision with it.
        StreamCase{.name = "record_to_dev_null_stderr_closed",
                   .args = {"--record", "/dev/null"},
                   .setUp = [] { close(STDERR_FILENO); },
                   .exits = true,
                   .statusOrSignal = 0,
                   .err = "",
                   .outEnd = "GOODBYE\n"},
        // The machine is up and shows its first screen; the first read of a key fails.
        StreamCase{.name = "stdin_is_a_directory",
                   .args = {},
                   .setUp =
                       [] {
                           const int root = open("/", O_RDONLY | O_DIRECTORY);
                           if (root < 0 || dup2(root, STDIN_FILENO) < 0) _exit(126);
                           close(root);
                       },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot read keys: Is a directory\n",
                   .outEnd = kMainMenuEnd},
        StreamCase{.name = "stdin_closed",
                   .args = {},
                   .setUp = [] { close(STDIN_FILENO); },
                   .exits = true,
                   .statusOrSignal = 1,
                   .err = "abm: cannot read keys: Bad file descriptor\n",
                   .outEnd = kMainMenuEnd}),
    [](const testing::TestParamInfo<StreamCase>& test) { return std::string(test.param.name); });

// A standard stream closed at start (`abm --journal j >&-`) is held by /dev/null, so the file
// the machine writes never takes its number: no screen (card numbers, balances) goes into the
// journal or the record file, and the run ends as a closed stream always made it end.
TEST(ClosedStandardStream, NeverSendsScreensOrKeysIntoTheFilesItWrites) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int closed;
        const char* err;
        const char* recorded;  // what the record file holds: the keys taken, nothing else
    };
    // From a file, every key is taken before the screens, still buffered, fail to go out.
    constexpr const char kKeys[] = "s12345678e7396ebcc";
    constexpr const char kNoOutput[] =
        "abm: cannot write to standard output: Bad file descriptor\n";
    constexpr const char kNoInput[] = "abm: cannot read keys: Bad file descriptor\n";
    const Case cases[] = {
        {"journal_stdout_closed", {"--journal", "written"}, STDOUT_FILENO, kNoOutput, nullptr},
        {"record_stdout_closed", {"--record", "written"}, STDOUT_FILENO, kNoOutput, kKeys},
        {"journal_stdin_closed", {"--journal", "written"}, STDIN_FILENO, kNoInput, nullptr},
        {"record_stdin_closed", {"--record", "written"}, STDIN_FILENO, kNoInput, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder dir("abm-streams", kBank);
        const int closed = c.closed;
        const AbmRun run = RunAbm(dir.path(), c.args, kKeys, [closed] { close(closed); });
        EXPECT_TRUE(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == 1)
            << DescribeStatus(run.rawStatus);
        EXPECT_EQ(run.err, c.err);
        const std::string written = ReadFile(dir.path() / "written");
        EXPECT_EQ(written.find("ZEL BANK"), std::string::npos) << written.substr(0, 300);
        if (c.recorded != nullptr) {
            EXPECT_EQ(written, c.recorded);
            continue;
        }
        std::istringstream lines(written);
        std::string last;
        for (std::string line; std::getline(lines, line); last = line) {
            EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        }
        EXPECT_NE(last.find(R"("event":"end","how":"error")"), std::string::npos) << written;
    }
}

// A standard input left non-blocking by a parent: a read with no key yet is a wait, not the end
// of the input. The recorded visit, its first key written alone and the rest only once the card
// screen shows (so the machine meets an empty pipe), gives the whole transcript of the visit.
TEST(NonBlockingInput, EveryKeyIsStillActedOn) {
    const fs::path caseDir = fs::path(ABM_CASES_DIR) / "demo_visit";
    WorkFolder dir("abm-streams", ReadFile(caseDir / "mydatabase.txt"));
    const std::string keys = ReadFile(caseDir / "keys");
    ASSERT_EQ(keys.substr(0, 1), "s");

    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
    launcher::Options options;
    options.dir = dir.path();
    options.in = launcher::Stream::Fd(in[0]);
    options.out = launcher::Stream::Fd(out[1]);
    launcher::Process abm(options);
    std::string output;
    ASSERT_EQ(write(in[1], keys.data(), 1), 1);
    EXPECT_TRUE(ReadUntil(out[0], output, "Card#: \n")) << output;
    ASSERT_EQ(write(in[1], keys.data() + 1, keys.size() - 1),
              static_cast<ssize_t>(keys.size() - 1));
    close(in[1]);
    EXPECT_TRUE(ReadToEnd(out[0], output));
    close(out[0]);
    ASSERT_TRUE(abm.Finish());
    const int status = abm.rawStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    EXPECT_TRUE(output == ReadFile(caseDir / "expected.out"))
        << "the visit's transcript differs; got " << output.size() << " bytes, ending:\n"
        << output.substr(output.size() > 400 ? output.size() - 400 : 0);
}

// The reader of standard output goes away after the main menu is drawn (SIGPIPE ignored), and c
// is typed: only the last screen, GOODBYE, cannot be written. The run ends with status 1, and
// the journal's end says "error", not "cancel".
TEST(LastScreen, ThatCannotBeWrittenEndsTheJournalAsAnError) {
    WorkFolder dir("abm-streams", kBank);
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    launcher::Options options;
    options.args = {"--journal", "journal.jsonl"};
    options.dir = dir.path();
    options.in = launcher::Stream::Fd(in[0]);
    options.out = launcher::Stream::Fd(out[1]);
    options.err = launcher::Stream::Writing("stderr");
    options.beforeExec = [] { signal(SIGPIPE, SIG_IGN); };
    launcher::Process abm(options);
    std::string output;
    EXPECT_TRUE(ReadUntil(out[0], output, kMainMenuEnd)) << output;
    close(out[0]);
    ASSERT_EQ(write(in[1], "c", 1), 1);
    close(in[1]);
    ASSERT_TRUE(abm.Finish());
    const int status = abm.rawStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(ReadFile(dir.path() / "stderr"),
              "abm: cannot write to standard output: Broken pipe\n");
    const std::string journal = ReadFile(dir.path() / "journal.jsonl");
    ASSERT_FALSE(journal.empty());
    const size_t lastLine = journal.rfind('\n', journal.size() - 2);
    const std::string last = journal.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_NE(last.find(R"("event":"end","how":"error"})"), std::string::npos) << journal;
    EXPECT_EQ(journal.find(R"("how":"cancel")"), std::string::npos) << journal;
}

// While the machine runs, its limits say no core file of any size (soft and hard), and it is
// not dumpable: the files of its /proc directory belong to root although it runs as another
// user (as root, the test runs it as nobody).
TEST(ProtectedMemory, NoCoreFileAndNotDumpable) {
    const bool asRoot = geteuid() == 0;
    WorkFolder dir("abm-streams", kBank);
    // Readable for the user abm runs as.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(dir.path() / "mydatabase.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    launcher::Options options;
    options.dir = dir.path();
    options.in = launcher::Stream::Fd(in[0]);
    options.out = launcher::Stream::Fd(out[1]);
    options.beforeExec = [asRoot] {
        if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    };
    launcher::Process abm(options);
    std::string output;
    const bool up = ReadUntil(out[0], output, kMainMenuEnd);
    const std::string proc = "/proc/" + std::to_string(abm.pid());
    const std::string limits = ReadFile(proc + "/limits");
    struct stat owner = {};
    const int statResult = stat((proc + "/status").c_str(), &owner);
    close(in[1]);  // the end of input: GOODBYE
    EXPECT_TRUE(ReadToEnd(out[0], output));
    close(out[0]);
    ASSERT_TRUE(abm.Finish());
    const int status = abm.rawStatus();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
        GTEST_SKIP() << "cannot run abm as another user here: no test of its dumpable flag";
    }
    // A clone in root's home (mode 0700) leaves the binary out of the other user's reach.
    if (asRoot && WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty()) {
        GTEST_SKIP() << "the user nobody cannot run " << ABM_BINARY
                     << " (a folder on its path is closed to others): no test of its dumpable flag";
    }
    ASSERT_TRUE(up) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);

    std::istringstream lines(limits);
    std::string coreLine;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Max core file size", 0) == 0) coreLine = line;
    }
    std::istringstream fields(coreLine.substr(std::strlen("Max core file size")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << coreLine;
    EXPECT_EQ(hard, "0") << coreLine;

    ASSERT_EQ(statResult, 0);
    EXPECT_EQ(owner.st_uid, 0u) << proc << " belongs to the user abm runs as: it is dumpable";
}

// Memory exhausted while the bank loads (every PIN of this bank is 2 MiB long, and the address
// space allows for far fewer) is the failed record's diagnostic, one line on standard error and
// status 1, not an abort and never a machine on the customers that fitted.
TEST(OutOfMemory, IsReportedAndEndsWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space and reports a failed "
                    "allocation itself: this test runs in the plain build";
#else
    std::string bank;
    const std::string longPIN(2u << 20, '7');
    for (int card = 10000001; card <= 10000016; ++card) {
        bank += "AddCustomer " + std::to_string(card) + " " + longPIN + "\n";
    }
    WorkFolder dir("abm-streams", bank);
    const AbmRun run = RunAbm(dir.path(), {}, "c", [] {
        const struct rlimit limit = {24u << 20, 24u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    });
    EXPECT_TRUE(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == 1)
        << DescribeStatus(run.rawStatus);
    // The first customer whose PIN finds no room says so, and the start stops there.
    EXPECT_EQ(run.out, "Couldn't malloc while adding cusomer.\n");
    EXPECT_EQ(run.err, "abm: cannot read database file 'mydatabase.txt': Cannot allocate memory\n");
#endif
}

// Address-space limits from just below where the machine can be loaded at all to where it runs
// to its end, a page apart: memory runs out at every point of the start in turn. Each run ends
// with status 0, or status 1 and its one line, never an abort or a signal; when it ran out
// before the machine started, no file it made is left behind, and a journal it leaves holds only
// whole lines.
TEST(OutOfMemory, AtAnyPointOfTheStartEndsWithItsLineAndLeavesNoFileBehind) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: this test runs in the "
                        "plain build";
    }
    WorkFolder dir("abm-streams", kBank);
    const std::vector<std::string> args = {"--journal", "journal", "--record", "record"};
    const auto runUnder = [&](size_t kib) {
        std::error_code ignored;
        fs::remove(dir.path() / "journal", ignored);
        fs::remove(dir.path() / "record", ignored);
        return RunAbm(dir.path(), args, "s12345678e7396ebcc", [kib] {
            const rlim_t bytes = static_cast<rlim_t>(kib) << 10;
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        });
    };
    // Status 127 is the dynamic loader's, which found no room for the program or its libraries
    // ("error while loading shared libraries", "cannot allocate TLS data structures"): abm
    // itself never ends so.
    const auto loaded = [](const AbmRun& run) {
        return !(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == 127);
    };
    const auto ranToItsEnd = [](const AbmRun& run) {
        return WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == 0;
    };
    // The least limit, to 64 KiB, at which the run ends well (1 GiB always does).
    size_t low = 1024, high = 1 << 20;
    ASSERT_TRUE(ranToItsEnd(runUnder(high)));
    while (high - low > 64) {
        const size_t middle = (low + high) / 2;
        (ranToItsEnd(runUnder(middle)) ? high : low) = middle;
    }
    int outOfMemoryAtStart = 0;
    int belowTheLoader = 0;
    for (size_t kib = high; kib > 4 && belowTheLoader < 8; kib -= 4) {
        SCOPED_TRACE("address space of " + std::to_string(kib) + " KiB");
        const AbmRun run = runUnder(kib);
        if (!loaded(run)) {
            ++belowTheLoader;
            continue;
        }
        belowTheLoader = 0;
        ASSERT_TRUE(WIFEXITED(run.rawStatus)) << DescribeStatus(run.rawStatus) << "\n" << run.err;
        const int status = WEXITSTATUS(run.rawStatus);
        ASSERT_TRUE(status == 0 || status == 1) << DescribeStatus(run.rawStatus) << "\n" << run.err;
        const bool journalLeft = fs::exists(dir.path() / "journal");
        const std::string journal = ReadFile(dir.path() / "journal");
        EXPECT_TRUE(journal.empty() || journal.back() == '\n') << journal;
        std::istringstream lines(journal);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        }
        if (status == 0) continue;
        EXPECT_TRUE(run.err == "abm: out of memory\n" ||
                    run.err == "abm: cannot read database file 'mydatabase.txt': Cannot allocate "
                               "memory\n")
            << run.err;
        // A journal left behind is that of a machine that started, and says how it ended.
        if (journalLeft) {
            EXPECT_NE(journal.find(R"("event":"end","how":"error")"), std::string::npos) << journal;
        } else {
            EXPECT_FALSE(fs::exists(dir.path() / "record")) << "a record file without its journal";
            if (run.err == "abm: out of memory\n") ++outOfMemoryAtStart;
        }
    }
    EXPECT_GE(belowTheLoader, 8) << "the sweep never reached a limit too small to load abm";
    EXPECT_GT(outOfMemoryAtStart, 0) << "no limit ran out of memory before the machine started";
}

// In the child, before exec: a file-size limit (ulimit -f) of `bytes`.
void LimitFileSize(rlim_t bytes) {
    const struct rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
#ifdef ABM_COVERAGE
    // The limit would cut the shared coverage counters short: this run's go to a folder of its
    // own, and are lost.
    setenv("GCOV_PREFIX", "counters-cut-short", 1);
#endif
}

// A file-size limit (ulimit -f) that the journal or the record file reaches: the write fails
// and is said, as a full disk is, instead of a signal ending the run; the journal keeps only
// whole lines, and the record file every key that fitted. The files are filled up to just
// below the limit, which standard output and error stay far from.
TEST(FileSizeLimit, IsAWriteThatFailsAndIsSaid) {
    constexpr size_t kLimit = 64 << 10;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        std::string filled;  // its bytes before the run, just below the limit
        const char* err;
        std::string after;  // its bytes after the run
    };
    std::string wholeLines;
    for (int seq = 1; wholeLines.size() + 100 < kLimit; ++seq) {
        wholeLines += R"({"seq":)" + std::to_string(seq) +
                      R"(,"time":"2026-12-22T04:05:06.826Z","event":"day","day":1})"
                      "\n";
    }
    const std::string keys(kLimit - 3, 'x');
    const Case cases[] = {
        {"journal",
         {"--journal", "file"},
         "file",
         wholeLines,
         "abm: cannot write journal 'file': File too large\n",
         wholeLines},
        {"record",
         {"--record", "file"},
         "file",
         keys,
         "abm: cannot write record file 'file': File too large\n",
         keys + "s12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder dir("abm-streams", kBank);
        std::ofstream(dir.path() / c.file, std::ios::binary) << c.filled;
        fs::permissions(dir.path() / c.file, fs::perms::owner_read | fs::perms::owner_write);
        const AbmRun run =
            RunAbm(dir.path(), c.args, "s12345678e7396ebcc", [] { LimitFileSize(kLimit); });
        EXPECT_TRUE(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == 1)
            << DescribeStatus(run.rawStatus);
        EXPECT_EQ(run.err, c.err);
        const std::string after = ReadFile(dir.path() / c.file);
        EXPECT_TRUE(after == c.after)
            << after.size() << " bytes, ending "
            << after.substr(after.size() - std::min<size_t>(80, after.size()));
    }
}

// A name holding a newline and a DEL, in every message that names a file: each shows it in
// shell quoting with C escapes, on one line, never the raw bytes.
TEST(QuotedNames, EveryMessageShowsANameWithControlBytesEscaped) {
    constexpr size_t kLimit = 64 << 10;
    const std::string name = "a\nb\x7f";
    const std::string quoted = R"('a'$'\n''b'$'\177')";
    const std::string recording = "r\nc\x7f";
    const std::string quotedRecording = R"('r'$'\n''c'$'\177')";
    const auto privateFile = [](const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    };
    struct Case {
        const char* name;
        // Makes the files in the folder; returns the options.
        std::function<std::vector<std::string>(const fs::path&)> setUp;
        std::function<void()> inChild;
        int status;
        std::string err;
        std::string outStart = "";  // what standard output begins with
    };
    const Case cases[] = {
        {"record_file_refused",
         [&](const fs::path& d) {
             mkfifo((d / name).c_str(), 0600);
             return std::vector<std::string>{"--record", name};
         },
         nullptr, 1, "abm: cannot open record file " + quoted + ": it is a FIFO with no reader\n"},
        {"journal_refused",
         [&](const fs::path& d) {
             std::ofstream(d / name) << "";
             fs::permissions(d / name, static_cast<fs::perms>(0666));
             return std::vector<std::string>{"--journal", name};
         },
         nullptr, 1,
         "abm: cannot open journal " + quoted + ": group or others may write it (mode 0666)\n"},
        {"journal_write_failure",
         [&](const fs::path& d) {
             privateFile(d / name, std::string(kLimit - 2, 'x') + "\n");
             return std::vector<std::string>{"--journal", name};
         },
         [] { LimitFileSize(kLimit); }, 1,
         "abm: cannot write journal " + quoted + ": File too large\n"},
        {"record_file_write_failure",
         [&](const fs::path& d) {
             privateFile(d / name, std::string(kLimit, 'x'));
             return std::vector<std::string>{"--record", name};
         },
         [] { LimitFileSize(kLimit); }, 1,
         "abm: cannot write record file " + quoted + ": File too large\n"},
        {"torn_tail_cut",
         [&](const fs::path& d) {
             privateFile(d / name, R"({"seq":1,"ti)");
             return std::vector<std::string>{"--journal", name};
         },
         nullptr, 0,
         "abm: journal " + quoted + " ended in an incomplete line: its 12 bytes were cut off\n"},
        {"resume_of_a_recording_too_large",
         [&](const fs::path& d) {
             privateFile(d / name, "");
             fs::resize_file(d / name, (uintmax_t{64} << 20) + 1);
             return std::vector<std::string>{"--resume", name};
         },
         nullptr, 1,
         "abm: cannot resume: the recording " + quoted +
             " is too large to resume (over 67108864 bytes)\n"},
        {"resume_that_does_not_match",
         [&](const fs::path& d) {
             privateFile(d / recording, "c");
             struct stat status {};
             stat((d / recording).c_str(), &status);
             // The start of a run on this recording, of another bank than the one loaded.
             privateFile(d / name, R"({"seq":1,"time":"2026-12-22T04:05:06.826Z",)"
                                   R"("run":"0123456789abcdef","event":"start",)"
                                   R"("database":"other.txt","customers":7,"refused_lines":0,)"
                                   R"("recording":")" +
                                       std::to_string(status.st_dev) + ":" +
                                       std::to_string(status.st_ino) + "\"}\n");
             return std::vector<std::string>{"--resume", recording, "--journal", name};
         },
         nullptr, 1,
         "abm: cannot resume: the journal " + quoted + " does not match the recording " +
             quotedRecording + "\n"},
        {"check_line_prefix",
         [&](const fs::path& d) {
             std::ofstream(d / name) << "Bogus 1\n";
             return std::vector<std::string>{"--check", "-d", name};
         },
         nullptr, 1, "", quoted + ":1: error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder dir("abm-streams", kBank);
        const std::vector<std::string> args = c.setUp(dir.path());
        const AbmRun run = RunAbm(dir.path(), args, "s12345678e7396ebcc", c.inChild);
        EXPECT_TRUE(WIFEXITED(run.rawStatus) && WEXITSTATUS(run.rawStatus) == c.status)
            << DescribeStatus(run.rawStatus);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out.substr(0, 300);
    }
}

// A non-blocking standard output that fills up (a pipe nobody reads for a while) is waited on:
// the whole dump of a large bank comes out, and the run ends as always.
TEST(NonBlockingOutput, IsWaitedOnAndNothingIsLost) {
    std::string bank;
    char line[96];
    constexpr int kCards = 3000;
    for (int card = 10000000; card < 10000000 + kCards; ++card) {
        std::snprintf(line, sizeof line, "AddCustomer %d 1234\nAddAccount %d 0 1000%08d\n", card,
                      card, card);
        bank += line;
    }
    WorkFolder dir("abm-streams", bank);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    launcher::Options options;
    options.dir = dir.path();
    options.in = launcher::Stream::Null();
    options.out = launcher::Stream::Fd(output[1]);
    options.beforeExec = [] {
        if (fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK) != 0) {
            _exit(126);
        }
    };
    launcher::Process abm(options);
    // Nothing is read until the machine has filled the pipe and must wait.
    WaitUntil([&] {
        int queued = 0;
        return ioctl(output[0], FIONREAD, &queued) == 0 && queued >= 65536;
    });
    std::string text;
    ReadToEnd(output[0], text);
    close(output[0]);
    ASSERT_TRUE(abm.Finish());
    const int status = abm.rawStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    EXPECT_EQ(Occurrences(text, "\tCard="), static_cast<size_t>(kCards));
    EXPECT_EQ(text.substr(text.size() - std::min<size_t>(text.size(), 8)), "GOODBYE\n");
}

}  // namespace
