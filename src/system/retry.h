// System calls that a signal may interrupt before they did anything.
#pragma once

#include <cerrno>

// Makes `call` (open, tcsetattr, fdatasync, fsync, ftruncate: anything that answers -1 and sets
// errno on a failure) again for as long as it fails with EINTR, and gives its last result. A
// handled signal (SIGCONT after a stop, say) is no reason for the call to fail; any other error
// is the caller's to report. Safe in a signal handler when `call` is.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}
