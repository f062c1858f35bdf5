// The database reader on arbitrary bytes: the input is the whole content of the file. Besides
// the sanitizers' findings, every record that a load leaves must have the shape its line
// operations promise, the load's summary must count the customers it left, and the journal
// must write a line for every card and account number the file can hold, whatever its bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "journal/journal.h"
#include "records/database.h"
#include "records/records.h"

namespace {

// The file lives in memory: rewritten for every input, opened by its /proc path like any file.
int fileFd = -1;
std::string filePath;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The diagnostics and the dump would only slow the fuzzer down.
    std::FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr || dup2(fileno(devNull), STDOUT_FILENO) < 0) std::abort();
    fileFd = memfd_create("mydatabase.txt", 0);
    if (fileFd < 0) std::abort();
    filePath = "/proc/self/fd/" + std::to_string(fileFd);
    // The journal's lines are built and written in full, then dropped.
    if (journal_Open("/dev/null") != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(fileFd, 0) != 0) std::abort();
    if (size > 0 && pwrite(fileFd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    Customer* head = nullptr;
    CustomerIndex index;
    LoadSummary summary{-1, -1, ""};
    if (db_ReadFile(filePath.c_str(), head, index, &summary) != 0) std::abort();
    CheckRecords(head, summary);
    linklist_FreeList(head);
    return 0;
}
