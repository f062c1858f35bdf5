// One machine at a time on a file: a recording that two machines append to interleaves their
// keys, and replays as neither session.
#pragma once

#include <string>

#include "files/output_file.h"

// Takes an exclusive lock on `file` (a regular file; anything else is no recording to share)
// without waiting, held for as long as its descriptor is open. Returns "", or the reason it
// cannot be had: "another machine (process N) is using it", the process found by the file's
// device and inode in /proc/locks ("another machine is using it" when it cannot be found), or
// the system's reason for a lock that cannot be taken at all. A file this run made that another
// process holds is that process's (it opened the file just made): `file.created` is cleared, so
// that a refusal leaves it in place.
std::string files_UseExclusively(OutputFile& file);
