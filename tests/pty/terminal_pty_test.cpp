// The real abm on a pseudo-terminal: a key acts without Enter, nothing typed is echoed (the PIN
// digits never show), an escape sequence is one key, and however the program ends, the terminal
// gets back the settings it had, with the keys typed ahead thrown away, while the exit status
// tells how it ended (a signal is raised again after the restore). Stopped under a job-control
// shell and brought back with fg, it is raw again and draws its screen again.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/read_output.h"

namespace fs = std::filesystem;

namespace {

constexpr tcflag_t kModeFlags = ECHO | ICANON | ISIG | IEXTEN;

// How one abm process is started on its pseudo-terminal.
struct Launch {
    bool withDatabase = true;
    std::string bank = kBank;
    std::vector<std::string> args;  // after the program's name
    // Written to the terminal before abm is run, as keys typed while it starts; a complete line,
    // so the terminal, still in line mode, holds it for the reader.
    std::string typedBeforeStart;
    // Runs in the child just before exec (the test is single-threaded, so this is safe).
    std::function<void()> inChild;
    // Standard output to a pipe the test reads, instead of the terminal.
    bool outputToPipe = false;
    // Only PATH in the environment: no text of the test's environment in abm's memory.
    bool bareEnvironment = false;
    // Added to that bare environment.
    std::vector<std::string> environment;
};

// One process on its own pseudo-terminal: abm itself, or a shell. The test keeps a handle on the
// terminal's slave side, so the settings can still be read after the program has gone.
class PtyProcess {
public:
    PtyProcess() = default;
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    ~PtyProcess() {
#ifdef ABM_COVERAGE
        // A hang-up ends a machine still running through its handler, which writes its coverage
        // counters out; SIGKILL, if it does not end in time, loses them.
        if (pid_ > 0 && !reaped_ && master_ >= 0) {
            close(master_);
            master_ = -1;
            kill(pid_, SIGCONT);
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < deadline && !reaped_) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
                usleep(2000);
            }
        }
#endif
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, output_}) {
            if (fd >= 0) close(fd);
        }
    }

    bool started() const {
        return pid_ > 0 && master_ >= 0 && slave_ >= 0;
    }
    pid_t pid() const {
        return pid_;
    }
    const fs::path& dir() const {
        return folder_.path();
    }
    const termios& original() const {
        return original_;
    }
    const std::string& output() const {
        return text_;
    }

    // Reads the program's output until `text` shows up after position `from`.
    bool WaitFor(const std::string& text, size_t from = 0) {
        return WaitForCount(text, 1, from);
    }

    // Reads the output until `text` has shown up `count` times after position `from`. Not
    // ReadUntil: what the terminal shows is drained between reads of a pipe.
    bool WaitForCount(const std::string& text, size_t count, size_t from) {
        const auto deadline = Clock::now() + kPatience;
        while (Count(text, from) < count) {
            if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
        }
        return true;
    }

    size_t Count(const std::string& text, size_t from) const {
        return Occurrences(text_, text, from);
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    termios Settings() const {
        termios settings{};
        EXPECT_EQ(tcgetattr(slave_, &settings), 0);
        return settings;
    }

    void SetSettings(const termios& settings) {
        EXPECT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
    }

    // Waits until the terminal's settings satisfy `ready`.
    bool WaitForSettings(const std::function<bool(const termios&)>& ready) const {
        return WaitUntil([&] { return ready(Settings()); });
    }

    // The bytes typed and not yet read by anyone.
    int InputQueued() const {
        int count = -1;
        EXPECT_EQ(ioctl(slave_, FIONREAD, &count), 0);
        return count;
    }

    // The output's other side goes away: the terminal's (a hang-up) or the pipe's.
    void CloseOutput() {
        int& fd = output_ >= 0 ? output_ : master_;
        close(fd);
        fd = -1;
    }

    // Waits for the program to end, draining its output meanwhile; false when it does not.
    bool WaitForExit(int& rawStatus) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const pid_t done = waitpid(pid_, &rawStatus, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                while (OutputFd() >= 0 && ReadSome(Clock::now())) {
                }
                return true;
            }
            if (OutputFd() < 0 || !ReadSome(Clock::now() + std::chrono::milliseconds(20))) {
                usleep(10000);
            }
            // What the terminal shows is read too, so no write to it blocks.
            if (output_ >= 0 && master_ >= 0) DrainTerminal();
        }
        return false;
    }

protected:
    // Makes the directory, the slave settings to start with, and forks on a new terminal. In the
    // child, returns after `inChild`, ready for exec; in the parent, returns when the child runs.
    bool Fork(const Launch& launch) {
        if (folder_.path().empty()) return false;
        if (launch.withDatabase) folder_.WriteBank(launch.bank);

        // A fresh terminal's settings, given to the new terminal explicitly, so the original is
        // known before anything can change it.
        int probeMaster = -1, probeSlave = -1;
        if (openpty(&probeMaster, &probeSlave, nullptr, nullptr, nullptr) != 0) return false;
        tcgetattr(probeSlave, &original_);
        close(probeMaster);
        close(probeSlave);
        original_.c_lflag |= kModeFlags;
        original_.c_iflag |= IXON;

        int outputPipe[2] = {-1, -1};
        if (launch.outputToPipe && pipe(outputPipe) != 0) return false;
        int startPipe[2] = {-1, -1};
        if (!launch.typedBeforeStart.empty() && pipe(startPipe) != 0) return false;

        pid_ = forkpty(&master_, nullptr, &original_, nullptr);
        if (pid_ == 0) {
            if (chdir(dir().c_str()) != 0) _exit(126);
            if (launch.outputToPipe) {
                dup2(outputPipe[1], STDOUT_FILENO);
                close(outputPipe[0]);
                close(outputPipe[1]);
            }
            if (startPipe[0] >= 0) {
                char go = 0;
                close(startPipe[1]);
                if (read(startPipe[0], &go, 1) != 1) _exit(126);
                close(startPipe[0]);
            }
            if (launch.inChild) launch.inChild();
            return true;
        }
        if (launch.outputToPipe) {
            close(outputPipe[1]);
            output_ = outputPipe[0];
        }
        if (pid_ < 0) return false;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (startPipe[0] >= 0) {
            close(startPipe[0]);
            Type(launch.typedBeforeStart);
            WaitUntil(
                [&] { return InputQueued() >= static_cast<int>(launch.typedBeforeStart.size()); });
            const char go = 1;
            if (write(startPipe[1], &go, 1) != 1) return false;
            close(startPipe[1]);
        }
        return true;
    }

    bool inChild() const {
        return pid_ == 0;
    }

private:
    int OutputFd() const {
        return output_ >= 0 ? output_ : master_;
    }

    bool ReadSome(Clock::time_point deadline) {
        if (output_ >= 0 && master_ >= 0) DrainTerminal();
        return ReadSomeInto(OutputFd(), text_, deadline) == ReadResult::Some;
    }

    void DrainTerminal() {
        std::string ignored;
        while (ReadSomeInto(master_, ignored, Clock::now()) == ReadResult::Some) {
        }
    }

    WorkFolder folder_{"abm-pty"};
    termios original_{};
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    std::string text_;
};

class PtyMachine : public PtyProcess {
public:
    explicit PtyMachine(const Launch& launch = {}) {
        if (!Fork(launch) || !inChild()) return;
        std::vector<char*> argv = {const_cast<char*>(ABM_BINARY)};
        for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        std::vector<char*> bare = {path};
        for (const std::string& entry : launch.environment) {
            bare.push_back(const_cast<char*>(entry.c_str()));
        }
        bare.push_back(nullptr);
        if (launch.bareEnvironment) {
            execve(ABM_BINARY, argv.data(), bare.data());
        } else {
            execv(ABM_BINARY, argv.data());
        }
        _exit(127);
    }
};

void ExpectSettingsRestored(const termios& original, const termios& now) {
    EXPECT_EQ(original.c_lflag, now.c_lflag) << "local modes (ECHO, ICANON, ISIG, IEXTEN, ...)";
    EXPECT_EQ(original.c_iflag, now.c_iflag) << "input modes (IXON, ...)";
    EXPECT_EQ(original.c_oflag, now.c_oflag);
    EXPECT_EQ(original.c_cc[VMIN], now.c_cc[VMIN]);
    EXPECT_EQ(original.c_cc[VTIME], now.c_cc[VTIME]);
}

bool IsRaw(const termios& settings) {
    return (settings.c_lflag & (ECHO | ICANON)) == 0;
}

void NoCoreFile() {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The main menu's last two lines: "c - cancel" alone ends every entry screen too, and a wait for it
// after an entry screen could end while that screen's keys are still being acted on.
constexpr const char kMainMenu[] = "i - increment day\r\nc - cancel\r\n";
constexpr const char kCardScreen[] = "Enter Card Number (8 digits):";
constexpr const char kPinScreen[] = "Enter PIN number (4 digits):";
constexpr const char kCustomerMenu[] = "ABM User Interface";

#define START_MACHINE(machine)                                                     \
    if (!(machine).started()) GTEST_SKIP() << "no pseudo-terminal available here"; \
    ASSERT_TRUE((machine).WaitFor(kMainMenu)) << (machine).output()

TEST(TerminalPty, RawWhileRunningKeysActWithoutEnterAndThePinNeverShows) {
    PtyMachine machine;
    START_MACHINE(machine);

    // Switched once, before the first screen: no echo, no line editing, no flow control, no
    // literal-next; Ctrl-C, Ctrl-\ and Ctrl-Z still work.
    const termios running = machine.Settings();
    EXPECT_EQ(running.c_lflag & ECHO, 0u);
    EXPECT_EQ(running.c_lflag & ICANON, 0u);
    EXPECT_EQ(running.c_lflag & IEXTEN, 0u);
    EXPECT_EQ(running.c_iflag & IXON, 0u);
    EXPECT_NE(running.c_lflag & ISIG, 0u);

    // One key, no Enter: the card number screen follows.
    machine.Type("s");
    ASSERT_TRUE(machine.WaitFor(kCardScreen)) << machine.output();
    // Keys typed ahead of the screens are kept.
    machine.Type("12345678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    const size_t pinScreen = machine.output().rfind(kPinScreen);
    for (const char digit : std::string("7396")) {
        const size_t before = machine.output().size();
        machine.Type(std::string(1, digit));
        ASSERT_TRUE(machine.WaitFor("PIN#: ", before)) << machine.output();
    }
    machine.Type("e");
    ASSERT_TRUE(machine.WaitFor(kCustomerMenu, pinScreen)) << machine.output();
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
    const char* keysFirst;  // typed after the main menu first shows
    const char* waitFor;    // the screen those keys lead to
    std::function<void(PtyMachine&)> end;
    bool exits;  // true: an exit status; false: killed by `signal`
    int statusOrSignal;
    const char* lastOutput;  // what the output must end with, or null
    bool outputToPipe = false;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class TerminalPtyEnding : public testing::TestWithParam<Ending> {};

TEST_P(TerminalPtyEnding, PutsTheTerminalBackAndTellsTheTruth) {
    const Ending& ending = GetParam();
    Launch launch;
    // No core file, whatever the signal: the test does not rely on abm's own limit for that.
    launch.inChild = NoCoreFile;
    launch.outputToPipe = ending.outputToPipe;
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    // A pipe gets plain line feeds; the terminal turns each into CR LF.
    ASSERT_TRUE(machine.WaitFor(ending.outputToPipe ? "c - cancel\n" : kMainMenu))
        << machine.output();
    machine.Type(ending.keysFirst);
    ASSERT_TRUE(machine.WaitFor(ending.waitFor)) << machine.output();
    ASSERT_TRUE(IsRaw(machine.Settings()));

    ending.end(machine);
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << "abm did not end; output:\n" << machine.output();
    if (ending.exits) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ending.statusOrSignal)
            << DescribeStatus(status);
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.statusOrSignal)
            << DescribeStatus(status);
        EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "a core was written";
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

// Every signal whose default action ends the process, each sent while abm waits on the main menu.
struct FatalSignal {
    const char* name;
    int number;
};

std::vector<FatalSignal> FatalSignals() {
    std::vector<FatalSignal> signals = {
        {"SIGHUP", SIGHUP},     {"SIGINT", SIGINT},     {"SIGQUIT", SIGQUIT},
        {"SIGILL", SIGILL},     {"SIGTRAP", SIGTRAP},   {"SIGABRT", SIGABRT},
        {"SIGBUS", SIGBUS},     {"SIGFPE", SIGFPE},     {"SIGUSR1", SIGUSR1},
        {"SIGSEGV", SIGSEGV},   {"SIGUSR2", SIGUSR2},   {"SIGPIPE", SIGPIPE},
        {"SIGALRM", SIGALRM},   {"SIGTERM", SIGTERM},   {"SIGSTKFLT", SIGSTKFLT},
        {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},   {"SIGVTALRM", SIGVTALRM},
        {"SIGPROF", SIGPROF},   {"SIGIO", SIGIO},       {"SIGPWR", SIGPWR},
        {"SIGSYS", SIGSYS},     {"SIGRTMIN", SIGRTMIN}, {"SIGRTMIN_plus_1", SIGRTMIN + 1},
        {"SIGRTMAX", SIGRTMAX},
    };
    return signals;
}

std::vector<Ending> Endings() {
    std::vector<Ending> endings = {
        Ending{.name = "c_at_main_menu",
               .keysFirst = "",
               .waitFor = kMainMenu,
               .end = [](PtyMachine& m) { m.Type("c"); },
               .exits = true,
               .statusOrSignal = 0,
               .lastOutput =
                   "c - cancel\r\n--------------------------------------\r\n\r\n\r\n\r\n\r\n\r\n"
                   "GOODBYE\r\n"},
        // A CSI ends at its final byte, even the first one there is (@): the c after it is a
        // key of its own.
        Ending{.name = "c_after_an_escape_sequence_that_ends_at_its_first_final_byte",
               .keysFirst = "",
               .waitFor = kMainMenu,
               .end = [](PtyMachine& m) { m.Type("\x1b[@c"); },
               .exits = true,
               .statusOrSignal = 0,
               .lastOutput =
                   "c - cancel\r\n--------------------------------------\r\n\r\n\r\n\r\n\r\n\r\n"
                   "GOODBYE\r\n"},
        Ending{.name = "ctrl_c_typed_on_the_pin_screen",
               .keysFirst = "s12345678e73",
               .waitFor = "PIN#: **\r\n",
               .end = [](PtyMachine& m) { m.Type("\x03"); },
               .exits = false,
               .statusOrSignal = SIGINT,
               .lastOutput = nullptr},
        Ending{.name = "ctrl_backslash_typed_on_the_pin_screen",
               .keysFirst = "s12345678e73",
               .waitFor = "PIN#: **\r\n",
               .end = [](PtyMachine& m) { m.Type("\x1c"); },
               .exits = false,
               .statusOrSignal = SIGQUIT,
               .lastOutput = nullptr},
        Ending{.name = "sigint_in_the_customer_menu",
               .keysFirst = "s12345678e7396e",
               .waitFor = kCustomerMenu,
               .end = [](PtyMachine& m) { Send(m, SIGINT); },
               .exits = false,
               .statusOrSignal = SIGINT,
               .lastOutput = nullptr},
        Ending{.name = "sigterm_on_an_amount_screen",
               .keysFirst = "s12345678e7396ew1",
               .waitFor = "Enter amount you want",
               .end = [](PtyMachine& m) { Send(m, SIGTERM); },
               .exits = false,
               .statusOrSignal = SIGTERM,
               .lastOutput = nullptr},
        // `abm | head`: the reader of its output goes away.
        Ending{.name = "sigpipe_from_a_closed_output_pipe",
               .keysFirst = "",
               .waitFor = "c - cancel\n",
               .end =
                   [](PtyMachine& m) {
                       m.CloseOutput();
                       m.Type("s");
                   },
               .exits = false,
               .statusOrSignal = SIGPIPE,
               .lastOutput = nullptr,
               .outputToPipe = true},
    };
    for (const FatalSignal& signal : FatalSignals()) {
        const int number = signal.number;
        // Ignored from the start, so that a file-size limit is a write that fails and is said:
        // the machine goes on, and c ends it as always.
        if (number == SIGXFSZ) {
            endings.push_back(Ending{.name = signal.name,
                                     .keysFirst = "",
                                     .waitFor = kMainMenu,
                                     .end =
                                         [](PtyMachine& m) {
                                             Send(m, SIGXFSZ);
                                             m.Type("c");
                                         },
                                     .exits = true,
                                     .statusOrSignal = 0,
                                     .lastOutput = "GOODBYE\r\n"});
            continue;
        }
        endings.push_back(Ending{.name = signal.name,
                                 .keysFirst = "",
                                 .waitFor = kMainMenu,
                                 .end = [number](PtyMachine& m) { Send(m, number); },
                                 .exits = false,
                                 .statusOrSignal = number,
                                 .lastOutput = nullptr});
    }
    return endings;
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalPtyEnding, testing::ValuesIn(Endings()),
                         [](const testing::TestParamInfo<Ending>& test) {
                             return std::string(test.param.name);
                         });

// The end of input on a terminal is its hang-up. Afterwards the terminal is gone and its
// settings can no longer be read; what counts is that abm ends at once, either at the end of its
// input (GOODBYE, status 0) or by the hang-up signal raised again after its restore, and does not
// spin on a dead terminal.
TEST(TerminalPty, HangUpEndsTheMachine) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s1234");
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n")) << machine.output();
    machine.CloseOutput();
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << "abm still runs after the hang-up";
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP))
        << DescribeStatus(status);
}

// Ending with status 1 also puts the terminal back: the switch comes before the file is read.
TEST(TerminalPty, MissingDatabaseEndsWithStatusOneAndTheTerminalBack) {
    Launch launch;
    launch.withDatabase = false;
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(machine.output(),
              "couldn't open database file\r\n"
              "abm: cannot open database file 'mydatabase.txt': No such file or directory\r\n");
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// A failure that ends the machine (here: its output cannot be written) reports itself on
// standard error, which is the terminal, and puts the terminal back, after raw mode was on.
TEST(TerminalPty, FailureEndsWithTheReasonAndTheTerminalBack) {
    Launch launch;
    launch.inChild = [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(126);
    };
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(machine.output(),
              "abm: cannot write to standard output: No space left on device\r\n");
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// Keys typed while abm starts, before its raw mode is on, are kept and acted on.
TEST(TerminalPty, KeysTypedBeforeTheStartAreKept) {
    Launch launch;
    launch.typedBeforeStart = "s12345678e\n";
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    machine.Type("7396e");
    ASSERT_TRUE(machine.WaitFor(kCustomerMenu)) << machine.output();
    machine.Type("cc");
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
}

// Keys typed while a bank loads and never read are thrown away when the program ends, so the
// shell does not get them (here they would be a card number and a PIN run as a command). The
// bank comes through a FIFO that the test holds open: the load lasts as long as the test wants.
TEST(TerminalPty, KeysTypedAheadAreThrownAwayAtTheEnd) {
    const WorkFolder folder("abm-fifo");
    ASSERT_FALSE(folder.path().empty());
    const fs::path fifo = folder.path() / "bank";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    Launch launch;
    launch.args = {"-d", fifo.string()};
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int writer = -1;
    WaitUntil([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    ASSERT_GE(writer, 0) << "abm never opened its bank";
    ASSERT_EQ(write(writer, kBank, sizeof kBank - 1), static_cast<ssize_t>(sizeof kBank - 1));
    ASSERT_TRUE(machine.WaitForSettings(IsRaw));

    const std::string typed = "s12345678e7396e";
    machine.Type(typed);
    ASSERT_TRUE(machine.WaitForSettings(
        [&](const termios&) { return machine.InputQueued() == static_cast<int>(typed.size()); }));
    kill(machine.pid(), SIGTERM);
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << DescribeStatus(status);
    EXPECT_EQ(machine.InputQueued(), 0) << "the typed keys were left for the shell";
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// Keys typed ahead are thrown away also when the machine ends by itself, here with status 1 on
// a bank file it cannot open, before it has read a key.
TEST(TerminalPty, KeysTypedAheadAreThrownAwayWhenTheMachineFails) {
    Launch launch;
    launch.withDatabase = false;
    launch.typedBeforeStart = "s12345678e7396e\n";
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_EQ(machine.InputQueued(), 0) << "the typed keys were left for the shell";
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// A signal the parent set to be ignored (nohup, trap '' HUP) stays ignored: the machine goes on.
class TerminalPtyIgnoredSignal : public testing::TestWithParam<FatalSignal> {};

TEST_P(TerminalPtyIgnoredSignal, StaysIgnored) {
    const int number = GetParam().number;
    Launch launch;
    launch.inChild = [number] { signal(number, SIG_IGN); };
    PtyMachine machine(launch);
    START_MACHINE(machine);
    kill(machine.pid(), number);  // an ignored signal is dropped when it is sent
    machine.Type("s");
    ASSERT_TRUE(machine.WaitFor(kCardScreen)) << machine.output();
    machine.Type("cc");
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalPtyIgnoredSignal,
                         testing::Values(FatalSignal{"SIGHUP", SIGHUP},
                                         FatalSignal{"SIGINT", SIGINT},
                                         FatalSignal{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<FatalSignal>& test) {
                             return std::string(test.param.name);
                         });

// Keys that send escape sequences, each typed on its own on the PIN screen between the digits
// of the right PIN: each one is one key that names nothing, so the screen is drawn once again
// with the stars unchanged, and the PIN still opens the customer menu.
TEST(TerminalPty, AnEscapeSequenceIsOneKeyThatNamesNothing) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s12345678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    const size_t pinScreen = machine.output().rfind(kPinScreen);
    machine.Type("7");
    ASSERT_TRUE(machine.WaitFor("PIN#: *\r\n", pinScreen)) << machine.output();

    const std::pair<const char*, const char*> keys[] = {
        {"Delete", "\x1b[3~"},
        {"Page Up", "\x1b[5~"},
        {"F5", "\x1b[15~"},
        {"Up arrow", "\x1b[A"},
        {"Up arrow, application mode", "\x1bOA"},
        {"F1", "\x1bOP"},
        {"F1 on the Linux console", "\x1b[[A"},
        {"Ctrl and Right arrow", "\x1b[1;5C"},
        {"Alt and 5", "\x1b"
                      "5"},
    };
    size_t drawings = 2;  // the first drawing and the one after 7
    for (const auto& [name, sequence] : keys) {
        SCOPED_TRACE(name);
        machine.Type(sequence);
        ++drawings;
        ASSERT_TRUE(machine.WaitForCount(kPinScreen, drawings, pinScreen)) << machine.output();
        const size_t last = machine.output().rfind(kPinScreen);
        ASSERT_TRUE(machine.WaitFor("PIN#: *\r\n", last)) << machine.output().substr(last);
    }
    machine.Type("396");
    drawings += 3;
    ASSERT_TRUE(machine.WaitForCount("PIN#: ****\r\n", 1, pinScreen)) << machine.output();
    machine.Type("e");
    ASSERT_TRUE(machine.WaitFor(kCustomerMenu, pinScreen)) << machine.output().substr(pinScreen);
    // One drawing per key press: no sequence was taken as several keys.
    EXPECT_EQ(machine.Count(kPinScreen, pinScreen), drawings);
}

// A lone Esc is one ignored key; a digit typed a moment later is a digit.
TEST(TerminalPty, ALoneEscDoesNotSwallowTheNextKey) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s12345678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    const size_t pinScreen = machine.output().rfind(kPinScreen);
    machine.Type("\x1b");
    ASSERT_TRUE(machine.WaitForCount(kPinScreen, 2, pinScreen)) << machine.output();
    const size_t afterEsc = machine.output().rfind(kPinScreen);
    // The screen drawn again with no star: the Esc added nothing.
    ASSERT_TRUE(machine.WaitFor("PIN#: \r\n", afterEsc)) << machine.output().substr(afterEsc);
    machine.Type("7");
    ASSERT_TRUE(machine.WaitFor("PIN#: *\r\n", afterEsc)) << machine.output().substr(afterEsc);
    machine.Type("396e");
    ASSERT_TRUE(machine.WaitFor(kCustomerMenu, afterEsc)) << machine.output().substr(afterEsc);
}

// Ctrl-S does not freeze the screen and Ctrl-V does not hold the next key: like Ctrl-Q, each is
// a key that names nothing, and the menu is drawn again at once.
TEST(TerminalPty, FlowControlAndLiteralNextKeysAreIgnoredKeys) {
    PtyMachine machine;
    START_MACHINE(machine);
    const size_t start = machine.output().rfind("ABM simulation");
    size_t drawings = 1;
    for (const char* key : {"\x13", "\x11", "\x16"}) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        machine.Type(key);
        ASSERT_TRUE(machine.WaitForCount("ABM simulation", ++drawings, start)) << machine.output();
    }
    machine.Type("s");
    ASSERT_TRUE(machine.WaitFor(kCardScreen, start)) << machine.output();
}

// Stopped where no shell can see it (SIGSTOP, which no program can catch) and continued after the
// terminal was put back to line mode, as a shell does: raw again and the screen drawn again.
TEST(TerminalPty, ContinuedItTakesRawModeBackAndDrawsTheScreenAgain) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s1234");
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n")) << machine.output();
    kill(machine.pid(), SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(machine.pid(), &status, WUNTRACED), machine.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    machine.SetSettings(machine.original());
    ASSERT_FALSE(IsRaw(machine.Settings()));
    const size_t before = machine.output().size();
    kill(machine.pid(), SIGCONT);
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n", before)) << machine.output().substr(before);
    EXPECT_NE(machine.output().find(kCardScreen, before), std::string::npos);
    EXPECT_TRUE(IsRaw(machine.Settings()));
    machine.Type("5678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, before)) << machine.output().substr(before);
}

// Resumed at a terminal from a recording that stopped on the card screen: the start-up output,
// then that screen alone; raw mode as ever, a stop and continue draw that screen again (not the
// dump), and the keys typed are appended to the recording.
TEST(TerminalPty, ResumedItShowsTheCurrentScreenAloneAndGoesOnRecording) {
    Launch launch;
    launch.args = {"--resume", "day.keys"};
    launch.inChild = [] {
        const int fd = open("day.keys", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || write(fd, "xs1234", 6) != 6) _exit(126);
        close(fd);
    };
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n")) << machine.output();
    const std::string shown = machine.output();
    EXPECT_NE(shown.find("linklist_debug_printList"), std::string::npos) << shown;
    // No screen of the replay: neither the main menu nor the card screen with fewer digits.
    EXPECT_EQ(shown.find("ABM simulation"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Card#: 123\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kCardScreen), shown.rfind(kCardScreen)) << shown;
    EXPECT_TRUE(IsRaw(machine.Settings()));

    kill(machine.pid(), SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(machine.pid(), &status, WUNTRACED), machine.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    machine.SetSettings(machine.original());
    const size_t before = machine.output().size();
    kill(machine.pid(), SIGCONT);
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n", before)) << machine.output().substr(before);
    EXPECT_EQ(machine.output().find("linklist_debug_printList", before), std::string::npos);
    EXPECT_TRUE(IsRaw(machine.Settings()));

    machine.Type("5678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, before)) << machine.output().substr(before);
    machine.Type("cc");
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    ExpectSettingsRestored(machine.original(), machine.Settings());
    EXPECT_EQ(ReadFile(machine.dir() / "day.keys"), "xs12345678ecc");
}

// SIGTSTP sent to a machine that no shell watches (its process group is orphaned, so the stop
// is not carried out): the terminal was put back for the stop, so raw mode and the screen come
// back at once, and the machine goes on taking keys without Enter.
TEST(TerminalPty, AStopThatIsNotCarriedOutStillGivesRawModeBack) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s1234");
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n")) << machine.output();
    const size_t before = machine.output().size();
    kill(machine.pid(), SIGTSTP);
    ASSERT_TRUE(machine.WaitFor("Card#: 1234\r\n", before)) << machine.output().substr(before);
    EXPECT_TRUE(IsRaw(machine.Settings()));
    machine.Type("5678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, before)) << machine.output().substr(before);
}

// A job-control shell on its own terminal, running abm as a job as a person would.
constexpr const char kPrompt[] = "abm-test-shell$ ";

class PtyShell : public PtyProcess {
public:
    explicit PtyShell(const std::vector<std::string>& command) {
        Launch launch;
        if (!Fork(launch) || !inChild()) return;
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        const std::string home = "HOME=" + dir().string();
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=dumb",
                                                "PS1=" + std::string(kPrompt), home,
                                                "INPUTRC=/dev/null"};
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        execve(command[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }

    // The abm that this shell runs as a job: its child named abm.
    pid_t Job() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const size_t close = line.rfind(')');
            const size_t open = line.find('(');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == pid() && line.substr(open + 1, close - open - 1) == "abm") {
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
            }
        }
        return -1;
    }

    // Waits until the job is stopped.
    bool WaitForStoppedJob() const {
        return WaitUntil([&] {
            const pid_t job = Job();
            return job > 0 && StateOf(job) == 'T';
        });
    }

    // Waits until the process `job` has ended (a zombie, or reaped by the shell).
    bool WaitForEndOf(pid_t job) const {
        return WaitUntil([&] {
            const char state = StateOf(job);
            return state == 0 || state == 'Z';
        });
    }

private:
    // The state letter of a process (T: stopped, Z: ended), 0 when it is gone.
    static char StateOf(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return 0;
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.size() <= close + 2) return 0;
        return line[close + 2];
    }
};

// At the shell's prompt: runs abm on kBank as a job and types half a card number. `forTheJob`
// gets the settings the shell gives its jobs.
void StartJobAtTheCardScreen(PtyShell& terminal, termios& forTheJob) {
    std::ofstream(terminal.dir() / "mydatabase.txt") << kBank;
    ASSERT_TRUE(terminal.WaitFor(kPrompt)) << terminal.output();
    forTheJob = terminal.Settings();
    terminal.Type(std::string(ABM_BINARY) + " -d " + (terminal.dir() / "mydatabase.txt").string() +
                  "\n");
    ASSERT_TRUE(terminal.WaitFor(kMainMenu)) << terminal.output();
    terminal.Type("s1234");
    ASSERT_TRUE(terminal.WaitFor("Card#: 1234\r\n")) << terminal.output();
}

struct ShellCase {
    const char* name;
    std::vector<std::string> command;
    // dash leaves the terminal as the stopped job left it; bash puts its own settings back.
    bool checkSettingsWhileStopped;
    // bg first: the job runs in the background, wants keys and is stopped again, then fg.
    bool throughTheBackground;
};

void PrintTo(const ShellCase& shell, std::ostream* out) {
    *out << shell.name;
}

class TerminalPtyJobControl : public testing::TestWithParam<ShellCase> {};

// Ctrl-Z (the byte 0x1A on the terminal) while a card number is half typed, then fg: while
// stopped the terminal has the settings the shell gave the job; back in the foreground it is
// raw again, the card screen is drawn again, and the next keys act without Enter.
TEST_P(TerminalPtyJobControl, StopAndFgTakeTheTerminalBackAndForth) {
    const ShellCase& shell = GetParam();
    if (!fs::exists(shell.command[0])) {
        GTEST_SKIP() << shell.command[0] << " is not installed (sh setup.sh test installs it)";
    }
    PtyShell terminal(shell.command);
    if (!terminal.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    termios forTheJob{};
    ASSERT_NO_FATAL_FAILURE(StartJobAtTheCardScreen(terminal, forTheJob));

    size_t mark = terminal.output().size();
    terminal.Type("\x1a");
    ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
    ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);
    if (shell.checkSettingsWhileStopped) {
        ExpectSettingsRestored(forTheJob, terminal.Settings());
    }

    if (shell.throughTheBackground) {
        mark = terminal.output().size();
        terminal.Type("bg\n");
        ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);
        // It wants keys in the background, so it is stopped again, as a read there would be.
        ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
        if (shell.checkSettingsWhileStopped) {
            ExpectSettingsRestored(forTheJob, terminal.Settings());
        }
    }

    mark = terminal.output().size();
    terminal.Type("fg\n");
    ASSERT_TRUE(terminal.WaitFor("Card#: 1234\r\n", mark)) << terminal.output().substr(mark);
    EXPECT_NE(terminal.output().find(kCardScreen, mark), std::string::npos)
        << "the whole screen is drawn again:\n"
        << terminal.output().substr(mark);
    EXPECT_TRUE(IsRaw(terminal.Settings()));

    mark = terminal.output().size();
    terminal.Type("5678e");  // no Enter
    ASSERT_TRUE(terminal.WaitFor(kPinScreen, mark)) << terminal.output().substr(mark);
    terminal.Type("cc");
    ASSERT_TRUE(terminal.WaitFor("GOODBYE\r\n", mark)) << terminal.output().substr(mark);
    ASSERT_TRUE(terminal.WaitFor(kPrompt, terminal.output().rfind("GOODBYE")))
        << terminal.output().substr(mark);
    if (shell.checkSettingsWhileStopped) ExpectSettingsRestored(forTheJob, terminal.Settings());
    terminal.Type("exit\n");
    int status = 0;
    EXPECT_TRUE(terminal.WaitForExit(status)) << terminal.output().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, TerminalPtyJobControl,
    testing::Values(ShellCase{.name = "dash",
                              .command = {"/usr/bin/dash", "-i"},
                              .checkSettingsWhileStopped = true,
                              .throughTheBackground = false},
                    ShellCase{.name = "dash_through_the_background",
                              .command = {"/usr/bin/dash", "-i"},
                              .checkSettingsWhileStopped = true,
                              .throughTheBackground = true},
                    ShellCase{.name = "bash",
                              .command = {"/usr/bin/bash", "--norc", "--noprofile", "-i"},
                              .checkSettingsWhileStopped = false,
                              .throughTheBackground = false},
                    ShellCase{.name = "bash_through_the_background",
                              .command = {"/usr/bin/bash", "--norc", "--noprofile", "-i"},
                              .checkSettingsWhileStopped = false,
                              .throughTheBackground = true}),
    [](const testing::TestParamInfo<ShellCase>& test) { return std::string(test.param.name); });

// How a machine comes to be in the background of a bash session, and the signal that ends it
// there while another job has the terminal.
struct InTheBackground {
    const char* name;
    // `abm &`: its switch to raw mode stops it at once (SIGTTOU), the settings unchanged. Else
    // run in the foreground, stopped with Ctrl-Z and sent on with bg, where it wants keys and is
    // stopped again.
    bool startedThere;
    int signalNumber;
};

void PrintTo(const InTheBackground& row, std::ostream* out) {
    *out << row.name;
}

class TerminalPtyBackgroundEnd : public testing::TestWithParam<InTheBackground> {};

// In the foreground, the shell turned echo off and reads a line (stty -echo; read). The machine,
// ended in the background meanwhile, leaves the terminal as the foreground has it: those settings
// are not the machine's to put back.
TEST_P(TerminalPtyBackgroundEnd, LeavesTheSettingsOfTheJobInTheForeground) {
    const InTheBackground& row = GetParam();
    const std::string bashPath = "/usr/bin/bash";
    if (!fs::exists(bashPath))
        GTEST_SKIP() << "bash is not installed (sh setup.sh test installs it)";
    PtyShell terminal({bashPath, "--norc", "--noprofile", "-i"});
    if (!terminal.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    size_t mark = 0;
    if (row.startedThere) {
        std::ofstream(terminal.dir() / "mydatabase.txt") << kBank;
        ASSERT_TRUE(terminal.WaitFor(kPrompt)) << terminal.output();
        terminal.Type(std::string(ABM_BINARY) + " -d " +
                      (terminal.dir() / "mydatabase.txt").string() + " &\n");
        ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output();
    } else {
        termios forTheJob{};
        ASSERT_NO_FATAL_FAILURE(StartJobAtTheCardScreen(terminal, forTheJob));
        mark = terminal.output().size();
        terminal.Type("\x1a");
        ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
        ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);
        mark = terminal.output().size();
        terminal.Type("bg\n");
        ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);
        ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
    }
    const pid_t job = terminal.Job();
    ASSERT_GT(job, 0);

    mark = terminal.output().size();
    terminal.Type("stty -echo; read -r line\n");
    // Echo off with line editing on: the settings of the foreground (bash's own line editor turns
    // both off while it reads a command).
    ASSERT_TRUE(terminal.WaitForSettings([](const termios& now) {
        return (now.c_lflag & (ECHO | ICANON)) == ICANON;
    })) << terminal.output().substr(mark);
    const termios foreground = terminal.Settings();
    ASSERT_EQ(kill(job, row.signalNumber), 0);
    ASSERT_EQ(kill(job, SIGCONT), 0);  // a stopped process takes its signals once it goes on
    ASSERT_TRUE(terminal.WaitForEndOf(job));
    ExpectSettingsRestored(foreground, terminal.Settings());

    // The line ends the read (it waits for it, if it has not begun yet); bash says how its job
    // ended, then prompts.
    terminal.Type("done\n");
    ASSERT_TRUE(terminal.WaitFor(strsignal(row.signalNumber), mark))
        << terminal.output().substr(mark);
    ASSERT_TRUE(
        terminal.WaitFor(kPrompt, terminal.output().find(strsignal(row.signalNumber), mark)))
        << terminal.output().substr(mark);
    terminal.Type("exit\n");
    int status = 0;
    EXPECT_TRUE(terminal.WaitForExit(status)) << terminal.output().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, TerminalPtyBackgroundEnd,
    testing::Values(InTheBackground{"started_there_ended_by_sigterm", true, SIGTERM},
                    InTheBackground{"started_there_ended_by_sighup", true, SIGHUP},
                    InTheBackground{"sent_there_with_bg_ended_by_sigterm", false, SIGTERM}),
    [](const testing::TestParamInfo<InTheBackground>& row) { return std::string(row.param.name); });

// Ctrl-Z while a large bank's dump is still being printed, then fg: raw mode is back before the
// rest of the dump goes out, so keys typed at once (a PIN, say) are not echoed, and they are then
// taken as keys at the main menu.
TEST(TerminalPtyJobControlDump, KeysTypedRightAfterFgDuringTheDumpAreNotEchoed) {
    const std::string bashPath = "/usr/bin/bash";
    if (!fs::exists(bashPath))
        GTEST_SKIP() << "bash is not installed (sh setup.sh test installs it)";
    PtyShell terminal({bashPath, "--norc", "--noprofile", "-i"});
    if (!terminal.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    {
        // A dump of about a megabyte: far more than the terminal holds while nobody reads it.
        std::ofstream bank(terminal.dir() / "large.txt");
        char line[96];
        for (int card = 10000000; card < 10004000; ++card) {
            std::snprintf(line, sizeof line, "AddCustomer %d 1234\nAddAccount %d 0 1000%08d\n",
                          card, card, card);
            bank << line;
        }
    }
    ASSERT_TRUE(terminal.WaitFor(kPrompt)) << terminal.output();
    terminal.Type(std::string(ABM_BINARY) + " -d " + (terminal.dir() / "large.txt").string() +
                  "\n");
    ASSERT_TRUE(terminal.WaitFor("\tCard=")) << terminal.output();

    size_t mark = terminal.output().size();
    terminal.Type("\x1a");
    ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
    ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);

    mark = terminal.output().size();
    terminal.Type("fg\n");
    // The dump goes on: by then the terminal is raw again, though no key has been read yet.
    ASSERT_TRUE(terminal.WaitFor("\tCard=", mark)) << terminal.output().substr(mark);
    EXPECT_TRUE(IsRaw(terminal.Settings()));
    terminal.Type("zqzq");
    const size_t typed = terminal.output().size();
    ASSERT_TRUE(terminal.WaitFor(kMainMenu, typed)) << terminal.output().substr(typed, 300);
    terminal.Type("c");
    ASSERT_TRUE(terminal.WaitFor("GOODBYE\r\n", typed));
    EXPECT_EQ(terminal.output().find("zqzq", mark), std::string::npos) << "the keys were echoed";
    // Each of the four keys named nothing: the main menu was drawn again for each.
    EXPECT_GE(terminal.Count(kMainMenu, typed), 5u);
    // The machine's last restore throws away keys typed ahead: the shell's prompt first.
    ASSERT_TRUE(terminal.WaitFor(kPrompt, terminal.output().rfind("GOODBYE")))
        << terminal.output().substr(typed);
    terminal.Type("exit\n");
    int status = 0;
    EXPECT_TRUE(terminal.WaitForExit(status));
}

// How often each text occurs in the writable memory of a process, read through /proc/PID/maps
// and /proc/PID/mem. Empty, with `problem` saying why, when the memory cannot be read.
// A match with a digit right before or after it is part of a longer number (a process id or an
// inode number in a copy of /proc/self/maps that a sanitizer read, say), not a PIN of its own: it
// counts only for the texts in `partsToo`.
bool InsideALongerNumber(std::string_view memory, size_t at, size_t length) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return (at > 0 && digit(memory[at - 1])) ||
           (at + length < memory.size() && digit(memory[at + length]));
}

std::map<std::string, size_t> CountInMemory(pid_t pid, const std::vector<std::string>& texts,
                                            std::string& problem,
                                            const std::vector<std::string>& partsToo = {}) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int memory = open((proc + "/mem").c_str(), O_RDONLY);
    if (memory < 0) {
        problem = proc + "/mem cannot be opened: " + std::strerror(errno);
        return {};
    }
    std::map<std::string, size_t> counts;
    for (const std::string& text : texts) counts[text] = 0;
    std::ifstream maps(proc + "/maps");
    size_t bytesRead = 0;
    std::vector<char> region;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
        if (permissions[1] != 'w') continue;
        // The sanitizers' shadow memory: terabytes reserved, no data of the program's own.
        if (end - start > (256ul << 20)) continue;
        region.resize(end - start);
        const ssize_t count =
            pread(memory, region.data(), region.size(), static_cast<off_t>(start));
        if (count < 0 && (errno == EPERM || errno == EACCES)) {
            problem = proc + "/mem cannot be read: " + std::strerror(errno);
            close(memory);
            return {};
        }
        if (count <= 0) continue;
        bytesRead += static_cast<size_t>(count);
        const std::string_view view(region.data(), static_cast<size_t>(count));
        for (auto& [text, found] : counts) {
            const bool parts = std::find(partsToo.begin(), partsToo.end(), text) != partsToo.end();
            for (size_t at = view.find(text); at != std::string_view::npos;
                 at = view.find(text, at + 1)) {
                if (parts || !InsideALongerNumber(view, at, text.size())) ++found;
            }
        }
    }
    close(memory);
    if (bytesRead == 0) {
        problem = "no writable memory of " + proc + " could be read";
        return {};
    }
    return counts;
}

// A PIN leaves no copy in the running machine: after a wrong PIN, a PIN typed and cancelled, and
// a right PIN, while the machine waits for its next key, no typed PIN is anywhere in its memory
// but in its one customer record, and each PIN of the file only in the records that hold it
// (the line buffers, the file's buffer, the parser's fields and the key buffer are wiped). The
// PINs are texts that nothing else in the bank, the keys or the screens contains; each PIN is
// typed in one piece, as a fast typist or a paste would send it. `environment` is added to the
// machine's bare environment.
void ExpectNoPinLeftInMemoryButInItsRecord(const std::vector<std::string>& environment) {
    constexpr const char kPinBank[] = "AddCustomer 31415926 5827\n"
                                      "AddAccount 31415926 0 100000000001\n"
                                      "AddCash 31415926 100000000001 100.00\n"
                                      "AddCustomer 27182818 6094\n"
                                      "AddCustomer 16180339 6094\n"
                                      "AddCustomer 14142135 826401937551832069417302\n";
    const std::string rightPIN = "5827", sharedPIN = "6094";
    // A buffer given back to the heap loses its first bytes to the allocator's bookkeeping, and
    // with them a short PIN at its start; the end of a long PIN stays, unless it was wiped.
    const std::string longPINsEnd = "69417302";
    Launch launch;
    launch.bank = kPinBank;
    launch.bareEnvironment = true;
    launch.environment = environment;
    PtyMachine machine(launch);
    START_MACHINE(machine);

    // The two PINs typed that are no stored PIN: four digits that the machine's memory does not
    // hold before anything is typed. Any four digits may turn up by chance among megabytes of
    // data (it was seen for one of them under a busy parallel run), and would then be counted
    // as a copy left by the PIN screen.
    const std::vector<std::string> candidates = {"7361", "4938", "2790", "8153", "3604",
                                                 "9472", "1586", "6219", "3047", "8925"};
    std::string problem;
    const auto atStart = CountInMemory(machine.pid(), candidates, problem);
    if (atStart.empty()) {
        GTEST_SKIP() << problem << " (abm is not dumpable: only root, or a process with "
                     << "CAP_SYS_PTRACE, may read its memory)";
    }
    std::vector<std::string> absent;
    for (const std::string& candidate : candidates) {
        if (atStart.at(candidate) == 0) absent.push_back(candidate);
    }
    ASSERT_GE(absent.size(), 2u) << "nearly every candidate PIN is in abm's memory at start";
    const std::string wrongPIN = absent[0], cancelledPIN = absent[1];
    // How many records hold each: a typed PIN that is no stored PIN, none.
    const std::map<std::string, size_t> inRecords = {
        {wrongPIN, 0}, {cancelledPIN, 0}, {rightPIN, 1}, {sharedPIN, 2}, {longPINsEnd, 1}};

    // The card number, which is no secret, is in its record and on the screens: found, it shows
    // that the memory read is the machine's.
    const std::string cardNumber = "31415926";
    auto expectInMemory = [&](const std::map<std::string, size_t>& expected, const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::string> texts = {cardNumber};
        for (const auto& [text, count] : expected) texts.push_back(text);
        std::string unreadable;
        const auto counts =
            CountInMemory(machine.pid(), texts, unreadable, {cardNumber, longPINsEnd});
        if (counts.empty()) return unreadable;
        EXPECT_GE(counts.at(cardNumber), 1u);
        for (const auto& [text, count] : expected) {
            EXPECT_EQ(counts.at(text), count) << text << " in the memory of abm";
        }
        return std::string();
    };

    machine.Type("s" + cardNumber + "e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    size_t mark = machine.output().size();
    machine.Type(wrongPIN + "e");
    ASSERT_TRUE(machine.WaitFor("Press any key to continue...", mark)) << machine.output();
    problem = expectInMemory(inRecords, "after a wrong PIN");
    ASSERT_EQ(problem, "");

    mark = machine.output().size();
    machine.Type("x");
    ASSERT_TRUE(machine.WaitFor(kMainMenu, mark)) << machine.output();
    mark = machine.output().size();
    machine.Type("s" + cardNumber + "e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, mark)) << machine.output();
    mark = machine.output().size();
    machine.Type(cancelledPIN + "c");
    ASSERT_TRUE(machine.WaitFor(kMainMenu, mark)) << machine.output();
    problem = expectInMemory(inRecords, "after a PIN typed and cancelled");
    ASSERT_EQ(problem, "");

    mark = machine.output().size();
    machine.Type("s" + cardNumber + "e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, mark)) << machine.output();
    mark = machine.output().size();
    machine.Type(rightPIN + "e");
    ASSERT_TRUE(machine.WaitFor(kCustomerMenu, mark)) << machine.output();
    problem = expectInMemory(inRecords, "after the right PIN");
    ASSERT_EQ(problem, "");

    // A wrong PIN on the card of the long PIN: the copy of the stored PIN that the check
    // compares with is wiped too, so its end stays in the one record.
    mark = machine.output().size();
    machine.Type("c");
    ASSERT_TRUE(machine.WaitFor(kMainMenu, mark)) << machine.output();
    mark = machine.output().size();
    machine.Type("s14142135e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen, mark)) << machine.output();
    mark = machine.output().size();
    machine.Type(wrongPIN + "e");
    ASSERT_TRUE(machine.WaitFor("Press any key to continue...", mark)) << machine.output();
    problem = expectInMemory(inRecords, "after a wrong PIN on the card of the long PIN");
    ASSERT_EQ(problem, "");
}

// Resumed from a recording that holds a wrong PIN and a cancelled one: once the replay is over,
// neither is left in the memory (the keys read back are wiped as they are acted on).
TEST(TerminalPty, NoPinOfAResumedRecordingIsLeftInMemory) {
    const std::string wrongPIN = "7361", cancelledPIN = "4938", cardNumber = "31415926";
    Launch launch;
    launch.bank = "AddCustomer 31415926 5827\n";
    launch.bareEnvironment = true;
    launch.args = {"--resume", "day.keys"};
    launch.inChild = [keys = "s" + cardNumber + "e" + wrongPIN + "exs" + cardNumber + "e" +
                             cancelledPIN + "c"] {
        const int fd = open("day.keys", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            _exit(126);
        }
        close(fd);
    };
    PtyMachine machine(launch);
    START_MACHINE(machine);
    std::string problem;
    const auto counts = CountInMemory(machine.pid(), {cardNumber, wrongPIN, cancelledPIN}, problem);
    if (counts.empty()) {
        GTEST_SKIP() << problem << " (abm is not dumpable: only root, or a process with "
                     << "CAP_SYS_PTRACE, may read its memory)";
    }
    EXPECT_GE(counts.at(cardNumber), 1u);
    EXPECT_EQ(counts.at(wrongPIN), 0u) << "the wrong PIN in the memory of abm";
    EXPECT_EQ(counts.at(cancelledPIN), 0u) << "the cancelled PIN in the memory of abm";
}

TEST(TerminalPty, NoPinIsLeftInMemoryButInItsRecord) {
    ExpectNoPinLeftInMemoryButInItsRecord({});
}

// With freed blocks of every size kept in the heap instead of given back to the system, the bank
// file's read block is still there after the load: its bytes were wiped before it was dropped.
TEST(TerminalPty, NoPinIsLeftInMemoryWhenTheHeapKeepsFreedBlocks) {
    ExpectNoPinLeftInMemoryButInItsRecord({"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304"});
}

// --- the journal on a live machine -----------------------------------------------------------

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// A receipt on the screen means its line is in the journal, even when the machine is killed
// right then.
TEST(JournalPty, AReceiptOnTheScreenHasItsLineInTheJournalWhenTheMachineIsKilled) {
    Launch launch;
    launch.args = {"--journal", "journal.jsonl"};
    PtyMachine machine(launch);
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

// A journal that can no longer be written stops the machine, with the reason as the last thing
// on the screen, an "end" line it cannot write left out, and the terminal back.
TEST(JournalPty, AJournalThatCanNoLongerBeWrittenStopsTheMachineWithTheTerminalBack) {
    // Room in the file for the start line only: the card line runs into the size limit, and
    // its write fails (SIGXFSZ ignored, so the write reports EFBIG instead of a signal).
    Launch launch;
    launch.args = {"--journal", "journal.jsonl"};
    launch.inChild = [] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {150, 150};
        setrlimit(RLIMIT_FSIZE, &limit);
#ifdef ABM_COVERAGE
        // The limit would cut the shared coverage counters short: this run's go to a folder of
        // its own, and are lost.
        setenv("GCOV_PREFIX", "counters-cut-short", 1);
#endif
    };
    PtyMachine machine(launch);
    START_MACHINE(machine);
    ASSERT_EQ(machine.Settings().c_lflag & (ECHO | ICANON), 0u);
    const size_t menu = machine.output().size();
    machine.Type("s12345678e7396e");
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    std::string after = machine.output().substr(menu);
#ifdef ABM_COVERAGE
    // The size limit holds for the coverage counters too, and their runtime says so at the exit.
    for (size_t gcda = after.find(".gcda:"); gcda != std::string::npos;
         gcda = after.find(".gcda:")) {
        const size_t line = after.rfind('\n', gcda) + 1;  // npos + 1: the first line
        after.erase(line, after.find('\n', gcda) + 1 - line);
    }
#endif
    const std::string reason = "abm: cannot write journal 'journal.jsonl': File too large\r\n";
    ASSERT_GE(after.size(), reason.size()) << after;
    EXPECT_EQ(after.substr(after.size() - reason.size()), reason) << after;
    EXPECT_EQ(after.find("ABM User Interface"), std::string::npos) << after;
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

// --- one system call made to fail -----------------------------------------------------------

// What the machine does when one kind of system call fails, with the fault-injection library
// loaded (tests/faults/inject.cpp). Every run keeps a journal and a recording, so the opens of
// the bank, the journal and the record file all meet an open that fails.
struct FaultRow {
    const char* name;
    const char* fault;  // ABM_FAULT
    int status = 0;
    const char* err = "";               // standard error, exactly
    bool runs = true;                   // the dump and the main menu are drawn; c ends the run
    const char* journalEnd = "cancel";  // the "how" of the journal's end line
    bool leftRaw = false;      // the terminal is left raw (its restore failed), else as found
    size_t faultsAtLeast = 1;  // failures the library made
    bool withDatabase = true;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) {
    return out << row.name;
}

class FaultInjection : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, EndsAsTheRowSaysWithTheTerminalAsItSays) {
    const FaultRow& row = GetParam();
    Launch launch;
    launch.withDatabase = row.withDatabase;
    launch.args = {"--journal", "journal", "--record", "keys.rec"};
    launch.inChild = [&row] {
        const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
        NoCoreFile();
        setenv("LD_PRELOAD", ABM_FAULTS, 1);
        setenv("ABM_FAULT", row.fault, 1);
        setenv("ABM_FAULT_LOG", "faults", 1);
        // A sanitized machine must not refuse a library loaded before its runtime.
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(given != nullptr ? given : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    };
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    if (row.runs) {
        ASSERT_TRUE(machine.WaitFor(kMainMenu)) << machine.output();
        // A restock, a synced journal line, then the main menu's c.
        const size_t menus = machine.Count(kMainMenu, 0);
        machine.Type("ke2000000ec");
        ASSERT_TRUE(machine.WaitForCount(kMainMenu, menus + 1, 0)) << machine.output();
        machine.Type("c");
    }
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << DescribeStatus(status);
    const fs::path dir = machine.dir();
    std::ifstream errFile(dir / "stderr");
    const std::string err((std::istreambuf_iterator<char>(errFile)), {});
    EXPECT_EQ(err, row.err);
    std::ifstream faultsFile(dir / "faults");
    const std::string faults((std::istreambuf_iterator<char>(faultsFile)), {});
    EXPECT_GE(faults.size(), row.faultsAtLeast) << "the library did not fail the call";

    const bool dumped = machine.output().find("linklist_debug_printList") != std::string::npos;
    EXPECT_EQ(dumped, row.runs) << machine.output();
    if (row.runs) {
        EXPECT_NE(machine.output().find("GOODBYE"), std::string::npos);
    }

    std::ifstream journalFile(dir / "journal");
    const std::string journal((std::istreambuf_iterator<char>(journalFile)), {});
    EXPECT_EQ(journal.find("\"event\":\"start\"") != std::string::npos, row.runs) << journal;
    EXPECT_EQ(journal.find("\"event\":\"cash\"") != std::string::npos, row.runs) << journal;
    EXPECT_NE(journal.find(std::string("\"how\":\"") + row.journalEnd + "\""), std::string::npos)
        << journal;

    if (row.leftRaw) {
        EXPECT_TRUE(IsRaw(machine.Settings()));
    } else {
        ExpectSettingsRestored(machine.original(), machine.Settings());
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneCallFails, FaultInjection,
    testing::Values(
        // Echo would show the PIN: the machine does not start, and the settings stay.
        FaultRow{.name = "raw_mode_refused",
                 .fault = "raw-eio",
                 .status = 1,
                 .err = "abm: cannot set up the terminal: Input/output error\n",
                 .runs = false,
                 .journalEnd = "error"},
        // A switch that answers success but leaves echo on is no switch.
        FaultRow{.name = "raw_mode_not_taken",
                 .fault = "raw-ignored",
                 .status = 1,
                 .err = "abm: cannot set up the terminal: echo stays on\n",
                 .runs = false,
                 .journalEnd = "error"},
        // Line editing left on would hold every key until Enter.
        FaultRow{.name = "line_editing_not_turned_off",
                 .fault = "raw-keeps-icanon",
                 .status = 1,
                 .err = "abm: cannot set up the terminal: line editing stays on\n",
                 .runs = false,
                 .journalEnd = "error"},
        FaultRow{.name = "settings_unreadable",
                 .fault = "tcgetattr-eio",
                 .status = 1,
                 .err = "abm: cannot set up the terminal: Input/output error\n",
                 .runs = false,
                 .journalEnd = "error"},
        // The screens went out, but a terminal left raw is no success.
        FaultRow{.name = "restore_refused",
                 .fault = "restore-eio",
                 .status = 1,
                 .err = "abm: cannot restore the terminal: Input/output error\n",
                 .journalEnd = "error",
                 .leftRaw = true},
        // After another failure, the restore's line follows that failure's line.
        FaultRow{.name = "restore_refused_after_a_failure",
                 .fault = "restore-eio",
                 .status = 1,
                 .err = "abm: cannot open database file 'mydatabase.txt': No such file or "
                        "directory\n"
                        "abm: cannot restore the terminal: Input/output error\n",
                 .runs = false,
                 .journalEnd = "error",
                 .leftRaw = true,
                 .withDatabase = false},
        // Interrupted calls are made again, and nothing shows of them.
        FaultRow{.name = "tcsetattr_interrupted", .fault = "tcsetattr-eintr", .faultsAtLeast = 2},
        FaultRow{.name = "fdatasync_interrupted", .fault = "fdatasync-eintr"},
        FaultRow{.name = "opens_interrupted", .fault = "open-eintr", .faultsAtLeast = 3},
        FaultRow{.name = "bank_read_interrupted", .fault = "read-regular-eintr"},
        // A key read that would block (a terminal another process made non-blocking) is waited
        // out like any wait for a key.
        FaultRow{.name = "key_read_would_block", .fault = "read-eagain"},
        // A protection refused is said, and the machine runs.
        FaultRow{.name = "not_dumpable_refused",
                 .fault = "prctl-eperm",
                 .err = "abm: warning: the memory could not be closed to other processes: "
                        "Operation not permitted\n"},
        FaultRow{.name = "core_limit_refused",
                 .fault = "setrlimit-eperm",
                 .err = "abm: warning: core dumps could not be turned off: Operation not "
                        "permitted\n"}),
    [](const testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

// --- stops, escapes and a start that fails, seen key by key ----------------------------------

// A bank whose dump (about a megabyte) fills the terminal long before it ends, so the machine is
// held in its writes while the test does not read.
std::string LargeBank() {
    std::string bank = "AddCustomer 12345678 7396\n";
    char line[96];
    for (int card = 10000000; card < 10004000; ++card) {
        std::snprintf(line, sizeof line, "AddCustomer %d 1234\nAddAccount %d 0 1000%08d\n", card,
                      card, card);
        bank += line;
    }
    return bank;
}

// What /proc/PID/status says of a process's main thread. All bits set while it cannot be read.
struct TaskStatus {
    char state = '?';              // S: asleep, waiting for something
    unsigned long pending = ~0ul;  // signals pending for it or for its whole process
    unsigned long blocked = ~0ul;
    unsigned long sleeps = 0;  // how often it went to sleep (voluntary context switches)
};

TaskStatus ReadTaskStatus(pid_t pid) {
    TaskStatus task;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long own = ~0ul, shared = ~0ul;
    for (std::string line; std::getline(status, line);) {
        const auto value = [&line](const char* name) -> const char* {
            const size_t length = std::strlen(name);
            return line.compare(0, length, name) == 0 ? line.c_str() + length : nullptr;
        };
        if (const char* at = value("State:\t")) task.state = *at;
        if (const char* at = value("SigPnd:")) own = std::strtoul(at, nullptr, 16);
        if (const char* at = value("ShdPnd:")) shared = std::strtoul(at, nullptr, 16);
        if (const char* at = value("SigBlk:")) task.blocked = std::strtoul(at, nullptr, 16);
        if (const char* at = value("voluntary_ctxt_switches:")) {
            task.sleeps = std::strtoul(at, nullptr, 10);
        }
    }
    task.pending = own | shared;
    return task;
}

unsigned long SignalBit(int signalNumber) {
    return 1ul << (signalNumber - 1);
}

// True once `signalNumber` is no longer pending for `pid`: its handler has run.
bool WaitUntilDelivered(pid_t pid, int signalNumber) {
    return WaitUntil([&] { return (ReadTaskStatus(pid).pending & SignalBit(signalNumber)) == 0; });
}

// The number of times `pid` went to sleep, once it sleeps and has not woken for a moment: it
// waits for something that nothing but a signal brings.
unsigned long SleepsOnceAsleep(pid_t pid) {
    const auto deadline = Clock::now() + kPatience;
    TaskStatus last = ReadTaskStatus(pid);
    while (Clock::now() < deadline) {
        usleep(2000);
        const TaskStatus now = ReadTaskStatus(pid);
        if (now.state == 'S' && last.state == 'S' && now.sleeps == last.sleeps) return now.sleeps;
        last = now;
    }
    return ~0ul;
}

// True once `pid`, asleep `sleepsBefore` times until the signal came, has run its handler for
// `signalNumber` to the end and sleeps again. Inside the handler the signal is blocked; before
// it, the process has not slept again.
bool WaitUntilHandled(pid_t pid, int signalNumber, unsigned long sleepsBefore) {
    const unsigned long bit = SignalBit(signalNumber);
    return WaitUntil([&] {
        const TaskStatus now = ReadTaskStatus(pid);
        return now.sleeps > sleepsBefore && now.state == 'S' && (now.pending & bit) == 0 &&
               (now.blocked & bit) == 0;
    });
}

// Keys typed while the machine is busy printing are not lost to a stop: the stop handler puts
// the settings back without throwing away what was typed, and the keys then act.
TEST(TerminalPtyStop, KeysTypedBeforeAStopStayForTheProgram) {
    Launch launch;
    launch.bank = LargeBank();
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    ASSERT_TRUE(machine.WaitFor("\tCard=")) << machine.output();
    ASSERT_TRUE(machine.WaitForSettings(IsRaw));
    const std::string keys = "s12345678e";
    machine.Type(keys);
    // Held in its writes, the machine reads no key yet: all of them reach the terminal's queue.
    WaitUntil([&] { return machine.InputQueued() >= static_cast<int>(keys.size()); });
    ASSERT_EQ(machine.InputQueued(), static_cast<int>(keys.size()));
    ASSERT_EQ(kill(machine.pid(), SIGTSTP), 0);  // not carried out: no shell watches
    ASSERT_TRUE(WaitUntilDelivered(machine.pid(), SIGTSTP));
    EXPECT_EQ(machine.InputQueued(), static_cast<int>(keys.size())) << "the stop threw keys away";
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output().substr(
        machine.output().size() - std::min<size_t>(machine.output().size(), 2000));
}

// What happens to a machine while its bank still loads from a FIFO the test feeds slowly.
struct WhileLoading {
    const char* name;
    std::function<void(PtyMachine&)> happen;
};

void PrintTo(const WhileLoading& row, std::ostream* out) {
    *out << row.name;
}

class TerminalPtyLoading : public testing::TestWithParam<WhileLoading> {};

// Keys typed while the bank loads are not echoed, whatever happened to the machine meanwhile:
// raw mode is back before the next key arrives, not only at the next read. Once the bank is in,
// they act as keys: each of z and q names nothing and draws the main menu again, c ends the run.
TEST_P(TerminalPtyLoading, KeysTypedMeanwhileAreNotEchoed) {
    const WorkFolder folder("abm-fifo");
    ASSERT_FALSE(folder.path().empty());
    const fs::path fifo = folder.path() / "bank";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Launch launch;
    launch.args = {"-d", fifo.string()};
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int writer = -1;
    WaitUntil([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    ASSERT_GE(writer, 0) << "abm never opened its bank";
    const std::string bank = kBank;
    const size_t firstLine = bank.find('\n') + 1;
    ASSERT_EQ(write(writer, bank.data(), firstLine), static_cast<ssize_t>(firstLine));
    ASSERT_TRUE(machine.WaitForSettings(IsRaw));

    GetParam().happen(machine);
    if (HasFatalFailure()) {
        close(writer);
        return;
    }
    ASSERT_TRUE(IsRaw(machine.Settings())) << "raw mode did not come back while the bank loads";
    const std::string typed = "zqzqc";
    machine.Type(typed);
    ASSERT_TRUE(machine.WaitForSettings(
        [&](const termios&) { return machine.InputQueued() == static_cast<int>(typed.size()); }));
    const std::string rest = bank.substr(firstLine);
    ASSERT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(writer);

    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    EXPECT_EQ(machine.output().find(typed), std::string::npos) << "the keys were echoed";
    EXPECT_GE(machine.Count(kMainMenu, 0), 5u) << machine.output();
    EXPECT_NE(machine.output().find("GOODBYE\r\n"), std::string::npos) << machine.output();
    ExpectSettingsRestored(machine.original(), machine.Settings());
}

INSTANTIATE_TEST_SUITE_P(
    Bank, TerminalPtyLoading,
    testing::Values(WhileLoading{.name = "nothing", .happen = [](PtyMachine&) {}},
                    // Typed Ctrl-Z: the machine leads its session, so no shell can continue it and
                    // the stop is not carried out, but the handler put the settings back for it.
                    WhileLoading{
                        .name = "a_ctrl_z_that_cannot_stop_it",
                        .happen =
                            [](PtyMachine& machine) {
                                const unsigned long sleeps = SleepsOnceAsleep(machine.pid());
                                ASSERT_NE(sleeps, ~0ul) << "abm does not wait for its bank";
                                machine.Type("\x1a");
                                ASSERT_TRUE(WaitUntilHandled(machine.pid(), SIGTSTP, sleeps));
                            }},
                    // Stopped where no handler sees it, set back to line mode with echo by another
                    // process (a shell does that), and continued.
                    WhileLoading{.name = "a_stop_with_echo_turned_on_and_a_continue",
                                 .happen =
                                     [](PtyMachine& machine) {
                                         ASSERT_EQ(kill(machine.pid(), SIGSTOP), 0);
                                         int status = 0;
                                         ASSERT_EQ(waitpid(machine.pid(), &status, WUNTRACED),
                                                   machine.pid());
                                         ASSERT_TRUE(WIFSTOPPED(status));
                                         machine.SetSettings(machine.original());
                                         ASSERT_FALSE(IsRaw(machine.Settings()));
                                         ASSERT_EQ(kill(machine.pid(), SIGCONT), 0);
                                         ASSERT_TRUE(machine.WaitForSettings(IsRaw))
                                             << "raw mode did not come back while the bank loads";
                                     }}),
    [](const testing::TestParamInfo<WhileLoading>& row) { return std::string(row.param.name); });

// Two stops in one run under dash, which leaves the terminal as the job left it: each time the
// settings are put back while stopped and raw mode comes back at fg; after each fg the current
// screen, and only it, is drawn again.
TEST(TerminalPtyStop, ASecondStopAndFgWorkAsTheFirst) {
    const std::string dash = "/usr/bin/dash";
    if (!fs::exists(dash)) GTEST_SKIP() << "dash is not installed (sh setup.sh test installs it)";
    PtyShell terminal({dash, "-i"});
    if (!terminal.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    termios forTheJob{};
    ASSERT_NO_FATAL_FAILURE(StartJobAtTheCardScreen(terminal, forTheJob));

    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        size_t mark = terminal.output().size();
        terminal.Type("\x1a");
        ASSERT_TRUE(terminal.WaitForStoppedJob()) << terminal.output().substr(mark);
        ASSERT_TRUE(terminal.WaitFor(kPrompt, mark)) << terminal.output().substr(mark);
        ExpectSettingsRestored(forTheJob, terminal.Settings());

        mark = terminal.output().size();
        terminal.Type("fg\n");
        ASSERT_TRUE(terminal.WaitFor("Card#: 1234\r\n", mark)) << terminal.output().substr(mark);
        EXPECT_TRUE(terminal.WaitForSettings(IsRaw));
        const std::string redrawn = terminal.output().substr(mark);
        EXPECT_EQ(terminal.Count(kCardScreen, mark), 1u) << redrawn;
        EXPECT_EQ(redrawn.find("ABM simulation"), std::string::npos)
            << "more than the current screen was drawn again:\n"
            << redrawn;
    }
    const size_t mark = terminal.output().size();
    terminal.Type("5678e");
    ASSERT_TRUE(terminal.WaitFor(kPinScreen, mark)) << terminal.output().substr(mark);
    terminal.Type("cc");
    ASSERT_TRUE(terminal.WaitFor("GOODBYE\r\n", mark)) << terminal.output().substr(mark);
    // Keys typed before the machine is gone are thrown away with it.
    ASSERT_TRUE(terminal.WaitFor(kPrompt, terminal.output().rfind("GOODBYE")))
        << terminal.output().substr(mark);
    terminal.Type("exit\n");
    int status = 0;
    EXPECT_TRUE(terminal.WaitForExit(status)) << terminal.output().substr(mark);
}

// Esc and Esc, sent together, are two keys that name nothing: two drawings, and the digit typed
// after them is a digit.
TEST(TerminalPty, EscFollowedByEscIsTwoKeys) {
    PtyMachine machine;
    START_MACHINE(machine);
    machine.Type("s12345678e");
    ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
    const size_t pinScreen = machine.output().rfind(kPinScreen);
    machine.Type("\x1b\x1b");
    // The first drawing and one for each Esc (a digit typed at once would make Alt and a digit).
    ASSERT_TRUE(machine.WaitForCount(kPinScreen, 3, pinScreen))
        << machine.output().substr(pinScreen);
    ASSERT_TRUE(machine.WaitForCount("PIN#: \r\n", 3, pinScreen));
    machine.Type("7");
    ASSERT_TRUE(machine.WaitFor("PIN#: *\r\n", pinScreen)) << machine.output().substr(pinScreen);
    // The first drawing, one for each Esc, one for the digit.
    EXPECT_EQ(machine.Count(kPinScreen, pinScreen), 4u) << machine.output().substr(pinScreen);
}

// Sequences that end early: the Linux console's ESC [ [ with nothing after it, a CSI cut by a
// byte no sequence holds (DEL, then a key of its own), and a CSI that never ends, which stops
// after 32 bytes so what follows is keys again. Each is one key that names nothing.
TEST(TerminalPty, AnEscapeSequenceThatEndsEarlyIsStillOneKey) {
    struct Case {
        const char* name;
        std::string keys;
        size_t drawings;      // of the PIN screen, after the keys
        const char* entered;  // the entry line then
    };
    const Case cases[] = {
        {"ESC [ [ alone", "\x1b[[", 1, "PIN#: \r\n"},
        {"a CSI cut by DEL", "\x1b[1\x7f", 2, "PIN#: \r\n"},
        {"a CSI that never ends", "\x1b[" + std::string(32, '1') + "73", 3, "PIN#: **\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyMachine machine;
        START_MACHINE(machine);
        machine.Type("s12345678e");
        ASSERT_TRUE(machine.WaitFor(kPinScreen)) << machine.output();
        const size_t pinScreen = machine.output().rfind(kPinScreen);
        machine.Type(c.keys);
        ASSERT_TRUE(machine.WaitForCount(kPinScreen, 1 + c.drawings, pinScreen))
            << machine.output().substr(pinScreen);
        const size_t last = machine.output().rfind(kPinScreen);
        ASSERT_TRUE(machine.WaitFor(c.entered, last)) << machine.output().substr(last);
        EXPECT_EQ(machine.Count(kPinScreen, pinScreen), 1 + c.drawings);
    }
}

// A machine that cannot start (its journal cannot be opened) has not touched the terminal: the
// settings are as found and the keys typed ahead are still there for the shell.
TEST(TerminalPty, AMachineThatDoesNotStartLeavesTheTerminalAndTheKeysTypedAhead) {
    Launch launch;
    launch.args = {"--journal", "no-such-folder/journal"};
    launch.typedBeforeStart = "s12345678e\n";
    PtyMachine machine(launch);
    if (!machine.started()) GTEST_SKIP() << "no pseudo-terminal available here";
    int status = 0;
    ASSERT_TRUE(machine.WaitForExit(status)) << machine.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
    EXPECT_NE(machine.output().find("abm: cannot open journal 'no-such-folder/journal'"),
              std::string::npos)
        << machine.output();
    ExpectSettingsRestored(machine.original(), machine.Settings());
    EXPECT_EQ(machine.InputQueued(), static_cast<int>(launch.typedBeforeStart.size()));
}

}  // namespace
