#include "transactions/deposit.h"

#include <cstdint>
#include <cstdio>

#include "bank/bank.h"
#include "console/kit/keypad.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "transactions/account_menu.h"
#include "transactions/receipt.h"

FlowStatus Deposit(const char* cardNumber, DepositKind kind) {
    AccountMenu menu;
    if (const FlowStatus status = LoadAccountMenu(cardNumber, menu); status != FlowStatus::Done) {
        return status;
    }
    while (const int entry = SelectAccount(menu, "Select Account to Deposit to\n\n")) {
        const char* sink_account_number = menu.accountNumber[entry - 1];
        const AmountEntry entered = EnterDepositAmount();
        if (entered.status != AmountStatus::Entered) continue;  // cancelled: back to the selection
        const int32_t cents = entered.cents;
        const double amount = cents / 100.0;
        const AccountStatus status =
            kind == DepositKind::Cheque
                ? bank_DepositCheque(cardNumber, sink_account_number, amount)
                : bank_DepositCash(cardNumber, sink_account_number, amount);
        // A bank that failed the deposit: no receipt for money it does not hold.
        if (status == AccountStatus::Unavailable) {
            std::fputs("Error depositing - aborting transaction.\n", stdout);
            continue;
        }
        // On the disk before the receipt shows, the keys before the line that needs them; a
        // deposit that was not made is not recorded.
        if (status == AccountStatus::Ok) {
            console_SyncRecording();
            journal_Deposit(
                cardNumber, sink_account_number,
                kind == DepositKind::Cheque ? JournalDeposit::Cheque : JournalDeposit::Cash, cents);
        }
        ShowSingleAccountReceipt(cardNumber, sink_account_number, [&] {
            std::printf("Deposit Receipt:\n");
            std::printf("Deposited $%10.2lf\n", amount);
            std::printf("to account: %s\n", sink_account_number);
        });
    }
    return FlowStatus::Done;
}
