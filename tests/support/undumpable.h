// Whether a test may look into the abm it runs. Header only.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

// abm makes itself undumpable, so only root or a process with CAP_SYS_PTRACE may look into it:
// its /proc files (fd, mem) and what a tracer reads of its calls (strace shows the paths as
// addresses and -P matches none). The reason a test that looks into it skips, or "" when it may.
inline std::string WhyAbmCannotBeLookedInto() {
    if (geteuid() == 0) return "";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        constexpr unsigned long long kSysPtrace = 1ULL << 19;
        if ((std::stoull(line.substr(7), nullptr, 16) & kSysPtrace) != 0) return "";
    }
    return "abm is not dumpable: only root, or a process with CAP_SYS_PTRACE, may look into it";
}
