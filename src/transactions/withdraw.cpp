#include "transactions/withdraw.h"

#include <cstdint>
#include <cstdio>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/keypad.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "transactions/account_menu.h"
#include "transactions/receipt.h"

FlowStatus Withdraw(const char* cardNumber) {
    AccountMenu menu;
    if (const FlowStatus status = LoadAccountMenu(cardNumber, menu); status != FlowStatus::Done) {
        return status;
    }
    while (const int entry = SelectAccount(menu, "Select Account to Withdraw from\n\n")) {
        const char* source_account_number = menu.accountNumber[entry - 1];
        const AmountEntry entered = EnterWithdrawAmount(cardNumber, source_account_number);
        // Cancelled, or the checks could not be made (a framed message said so).
        if (entered.status != AmountStatus::Entered) return FlowStatus::Done;
        const int32_t cents = entered.cents;
        const double amount = cents / 100.0;
        if (bank_Withdraw(cardNumber, source_account_number, amount) != WithdrawStatus::Ok) {
            std::fputs("Error withdrawing - aborting transaction.\n", stdout);
            continue;
        }
        // Set before the receipt is drawn, so its header already shows a low-cash warning. Never
        // negative: the amount screen let through no more than the machine holds.
        static_cast<void>(abm_SetCashLevel(static_cast<int32_t>(abm_GetCashLevel() - amount)));
        // On the disk before the receipt shows: the keys first, then the line that needs them.
        console_SyncRecording();
        journal_Withdrawal(cardNumber, source_account_number, cents, abm_GetCashLevel());
        ShowSingleAccountReceipt(cardNumber, source_account_number, [&] {
            std::printf("Withdraw Receipt:\n");
            std::printf("Withdrew $%10.2lf\n", amount);
            std::printf("from account: %s\n", source_account_number);
        });
    }
    return FlowStatus::Done;
}
