// Reading what a child writes to a pipe or a pseudo-terminal as it comes, within the patience,
// and counting in it. Header only: the tests that run the binary from outside link nothing of
// the machine.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/harness.h"

// How many times `part` stands in `text` after position `from`, overlaps counted.
inline size_t Occurrences(const std::string& text, const std::string& part, size_t from = 0) {
    size_t count = 0;
    for (size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

enum class ReadResult {
    Some,     // bytes were appended
    Ended,    // the other side is closed (or the read failed, as a pty's does once it is)
    Nothing,  // nothing came by the deadline, or poll failed
};

// Waits for `fd` to be readable until `deadline`, only looking when it has passed, then appends
// what one read gives to `text`.
inline ReadResult ReadSomeInto(int fd, std::string& text, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
        return ReadResult::Nothing;
    }
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count <= 0) return ReadResult::Ended;
    text.append(chunk, static_cast<size_t>(count));
    return ReadResult::Some;
}

// Reads `fd` into `text` until `wanted` stands in it `count` times after position `from`; false
// when the input ends or kPatience runs out first.
inline bool ReadUntil(int fd, std::string& text, const std::string& wanted, size_t count = 1,
                      size_t from = 0) {
    const auto deadline = Clock::now() + kPatience;
    while (Occurrences(text, wanted, from) < count) {
        if (Clock::now() >= deadline || ReadSomeInto(fd, text, deadline) != ReadResult::Some) {
            return false;
        }
    }
    return true;
}

// Reads `fd` into `text` until the input ends; false when kPatience runs out first.
inline bool ReadToEnd(int fd, std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
        if (Clock::now() >= deadline) return false;
        const ReadResult result = ReadSomeInto(fd, text, deadline);
        if (result != ReadResult::Some) return result == ReadResult::Ended;
    }
}
