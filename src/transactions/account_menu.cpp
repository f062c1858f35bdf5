/*
 * Reads a card's accounts into a fixed menu, then lets the customer pick one with a single key.
 * The loader fills the slots from 0 while the selection screen numbers them from 1, so a caller
 * subtracts one from the returned entry before it indexes the arrays; 0 is left free to mean
 * cancel.
 */
#include "transactions/account_menu.h"

#include <cstdio>
#include <cstring>

#include "bank/bank.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"

FlowStatus LoadAccountMenu(const char* cardNumber, AccountMenu& menu) {
    int32_t count = 0;
    // A card that cannot be counted has no accounts to offer, as one that has none.
    if (bank_GetNumberOfAccounts(cardNumber, count) != CardStatus::Ok || count <= 0) {
        ShowFramedMessage("No accounts attached to this card\n");
        return FlowStatus::NoAccounts;
    }
    // The cap keeps each entry within reach of one digit key: a card with 12 accounts offers its
    // first 9.
    menu.number_of_accounts = count > kMaxMenuAccounts ? kMaxMenuAccounts : count;
    for (int32_t index = 0; index < menu.number_of_accounts; ++index) {
        // A type code without a name leaves the type empty, never leftover text.
        std::memset(menu.accountType[index], 0, sizeof menu.accountType[index]);
        if (bank_GetAccountInfo(cardNumber, index, menu.accountType[index],
                                menu.accountNumber[index]) != AccountInfoStatus::Ok) {
            ShowMessageScreen("Error retrieving account information");
            return FlowStatus::AccountError;
        }
    }
    return FlowStatus::Done;
}

int SelectAccount(const AccountMenu& menu, const char* title) {
    for (;;) {
        PrintHeader();
        std::fputs(title, stdout);
        for (int32_t entry = 1; entry <= menu.number_of_accounts; ++entry) {
            std::printf("%d - %s %s\n", entry, menu.accountType[entry - 1],
                        menu.accountNumber[entry - 1]);
        }
        std::fputs("c - cancel\n", stdout);
        PrintFooter();
        const int key = ReadKey();
        // With three accounts, '3' returns 3 but '4' matches nothing and the screen is drawn
        // again.
        if (key >= '1' && key <= '9' && key - '0' <= menu.number_of_accounts) return key - '0';
        if (key == 'c') return 0;
    }
}
