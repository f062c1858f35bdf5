// The electronic journal: one JSON object per line (JSON Lines, UTF-8) for every event the
// machine completes, appended to the file named at start-up. It knows nothing of screens or of
// the bank's records; the flows call it once their work is done, and only then show the result.
//
// Promises, once journal_Open has succeeded (before that, and after journal_Close, every call
// writes nothing):
// - each line is {"seq", "time", "run", "event", then the event's own keys}, seq counting from 1
//   for each open, time in UTC as RFC 3339 with milliseconds (taken once the line can be
//   written), run 16 hex digits drawn at the open, the same on every line of the run;
// - each line goes out in one write(2) on a file opened for appending, so machines that share a
//   journal never interleave their lines; they take turns through a lock on the file, waited
//   for at most a few seconds: a process that only reads the journal can take it too, and
//   holding it longer ends the machine, "abm: the journal '<path>' is locked by another
//   process", as a failed write does; a line that cannot be written whole (a full disk) leaves
//   nothing of itself behind, unless another machine has appended after it;
// - a deposit, withdrawal, transfer or cash line is on the disk (fdatasync) when its call
//   returns, so whoever sees the receipt drawn after it has a line that outlives a crash;
// - a card or account number is shown only by its last four characters, its other characters
//   as '*'; bytes that are not valid UTF-8 are replaced, never refused. No call takes a PIN.
// - a write or sync that fails is never survived: the process ends with status 1 and the reason,
//   so nothing further happens unrecorded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// Opens the journal at `path` for appending, creating it (mode 0600) when it does not exist, and
// adopts it as journal_Adopt does. Returns 0, or the errno of the failed open, in which case no
// journal is open.
int journal_Open(const char* path);

// Makes `fd` the journal, under a new run id; a journal already open is closed first. When the
// file is a regular file whose last line is incomplete (the tail after its last newline, left by
// a crash or a power cut), that tail is cut off first and one line on standard error says how
// many bytes were cut. Returns 0, or the errno of what failed (the run id, the look at the
// tail, its cut; EWOULDBLOCK when another process held the writers' lock for all of the wait),
// in which case `fd` is closed and no journal is open: a tail that cannot be looked at is never
// written after. `viaDescriptor`: `path` names a descriptor of the process (/dev/fd/N), which
// the look at the tail follows.
// REQUIRES: `fd` was opened with O_APPEND on the file at `path`, and is the journal's from now on.
int journal_Adopt(int fd, const char* path, bool viaDescriptor = false);

// The line that says why journal_Open or journal_Adopt answered `error`, without "abm: ":
// "cannot open journal '<path>': <reason>", or for EWOULDBLOCK "the journal '<path>' is locked by
// another process".
std::string journal_DescribeOpenFailure(const char* path, int error);

// The run records its keys to the file `recording` describes: the open journal's "start" line
// says so ("recording": "<device>:<inode>"), so that a resume from that file finds the run.
void journal_SetRecording(const struct stat& recording);

// Makes `fd` the journal of a run resumed from the recording at `recordingPath`, the file
// `recording` describes. The run being resumed is the one whose "start" line is the last that
// names that recording (as journal_SetRecording has it): that line and the later lines of the
// same run id, however the lines of other runs come between them; none when no "start" line
// names it. The journal goes on under that run id (a new one when there is none), so a later
// resume finds what this one writes. Until journal_FinishResume every event is held against
// those lines in order, "seq" and "time" aside, their "end" and "resume" lines passed over: an
// event the file already holds is not written again; once they are used up, every further
// event is one the file lacks, and is written with "seq" going on from the highest of the file;
// an event that differs ends the process through system_Fail, "abm: cannot resume: the journal
// '<path>' does not match the recording '<recordingPath>'", with nothing written, and ": line N
// is not a journal line" after it when the line it met is blank, no JSON object, longer than
// 64 KiB, nested deeper than 64 brackets, or has no run id (whose line it is cannot be told).
// No line is held whole beyond that length. An incomplete last line is cut off, as journal_Adopt
// does, only before the first line is written. Returns "", or why the file cannot be held
// against the recording (it is not a regular file; it cannot be read), in which case no journal
// is open and `fd` is still the caller's.
// REQUIRES: as for journal_Adopt.
std::string journal_AdoptForResume(int fd, const char* path, const char* recordingPath,
                                   const struct stat& recording, bool viaDescriptor = false);

// The replay of the recording is over. A line of the resumed run that no event matched ends the
// process as a differing event does; otherwise one "resume" line follows, "keys" the number of
// `keys` replayed, and the journal goes on as after journal_Adopt. Does nothing when no resume
// is under way.
void journal_FinishResume(int64_t keys);

// Closes the journal, if one is open. The machine never needs it (the file closes with the
// process); tests do.
void journal_Close();

// A write or sync that fails ends the process through system_Fail, "abm: cannot write journal
// '<path>': <reason>" (or the lock's line above); the journal writes nothing more from then on, so
// the steps around that line may call journal_End safely. A handler given here (tests do) receives
// that line instead (no newline) and may throw; if it returns, the process ends all the same, with
// status 1 and nothing more said.
using JournalFailureHandler = void (*)(const char* message);
void journal_SetFailureHandler(JournalFailureHandler handler);

// How long a writer waits for the writers' lock before it gives up: 10 s unless a test shortens
// it.
void journal_SetLockPatience(int milliseconds);

// To add an event: its name to Event and its row to kEvents in journal.cpp (synced when money or
// cash moved), then a journal_<Event> call here that writes its own keys after "event"; the
// flow calls it once its work is done and before it shows the result. Its keys join the tests'
// table of each event's keys (kEventKeys), and the manual page's JOURNAL section.

// What a PIN check found, as the "card" line's "result" says it.
enum class JournalPINCheck { Accepted, NoSuchCard, WrongPIN, CardDisabled, OtherError };
enum class JournalDeposit { Cash, Cheque };
// How the machine ends, as the "end" line's "how" says it.
enum class JournalEnding { Cancel, EndOfInput, Error };

// "start": the bank file at `databasePath` (as given) was read, with `customers` customers
// loaded and `refusedLines` lines that got a diagnostic; "recording" follows when the run
// records its keys.
void journal_Start(const char* databasePath, int64_t customers, int64_t refusedLines);

// "card": a PIN typed for `cardNumber` was checked. `attemptsToday` (after this attempt) and
// `locked` (this attempt locked the card) are written for a wrong PIN only.
void journal_Card(const char* cardNumber, JournalPINCheck result, int32_t attemptsToday,
                  bool locked);

// "balance": a balance inquiry showed the account's balances.
void journal_Balance(const char* cardNumber, const char* accountNumber);

// "deposit": `cents` were credited, or put on hold as a cheque. Synced.
void journal_Deposit(const char* cardNumber, const char* accountNumber, JournalDeposit kind,
                     int32_t cents);

// "withdrawal": `cents` were paid out; `cashLevel` is the machine's dollars afterwards. Synced.
void journal_Withdrawal(const char* cardNumber, const char* accountNumber, int32_t cents,
                        int32_t cashLevel);

// "transfer": `cents` moved from one account of the card to another (or the same). Synced.
void journal_Transfer(const char* cardNumber, const char* fromAccount, const char* toAccount,
                      int32_t cents);

// "cash": the operator replaced the machine's `previous` dollars by `cashLevel`. Synced.
void journal_Cash(int32_t previous, int32_t cashLevel);

// "day": an end-of-day pass ran; the line numbers the passes from 1 since the open.
void journal_Day();

// "end": the machine ends. Writes at most one such line per open; later calls do nothing, and so
// does a call while a resume is under way (what the journal owes is not known yet).
void journal_End(JournalEnding how);

// `number` as the journal shows it: every character but the last four replaced by '*' (a
// number of four characters or fewer becomes that many '*'). Characters are bytes, as the
// machine counts the 8 of a card number and the 12 of an account number.
std::string journal_MaskNumber(const char* number);
