// What a step that can fail answers: done, or the reason the user must hear (with the errno
// whose text follows it), handed up to the one place that says it and stops.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Status {
public:
    // Done: no reason, nothing to say.
    Status() = default;

    // Failed for `reason` in plain words; the system's text for `error` follows it, unless 0.
    // An empty `reason` leaves the system's text alone.
    static Status Failure(std::string reason, int error = 0) {
        Status status;
        status.failed_ = true;
        status.reason_ = std::move(reason);
        status.error_ = error;
        return status;
    }

    bool ok() const { return !failed_; }
    const std::string& reason() const { return reason_; }
    int error() const { return error_; }

    // The same failure said inside `context` ("cannot open journal 'x'"): "<context>: <reason>".
    // A done status stays done.
    Status Within(const std::string& context) const;

    // The failure as its line says it, without "abm: ": "<reason>[: <strerror>]".
    // REQUIRES: !ok().
    std::string ToString() const;

    // Prints the program's line for the failure on standard error: "abm: <reason>[: <strerror>]".
    // REQUIRES: !ok().
    void Report() const;

private:
    bool failed_ = false;
    std::string reason_;
    int error_ = 0;
};

// The line every failure is said with, "abm: <reason>[: <strerror(error)>]" on standard error,
// built from nothing that allocates (it says "out of memory" too).
void system_SayFailure(const char* reason, int error);
