// Receipts that end with an account's ending balances, read after the transaction.
#pragma once

#include <concepts>

#include "console/kit/screen.h"

struct EndingBalances {
    bool read;  // false when the service could not give them: then they are not shown
    double availableBalanceR;
    double totalBalanceR;
};

// The account's balances as the service layer gives them now.
EndingBalances ReadEndingBalances(const char* cardNumber, const char* accountNumber);

// "Ending Balances for account: %s\n" and the account's two balances, aligned.
void PrintEndingBalances(const char* accountNumber, const EndingBalances& balances);

// The framed receipt of a deposit or a withdrawal: what `printOpening` prints (the title, the
// amount and the account, each with its own format), then the account's ending balances (left
// out if they cannot be read, which does not happen for the card's own accounts).
void ShowSingleAccountReceipt(const char* cardNumber, const char* accountNumber,
                              std::invocable auto printOpening) {
    const EndingBalances balances = ReadEndingBalances(cardNumber, accountNumber);
    ShowFramedReceipt([&] {
        printOpening();
        if (balances.read) PrintEndingBalances(accountNumber, balances);
    });
}
