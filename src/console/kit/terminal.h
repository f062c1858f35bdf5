// The key source, the terminal and standard output. This is the only code that knows about
// termios and signals.
//
// At start-up the key source is chosen once. A terminal is switched to a keypad's raw mode for
// the whole run: no echo, no line editing, no Ctrl-S/Ctrl-Q flow control, while Ctrl-C,
// Ctrl-\ and Ctrl-Z keep their signals; keys typed ahead are kept. The terminal gets its
// settings back however the program ends (keys typed ahead and never read are thrown away then,
// so the shell does not run them) and whenever the program is stopped; on continuing, raw mode
// comes back and the current screen is drawn again. An escape sequence from a terminal (an
// arrow, Delete, F5) is one key that names nothing. A pipe or a file is read as it comes, one
// byte one key; tests and fuzzing hand in a buffer.
// Output is flushed before the machine waits for a key that has not arrived yet (on a terminal,
// before every key). A write that fails ends the program with a line on standard error.
#pragma once

#include <cstddef>
#include <string>

// Thrown by ReadKey when no key can be read any more; the main menu's loop ends on it as on c.
struct EndOfInput {};

// First thing at start-up, before any PIN is read: the process writes no core dump (core size
// limit 0, soft and hard) and is not dumpable, so no core and no other user's process can read
// its memory. A protection the system refuses is one warning line on standard error ("abm:
// warning: core dumps could not be turned off: <reason>", "abm: warning: the memory could not be
// closed to other processes: <reason>"), and the machine runs.
void console_ProtectMemory();

// Reads keys from standard input from now on, and checks every write to standard output. When
// standard input is a terminal (tcgetattr answers anything but ENOTTY or EBADF), switches it to
// raw mode and hands every signal that would end or stop the program to handlers that put the
// terminal back first (a signal ignored at start stays ignored); each fatal signal is then raised
// again, so the exit status still names it. A terminal that cannot be read or switched to raw
// mode (here or when the program continues after a stop) ends the program, "cannot set up the
// terminal", with its settings left as they were: no PIN is ever typed with echo on.
void console_UseStandardInput();

// Reads keys from a copy of these bytes from now on; their end is the end of input.
void console_UseKeys(const void* keys, size_t size);
void console_UseKeys(const std::string& keys);

// One key press as a byte value 0..255 (an escape sequence from a terminal gives 27 once).
// Flushes standard output first when no key is waiting. Throws EndOfInput at the end of input;
// a read that fails ends the program ("cannot read keys").
int ReadKey();

// From now on writes every key that ReadKey hands out to `fd`, one write as each is taken, before
// the machine acts on it, so the recording survives a crash and replays as the same session. A
// failed write ends the program: "abm: cannot write record file '<path>': <reason>", status 1.
// REQUIRES: `fd` is open for writing and stays open for the rest of the run.
void console_RecordKeysTo(int fd, const char* path);

// Puts the keys recorded so far on the disk (fdatasync), when any are not there yet: a flow calls
// it once money or cash moved, before its journal line and its receipt, so whatever a receipt
// showed survives a power cut in the recording too. A recording that is no file that keeps
// bytes (a pipe, /dev/null) has nothing to sync; a sync that fails ends the program as a failed
// write of a key does. Does nothing without a recording.
void console_SyncRecording();

// A source of keys that ReadKey asks before its own: the next key (0..255), or -1 for none, and
// ReadKey goes on to its own source. The keys it hands out are not recorded again.
using KeyHook = int (*)();

// ReadKey asks `hook` first from now on; nullptr for none. A hook may change it while asked.
void console_SetKeyHook(KeyHook hook);

// From now on nothing printed reaches standard output (what was printed before goes out first);
// only the current screen is kept: what was printed since the hook's last key.
void console_HoldOutput();

// The screen console_HoldOutput kept goes out, as the current screen (the one drawn again after
// a stop), and output is written again. Does nothing while output is not held.
void console_ReleaseOutput();

// The keys already in the recording may not be on the disk yet: the next console_SyncRecording
// syncs even when no key was recorded since.
void console_MarkRecordingUnsynced();

// Puts the terminal back as it was found, discarding keys typed ahead and never read; harmless
// when it was never changed. A restore that fails ends the program ("cannot restore the
// terminal"), or, while another failure is being reported, adds that line to its line.
void console_RestoreTerminal();

// Standard output is written as the machine writes its screens (an interrupted write made again,
// a non-blocking output waited on, a write that fails ending the program with its line) without
// any key being read: for a run that only prints (the check). console_UseStandardInput does it
// too.
void console_UseCheckedOutput();

// Sends what is still buffered to standard output; a write that fails ends the program.
void console_FlushOutput();

// From now on a failure the program cannot go on from (system_Fail, the one way it ends on one)
// sends out the screens drawn so far before its line, and after it writes the journal's "end"
// line and puts the terminal back.
// REQUIRES: called first thing at start-up.
void console_HandleFailures();
