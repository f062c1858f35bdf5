#include "transactions/deposit.h"

#include <cstdint>
#include <cstdio>

#include "console/kit/keypad.h"
#include "journal/journal.h"
#include "records/bank.h"
#include "transactions/account_menu.h"
#include "transactions/receipt.h"

int Deposit(const char* cardNumber, int isCheque) {
    AccountMenu menu;
    if (const int status = LoadAccountMenu(cardNumber, menu); status != kFlowDone) return status;
    while (const int entry = SelectAccount(menu, "Select Account to Deposit to\n\n")) {
        const char* sink_account_number = menu.accountNumber[entry - 1];
        const int32_t cents = EnterDepositAmount();
        if (cents <= 0) continue;  // cancelled: back to the selection
        const double amount = cents / 100.0;
        const int8_t status = isCheque != 0
                                  ? bank_DepositCheque(cardNumber, sink_account_number, amount)
                                  : bank_DepositCash(cardNumber, sink_account_number, amount);
        // On the disk before the receipt shows; a deposit that was not made is not recorded.
        if (status == 0) {
            journal_Deposit(cardNumber, sink_account_number,
                            isCheque != 0 ? JournalDeposit::Cheque : JournalDeposit::Cash, cents);
        }
        ShowSingleAccountReceipt(cardNumber, sink_account_number, [&] {
            std::printf("Deposit Receipt:\n");
            std::printf("Deposited $%10.2lf\n", amount);
            std::printf("to account: %s\n", sink_account_number);
        });
    }
    return kFlowDone;
}
