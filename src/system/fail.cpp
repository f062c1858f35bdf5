/*
 * Ends the process with status 1, running the registered steps around the reason line; a flag
 * tells a first failure from one raised while that is under way.
 */
#include "system/fail.h"

#include "system/coverage.h"
#include "system/status.h"

#include <unistd.h>

#include <cstdlib>

namespace {

FailureSteps steps = {};
bool failing = false;

void Take(void (*step)()) {
    if (step != nullptr) step();
}

}  // namespace

void system_SetFailureSteps(const FailureSteps& given) {
    steps = given;
}

void system_Fail(const char* message, int error) {
    if (failing) {
        // The journal's "end" line cannot be written, say: the first failure's line is out.
        Take(steps.failingAgain);
        system_FlushCoverage();
        _exit(1);
    }
    // Set before any step runs, so a step that itself fails takes the short branch above instead
    // of starting the steps over.
    failing = true;
    Take(steps.beforeReason);
    if (message != nullptr) system_SayFailure(message, error);
    Take(steps.afterReason);
    std::exit(1);
}

void system_Fail(const Status& failure) {
    system_Fail(failure.reason().c_str(), failure.error());
}
