/*
 * Shows balances in a loop: pick an account, read its two figures, write the inquiry to the
 * journal, then show the receipt. The menu is loaded once before the loop, and the account number
 * handed to the bank and the journal points into it.
 */
#include "transactions/balance.h"

#include <cstdio>

#include "bank/bank.h"
#include "console/kit/screen.h"
#include "journal/journal.h"
#include "transactions/account_menu.h"

FlowStatus BalanceInquiry(const char* cardNumber) {
    AccountMenu menu;
    if (const FlowStatus status = LoadAccountMenu(cardNumber, menu); status != FlowStatus::Done) {
        return status;
    }
    // Entry 0, the answer to c, ends the loop; entry 1 is slot 0 of the menu.
    while (const int entry = SelectAccount(menu, "Select Account to Balance Inquery\n\n")) {
        const char* source_account_number = menu.accountNumber[entry - 1];
        double avail_balance_amount = 0.0;
        double total_balance_amount = 0.0;
        if (bank_GetBalances(cardNumber, source_account_number, avail_balance_amount,
                             total_balance_amount) != AccountStatus::Ok) {
            // Cannot happen for an account of the card's own menu; show no made-up figures.
            ShowFramedMessage("Error retrieving account Balance\n");
            // Skips the journal as well, so an inquiry that got no figures leaves no line.
            continue;
        }
        journal_Balance(cardNumber, source_account_number);
        ShowFramedReceipt([&] {
            std::printf("Balance Inquiry:\n");
            std::printf("of account: %s\n", source_account_number);
            std::printf("Total balance:     $%10.2lf\n", total_balance_amount);
            std::printf("Available balance: $%10.2lf\n", avail_balance_amount);
        });
    }
    return FlowStatus::Done;
}
