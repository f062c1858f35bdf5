#include "files/exclusive_use.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/retry.h"

namespace {

// The process holding a flock on the file `status` describes, as /proc/locks lists it
// ("N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF", the device numbers in hex), or 0.
long HolderOf(const struct stat& status) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], access[16];
        long pid = 0;
        unsigned deviceMajor = 0, deviceMinor = 0;
        uintmax_t inode = 0;
        // A waiter's line has "->" where the kind is, and is not matched.
        if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%" SCNuMAX, kind, access, &pid,
                        &deviceMajor, &deviceMinor, &inode) != 6) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 && pid > 0 &&
            deviceMajor == major(status.st_dev) && deviceMinor == minor(status.st_dev) &&
            inode == status.st_ino) {
            holder = pid;
        }
    }
    std::fclose(locks);
    return holder;
}

}  // namespace

Status files_UseExclusively(OutputFile& file) {
    if (!S_ISREG(file.status.st_mode)) return {};
    if (RetryOnInterrupt([&file] { return flock(file.fd, LOCK_EX | LOCK_NB); }) == 0) return {};
    if (errno != EWOULDBLOCK) return Status::Failure("it cannot be locked", errno);
    file.created = false;
    const long holder = HolderOf(file.status);
    if (holder == 0) return Status::Failure("another machine is using it");
    return Status::Failure("another machine (process " + std::to_string(holder) + ") is using it");
}
