// The database reader on arbitrary bytes: the input is the whole content of the file. Besides
// the sanitizers' findings, every record that a load leaves must have the shape its line
// operations promise, the load's summary must count the customers it left, the journal must
// write a line for every card and account number the file can hold, whatever its bytes, and
// a check of the file must count what the load made, one line per verdict, and
// the load must print exactly what the plain reading prints: each line as getline gives it,
// read with sscanf and carried out with lookups that walk the lists, a money line that would
// leave its account's sums past the doubles refused.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "loader/check.h"
#include "loader/database.h"
#include "records/records.h"
#include "support/plain_reader.h"

namespace {

// The file lives in memory: rewritten for every input, opened by its /proc path like any file.
int fileFd = -1;
std::string filePath;
// What a load prints lands here.
int outputFd = -1;

void CheckRecords(const Customer* head, const LoadSummary& summary) {
    int64_t customers = 0;
    for (const Customer* customer = head; customer != nullptr; customer = customer->next) {
        ++customers;
        if (std::strlen(customer->cardNumber) != kCardNumberLength) std::abort();
        if (customer->PINAttemptsToday != 0 || customer->WithdrawnToday != 0.0 ||
            customer->cardDisabled != 0) {
            std::abort();
        }
        for (const Account* account = customer->accounts; account != nullptr;
             account = account->next) {
            if (std::strlen(account->accountNumber) != kAccountNumberLength) std::abort();
            journal_Balance(customer->cardNumber, account->accountNumber);
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                if (cheque->daysOnHold != kChequeHoldDays) std::abort();
            }
        }
    }
    if (customers != summary.customers || summary.refusedLines < 0) std::abort();
}

// Everything printed while `action` runs.
template <typename Action>
std::string Output(Action action) {
    std::fflush(stdout);
    if (ftruncate(outputFd, 0) != 0 || lseek(outputFd, 0, SEEK_SET) != 0) std::abort();
    action();
    std::fflush(stdout);
    const off_t length = lseek(outputFd, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0 && pread(outputFd, text.data(), text.size(), 0) != length) std::abort();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    outputFd = memfd_create("output", 0);
    if (outputFd < 0 || dup2(outputFd, STDOUT_FILENO) < 0) std::abort();
    fileFd = memfd_create("mydatabase.txt", 0);
    if (fileFd < 0) std::abort();
    filePath = "/proc/self/fd/" + std::to_string(fileFd);
    // The journal's lines are built and written in full, then dropped.
    if (!journal_Adopt(open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC), "/dev/null").ok())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(fileFd, 0) != 0) std::abort();
    if (size > 0 && pwrite(fileFd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    Customer* head = nullptr;
    CustomerIndex index;
    LoadSummary summary{-1, -1, -1, ""};
    LoadStatus status{-1};  // none yet
    const std::string read =
        Output([&] { status = db_ReadFile(filePath.c_str(), head, index, &summary); });
    if (status != LoadStatus::Read) std::abort();
    CheckRecords(head, summary);
    records_FreeList(head);

    // The check of the same file: its reader's verdicts, in its own words, one line each.
    LoadSummary checked{-1, -1, -1, ""};
    CheckCounts counts;
    const std::string report = Output([&] {
        if (db_CheckFile(filePath.c_str(), "bank", &checked, &counts) != LoadStatus::Read) {
            std::abort();
        }
    });
    if (checked.customers != summary.customers || counts.customers != summary.customers ||
        counts.errors < summary.refusedLines) {
        std::abort();
    }
    int64_t lines = 0;
    for (const char byte : report) lines += byte == '\n' ? 1 : 0;
    if (lines != counts.errors + counts.warnings + 1 || report.back() != '\n') std::abort();

    Customer* plain = nullptr;
    const std::string expected = Output(
        [&] { plain_reader::Read(std::string(reinterpret_cast<const char*>(data), size), plain); });
    records_FreeList(plain);
    if (read != expected) {
        std::fprintf(stderr, "the reader printed %zu bytes, the plain reading %zu; they differ\n",
                     read.size(), expected.size());
        std::abort();
    }
    return 0;
}
