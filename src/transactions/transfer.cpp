#include "transactions/transfer.h"

#include <cstdint>
#include <cstdio>

#include "bank/bank.h"
#include "console/kit/keypad.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "transactions/account_menu.h"
#include "transactions/receipt.h"

namespace {

// How many times in a row a transfer may lose its race to other machines before it gives up.
constexpr int kRacesLost = 5;

}  // namespace

FlowStatus Transfer(const char* cardNumber) {
    AccountMenu menu;
    if (const FlowStatus status = LoadAccountMenu(cardNumber, menu); status != FlowStatus::Done) {
        return status;
    }
    const int source = SelectAccount(menu, "Select Account to Transfer from:\n\n");
    if (source == 0) return FlowStatus::Done;
    const char* source_account_number = menu.accountNumber[source - 1];
    const int sink = SelectAccount(menu, "Select Account to Transfer to:\n\n");
    if (sink == 0) return FlowStatus::Done;
    const char* sink_account_number = menu.accountNumber[sink - 1];

    AmountEntry entered = EnterTransferAmount(cardNumber, source_account_number);
    WithdrawStatus moved = WithdrawStatus::Refused;
    for (int races = 0; entered.status == AmountStatus::Entered; ++races) {
        TransferRefusal why = TransferRefusal::None;
        moved = bank_Transfer(cardNumber, source_account_number, sink_account_number, entered.cents,
                              why);
        if (moved != WithdrawStatus::Refused || races == kRacesLost) break;
        // Another machine moved the account after the screen checked: the screen checks again.
        entered = EnterTransferAmount(cardNumber, source_account_number, entered.cents);
    }
    // Cancelled, or the balance could not be read (a framed message said so).
    if (entered.status != AmountStatus::Entered) return FlowStatus::Done;
    if (moved != WithdrawStatus::Ok) {
        std::fputs("Error withdrawing - aborting transaction.\n", stdout);
        return FlowStatus::Done;
    }
    const int32_t cents = entered.cents;
    const double amount = cents / 100.0;
    // On the disk before the receipt shows: the keys first, then the line that needs them.
    console_SyncRecording();
    journal_Transfer(cardNumber, source_account_number, sink_account_number, cents);

    const EndingBalances from = ReadEndingBalances(cardNumber, source_account_number);
    const EndingBalances to = ReadEndingBalances(cardNumber, sink_account_number);
    ShowFramedReceipt([&] {
        std::printf("Transfer Receipt:\n");
        std::printf("Transferred $%10.2lf\n", amount);
        std::printf("From account: %s\n", source_account_number);
        std::printf("To account:   %s\n", sink_account_number);
        // A block whose balances could not be read (never, for the card's own accounts) is left
        // out. The source's total line has one blank before the dollar sign, so it does not line
        // up; the destination's block is the aligned one of every other receipt.
        if (from.read) {
            std::printf("Ending Balances for account: %s\n", source_account_number);
            std::printf("Total Balance: $%10.2lf\n", from.totalBalanceR);
            std::printf("Available Balance: $%10.2lf\n", from.availableBalanceR);
        }
        if (to.read) PrintEndingBalances(sink_account_number, to);
    });
    return FlowStatus::Done;
}
