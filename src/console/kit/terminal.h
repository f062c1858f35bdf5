// The key source, the terminal and standard output: the only code that knows termios and signals.
// A terminal is in raw mode for the whole run (no echo, no line editing, no Ctrl-S/Ctrl-Q; Ctrl-C,
// Ctrl-\ and Ctrl-Z keep their signals; keys typed ahead are kept) and gets its settings back
// however the program ends or stops; on a continue, raw mode and the current screen come back.
// An escape sequence (an arrow, F5) is one key that names nothing; from a pipe or a file, one byte
// is one key. Output is flushed before a wait for a key; a failed write ends the program.
#pragma once

#include <cstddef>
#include <string>

// Thrown by ReadKey when no key can be read any more; the main menu ends on it as on c.
struct EndOfInput {};

// Before any PIN is read: no core dump, and no other process may read the memory. A refusal is a
// warning ("abm: warning: core dumps could not be turned off: ..." or "abm: warning: the memory
// could not be closed to other processes: ...") and the machine runs.
void console_ProtectMemory();

// Keys come from standard input from now on, and every write to standard output is checked. A
// terminal is switched to raw mode, with handlers that put it back before a signal ends or stops
// the program (an ignored signal stays ignored; a fatal one is raised again, so the exit status
// names it). A terminal that cannot be read or set up, now or after a stop, ends the program,
// "cannot set up the terminal", its settings left as found: no PIN is ever typed with echo on.
void console_UseStandardInput();

// Keys come from a copy of these bytes from now on; their end is the end of input.
void console_UseKeys(const void* keys, size_t size);
void console_UseKeys(const std::string& keys);

// The next key, 0..255 (an escape sequence gives 27 once): the key hook's, else the source's.
// Throws EndOfInput at the end of input; a failed read ends the program ("cannot read keys").
int ReadKey();

// Each key ReadKey takes from its source is written to `fd` before the machine acts on it, so the
// recording survives a crash. A failed write ends the program: "abm: cannot write record file
// '<path>': <reason>".
// REQUIRES: `fd` is open for writing and stays open for the rest of the run.
void console_RecordKeysTo(int fd, const char* path);

// Syncs the keys recorded since the last sync (a pipe or /dev/null has nothing to sync): a flow
// calls it once money or cash moved, before its journal line and receipt. A failed sync ends the
// program as a failed write does. Nothing without a recording.
void console_SyncRecording();

// A source ReadKey asks before its own: the next key (0..255), or -1 for none; its keys are not
// recorded again. `hook` is asked from now on (nullptr: none), and may change it while asked.
using KeyHook = int (*)();
void console_SetKeyHook(KeyHook hook);

// Nothing printed reaches standard output from now on (what was printed before goes out first);
// only the current screen is kept: what was printed since the hook's last key.
void console_HoldOutput();

// The held screen goes out, as the one drawn again after a stop, and output flows again (when it
// was held).
void console_ReleaseOutput();

// The next console_SyncRecording syncs even when no key was recorded since.
void console_MarkRecordingUnsynced();

// Puts the terminal back as found, dropping keys typed ahead and never read; harmless when it was
// never changed. A failed restore ends the program ("cannot restore the terminal"), or, while
// another failure is being reported, prints that line after the other's.
void console_RestoreTerminal();

// Standard output is checked as console_UseStandardInput checks it, with no key read: for a run
// that only prints (the check).
void console_UseCheckedOutput();

// Sends what is buffered to standard output; a failed write ends the program.
void console_FlushOutput();

// From now on a failure the program cannot go on from (system_Fail) sends out the screens drawn so
// far before its line, then writes the journal's "end" line and puts the terminal back.
// REQUIRES: called first thing at start-up.
void console_HandleFailures();
