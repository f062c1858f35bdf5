// The real abm at start-up where a transcript cannot reach: bank files that are FIFOs, pipes,
// devices, sockets or unreadable, a bank whose reading runs out of memory part-way, the
// recording of keys with its replay, and the files it writes refused where they would harm what
// it reads or shows or someone else's file. Every wait has a generous limit and ends as soon as the
// awaited thing happens.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/launcher.h"
#include "support/read_file.h"
#include "support/read_output.h"
#include "support/undumpable.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kBank[] = "AddCustomer 12345678 1234\n"
                               "AddAccount 12345678 1 100000000002\n"
                               "AddCash 12345678 100000000002 75.50\n";

// What the load of kBank prints.
constexpr const char kBankDump[] =
    "\nlinklist_debug_printList:\n"
    "\n\tCard=12345678\n\tPIN=****\n\tPINAttemptsToday=0\n\tWithdrawnToday=$0.000000\n"
    "\tCard enabled\n"
    "\t-->\tSavings account:  $75.500000\n\t\t\tAccount number: 100000000002\n"
    "\t-------------------------------------------\n\n";

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder for one test, removed with everything in it.
class StartUp : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    WorkFolder folder_{"abm-startup"};
    const fs::path& dir = folder_.path();
};

using launcher::KeysOnAPipe;

struct Finished {
    bool ended;  // false: killed after kPatience
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

constexpr const char kAbm[] = ABM_BINARY;

// One abm process in `dir`, its standard output and error into files there. A cap on its memory
// keeps a run that reads without end from taking the machine with it.
class Abm {
public:
    struct Setup {
        std::vector<std::string> args;
        int input = -1;              // standard input; closed here; -1 for /dev/null
        int passOn = -1;             // a descriptor the machine gets as number kPassedOn
        size_t memoryMiB = 512;      // the cap on memory
        std::string program = kAbm;  // or a program that runs it (strace)
    };
    static constexpr int kPassedOn = 10;

    Abm(const fs::path& dir, const Setup& setup) : dir_(dir), process_(OptionsOf(dir, setup)) {}

    bool started() const { return process_.started(); }
    pid_t pid() const { return process_.pid(); }

    // Waits until `ready` holds or the machine ends, within kPatience; true when `ready` held.
    bool WaitUntil(const std::function<bool()>& ready) { return process_.WaitUntil(ready); }

    void Kill() { process_.Kill(); }

    // Waits for the end, killing the machine after kPatience.
    Finished Finish() {
        const bool ended = process_.Finish();
        return {ended, process_.status(), ReadFile(dir_ / ".stdout"), ReadFile(dir_ / ".stderr")};
    }

private:
    static launcher::Options OptionsOf(const fs::path& dir, const Setup& setup) {
        launcher::Options options;
        options.program = setup.program;
        options.args = setup.args;
        options.dir = dir;
        options.in =
            setup.input >= 0 ? launcher::Stream::Fd(setup.input) : launcher::Stream::Null();
        options.out = launcher::Stream::Writing(".stdout");
        options.err = launcher::Stream::Writing(".stderr");
        if (setup.passOn >= 0) options.passOn.emplace_back(setup.passOn, kPassedOn);
        options.memoryMiB = setup.memoryMiB;
        return options;
    }

    fs::path dir_;
    launcher::Process process_;
};

Finished RunAbm(const fs::path& dir, const Abm::Setup& setup) {
    Abm abm(dir, setup);
    EXPECT_TRUE(abm.started());
    return abm.Finish();
}

// The sanitizers say so on standard error when they refuse an allocation for the cap; that line
// is theirs, not the machine's.
std::string WithoutAllocationWarnings(const std::string& err) {
    if (!kSanitized) return err;
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("==") &&
            line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos) {
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

std::string CannotOpen(const std::string& path, const std::string& reason) {
    return "abm: cannot open database file '" + path + "': " + reason + "\n";
}

// --- the bank file --------------------------------------------------------------------------

TEST_F(StartUp, WhatIsNoFileToReadIsRefusedAtOnceWithItsReason) {
    fs::create_directory(dir / "banks");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "bank.sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        std::string reason;
    };
    // /dev/zero and /dev/urandom never end: read as files they would load forever.
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"bank.sock", "not a regular file"},
        {"banks", "Is a directory"},
        {"banks/", "Is a directory"},
        {"missing.txt", "No such file or directory"},
        {"banks/missing/bank.txt", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Finished run = RunAbm(dir, {{"-d", c.path}, KeysOnAPipe("c")});
        ASSERT_TRUE(run.ended) << "still running after " << kPatience.count() << " s";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "couldn't open database file\n");
        EXPECT_EQ(run.err, CannotOpen(c.path, c.reason));
    }
    close(listener);
}

TEST_F(StartUp, AFileWithoutReadPermissionSaysPermissionDenied) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root, which opens any file whatever its mode: the "
                        "permission-denied case cannot happen here";
    }
    WriteFile(dir / "mydatabase.txt", kBank);
    fs::permissions(dir / "mydatabase.txt", fs::perms::none);
    const Finished run = RunAbm(dir, {{}, KeysOnAPipe("c")});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "couldn't open database file\n");
    EXPECT_EQ(run.err, CannotOpen("mydatabase.txt", "Permission denied"));
}

TEST_F(StartUp, ANamedFifoWaitsForItsWriterAndLoads) {
    ASSERT_EQ(mkfifo((dir / "bank.fifo").c_str(), 0600), 0);
    Abm abm(dir, {{"-d", "bank.fifo"}, KeysOnAPipe("c")});
    ASSERT_TRUE(abm.started());
    // The machine is started before there is a writer; the FIFO opens for writing once it
    // waits at the other end.
    int writer = -1;
    EXPECT_TRUE(abm.WaitUntil([&] {
        writer = open((dir / "bank.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    ASSERT_GE(writer, 0) << "abm never opened the FIFO";
    const std::string bank = kBank;
    EXPECT_EQ(write(writer, bank.data(), bank.size()), static_cast<ssize_t>(bank.size()));
    close(writer);
    const Finished run = abm.Finish();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, std::strlen(kBankDump)), kBankDump);
    EXPECT_TRUE(run.out.ends_with("GOODBYE\n")) << run.out;
}

// What the descriptors of a running process name: "pipe:[N]", paths of files.
std::vector<std::string> OpenFilesOf(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) names.push_back(target.string());
    }
    return names;
}

TEST_F(StartUp, TheBankFileIsClosedOnceLoaded) {
    if (const std::string why = WhyAbmCannotBeLookedInto(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        fs::path bank;  // the file the machine reads, under the folder
    };
    fs::create_directory(dir / "banks");
    WriteFile(dir / "banks" / "north.txt", kBank);
    fs::create_symlink("banks/north.txt", dir / "link.txt");
    WriteFile(dir / "mydatabase.txt", kBank);
    const Case cases[] = {
        {"the default bank", {}, "mydatabase.txt"},
        {"a link to a bank", {"-d", "link.txt"}, "banks/north.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys on a pipe that stays open: the machine waits at the main menu.
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        struct stat keys {};
        ASSERT_EQ(fstat(ends[0], &keys), 0);
        const std::string keysPipe = "pipe:[" + std::to_string(keys.st_ino) + "]";
        Abm abm(dir, {c.args, ends[0]});
        ASSERT_TRUE(abm.started());
        EXPECT_TRUE(abm.WaitUntil([&] {
            return ReadFile(dir / ".stdout").find("i - increment day\nc - cancel\n") !=
                   std::string::npos;
        })) << ReadFile(dir / ".stdout");
        const std::vector<std::string> open = OpenFilesOf(abm.pid());
        // The keys' pipe is seen, so the list is the machine's.
        const auto names = [&open](const std::string& file) {
            return std::find(open.begin(), open.end(), file) != open.end();
        };
        ASSERT_TRUE(names(keysPipe)) << testing::PrintToString(open);
        EXPECT_FALSE(names(fs::canonical(dir / c.bank).string())) << testing::PrintToString(open);
        ASSERT_EQ(write(ends[1], "c", 1), 1);
        close(ends[1]);
        const Finished run = abm.Finish();
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.ends_with("GOODBYE\n")) << run.out;
    }
}

TEST_F(StartUp, APipeLoadsAsAShellsProcessSubstitutionGivesIt) {
    // What `abm -d <(generate-bank)` hands the machine: /dev/fd/N, the read end of a pipe.
    const int bank = KeysOnAPipe(kBank);
    ASSERT_GE(bank, 0);
    const std::string path = "/dev/fd/" + std::to_string(Abm::kPassedOn);
    Abm::Setup setup{{"-d", path}, KeysOnAPipe("c")};
    setup.passOn = bank;
    const Finished run = RunAbm(dir, setup);
    close(bank);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, std::strlen(kBankDump)), kBankDump);
    EXPECT_TRUE(run.out.ends_with("GOODBYE\n")) << run.out;
}

TEST_F(StartUp, MemoryExhaustedPartWayNeverRunsOnHalfABank) {
    // A good first line, then 4 GiB of NUL bytes without a line feed: a line that cannot fit the
    // memory the machine is given. The file is sparse, so it costs no disk.
    WriteFile(dir / "mydatabase.txt", "AddCustomer 12345678 1234\n");
    ASSERT_EQ(truncate((dir / "mydatabase.txt").c_str(), off_t{4} << 30), 0);
    Abm::Setup setup{{}, KeysOnAPipe("c")};
    setup.memoryMiB = 128;
    const Finished run = RunAbm(dir, setup);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    // Neither the dump nor a menu: the bank was never complete.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(WithoutAllocationWarnings(run.err),
              "abm: cannot read database file 'mydatabase.txt': Cannot allocate memory\n");
}

// The bank that the smallest address space to load it is measured on (abm_bench_tool limit):
// 20,000 cards in 100,000 lines, each card's five lines together.
std::string TwentyThousandCards() {
    std::string bank;
    for (int card = 10000000; card < 10020000; ++card) {
        const std::string number = std::to_string(card);
        const std::string chequing = "1" + number + "000";
        const std::string savings = "1" + number + "001";
        bank += "AddCustomer " + number + " 1234\n";
        bank += "AddAccount " + number + " 0 " + chequing + "\n";
        bank += "AddAccount " + number + " 1 " + savings + "\n";
        bank += "AddCash " + number + " " + chequing + " 1250.75\n";
        bank += "AddCheque " + number + " " + savings + " 312.40\n";
    }
    return bank;
}

// An address space that holds part of the bank: the record operation whose allocation failed
// says so, once, and the start stops there, before the dump and the menu, the journal ending
// with "error". 12 MiB, in which the machine loaded this bank before its heap grew in large
// steps, still loads all of it: the large steps give way when they do not fit.
TEST_F(StartUp, MemoryForPartOfTheBankStopsTheStartAndEnoughLoadsAllOfIt) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space and have a heap of "
                        "their own: this test runs in the plain build";
    }
    WriteFile(dir / "mydatabase.txt", TwentyThousandCards());
    Abm::Setup tooLittle{{"--journal", "journal"}, KeysOnAPipe("c")};
    tooLittle.memoryMiB = 8;
    const Finished failed = RunAbm(dir, tooLittle);
    ASSERT_TRUE(failed.ended);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err,
              "abm: cannot read database file 'mydatabase.txt': Cannot allocate memory\n");
    // One diagnostic, of whichever record could not be made, and nothing after it.
    const bool oneDiagnostic = failed.out == "Couldn't malloc while adding cusomer.\n" ||
                               failed.out == "linklist_add_account: Couldn't malloc.\n" ||
                               failed.out ==
                                   "linklist_AddHeldCheque: Couldn't malloc for new cheque "
                                   "storage.\n";
    EXPECT_TRUE(oneDiagnostic) << failed.out.substr(0, 2000);
    const std::string journal = ReadFile(dir / "journal");
    EXPECT_EQ(journal.find("\"start\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"how\":\"error\""), std::string::npos) << journal;

    fs::remove(dir / "journal");
    Abm::Setup enough{{"--journal", "journal"}, KeysOnAPipe("c")};
    enough.memoryMiB = 12;
    const Finished loaded = RunAbm(dir, enough);
    ASSERT_TRUE(loaded.ended);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(Occurrences(loaded.out, "\tCard="), 20000u);
    EXPECT_EQ(Occurrences(loaded.out, "Couldn't malloc"), 0u);
    EXPECT_TRUE(loaded.out.ends_with("GOODBYE\n"));
    EXPECT_NE(ReadFile(dir / "journal").find("\"customers\":20000"), std::string::npos);
}

// --- recording the keys ---------------------------------------------------------------------

// A visit of card 12345678: the balance of its account, back to the main menu, a new day.
constexpr const char kVisit[] = "s12345678e1234eb1xccix";

TEST_F(StartUp, RecordGivesBackEveryKeyTakenAndReplaysTheSameScreens) {
    WriteFile(dir / "mydatabase.txt", kBank);
    const Finished recorded = RunAbm(dir, {{"--record", "visit.keys"}, KeysOnAPipe(kVisit)});
    ASSERT_TRUE(recorded.ended);
    EXPECT_EQ(recorded.status, 0);
    EXPECT_EQ(recorded.err, "");
    ASSERT_NE(recorded.out.find("Available balance: $     75.50"), std::string::npos)
        << "the visit did not reach the balance:\n"
        << recorded.out;
    EXPECT_EQ(ReadFile(dir / "visit.keys"), kVisit);
    struct stat status;
    ASSERT_EQ(stat((dir / "visit.keys").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << std::oct << (status.st_mode & 0777);

    const int replay = open((dir / "visit.keys").c_str(), O_RDONLY);
    ASSERT_GE(replay, 0);
    const Finished replayed = RunAbm(dir, {{}, replay});
    ASSERT_TRUE(replayed.ended);
    EXPECT_EQ(replayed.status, recorded.status);
    EXPECT_EQ(replayed.out, recorded.out);
}

TEST_F(StartUp, RecordAppendsOnlyTheKeysTheMachineTook) {
    WriteFile(dir / "mydatabase.txt", kBank);
    WriteFile(dir / "visit.keys", "earlier ");
    fs::permissions(dir / "visit.keys", fs::perms::owner_read | fs::perms::owner_write);
    // A new day and its notice, then c in the main menu: the keys after it are never taken.
    const Finished run = RunAbm(dir, {{"--record", "visit.keys"},
                                      KeysOnAPipe("ixc"
                                                  "s1234")});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("GOODBYE\n")) << run.out;
    EXPECT_EQ(ReadFile(dir / "visit.keys"), "earlier ixc");
}

TEST_F(StartUp, RecordHasEachKeyBeforeTheNextIsAwaited) {
    // Keys on a pipe that stays open: the machine waits for more, and a crash then must not
    // lose what was typed so far.
    WriteFile(dir / "mydatabase.txt", kBank);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Abm abm(dir, {{"--record", "visit.keys"}, ends[0]});
    ASSERT_TRUE(abm.started());
    ASSERT_EQ(write(ends[1], "s1234", 5), 5);
    EXPECT_TRUE(abm.WaitUntil([&] { return ReadFile(dir / "visit.keys") == "s1234"; }))
        << ReadFile(dir / "visit.keys");
    abm.Kill();
    const Finished run = abm.Finish();
    close(ends[1]);
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(ReadFile(dir / "visit.keys"), "s1234");
}

TEST_F(StartUp, RecordRefusesTheFileTheKeysComeFrom) {
    // Each key appended to the file being read would be read again: the keys would never end.
    WriteFile(dir / "mydatabase.txt", kBank);
    WriteFile(dir / "visit.keys", "i");
    const int keys = open((dir / "visit.keys").c_str(), O_RDONLY);
    ASSERT_GE(keys, 0);
    const Finished run = RunAbm(dir, {{"--record", "visit.keys"}, keys});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "abm: cannot open record file 'visit.keys': it is the standard input\n");
    EXPECT_EQ(ReadFile(dir / "visit.keys"), "i");
}

// One machine per recording: while one runs on it, a second is refused at once, by whatever name
// it is given (a hard link, a descriptor of the file, a resume), and writes nothing to it; the
// first goes on as if nothing had happened.
TEST_F(StartUp, ARecordingInUseIsRefusedToASecondMachineHoweverItIsNamed) {
    WriteFile(dir / "mydatabase.txt", kBank);
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    Abm first(dir, {{"--record", "day.keys"}, keys[0]});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(write(keys[1], "s1234", 5), 5);
    ASSERT_TRUE(first.WaitUntil([&] { return ReadFile(dir / "day.keys") == "s1234"; }));
    fs::create_hard_link(dir / "day.keys", dir / "link.keys");
    const fs::path second = dir / "second";
    fs::create_directory(second);
    WriteFile(second / "mydatabase.txt", kBank);
    const std::string inUse =
        "another machine (process " + std::to_string(first.pid()) + ") is using it\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"its name", {"--record", "../day.keys"}, "abm: cannot open record file '../day.keys': "},
        {"a hard link",
         {"--record", "../link.keys"},
         "abm: cannot open record file '../link.keys': "},
        {"a descriptor of it",
         {"--record", "/dev/fd/10"},
         "abm: cannot open record file '/dev/fd/10': "},
        {"a resume with a new journal",
         {"--resume", "../day.keys", "--journal", "new.jsonl"},
         "abm: cannot open record file '../day.keys': "},
    };
    const int descriptor = open((dir / "day.keys").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        Abm::Setup setup{given.args, KeysOnAPipe(kVisit)};
        setup.passOn = descriptor;
        const Finished refused = RunAbm(second, setup);
        ASSERT_TRUE(refused.ended);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, given.err + inUse);
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(fs::exists(second / "new.jsonl"));
        EXPECT_EQ(ReadFile(dir / "day.keys"), "s1234");
    }
    close(descriptor);
    ASSERT_EQ(write(keys[1], "c", 1), 1);
    close(keys[1]);
    const Finished run = first.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "day.keys"), "s1234c");
}

// --- what the files it writes may never be ----------------------------------------------------

// Every line of a journal is a whole JSON object, and the text ends with a newline.
void ExpectWholeLines(const std::string& journal) {
    EXPECT_TRUE(journal.empty() || journal.back() == '\n') << journal;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << "not a whole line: " << line;
    }
}

// A case: what it sets up in the folder (returning the options after `-d bank.txt`), and what
// the refusal says.
struct Refusal {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir)> setUp;
    std::string err;
    std::vector<std::string> unchanged = {};  // files that must keep their bytes (the bank always)
    std::vector<std::string> absent = {};     // files that must not be there afterwards
    bool asRoot = false;                      // the case needs a file of another owner
};

std::vector<std::string> Options(std::initializer_list<std::string> options) {
    return options;
}

// A case that needs nothing set up but its options.
std::function<std::vector<std::string>(const fs::path&)> Given(
    std::initializer_list<std::string> options) {
    return [given = std::vector<std::string>(options)](const fs::path&) { return given; };
}

constexpr const char kVictim[] = "someone else's file\n";

// Keys that would be an attack if they reached the bank file: a whole valid line.
constexpr const char kAttack[] = "AddCash 12345678 100000000002 999999\nc";

TEST_F(StartUp, FilesItWritesAreRefusedBeforeAnythingIsWrittenOrDrawn) {
    int terminal = -1;  // the master side of a pseudo-terminal, kept open for its case
    int holder = -1;    // held for its case: a record file locked as a running machine locks it, or
                        // the reader of a FIFO
    const auto hold = [&](const fs::path& path) {
        holder = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        return holder >= 0 && flock(holder, LOCK_EX | LOCK_NB) == 0;
    };
    const std::string heldByThis =
        "another machine (process " + std::to_string(getpid()) + ") is using it\n";
    const auto write0600 = [](const fs::path& path, const std::string& content) {
        WriteFile(path, content);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    };
    const Refusal cases[] = {
        {"record_is_the_bank_file", Given({"--record", "bank.txt"}),
         "abm: cannot open record file 'bank.txt': it is the bank file\n"},
        {"journal_is_the_bank_file", Given({"--journal", "bank.txt"}),
         "abm: cannot open journal 'bank.txt': it is the bank file\n"},
        {"record_is_a_hard_link_to_the_bank",
         [](const fs::path& d) {
             fs::create_hard_link(d / "bank.txt", d / "keys");
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': it is the bank file\n"},
        {"journal_is_a_hard_link_to_the_bank",
         [](const fs::path& d) {
             fs::create_hard_link(d / "bank.txt", d / "j");
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': it is the bank file\n"},
        {"journal_at_the_bank_path_that_is_missing",
         [](const fs::path& d) {
             fs::remove(d / "bank.txt");
             return Options({"--journal", "bank.txt"});
         },
         "abm: cannot open journal 'bank.txt': it is the bank file\n",
         {},
         {"bank.txt"}},
        {"record_is_a_symbolic_link_to_the_bank",
         [](const fs::path& d) {
             fs::create_symlink("bank.txt", d / "keys");
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': it is a symbolic link; name the file itself\n"},
        {"journal_is_a_symbolic_link_to_another_file",
         [&](const fs::path& d) {
             write0600(d / "victim", kVictim);
             fs::create_symlink(d / "victim", d / "j");
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': it is a symbolic link; name the file itself\n",
         {"victim"}},
        {"journal_is_a_dangling_symbolic_link",
         [](const fs::path& d) {
             fs::create_symlink(d / "made", d / "j");
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': it is a symbolic link; name the file itself\n",
         {},
         {"made"}},
        {"record_and_journal_are_one_new_file",
         Given({"--record", "both", "--journal", "both"}),
         "abm: cannot open record file 'both': it is the journal\n",
         {},
         {"both"}},
        {"record_and_journal_are_hard_links",
         [&](const fs::path& d) {
             write0600(d / "both", kVictim);
             fs::create_hard_link(d / "both", d / "other");
             return Options({"--record", "both", "--journal", "other"});
         },
         "abm: cannot open record file 'both': it is the journal\n",
         {"both"}},
        {"record_is_standard_input_from_a_pipe", Given({"--record", "/dev/stdin"}),
         "abm: cannot open record file '/dev/stdin': it is the standard input\n"},
        {"journal_is_standard_input_from_a_pipe", Given({"--journal", "/dev/stdin"}),
         "abm: cannot open journal '/dev/stdin': it is the standard input\n"},
        {"journal_is_standard_output_to_a_file", Given({"--journal", "/dev/stdout"}),
         "abm: cannot open journal '/dev/stdout': it is the standard output\n"},
        {"journal_is_the_file_of_standard_output", Given({"--journal", ".stdout"}),
         "abm: cannot open journal '.stdout': it is the standard output\n"},
        {"record_is_standard_output_to_a_file", Given({"--record", "/dev/stdout"}),
         "abm: cannot open record file '/dev/stdout': it is the standard output\n"},
        {"record_is_standard_error", Given({"--record", "/dev/stderr"}),
         "abm: cannot open record file '/dev/stderr': it is the standard error\n"},
        {"record_is_a_terminal",
         [&](auto&) {
             terminal = posix_openpt(O_RDWR | O_NOCTTY);
             if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
                 return Options({});
             return Options({"--record", ptsname(terminal)});
         },
         "abm: cannot open record file '/dev/pts/N': it is a terminal\n"},
        {"record_is_a_fifo_without_reader",
         [](const fs::path& d) {
             mkfifo((d / "keys").c_str(), 0600);
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': it is a FIFO with no reader\n"},
        // Whoever reads it gets the PINs, whoever the reader is now.
        {"record_is_a_fifo_others_may_read",
         [&](const fs::path& d) {
             if (mkfifo((d / "keys").c_str(), 0600) != 0 || chmod((d / "keys").c_str(), 0644) != 0)
                 return Options({});
             holder = open((d / "keys").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             if (holder < 0) return Options({});
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': group or others may read or write it (mode "
         "0644)\n"},
        {"journal_is_a_fifo_without_reader",
         [](const fs::path& d) {
             mkfifo((d / "j").c_str(), 0600);
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': it is a FIFO with no reader\n"},
        {"record_others_may_read",
         [](const fs::path& d) {
             WriteFile(d / "keys", kVictim);
             fs::permissions(d / "keys", static_cast<fs::perms>(0644));
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': group or others may read or write it (mode "
         "0644)\n",
         {"keys"}},
        {"record_group_may_read",
         [](const fs::path& d) {
             WriteFile(d / "keys", kVictim);
             fs::permissions(d / "keys", static_cast<fs::perms>(0640));
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': group or others may read or write it (mode "
         "0640)\n",
         {"keys"}},
        {"journal_others_may_write",
         [](const fs::path& d) {
             WriteFile(d / "j", kVictim);
             fs::permissions(d / "j", static_cast<fs::perms>(0666));
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': group or others may write it (mode 0666)\n",
         {"j"}},
        {"journal_of_another_owner",
         [&](const fs::path& d) {
             write0600(d / "j", kVictim);
             if (chown((d / "j").c_str(), 4321, 4321) != 0) return Options({});
             return Options({"--journal", "j"});
         },
         "abm: cannot open journal 'j': it is owned by another user (uid 4321)\n",
         {"j"},
         {},
         true},
        {"record_of_another_owner",
         [&](const fs::path& d) {
             write0600(d / "keys", kVictim);
             if (chown((d / "keys").c_str(), 4321, 4321) != 0) return Options({});
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': it is owned by another user (uid 4321)\n",
         {"keys"},
         {},
         true},
        {"record_in_use_by_another_machine",
         [&](const fs::path& d) {
             write0600(d / "keys", kVictim);
             if (!hold(d / "keys")) return Options({});
             return Options({"--record", "keys"});
         },
         "abm: cannot open record file 'keys': " + heldByThis,
         {"keys"}},
        {"resume_of_a_hard_link_to_a_recording_in_use",
         [&](const fs::path& d) {
             write0600(d / "keys", kVictim);
             fs::create_hard_link(d / "keys", d / "link");
             if (!hold(d / "keys")) return Options({});
             return Options({"--resume", "link", "--journal", "new.jsonl"});
         },
         "abm: cannot open record file 'link': " + heldByThis,
         {"keys"},
         {"new.jsonl"}},
        // Held back whole, it would not fit in memory (sparse: it takes no disk).
        {"recording_of_a_terabyte_to_resume",
         [&](const fs::path& d) {
             write0600(d / "big.keys", "");
             fs::resize_file(d / "big.keys", uintmax_t{1} << 40);
             return Options({"--resume", "big.keys", "--journal", "new.jsonl"});
         },
         "abm: cannot resume: the recording 'big.keys' is too large to resume (over 67108864 "
         "bytes)\n",
         {},
         {"new.jsonl"}},
        {"recording_one_byte_over_the_limit_to_resume",
         [&](const fs::path& d) {
             write0600(d / "big.keys", "");
             fs::resize_file(d / "big.keys", (uintmax_t{64} << 20) + 1);
             return Options({"--resume", "big.keys", "--journal", "new.jsonl"});
         },
         "abm: cannot resume: the recording 'big.keys' is too large to resume (over 67108864 "
         "bytes)\n",
         {},
         {"new.jsonl"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && geteuid() != 0) {
            std::printf("%s skipped: only root can give a file to another user\n", c.name);
            continue;
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directory(dir);
        WriteFile(dir / "bank.txt", kBank);
        std::vector<std::string> args = c.setUp(dir);
        ASSERT_FALSE(args.empty()) << "the case could not be set up: " << std::strerror(errno);
        std::map<std::string, std::string> before;
        for (const std::string& name : c.unchanged) before[name] = ReadFile(dir / name);
        args.insert(args.begin(), {"-d", "bank.txt"});

        const auto start = Clock::now();
        const Finished run = RunAbm(dir, {args, KeysOnAPipe(kAttack)});
        const auto took = Clock::now() - start;
        ASSERT_TRUE(run.ended) << "still running after " << kPatience.count() << " s";
        EXPECT_LT(took, std::chrono::seconds(10)) << "a refusal is made at once";
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty()) << "nothing is drawn, but:\n" << run.out.substr(0, 200);
        std::string err = run.err;
        if (terminal >= 0) {
            // The terminal's number is the system's choice.
            const size_t number = err.find("/dev/pts/") + std::strlen("/dev/pts/");
            const size_t end = err.find_first_not_of("0123456789", number);
            if (number < err.size() && end != std::string::npos)
                err.replace(number, end - number, "N");
            close(terminal);
            terminal = -1;
        }
        EXPECT_EQ(err, c.err);
        if (fs::exists(dir / "bank.txt")) {
            EXPECT_EQ(ReadFile(dir / "bank.txt"), kBank);
        }
        for (const auto& [name, content] : before) EXPECT_EQ(ReadFile(dir / name), content) << name;
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name << " was left behind";
        }
        if (holder >= 0) close(holder);
        holder = -1;
    }
}

// What is none of those stays allowed: a shell's process substitution (`--journal >(jq .)`),
// standard error for the journal, a FIFO that someone reads, a record file of the user's own
// with mode 0600, a journal that others may read, a descriptor the caller opened on a file of
// any mode (`--record /dev/fd/3 3>>f`: the caller's choice). A pipe has no disk to sync the keys
// or lines of the restock to, and that is no failure.
TEST_F(StartUp, FilesItWritesThatHarmNothingAreTaken) {
    constexpr char kRestockAndDay[] = "ke2000000ecic";
    struct Allowed {
        const char* name;
        std::vector<std::string> args;
        const char* written;  // the file that gets the keys or the lines, in the folder
        // A file of the folder (mode 0644) handed over, opened for appending, as the descriptor
        // of /dev/fd/10 in place of the pipe; null: the pipe.
        const char* passed = nullptr;
    };
    const Allowed cases[] = {
        {"record_to_a_descriptor_of_a_file_others_may_read",
         {"--record", "/dev/fd/10"},
         "shared",
         "shared"},
        {"journal_to_a_process_substitution", {"--journal", "/dev/fd/10"}, nullptr},
        {"journal_to_standard_error", {"--journal", "/dev/stderr"}, ".stderr"},
        {"record_to_a_fifo_with_a_reader", {"--record", "fifo"}, nullptr},
        {"record_to_a_process_substitution", {"--record", "/dev/fd/10"}, nullptr},
        {"record_to_an_own_private_file", {"--record", "keys"}, "keys"},
        {"journal_others_may_read", {"--journal", "j"}, "j"},
    };
    for (const Allowed& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directory(dir);
        WriteFile(dir / "bank.txt", kBank);
        WriteFile(dir / "keys", "");
        fs::permissions(dir / "keys", fs::perms::owner_read | fs::perms::owner_write);
        WriteFile(dir / "j", "");
        fs::permissions(dir / "j", static_cast<fs::perms>(0644));
        WriteFile(dir / "shared", "");
        fs::permissions(dir / "shared", static_cast<fs::perms>(0644));
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const int fifo = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int substitution[2];
        ASSERT_EQ(pipe2(substitution, O_CLOEXEC), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-d", "bank.txt"});
        Abm::Setup setup{args, KeysOnAPipe(kRestockAndDay)};
        setup.passOn = substitution[1];
        const int passed = c.passed == nullptr
                               ? -1
                               : open((dir / c.passed).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (c.passed != nullptr) {
            ASSERT_GE(passed, 0);
            setup.passOn = passed;
        }
        const Finished run = RunAbm(dir, setup);
        close(substitution[1]);
        if (passed >= 0) close(passed);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.ends_with("GOODBYE\n"));
        std::string written;
        for (int from : {fifo, substitution[0]}) {
            char chunk[4096];
            fcntl(from, F_SETFL, O_NONBLOCK);
            for (ssize_t count; (count = read(from, chunk, sizeof chunk)) > 0;) {
                written.append(chunk, static_cast<size_t>(count));
            }
            close(from);
        }
        if (c.written != nullptr) written = ReadFile(dir / c.written);
        if (c.args[0] == "--record") {
            EXPECT_EQ(written, kRestockAndDay);
        } else {
            EXPECT_NE(written.find(R"("event":"day")"), std::string::npos) << written;
            ExpectWholeLines(written);
        }
        EXPECT_EQ(ReadFile(dir / "bank.txt"), kBank);
    }
}

// A journal on a FIFO whose reader is slow: once the FIFO's buffer is full, each line waits for
// the reader to make room, never "Resource temporarily unavailable", and every line arrives in
// order. The reader only reads a little, each time the buffer is nearly full again.
TEST_F(StartUp, AJournalOnAFifoWaitsForItsSlowReaderAndEveryLineArrives) {
    constexpr int kDays = 2000;  // some 190 KB of lines, three times what the buffer holds
    constexpr int kNearlyFull = 60 << 10;
    WriteFile(dir / "bank.txt", kBank);
    ASSERT_EQ(mkfifo((dir / "j").c_str(), 0600), 0);
    const int reader = open((dir / "j").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string keys;
    for (int day = 0; day < kDays; ++day) keys += "i ";
    keys += "c";
    Abm abm(dir, {{"-d", "bank.txt", "--journal", "j"}, KeysOnAPipe(keys)});
    ASSERT_TRUE(abm.started());
    std::string journal;
    const auto readSome = [&](size_t most) {
        char chunk[4096];
        for (size_t taken = 0; taken < most;) {
            const ssize_t count = read(reader, chunk, std::min(sizeof chunk, most - taken));
            if (count <= 0) return count == 0;  // 0: every writer is gone
            journal.append(chunk, static_cast<size_t>(count));
            taken += static_cast<size_t>(count);
        }
        return false;
    };
    int fills = 0;
    for (;;) {
        const bool full = abm.WaitUntil([&] {
            int queued = 0;
            return ioctl(reader, FIONREAD, &queued) == 0 && queued >= kNearlyFull;
        });
        if (!full) break;  // the machine has ended
        ++fills;
        readSome(16 << 10);
    }
    const Finished run = abm.Finish();
    while (!readSome(SIZE_MAX) && errno == EINTR) {
    }
    close(reader);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_GE(fills, 2) << "the reader was never slower than the machine";
    ExpectWholeLines(journal);
    std::vector<int> days;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "day") {
            days.push_back(parsed.value("day", 0));
        }
    }
    ASSERT_EQ(days.size(), static_cast<size_t>(kDays)) << journal.substr(journal.size() - 300);
    for (int day = 1; day <= kDays; ++day) {
        ASSERT_EQ(days[day - 1], day) << "a line lost or out of order";
    }
    EXPECT_NE(journal.find(R"("event":"end","how":"cancel")"), std::string::npos);
}

// A new journal or record file has its folder synced once, so a power cut cannot take the file
// away; an existing one needs none. Each sync is made to fail once (strace): a new file is then
// refused and removed, an existing one is used.
TEST_F(StartUp, ANewFileHasItsFolderSyncedBeforeItIsUsed) {
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (sh setup.sh test installs it)";
    WriteFile(dir / "bank.txt", kBank);
    struct Case {
        const char* option;
        const char* what;
        bool exists;
    };
    const Case cases[] = {
        {"--journal", "journal", false},
        {"--record", "record file", false},
        {"--journal", "journal", true},
        {"--record", "record file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.exists ? " existing" : " new"));
        fs::remove(dir / "written");
        if (c.exists) {
            WriteFile(dir / "written", "");
            fs::permissions(dir / "written", fs::perms::owner_read | fs::perms::owner_write);
        }
        // strace runs the machine, in the folder; its own output goes to /dev/null.
        Abm::Setup setup{{"-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO",
                          ABM_BINARY, "-d", "bank.txt", c.option, "written"},
                         KeysOnAPipe("c")};
        setup.program = strace;
        const Finished run = RunAbm(dir, setup);
        ASSERT_TRUE(run.ended);
        if (c.exists) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::exists(dir / "written"));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string("abm: cannot open ") + c.what +
                                   " 'written': Input/output error\n");
            EXPECT_FALSE(fs::exists(dir / "written")) << "a refused new file is removed";
        }
    }
}

// A folder that its user may write and search but not read (mode 0300) cannot be opened to be
// synced; the new file's whole file system is synced instead, and the file is taken. Mode bits
// bind no root: as root, the machine runs as the user nobody.
TEST_F(StartUp, ANewFileInAFolderThatCannotBeReadIsTaken) {
    const bool asRoot = geteuid() == 0;
    const char* setpriv = "/usr/bin/setpriv";
    if (asRoot && access(setpriv, X_OK) != 0) {
        GTEST_SKIP() << "setpriv is not installed: no other user to run the machine as";
    }
    constexpr uid_t kNobody = 65534;
    fs::permissions(dir, static_cast<fs::perms>(0755));
    WriteFile(dir / "bank.txt", kBank);
    fs::permissions(dir / "bank.txt", static_cast<fs::perms>(0644));
    struct Case {
        const char* option;
        const char* expected;  // the file's bytes after the run, or its event
    };
    const Case cases[] = {{"--record", "ic"}, {"--journal", R"("event":"day")"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::error_code ignored;
        fs::remove_all(dir / "closed", ignored);
        fs::create_directory(dir / "closed");
        if (asRoot) {
            ASSERT_EQ(chown((dir / "closed").c_str(), kNobody, kNobody), 0);
        }
        fs::permissions(dir / "closed", static_cast<fs::perms>(0300));
        Abm::Setup setup{{"-d", "bank.txt", c.option, "closed/new"}, KeysOnAPipe("ic")};
        if (asRoot) {
            setup.args.insert(setup.args.begin(),
                              {"--reuid=65534", "--regid=65534", "--clear-groups", ABM_BINARY});
            setup.program = setpriv;
        }
        const Finished run = RunAbm(dir, setup);
        ASSERT_TRUE(run.ended);
        // A clone in root's home (mode 0700) leaves the binary out of the other user's reach.
        if (asRoot && (run.status == 126 || run.status == 127) && run.out.empty()) {
            GTEST_SKIP() << "the user nobody cannot run " << ABM_BINARY << ": " << run.err;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.ends_with("GOODBYE\n")) << run.out.substr(0, 300);
        const std::string written = ReadFile(dir / "closed" / "new");
        if (std::string(c.option) == "--record") {
            EXPECT_EQ(written, c.expected);
        } else {
            EXPECT_NE(written.find(c.expected), std::string::npos) << written;
            ExpectWholeLines(written);
        }
    }
}

// One call on the bank file or on the journal fails (strace, only for calls on that path): the
// start is refused with the call's own reason, and the machine never runs.
TEST_F(StartUp, ACallThatFailsOnTheBankFileOrTheJournalRefusesTheStart) {
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (sh setup.sh test installs it)";
    if (const std::string why = WhyAbmCannotBeLookedInto(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        const char* path;    // the calls on it that strace sees
        const char* inject;  // the -e inject= of strace
        const char* out;     // all of standard output
        const char* reason;  // the end of the one line on standard error
    };
    const Case cases[] = {
        {"the bank file's open, after its stat", "bank.txt", "openat:error=EMFILE",
         "couldn't open database file\n", "Too many open files"},
        {"the bank file's fstat, once open", "bank.txt", "newfstatat:error=EIO:when=2",
         "couldn't open database file\n", "Input/output error"},
        {"the journal's flags", "journal", "fcntl:error=EIO:when=2", "", "Input/output error"},
        {"the journal's fstat, once open", "journal", "newfstatat:error=EIO:when=1", "",
         "Input/output error"},
        {"the journal's fstat, as it is taken on", "journal", "newfstatat:error=EIO:when=2", "",
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bank.txt", kBank);
        WriteFile(dir / "journal", "");  // an existing file: strace follows a path that exists
        const std::string traced = (dir / c.path).string();
        const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
        // The bank by its full path: strace matches the path an open is given as it is written.
        const std::string bank = (dir / "bank.txt").string();
        Abm::Setup setup{{"-o", "/dev/null", "-P", traced, "-e", "trace=" + call, "-e",
                          std::string("inject=") + c.inject, ABM_BINARY, "-d", bank},
                         KeysOnAPipe("c")};
        // The journal only where its calls are the ones that fail: it adds a stat of the bank.
        if (std::string(c.path) == "journal") {
            setup.args.insert(setup.args.end(), {"--journal", "journal"});
        }
        setup.program = strace;
        const Finished run = RunAbm(dir, setup);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        const std::string what =
            std::string(c.path) == "journal" ? "journal 'journal'" : "database file '" + bank + "'";
        EXPECT_EQ(run.err, "abm: cannot open " + what + ": " + c.reason + "\n");
    }
}

// The real machine on a journal whose last line a crash left incomplete: the tail is cut off and
// said once, and the new lines start on lines of their own; so too when the journal is named
// through a descriptor the machine was handed (/dev/fd/N, as a shell's 3>> gives it).
TEST_F(StartUp, AJournalsTornLastLineIsCutOffAtStart) {
    WriteFile(dir / "bank.txt", kBank);
    const std::string whole = R"({"seq":1,"time":"2026-12-22T04:05:06.826Z","event":"day","day":1})"
                              "\n";
    const std::string passedOn = "/dev/fd/" + std::to_string(Abm::kPassedOn);
    for (const std::string& named : {std::string("j"), passedOn}) {
        SCOPED_TRACE(named);
        WriteFile(dir / "j", whole + R"({"seq":2,"ti)");
        fs::permissions(dir / "j", fs::perms::owner_read | fs::perms::owner_write);
        const int descriptor = open((dir / "j").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        Abm::Setup setup{{"-d", "bank.txt", "--journal", named}, KeysOnAPipe("c")};
        setup.passOn = descriptor;
        const Finished run = RunAbm(dir, setup);
        close(descriptor);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "abm: journal '" + named +
                               "' ended in an incomplete line: its 12 bytes were cut off\n");
        const std::string journal = ReadFile(dir / "j");
        EXPECT_EQ(journal.substr(0, whole.size()), whole);
        EXPECT_NE(journal.find(R"("event":"start")", whole.size()), std::string::npos) << journal;
        ExpectWholeLines(journal);
    }
}

// The journal on a small file system filled to its last byte: the line that no longer fits is cut
// back to where it began, so after the failure every line parses, and once there is room again
// the next run's lines start on lines of their own.
TEST_F(StartUp, AFullDiskLeavesOnlyWholeLinesInTheJournal) {
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "; it needs root): no full disk to write to";
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    WriteFile(dir / "bank.txt", kBank);
    const std::vector<std::string> args = {"-d", "bank.txt", "--journal", "disk/journal.jsonl"};
    ASSERT_EQ(RunAbm(dir, {args, KeysOnAPipe("c")}).status, 0);

    // Every free page taken, so only the slack of the journal's last page is left.
    const int filler = open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "f", 1) == 1) {
    }
    close(filler);

    // A new day per two keys: far more lines than the slack holds.
    std::string keys;
    for (int day = 0; day < 400; ++day) keys += "i ";
    keys += "c";
    const Finished full = RunAbm(dir, {args, KeysOnAPipe(keys)});
    ASSERT_TRUE(full.ended);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "abm: cannot write journal 'disk/journal.jsonl': No space left on device\n");
    const std::string afterFailure = ReadFile(disk / "journal.jsonl");
    EXPECT_NE(afterFailure.find(R"("event":"day","day":2})"), std::string::npos)
        << "the slack took no line: " << afterFailure;
    ExpectWholeLines(afterFailure);

    fs::remove(disk / "filler");
    const Finished next = RunAbm(dir, {args, KeysOnAPipe("c")});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::string afterNext = ReadFile(disk / "journal.jsonl");
    EXPECT_EQ(afterNext.substr(0, afterFailure.size()), afterFailure);
    ExpectWholeLines(afterNext);
}

}  // namespace
