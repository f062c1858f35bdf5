// The replay of a resumed run: the keys of its recording drive the machine, unseen, before any
// key of the key source. The kit is handed them as a key hook and holds the output meanwhile; it
// never calls the replay.
#pragma once

#include <string>

// The keys of the recording a resumed run goes on from, each acted on as if typed but not
// recorded again. Nothing is handed out until replay_Begin. The keys are wiped as they are handed
// out: they hold PINs.
void replay_UseKeys(std::string keys);

// The start-up output is out: the keys given by replay_UseKeys drive the machine from here, and
// nothing printed reaches standard output until they run out. Then the journal's resumed run is
// closed (journal_FinishResume, with the number of keys replayed; a journal that does not match
// ends the program with nothing shown), and exactly what was printed after the last replayed key
// (or since replay_Begin, for no key) goes out as the current screen. Does nothing when no keys
// were given.
void replay_Begin();

// True when the key ReadKey handed out last came from the replay: a key that would end the run is
// skipped then, so a recording of a run that ended goes on after it.
bool replay_KeyWasReplayed();
