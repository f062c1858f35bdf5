#include "transactions/deposit.h"

#include <cstdint>
#include <iterator>

#include "console/keypad.h"
#include "console/screen.h"
#include "records/bank.h"
#include "transactions/account_menu.h"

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
        double availableBalanceR = 0.0;
        double totalBalanceR = 0.0;
        const bool balancesRead = bank_GetBalances(cardNumber, sink_account_number,
                                                   availableBalanceR, totalBalanceR) == 0;
        const NoticeLine receipt[] = {
            "Deposit Receipt:\n",
            {"Deposited $%10.2lf\n", amount},
            {"to account: %s\n", sink_account_number},
            {"Ending Balances for account: %s\n", sink_account_number},
            {"Total Balance:     $%10.2lf\n", totalBalanceR},
            {"Available Balance: $%10.2lf\n", availableBalanceR},
        };
        // Without the balances (which cannot fail here) the receipt ends before them.
        ShowFramedReceipt(std::span(receipt, balancesRead ? std::size(receipt) : 3));
    }
    return kFlowDone;
}
