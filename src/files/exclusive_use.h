// One machine at a time on a file: a recording that two machines append to interleaves their
// keys, and replays as neither session.
#pragma once

#include "files/output_file.h"
#include "system/status.h"

// Locks a regular `file` for this process while its descriptor is open (anything else is no
// recording to share), without waiting. Done, or fails with "another machine (process N) is using
// it" (the process from /proc/locks, left out when not found), or why no lock can be taken. When
// held, `file.created` is cleared: the file is the holder's, and a refusal must leave it in place.
Status files_UseExclusively(OutputFile& file);
