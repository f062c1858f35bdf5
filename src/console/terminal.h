// The key source and the terminal. This is the only code that knows about termios.
//
// At start-up the key source is chosen once: a terminal is switched to raw no-echo mode for the
// whole run (keys typed ahead are kept, not echoed; Ctrl-C still interrupts) and restored however
// the program ends; a pipe or a file is read as it comes; tests and fuzzing hand in a buffer.
// Output is flushed only when the machine is about to wait for a key that has not arrived yet.
#pragma once

#include <cstddef>
#include <string>

// Thrown by ReadKey when no key can be read any more; the main menu's loop ends on it as on c.
struct EndOfInput {};

// Reads keys from standard input from now on. When it is a terminal, switches it to raw no-echo
// mode and registers the restore for exit and for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// (each then raised again, so the exit status tells the truth).
void console_UseStandardInput();

// Reads keys from a copy of these bytes from now on; their end is the end of input.
void console_UseKeys(const void* keys, size_t size);
void console_UseKeys(const std::string& keys);

// One key press as a byte value 0..255. Flushes standard output first when no key is waiting.
// Throws EndOfInput at the end of input or on a read error.
int ReadKey();

// From now on writes every key that ReadKey hands out to `fd`, one write as each is taken, before
// the machine acts on it, so the recording survives a crash and replays as the same session. A
// failed write ends the program: "abm: cannot write record file '<path>': <reason>", status 1.
void console_RecordKeysTo(int fd, const char* path);

// Puts the terminal back as it was found; harmless when it was never changed.
void console_RestoreTerminal();
