// The replay of a resumed run: the keys of its recording drive the machine, unseen, before any
// key of the key source. The kit is handed them as a key hook and holds the output meanwhile; it
// never calls the replay.
#pragma once

#include <string>

// The keys of the recording a resumed run goes on from, acted on from replay_Begin as if typed but
// not recorded again. Each is wiped as it is handed out: they hold PINs.
void replay_UseKeys(std::string keys);

// The start-up output is out: the given keys drive the machine from here, output held, until they
// run out. Then journal_FinishResume closes the resumed run (a journal that does not match ends
// the program with nothing shown), and what was printed after the last replayed key goes out as
// the current screen. Nothing when replay_UseKeys was not called.
void replay_Begin();

// True when the key ReadKey handed out last came from the replay: a key that would end the run is
// skipped then, so a recording of a run that ended goes on after it.
bool replay_KeyWasReplayed();
