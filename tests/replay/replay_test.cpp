// The replay of a resumed run through the kit's key hook and output hold: the recorded keys come
// first and are not recorded again, only the screen after the last of them is shown, and the
// typed keys follow as in any run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "console/kit/terminal.h"
#include "replay/replay.h"
#include "support/support.h"

namespace {

struct ReplayCase {
    const char* name;
    const char* recorded;  // nullptr: not a resumed run
    const char* typed;
    const char* shown;  // standard output, then what the recording holds
};

const ReplayCase kReplays[] = {
    {"two recorded keys, then one typed", "ab", "c",
     "start\nb replayed\nmenu\nc typed\nmenu\nrecorded: c\n"},
    {"a recording without a key shows the first screen", "", "c",
     "start\nmenu\nc typed\nmenu\nrecorded: c\n"},
    {"recorded keys and nothing typed", "ab", "", "start\nb replayed\nmenu\nrecorded: \n"},
    {"no replay: every screen shows", nullptr, "cd",
     "start\nmenu\nc typed\nmenu\nd typed\nmenu\nrecorded: cd\n"},
};

// A machine of one menu: each key is said, with where it came from.
void RunMenu(const ReplayCase& c, const std::string& recording) {
    const int fd = open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::exit(3);
    console_UseKeys(c.typed);
    console_RecordKeysTo(fd, recording.c_str());
    if (c.recorded != nullptr) replay_UseKeys(c.recorded);
    std::printf("start\n");
    replay_Begin();
    try {
        for (;;) {
            std::printf("menu\n");
            const int key = ReadKey();
            std::printf("%c %s\n", key, replay_KeyWasReplayed() ? "replayed" : "typed");
        }
    } catch (const EndOfInput&) {
    }
    console_FlushOutput();
    std::ifstream in(recording, std::ios::binary);
    const std::string recorded{std::istreambuf_iterator<char>(in), {}};
    std::printf("recorded: %s\n", recorded.c_str());
    console_FlushOutput();
}

// Each run in a process of its own: the kit's output and recording are set for the whole run.
TEST(ReplayDeathTest, RecordedKeysComeFirstUnseenAndUnrecorded) {
    const TempDir dir;
    for (const ReplayCase& c : kReplays) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Standard output joins standard error, which the test reads.
                if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::exit(4);
                RunMenu(c, dir.path() + "/keys");
                std::exit(0);
            },
            testing::ExitedWithCode(0), testing::StrEq(c.shown));
    }
}

// What the replay's store holds after each replayed key, '.' for a zero byte, then what was typed.
std::string StoreAfterEachKey(std::string recorded) {
    // Longer than a string holds in itself, so the buffer moves with the text into the replay's
    // store and this view of it stays valid until the replay ends.
    const size_t size = recorded.size();
    const char* store = recorded.data();
    console_UseKeys("c");
    replay_UseKeys(std::move(recorded));
    replay_Begin();
    std::string seen;
    try {
        for (;;) {
            const int key = ReadKey();
            seen += static_cast<char>(key);
            if (!replay_KeyWasReplayed()) {
                seen += " typed\n";
                continue;
            }
            seen += ' ';
            for (size_t i = 0; i < size; ++i) seen += store[i] == '\0' ? '.' : store[i];
            seen += '\n';
        }
    } catch (const EndOfInput&) {
    }
    return seen;
}

// Each recorded key is zeroed in the store as it is handed out, not only when the replay ends: a
// PIN in the recording does not lie in memory while the rest is replayed.
TEST(ReplayDeathTest, EachReplayedKeyIsWipedAsItIsHandedOut) {
    const std::string recorded = "0123456789abcdef";
    std::string expected;
    for (size_t taken = 1; taken <= recorded.size(); ++taken) {
        expected += recorded.substr(taken - 1, 1) + " " + std::string(taken, '.') +
                    recorded.substr(taken) + "\n";
    }
    expected += "c typed\n";
    EXPECT_EXIT(
        {
            const std::string seen = StoreAfterEachKey(recorded);
            std::fputs(seen.c_str(), stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq(expected));
}
}  // namespace
