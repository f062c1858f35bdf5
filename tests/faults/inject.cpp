// Loaded into abm with LD_PRELOAD by the fault-injection tests: makes one kind of system call
// fail, as ABM_FAULT names it, and counts every failure it made in the file ABM_FAULT_LOG names
// (one byte each), so a test knows the fault was met and not only asked for.
//
//   tcgetattr-eio      every tcgetattr fails with EIO (a terminal whose line is gone)
//   raw-eio            every tcsetattr that turns echo off fails with EIO
//   raw-ignored        every tcsetattr that turns echo off does nothing and answers success
//   raw-keeps-icanon   every tcsetattr that turns echo off leaves line editing (ICANON) on
//   restore-eio        every tcsetattr that turns echo on fails with EIO
//   tcsetattr-eintr    the first attempt of every tcsetattr fails with EINTR
//   fdatasync-eintr    the first fdatasync fails with EINTR
//   fdatasync-eio      every fdatasync fails with EIO (a disk that lost the write)
//   fdatasync-einval   every fdatasync fails with EINVAL, as on a file that cannot be synced
//   fsync-dir-einval   every fsync of a folder fails with EINVAL (a file system that cannot
//                      sync folders)
//   fdatasync-trace    nothing fails; each fdatasync adds a line to the log instead of a byte:
//                      the size of the file synced, the bytes written to standard output so far
//                      and the file's name (its last part), so a test sees which file and which
//                      lines were synced, in which order, and what was shown by then
//   read-regular-eoverflow  every read of a regular file fails with EOVERFLOW
//   read-regular-eintr      the first read of a regular file fails with EINTR
//   read-eagain        the first read of standard input fails with EAGAIN, as a non-blocking
//                      one does with no key there
//   open-eintr         the first attempt of every open fails with EINTR
//   pread-eio          every pread fails with EIO
//   pread-eintr        the first attempt of every pread fails with EINTR
//   readback-open-eacces    every read-only open of a file named "journal" fails with EACCES
//   readback-fstat-eio      every fstat of a regular file open read-only fails with EIO
//   fstat-locked-eio   every fstat made while the process holds an exclusive flock fails with EIO
//   ftruncate-eio      every ftruncate fails with EIO
//   ftruncate-eintr    the first attempt of every ftruncate fails with EINTR
//   created-meanwhile-MODE  the first write-only open without O_CREAT that finds no file makes
//                      the file with MODE (octal) before it answers ENOENT, as another process
//                      that makes it just then would
//   devnull-emfile     every open of /dev/null fails with EMFILE (no descriptor left)
//   fcntl-eintr        the first attempt of every fcntl fails with EINTR
//   write-eintr        the first write to standard output fails with EINTR
//   prctl-eperm        prctl fails with EPERM
//   setrlimit-eperm    setrlimit fails with EPERM
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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

// The bytes written to standard output so far, for fdatasync-trace.
unsigned long outputBytes = 0;

// One line in the log for fdatasync-trace: the size of `fd`, the output written so far and the
// last part of the file's name.
void Trace(int fd) {
    const char* log = std::getenv("ABM_FAULT_LOG");
    struct stat status {};
    if (log == nullptr || fstat(fd, &status) != 0) return;
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t named = readlink(link, name, sizeof name - 1);
    name[named > 0 ? named : 0] = '\0';
    const char* slash = std::strrchr(name, '/');
    char line[4200];
    const int length =
        std::snprintf(line, sizeof line, "%lld %lu %s\n", static_cast<long long>(status.st_size),
                      outputBytes, slash != nullptr ? slash + 1 : name);
    const int out = Next<int (*)(const char*, int, ...)>("open")(
        log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) return;
    static_cast<void>(Next<ssize_t (*)(int, const void*, size_t)>("write")(
        out, line, static_cast<size_t>(length)));
    close(out);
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

// True when `path` names a file called "journal", in whatever folder.
bool IsJournal(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, "journal") == 0;
}

// An exclusive flock of this process is held (fstat-locked-eio).
bool lockHeld = false;

// The mode that created-meanwhile-MODE names, or -1 for any other fault.
long CreatedMeanwhileMode() {
    constexpr char kPrefix[] = "created-meanwhile-";
    const char* wanted = std::getenv("ABM_FAULT");
    if (wanted == nullptr || std::strncmp(wanted, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    return std::strtol(wanted + sizeof kPrefix - 1, nullptr, 8);
}

int OpenWith(const char* name, const char* path, int flags, va_list arguments) {
    static bool interrupted = false;
    static bool created = false;
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    if (Faulting("open-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    if (Faulting("readback-open-eacces") && (flags & O_ACCMODE) == O_RDONLY && IsJournal(path)) {
        return Inject(EACCES);
    }
    if (Faulting("devnull-emfile") && std::strcmp(path, "/dev/null") == 0) return Inject(EMFILE);
    const auto open = Next<int (*)(const char*, int, ...)>(name);
    const int fd = open(path, flags, mode);
    const long madeWith = CreatedMeanwhileMode();
    if (fd < 0 && errno == ENOENT && madeWith >= 0 && !created &&
        (flags & (O_ACCMODE | O_CREAT)) == O_WRONLY) {
        created = true;
        const int made = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) {
            fchmod(made, static_cast<mode_t>(madeWith));  // whatever the umask
            close(made);
        }
        return Inject(ENOENT);
    }
    return fd;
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
    if (Faulting("raw-keeps-icanon") && !echo) {
        Count();
        struct termios kept = *settings;
        kept.c_lflag |= ICANON;
        return Next<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, &kept);
    }
    if (Faulting("restore-eio") && echo) return Inject(EIO);
    if (Faulting("tcsetattr-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, settings);
}

ssize_t write(int fd, const void* data, size_t size) {
    static bool interrupted = false;
    if (Faulting("write-eintr") && fd == STDOUT_FILENO && !interrupted) {
        interrupted = true;
        return Inject(EINTR);
    }
    const ssize_t written = Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
    if (fd == STDOUT_FILENO && written > 0) outputBytes += static_cast<unsigned long>(written);
    return written;
}

ssize_t read(int fd, void* data, size_t size) {
    struct stat status {};
    if (Faulting("read-regular-eoverflow") && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        return Inject(EOVERFLOW);
    }
    static bool interrupted = false;
    if (Faulting("read-regular-eintr") && !interrupted && fstat(fd, &status) == 0 &&
        S_ISREG(status.st_mode)) {
        interrupted = true;
        return Inject(EINTR);
    }
    static bool wouldHaveBlocked = false;
    if (Faulting("read-eagain") && fd == STDIN_FILENO && !wouldHaveBlocked) {
        wouldHaveBlocked = true;
        return Inject(EAGAIN);
    }
    return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, data, size);
}

int fdatasync(int fd) {
    static bool done = false;
    if (Faulting("fdatasync-eintr") && !done) {
        done = true;
        return Inject(EINTR);
    }
    if (Faulting("fdatasync-eio")) return Inject(EIO);
    if (Faulting("fdatasync-einval")) return Inject(EINVAL);
    if (Faulting("fdatasync-trace")) Trace(fd);
    return Next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
    struct stat status {};
    if (Faulting("fsync-dir-einval") && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return Inject(EINVAL);
    }
    return Next<int (*)(int)>("fsync")(fd);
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

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    static bool interrupted = false;
    if (Faulting("pread-eio")) return Inject(EIO);
    if (Faulting("pread-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
    return pread(fd, data, size, offset);
}

int fstat(int fd, struct stat* status) {
    const int result = Next<int (*)(int, struct stat*)>("fstat")(fd, status);
    if (result != 0) return result;
    if (Faulting("fstat-locked-eio") && lockHeld) return Inject(EIO);
    if (Faulting("readback-fstat-eio") && S_ISREG(status->st_mode) &&
        (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        return Inject(EIO);
    }
    return 0;
}

int fstat64(int fd, struct stat64* status) {
    return fstat(fd, reinterpret_cast<struct stat*>(status));
}

int flock(int fd, int operation) {
    const int result = Next<int (*)(int, int)>("flock")(fd, operation);
    if (result == 0) lockHeld = (operation & LOCK_EX) != 0;
    return result;
}

int ftruncate(int fd, off_t length) {
    static bool interrupted = false;
    if (Faulting("ftruncate-eio")) return Inject(EIO);
    if (Faulting("ftruncate-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length) {
    return ftruncate(fd, length);
}

int fcntl(int fd, int command, ...) {
    static bool interrupted = false;
    va_list arguments;
    va_start(arguments, command);
    // Whatever the command takes (nothing, an int, a pointer) fits in the register of a pointer.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (Faulting("fcntl-eintr") && FirstAttempt(interrupted)) return Inject(EINTR);
    return Next<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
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
