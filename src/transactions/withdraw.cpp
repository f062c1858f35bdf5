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

namespace {

// How many times in a row a withdrawal may lose its race to other machines before it gives up.
constexpr int kRacesLost = 5;

}  // namespace

FlowStatus Withdraw(const char* cardNumber) {
    AccountMenu menu;
    if (const FlowStatus status = LoadAccountMenu(cardNumber, menu); status != FlowStatus::Done) {
        return status;
    }
    while (const int entry = SelectAccount(menu, "Select Account to Withdraw from\n\n")) {
        const char* source_account_number = menu.accountNumber[entry - 1];
        AmountEntry entered = EnterWithdrawAmount(cardNumber, source_account_number);
        WithdrawStatus paid = WithdrawStatus::Refused;
        int32_t cashAfter = 0;
        for (int races = 0; entered.status == AmountStatus::Entered; ++races) {
            WithdrawalRefusal why = WithdrawalRefusal::None;
            paid = bank_PayOut(cardNumber, source_account_number, entered.cents, abm_GetCashLevel(),
                               why, cashAfter);
            if (paid != WithdrawStatus::Refused || races == kRacesLost) break;
            // Another machine moved the account or the card's day after the screen checked:
            // the screen checks again, as if the amount had been entered now.
            entered = EnterWithdrawAmount(cardNumber, source_account_number, entered.cents);
        }
        // Cancelled, or the checks could not be made (a framed message said so).
        if (entered.status != AmountStatus::Entered) return FlowStatus::Done;
        if (paid != WithdrawStatus::Ok) {
            std::fputs("Error withdrawing - aborting transaction.\n", stdout);
            continue;
        }
        const int32_t cents = entered.cents;
        const double amount = cents / 100.0;
        // Set before the receipt is drawn, so its header already shows a low-cash warning. Never
        // negative: the call paid no more than the machine holds. On a bank, the bank has kept it
        // with the debit.
        abm_SetCashKept(cashAfter);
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
