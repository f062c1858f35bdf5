// The files the machine writes (the record file, the journal), opened with care. What a user
// names there may be a link planted by someone else, a FIFO that nobody reads, a file that others
// may read, or one of the machine's own streams; the open here finds out before anything is
// written. Also the standard descriptors: none of them is left closed for a later open to take.
#pragma once

#include <sys/stat.h>

#include <string>

// At start-up, before any other open: each of descriptors 0, 1 and 2 that is closed is opened on
// /dev/null in the mode that makes its use fail (0 write-only, 1 and 2 read-only), so no file
// opened later takes its number. 0, or the errno of an open of /dev/null that failed (the
// descriptors after that one are left as they were).
int files_OpenClosedStandardStreams();

// True when descriptor `fd` (0, 1 or 2) was closed at start and now holds /dev/null.
bool files_IsStandIn(int fd);

// Who besides its owner may use an existing file the machine writes.
enum class OutputPrivacy {
    Private,              // nobody else may read or write it: it holds PINs (the record file)
    NotWritableByOthers,  // others may read it, but only its owner may write it (the journal)
};

// A file the machine writes, once opened.
struct OutputFile {
    int fd = -1;
    struct stat status {};
    bool created = false;        // this open made it (mode 0600), and its folder was synced
    bool viaDescriptor = false;  // the path named a descriptor of the process (/dev/fd/N)
};

// Opens `path` for appending, creating it with mode 0600 when it does not exist, never waiting.
// Refused, with the reason in plain words: a symbolic link at the path (but the names of the
// process's own descriptors, /dev/stdin, /dev/stdout, /dev/stderr and /dev/fd/N); a FIFO with no
// reader. Returns the empty string with `file` filled in, or the reason (nothing is then open).
std::string files_OpenOutput(const char* path, OutputFile& file);

// Why `file`, once open, may not be written for its owner and who else may use it, or "": an
// existing file or FIFO on the file system owned by another user, or open to others beyond
// `privacy` (its mode in octal in the reason).
std::string files_RefusalOfPrivacy(const OutputFile& file, OutputPrivacy privacy);

// True when the two are the same file (device and inode), whatever names lead to them.
bool files_SameFile(const struct stat& a, const struct stat& b);

// A second descriptor on the file at `path`, for reading back what was written to it, taken only
// when it is the file `status` describes: -1 (errno set, ESTALE for another file) otherwise.
// Never follows a link at the path, but where `viaDescriptor` says it names a descriptor of the
// process; never waits on the open.
int files_OpenReadBack(const char* path, const struct stat& status, bool viaDescriptor = false);

// Closes `file` (unless its descriptor was handed on: fd -1); when this run created it, the file
// at `path` is removed too, if it is still the same file.
void files_Discard(const char* path, OutputFile& file);
