#include "transactions/deposit.h"

#include <cstdint>

#include "console/keypad.h"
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
        if (isCheque != 0) {
            bank_DepositCheque(cardNumber, sink_account_number, amount);
        } else {
            bank_DepositCash(cardNumber, sink_account_number, amount);
        }
        ShowSingleAccountReceipt("Deposit Receipt:\n", "Deposited $%10.2lf\n", amount,
                                 "to account: %s\n", cardNumber, sink_account_number);
    }
    return kFlowDone;
}
