// The block reader of the bank file.
#pragma once

#include <cstddef>
#include <cstring>

// The lines of a file, read in large blocks with read(2). A line is handed out where it lies in
// the block, up to and including its line feed (the last line of the file may have none), and
// the byte after it may be written. A line longer than the block makes the block grow. The block
// is wiped whenever it is dropped: the file's PINs pass through it.
// REQUIRES: a line handed out is used only until the next Refill(), which moves the block.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { Drop(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next whole line of the block; false when the block holds none (Refill() then reads
    // on), and at the end of the file the last line if it has no line feed.
    bool Next(char*& line, size_t& length) {
        if (scanned_ < filled_) {
            if (const void* feed = std::memchr(buffer_ + scanned_, '\n', filled_ - scanned_)) {
                const size_t next =
                    static_cast<size_t>(static_cast<const char*>(feed) - buffer_) + 1;
                line = buffer_ + start_;
                length = next - start_;
                start_ = scanned_ = next;
                return true;
            }
            scanned_ = filled_;
        }
        if (ended_ && start_ < filled_) {
            line = buffer_ + start_;
            length = filled_ - start_;
            start_ = scanned_ = filled_;
            return true;
        }
        return false;
    }

    // Reads more of the file after the unfinished line, which first moves to the front (the
    // lines handed out before are gone). False at the end of the file, and when reading
    // failed (Failed(): a read error, or no memory for a longer line); the unfinished line that
    // a failure leaves is never handed out.
    bool Refill();

    bool Failed() const { return failed_; }
    // The errno of the failure, once Failed().
    int Error() const { return error_; }

private:
    static constexpr size_t kBlock = size_t{1} << 18;

    void Grow();
    // Wipes and frees the block.
    void Drop();

    int fd_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t start_ = 0;    // where the next line starts
    size_t scanned_ = 0;  // up to here, no line feed after start_
    size_t filled_ = 0;
    size_t touched_ = 0;  // the most of the block that ever held the file
    bool ended_ = false;
    bool failed_ = false;
    int error_ = 0;
};
