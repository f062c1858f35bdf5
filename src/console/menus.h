// The machine's menus: start-up with the main menu, the card swipe and the customer menu.
#pragma once

#include "bank/bank.h"

// Loads the bank file at `databasePath` and runs the main menu until c or the end of input, then
// prints "GOODBYE". Returns the exit status: 0, or 1 when the file cannot be opened ("couldn't
// open database file" on standard output, why on standard error) or read to its end (why, on
// standard error; no menu). On the bank in PostgreSQL a null `databasePath` runs on the records
// the bank holds. The journal's start names `journalName`, or else the file. Tests and fuzzing
// run it in-process on a buffer of keys.
int RunMachine(const char* databasePath, const char* journalName = nullptr);

// The customer menu of the card; returns 0 when the card is returned.
// REQUIRES: the card's PIN was accepted.
int UserInterface(const char* cardNumber);

// End of day for the whole machine: the bank's records move on; the machine's cash is untouched.
[[nodiscard]] DayStatus abm_IncrementDay();
