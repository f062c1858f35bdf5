#include "replay/replay.h"

#include <cstdint>
#include <utility>

#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "records/wipe.h"

namespace {

struct ReplayState {
    // The recorded keys, and the next one to hand out.
    std::string keys;
    size_t position = 0;
    // Keys were given and replay_Begin has not handed them to the kit yet.
    bool given = false;
    // The key ReadKey handed out last was one of them.
    bool lastKeyReplayed = false;
};

ReplayState replay;

// The journal's resumed run is closed before the held screen goes out, so a journal that does not
// match ends the program with nothing shown.
void EndReplay() {
    console_SetKeyHook(nullptr);
    replay.lastKeyReplayed = false;
    journal_FinishResume(static_cast<int64_t>(replay.keys.size()));
    WipeSecret(replay.keys);
    replay.keys.shrink_to_fit();
    console_ReleaseOutput();
}

int NextRecordedKey() {
    if (replay.position == replay.keys.size()) {
        EndReplay();
        return -1;
    }
    const int key = static_cast<unsigned char>(replay.keys[replay.position]);
    replay.keys[replay.position++] = '\0';
    replay.lastKeyReplayed = true;
    return key;
}

}  // namespace

void replay_UseKeys(std::string keys) {
    // A crash before the last run's sync can have left them in the system's cache only; a line
    // the replay writes to the journal must not outlive them.
    if (!keys.empty()) console_MarkRecordingUnsynced();
    WipeSecret(replay.keys);
    replay.keys = std::move(keys);
    replay.position = 0;
    replay.given = true;
}

void replay_Begin() {
    if (!replay.given) return;
    replay.given = false;
    console_HoldOutput();
    console_SetKeyHook(NextRecordedKey);
}

bool replay_KeyWasReplayed() {
    return replay.lastKeyReplayed;
}
