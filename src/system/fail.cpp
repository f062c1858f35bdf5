#include "system/fail.h"

#include "system/coverage.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    failing = true;
    Take(steps.beforeReason);
    if (message != nullptr && error != 0) {
        std::fprintf(stderr, "abm: %s: %s\n", message, std::strerror(error));
    } else if (message != nullptr) {
        std::fprintf(stderr, "abm: %s\n", message);
    }
    Take(steps.afterReason);
    std::exit(1);
}
