#include "files/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "system/retry.h"
#include "system/status.h"

namespace {

// The standard descriptors that were closed at start and hold /dev/null now.
bool standIn[3] = {};

// Appending, never waiting on the open (a FIFO without a reader fails at once), never following
// a link at the path itself, never taking a terminal as the controlling one.
constexpr int kOutputFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Every open of a path made here, in one place.
int OpenPath(const char* path, int flags, mode_t mode = 0) {
    return RetryOnInterrupt([=] { return open(path, flags, mode); });
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The link names a descriptor of this process: an entry of /proc/self/fd (/dev/fd/N as a shell's
// process substitution hands it over), or /dev/stdin, /dev/stdout, /dev/stderr. Nobody but root
// can plant those.
bool IsDescriptorLink(const char* path) {
    struct stat folder {
    }, descriptors{}, devices{};
    if (stat(FolderOf(path).c_str(), &folder) != 0) return false;
    if (stat("/proc/self/fd", &descriptors) == 0 && files_SameFile(folder, descriptors)) {
        return true;
    }
    const std::string name = NameOf(path);
    return stat("/dev", &devices) == 0 && files_SameFile(folder, devices) &&
           (name == "stdin" || name == "stdout" || name == "stderr");
}

// Once the new file's name is on the disk, a power cut cannot take the file away. Returns 0 or the
// errno of the failure (a file system that cannot sync a folder has nothing to). A folder that
// cannot be opened (mode 0300) is synced with its whole file system, through the new file `fd`.
int SyncFolder(const char* path, int fd) {
    const int folder = OpenPath(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == EACCES) {
        return RetryOnInterrupt([fd] { return syncfs(fd); }) == 0 ? 0 : errno;
    }
    if (folder < 0) return errno;
    const int error =
        RetryOnInterrupt([folder] { return fsync(folder); }) == 0 || errno == EINVAL ? 0 : errno;
    close(folder);
    return error;
}

// Why an existing file may not be written: its owner, and who else may use it.
Status RefusalOfMode(const struct stat& status, OutputPrivacy privacy) {
    char reason[96];
    if (status.st_uid != geteuid()) {
        std::snprintf(reason, sizeof reason, "it is owned by another user (uid %lu)",
                      static_cast<unsigned long>(status.st_uid));
        return Status::Failure(reason);
    }
    const unsigned mode = status.st_mode & 07777;
    if (privacy == OutputPrivacy::Private && (mode & 066) != 0) {
        std::snprintf(reason, sizeof reason, "group or others may read or write it (mode %04o)",
                      mode);
        return Status::Failure(reason);
    }
    if (privacy == OutputPrivacy::NotWritableByOthers && (mode & 022) != 0) {
        std::snprintf(reason, sizeof reason, "group or others may write it (mode %04o)", mode);
        return Status::Failure(reason);
    }
    return {};
}

// The refusal for a failed open of `path` with `error`.
Status RefusalOfOpen(const char* path, int error) {
    struct stat status {};
    if (error == ELOOP && lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
        return Status::Failure("it is a symbolic link; name the file itself");
    }
    if (error == ENXIO && stat(path, &status) == 0 && S_ISFIFO(status.st_mode)) {
        return Status::Failure("it is a FIFO with no reader");
    }
    return Status::Failure("", error);
}

}  // namespace

Status files_OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        const auto isOpen = [fd] { return fcntl(fd, F_GETFD); };
        if (RetryOnInterrupt(isOpen) >= 0 || errno != EBADF) continue;
        // Every lower number is open, so the open takes this one.
        const int opened = OpenPath("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        int error = opened < 0 ? errno : 0;
        if (opened >= 0 && opened != fd) {
            if (RetryOnInterrupt([opened, fd] { return dup2(opened, fd); }) < 0) error = errno;
            close(opened);
        }
        if (error != 0) {
            return Status::Failure("cannot open /dev/null in place of a closed standard stream",
                                   error);
        }
        standIn[fd] = true;
    }
    return {};
}

bool files_IsStandIn(int fd) {
    return fd >= 0 && fd <= 2 && standIn[fd];
}

bool files_SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status files_OpenOutput(const char* path, OutputFile& file) {
    file = OutputFile{};
    int fd = -1;
    // An existing file is opened as it is; a missing one is made, unless another process makes
    // it first, when it is opened as that one made it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = OpenPath(path, kOutputFlags);
        if (fd >= 0 || errno != ENOENT) break;
        fd = OpenPath(path, kOutputFlags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            file.created = true;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd < 0 && errno == ELOOP && IsDescriptorLink(path)) {
        fd = OpenPath(path, kOutputFlags & ~O_NOFOLLOW);
        file.viaDescriptor = true;
    }
    if (fd < 0) return RefusalOfOpen(path, errno);

    int error = 0;
    const int flags = RetryOnInterrupt([fd] { return fcntl(fd, F_GETFL); });
    const auto blocking = [fd, flags] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); };
    if (flags < 0 || RetryOnInterrupt(blocking) < 0 || fstat(fd, &file.status) != 0) {
        error = errno;
    } else if (file.created) {
        error = SyncFolder(path, fd);
    }
    file.fd = fd;
    if (error == 0) return {};
    files_Discard(path, file);
    return Status::Failure("", error);
}

Status files_RefusalOfPrivacy(const OutputFile& file, OutputPrivacy privacy) {
    // What others may do with a file on the file system; a descriptor handed over is the user's
    // own choice, and a device is no file that keeps what is written.
    const bool onTheFileSystem = S_ISREG(file.status.st_mode) || S_ISFIFO(file.status.st_mode);
    if (file.created || file.viaDescriptor || !onTheFileSystem) return {};
    return RefusalOfMode(file.status, privacy);
}

int files_OpenReadBack(const char* path, const struct stat& status, bool viaDescriptor) {
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (viaDescriptor ? 0 : O_NOFOLLOW);
    const int reader = OpenPath(path, flags);
    if (reader < 0) return -1;
    struct stat read {};
    const int error = fstat(reader, &read) != 0 ? errno : ESTALE;
    if (error == ESTALE && files_SameFile(read, status)) return reader;
    close(reader);
    errno = error;
    return -1;
}

void files_Discard(const char* path, OutputFile& file) {
    struct stat now {};
    if (file.created && path != nullptr && lstat(path, &now) == 0 &&
        files_SameFile(now, file.status)) {
        unlink(path);
    }
    if (file.fd >= 0) close(file.fd);
    file = OutputFile{};
}
