#include "console/kit/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/quote.h"
#include "journal/journal.h"
#include "records/wipe.h"
#include "system/retry.h"

namespace {

enum class KeySource { Terminal, Stream, Buffer };

KeySource source = KeySource::Stream;

// The keys handed in by tests and fuzzing.
std::string givenKeys;
size_t givenPosition = 0;

// Keys read from standard input and not taken yet. A taken byte is wiped at once: it may be a
// PIN digit.
unsigned char keyBuffer[4096];
size_t keyStart = 0;
size_t keyEnd = 0;
bool inputEnded = false;

// A wait for keys without a time limit.
constexpr int kUntilAKeyArrives = -1;

// The bytes of one escape sequence leave the terminal together; a lone Esc is followed by
// nothing for longer than this.
constexpr int kEscapeSequenceWaitMs = 25;
constexpr int kMaxEscapeSequenceLength = 32;
constexpr int kEscape = 0x1B;

// The terminal's settings as found, and the raw mode made from them.
struct termios originalSettings;
struct termios rawSettings;
// Set while the terminal may be in raw mode: a handler then puts the settings back.
volatile sig_atomic_t terminalChanged = 0;
// Set from the switch to raw mode until the terminal is put back for good: a continue then takes
// raw mode back at once.
volatile sig_atomic_t rawWanted = 0;
// Set by SIGCONT: raw mode and the current screen are due again before the next key.
volatile sig_atomic_t resumed = 0;
// Set once a failure is being reported.
volatile sig_atomic_t failing = 0;
// Set once a write to standard output failed: what is left of the output has nowhere to go.
volatile sig_atomic_t outputBroken = 0;

// Standard output, for the machine: stdio's buffer in front of WriteOutput.
char outputBuffer[1 << 16];

// What was printed since the last key was taken, for drawing the screen again after a stop; kept
// only when the keys come from a terminal. Only the end of a longer output (the dump of a large
// bank) is kept.
char screen[1 << 16];
size_t screenLength = 0;
bool screenCut = false;
bool keepingScreen = false;

// Every signal whose default action ends the process, but SIGKILL; the real-time signals too.
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};
// Every signal whose default action stops the process, but SIGSTOP.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct sigaction stopAction;

// A crash from running out of stack still finds a stack for its handler.
char signalStack[1 << 16];

// True unless another process group has the terminal in the foreground: then its settings are
// not ours to change. A terminal that is not the controlling one has no foreground to ask about.
bool OwnsTerminal() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// tcsetattr on standard input, again while a signal interrupts it: 0 or the errno of its failure.
// Safe in a handler.
int SetTerminal(int when, const struct termios& settings) {
    const int result =
        RetryOnInterrupt([when, &settings] { return tcsetattr(STDIN_FILENO, when, &settings); });
    return result == 0 ? 0 : errno;
}

// Only tcsetattr and tcgetpgrp: safe in a handler. TCSAFLUSH drops the keys typed and never read.
// 0, or the errno of a restore that failed.
int PutTerminalBack(int when) {
    int error = 0;
    if (terminalChanged && OwnsTerminal()) error = SetTerminal(when, originalSettings);
    terminalChanged = 0;
    return error;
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
    if (!rawWanted || !OwnsTerminal()) return;  // in the background: at the next read, after fg
    terminalChanged = 1;
    // A switch that fails here is made again, and reported, before the next key is read.
    if (SetTerminal(TCSANOW, rawSettings) != 0) terminalChanged = 0;
}

void EndOnSignal(int signalNumber) {
    rawWanted = 0;
    // The signal's own status says how the run ended; a restore that fails has no word here.
    static_cast<void>(PutTerminalBack(TCSAFLUSH));
    RaiseWithDefaultAction(signalNumber);  // the process ends here
}

void StopOnSignal(int signalNumber) {
    const int savedErrno = errno;
    // The keys typed before the stop stay for the program: TCSANOW.
    if (terminalChanged && OwnsTerminal()) {
        static_cast<void>(SetTerminal(TCSANOW, originalSettings));
        terminalChanged = 0;
    }
    RaiseWithDefaultAction(signalNumber);  // stopped here until continued
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signalNumber, &stopAction, nullptr);
    // Raw mode comes back now, also when the stop was not carried out (a process group without
    // a shell to continue it is not stopped); the screen is drawn again before the next key.
    TakeRawModeBack();
    resumed = 1;
    errno = savedErrno;
}

// Where each key taken is written, or -1.
int recordFd = -1;
std::string recordFailure;  // the message for a write that fails, made once

// A recording that lacks a key would replay as another session, so the run cannot go on. The key
// is written as it is taken: an escape sequence from a terminal is the one ignored key it reads
// as, so a replay from a pipe shows the same screens.
void RecordKey(unsigned char key) {
    for (;;) {
        const ssize_t written = write(recordFd, &key, 1);
        if (written == 1) return;
        if (written < 0 && errno == EINTR) continue;
        console_Fail(recordFailure.c_str(), written < 0 ? errno : EIO);
    }
}

void ContinueOnSignal(int) {
    const int savedErrno = errno;
    TakeRawModeBack();
    resumed = 1;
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

    stopAction = {};
    stopAction.sa_handler = StopOnSignal;
    sigfillset(&stopAction.sa_mask);
    stopAction.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals) Handle(signalNumber, stopAction);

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
[[noreturn]] void FailToSetUp(int error, const char* message = "cannot set up the terminal") {
    static_cast<void>(SetTerminal(TCSANOW, originalSettings));
    terminalChanged = 0;
    console_Fail(message, error);
}

void SwitchToRaw() {
    for (;;) {
        terminalChanged = 1;  // from here on, a signal puts the settings back
        // TCSANOW keeps whatever was typed ahead; TCSAFLUSH would throw it away.
        if (const int error = SetTerminal(TCSANOW, rawSettings); error != 0) FailToSetUp(error);
        // tcsetattr succeeds when any one of the changes was made: echo and line editing must be
        // off in what the terminal now has.
        struct termios now;
        if (RetryOnInterrupt([&now] { return tcgetattr(STDIN_FILENO, &now); }) != 0) {
            FailToSetUp(errno);
        }
        if (!terminalChanged) continue;  // a stop came between and put the settings back
        if ((now.c_lflag & (ECHO | ICANON)) != 0) {
            FailToSetUp(0, "cannot set up the terminal: echo stays on");
        }
        return;
    }
}

// However the program exits: the settings as found. When they cannot be put back, the run cannot
// end with status 0 (exit may not be called again from here).
void RestoreAtExit() {
    const int error = PutTerminalBack(TCSAFLUSH);
    WipeSecret(keyBuffer, sizeof keyBuffer);
    if (error == 0) return;
    const bool reported = failing;
    failing = 1;  // what cannot be written now has nowhere else to go
    std::fflush(stdout);
    std::fprintf(stderr, "abm: cannot restore the terminal: %s\n", std::strerror(error));
    if (!reported) _exit(1);
}

void EnterRawMode() {
    rawSettings = originalSettings;
    // IEXTEN off: Ctrl-V and Ctrl-O are keys like any other; ISIG stays for Ctrl-C, Ctrl-\, Ctrl-Z.
    rawSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    // Ctrl-S would freeze the screen until Ctrl-Q; here both are keys that name nothing.
    rawSettings.c_iflag &= static_cast<tcflag_t>(~IXON);
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    HandleSignals();
    std::atexit(RestoreAtExit);
    rawWanted = 1;
    SwitchToRaw();
    resumed = 0;  // nothing is on the screen yet to draw again
}

void KeepScreen(const char* data, size_t size) {
    if (size >= sizeof screen) {
        std::memcpy(screen, data + size - sizeof screen, sizeof screen);
        screenLength = sizeof screen;
        screenCut = true;
        return;
    }
    if (screenLength + size > sizeof screen) {
        const size_t drop = screenLength + size - sizeof screen;
        std::memmove(screen, screen + drop, screenLength - drop);
        screenLength -= drop;
        screenCut = true;
    }
    std::memcpy(screen + screenLength, data, size);
    screenLength += size;
}

// Writes every byte to standard output or ends the program; a non-blocking output is waited on.
ssize_t WriteOutput(void*, const char* data, size_t size) {
    if (outputBroken) return static_cast<ssize_t>(size);
    if (keepingScreen) KeepScreen(data, size);
    size_t written = 0;
    while (written < size) {
        const ssize_t count = write(STDOUT_FILENO, data + written, size - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd output = {STDOUT_FILENO, POLLOUT, 0};
            poll(&output, 1, -1);
        } else {
            const int error = count < 0 ? errno : EIO;
            outputBroken = 1;
            // While another failure is being reported, its line still gets out.
            if (failing) return -1;
            console_Fail("cannot write to standard output", error);
        }
    }
    return static_cast<ssize_t>(size);
}

void UseCheckedOutput() {
    static bool installed = false;
    if (installed) return;
    std::fflush(stdout);
    cookie_io_functions_t functions = {};
    functions.write = WriteOutput;
    std::FILE* checked = fopencookie(nullptr, "w", functions);
    if (checked == nullptr) console_Fail("out of memory");
    // Whole screens leave in large blocks; ReadKey flushes before any wait.
    std::setvbuf(checked, outputBuffer, _IOFBF, sizeof outputBuffer);
    stdout = checked;
    installed = true;
}

void DrawScreenAgain() {
    size_t from = 0;
    if (screenCut) {
        // Begin on a line of its own.
        const void* newline = std::memchr(screen, '\n', screenLength);
        if (newline != nullptr) from = static_cast<const char*>(newline) - screen + 1;
    }
    keepingScreen = false;
    std::fwrite(screen + from, 1, screenLength - from, stdout);
    console_FlushOutput();
    keepingScreen = true;
}

// After a continue: raw mode again and the screen drawn again, once the terminal is ours. A
// program that wants keys in the background stops as a read there would stop it, until `fg`.
void HandleResume() {
    if (!resumed) return;
    if (!OwnsTerminal()) {
        kill(getpid(), SIGTTIN);
        if (!OwnsTerminal()) return;  // still due: checked again when the next wait is over
    }
    resumed = 0;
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
    if (resumed && source == KeySource::Terminal) {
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

// Refills the empty key buffer, waiting at most `waitMs` (kUntilAKeyArrives: no limit) when no
// key is there yet. False when the time is up or the input has ended; a failed read ends the
// program. A non-blocking standard input (EAGAIN) is waited on like any other.
bool ReadMoreKeys(int waitMs) {
    keyStart = keyEnd = 0;
    if (inputEnded) return false;
    for (;;) {
        if (source == KeySource::Terminal) HandleResume();
        if (!KeyWaiting()) {
            console_FlushOutput();
            const int ready = WaitForKey(waitMs);
            if (ready == 0) return false;
            if (ready < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                console_Fail("cannot read keys", errno);
            }
        }
        const ssize_t count = read(STDIN_FILENO, keyBuffer, sizeof keyBuffer);
        if (count > 0) {
            keyEnd = static_cast<size_t>(count);
            return true;
        }
        if (count == 0) {
            inputEnded = true;
            return false;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        console_Fail("cannot read keys", errno);
    }
}

// The next byte without taking it, or -1 when none comes within `waitMs`.
int PeekByte(int waitMs) {
    if (keyStart == keyEnd && !ReadMoreKeys(waitMs)) return -1;
    return keyBuffer[keyStart];
}

int TakeByte(int waitMs) {
    if (keyStart == keyEnd && !ReadMoreKeys(waitMs)) return -1;
    const int key = keyBuffer[keyStart];
    keyBuffer[keyStart++] = 0;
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
    screenLength = 0;
    screenCut = false;
    return key;
}

}  // namespace

void console_ProtectMemory() {
    // A protection that is refused is said, and the machine runs: the operator decides.
    const struct rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) {
        std::fprintf(stderr, "abm: warning: core dumps could not be turned off: %s\n",
                     std::strerror(errno));
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::fprintf(stderr,
                     "abm: warning: the memory could not be closed to other processes: %s\n",
                     std::strerror(errno));
    }
}

void console_UseStandardInput() {
    // Whatever answers tcgetattr with anything but "not a terminal" is one (a terminal whose line
    // is gone answers EIO), and must be set up before any key is read; a closed standard input is
    // none, and its first read says so.
    bool terminal = terminalChanged;
    if (!terminal) {
        if (RetryOnInterrupt([] { return tcgetattr(STDIN_FILENO, &originalSettings); }) == 0) {
            terminal = true;
        } else if (errno != ENOTTY && errno != EBADF) {
            console_Fail("cannot set up the terminal", errno);
        }
    }
    source = terminal ? KeySource::Terminal : KeySource::Stream;
    keyStart = keyEnd = 0;
    inputEnded = false;
    UseCheckedOutput();
    if (source == KeySource::Terminal) {
        keepingScreen = true;
        if (!terminalChanged) EnterRawMode();
    }
}

void console_UseKeys(const void* keys, size_t size) {
    source = KeySource::Buffer;
    WipeSecret(givenKeys);
    givenKeys.assign(static_cast<const char*>(keys), size);
    givenPosition = 0;
    inputEnded = false;
}

void console_UseKeys(const std::string& keys) {
    console_UseKeys(keys.data(), keys.size());
}

int ReadKey() {
    int key = -1;
    switch (source) {
        case KeySource::Buffer:
            if (givenPosition < givenKeys.size()) {
                key = static_cast<unsigned char>(givenKeys[givenPosition]);
                givenKeys[givenPosition++] = '\0';
            }
            break;
        case KeySource::Stream: key = TakeByte(kUntilAKeyArrives); break;
        case KeySource::Terminal: key = TakeTerminalKey(); break;
    }
    if (key < 0) {
        inputEnded = true;
        throw EndOfInput{};
    }
    if (recordFd >= 0) RecordKey(static_cast<unsigned char>(key));
    return key;
}

void console_RecordKeysTo(int fd, const char* path) {
    recordFd = fd;
    recordFailure = "cannot write record file " + files_Quote(path);
}

void console_RestoreTerminal() {
    rawWanted = 0;
    const int error = PutTerminalBack(TCSAFLUSH);
    WipeSecret(keyBuffer, sizeof keyBuffer);
    if (error == 0) return;
    // The run cannot count as a success when the terminal is left raw: nothing would be echoed
    // at the shell. While another failure is being reported, this line follows its line.
    if (!failing) console_Fail("cannot restore the terminal", error);
    std::fprintf(stderr, "abm: cannot restore the terminal: %s\n", std::strerror(error));
}

void console_FlushOutput() {
    if (std::fflush(stdout) != 0 && !outputBroken) {
        outputBroken = 1;
        console_Fail("cannot write to standard output", errno);
    }
}

void console_Fail(const char* message, int error) {
    if (failing) {
        // A second failure while ending on the first (the journal's "end" line cannot be
        // written, say): the first one's line is out already.
        PutTerminalBack(TCSAFLUSH);
        _exit(1);
    }
    failing = 1;
    // The screens drawn so far go out first, so the reason is the last line shown.
    if (!outputBroken) std::fflush(stdout);
    if (error != 0) {
        std::fprintf(stderr, "abm: %s: %s\n", message, std::strerror(error));
    } else {
        std::fprintf(stderr, "abm: %s\n", message);
    }
    journal_End(JournalEnding::Error);
    console_RestoreTerminal();
    std::exit(1);  // what is printed and can still be written goes out
}
