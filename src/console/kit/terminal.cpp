#include "console/kit/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/quote.h"
#include "journal/journal.h"
#include "records/wipe.h"
#include "system/coverage.h"
#include "system/fail.h"
#include "system/retry.h"
#include "system/status.h"

namespace {

enum class KeySource { Terminal, Stream, Buffer };

// A wait for keys without a time limit.
constexpr int kUntilAKeyArrives = -1;

// The bytes of one escape sequence leave the terminal together; a lone Esc is followed by
// nothing for longer than this.
constexpr int kEscapeSequenceWaitMs = 25;
constexpr int kMaxEscapeSequenceLength = 32;
constexpr int kEscape = 0x1B;

constexpr const char kCannotSetUp[] = "cannot set up the terminal";

// Every signal whose default action ends the process, but SIGKILL; the real-time signals too.
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};
// Every signal whose default action stops the process, but SIGSTOP.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Everything the kit keeps between calls, in its one instance `console`. The signal handlers
// write only `signals`; they read the settings and `stopAction`, which are set before any
// handler is installed and never change while one may run.
struct ConsoleState {
    // Written by the handlers as well as by the program: each is one sig_atomic_t.
    struct {
        // Set while the terminal may be in raw mode: a handler then puts the settings back.
        volatile sig_atomic_t terminalChanged = 0;
        // Set from the switch to raw mode until the terminal is put back for good: a continue
        // then takes raw mode back at once.
        volatile sig_atomic_t rawWanted = 0;
        // Set by SIGCONT: raw mode and the current screen are due again before the next key.
        volatile sig_atomic_t resumed = 0;
    } signals;

    // The terminal's settings as found, to put back however the program ends.
    struct termios originalSettings;
    // The raw mode made from them, taken again after every continue.
    struct termios rawSettings;
    // The stop handler, installed again by itself after each stop.
    struct sigaction stopAction;

    // Where ReadKey takes keys from, chosen at start-up.
    KeySource source = KeySource::Stream;
    // The keys handed in by tests and fuzzing, and the next one to hand out.
    std::string givenKeys;
    size_t givenPosition = 0;
    // Keys read from standard input and not taken yet (keyStart to keyEnd). A taken byte is
    // wiped at once: it may be a PIN digit.
    unsigned char keyBuffer[4096];
    size_t keyStart = 0;
    size_t keyEnd = 0;
    // Standard input has ended: no key comes any more.
    bool inputEnded = false;

    // Where each key taken is written, or -1, and the message for a write that fails, made once.
    int recordFd = -1;
    std::string recordFailure;
    // The recording is a regular file, which must be synced; a pipe or a device has nothing to.
    bool recordIsFile = false;
    // Keys were recorded (or read back from the recording) that no sync has put on the disk.
    bool recordUnsynced = false;

    // Asked for a key before the source; its keys are not recorded.
    KeyHook keyHook = nullptr;
    // While held, what was printed since the hook's last key, in place of the output.
    bool outputHeld = false;
    std::string heldScreen;

    // Standard output goes through WriteOutput from now on.
    bool checkedOutput = false;
    // A failure is being reported: a second one only ends the process.
    bool failing = false;
    // A write to standard output failed: what is left of the output has nowhere to go.
    bool outputBroken = false;

    // What was printed since the last key was taken, for drawing the screen again after a stop;
    // kept only when the keys come from a terminal (keepingScreen). Only the end of a longer
    // output (the dump of a large bank) is kept, and screenCut says so.
    char screen[1 << 16];
    size_t screenLength = 0;
    bool screenCut = false;
    bool keepingScreen = false;
};

ConsoleState console;

// Standard output, for the machine: stdio's buffer in front of WriteOutput.
char outputBuffer[1 << 16];

// A crash from running out of stack still finds a stack for its handler.
char signalStack[1 << 16];

// True unless another process group has the terminal in the foreground: then its settings are
// not ours to change. A terminal that is not the controlling one has no foreground to ask about.
bool OwnsTerminal() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// tcsetattr on standard input, answering as tcsetattr does. Safe in a handler.
int SetTerminal(int when, const struct termios& settings) {
    return RetryOnInterrupt([when, &settings] { return tcsetattr(STDIN_FILENO, when, &settings); });
}

// The settings as found, if they were changed; answers as tcsetattr does. Only tcsetattr and
// tcgetpgrp: safe in a handler, where a Status (it may allocate) is not.
int PutTerminalBack(int when) {
    int result = 0;
    if (console.signals.terminalChanged && OwnsTerminal()) {
        result = SetTerminal(when, console.originalSettings);
    }
    console.signals.terminalChanged = 0;
    return result;
}

// For good: the settings as found, and the keys never read wiped.
Status RestoreForGood() {
    const bool restored = PutTerminalBack(TCSAFLUSH) == 0;
    const int error = errno;
    WipeSecret(console.keyBuffer, sizeof console.keyBuffer);
    if (restored) return {};
    return Status::Failure("cannot restore the terminal", error);
}

void RaiseWithDefaultAction(int signalNumber) {
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);  // blocked inside its handler: pending until unblocked below
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// After a continue, in the handler itself: the output cut off by the stop goes on, and keys typed
// meanwhile must find echo off already. Only tcgetpgrp and tcsetattr: safe in a handler.
void TakeRawModeBack() {
    // In the background: at the next read, after fg.
    if (!console.signals.rawWanted || !OwnsTerminal()) return;
    console.signals.terminalChanged = 1;
    // A switch that fails here is made again, and reported, before the next key is read.
    if (SetTerminal(TCSANOW, console.rawSettings) != 0) console.signals.terminalChanged = 0;
}

void EndOnSignal(int signalNumber) {
    console.signals.rawWanted = 0;
    // The signal's own status says how the run ended; a restore that fails has no word here.
    static_cast<void>(PutTerminalBack(TCSAFLUSH));
    system_FlushCoverage();
    RaiseWithDefaultAction(signalNumber);  // the process ends here
}

void StopOnSignal(int signalNumber) {
    const int savedErrno = errno;
    // The keys typed before the stop stay for the program: TCSANOW.
    if (console.signals.terminalChanged && OwnsTerminal()) {
        static_cast<void>(SetTerminal(TCSANOW, console.originalSettings));
        console.signals.terminalChanged = 0;
    }
    RaiseWithDefaultAction(signalNumber);  // stopped here until continued
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signalNumber, &console.stopAction, nullptr);
    // Raw mode comes back now, also when the stop was not carried out (a process group without
    // a shell to continue it is not stopped); the screen is drawn again before the next key.
    TakeRawModeBack();
    console.signals.resumed = 1;
    errno = savedErrno;
}

// A recording that lacks a key would replay as another session, so the run cannot go on. The key
// is written as it is taken: an escape sequence from a terminal is the one ignored key it reads
// as, so a replay from a pipe shows the same screens.
void RecordKey(unsigned char key) {
    const ssize_t written = RetryOnInterrupt([&key] { return write(console.recordFd, &key, 1); });
    if (written != 1) system_Fail(console.recordFailure.c_str(), written < 0 ? errno : EIO);
    console.recordUnsynced = true;
}

void ContinueOnSignal(int) {
    const int savedErrno = errno;
    TakeRawModeBack();
    console.signals.resumed = 1;
    errno = savedErrno;
}

// Leaves a signal that was ignored at start ignored (nohup, trap '' HUP).
void Handle(int signalNumber, const struct sigaction& action) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    sigaction(signalNumber, &action, nullptr);
}

void HandleSignals() {
    stack_t alternate = {};
    alternate.ss_sp = signalStack;
    alternate.ss_size = sizeof signalStack;
    sigaltstack(&alternate, nullptr);

    // Each handler runs with every other signal held back, so none of them interleave.
    struct sigaction endAction = {};
    endAction.sa_handler = EndOnSignal;
    sigfillset(&endAction.sa_mask);
    endAction.sa_flags = SA_ONSTACK;
    for (int signalNumber : kFatalSignals) Handle(signalNumber, endAction);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        Handle(signalNumber, endAction);
    }

    console.stopAction = {};
    console.stopAction.sa_handler = StopOnSignal;
    sigfillset(&console.stopAction.sa_mask);
    console.stopAction.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals) Handle(signalNumber, console.stopAction);

    // Always: the process continues whatever SIGCONT's handling, and it must find its raw mode.
    // SA_RESTART for reads and writes; the wait for a key (poll) is interrupted all the same.
    struct sigaction continueAction = {};
    continueAction.sa_handler = ContinueOnSignal;
    sigemptyset(&continueAction.sa_mask);
    continueAction.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &continueAction, nullptr);
}

// A terminal that will not take raw mode would echo the PIN as it is typed: the machine does not
// run on it. The settings as they were found stay (they are put back, should the failed switch
// have changed part of them), and the keys typed ahead with them.
[[noreturn]] void FailToSetUp(const Status& failure) {
    static_cast<void>(SetTerminal(TCSANOW, console.originalSettings));
    console.signals.terminalChanged = 0;
    system_Fail(failure);
}

void SwitchToRaw() {
    for (;;) {
        console.signals.terminalChanged = 1;  // from here on, a signal puts the settings back
        // TCSANOW keeps whatever was typed ahead; TCSAFLUSH would throw it away.
        if (SetTerminal(TCSANOW, console.rawSettings) != 0) {
            FailToSetUp(Status::Failure(kCannotSetUp, errno));
        }
        // tcsetattr succeeds when any one of the changes was made: echo and line editing must be
        // off in what the terminal now has.
        struct termios now;
        if (RetryOnInterrupt([&now] { return tcgetattr(STDIN_FILENO, &now); }) != 0) {
            FailToSetUp(Status::Failure(kCannotSetUp, errno));
        }
        // A stop came between and put the settings back.
        if (!console.signals.terminalChanged) continue;
        if ((now.c_lflag & ECHO) != 0)
            FailToSetUp(Status::Failure("echo stays on").Within(kCannotSetUp));
        if ((now.c_lflag & ICANON) != 0) {
            FailToSetUp(Status::Failure("line editing stays on").Within(kCannotSetUp));
        }
        return;
    }
}

// However the program exits: the settings as found. When they cannot be put back, the run cannot
// end with status 0 (exit may not be called again from here).
void RestoreAtExit() {
    const Status restored = RestoreForGood();
    if (restored.ok()) return;
    const bool reported = console.failing;
    console.failing = true;  // what cannot be written now has nowhere else to go
    std::fflush(stdout);
    restored.Report();
    if (reported) return;
    system_FlushCoverage();
    _exit(1);
}

void EnterRawMode() {
    console.rawSettings = console.originalSettings;
    // IEXTEN off: Ctrl-V and Ctrl-O are keys like any other; ISIG stays for Ctrl-C, Ctrl-\, Ctrl-Z.
    console.rawSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    // Ctrl-S would freeze the screen until Ctrl-Q; here both are keys that name nothing.
    console.rawSettings.c_iflag &= static_cast<tcflag_t>(~IXON);
    console.rawSettings.c_cc[VMIN] = 1;
    console.rawSettings.c_cc[VTIME] = 0;
    HandleSignals();
    std::atexit(RestoreAtExit);
    console.signals.rawWanted = 1;
    SwitchToRaw();
    console.signals.resumed = 0;  // nothing is on the screen yet to draw again
}

void KeepScreen(const char* data, size_t size) {
    if (size >= sizeof console.screen) {
        std::memcpy(console.screen, data + size - sizeof console.screen, sizeof console.screen);
        console.screenLength = sizeof console.screen;
        console.screenCut = true;
        return;
    }
    if (console.screenLength + size > sizeof console.screen) {
        const size_t drop = console.screenLength + size - sizeof console.screen;
        std::memmove(console.screen, console.screen + drop, console.screenLength - drop);
        console.screenLength -= drop;
        console.screenCut = true;
    }
    std::memcpy(console.screen + console.screenLength, data, size);
    console.screenLength += size;
}

// Writes every byte to standard output or ends the program; a non-blocking output is waited on.
ssize_t WriteOutput(void*, const char* data, size_t size) {
    if (console.outputHeld) {
        try {
            console.heldScreen.append(data, size);
        } catch (const std::bad_alloc&) {
            console.outputBroken = true;  // no flush of this stream from inside its own write
            system_Fail("out of memory");
        }
        return static_cast<ssize_t>(size);
    }
    if (console.outputBroken) return static_cast<ssize_t>(size);
    if (console.keepingScreen) KeepScreen(data, size);
    size_t written = 0;
    while (written < size) {
        const ssize_t count =
            RetryOnInterrupt([&] { return write(STDOUT_FILENO, data + written, size - written); });
        if (count > 0) {
            written += static_cast<size_t>(count);
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd output = {STDOUT_FILENO, POLLOUT, 0};
            poll(&output, 1, -1);
        } else {
            const int error = count < 0 ? errno : EIO;
            console.outputBroken = true;
            // While another failure is being reported, its line still gets out.
            if (console.failing) return -1;
            system_Fail("cannot write to standard output", error);
        }
    }
    return static_cast<ssize_t>(size);
}

void UseCheckedOutput() {
    if (console.checkedOutput) return;
    std::fflush(stdout);
    cookie_io_functions_t functions = {};
    functions.write = WriteOutput;
    std::FILE* checked = fopencookie(nullptr, "w", functions);
    if (checked == nullptr) system_Fail("out of memory");
    // Whole screens leave in large blocks; ReadKey flushes before any wait.
    std::setvbuf(checked, outputBuffer, _IOFBF, sizeof outputBuffer);
    stdout = checked;
    console.checkedOutput = true;
}

void DrawScreenAgain() {
    size_t from = 0;
    if (console.screenCut) {
        // Begin on a line of its own.
        const void* newline = std::memchr(console.screen, '\n', console.screenLength);
        if (newline != nullptr) from = static_cast<const char*>(newline) - console.screen + 1;
    }
    console.keepingScreen = false;
    std::fwrite(console.screen + from, 1, console.screenLength - from, stdout);
    console_FlushOutput();
    console.keepingScreen = true;
}

// After a continue: raw mode again and the screen drawn again, once the terminal is ours. A
// program that wants keys in the background stops as a read there would stop it, until `fg`.
void HandleResume() {
    if (!console.signals.resumed) return;
    if (!OwnsTerminal()) {
        kill(getpid(), SIGTTIN);
        if (!OwnsTerminal()) return;  // still due: checked again when the next wait is over
    }
    console.signals.resumed = 0;
    SwitchToRaw();
    DrawScreenAgain();
}

bool KeyWaiting() {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// poll's result for a key within `waitMs`. A stop or continue that comes after the last look at
// `resumed` still ends the wait (EINTR): until the wait has begun, those signals are held back.
int WaitForKey(int waitMs) {
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGCONT);
    for (int signalNumber : kStopSignals) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &previous);
    int ready = -1;
    if (console.signals.resumed && console.source == KeySource::Terminal) {
        errno = EINTR;
    } else {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        struct timespec limit = {waitMs / 1000, (waitMs % 1000) * 1000000L};
        ready = ppoll(&input, 1, waitMs < 0 ? nullptr : &limit, &previous);
    }
    const int savedErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return ready;
}

// Refills the empty key buffer, waiting at most `waitMs` (kUntilAKeyArrives: no limit). False when
// the time is up or the input has ended; a failed read ends the program. A non-blocking standard
// input (EAGAIN) is waited on like any other.
bool ReadMoreKeys(int waitMs) {
    console.keyStart = console.keyEnd = 0;
    if (console.inputEnded) return false;
    for (;;) {
        if (console.source == KeySource::Terminal) HandleResume();
        if (!KeyWaiting()) {
            console_FlushOutput();
            const int ready = WaitForKey(waitMs);
            if (ready == 0) return false;
            if (ready < 0) {
                // A stop or a continue ended the wait: the loop's first step acts on it.
                if (errno == EINTR || errno == EAGAIN) continue;
                system_Fail("cannot read keys", errno);
            }
        }
        const ssize_t count = RetryOnInterrupt(
            [] { return read(STDIN_FILENO, console.keyBuffer, sizeof console.keyBuffer); });
        if (count > 0) {
            console.keyEnd = static_cast<size_t>(count);
            return true;
        }
        if (count == 0) {
            console.inputEnded = true;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        system_Fail("cannot read keys", errno);
    }
}

// The next byte without taking it, or -1 when none comes within `waitMs`.
int PeekByte(int waitMs) {
    if (console.keyStart == console.keyEnd && !ReadMoreKeys(waitMs)) return -1;
    return console.keyBuffer[console.keyStart];
}

int TakeByte(int waitMs) {
    if (console.keyStart == console.keyEnd && !ReadMoreKeys(waitMs)) return -1;
    const int key = console.keyBuffer[console.keyStart];
    console.keyBuffer[console.keyStart++] = 0;
    return key;
}

// After an ESC: takes the rest of the sequence it begins, if any. CSI (ESC [, parameters, one
// final byte 0x40-0x7E), SS3 (ESC O, the same shape), the Linux console's ESC [ [ x, or ESC and
// one byte (Alt and a key). A lone Esc is followed by nothing for a while, or by another Esc.
void SkipEscapeSequence() {
    const int introducer = PeekByte(kEscapeSequenceWaitMs);
    if (introducer < 0 || introducer == kEscape) return;
    TakeByte(kEscapeSequenceWaitMs);
    if (introducer != '[' && introducer != 'O') return;
    int next = PeekByte(kEscapeSequenceWaitMs);
    if (introducer == '[' && next == '[') {
        TakeByte(kEscapeSequenceWaitMs);
        next = PeekByte(kEscapeSequenceWaitMs);
        if (next >= 0x40 && next <= 0x7E) TakeByte(kEscapeSequenceWaitMs);
        return;
    }
    for (int length = 0; next >= 0x20 && next <= 0x7E && length < kMaxEscapeSequenceLength;
         ++length) {
        TakeByte(kEscapeSequenceWaitMs);
        if (next >= 0x40) return;  // the final byte
        next = PeekByte(kEscapeSequenceWaitMs);
    }
}

int TakeTerminalKey() {
    // Each screen goes out, and into the copy kept for drawing it again, before its key is taken.
    console_FlushOutput();
    HandleResume();
    const int key = TakeByte(kUntilAKeyArrives);
    if (key == kEscape) SkipEscapeSequence();
    console.screenLength = 0;
    console.screenCut = false;
    return key;
}

// The steps around a failure's line. From the first, a write that fails is not reported again.
void BeforeFailureReason() {
    console.failing = true;
    // The screens drawn so far go out first, so the reason is the last line shown.
    if (!console.outputBroken) std::fflush(stdout);
}

void AfterFailureReason() {
    journal_End(JournalEnding::Error);
    console_RestoreTerminal();
}

void FailingAgain() {
    static_cast<void>(PutTerminalBack(TCSAFLUSH));
}

}  // namespace

void console_ProtectMemory() {
    // A protection that is refused is said, and the machine runs: the operator decides.
    const struct rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) {
        system_SayFailure("warning: core dumps could not be turned off", errno);
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        system_SayFailure("warning: the memory could not be closed to other processes", errno);
    }
}

void console_UseStandardInput() {
    // Whatever answers tcgetattr with anything but "not a terminal" is one (a terminal whose line
    // is gone answers EIO), and must be set up before any key is read; a closed standard input is
    // none, and its first read says so.
    bool terminal = console.signals.terminalChanged;
    if (!terminal) {
        const auto readSettings = [] { return tcgetattr(STDIN_FILENO, &console.originalSettings); };
        if (RetryOnInterrupt(readSettings) == 0) {
            terminal = true;
        } else if (errno != ENOTTY && errno != EBADF) {
            system_Fail(kCannotSetUp, errno);
        }
    }
    console.source = terminal ? KeySource::Terminal : KeySource::Stream;
    console.keyStart = console.keyEnd = 0;
    console.inputEnded = false;
    UseCheckedOutput();
    if (console.source == KeySource::Terminal) {
        console.keepingScreen = true;
        if (!console.signals.terminalChanged) EnterRawMode();
    }
}

void console_UseKeys(const void* keys, size_t size) {
    console.source = KeySource::Buffer;
    WipeSecret(console.givenKeys);
    console.givenKeys.assign(static_cast<const char*>(keys), size);
    console.givenPosition = 0;
    console.inputEnded = false;
}

void console_UseKeys(const std::string& keys) {
    console_UseKeys(keys.data(), keys.size());
}

int ReadKey() {
    if (console.keyHook != nullptr) {
        // Everything printed so far is in the held screen before the hook is asked.
        if (console.outputHeld) std::fflush(stdout);
        const int key = console.keyHook();
        if (key >= 0) {
            console.heldScreen.clear();  // what was printed before it is no longer current
            return key;
        }
    }
    int key = -1;
    switch (console.source) {
        case KeySource::Buffer:
            if (console.givenPosition < console.givenKeys.size()) {
                key = static_cast<unsigned char>(console.givenKeys[console.givenPosition]);
                console.givenKeys[console.givenPosition++] = '\0';
            }
            break;
        case KeySource::Stream: key = TakeByte(kUntilAKeyArrives); break;
        case KeySource::Terminal: key = TakeTerminalKey(); break;
    }
    if (key < 0) {
        console.inputEnded = true;
        throw EndOfInput{};
    }
    if (console.recordFd >= 0) RecordKey(static_cast<unsigned char>(key));
    return key;
}

void console_RecordKeysTo(int fd, const char* path) {
    console.recordFd = fd;
    console.recordFailure = "cannot write record file " + files_Quote(path);
    struct stat status {};
    console.recordIsFile = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

void console_SyncRecording() {
    if (console.recordFd < 0 || !console.recordUnsynced) return;
    if (RetryOnInterrupt([] { return fdatasync(console.recordFd); }) != 0 &&
        (errno != EINVAL || console.recordIsFile)) {
        system_Fail(console.recordFailure.c_str(), errno);
    }
    console.recordUnsynced = false;
}

void console_SetKeyHook(KeyHook hook) {
    console.keyHook = hook;
}

void console_HoldOutput() {
    if (console.outputHeld) return;
    UseCheckedOutput();
    console_FlushOutput();  // what was printed before goes out as it is
    console.outputHeld = true;
    console.heldScreen.clear();
}

void console_ReleaseOutput() {
    if (!console.outputHeld) return;
    std::fflush(stdout);
    console.outputHeld = false;
    // The held screen is the one to draw again after a stop.
    console.screenLength = 0;
    console.screenCut = false;
    std::fwrite(console.heldScreen.data(), 1, console.heldScreen.size(), stdout);
    std::string().swap(console.heldScreen);
}

void console_MarkRecordingUnsynced() {
    console.recordUnsynced = true;
}

void console_RestoreTerminal() {
    console.signals.rawWanted = 0;
    const Status restored = RestoreForGood();
    if (restored.ok()) return;
    // The run cannot count as a success when the terminal is left raw: nothing would be echoed
    // at the shell. While another failure is being reported, this line follows its line.
    if (!console.failing) system_Fail(restored);
    restored.Report();
}

void console_UseCheckedOutput() {
    UseCheckedOutput();
}

void console_FlushOutput() {
    if (std::fflush(stdout) != 0 && !console.outputBroken) {
        console.outputBroken = true;
        system_Fail("cannot write to standard output", errno);
    }
}

void console_HandleFailures() {
    system_SetFailureSteps({BeforeFailureReason, AfterFailureReason, FailingAgain});
}
