// The files the machine writes (the record file, the journal), opened with care: a name may be a
// planted link, a FIFO nobody reads, a file others may read, or one of the machine's own streams,
// and the open finds out before anything is written. Also: no standard descriptor is left closed
// for a later open to take.
#pragma once

#include <sys/stat.h>

#include "system/status.h"

// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null in the mode that makes its
// use fail (0 write-only, 1 and 2 read-only). Fails with the errno of the open that failed (the
// later descriptors left as they were).
// REQUIRES: called at start-up, before any other open.
Status files_OpenClosedStandardStreams();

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

// Opens `path` for appending, creating it 0600 (its folder synced) when missing, never waiting.
// Refuses a symbolic link (but /dev/stdin, /dev/stdout, /dev/stderr and /dev/fd/N) and a FIFO
// with no reader. Done with `file` filled in, or the reason in plain words (nothing open).
Status files_OpenOutput(const char* path, OutputFile& file);

// Done, or why the open `file` may not be written: an existing file or FIFO owned by another user,
// or open to others beyond `privacy` (the mode in octal in the reason). A file this run created, a
// descriptor handed over, or a device is never refused.
Status files_RefusalOfPrivacy(const OutputFile& file, OutputPrivacy privacy);

// True when the two are the same file (device and inode), whatever names lead to them.
bool files_SameFile(const struct stat& a, const struct stat& b);

// A descriptor for reading `path` back, when it is the file `status` describes: -1 otherwise
// (errno set, ESTALE for another file). Follows a link only when `viaDescriptor`; never waits.
int files_OpenReadBack(const char* path, const struct stat& status, bool viaDescriptor = false);

// Closes `file` (unless its descriptor was handed on: fd -1); when this run created it, the file
// at `path` is removed too, if it is still the same file.
void files_Discard(const char* path, OutputFile& file);
