// Receipts that end with an account's ending balances, read after the transaction.
#pragma once

struct EndingBalances {
    bool read;  // false when the service could not give them: then they are not shown
    double availableBalanceR;
    double totalBalanceR;
};

// The account's balances as the service layer gives them now.
EndingBalances ReadEndingBalances(const char* cardNumber, const char* accountNumber);

// The framed receipt of a deposit or a withdrawal: `title`, the amount through `amountFormat`,
// the account through `accountFormat`, then the account's ending balances (left out if they
// cannot be read, which does not happen for the card's own accounts).
void ShowSingleAccountReceipt(const char* title, const char* amountFormat, double amount,
                              const char* accountFormat, const char* cardNumber,
                              const char* accountNumber);
