// The real abm on a pseudo-terminal: a key acts without Enter, nothing typed is echoed (the PIN
// digits never show), and however the program ends, the terminal gets back the settings it had,
// while the exit status tells how it ended (a signal is raised again after the restore). Its
// journal, on a live machine: a receipt on the screen means its line is in the file, even when
// the machine is killed right then; a journal that can no longer be written stops the machine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Only a guard against a machine that never answers; no step comes close to it.
constexpr std::chrono::seconds kPatience{10};

constexpr const char kBank[] =
    "AddCustomer 12345678 7396\n"
    "AddAccount 12345678 0 100000000001\n"
    "AddCash 12345678 100000000001 100.00\n";

constexpr tcflag_t kModeFlags = ECHO | ICANON | ISIG;

// One abm process on its own pseudo-terminal. The test keeps a handle on the terminal's slave
// side, so the settings can still be read after the program has gone.
class PtyMachine {
public:
    // `args` follow the program's name; `beforeExec` runs in the child just before abm starts.
    explicit PtyMachine(bool withDatabase = true, std::vector<std::string> args = {},
                        std::function<void()> beforeExec = nullptr) {
        char dirName[] = "/tmp/abm-pty-XXXXXX";
        if (mkdtemp(dirName) == nullptr) return;
        dir_ = dirName;
        if (withDatabase) std::ofstream(dir_ / "mydatabase.txt") << kBank;

        // A fresh terminal's settings, given to abm's terminal explicitly, so the original is
        // known before abm can change anything.
        int probeMaster = -1, probeSlave = -1;
        if (openpty(&probeMaster, &probeSlave, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(probeSlave, &original_);
        close(probeMaster);
        close(probeSlave);
        original_.c_lflag |= kModeFlags;

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ABM_BINARY));
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, &original_, nullptr);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            if (beforeExec) beforeExec();
            execv(ABM_BINARY, argv.data());
            _exit(127);
        }
        if (pid_ < 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }

    ~PtyMachine() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    bool started() const { return pid_ > 0 && master_ >= 0 && slave_ >= 0; }
    pid_t pid() const { return pid_; }
    const fs::path& dir() const { return dir_; }
    const termios& original() const { return original_; }
    const std::string& output() const { return output_; }

    // Reads the program's output until `text` shows up after position `from`.
    bool WaitFor(const std::string& text, size_t from = 0) {
        const auto deadline = Clock::now() + kPatience;
        while (output_.find(text, from) == std::string::npos) {
            if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
        }
        return true;
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    termios Settings() const {
        termios settings{};
        EXPECT_EQ(tcgetattr(slave_, &settings), 0);
        return settings;
    }

    // The hang-up: the terminal's other side goes away.
    void CloseMaster() {
        close(master_);
        master_ = -1;
    }

    // Waits for the program to end, draining its output meanwhile; false when it does not.
    bool WaitForExit(int& rawStatus) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const pid_t done = waitpid(pid_, &rawStatus, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                while (master_ >= 0 && ReadSome(Clock::now())) {
                }
                return true;
            }
            if (master_ < 0 || !ReadSome(Clock::now() + std::chrono::milliseconds(20))) {
                usleep(10000);
            }
        }
        return false;
    }

private:
    bool ReadSome(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        struct pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
        char chunk[4096];
        const ssize_t count = read(master_, chunk, sizeof chunk);
        if (count <= 0) return false;
        output_.append(chunk, static_cast<size_t>(count));
        return true;
    }

    fs::path dir_;
    termios original_{};
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool reaped_ = false;
    std::string output_;
};

std::string DescribeStatus(int rawStatus) {
    if (WIFEXITED(rawStatus)) return "exit status " + std::to_string(WEXITSTATUS(rawStatus));
    if (WIFSIGNALED(rawStatus)) return std::string("signal ") + strsignal(WTERMSIG(rawStatus));
    return "raw status " + std::to_string(rawStatus);
}

void ExpectSettingsRestored(const termios& original, const termios& now) {
    EXPECT_EQ(original.c_lflag, now.c_lflag) << "local modes (ECHO, ICANON, ISIG, ...)";
    EXPECT_EQ(original.c_iflag, now.c_iflag);
    EXPECT_EQ(original.c_oflag, now.c_oflag);
    EXPECT_EQ(original.c_cc[VMIN], now.c_cc[VMIN]);
    EXPECT_EQ(original.c_cc[VTIME], now.c_cc[VTIME]);
}

constexpr const char kMainMenu[] = "c - cancel\r\n";

#define START_MACHINE(machine)                                                   \
    if (!(machine).started()) GTEST_SKIP() << "no pseudo-terminal available here"; \
    ASSERT_TRUE((machine).WaitFor(kMainMenu)) << (machine).output()

TEST(TerminalPty, RawWhileRunningKeysActWithoutEnterAndThePinNeverShows) {
    PtyMachine machine;
    START_MACHINE(machine);

    // Switched once, before the first screen: no echo, no line editing, Ctrl-C still works.
    const termios running = machine.Settings();
    EXPECT_EQ(running.c_lflag & ECHO, 0u);
    EXPECT_EQ(running.c_lflag & ICANON, 0u);
    EXPECT_NE(running.c_lflag & ISIG, 0u);

    // One key, no Enter: the card number screen follows.
    machine.Type("s");
    ASSERT_TRUE(machine.WaitFor("Enter Card Number (8 digits):")) << machine.output();
    // Keys typed ahead of the screens are kept.
    machine.Type("12345678e");
    ASSERT_TRUE(machine.WaitFor("Enter PIN number (4 digits):")) << machine.output();
    const size_t pinScreen = machine.output().rfind("Enter PIN number");
    for (const char digit : std::string("7396")) {
        const size_t before = machine.output().size();
        machine.Type(std::string(1, digit));
        ASSERT_TRUE(machine.WaitFor("PIN#: ", before)) << machine.output();
    }
    machine.Type("e");
    ASSERT_TRUE(machine.WaitFor("ABM User Interface", pinScreen)) << machine.output();
    EXPECT_NE(machine.output().find("PIN#: ****\r\n", pinScreen), std::string::npos);
    // From the PIN screen to the customer menu not one PIN digit reached the terminal.
    EXPECT_EQ(machine.output().find_first_of("7396", pinScreen), std::string::npos)
        << machine.output().substr(pinScreen);

    machine.Type("cc");
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// Each way of ending, reached from a screen deep inside a swipe or from the main menu.
struct Ending {
    const char* name;
    const char* keysFirst;    // typed after the main menu first shows
    const char* waitFor;      // the screen those keys lead to
    std::function<void(PtyMachine&)> end;
    bool exits;               // true: an exit status; false: killed by `signal`
    int statusOrSignal;
    const char* lastOutput;   // what the output must end with, or null
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class TerminalPtyEnding : public testing::TestWithParam<Ending> {};

TEST_P(TerminalPtyEnding, PutsTheTerminalBackAndTellsTheTruth) {
    const Ending& ending = GetParam();
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type(ending.keysFirst);
    ASSERT_TRUE(machine.WaitFor(ending.waitFor)) << machine.output();
    ASSERT_EQ(machine.Settings().c_lflag & (ECHO | ICANON), 0u);

    ending.end(machine);
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << "abm did not end; output:\n" << machine.output();
    if (ending.exits) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ending.statusOrSignal)
            << DescribeStatus(status);
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.statusOrSignal)
            << DescribeStatus(status);
    }
    if (ending.lastOutput != nullptr) {
        const std::string& out = machine.output();
        const std::string last = ending.lastOutput;
        ASSERT_GE(out.size(), last.size());
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
    }
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

void Send(PtyMachine& machine, int signalNumber) {
    kill(machine.pid(), signalNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalPtyEnding,
    testing::Values(
        Ending{"c_at_main_menu", "", kMainMenu, [](PtyMachine& m) { m.Type("c"); }, true, 0,
               "c - cancel\r\n--------------------------------------\r\n\r\n\r\n\r\n\r\n\r\n"
               "GOODBYE\r\n"},
        Ending{"ctrl_c_typed_on_the_pin_screen", "s12345678e73", "PIN#: **\r\n",
               [](PtyMachine& m) { m.Type("\x03"); }, false, SIGINT, nullptr},
        Ending{"sigint_in_the_customer_menu", "s12345678e7396e", "ABM User Interface",
               [](PtyMachine& m) { Send(m, SIGINT); }, false, SIGINT, nullptr},
        Ending{"sigterm_on_an_amount_screen", "s12345678e7396ew1", "Enter amount you want",
               [](PtyMachine& m) { Send(m, SIGTERM); }, false, SIGTERM, nullptr},
        Ending{"sighup_at_main_menu", "", kMainMenu, [](PtyMachine& m) { Send(m, SIGHUP); },
               false, SIGHUP, nullptr}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The end of input on a terminal is its hang-up. Afterwards the terminal is gone and its
// settings can no longer be read; what counts is that abm ends at once, either at the end of its
// input (GOODBYE, status 0) or by the hang-up signal raised again after its restore, and does not
// spin on a dead terminal.
TEST(TerminalPty, HangUpEndsTheMachine) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s1234");
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n")) << machine.output();
    machine.CloseMaster();
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << "abm still runs after the hang-up";
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP))
        << DescribeStatus(status);
}

// Ending with status 1 also puts the terminal back: the switch comes before the file is read.
TEST(TerminalPty, MissingDatabaseEndsWithStatusOneAndTheTerminalBack) {
    PtyMachine machine(/*withDatabase=*/false);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    // The screen's line first, then why on standard error, which is the terminal too.
    EXPECT_EQ(machine.output(),
              "couldn't open database file\r\n"
              "abm: cannot open database file 'mydatabase.txt': No such file or directory\r\n");
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// --- the journal on a live machine -----------------------------------------------------------

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

TEST(JournalPty, AReceiptOnTheScreenHasItsLineInTheJournalWhenTheMachineIsKilled) {
    PtyMachine machine(true, {"--journal", "journal.jsonl"});
    START_MACHINE(machine);
    const size_t menu = machine.output().size();
    machine.Type("s12345678e7396ew12000e");
    ASSERT_TRUE(machine.WaitFor("Withdraw Receipt:", menu)) << machine.output();
    const size_t receipt = machine.output().find("Withdraw Receipt:", menu);
    ASSERT_TRUE(machine.WaitFor("Press any key to continue...", receipt)) << machine.output();
    // The machine now waits for the key that ends the receipt.
    ASSERT_EQ(kill(machine.pid(), SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << DescribeStatus(status);

    const std::vector<std::string> lines = ReadLines(machine.dir() / "journal.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(R"("event":"start",)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"("event":"card","card":"****5678","result":"accepted"})"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(R"("event":"withdrawal","card":"****5678","account":"********0001",)"
                            R"("amount_cents":2000,"cash_level":19980})"),
              std::string::npos)
        << lines[2];
}

TEST(JournalPty, AJournalThatCanNoLongerBeWrittenStopsTheMachineWithTheTerminalBack) {
    // Room in the file for the start line only: the card line runs into the size limit, and
    // its write fails (SIGXFSZ ignored, so the write reports EFBIG instead of a signal).
    PtyMachine machine(true, {"--journal", "journal.jsonl"}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {150, 150};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    START_MACHINE(machine);
    ASSERT_EQ(machine.Settings().c_lflag & (ECHO | ICANON), 0u);
    const size_t menu = machine.output().size();
    machine.Type("s12345678e7396e");
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    const std::string after = machine.output().substr(menu);
    const std::string reason = "abm: cannot write journal 'journal.jsonl': File too large\r\n";
    ASSERT_GE(after.size(), reason.size()) << after;
    // The reason is the last thing on the screen, and the customer menu never came.
    EXPECT_EQ(after.substr(after.size() - reason.size()), reason) << after;
    EXPECT_EQ(after.find("ABM User Interface"), std::string::npos) << after;
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

}  // namespace
