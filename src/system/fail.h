// The one way the program ends on a failure it cannot go on from, err(1, ...) style.
#pragma once

// Says the one reason on standard error, "abm: <message>" followed by ": " and the system's text
// for `error` when it is not 0 (nothing when `message` is null: the reason is out already), and
// ends the process with status 1; what is printed and can still be written goes out. Around the
// line it takes the steps the top of the program gave, if any. A failure while another one is
// being reported says nothing more and ends at once.
[[noreturn]] void system_Fail(const char* message, int error = 0);

// What the top of the program does around a failure's line; a null step is none.
struct FailureSteps {
    // Before the line: the screens drawn so far go out, so the reason is the last line shown.
    void (*beforeReason)();
    // After it: the journal's "end" line, the terminal put back as it was found.
    void (*afterReason)();
    // A second failure while the first is being reported: only what must not be left undone.
    void (*failingAgain)();
};

// Gives system_Fail the steps of the top of the program.
// REQUIRES: called once at start-up, before anything can fail.
void system_SetFailureSteps(const FailureSteps& steps);
