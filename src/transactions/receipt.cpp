#include "transactions/receipt.h"

#include <iterator>

#include "console/kit/screen.h"
#include "records/bank.h"

EndingBalances ReadEndingBalances(const char* cardNumber, const char* accountNumber) {
    EndingBalances balances{false, 0.0, 0.0};
    balances.read = bank_GetBalances(cardNumber, accountNumber, balances.availableBalanceR,
                                     balances.totalBalanceR) == 0;
    return balances;
}

void ShowSingleAccountReceipt(const char* title, const char* amountFormat, double amount,
                              const char* accountFormat, const char* cardNumber,
                              const char* accountNumber) {
    const EndingBalances balances = ReadEndingBalances(cardNumber, accountNumber);
    const NoticeLine receipt[] = {
        title,
        {amountFormat, amount},
        {accountFormat, accountNumber},
        {"Ending Balances for account: %s\n", accountNumber},
        {"Total Balance:     $%10.2lf\n", balances.totalBalanceR},
        {"Available Balance: $%10.2lf\n", balances.availableBalanceR},
    };
    ShowFramedReceipt(std::span(receipt, balances.read ? std::size(receipt) : 3));
}
