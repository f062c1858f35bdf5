#include "loader/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "records/wipe.h"
#include "system/retry.h"

bool LineReader::Refill() {
    if (ended_ || failed_) return false;
    if (start_ > 0) {
        std::memmove(buffer_, buffer_ + start_, filled_ - start_);
        filled_ -= start_;
        scanned_ -= start_;
        start_ = 0;
    }
    // Room for a good read and the byte after the last line.
    if (capacity_ - filled_ < kBlock / 2 + 1) Grow();
    if (failed_) return false;
    const ssize_t count =
        RetryOnInterrupt([this] { return read(fd_, buffer_ + filled_, capacity_ - 1 - filled_); });
    if (count > 0) {
        filled_ += static_cast<size_t>(count);
        touched_ = std::max(touched_, filled_);
        return true;
    }
    if (count == 0) {
        ended_ = true;
        return true;  // the last line, if it has no line feed, is still to come
    }
    failed_ = true;
    error_ = errno;
    return false;
}

void LineReader::Grow() {
    const size_t capacity = capacity_ == 0 ? kBlock : 2 * capacity_;
    char* larger = new (std::nothrow) char[capacity];
    if (larger == nullptr) {
        failed_ = true;
        error_ = ENOMEM;
        return;
    }
    if (filled_ > 0) std::memcpy(larger, buffer_, filled_);
    Drop();
    buffer_ = larger;
    capacity_ = capacity;
    touched_ = filled_;
}

void LineReader::Drop() {
    if (buffer_ == nullptr) return;
    // The bytes from touched_ on never held any of the file (the byte after a last line
    // without a line feed may hold the NUL that ended its last field, nothing more).
    WipeSecret(buffer_, touched_);
    delete[] buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
}
