// The journal: what a line holds and in which order, masking, the file it appends to, the
// fail-stop on a failed write, and, through whole runs of the machine, that the lines add up
// (cash reconciles) and that no PIN ever reaches the file.
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/output_file.h"
#include "files/quote.h"
#include "support/support.h"
#include "system/status.h"

namespace {

using Json = nlohmann::ordered_json;

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Every line of the journal, parsed; a line that is no JSON object fails the test.
std::vector<Json> ReadJournal(const std::string& path) {
    std::vector<Json> lines;
    std::istringstream text(ReadText(path));
    for (std::string line; std::getline(text, line);) {
        Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<std::string> Keys(const Json& line) {
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    return keys;
}

// "2026-12-22T04:05:06.789Z"
bool IsJournalTime(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// The keys of each event, in their order.
const std::map<std::string, std::vector<std::string>> kEventKeys = {
    {"start", {"seq", "time", "run", "event", "database", "customers", "refused_lines"}},
    {"recorded start",
     {"seq", "time", "run", "event", "database", "customers", "refused_lines", "recording"}},
    {"card", {"seq", "time", "run", "event", "card", "result"}},
    {"wrong PIN", {"seq", "time", "run", "event", "card", "result", "attempts_today", "locked"}},
    {"balance", {"seq", "time", "run", "event", "card", "account"}},
    {"deposit", {"seq", "time", "run", "event", "card", "account", "kind", "amount_cents"}},
    {"withdrawal",
     {"seq", "time", "run", "event", "card", "account", "amount_cents", "cash_level"}},
    {"transfer", {"seq", "time", "run", "event", "card", "from", "to", "amount_cents"}},
    {"cash", {"seq", "time", "run", "event", "previous", "cash_level"}},
    {"day", {"seq", "time", "run", "event", "day"}},
    {"end", {"seq", "time", "run", "event", "how"}},
};

bool IsRunId(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each line has exactly its event's keys, in order, counts seq from 1, has a well-formed
// time and the one run id of the open: nothing else (no PIN, no PIN length) can be in it.
void ExpectWellFormed(const std::vector<Json>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
        SCOPED_TRACE(line.dump());
        ASSERT_TRUE(line.contains("event") && line["event"].is_string());
        std::string kind = line["event"];
        if (kind == "card" && line.value("result", "") == "wrong PIN") kind = "wrong PIN";
        if (kind == "start" && line.contains("recording")) kind = "recorded start";
        ASSERT_TRUE(kEventKeys.count(kind)) << "unknown event";
        EXPECT_EQ(Keys(line), kEventKeys.at(kind));
        EXPECT_EQ(line.value("seq", 0u), i + 1);
        EXPECT_TRUE(IsJournalTime(line.value("time", ""))) << line.value("time", "");
        EXPECT_TRUE(IsRunId(line.value("run", ""))) << line.value("run", "");
        EXPECT_EQ(line.value("run", ""), lines[0].value("run", ""));
    }
}

// A failure handler for tests: counts its calls and throws the message back to the test.
struct HandlerCalled {
    std::string message;
};

int handlerCalls = 0;

void ThrowingHandler(const char* message) {
    ++handlerCalls;
    // A handler that ends the machine may say how it ended: the broken journal stays silent.
    journal_End(JournalEnding::Error);
    throw HandlerCalled{message};
}

// The journal at `where`, opened as start-up opens it: the file first, then its adoption.
Status OpenJournal(const std::string& where) {
    OutputFile file;
    if (const Status opened = files_OpenOutput(where.c_str(), file); !opened.ok()) {
        return opened.Within("cannot open journal " + files_Quote(where.c_str()));
    }
    return journal_Adopt(file.fd, where.c_str(), file.viaDescriptor);
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { path = dir.path() + "/journal.jsonl"; }
    void TearDown() override {
        journal_Close();
        journal_SetFailureHandler(nullptr);
        journal_SetLockPatience(10000);
        ResetMachine();
    }

    void Open() { ASSERT_TRUE(OpenJournal(path).ok()); }

    // Runs the machine on `database` and `keys` with the journal open; its lines afterwards.
    std::vector<Json> Run(const std::string& database, const std::string& keys) {
        Open();
        const MachineRun run = RunMachineOn(database, keys);
        EXPECT_EQ(run.status, 0);
        journal_Close();
        return ReadJournal(path);
    }

    TempDir dir;
    std::string path;
};

// --- masking ---------------------------------------------------------------------------------

TEST(JournalMask, AllButTheLastFourCharactersBecomeStars) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345678", "****5678"},
        {"100000000001", "********0001"},
        {"12345", "*2345"},
        {"1234", "****"},
        {"123", "***"},
        {"1", "*"},
        {"", ""},
        {"\xff\xfe\xfd\xfc\xfb"
         "abcd",
         "*****abcd"},  // bytes, whatever they are
    };
    for (const auto& [number, masked] : cases) {
        EXPECT_EQ(journal_MaskNumber(number), masked) << number;
    }
    EXPECT_EQ(journal_MaskNumber(nullptr), "");
}

// --- the lines ------------------------------------------------------------------------------

TEST_F(JournalTest, EveryEventWithItsKeysInOrder) {
    Open();
    journal_Start("bank/my file.txt", 3, 2);
    journal_Card("12345678", JournalPINCheck::Accepted, 7, true);  // no count for a good PIN
    journal_Card("87654321", JournalPINCheck::WrongPIN, 3, true);
    journal_Card("99999999", JournalPINCheck::NoSuchCard, 0, false);
    journal_Card("87654321", JournalPINCheck::CardDisabled, 0, false);
    journal_Card("87654321", JournalPINCheck::OtherError, 0, false);
    journal_Balance("12345678", "100000000002");
    journal_Deposit("12345678", "100000000001", JournalDeposit::Cash, 999999999);
    journal_Deposit("12345678", "100000000002", JournalDeposit::Cheque, 1);
    journal_Withdrawal("12345678", "100000000001", 2000, 19980);
    journal_Transfer("12345678", "100000000002", "100000000002", 80000);
    journal_Cash(19980, 9999980);
    journal_Day();
    journal_Day();
    journal_End(JournalEnding::EndOfInput);
    journal_Close();

    const std::vector<Json> lines = ReadJournal(path);
    ExpectWellFormed(lines);
    const char* const expected[] = {
        R"({"event":"start","database":"bank/my file.txt","customers":3,"refused_lines":2})",
        R"({"event":"card","card":"****5678","result":"accepted"})",
        R"({"event":"card","card":"****4321","result":"wrong PIN","attempts_today":3,)"
        R"("locked":true})",
        R"({"event":"card","card":"****9999","result":"no such card"})",
        R"({"event":"card","card":"****4321","result":"card disabled"})",
        R"({"event":"card","card":"****4321","result":"other error"})",
        R"({"event":"balance","card":"****5678","account":"********0002"})",
        R"({"event":"deposit","card":"****5678","account":"********0001","kind":"cash",)"
        R"("amount_cents":999999999})",
        R"({"event":"deposit","card":"****5678","account":"********0002","kind":"cheque",)"
        R"("amount_cents":1})",
        R"({"event":"withdrawal","card":"****5678","account":"********0001","amount_cents":2000,)"
        R"("cash_level":19980})",
        R"({"event":"transfer","card":"****5678","from":"********0002","to":"********0002",)"
        R"("amount_cents":80000})",
        R"({"event":"cash","previous":19980,"cash_level":9999980})",
        R"({"event":"day","day":1})",
        R"({"event":"day","day":2})",
        R"({"event":"end","how":"end of input"})",
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        Json withoutSeqAndTime = lines[i];
        withoutSeqAndTime.erase("seq");
        withoutSeqAndTime.erase("time");
        withoutSeqAndTime.erase("run");
        EXPECT_EQ(withoutSeqAndTime.dump(), expected[i]);
    }
}

TEST_F(JournalTest, EachLineIsCompactJsonEndedByANewline) {
    Open();
    journal_Day();
    journal_Close();
    const std::string text = ReadText(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.rfind("{\"seq\":1,\"time\":\"", 0), 0u) << text;
    EXPECT_NE(text.find("\",\"event\":\"day\",\"day\":1}\n"), std::string::npos) << text;
}

TEST_F(JournalTest, BytesThatAreNotUtf8AreReplacedAndTheLineStillParses) {
    Open();
    // 1234567 and a euro sign split by the mask, then 01; twelve bytes that are never UTF-8;
    // a control byte, escaped.
    journal_Balance("12345678", "1234567\xe2\x82\xac"
                                "01");
    journal_Balance("12345678", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4");
    journal_Balance("12345678", "123456789\xe2\x82\xac");
    journal_Start("\xc3\x28.txt", 0, 0);
    journal_Balance("12345678", "12345678\x01"
                                "234");
    journal_Close();
    const std::vector<Json> lines = ReadJournal(path);
    ASSERT_EQ(lines.size(), 5u);
    const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_EQ(lines[0]["account"], "********" + replacement + replacement + "01");
    EXPECT_EQ(lines[1]["account"],
              "********" + replacement + replacement + replacement + replacement);
    EXPECT_EQ(lines[2]["account"], "********9\xe2\x82\xac");
    EXPECT_EQ(lines[3]["database"], replacement + "(.txt");
    EXPECT_EQ(lines[4]["account"], "********\x01"
                                   "234");
    EXPECT_NE(ReadText(path).find("\\u0001"), std::string::npos);
}

TEST_F(JournalTest, OnlyOneEndAndSeqAndDaysStartAgainWithEachOpen) {
    Open();
    journal_Day();
    journal_End(JournalEnding::Cancel);
    journal_End(JournalEnding::Error);
    Open();  // the same file again, appended to
    journal_Day();
    journal_End(JournalEnding::Error);
    journal_Close();
    const std::vector<Json> lines = ReadJournal(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[1]["how"], "cancel");
    EXPECT_EQ(lines[2]["seq"], 1);
    EXPECT_EQ(lines[2]["day"], 1);
    EXPECT_EQ(lines[3]["how"], "error");
    // Each open is a run of its own.
    EXPECT_EQ(lines[1]["run"], lines[0]["run"]);
    EXPECT_NE(lines[2]["run"], lines[0]["run"]);
    EXPECT_EQ(lines[3]["run"], lines[2]["run"]);
}

// The start line of a run that records its keys names the recording's file, so a resume from
// it finds the run; told before or after nothing, it says nothing.
TEST_F(JournalTest, TheStartLineNamesTheRecordingItIsTold) {
    const std::string recording = dir.Write("day.keys", "");
    struct stat status {};
    ASSERT_EQ(stat(recording.c_str(), &status), 0);
    journal_SetRecording(status);  // no journal open yet: forgotten
    Open();
    journal_Start("mydatabase.txt", 1, 0);
    Open();
    journal_SetRecording(status);
    journal_Start("mydatabase.txt", 1, 0);
    journal_Close();
    const std::vector<Json> lines = ReadJournal(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].contains("recording")) << lines[0].dump();
    EXPECT_EQ(lines[1].value("recording", ""),
              std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
    ExpectWellFormed({lines[1]});
}

// --- the file --------------------------------------------------------------------------------

TEST_F(JournalTest, CreatedPrivateAndAppendedTo) {
    Open();
    journal_Day();
    journal_Close();
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string earlier = ReadText(path);
    Open();
    journal_End(JournalEnding::Cancel);
    journal_Close();
    const std::string now = ReadText(path);
    EXPECT_EQ(now.substr(0, earlier.size()), earlier);
    EXPECT_EQ(ReadJournal(path).size(), 2u);
}

// The line `status` says on standard error.
std::string SaidBy(const Status& status) {
    testing::internal::CaptureStderr();
    status.Report();
    return testing::internal::GetCapturedStderr();
}

TEST_F(JournalTest, AnOpenThatFailsGivesItsError) {
    const std::pair<std::string, int> cases[] = {
        {dir.path() + "/no-such-folder/journal.jsonl", ENOENT},
        {dir.path(), EISDIR},
    };
    for (const auto& [where, error] : cases) {
        SCOPED_TRACE(where);
        const Status opened = OpenJournal(where);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), error);
        EXPECT_EQ(SaidBy(opened),
                  "abm: cannot open journal '" + where + "': " + std::strerror(error) + "\n");
    }
}

// A descriptor that cannot even be looked at (closed already) is refused by both ways of taking
// a journal, with its errno, and nothing is open or written after: not even the journal that was
// open before.
TEST_F(JournalTest, ADescriptorThatCannotBeLookedAtIsRefused) {
    const std::string before = dir.path() + "/before.jsonl";
    ASSERT_TRUE(OpenJournal(before).ok());
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    const Status adopted = journal_Adopt(fd, path.c_str());
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error(), EBADF);
    EXPECT_EQ(SaidBy(adopted), "abm: cannot open journal '" + path + "': Bad file descriptor\n");
    journal_Day();  // nothing open: nothing written, nothing fails
    struct stat recording {};
    const Status resumed = journal_AdoptForResume(fd, path.c_str(), "keys.txt", recording);
    ASSERT_FALSE(resumed.ok());
    EXPECT_EQ(SaidBy(resumed),
              "abm: the journal '" + path + "' cannot be read: Bad file descriptor\n");
    journal_Day();
    EXPECT_EQ(ReadText(path), "");
    EXPECT_EQ(ReadText(before), "");
}

TEST_F(JournalTest, NothingIsWrittenWithoutAnOpenJournal) {
    // A run of the machine with every kind of event, no journal open: no file appears.
    RunMachineOn("AddCustomer 12345678 1234\nAddAccount 12345678 0 100000000001\n",
                 "s12345678e1234ed11000e cc"
                 "ke1000000ec"
                 "i "
                 "c");
    journal_Start("x", 1, 1);
    journal_End(JournalEnding::Cancel);
    struct stat status {};
    EXPECT_NE(stat(path.c_str(), &status), 0);
}

// A journal whose last line was cut short by a crash: the torn tail is cut off at the open, with
// one line on standard error, and the next line starts a line of its own, so every line parses.
TEST_F(JournalTest, ATornLastLineIsCutOffAtTheOpenAndSaidOnce) {
    const std::string whole = R"({"seq":1,"time":"2026-12-22T04:05:06.826Z","event":"day","day":1})"
                              "\n";
    struct Case {
        std::string content;
        std::string kept;
        std::string said;  // all of standard error
    };
    const std::string longTail(5000, 'x');  // beyond one block read back from the end
    const std::string cut = "abm: journal '" + path + "' ended in an incomplete line: its ";
    const Case cases[] = {
        {"", "", ""},
        {whole + whole, whole + whole, ""},
        {whole + R"({"seq":2,"ti)", whole, cut + "12 bytes were cut off\n"},
        {whole + "{", whole, cut + "1 byte was cut off\n"},
        {"{", "", cut + "1 byte was cut off\n"},  // the whole file is the torn line
        {R"({"seq":1)", "", cut + "8 bytes were cut off\n"},
        {whole + longTail, whole, cut + "5000 bytes were cut off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 80));
        dir.Write("journal.jsonl", c.content);
        testing::internal::CaptureStderr();
        const Status opened = OpenJournal(path);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(said, c.said);
        journal_Day();
        journal_Close();
        const std::string now = ReadText(path);
        EXPECT_EQ(now.substr(0, c.kept.size()), c.kept);
        const std::vector<Json> lines = ReadJournal(path);
        EXPECT_EQ(lines.size(),
                  static_cast<size_t>(std::count(c.kept.begin(), c.kept.end(), '\n')) + 1);
        EXPECT_EQ(lines.back()["event"], "day");
    }
}

// A pipe or /dev/null has nothing to sync: its synced lines go through without a failure.
TEST_F(JournalTest, APipeOrDevNullTakesSyncedLines) {
    journal_SetFailureHandler(ThrowingHandler);
    ASSERT_TRUE(OpenJournal("/dev/null").ok());
    EXPECT_NO_THROW(journal_Withdrawal("12345678", "100000000001", 2000, 19980));

    const std::string fifo = dir.path() + "/journal.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(OpenJournal(fifo).ok());
    EXPECT_NO_THROW(journal_Cash(20000, 10000));
    journal_Close();
    char text[256] = {};
    const ssize_t count = read(reader, text, sizeof text - 1);
    close(reader);
    ASSERT_GT(count, 0);
    EXPECT_NE(std::string(text).find(R"("event":"cash","previous":20000,"cash_level":10000})"
                                     "\n"),
              std::string::npos)
        << text;
}

// Two machines on one journal: each line arrives whole.
TEST_F(JournalTest, TwoWritersNeverInterleaveTheirLines) {
    constexpr int kLinesEach = 2000;
    pid_t writers[2];
    for (pid_t& writer : writers) {
        writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            if (!OpenJournal(path).ok()) _exit(2);
            for (int i = 0; i < kLinesEach; ++i) {
                journal_Balance("12345678", "100000000001");
            }
            _exit(0);
        }
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<Json> lines = ReadJournal(path);
    ASSERT_EQ(lines.size(), 2u * kLinesEach);
    // Each writer's seq runs 1, 2, 3 ... through the file, with the other's lines in between.
    std::vector<int> seen(kLinesEach + 1, 0);
    for (const Json& line : lines) {
        ASSERT_EQ(Keys(line), kEventKeys.at("balance"));
        ++seen.at(line["seq"].get<size_t>());
    }
    for (int seq = 1; seq <= kLinesEach; ++seq) ASSERT_EQ(seen[seq], 2) << seq;
}

// Anyone who may read the journal can take a lock on it (here a shared flock on a descriptor
// of its own, as a reader would): a writer waits for it only so long, then ends with one line,
// at the open's look at a torn tail as at a line.
TEST_F(JournalTest, ALockHeldByAReaderEndsTheWaitWithItsLine) {
    const std::string locked = "abm: the journal '" + path + "' is locked by another process";
    struct Case {
        const char* name;
        std::string content;  // the journal before the lock is taken
        bool openFirst;       // the journal is open before the lock is taken
    };
    const Case cases[] = {
        {"the look at a torn tail at the open", "{\"seq\":1", false},
        {"a line", "", true},
    };
    journal_SetFailureHandler(ThrowingHandler);
    journal_SetLockPatience(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("journal.jsonl", c.content);
        if (c.openFirst) Open();
        const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(flock(reader, LOCK_SH), 0);
        const auto began = std::chrono::steady_clock::now();
        std::string said;
        if (c.openFirst) {
            try {
                journal_Day();
                ADD_FAILURE() << "the line was written under the reader's lock";
            } catch (const HandlerCalled& called) {
                said = called.message;
            }
        } else {
            const Status opened = OpenJournal(path);
            ASSERT_FALSE(opened.ok());
            said = SaidBy(opened);
            EXPECT_EQ(said.back(), '\n');
            said.pop_back();
        }
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
        EXPECT_EQ(said, locked);
        close(reader);
        journal_Close();
        EXPECT_EQ(ReadText(path), c.content);  // nothing cut, nothing written
    }
}

// A line that waited for the lock carries the time it was written, not the time it began to
// wait: the lock is held here for 200 ms, and the line is not older than its release.
TEST_F(JournalTest, ALineThatWaitedForTheLockHasTheTimeItWasWritten) {
    Open();
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    std::thread writer([] { journal_Day(); });
    const auto held = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < held) {
        ASSERT_EQ(ReadText(path), "");  // the writer is waiting
    }
    // The time of the release, to the millisecond, as the line writes it.
    const auto released =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    close(reader);
    writer.join();
    journal_Close();
    const std::vector<Json> lines = ReadJournal(path);
    ASSERT_EQ(lines.size(), 1u);
    std::tm utc{};
    const std::string time = lines[0].value("time", "");
    ASSERT_TRUE(IsJournalTime(time)) << time;
    std::istringstream(time) >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%S");
    const auto written = std::chrono::system_clock::from_time_t(timegm(&utc)) +
                         std::chrono::milliseconds(std::stoi(time.substr(20, 3)));
    EXPECT_GE(written, released) << time;
}

// --- fail-stop -------------------------------------------------------------------------------

TEST_F(JournalTest, AFailedWriteGoesToTheHandlerAndNothingIsWrittenAfterIt) {
    ASSERT_TRUE(OpenJournal("/dev/full").ok());
    journal_SetFailureHandler(ThrowingHandler);
    handlerCalls = 0;
    try {
        journal_Start("mydatabase.txt", 1, 0);
        ADD_FAILURE() << "the write to /dev/full did not fail";
    } catch (const HandlerCalled& called) {
        EXPECT_EQ(called.message, "abm: cannot write journal '/dev/full': No space left on device");
    }
    EXPECT_EQ(handlerCalls, 1);
    journal_Day();
    journal_End(JournalEnding::Error);
    EXPECT_EQ(handlerCalls, 1);
}

// A resumed journal cuts a torn tail before its first new line; when its file can no longer be
// read back there (another file has taken its name since), that line is not written either.
TEST_F(JournalTest, AResumedJournalWhoseTailCannotBeLookedAtWritesNothing) {
    const std::string earlier = R"({"seq":1,"time":"2026-12-22T04:05:06.826Z","event":"day"})"
                                "\n";
    dir.Write("journal.jsonl", earlier);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat recording {};
    ASSERT_TRUE(journal_AdoptForResume(fd, path.c_str(), "keys.txt", recording).ok());
    const std::string moved = path + ".moved";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    journal_SetFailureHandler(ThrowingHandler);
    try {
        journal_Day();
        ADD_FAILURE() << "the line was written with its tail unlooked at";
    } catch (const HandlerCalled& called) {
        EXPECT_EQ(called.message,
                  "abm: cannot write journal '" + path + "': No such file or directory");
    }
    EXPECT_EQ(ReadText(moved), earlier);
}

void ReturningHandler(const char* message) {
    std::fprintf(stderr, "handled: %s\n", message);
}

TEST(JournalDeathTest, AFailedWriteEndsTheProcessWithStatusOne) {
    // Without a handler the journal says why on standard error itself.
    EXPECT_EXIT(
        {
            journal_SetFailureHandler(nullptr);
            if (!OpenJournal("/dev/full").ok()) std::exit(3);
            journal_Withdrawal("12345678", "100000000001", 2000, 19980);
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "^abm: cannot write journal '/dev/full': No space left on device\n$");
    // A handler that returns does not let the machine go on.
    EXPECT_EXIT(
        {
            journal_SetFailureHandler(ReturningHandler);
            if (!OpenJournal("/dev/full").ok()) std::exit(3);
            journal_Cash(20000, 10000);
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "^handled: abm: cannot write journal '/dev/full': No space left on device\n$");
}

// --- whole runs of the machine ----------------------------------------------------------------

// Stored PINs that no other part of the journal could contain by chance, one of them long.
constexpr const char kPINBank[] = "AddCustomer 12345678 7396\n"
                                  "AddAccount 12345678 0 100000000001\n"
                                  "AddCash 12345678 100000000001 500.00\n"
                                  "AddCustomer 87654321 8642\n"
                                  "AddAccount 87654321 1 200000000001\n"
                                  "AddCustomer 11223344 S3cr3tPIN\n";

TEST_F(JournalTest, NoPINTypedOrStoredEverAppears) {
    // Wrong PINs (one of them another card's PIN), the card locked, its right PIN then refused,
    // a right PIN on another card with a transaction, and a card whose PIN cannot be typed.
    const std::string keys = "s87654321e9731e s87654321e7396e s87654321e5519e s87654321e8642e "
                             "s12345678e7396ed11000e cc"
                             "s11223344e3333e s99999999e8642e c";
    const std::vector<Json> lines = Run(kPINBank, keys);
    ExpectWellFormed(lines);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[3]["locked"], true);
    EXPECT_EQ(lines[4]["result"], "card disabled");
    EXPECT_EQ(lines[5]["result"], "accepted");
    const std::string text = ReadText(path);
    for (const char* pin : {"7396", "8642", "9731", "5519", "3333", "S3cr3tPIN", "S3cr"}) {
        EXPECT_EQ(text.find(pin), std::string::npos) << pin << " in\n" << text;
    }
}

TEST_F(JournalTest, RefusalsAndCancelsWriteNothing) {
    // Every screen refuses or is cancelled: a card number too short, a cancelled PIN, a deposit
    // of 0 and a cancelled one, a withdrawal of $50, one above the day's limit, a cancelled one,
    // a transfer of 0, a cancelled account menu, a restock below the minimum and a cancelled one.
    const std::string keys = "s123ecs12345678e12c"
                             "s12345678e7396e"
                             "d10ec"
                             "c"
                             "w15000e60000ec"
                             "t110ec"
                             "bc"
                             "c"
                             "ke500000ecc"
                             "c";
    const std::vector<Json> lines = Run(kPINBank, keys);
    ExpectWellFormed(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["event"], "start");
    EXPECT_EQ(lines[1]["result"], "accepted");
    EXPECT_EQ(lines[2]["how"], "cancel");
}

TEST_F(JournalTest, TheRestockLessTheWithdrawalsIsTheLastCashLevel) {
    constexpr const char kBank[] = "AddCustomer 12345678 1111\n"
                                   "AddAccount 12345678 0 100000000001\n"
                                   "AddCash 12345678 100000000001 5000.00\n"
                                   "AddCustomer 87654321 2222\n"
                                   "AddAccount 87654321 0 200000000001\n"
                                   "AddCash 87654321 200000000001 5000.00\n";
    // A withdrawal before any restock, a restock, then withdrawals of both cards over three
    // days, with refusals and a transfer in between that move no cash.
    const std::string keys = "s12345678e1111ew120000e cc"
                             "ke1012000ec"
                             "s12345678e1111ew130000e 120000ecc"
                             "s87654321e2222ew148000e 12000e cc"
                             "i "
                             "s12345678e1111ew150000e ct1110000e c"
                             "s87654321e2222ew16000e cc"
                             "i "
                             "s87654321e2222ew110000e 140000e cc"
                             "c";
    const std::vector<Json> lines = Run(kBank, keys);
    ExpectWellFormed(lines);

    int64_t restock = -1;
    int64_t paidSinceRestock = 0;
    int64_t lastLevel = 20000;  // the machine's cash at start-up
    int withdrawals = 0;
    for (const Json& line : lines) {
        if (line["event"] == "cash") {
            EXPECT_EQ(line["previous"].get<int64_t>(), lastLevel) << line.dump();
            restock = line["cash_level"].get<int64_t>();
            paidSinceRestock = 0;
            lastLevel = restock;
        } else if (line["event"] == "withdrawal") {
            paidSinceRestock += line["amount_cents"].get<int64_t>();
            lastLevel = line["cash_level"].get<int64_t>();
            ++withdrawals;
            if (restock >= 0) {
                EXPECT_EQ(restock * 100 - paidSinceRestock, lastLevel * 100) << line.dump();
            }
        }
    }
    EXPECT_EQ(withdrawals, 8);
    EXPECT_EQ(restock, 10120);
    EXPECT_EQ(lastLevel, 10120 - 300 - 480 - 20 - 500 - 60 - 100 - 400);
}

}  // namespace
