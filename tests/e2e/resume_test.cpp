// The real abm resumed from its recording: killed at seeded random points of a session and
// resumed with the rest of the keys, it shows what one uninterrupted run showed from the cut on,
// ends as it ended, and leaves the same journal with every line once; a run that ended is
// continued as if its last c had never been typed; a journal that is not the recording's is
// refused with nothing written. Alongside, what a journal shared with other processes and
// other days gets: another process's lock waited for, a torn tail of any size cut, the runs of
// earlier days passed over. Every wait has a generous limit and ends as soon as the awaited
// thing happens.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/frame_text.h"
#include "support/launcher.h"
#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/undumpable.h"

namespace fs = std::filesystem;

namespace {

// Two cards with accounts (one with a cheque on hold) and one without.
constexpr char kSampleBank[] = "AddCustomer 12345678 1234\n"
                               "AddAccount 12345678 0 100000000001\n"
                               "AddAccount 12345678 1 100000000002\n"
                               "AddCash 12345678 100000000001 1250.75\n"
                               "AddCash 12345678 100000000002 5000.00\n"
                               "AddCheque 12345678 100000000002 312.40\n"
                               "AddCustomer 87654321 4321\n"
                               "AddAccount 87654321 3 200000000001\n"
                               "AddCash 87654321 200000000001 -80.00\n"
                               "AddCustomer 11112222 0000\n";

constexpr char kOtherBank[] = "AddCustomer 55556666 5555\n";

const std::string kMainMenu = frame_text::Header() +
                              "ABM simulation\n\n"
                              "s - swipe card\n"
                              "k - insert operator key\n"
                              "i - increment day\n"
                              "c - cancel\n" +
                              frame_text::Footer();

// Pieces of a session, each from the main menu back to it, never with c in the main menu: a
// balance, deposits of cash and of a cheque, a withdrawal, a transfer, a wrong PIN (its dump),
// a card without accounts, a cancelled swipe, the operator's view and a restock, a new day, and
// an ignored key.
const std::vector<std::string> kPieces = {
    "s12345678e1234eb1 cc",
    "s12345678e1234ed22500e cc",
    "s12345678e1234ek110000e cc",
    "s12345678e1234ew22000e cc",
    "s12345678e1234et1210000e c",
    "s87654321e9999e ",
    "s11112222e0000eb c",
    "s1234c",
    "kv c",
    "ke1000000e c",
    "i ",
    "x",
};

// A session of `count` pieces drawn by a generator seeded with `seed`.
std::string Session(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
    std::string keys;
    for (int i = 0; i < count; ++i) keys += kPieces[pick(random)];
    return keys;
}

// The address after "customer=" in a wrong PIN's dump changes from run to run.
std::string MaskPointers(const std::string& text) {
    static const std::string key = "customer=";
    std::string masked;
    size_t from = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        size_t end = at + key.size();
        while (end < text.size() && text[end] != '\n') ++end;
        masked.append(text, from, at + key.size() - from);
        masked += "<pointer>";
        from = end;
    }
    masked.append(text, from, std::string::npos);
    return masked;
}

struct Finished {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// One abm in `dir`, standard input from `input` (closed here), its output into files there; or
// `program` (strace) running it with `args`. With a `gate` (a pipe's two ends) it starts only
// once the gate's write end is closed everywhere else, so machines can be released together.
// `inChild` changes what it needs in the child just before exec (a limit).
class Abm {
public:
    Abm(const fs::path& dir, const std::vector<std::string>& args, int input,
        const char* program = ABM_BINARY, const int* gate = nullptr,
        const std::function<void()>& inChild = nullptr)
        : dir_(dir), process_(OptionsOf(dir, args, input, program, gate, inChild)) {}

    // Waits until the file at `path` holds at least `size` bytes; false when the machine ended
    // first or kPatience ran out.
    bool WaitForSize(const fs::path& path, uintmax_t size) {
        return process_.WaitUntil([&] {
            std::error_code ignored;
            return fs::file_size(path, ignored) >= size && !ignored;
        });
    }

    void Kill() { process_.Kill(); }
    pid_t pid() const { return process_.pid(); }

    // True once the machine has ended.
    bool Ended() { return process_.Ended(); }

    Finished Finish() {
        if (!process_.Finish())
            ADD_FAILURE() << "abm did not end within " << kPatience.count() << " s";
        return {process_.status(), MaskPointers(ReadFile(dir_ / ".stdout")),
                ReadFile(dir_ / ".stderr")};
    }

private:
    static launcher::Options OptionsOf(const fs::path& dir, const std::vector<std::string>& args,
                                       int input, const char* program, const int* gate,
                                       const std::function<void()>& inChild) {
        launcher::Options options;
        options.program = program;
        options.args = args;
        options.dir = dir;
        options.in = launcher::Stream::Fd(input);
        options.out = launcher::Stream::Writing(".stdout");
        options.err = launcher::Stream::Writing(".stderr");
        options.beforeExec = [gate, inChild] {
            if (gate != nullptr) {
                close(gate[1]);
                char byte;
                if (read(gate[0], &byte, 1) != 0) _exit(126);
            }
            if (inChild) inChild();
        };
        return options;
    }

    fs::path dir_;
    launcher::Process process_;
};

using launcher::KeysOnAPipe;

Finished RunAbm(const fs::path& dir, const std::vector<std::string>& args,
                const std::string& keys) {
    return Abm(dir, args, KeysOnAPipe(keys)).Finish();
}

// The lines of a journal as JSON objects; a line that does not parse fails the test.
std::vector<nlohmann::json> JournalLines(const fs::path& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "not a journal line: " << line;
        lines.push_back(parsed);
    }
    return lines;
}

// The lines with "seq", "time", "run" and the recording's identity aside (they differ from
// run to run), those of the named events left out.
std::vector<std::string> Events(const std::vector<nlohmann::json>& lines,
                                const std::vector<std::string>& leftOut = {}) {
    std::vector<std::string> events;
    for (nlohmann::json line : lines) {
        if (std::find(leftOut.begin(), leftOut.end(), line.value("event", "")) != leftOut.end()) {
            continue;
        }
        for (const char* key : {"seq", "time", "run", "recording"}) line.erase(key);
        events.push_back(line.dump());
    }
    return events;
}

void ExpectSeqCountsFromOne(const std::vector<nlohmann::json>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].value("seq", uint64_t{0}), i + 1) << lines[i].dump();
    }
}

// The run id of every line is the first line's: a resumed run goes on as the run it resumes.
void ExpectOneRun(const std::vector<nlohmann::json>& lines) {
    for (const auto& line : lines) {
        EXPECT_EQ(line.value("run", ""), lines.front().value("run", "")) << line.dump();
    }
}

// The lines of the run `run`, in the file's order.
std::vector<nlohmann::json> LinesOfRun(const std::vector<nlohmann::json>& lines,
                                       const std::string& run) {
    std::vector<nlohmann::json> own;
    for (const auto& line : lines) {
        if (line.value("run", "") == run) own.push_back(line);
    }
    return own;
}

// `content` as the file at `path` holds it, the file itself kept (its inode, so a recording
// stays the one its journal names).
void Rewrite(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Whether the process `pid` has the file at `path` open, by any descriptor.
bool HasOpen(pid_t pid, const fs::path& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return false;
    std::error_code ended;  // the process may end while its descriptors are looked at
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ended)) {
        struct stat opened {};
        if (stat(entry.path().c_str(), &opened) == 0 && opened.st_dev == file.st_dev &&
            opened.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}

// The instant a journal line's "time" names ("2026-12-22T04:05:06.789Z").
std::chrono::system_clock::time_point LineTime(const nlohmann::json& line) {
    const std::string time = line.value("time", "");
    std::tm utc{};
    std::istringstream(time) >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%S");
    const int milliseconds = time.size() == 24 ? std::stoi(time.substr(20, 3)) : 0;
    return std::chrono::system_clock::from_time_t(timegm(&utc)) +
           std::chrono::milliseconds(milliseconds);
}

uint64_t HighestSeq(const std::vector<nlohmann::json>& lines) {
    uint64_t highest = 0;
    for (const auto& line : lines) highest = std::max(highest, line.value("seq", uint64_t{0}));
    return highest;
}

// What one uninterrupted run of a session shows and writes, and what it had shown before each
// of its keys was taken.
class Uninterrupted {
public:
    Uninterrupted(const fs::path& dir, const std::string& keys) : dir_(dir), keys_(keys) {
        const Finished empty = RunAbm(dir, {}, "");
        EXPECT_TRUE(empty.out.ends_with(kMainMenu + "GOODBYE\n")) << empty.out;
        startUp = empty.out.substr(0, empty.out.size() - kMainMenu.size() - 8);
        const Finished whole =
            RunAbm(dir, {"--journal", "whole.jsonl", "--record", "whole.keys"}, keys);
        status = whole.status;
        out = whole.out;
        journal = JournalLines(dir / "whole.jsonl");
        // Every key was taken: no piece ended the run early.
        EXPECT_EQ(ReadFile(dir / "whole.keys"), keys);
        fs::remove(dir / "whole.jsonl");
        fs::remove(dir / "whole.keys");
    }

    // What the run showed from the moment its `taken`-th key was taken (the start-up output
    // left out: for no key, from the first main menu on).
    std::string ShownAfter(size_t taken) const {
        if (taken == 0) return out.substr(startUp.size());
        // With the input ending where key `taken` was awaited, the run says GOODBYE there.
        const Finished before = RunAbm(dir_, {}, keys_.substr(0, taken - 1));
        EXPECT_TRUE(before.out.ends_with("GOODBYE\n"));
        EXPECT_TRUE(out.starts_with(before.out.substr(0, before.out.size() - 8)));
        return out.substr(before.out.size() - 8);
    }

    std::string startUp;
    int status = -1;
    std::string out;
    std::vector<nlohmann::json> journal;

private:
    fs::path dir_;
    std::string keys_;
};

class Resume : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        folder.WriteBank(kSampleBank);
    }
    const fs::path& dir() const { return folder.path(); }
    WorkFolder folder{"abm-resume"};
};

// --- a crash loses nothing --------------------------------------------------------------------

TEST_F(Resume, KilledAtRandomPointsAndResumedItShowsAndJournalsWhatOneRunDid) {
    for (const unsigned seed : {1u, 2u}) {
        const std::string keys = Session(seed, 120);
        const Uninterrupted whole(dir(), keys);
        ASSERT_EQ(whole.status, 0);
        std::mt19937 random(seed * 7919u);
        std::uniform_int_distribution<size_t> cut(0, keys.size() - 1);
        for (int point = 0; point < 8; ++point) {
            const size_t wanted = point == 0 ? 0 : cut(random);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", cut once the recording holds " +
                         std::to_string(wanted) + " keys");
            fs::remove(dir() / "day.keys");
            fs::remove(dir() / "day.jsonl");
            // The keys wait on a pipe that stays open: the machine never sees their end.
            int writeEnd = -1;
            Abm crashed(dir(), {"--record", "day.keys", "--journal", "day.jsonl"},
                        KeysOnAPipe(keys, &writeEnd));
            ASSERT_TRUE(crashed.WaitForSize(dir() / "day.keys", wanted));
            crashed.Kill();
            EXPECT_EQ(crashed.Finish().status, 128 + SIGKILL);
            close(writeEnd);
            const std::string recorded = ReadFile(dir() / "day.keys");
            ASSERT_EQ(recorded, keys.substr(0, recorded.size()));
            const size_t taken = recorded.size();

            const Finished resumed = RunAbm(
                dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, keys.substr(taken));
            EXPECT_EQ(resumed.status, whole.status);
            // A line torn by the kill is cut off, and says so; nothing else is said.
            if (!resumed.err.empty()) {
                EXPECT_TRUE(resumed.err.starts_with("abm: journal 'day.jsonl' ended in an "
                                                    "incomplete line: its "))
                    << resumed.err;
            }
            const std::string expected = whole.startUp + whole.ShownAfter(taken);
            ASSERT_EQ(resumed.out.size(), expected.size());
            EXPECT_TRUE(resumed.out == expected);
            EXPECT_EQ(ReadFile(dir() / "day.keys"), keys);

            const auto journal = JournalLines(dir() / "day.jsonl");
            ExpectSeqCountsFromOne(journal);
            ExpectOneRun(journal);
            EXPECT_EQ(Events(journal, {"resume"}), Events(whole.journal));
            const auto resumes =
                std::count_if(journal.begin(), journal.end(),
                              [](const auto& line) { return line.value("event", "") == "resume"; });
            ASSERT_EQ(resumes, 1);
            for (const auto& line : journal) {
                if (line.value("event", "") == "resume") {
                    EXPECT_EQ(line.value("keys", -1), static_cast<int>(taken));
                }
            }
        }
    }
}

// --- one machine per recording -------------------------------------------------------------------

// Two machines resumed from one recording, released at the same moment, over and over: one runs
// and the other is refused before it reads or writes anything, so the recording holds one
// session's keys, never two interleaved, and resumes again with its journal. Half the rounds
// start without a recording, so the two race to make it, and the one refused leaves it to the
// other.
TEST_F(Resume, TwoResumesStartedTogetherRunOneAndRefuseTheOther) {
    const std::string earlier = "s12345678e1234ew22000e cc";
    const std::vector<std::string> typed = {"s12345678e1234ed22500e c", "ke1000000e c"};
    const fs::path places[] = {dir() / "a", dir() / "b"};
    for (const fs::path& place : places) fs::create_directory(place);
    const std::vector<std::string> args = {"-d",          "../mydatabase.txt", "--resume",
                                           "../day.keys", "--journal",         "../day.jsonl"};
    for (int round = 0; round < 40; ++round) {
        const bool existing = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (existing ? ", recording there" : ", no recording yet"));
        fs::remove(dir() / "day.keys");
        fs::remove(dir() / "day.jsonl");
        if (existing) {
            ASSERT_EQ(RunAbm(places[0], args, earlier + "c").status, 0);
        }
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        // Each machine's keys wait on a pipe that stays open until the other has ended.
        int writeEnds[2] = {-1, -1};
        Abm a(places[0], args, KeysOnAPipe(typed[0], &writeEnds[0]), ABM_BINARY, gate);
        Abm b(places[1], args, KeysOnAPipe(typed[1], &writeEnds[1]), ABM_BINARY, gate);
        close(gate[0]);
        close(gate[1]);
        WaitUntil([&] { return a.Ended() || b.Ended(); });
        const bool aEndedFirst = a.Ended();
        for (const int end : writeEnds) close(end);
        const Finished ranA = a.Finish();
        const Finished ranB = b.Finish();
        const Finished& refused = aEndedFirst ? ranA : ranB;
        const Finished& ran = aEndedFirst ? ranB : ranA;
        const pid_t winner = aEndedFirst ? b.pid() : a.pid();
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "abm: cannot open record file '../day.keys': another machine "
                               "(process " +
                                   std::to_string(winner) + ") is using it\n");
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        const std::string before = existing ? earlier + "c" : "";
        EXPECT_EQ(ReadFile(dir() / "day.keys"), before + typed[aEndedFirst ? 1 : 0]);
        // The day goes on from it: the journal matches the recording.
        const Finished again = RunAbm(places[0], args, "");
        EXPECT_EQ(again.status, 0);
        ASSERT_EQ(again.err, "");
    }
}

// --- a run that ended, continued ---------------------------------------------------------------

TEST_F(Resume, ARunThatEndedGoesOnAsOneRunWithoutItsLastC) {
    const std::string first = "s12345678e1234ew22000e cci ";
    const std::string second = "s87654321e9999e s12345678e1234eb2 ";
    const std::string third = "cci kv c";
    const Finished ended =
        RunAbm(dir(), {"--record", "day.keys", "--journal", "day.jsonl"}, first + "c");
    ASSERT_EQ(ended.status, 0);
    ASSERT_TRUE(ended.out.ends_with(kMainMenu + "GOODBYE\n"));

    // Once, and again: a recording of several resumed runs replays as one.
    const std::vector<std::string> continued = {second, third};
    std::string typed = first;
    for (const std::string& more : continued) {
        SCOPED_TRACE("continued with " + more);
        const Uninterrupted oneRun(dir(), typed + more);
        const Finished resumed =
            RunAbm(dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, more);
        EXPECT_EQ(resumed.status, oneRun.status);
        EXPECT_EQ(resumed.err, "");
        EXPECT_EQ(resumed.out, oneRun.startUp + oneRun.ShownAfter(typed.size()));
        typed += more;
        const auto journal = JournalLines(dir() / "day.jsonl");
        ExpectSeqCountsFromOne(journal);
        ExpectOneRun(journal);
        // The first run's "end" stays where it was; so do the ends of the resumed runs.
        EXPECT_EQ(Events(journal, {"resume", "end"}), Events(oneRun.journal, {"end"}));
        EXPECT_EQ(Events(journal).back(), Events(oneRun.journal).back());
    }
    EXPECT_EQ(ReadFile(dir() / "day.keys"), first + "c" + second + third);
    const auto journal = JournalLines(dir() / "day.jsonl");
    std::vector<std::string> events;
    for (const auto& line : journal) events.push_back(line.value("event", ""));
    EXPECT_EQ(std::count(events.begin(), events.end(), "resume"), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "end"), 3);
}

// --- what the journal already holds, lacks, or does not match ----------------------------------

// A crash after the deposit's line: the day and the end never reached the file, and half of the
// day's line did. The resume writes what the journal lacks, with seq going on
// from the highest of the file (also when a hand lowered the last one), whether the journal is
// named by its path or through a descriptor of the machine (as a shell's 3>> hands it over).
TEST_F(Resume, TheJournalGetsOnlyTheLinesItLacksWithSeqGoingOn) {
    const std::string keys = "s12345678e1234ed22500e cci ";
    struct Case {
        const char* name;
        const char* journal;  // as --journal names it
        bool lowered;         // the seq of the deposit's line lowered to 1 by hand
    };
    const Case cases[] = {
        {"by its path", "day.jsonl", false},
        {"through a descriptor", "/dev/fd/3", false},
        {"the last seq lowered", "day.jsonl", true},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        fs::remove(dir() / "day.keys");
        fs::remove(dir() / "day.jsonl");
        ASSERT_EQ(RunAbm(dir(), {"--record", "day.keys", "--journal", "day.jsonl"}, keys).status,
                  0);
        const auto whole = JournalLines(dir() / "day.jsonl");
        ASSERT_GE(whole.size(), 5u);
        const std::string written = ReadFile(dir() / "day.jsonl");
        size_t thirdEnd = 0;
        for (int line = 0; line < 3; ++line) thirdEnd = written.find('\n', thirdEnd) + 1;
        std::string kept = written.substr(0, thirdEnd);
        if (given.lowered) kept.replace(kept.find("\"seq\":3,"), 8, "\"seq\":1,");
        WriteFile(dir() / "day.jsonl", kept + written.substr(thirdEnd, 20));

        const Finished resumed = Abm(dir(),
                                     {"-c", "exec \"$0\" \"$@\" 3>>day.jsonl", ABM_BINARY,
                                      "--resume", "day.keys", "--journal", given.journal},
                                     KeysOnAPipe(""), "/bin/sh")
                                     .Finish();
        EXPECT_EQ(resumed.status, 0);
        EXPECT_EQ(resumed.err, std::string("abm: journal '") + given.journal +
                                   "' ended in an incomplete line: its 20 bytes were cut off\n");
        const auto journal = JournalLines(dir() / "day.jsonl");
        ExpectOneRun(journal);
        ASSERT_EQ(journal.size(), whole.size() + 1);
        // The lines held keep their seq; the new ones go on from the highest of them (2 when
        // the third was lowered), so no seq of the file comes again.
        uint64_t seq = given.lowered ? 2 : 3;
        for (size_t i = 0; i < journal.size(); ++i) {
            const uint64_t expectedSeq = i < 3 ? (given.lowered && i == 2 ? 1 : i + 1) : ++seq;
            EXPECT_EQ(journal[i].value("seq", uint64_t{0}), expectedSeq) << journal[i].dump();
        }
        std::vector<std::string> expected = Events(whole, {"end"});
        expected.push_back(R"({"event":"resume","keys":)" + std::to_string(keys.size()) + "}");
        expected.push_back(R"({"event":"end","how":"end of input"})");
        EXPECT_EQ(Events(journal), expected);
        // The lines it held are the very same bytes.
        EXPECT_TRUE(ReadFile(dir() / "day.jsonl").starts_with(kept));
    }
}

// Two machines on one journal, each with its recording, their lines mixed in the file; one is
// killed and resumed: it holds the replay against its own run's lines alone and appends only
// what that run lacks, and the other machine's lines stay as they were.
TEST_F(Resume, TwoMachinesOnOneJournalEachResumesItsOwnRun) {
    const std::string firstKeys = "s12345678e1234ew22000e cc"
                                  "i "
                                  "s12345678e1234ed22500e cc";
    const std::string secondKeys = "s87654321e4321eb1 cc"
                                   "s12345678e1234ew22000e cc";
    const Uninterrupted firstAlone(dir(), firstKeys);
    const Uninterrupted secondAlone(dir(), secondKeys);
    // The first machine takes its first withdrawal and waits for more keys.
    const size_t cut = std::string("s12345678e1234ew22000e cc").size();
    int writeEnd = -1;
    Abm first(dir(), {"--record", "first.keys", "--journal", "day.jsonl"},
              KeysOnAPipe(firstKeys.substr(0, cut), &writeEnd));
    ASSERT_TRUE(first.WaitForSize(dir() / "first.keys", cut));
    // The second machine runs its whole session on the same journal meanwhile.
    const Finished second =
        RunAbm(dir(), {"--record", "second.keys", "--journal", "day.jsonl"}, secondKeys);
    ASSERT_EQ(second.status, 0);
    first.Kill();
    EXPECT_EQ(first.Finish().status, 128 + SIGKILL);
    close(writeEnd);
    const auto before = JournalLines(dir() / "day.jsonl");
    ASSERT_FALSE(before.empty());
    const std::string firstRun = before.front().value("run", "");
    const std::string secondRun = before.back().value("run", "");
    ASSERT_NE(firstRun, secondRun);

    const Finished resumed =
        RunAbm(dir(), {"--resume", "first.keys", "--journal", "day.jsonl"}, firstKeys.substr(cut));
    EXPECT_EQ(resumed.status, firstAlone.status);
    EXPECT_EQ(resumed.out, firstAlone.startUp + firstAlone.ShownAfter(cut));
    const auto journal = JournalLines(dir() / "day.jsonl");
    // Nothing the file held changed; the first run's lines are each there once.
    ASSERT_GE(journal.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(journal[i], before[i]);
    EXPECT_EQ(Events(LinesOfRun(journal, firstRun), {"resume"}), Events(firstAlone.journal));
    EXPECT_EQ(Events(LinesOfRun(journal, secondRun)), Events(secondAlone.journal));
    EXPECT_EQ(LinesOfRun(journal, firstRun).size() + LinesOfRun(journal, secondRun).size(),
              journal.size());
}

// A journal that holds yesterday's runs before today's: a long one of another recording (the
// file's highest seq is its), one whose recording had today's name but was deleted and made
// anew, one without a recording, and one whose recording is today's very file, emptied since
// (its start line names today's recording too). Today's run is killed and resumed: only its own
// lines are held against the replay, the earlier runs are passed over and left as they were,
// nothing is written twice, and the new lines' seq goes on from the highest of the file.
TEST_F(Resume, TodaysRunResumesFromAJournalThatAlsoHoldsYesterdaysRuns) {
    struct Earlier {
        const char* recording;  // none: a run that records nothing
        std::string keys;
        bool deletedAfter = false;
        bool emptiedAfter = false;
    };
    const Earlier earlier[] = {
        {"other.keys", Session(3, 40)},
        {"day.keys", "s87654321e4321eb1 cc", true},
        {nullptr, "s12345678e1234ew22000e cc"},
        {"day.keys", "s12345678e1234ek110000e cc", false, true},
    };
    for (const Earlier& run : earlier) {
        std::vector<std::string> args = {"--journal", "day.jsonl"};
        if (run.recording != nullptr) args.insert(args.end(), {"--record", run.recording});
        ASSERT_EQ(RunAbm(dir(), args, run.keys).status, 0);
        if (run.deletedAfter) fs::remove(dir() / run.recording);
        if (run.emptiedAfter) Rewrite(dir() / run.recording, "");
    }
    const std::string yesterday = ReadFile(dir() / "day.jsonl");
    const auto yesterdays = JournalLines(dir() / "day.jsonl");
    const uint64_t highest = HighestSeq(yesterdays);
    // The emptied run's start line names the very file today's run records to.
    struct stat recording {};
    ASSERT_EQ(stat((dir() / "day.keys").c_str(), &recording), 0);
    const std::string todaysRecording =
        std::to_string(recording.st_dev) + ":" + std::to_string(recording.st_ino);
    EXPECT_GE(std::count_if(
                  yesterdays.begin(), yesterdays.end(),
                  [&](const auto& line) { return line.value("recording", "") == todaysRecording; }),
              1);

    const std::string keys = "s12345678e1234ed22500e cc"
                             "i "
                             "s12345678e1234ew22000e cc";
    const Uninterrupted alone(dir(), keys);
    ASSERT_LT(alone.journal.size(), highest) << "today's seq would not pass the file's highest";
    const size_t cut = std::string("s12345678e1234ed22500e cc").size();
    int writeEnd = -1;
    Abm today(dir(), {"--record", "day.keys", "--journal", "day.jsonl"},
              KeysOnAPipe(keys.substr(0, cut), &writeEnd));
    ASSERT_TRUE(today.WaitForSize(dir() / "day.keys", cut));
    today.Kill();
    EXPECT_EQ(today.Finish().status, 128 + SIGKILL);
    close(writeEnd);
    const std::string beforeResume = ReadFile(dir() / "day.jsonl");
    ASSERT_TRUE(beforeResume.starts_with(yesterday));
    // At least its start line was written before the kill.
    const size_t todaysLines =
        std::count(beforeResume.begin() + yesterday.size(), beforeResume.end(), '\n');

    const Finished resumed =
        RunAbm(dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, keys.substr(cut));
    EXPECT_EQ(resumed.status, alone.status);
    if (!resumed.err.empty()) {  // the kill may have torn a line
        EXPECT_TRUE(resumed.err.starts_with("abm: journal 'day.jsonl' ended in an incomplete "
                                            "line: its "))
            << resumed.err;
    }
    EXPECT_TRUE(resumed.out == alone.startUp + alone.ShownAfter(cut));
    const std::string after = ReadFile(dir() / "day.jsonl");
    ASSERT_TRUE(after.starts_with(yesterday));
    WriteFile(dir() / "today.jsonl", after.substr(yesterday.size()));
    const auto own = JournalLines(dir() / "today.jsonl");
    ASSERT_FALSE(own.empty());
    ExpectOneRun(own);
    EXPECT_EQ(Events(own, {"resume"}), Events(alone.journal));
    // The lines written before the kill keep their seq (1, 2, ...); each one after goes on from
    // the highest of the file, an earlier run's.
    ASSERT_GE(todaysLines, 1u);
    ASSERT_GT(own.size(), todaysLines);
    for (size_t i = 0; i < own.size(); ++i) {
        const uint64_t expected = i < todaysLines ? i + 1 : highest + (i - todaysLines) + 1;
        EXPECT_EQ(own[i].value("seq", uint64_t{0}), expected) << own[i].dump();
    }
}

// Another process (here the test) holds the journal's lock for a while, well within the
// machine's wait: at the start, where the torn tail is to be cut, and when a line is due. The
// machine leaves the file as it is while the lock is held, then goes on once it is free: the
// tail cut (the new lines on lines of their own), the line written with a time from after the
// wait.
TEST_F(Resume, AJournalLockedByAnotherProcessForAWhileIsWaitedFor) {
    ASSERT_EQ(RunAbm(dir(), {"--journal", "day.jsonl"}, "i ").status, 0);
    const std::string whole = ReadFile(dir() / "day.jsonl");
    const fs::path journal = dir() / "day.jsonl";
    struct Case {
        const char* name;
        std::string journal;    // before the machine starts
        bool lockedAtTheStart;  // else the lock is taken once the machine waits for a key
        const char* lineAfter;  // the event of the first line written after the wait
        std::string err;
    };
    const Case cases[] = {
        {"the cut of a torn tail at the start", whole + R"({"seq":2,"ti)", true, "start",
         "abm: journal 'day.jsonl' ended in an incomplete line: its 12 bytes were cut off\n"},
        {"a line", whole, false, "day", ""},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        WriteFile(journal, given.journal);
        fs::remove(dir() / "day.keys");
        const int locker = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(locker, 0);
        if (given.lockedAtTheStart) {
            ASSERT_EQ(flock(locker, LOCK_SH), 0);
        }
        // The journal as it must stay while the lock is held.
        std::string held = given.journal;
        int writeEnd = -1;
        Abm machine(dir(), {"--record", "day.keys", "--journal", "day.jsonl"},
                    KeysOnAPipe("", &writeEnd));
        if (given.lockedAtTheStart) {
            // Its journal open: the machine is at the cut.
            ASSERT_TRUE(WaitUntil([&] { return HasOpen(machine.pid(), journal); }));
        } else {
            // Its start line written: it waits for a key; the key it then takes is recorded
            // before it acts on it.
            ASSERT_TRUE(machine.WaitForSize(journal, given.journal.size() + 1));
            held = ReadFile(journal);
            ASSERT_EQ(flock(locker, LOCK_SH), 0);
            ASSERT_EQ(write(writeEnd, "i", 1), 1);
            ASSERT_TRUE(machine.WaitForSize(dir() / "day.keys", 1));
        }
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) {
            ASSERT_EQ(ReadFile(journal), held);
            ASSERT_FALSE(machine.Ended());
            usleep(1000);
        }
        const auto released = std::chrono::time_point_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now());
        close(locker);
        const std::string kept = held.substr(0, held.rfind('\n') + 1);
        const size_t keptLines = std::count(kept.begin(), kept.end(), '\n');
        ASSERT_TRUE(WaitUntil([&] {
            const std::string now = ReadFile(journal);
            return now.starts_with(kept) &&
                   std::count(now.begin(), now.end(), '\n') > static_cast<long>(keptLines);
        }));
        close(writeEnd);
        const Finished ran = machine.Finish();
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, given.err);
        EXPECT_TRUE(ran.out.ends_with("GOODBYE\n"));
        const auto lines = JournalLines(journal);
        ASSERT_GT(lines.size(), keptLines);
        EXPECT_TRUE(ReadFile(journal).starts_with(kept));
        const auto& first = lines[keptLines];
        EXPECT_EQ(first.value("event", ""), given.lineAfter) << first.dump();
        EXPECT_GE(LineTime(first), released) << first.dump();
    }
}

// A torn tail far larger than the machine's address space (256 MiB of sparse zeros without a
// newline, the machine given 64 MiB): it is cut at the start, and a resume reads past it, a
// block at a time, never holding it.
TEST_F(Resume, AHugeTornTailIsCutAndResumedPastInBoundedMemory) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: this test runs in the "
                        "plain build";
    }
    constexpr off_t kTail = off_t{256} << 20;
    constexpr rlim_t kAddressSpace = rlim_t{64} << 20;
    const std::string keys = "s12345678e1234ed22500e cc";
    ASSERT_EQ(RunAbm(dir(), {"--record", "day.keys", "--journal", "day.jsonl"}, keys).status, 0);
    const fs::path journal = dir() / "day.jsonl";
    const std::string whole = ReadFile(journal);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* firstNew;  // the event of the first line after the cut
    };
    const Case cases[] = {
        {"a start", {"--journal", "day.jsonl"}, "start"},
        {"a resume", {"--resume", "day.keys", "--journal", "day.jsonl"}, "resume"},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        WriteFile(journal, whole);
        ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(whole.size()) + kTail), 0);
        const Finished ran = Abm(dir(), given.args, KeysOnAPipe("c"), ABM_BINARY, nullptr, [] {
                                 const struct rlimit limit = {kAddressSpace, kAddressSpace};
                                 if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
                             }).Finish();
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "abm: journal 'day.jsonl' ended in an incomplete line: its " +
                               std::to_string(kTail) + " bytes were cut off\n");
        EXPECT_TRUE(ran.out.ends_with(kMainMenu + "GOODBYE\n"));
        // The tail gone, or this test would hold it to read the journal.
        ASSERT_LT(fs::file_size(journal), whole.size() + 4096);
        ASSERT_TRUE(ReadFile(journal).starts_with(whole));
        const auto lines = JournalLines(journal);
        const size_t wholeLines = std::count(whole.begin(), whole.end(), '\n');
        ASSERT_GT(lines.size(), wholeLines);
        EXPECT_EQ(lines[wholeLines].value("event", ""), given.firstNew);
    }
}

TEST_F(Resume, AJournalThatIsNotTheRecordingsIsRefusedWithNothingWritten) {
    const std::string keys = "s12345678e1234ed22500e cc";
    ASSERT_EQ(RunAbm(dir(), {"--record", "day.keys", "--journal", "day.jsonl"}, keys).status, 0);
    const std::string ownJournal = ReadFile(dir() / "day.jsonl");
    const std::string run = JournalLines(dir() / "day.jsonl").front().value("run", "");
    // The journal of another run recorded to the same file (emptied first, refilled after).
    const auto recordedAgain = [&](std::vector<std::string> args, const std::string& typed) {
        Rewrite(dir() / "day.keys", "");
        fs::remove(dir() / "again.jsonl");
        args.insert(args.end(), {"--record", "day.keys", "--journal", "again.jsonl"});
        EXPECT_EQ(RunAbm(dir(), args, typed).status, 0);
        Rewrite(dir() / "day.keys", keys);
        return ReadFile(dir() / "again.jsonl");
    };
    WriteFile(dir() / "other.txt", kOtherBank);
    const std::string otherJournal = recordedAgain({"-d", "other.txt"}, "i ");
    const std::string longerJournal = recordedAgain({}, keys + "i ");
    const Uninterrupted oneRun(dir(), keys);

    struct Case {
        const char* name;
        std::string journal;
        std::string why = "";  // what follows the refusal's words
    };
    std::string altered = ownJournal;
    altered.replace(altered.find("\"amount_cents\":2500"), 19, "\"amount_cents\":2600");
    // The journal without its last line ("end"): the line after it is the 4th of the file.
    const std::string withoutEnd = ownJournal.substr(0, ownJournal.rfind('{'));
    ASSERT_EQ(std::count(withoutEnd.begin(), withoutEnd.end(), '\n'), 3);
    const std::string notAJournalLine = ": line 4 is not a journal line";
    const std::string ownRun = "{\"run\":\"" + run + "\"";
    const Case cases[] = {
        {"a journal of another bank", otherJournal},
        {"a line that differs", altered},
        {"more than the recording did (its last keys lost)", longerJournal},
        {"a line that is not JSON", withoutEnd + "nonsense\n", notAJournalLine},
        {"a blank line", withoutEnd + "\n", notAJournalLine},
        {"a line without a run", withoutEnd + "{\"seq\":-1}\n", notAJournalLine},
        {"a line of the run without an event", withoutEnd + ownRun + "}\n"},
        {"a line of the run whose event is no text", withoutEnd + ownRun + ",\"event\":7}\n"},
        {"a line over 64 KiB",
         withoutEnd + ownRun + ",\"event\":\"day\",\"day\":\"" + std::string(70000, '1') + "\"}\n",
         notAJournalLine},
        {"a line nested 200,000 deep",
         withoutEnd + std::string(200000, '[') + std::string(200000, ']') + "\n", notAJournalLine},
        {"a line nested 65 deep in the run",
         withoutEnd + ownRun + ",\"event\":" + std::string(65, '[') + std::string(65, ']') + "}\n",
         notAJournalLine},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        WriteFile(dir() / "day.jsonl", given.journal);
        const Finished refused =
            RunAbm(dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, "i ");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "abm: cannot resume: the journal 'day.jsonl' does not match the recording "
                  "'day.keys'" +
                      given.why + "\n");
        // The start-up output, and no screen.
        EXPECT_EQ(refused.out, oneRun.startUp);
        EXPECT_EQ(ReadFile(dir() / "day.jsonl"), given.journal);
        EXPECT_EQ(ReadFile(dir() / "day.keys"), keys);
    }
}

// --- where the recording starts -----------------------------------------------------------------

TEST_F(Resume, AMissingRecordingStartsAfreshAndRecords) {
    const std::string keys = "s12345678e1234eb1 cci ";
    const Finished plain = RunAbm(dir(), {"--journal", "plain.jsonl"}, keys);
    const Finished fresh = RunAbm(dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, keys);
    EXPECT_EQ(fresh.status, plain.status);
    EXPECT_EQ(fresh.err, "");
    EXPECT_EQ(fresh.out, plain.out);
    EXPECT_EQ(ReadFile(dir() / "day.keys"), keys);
    struct stat status {};
    ASSERT_EQ(stat((dir() / "day.keys").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A run afresh: no "resume" line; its start line names the recording.
    EXPECT_TRUE(JournalLines(dir() / "day.jsonl").front().contains("recording"));
    EXPECT_EQ(Events(JournalLines(dir() / "day.jsonl")),
              Events(JournalLines(dir() / "plain.jsonl")));
}

TEST_F(Resume, ARecordingWithoutAKeyShowsTheMainMenuAndGoesOn) {
    WriteFile(dir() / "day.keys", "");
    fs::permissions(dir() / "day.keys", fs::perms::owner_read | fs::perms::owner_write);
    const Uninterrupted oneRun(dir(), "i ");
    const Finished resumed =
        RunAbm(dir(), {"--resume", "day.keys", "--journal", "day.jsonl"}, "i ");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(resumed.out, oneRun.out);
    EXPECT_EQ(ReadFile(dir() / "day.keys"), "i ");
    const auto journal = JournalLines(dir() / "day.jsonl");
    ExpectSeqCountsFromOne(journal);
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].value("event", ""), "start");
    EXPECT_EQ(journal[1].value("event", ""), "resume");
    EXPECT_EQ(journal[1].value("keys", -1), 0);
    EXPECT_EQ(journal[2].value("event", ""), "day");
}

TEST_F(Resume, WhatCannotBeResumedIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    WriteFile(dir() / "day.keys", "i ");
    fs::permissions(dir() / "day.keys", fs::perms::owner_read | fs::perms::owner_write);
    const Case cases[] = {
        {"with --record",
         {"--resume", "day.keys", "--record", "new.keys"},
         2,
         "abm: --resume and --record cannot be given together\nTry 'abm --help'.\n"},
        {"a journal that cannot be read back",
         {"--resume", "day.keys", "--journal", "/dev/null"},
         1,
         "abm: cannot resume: the journal '/dev/null' is not a regular file\n"},
        {"a recording that is a device",
         {"--resume", "/dev/null"},
         1,
         "abm: cannot resume: the recording '/dev/null' is not a regular file\n"},
        {"a recording others may read",
         {"--resume", "open.keys"},
         1,
         "abm: cannot open record file 'open.keys': group or others may read or write it "
         "(mode 0644)\n"},
    };
    WriteFile(dir() / "open.keys", "i ");
    fs::permissions(dir() / "open.keys", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        const Finished refused = RunAbm(dir(), given.args, "s");
        EXPECT_EQ(refused.status, given.status);
        EXPECT_EQ(refused.err, given.err);
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(fs::exists(dir() / "new.keys"));
        EXPECT_EQ(ReadFile(dir() / "day.keys"), "i ");
    }
}

// --- a system call that fails once ------------------------------------------------------------

TEST_F(Resume, AReadBackOrAWriteThatFailsStopsTheStartWithNothingMoreWritten) {
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed (sh setup.sh test installs it)";
    }
    if (const std::string why = WhyAbmCannotBeLookedInto(); !why.empty()) GTEST_SKIP() << why;
    const std::string keys = "s12345678e1234ed22500e cc";
    ASSERT_EQ(RunAbm(dir(), {"--record", "day.keys", "--journal", "day.jsonl"}, keys).status, 0);
    // A crash left half a line: the resume cuts it off before its first line.
    const std::string wholeLines = ReadFile(dir() / "day.jsonl");
    const std::string journal = wholeLines + "{\"seq\":";
    const std::string cut =
        "abm: journal 'day.jsonl' ended in an incomplete line: its 7 bytes were cut off\n";
    const std::string startUp = Uninterrupted(dir(), "").startUp;
    // strace matches an open by the path as given, relative here.
    const std::string recording = "day.keys";
    const std::string journalPath = "day.jsonl";
    struct Case {
        const char* name;
        const std::string& path;
        const char* inject;
        std::string err;
        bool tailCut = false;  // the torn line was cut off before the line that failed
    };
    const Case cases[] = {
        // The first open of each is the careful open for appending; the second reads it back.
        {"the recording's read-back open", recording, "openat:error=EACCES:when=2",
         "abm: cannot resume: the recording 'day.keys' cannot be read: Permission denied\n"},
        {"the recording's read", recording, "read:error=EIO",
         "abm: cannot resume: the recording 'day.keys' cannot be read: Input/output error\n"},
        {"the journal's read-back open", journalPath, "openat:error=EACCES:when=2",
         "abm: cannot resume: the journal 'day.jsonl' cannot be read: Permission denied\n"},
        {"the journal's read", journalPath, "pread64:error=EIO",
         "abm: cannot resume: the journal 'day.jsonl' cannot be read: Input/output error\n"},
        {"the cut of the journal's torn line", journalPath, "ftruncate:error=EIO",
         "abm: cannot write journal 'day.jsonl': Input/output error\n"},
        {"the journal's resume line", journalPath, "write:error=ENOSPC",
         cut + "abm: cannot write journal 'day.jsonl': No space left on device\n", true},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        WriteFile(dir() / "day.jsonl", journal);
        const Finished run =
            Abm(dir(),
                {"-o", "/dev/null", "-P", given.path, "-e", std::string("inject=") + given.inject,
                 ABM_BINARY, "--resume", "day.keys", "--journal", "day.jsonl"},
                KeysOnAPipe("i "), strace)
                .Finish();
        EXPECT_EQ(run.status, 1);
        // strace says where the relative path leads; the rest is the machine's.
        std::string err;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(std::string(strace) + ": ")) err += line + "\n";
        }
        EXPECT_EQ(err, given.err);
        // What the bank file's read printed, when it came to that, and never a screen.
        EXPECT_TRUE(run.out.empty() || run.out == startUp) << run.out;
        EXPECT_EQ(ReadFile(dir() / "day.keys"), keys);
        EXPECT_EQ(ReadFile(dir() / "day.jsonl"), given.tailCut ? wholeLines : journal);
    }
}

}  // namespace
