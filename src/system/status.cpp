/*
 * Builds one line from a reason and an errno value, as a string or on standard error.
 */
#include "system/status.h"

#include <cstdio>
#include <cstring>

Status Status::Within(const std::string& context) const {
    if (ok()) return *this;
    // Contexts stack outermost first: "open" within "journal" becomes "journal: open", with the
    // error number kept.
    return Failure(reason_.empty() ? context : context + ": " + reason_, error_);
}

std::string Status::ToString() const {
    if (error_ == 0) return reason_;
    if (reason_.empty()) return std::strerror(error_);
    return reason_ + ": " + std::strerror(error_);
}

void Status::Report() const {
    system_SayFailure(reason_.c_str(), error_);
}

void system_SayFailure(const char* reason, int error) {
    // Without a reason the error's text stands alone, avoiding an empty part before the colon.
    if (*reason == '\0') {
        std::fprintf(stderr, "abm: %s\n", std::strerror(error));
    } else if (error != 0) {
        std::fprintf(stderr, "abm: %s: %s\n", reason, std::strerror(error));
    } else {
        std::fprintf(stderr, "abm: %s\n", reason);
    }
}
