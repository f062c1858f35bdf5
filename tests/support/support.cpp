/*
 * Redirects file descriptor 1 into a temporary file, writes fixture databases to scratch folders,
 * and combines both to load a bank or run the whole machine inside the test process. The customer
 * list and cash level outlive a single test, so LoadBank and RunMachineOn reset them before
 * anything else. Both leave the loaded records in place after the database file is gone, for the
 * caller to inspect and later reset.
 */
#include "support/support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/menus.h"

StdoutCapture::StdoutCapture() {
    // Text still buffered belongs to the old destination; without the flush it would end up in the
    // capture.
    std::fflush(stdout);
    char name[] = "/tmp/abm-capture-XXXXXX";
    captureFd_ = mkstemp(name);
    if (captureFd_ < 0) throw std::runtime_error("mkstemp failed");
    // The name goes at once, but the file lives until its last descriptor is closed, so even a
    // crashing test leaves nothing in /tmp.
    unlink(name);
    savedFd_ = dup(STDOUT_FILENO);
    dup2(captureFd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    // Covers a scope left without Finish(), for instance by an exception, so that standard output
    // is restored.
    if (savedFd_ >= 0) Finish();
}

std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    savedFd_ = -1;
    std::string output;
    // The duplicated descriptor shares its offset with captureFd_, so after the output it stands
    // at the end and a read would give nothing.
    lseek(captureFd_, 0, SEEK_SET);
    char chunk[65536];
    ssize_t count;
    while ((count = read(captureFd_, chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(count));
    }
    close(captureFd_);
    captureFd_ = -1;
    return output;
}

TempDir::TempDir() : path_(folder_.path().string()) {
    // folder_ is declared before path_ and so is built first; an empty path means it has no
    // directory.
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and closed before a caller opens the path.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

void ResetMachine() {
    records_FreeList(customerList);
    // The starting level is no negative one.
    static_cast<void>(abm_SetCashLevel(kStartingCashLevel));
}

std::string LoadBank(const std::string& database) {
    ResetMachine();
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", database);
    StdoutCapture capture;
    const LoadStatus status = bank_LoadDatabase(path.c_str());
    std::string output = capture.Finish();
    // The file was written a moment ago: not reading it is the test's environment failing.
    if (status != LoadStatus::Read)
        throw std::runtime_error("cannot read the fixture bank " + path);
    return output;
}

MachineRun RunMachineOn(const std::string& database, const std::string& keys) {
    ResetMachine();
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", database);
    console_UseKeys(keys);
    StdoutCapture capture;
    const int status = RunMachine(path.c_str());
    return {status, capture.Finish()};
}
