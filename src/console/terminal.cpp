#include "console/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class KeySource { StandardInput, Buffer };

KeySource source = KeySource::StandardInput;

// Keys already read from standard input, or the whole buffer handed in.
std::string pending;
size_t pendingPosition = 0;
bool inputEnded = false;

// The terminal's settings as found; valid while `terminalChanged` is set.
struct termios originalSettings;
volatile sig_atomic_t terminalChanged = 0;

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Where each key taken is written, or -1.
int recordFd = -1;
const char* recordPath = "";

// A recording that lacks a key would replay as another session, so the run cannot go on.
[[noreturn]] void EndOnRecordError(int error) {
    std::fflush(stdout);
    std::fprintf(stderr, "abm: cannot write record file '%s': %s\n", recordPath,
                 std::strerror(error));
    std::exit(1);  // the terminal is restored on the way out
}

void RecordKey(unsigned char key) {
    for (;;) {
        const ssize_t written = write(recordFd, &key, 1);
        if (written == 1) return;
        if (written < 0 && errno == EINTR) continue;
        EndOnRecordError(written < 0 ? errno : EIO);
    }
}

void RestoreOnSignal(int signalNumber) {
    console_RestoreTerminal();  // only tcsetattr: safe in a handler
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void EnterRawMode() {
    if (tcgetattr(STDIN_FILENO, &originalSettings) != 0) return;
    struct termios raw = originalSettings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps whatever was typed ahead; TCSAFLUSH would throw it away.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    terminalChanged = 1;
    std::atexit(console_RestoreTerminal);
    for (int signalNumber : kRestoredSignals) std::signal(signalNumber, RestoreOnSignal);
}

bool StandardInputHasKey() {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// Refills `pending` from standard input; false at the end of input or on an error.
bool ReadMoreKeys() {
    if (!StandardInputHasKey()) std::fflush(stdout);
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count > 0) {
            pending.assign(chunk, static_cast<size_t>(count));
            pendingPosition = 0;
            return true;
        }
        if (count < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

void console_UseStandardInput() {
    source = KeySource::StandardInput;
    pending.clear();
    pendingPosition = 0;
    inputEnded = false;
    // Whole screens leave in large blocks; ReadKey flushes before any wait.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (isatty(STDIN_FILENO) && !terminalChanged) EnterRawMode();
}

void console_UseKeys(const void* keys, size_t size) {
    source = KeySource::Buffer;
    pending.assign(static_cast<const char*>(keys), size);
    pendingPosition = 0;
    inputEnded = false;
}

void console_UseKeys(const std::string& keys) {
    console_UseKeys(keys.data(), keys.size());
}

int ReadKey() {
    if (pendingPosition >= pending.size()) {
        if (inputEnded || source == KeySource::Buffer || !ReadMoreKeys()) {
            inputEnded = true;
            throw EndOfInput{};
        }
    }
    const unsigned char key = static_cast<unsigned char>(pending[pendingPosition++]);
    if (recordFd >= 0) RecordKey(key);
    return key;
}

void console_RecordKeysTo(int fd, const char* path) {
    recordFd = fd;
    recordPath = path;
}

void console_RestoreTerminal() {
    if (terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &originalSettings);
        terminalChanged = 0;
    }
}
