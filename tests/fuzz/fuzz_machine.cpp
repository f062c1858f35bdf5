// The whole machine on arbitrary key presses, through the same RunMachine as main, on a fixed
// small bank. A run ends at the end of the bytes. Besides the sanitizers' findings, the machine
// must end with status 0 and leave its books in a shape the rules allow. It keeps a journal on
// /dev/null, so every line a run can write is built and written.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/terminal.h"
#include "console/menus.h"
#include "journal/journal.h"
#include "support/support.h"

namespace {

// Every kind of card a visit can meet: several accounts with a cheque on hold, no accounts, a
// type code without a name, more accounts than a menu offers, and a card whose older record is
// hidden behind a newer one with the same number.
constexpr const char kBank[] = "AddCustomer 11111111 1111\n"
                               "AddAccount 11111111 0 100000000001\n"
                               "AddAccount 11111111 1 100000000002\n"
                               "AddCash 11111111 100000000001 1000.00\n"
                               "AddCash 11111111 100000000002 250.50\n"
                               "AddCheque 11111111 100000000002 300.00\n"
                               "AddCustomer 22222222 2222\n"
                               "AddCustomer 33333333 3333\n"
                               "AddAccount 33333333 7 300000000001\n"
                               "AddAccount 33333333 3 300000000002\n"
                               "AddCash 33333333 300000000002 -80.00\n"
                               "AddCash 33333333 300000000001 99999.99\n"
                               "AddCustomer 44444444 4444\n"
                               "AddAccount 44444444 2 400000000001\n"
                               "AddCustomer 44444444 5555\n"
                               "AddAccount 44444444 0 400000000009\n"
                               "AddCustomer 55555555 5555\n"
                               "AddAccount 55555555 0 500000000001\n"
                               "AddAccount 55555555 0 500000000002\n"
                               "AddAccount 55555555 0 500000000003\n"
                               "AddAccount 55555555 0 500000000004\n"
                               "AddAccount 55555555 0 500000000005\n"
                               "AddAccount 55555555 0 500000000006\n"
                               "AddAccount 55555555 0 500000000007\n"
                               "AddAccount 55555555 0 500000000008\n"
                               "AddAccount 55555555 0 500000000009\n"
                               "AddAccount 55555555 0 500000000010\n"
                               "AddCash 55555555 500000000010 20000.00\n";

std::string databasePath;
TempDir* bankDir = nullptr;

void CheckBooks() {
    if (abmCashLevel < 0) std::abort();
    // No withdrawal is let through for more than the machine holds, so no level passed to the
    // setter is ever refused and the flag always follows the stored level.
    if (cashLowFlag != (abmCashLevel < kLowCashLevel ? 1 : 0)) std::abort();
    for (const Customer* customer = customerList; customer != nullptr; customer = customer->next) {
        if (customer->PINAttemptsToday < 0 || customer->cardDisabled > 1) std::abort();
        if (customer->PINAttemptsToday >= kFailedPINsToLock && customer->cardDisabled != 1) {
            std::abort();
        }
        if (!(customer->WithdrawnToday >= 0.0)) std::abort();
        for (const Account* account = customer->accounts; account != nullptr;
             account = account->next) {
            if (!std::isfinite(account->balance)) std::abort();
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                if (cheque->daysOnHold < 1 || cheque->daysOnHold > kChequeHoldDays) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every key redraws a whole screen; printing them would only slow the fuzzer down.
    std::FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr || dup2(fileno(devNull), STDOUT_FILENO) < 0) std::abort();
    bankDir = new TempDir;
    databasePath = bankDir->Write("mydatabase.txt", kBank);
    if (!journal_Adopt(open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC), "/dev/null").ok())
        std::abort();
    std::atexit([] { delete bankDir; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetMachine();
    console_UseKeys(data, size);
    if (RunMachine(databasePath.c_str()) != 0) std::abort();
    CheckBooks();
    // The machine never frees its records; the next run starts from the file again.
    ResetMachine();
    return 0;
}
