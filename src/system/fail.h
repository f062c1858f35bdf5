// The one way the program ends on a failure it cannot go on from, err(1, ...) style.
#pragma once

#include "system/status.h"

// Prints "abm: <message>", then ": " and strerror(`error`) unless it is 0 (nothing when `message`
// is null: the reason is out already), takes the steps given around that line, and exits with
// status 1, buffered output still going out. A failure while one is being reported only takes
// failingAgain and ends at once.
[[noreturn]] void system_Fail(const char* message, int error = 0);
// The same for the reason `failure` gives. REQUIRES: !failure.ok().
[[noreturn]] void system_Fail(const Status& failure);

// What the top of the program does around a failure's line; a null step is none.
struct FailureSteps {
    void (*beforeReason)();  // e.g. the screens drawn so far go out, so the reason is shown last
    void (*afterReason)();   // e.g. the journal's "end" line; the terminal put back
    void (*failingAgain)();  // on a second failure: only what must not be left undone
};

// REQUIRES: called once at start-up, before anything can fail.
void system_SetFailureSteps(const FailureSteps& steps);
