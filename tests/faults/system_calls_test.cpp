// The real abm with the fault-injection library loaded (inject.cpp): which journal lines are
// synced and when, a sync that fails on a regular file, a read of the bank file that fails. The
// keys come from a pipe the test writes one step at a time, so each screen goes out before the
// machine waits for its next key, as it does for a person.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/launcher.h"
#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/read_output.h"

namespace fs = std::filesystem;

namespace {

// One card with two accounts, $100.00 in the first (offered second: the newest comes first).
constexpr char kTwoAccounts[] = "AddCustomer 12345678 7396\n"
                                "AddAccount 12345678 0 100000000001\n"
                                "AddAccount 12345678 1 100000000002\n"
                                "AddCash 12345678 100000000001 100.00\n";

// abm in a folder of its own with ABM_FAULT set, its keys from a pipe and its output to one.
class FaultedMachine {
public:
    // `files`: names and contents written to the folder before the machine starts; `inChild`
    // changes what it needs in the child just before exec.
    FaultedMachine(const char* fault, const std::vector<std::string>& args,
                   const std::string& bank = kTwoAccounts,
                   const std::vector<std::pair<std::string, std::string>>& files = {},
                   const std::function<void()>& inChild = nullptr)
        : folder_("abm-faults", bank) {
        for (const auto& [name, content] : files) {
            std::ofstream(folder_.path() / name, std::ios::binary) << content;
            fs::permissions(folder_.path() / name, fs::perms::owner_read | fs::perms::owner_write);
        }
        int keys[2], output[2];
        if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        launcher::Options options;
        options.args = args;
        options.dir = folder_.path();
        options.in = launcher::Stream::Fd(keys[0]);
        options.out = launcher::Stream::Fd(output[1]);
        options.err = launcher::Stream::Writing("stderr");
        options.faultLibrary = ABM_FAULTS;
        options.fault = fault;
        options.beforeExec = inChild;
        process_.emplace(options);
        keys_ = keys[1];
        output_ = output[0];
    }

    ~FaultedMachine() {
        if (keys_ >= 0) close(keys_);
        if (output_ >= 0) close(output_);
    }

    bool started() const { return process_ && process_->started() && output_ >= 0; }
    const fs::path& dir() const { return folder_.path(); }
    const std::string& output() const { return output_text_; }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the output until `text` has shown up `count` times in all.
    bool WaitForCount(const std::string& text, size_t count) {
        return ReadUntil(output_, output_text_, text, count);
    }

    // Ends the keys and waits for the end, reading the rest of the output.
    bool Finish(int& rawStatus) {
        close(keys_);
        keys_ = -1;
        ReadToEnd(output_, output_text_);
        if (!process_->Finish()) return false;
        rawStatus = process_->rawStatus();
        return true;
    }

private:
    WorkFolder folder_;
    std::optional<launcher::Process> process_;
    int keys_ = -1;
    int output_ = -1;
    std::string output_text_;
};

constexpr char kPressAnyKey[] = "Press any key to continue...";
constexpr char kUserMenu[] = "ABM User Interface";

// A visit, one step at a time: each step's keys, the text whose count tells that the step's
// screen is out, and whether money or cash moved in it.
struct Step {
    const char* keys;
    const char* until;
    size_t count;
    bool moved = false;
};
const Step kVisit[] = {
    {"", "c - cancel\n", 1},                           // the main menu
    {"s12345678e7396e", kUserMenu, 1},                 // the card taken
    {"d12000e", kPressAnyKey, 1, true},                // a cash deposit
    {"xc", kUserMenu, 2},                              // back
    {"k11500e", kPressAnyKey, 2, true},                // a cheque deposit
    {"xc", kUserMenu, 3},                              // back
    {"w22000e", kPressAnyKey, 3, true},                // a withdrawal
    {"xc", kUserMenu, 4},                              // back
    {"t212000e", kPressAnyKey, 4, true},               // a transfer
    {"x", kUserMenu, 5},                               // back
    {"b1", kPressAnyKey, 5},                           // a balance: not synced
    {"xcc", "ABM simulation", 2},                      // back
    {"k", "ABM Operator Interface", 1},                // back
    {"e2000000e", "ABM Operator Interface", 2, true},  // a restock
    {"cv", "ABM simulation", 3},                       // back
    {"i", kPressAnyKey, 6},                            // a new day: not synced
    {"x", "ABM simulation", 4},                        // back
};

// One fdatasync as fdatasync-trace logs it.
struct Sync {
    long long size;    // of the file synced
    size_t shown;      // bytes of standard output written by then
    std::string file;  // the last part of its name
};

std::vector<Sync> Syncs(const fs::path& log) {
    std::vector<Sync> syncs;
    std::ifstream trace(log);
    for (std::string line; std::getline(trace, line);) {
        std::istringstream fields(line);
        Sync sync;
        EXPECT_TRUE(fields >> sync.size >> sync.shown >> sync.file) << line;
        syncs.push_back(sync);
    }
    return syncs;
}

// The journal syncs the lines of money and cash moved, each once and before the screen that
// shows it, and no other line: every fdatasync is traced with the journal's size and the output
// written by then.
TEST(JournalSync, ExactlyTheLinesOfMoneyAndCashMovedAreSyncedEachBeforeItsScreen) {
    FaultedMachine machine("fdatasync-trace", {"--journal", "journal"});
    ASSERT_TRUE(machine.started());
    for (const Step& step : kVisit) {
        SCOPED_TRACE(step.keys);
        machine.Type(step.keys);
        ASSERT_TRUE(machine.WaitForCount(step.until, step.count)) << machine.output();
    }
    int status = 0;
    ASSERT_TRUE(machine.Finish(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);

    // Where each journal line ends, and its event.
    std::vector<std::pair<long long, std::string>> lineEnds;
    {
        std::ifstream journal(machine.dir() / "journal");
        long long end = 0;
        for (std::string line; std::getline(journal, line);) {
            end += static_cast<long long>(line.size()) + 1;
            const size_t event = line.find("\"event\":\"");
            ASSERT_NE(event, std::string::npos) << line;
            lineEnds.emplace_back(end,
                                  line.substr(event + 9, line.find('"', event + 9) - event - 9));
        }
    }
    // The synced lines, with the screen that shows each and how often it was out before.
    struct Synced {
        const char* event;
        const char* screen;
        size_t shownBefore;
    };
    const Synced expected[] = {
        {"deposit", "Deposit Receipt:", 0},     {"deposit", "Deposit Receipt:", 1},
        {"withdrawal", "Withdraw Receipt:", 0}, {"transfer", "Transfer Receipt:", 0},
        {"cash", "ABM Operator Interface", 1},
    };
    const std::vector<Sync> syncs = Syncs(machine.dir() / "faults");
    ASSERT_EQ(syncs.size(), std::size(expected)) << "syncs made";
    for (size_t i = 0; i < syncs.size(); ++i) {
        SCOPED_TRACE(expected[i].event);
        EXPECT_EQ(syncs[i].file, "journal");
        const long long size = syncs[i].size;
        const size_t shown = syncs[i].shown;
        std::string event;
        for (const auto& [end, name] : lineEnds) {
            if (end == size) event = name;
        }
        EXPECT_EQ(event, expected[i].event) << "the line synced ends at byte " << size;
        ASSERT_LE(shown, machine.output().size());
        EXPECT_EQ(Occurrences(machine.output().substr(0, shown), expected[i].screen),
                  expected[i].shownBefore)
            << "its screen went out before the sync";
    }
}

// The recording has the keys of each move of money or cash on the disk before anything depends
// on them: one sync of it per move (not one per key), after the move's last key and before its
// screen, and before the journal's sync of the move's line when there is a journal.
TEST(RecordingSync, TheKeysOfEachMoveAreSyncedBeforeItsJournalLineAndItsScreen) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool journal;
    };
    const Case cases[] = {
        {"with a journal", {"--record", "day.keys", "--journal", "journal"}, true},
        {"without a journal", {"--record", "day.keys"}, false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        FaultedMachine machine("fdatasync-trace", given.args);
        ASSERT_TRUE(machine.started());
        // The recording's size after each move's last key, and that move's step.
        std::vector<std::pair<long long, const Step*>> moves;
        long long typed = 0;
        for (const Step& step : kVisit) {
            SCOPED_TRACE(step.keys);
            machine.Type(step.keys);
            typed += static_cast<long long>(std::strlen(step.keys));
            if (step.moved) moves.emplace_back(typed, &step);
            ASSERT_TRUE(machine.WaitForCount(step.until, step.count)) << machine.output();
        }
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
        ASSERT_EQ(ReadFile(machine.dir() / "day.keys").size(), static_cast<size_t>(typed));

        const std::vector<Sync> syncs = Syncs(machine.dir() / "faults");
        std::vector<size_t> recordSyncs;
        for (size_t i = 0; i < syncs.size(); ++i) {
            if (syncs[i].file == "day.keys") recordSyncs.push_back(i);
        }
        ASSERT_EQ(recordSyncs.size(), moves.size()) << "syncs of the recording";
        for (size_t m = 0; m < moves.size(); ++m) {
            const auto [size, step] = moves[m];
            SCOPED_TRACE(step->keys);
            const Sync& sync = syncs[recordSyncs[m]];
            EXPECT_EQ(sync.size, size) << "the keys synced";
            ASSERT_LE(sync.shown, machine.output().size());
            EXPECT_EQ(Occurrences(machine.output().substr(0, sync.shown), step->until),
                      step->count - 1)
                << "the move's screen went out before its keys were synced";
            if (given.journal) {
                ASSERT_LT(recordSyncs[m] + 1, syncs.size());
                EXPECT_EQ(syncs[recordSyncs[m] + 1].file, "journal")
                    << "the journal's line of the move is synced right after its keys";
            }
        }
    }
}

// A power cut after a receipt: the recording keeps at least what its last sync put on the disk,
// the journal what its own did, and anything after may be lost. Cut to exactly that and
// resumed, the machine still has the withdrawal the receipt showed. A journal cut before the
// withdrawal's line (the cut came between the two syncs) gets it from the replay, and the keys
// read back, which a crash may have left in the system's cache only, are synced before it.
TEST(RecordingSync, APowerCutAfterAReceiptLosesNothingTheReceiptShowed) {
    struct Case {
        const char* name;
        bool journal;
        bool journalLostTheWithdrawal;
    };
    for (const Case& given :
         {Case{"with a journal", true, false}, Case{"without a journal", false, false},
          Case{"with a journal cut before the withdrawal", true, true}}) {
        SCOPED_TRACE(given.name);
        std::vector<std::string> args = {"--record", "day.keys"};
        if (given.journal) args.insert(args.end(), {"--journal", "journal"});
        FaultedMachine crashed("fdatasync-trace", args);
        ASSERT_TRUE(crashed.started());
        // $20.00 from the account of $100.00, then keys that no sync needs: back, a balance.
        for (const auto& [keys, until, count] :
             {std::tuple<const char*, const char*, size_t>{"s12345678e7396e", kUserMenu, 1},
              {"w22000e", "Withdraw Receipt:", 1},
              {"xc", kUserMenu, 2},
              {"b2", kPressAnyKey, 2}}) {
            SCOPED_TRACE(keys);
            crashed.Type(keys);
            ASSERT_TRUE(crashed.WaitForCount(until, count)) << crashed.output();
        }
        int status = 0;
        ASSERT_TRUE(crashed.Finish(status));
        // What each file's last sync had put on the disk.
        long long recordKept = 0, journalKept = 0;
        for (const Sync& sync : Syncs(crashed.dir() / "faults")) {
            (sync.file == "day.keys" ? recordKept : journalKept) = sync.size;
        }
        const fs::path recording = crashed.dir() / "day.keys";
        ASSERT_LT(recordKept, static_cast<long long>(fs::file_size(recording)))
            << "the balance's keys were never synced";
        fs::resize_file(recording, static_cast<uintmax_t>(recordKept));
        args = {"--resume", recording.string()};
        if (given.journalLostTheWithdrawal) {
            const std::string journal = ReadFile(crashed.dir() / "journal");
            const size_t line = journal.rfind('\n', journal.find("\"event\":\"withdrawal\""));
            ASSERT_NE(line, std::string::npos) << journal;
            journalKept = static_cast<long long>(line) + 1;
        }
        if (given.journal) {
            fs::resize_file(crashed.dir() / "journal", static_cast<uintmax_t>(journalKept));
            args.insert(args.end(), {"--journal", (crashed.dir() / "journal").string()});
        }

        FaultedMachine resumed(given.journalLostTheWithdrawal ? "fdatasync-trace" : "", args);
        ASSERT_TRUE(resumed.started());
        // The receipt is the screen shown again; then the balance of the account paid from.
        ASSERT_TRUE(resumed.WaitForCount("Withdraw Receipt:", 1)) << resumed.output();
        resumed.Type("xcb2");
        ASSERT_TRUE(resumed.WaitForCount(kPressAnyKey, 2)) << resumed.output();
        ASSERT_TRUE(resumed.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(resumed.dir() / "stderr"), "");
        EXPECT_NE(resumed.output().find("Total balance:     $     80.00"), std::string::npos)
            << resumed.output();
        if (given.journalLostTheWithdrawal) {
            const std::vector<Sync> syncs = Syncs(resumed.dir() / "faults");
            ASSERT_EQ(syncs.size(), 2u) << "the replayed withdrawal's syncs";
            EXPECT_EQ(syncs[0].file, "day.keys");
            EXPECT_EQ(syncs[1].file, "journal");
            EXPECT_NE(ReadFile(crashed.dir() / "journal").find("\"event\":\"withdrawal\""),
                      std::string::npos);
        }
    }
}

// A journal or a recording on a regular file whose sync fails: the transaction's line or keys
// are not known to be on the disk, so the machine stops with the reason. The recording's sync
// comes first, so its failure is the one said.
TEST(JournalSync, ASyncThatFailsOnARegularFileStopsTheMachine) {
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {"fdatasync-eio",
         {"--journal", "journal"},
         "abm: cannot write journal 'journal': Input/output error\n"},
        {"fdatasync-eio",
         {"--record", "day.keys"},
         "abm: cannot write record file 'day.keys': Input/output error\n"},
        {"fdatasync-eio",
         {"--record", "day.keys", "--journal", "journal"},
         "abm: cannot write record file 'day.keys': Input/output error\n"},
        // EINVAL is a pipe's answer, which keeps nothing to sync; a regular file must be synced.
        {"fdatasync-einval",
         {"--journal", "journal"},
         "abm: cannot write journal 'journal': Invalid argument\n"},
        {"fdatasync-einval",
         {"--record", "day.keys"},
         "abm: cannot write record file 'day.keys': Invalid argument\n"},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(std::string(given.fault) + " " + given.args.back());
        FaultedMachine machine(given.fault, given.args);
        ASSERT_TRUE(machine.started());
        ASSERT_TRUE(machine.WaitForCount("c - cancel\n", 1)) << machine.output();
        machine.Type("ke2000000e");
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), given.err);
        EXPECT_EQ(machine.output().find("GOODBYE"), std::string::npos);
        EXPECT_EQ(ReadFile(machine.dir() / "faults"), "x");
    }
}

// A new file's folder on a file system that cannot sync folders (fsync answers EINVAL) has
// nothing to sync: the file is taken and the run goes on.
TEST(FolderSync, AFolderThatCannotBeSyncedStopsNothing) {
    struct Case {
        const char* option;
        const char* written;  // a part of what the file holds afterwards
    };
    const Case cases[] = {{"--journal", R"("event":"end","how":"cancel")"}, {"--record", "c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        FaultedMachine machine("fsync-dir-einval", {c.option, "written"});
        ASSERT_TRUE(machine.started());
        machine.Type("c");
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), "");
        EXPECT_NE(ReadFile(machine.dir() / "written").find(c.written), std::string::npos);
        EXPECT_EQ(ReadFile(machine.dir() / "faults"), "x") << "one folder synced";
    }
}

// Another process makes the file between the machine's look for an existing one and its
// create: the create meets a file, which is then opened as the existing file it is, with every
// check of one (its mode), never refused as "File exists". A file refused so is that process's,
// and stays.
TEST(CreatedMeanwhile, IsOpenedAsAnExistingFileWithItsChecks) {
    struct Case {
        const char* fault;
        const char* option;
        int status;
        std::string err;
        const char* written;  // a part of what the file holds afterwards, or null: nothing
    };
    const Case cases[] = {
        {"created-meanwhile-600", "--record", 0, "", "c"},
        {"created-meanwhile-644", "--record", 1,
         "abm: cannot open record file 'written': group or others may read or write it (mode "
         "0644)\n",
         nullptr},
        {"created-meanwhile-644", "--journal", 0, "", R"("event":"end","how":"cancel")"},
        {"created-meanwhile-666", "--journal", 1,
         "abm: cannot open journal 'written': group or others may write it (mode 0666)\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.option);
        FaultedMachine machine(c.fault, {c.option, "written"});
        ASSERT_TRUE(machine.started());
        machine.Type("c");
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), c.err);
        EXPECT_EQ(ReadFile(machine.dir() / "faults"), "x") << "the file was made meanwhile";
        const fs::path written = machine.dir() / "written";
        ASSERT_TRUE(fs::exists(written));
        const auto mode = static_cast<unsigned>(fs::status(written).permissions());
        EXPECT_EQ(mode, std::strtoul(c.fault + std::strlen("created-meanwhile-"), nullptr, 8))
            << std::oct << mode;
        if (c.written == nullptr) {
            EXPECT_EQ(ReadFile(written), "");
            EXPECT_EQ(machine.output(), "");
        } else {
            EXPECT_NE(ReadFile(written).find(c.written), std::string::npos) << ReadFile(written);
        }
    }
}

// The look at a journal's torn tail at the start, failing at each of its calls: the start is
// refused with the call's reason and the journal left as it was, never written after the torn
// bytes; an interrupted call is made again, and the tail is cut.
TEST(JournalTornTail, EachCallOfTheCutThatFailsRefusesTheStart) {
    const std::string whole = R"({"seq":1,"time":"2026-12-22T04:05:06.826Z","event":"day","day":1})"
                              "\n";
    const std::string torn = whole + R"({"seq":2,"ti)";
    const std::string refused = "abm: cannot open journal 'journal': ";
    struct Case {
        const char* fault;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"readback-open-eacces", 1, refused + "Permission denied\n"},
        {"readback-fstat-eio", 1, refused + "Input/output error\n"},
        {"fstat-locked-eio", 1, refused + "Input/output error\n"},
        {"pread-eio", 1, refused + "Input/output error\n"},
        {"ftruncate-eio", 1, refused + "Input/output error\n"},
        {"pread-eintr", 0,
         "abm: journal 'journal' ended in an incomplete line: its 12 bytes were cut off\n"},
        {"ftruncate-eintr", 0,
         "abm: journal 'journal' ended in an incomplete line: its 12 bytes were cut off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        FaultedMachine machine(c.fault, {"--journal", "journal"}, kTwoAccounts,
                               {{"journal", torn}});
        ASSERT_TRUE(machine.started());
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), c.err);
        EXPECT_FALSE(ReadFile(machine.dir() / "faults").empty()) << "the fault was never met";
        const std::string journal = ReadFile(machine.dir() / "journal");
        if (c.status != 0) {
            EXPECT_EQ(journal, torn);
            EXPECT_EQ(machine.output().find("ABM simulation"), std::string::npos);
        } else {
            EXPECT_TRUE(journal.starts_with(whole + R"({"seq":1,)")) << journal;
        }
    }
}

// Anyone who may read the journal can take a shared lock on it; a machine whose next line
// waits for that lock waits only so long (10 s), then ends with one line, as a write that
// fails does.
TEST(JournalLock, AReadersLockEndsTheMachineAfterABoundedWait) {
    FaultedMachine machine("none", {"--journal", "journal"});
    ASSERT_TRUE(machine.started());
    ASSERT_TRUE(machine.WaitForCount("c - cancel\n", 1)) << machine.output();
    const int reader = open((machine.dir() / "journal").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    const std::string before = ReadFile(machine.dir() / "journal");
    const auto typed = Clock::now();
    machine.Type("ke2000000e");
    int status = 0;
    ASSERT_TRUE(machine.Finish(status));
    EXPECT_GE(Clock::now() - typed, std::chrono::seconds(10));
    close(reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(ReadFile(machine.dir() / "stderr"),
              "abm: the journal 'journal' is locked by another process\n");
    EXPECT_EQ(ReadFile(machine.dir() / "journal"), before);
    EXPECT_EQ(machine.output().find("GOODBYE"), std::string::npos);
}

// A call that a signal interrupts before it did anything is made again: the files it writes are
// taken on, every screen and every line of the check goes out, and the run ends as always.
TEST(InterruptedCall, IsMadeAgainAndTheRunGoesOn) {
    struct Case {
        const char* name;
        const char* fault;
        std::vector<std::string> args;
        const char* outEnd;  // what all of standard output ends with
    };
    constexpr char kCheckReport[] =
        "mydatabase.txt: 1 customers, 2 accounts, 0 cheques on hold; 0 lines refused, 0 "
        "warnings\n";
    const Case cases[] = {
        {"fcntl_on_a_new_journal_and_record_file",
         "fcntl-eintr",
         {"--journal", "journal", "--record", "record"},
         "GOODBYE\n"},
        {"first_write_of_a_screen", "write-eintr", {}, "GOODBYE\n"},
        {"first_write_of_the_check", "write-eintr", {"--check"}, kCheckReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultedMachine machine(c.fault, c.args);
        ASSERT_TRUE(machine.started());
        machine.Type("c");
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), "");
        const std::string end = c.outEnd;
        ASSERT_GE(machine.output().size(), end.size()) << machine.output();
        EXPECT_EQ(machine.output().substr(machine.output().size() - end.size()), end);
        // The check's whole report, its summary alone here; the machine's first screen whole.
        if (c.args.empty()) EXPECT_EQ(machine.output().rfind("\nlinklist_debug_printList:", 0), 0u);
        if (!c.args.empty() && c.args[0] == "--check") EXPECT_EQ(machine.output(), kCheckReport);
        EXPECT_FALSE(ReadFile(machine.dir() / "faults").empty()) << "the fault was never met";
        if (std::string(c.fault) == "fcntl-eintr") {
            EXPECT_EQ(ReadFile(machine.dir() / "record"), "c");
            const std::string journal = ReadFile(machine.dir() / "journal");
            EXPECT_NE(journal.find(R"("event":"end","how":"cancel")"), std::string::npos)
                << journal;
        }
    }
}

// A standard stream closed at start that /dev/null cannot stand in for (no descriptor left): the
// start stops with status 1, and says why on standard error, unless standard error is the
// stream that is closed.
TEST(ClosedStandardStream, ThatCannotBeStoodInForStopsTheStartAndSaysSoWhereItCan) {
    constexpr char kNoStandIn[] =
        "abm: cannot open /dev/null in place of a closed standard stream: Too many open files\n";
    struct Case {
        const char* name;
        int closed;
        const char* err;
    };
    const Case cases[] = {
        {"standard_input", STDIN_FILENO, kNoStandIn},
        {"standard_output", STDOUT_FILENO, kNoStandIn},
        {"standard_error", STDERR_FILENO, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int closed = c.closed;
        FaultedMachine machine("devnull-emfile", {"--journal", "journal"}, kTwoAccounts, {},
                               [closed] { close(closed); });
        ASSERT_TRUE(machine.started());
        int status = 0;
        ASSERT_TRUE(machine.Finish(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
        EXPECT_EQ(ReadFile(machine.dir() / "stderr"), c.err);
        EXPECT_EQ(machine.output(), "");
        EXPECT_FALSE(fs::exists(machine.dir() / "journal")) << "the machine never starts";
        EXPECT_EQ(ReadFile(machine.dir() / "faults"), "x");
    }
}

// A read of the bank file that fails is reported with the system's own reason.
TEST(BankFileRead, AReadThatFailsSaysItsOwnReason) {
    FaultedMachine machine("read-regular-eoverflow", {});
    ASSERT_TRUE(machine.started());
    int status = 0;
    ASSERT_TRUE(machine.Finish(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(ReadFile(machine.dir() / "stderr"),
              "abm: cannot read database file 'mydatabase.txt': Value too large for defined data "
              "type\n");
    EXPECT_EQ(machine.output().find("ABM simulation"), std::string::npos) << machine.output();
}

}  // namespace
