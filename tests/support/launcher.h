// The one way the tests start the real binary (or a program that runs it): its working folder,
// its standard streams, its environment, the fault library, a step of its own before exec, and
// a wait that gives up after kPatience. Header only: the tests that run the binary link nothing
// of the machine.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace launcher {

// The read end of a pipe holding `keys` (up to 1 MiB), then its end unless `keepOpen` takes the
// write end. Both ends close on exec: only the descriptor a child is given reaches it.
inline int KeysOnAPipe(const std::string& keys, int* keepOpen = nullptr) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    if (write(ends[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
    if (keepOpen != nullptr) {
        *keepOpen = ends[1];
    } else {
        close(ends[1]);
    }
    return ends[0];
}

// Where one standard stream of the child comes from or goes.
struct Stream {
    enum class Kind { Inherited, Descriptor, File, Closed };
    Kind kind = Kind::Inherited;
    int fd = -1;       // Descriptor: the parent's, closed there once the child has it
    std::string path;  // File: opened in the child's working folder
    int flags = 0;

    static Stream Fd(int fd) { return {Kind::Descriptor, fd, {}, 0}; }
    static Stream Keys(const std::string& keys) { return Fd(KeysOnAPipe(keys)); }
    static Stream Open(std::string path, int flags) {
        return {Kind::File, -1, std::move(path), flags};
    }
    static Stream Reading(std::string path) { return Open(std::move(path), O_RDONLY); }
    static Stream Writing(std::string path) {
        return Open(std::move(path), O_WRONLY | O_CREAT | O_TRUNC);
    }
    static Stream Null() { return Reading("/dev/null"); }
    static Stream Closed() { return {Kind::Closed, -1, {}, 0}; }
};

struct Options {
#ifdef ABM_BINARY
    std::string program = ABM_BINARY;
#else
    std::string program;
#endif
    std::vector<std::string> args;
    std::filesystem::path dir;  // the working folder; empty: this process's
    Stream in, out, err;
    std::vector<std::pair<int, int>> passOn;  // a descriptor and the number the child gets it as
    // Set, or with no value unset, in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // With the fault library preloaded: ABM_FAULT says which call fails, ABM_FAULT_LOG where
    // its calls are written.
    std::string faultLibrary, fault, faultLog = "faults";
    // Appended to the ASAN_OPTIONS the tests were given.
    std::string asanOptions;
    // A cap on the child's memory (0: none): an address-space limit, or for the sanitizers
    // (which reserve far more address space than they use) the largest allocation they grant.
    size_t memoryMiB = 0;
    std::function<void()> beforeExec;  // in the child, after all the above (a limit, a gate)
};

// How a child ended: 0 to 255 for an exit status, 128 + the number of the signal that ended it.
inline int StatusOf(int rawStatus) {
    return WIFEXITED(rawStatus) ? WEXITSTATUS(rawStatus) : 128 + WTERMSIG(rawStatus);
}

// One started child, killed and reaped with the object unless it was reaped before.
class Process {
public:
    explicit Process(const Options& options) {
        pid_ = fork();
        if (pid_ == 0) RunChild(options);
        for (const Stream* stream : {&options.in, &options.out, &options.err}) {
            if (stream->kind == Stream::Kind::Descriptor && stream->fd >= 0) close(stream->fd);
        }
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int rawStatus() const { return raw_; }
    int status() const { return StatusOf(raw_); }

    // True once the child has ended (and is reaped).
    bool Ended() {
        if (!reaped_ && pid_ > 0 && waitpid(pid_, &raw_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }

    void Kill(int signal = SIGKILL) {
        if (!reaped_) kill(pid_, signal);
    }

    // Waits until `ready` holds or the child ends, within kPatience; true when `ready` held.
    bool WaitUntil(const std::function<bool()>& ready) {
        // `ready` may act (open a file): it is asked once a look, and once more after the end.
        bool held = false;
        ::WaitUntil([&] {
            held = ready();
            return held || Ended();
        });
        return held || (reaped_ && ready());
    }

    // Waits for the end within kPatience; true when it came, false when the child had to be
    // killed.
    bool Finish() {
        WaitUntil([] { return false; });
        if (reaped_) return true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw_, 0);
        reaped_ = true;
        return false;
    }

private:
    [[noreturn]] static void RunChild(const Options& options) {
        if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
        // Every source first, then onto 0, 1 and 2: a file opened later could take a number
        // that was just given.
        const Stream* streams[] = {&options.in, &options.out, &options.err};
        int sources[3] = {-1, -1, -1};
        for (int target = 0; target < 3; ++target) {
            const Stream& stream = *streams[target];
            if (stream.kind == Stream::Kind::Descriptor) sources[target] = stream.fd;
            if (stream.kind == Stream::Kind::File) {
                sources[target] = open(stream.path.c_str(), stream.flags | O_CLOEXEC, 0600);
            }
            if (stream.kind != Stream::Kind::Inherited && stream.kind != Stream::Kind::Closed &&
                sources[target] < 0) {
                _exit(126);
            }
        }
        for (int target = 0; target < 3; ++target) {
            if (sources[target] >= 0 && dup2(sources[target], target) != target) _exit(126);
        }
        for (int target = 0; target < 3; ++target) {
            if (streams[target]->kind == Stream::Kind::Closed) close(target);
            if (sources[target] > 2) close(sources[target]);
        }
        for (const auto& [fd, number] : options.passOn) {
            if (dup2(fd, number) != number) _exit(126);
        }
        for (const auto& [name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::string asan = options.asanOptions;
        if (!options.faultLibrary.empty()) {
            setenv("LD_PRELOAD", options.faultLibrary.c_str(), 1);
            setenv("ABM_FAULT", options.fault.c_str(), 1);
            setenv("ABM_FAULT_LOG", options.faultLog.c_str(), 1);
            // The sanitizers want to be loaded first; the fault library needs none of them.
            asan += ":verify_asan_link_order=0";
        }
#ifdef ABM_BINARY
        // LeakSanitizer cannot work under a program that runs the machine (strace's ptrace).
        if (options.program != ABM_BINARY) asan += ":detect_leaks=0";
#endif
        if (options.memoryMiB > 0 && kSanitized) {
            asan += ":allocator_may_return_null=1:max_allocation_size_mb=" +
                    std::to_string(options.memoryMiB);
        } else if (options.memoryMiB > 0) {
            const rlim_t bytes = static_cast<rlim_t>(options.memoryMiB) << 20;
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (!asan.empty()) {
            const char* given = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(given != nullptr ? given : "") + asan).c_str(), 1);
        }
        if (options.beforeExec) options.beforeExec();
        std::vector<char*> argv = {const_cast<char*>(options.program.c_str())};
        for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(options.program.c_str(), argv.data());
        _exit(127);
    }

    pid_t pid_ = -1;
    int raw_ = 0;
    bool reaped_ = false;
};

}  // namespace launcher
