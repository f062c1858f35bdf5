// What every test that waits or makes files shares: how long it waits, whether it is built with
// the sanitizers, how a child ended by name, and its temporary folder. Header only: the tests
// that run the binary from outside link nothing of the machine.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

using Clock = std::chrono::steady_clock;

// Only a guard against a machine that never answers; no step comes close to it, even on a busy
// machine.
inline constexpr std::chrono::seconds kPatience{60};

// True once `done` holds, looked at every millisecond; false when kPatience ran out first.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        usleep(1000);
    }
    return true;
}

// Whether this test program, and so the abm it runs, is built with the sanitizers, which
// reserve far more address space than they use: an address-space limit means nothing to them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// How a child ended, for a failure message: "exit status 1", "signal Terminated".
inline std::string DescribeStatus(int rawStatus) {
    if (WIFEXITED(rawStatus)) return "exit status " + std::to_string(WEXITSTATUS(rawStatus));
    if (WIFSIGNALED(rawStatus)) return std::string("signal ") + strsignal(WTERMSIG(rawStatus));
    return "raw status " + std::to_string(rawStatus);
}

// A fresh folder under /tmp, named after `prefix`, removed with everything in it at the end of
// its scope. path() is empty when it could not be made.
class WorkFolder {
public:
    explicit WorkFolder(const char* prefix) {
        std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~WorkFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // The folder with `bank` in it as the bank the machine reads by default.
    WorkFolder(const char* prefix, const std::string& bank) : WorkFolder(prefix) {
        WriteBank(bank);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` as the bank the machine reads by default.
    void WriteBank(const std::string& content) const {
        std::ofstream(path_ / "mydatabase.txt", std::ios::binary) << content;
    }

private:
    std::filesystem::path path_;
};
