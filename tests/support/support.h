// Helpers for in-process tests: capturing standard output, fixture database files, and running
// the machine on a buffer of keys.
#pragma once

#include <string>

#include "support/harness.h"

// Sends standard output (file descriptor 1) to a temporary file until Finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything printed since construction; standard output is back where it was.
    std::string Finish();

private:
    int savedFd_ = -1;
    int captureFd_ = -1;
};

// A fresh temporary directory, removed with everything in it at the end of its scope (a
// WorkFolder, with its path as a string).
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to a file of this directory; returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    WorkFolder folder_{"abm-test"};
    std::string path_;
};

// Frees the bank's records and puts the machine's cash back to its start-up state.
void ResetMachine();

// Resets the machine and loads `database` into customerList; returns the load's output.
std::string LoadBank(const std::string& database);

struct MachineRun {
    int status;
    std::string output;
};

// Resets the machine, writes `database` as the database file, and runs the whole machine on
// `keys` until it ends (at c or at the end of the keys). The records stay loaded for inspection.
MachineRun RunMachineOn(const std::string& database, const std::string& keys);

// What is printed while `action` runs.
template <typename Action>
std::string Printed(Action action) {
    StdoutCapture capture;
    action();
    return capture.Finish();
}

// Runs `keys` through the console, capturing what is printed while `action` runs.
template <typename Action>
std::string CaptureWithKeys(const std::string& keys, Action action);

#include "console/kit/terminal.h"

template <typename Action>
std::string CaptureWithKeys(const std::string& keys, Action action) {
    console_UseKeys(keys);
    StdoutCapture capture;
    try {
        action();
    } catch (const EndOfInput&) {
        // the keys ran out: the output so far is the result
    }
    return capture.Finish();
}
