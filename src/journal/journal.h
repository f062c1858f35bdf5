// The electronic journal: one JSON line (abm(1)'s JOURNAL) per event, which a flow writes once its
// work is done and before it shows the result; nothing is written before an open or after a close.
// Each line goes out in one write(2) under a lock on the file, so machines sharing a journal never
// mix lines, and one that cannot go out whole is cut off again (unless another appended since).
// Lines that move money or cash are synced before the call returns, so a receipt shown survives a
// crash. Numbers are masked, bad UTF-8 replaced, no PIN taken. A failed write or sync, or the lock
// held by another past the patience, ends the process with status 1.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "system/status.h"

// Makes `fd` the journal under a new run id, closing any open one. A regular file's torn last
// line is cut off, with a line on standard error. On a failure, "cannot open journal '<path>'"
// with the errno of what failed, or "the journal '<path>' is locked by another process" when the
// lock stayed taken, `fd` is closed and no journal is open.
// REQUIRES: `fd` was opened with O_APPEND on `path`; `viaDescriptor` when `path` is /dev/fd/N.
Status journal_Adopt(int fd, const char* path, bool viaDescriptor = false);

// The run records its keys to `recording`: the "start" line names it for a later resume.
void journal_SetRecording(const struct stat& recording);

// Makes `fd` the journal of the run resumed from the recording at `recordingPath`: until
// journal_FinishResume each event is held against that run's lines as abm(1)'s SURVIVING A CRASH
// says (one the file holds is not written again; one that differs ends the process). On a failure
// (why the file cannot be read back), no journal is open and `fd` is still the caller's.
// REQUIRES: as for journal_Adopt.
Status journal_AdoptForResume(int fd, const char* path, const char* recordingPath,
                              const struct stat& recording, bool viaDescriptor = false);

// The replay is over: a line of the resumed run left unmatched ends the process as a differing
// event does; otherwise a "resume" line (`keys` replayed) follows. Nothing when no resume is on.
void journal_FinishResume(int64_t keys);

// Closes the journal, if one is open (tests need it; the machine's closes with the process).
void journal_Close();

// A failed write ends the process through system_Fail, "abm: cannot write journal '<path>':
// <reason>" (or the lock's line), and the way out may still call journal_End: it writes nothing.
// A test's handler gets that line instead and may throw; if it returns, the process ends silently.
using JournalFailureHandler = void (*)(const char* message);
void journal_SetFailureHandler(JournalFailureHandler handler);

// How long a writer waits for the lock before it gives up: 10 s unless a test shortens it.
void journal_SetLockPatience(int milliseconds);

// A new event: its name in Event and its row in kEvents (journal.cpp), a journal_<Event> call
// here, its keys in the tests' kEventKeys and in abm(1)'s JOURNAL.

// What a PIN check found, as the "card" line's "result" says it.
enum class JournalPINCheck { Accepted, NoSuchCard, WrongPIN, CardDisabled, OtherError };
enum class JournalDeposit { Cash, Cheque };
// How the machine ends, as the "end" line's "how" says it.
enum class JournalEnding { Cancel, EndOfInput, Error };

// "start": the bank file `databasePath` (as given) was read: `customers` loaded, `refusedLines`
// that got a diagnostic.
void journal_Start(const char* databasePath, int64_t customers, int64_t refusedLines);

// "card": a PIN typed for `cardNumber` was checked; `attemptsToday` (after this one) and `locked`
// (this attempt locked the card) are written for a wrong PIN only.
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

// "day": an end-of-day pass ran, numbered from 1 since the open.
void journal_Day();

// How a service call on a bank in PostgreSQL fared when the bank failed it: not done (the
// call's screen said so), done (its commit's answer was lost, and its ledger row was found once
// the machine had reconnected), or unknown (the machine could not reconnect to look).
enum class JournalBankOutcome { NotDone, DoneAnswerLost, Unknown };

// "bank": the bank failed the service call `call` (its name) for `reason`.
void journal_Bank(const char* call, JournalBankOutcome outcome, const std::string& reason);

// "end": the machine ends. At most one per open; nothing while a resume is under way (what the
// journal owes is not known yet).
void journal_End(JournalEnding how);

// `number` with every byte but the last four as '*' (four bytes or fewer: all '*').
std::string journal_MaskNumber(const char* number);
