// Loaded into abm with LD_PRELOAD by the fault-injection tests: makes one kind of system call
// fail, as ABM_FAULT names it, and counts every failure it made in the file ABM_FAULT_LOG names
// (one byte each), so a test knows the fault was met and not only asked for.
//
//   tcgetattr-eio      every tcgetattr fails with EIO (a terminal whose line is gone)
//   raw-eio            every tcsetattr that turns echo off fails with EIO
//   raw-ignored        every tcsetattr that turns echo off does nothing and answers success
//   restore-eio        every tcsetattr that turns echo on fails with EIO
//   tcsetattr-eintr    the first attempt of every tcsetattr fails with EINTR
//   fdatasync-eintr    the first fdatasync fails with EINTR
//   open-eintr         the first attempt of every open fails with EINTR
//   prctl-eperm        prctl fails with EPERM
//   setrlimit-eperm    setrlimit fails with EPERM
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Faulting(const char* fault) {
    const char* wanted = std::getenv("ABM_FAULT");
    return wanted != nullptr && std::strcmp(wanted, fault) == 0;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Counts one fault made.
void Count() {
    const char* log = std::getenv("ABM_FAULT_LOG");
    if (log == nullptr) return;
    const int fd = Next<int (*)(const char*, int, ...)>("open")(
        log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static_cast<void>(write(fd, "x", 1));
    close(fd);
}

// Counts the failure and gives the call's answer: -1 with errno set.
int Inject(int error) {
    Count();
    errno = error;
    return -1;
}

// Alternates for the calls that fail once and then work: true on every other call.
bool FirstAttempt(bool& interrupted) {
    interrupted = !interrupted;
    return interrupted;
}

int OpenWith(const char* name, const char* path, int flags, va_list arguments) {
    static bool interrupted = false;
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    if (Faulting("open-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int tcgetattr(int fd, struct termios* settings) {
    if (Faulting("tcgetattr-eio")) return Inject(EIO);
    return Next<int (*)(int, struct termios*)>("tcgetattr")(fd, settings);
}

int tcsetattr(int fd, int when, const struct termios* settings) {
    static bool interrupted = false;
    const bool echo = (settings->c_lflag & ECHO) != 0;
    if (Faulting("raw-eio") && !echo) return Inject(EIO);
    if (Faulting("raw-ignored") && !echo) {
        Count();
        return 0;
    }
    if (Faulting("restore-eio") && echo) return Inject(EIO);
    if (Faulting("tcsetattr-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, settings);
}

int fdatasync(int fd) {
    static bool done = false;
    if (Faulting("fdatasync-eintr") && !done) {
        done = true;
        return Inject(EINTR);
    }
    return Next<int (*)(int)>("fdatasync")(fd);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenWith("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenWith("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
    if (Faulting("prctl-eperm")) return Inject(EPERM);
    return Next<int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long)>("prctl")(
        option, a, b, c, d);
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit* limit) {
    if (Faulting("setrlimit-eperm")) return Inject(EPERM);
    return Next<int (*)(__rlimit_resource_t, const struct rlimit*)>("setrlimit")(resource, limit);
}

}  // extern "C"
