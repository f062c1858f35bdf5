/*
 * Reads an account's two balances and prints them as a receipt's closing block, in two steps so
 * that a caller can read before it starts drawing and drop the block when `read` is false.
 */
#include "transactions/receipt.h"

#include <cstdio>

#include "bank/bank.h"

EndingBalances ReadEndingBalances(const char* cardNumber, const char* accountNumber) {
    EndingBalances balances{};
    balances.read = bank_GetBalances(cardNumber, accountNumber, balances.availableBalanceR,
                                     balances.totalBalanceR) == AccountStatus::Ok;
    return balances;
}

void PrintEndingBalances(const char* accountNumber, const EndingBalances& balances) {
    std::printf("Ending Balances for account: %s\n", accountNumber);
    std::printf("Total Balance:     $%10.2lf\n", balances.totalBalanceR);
    std::printf("Available Balance: $%10.2lf\n", balances.availableBalanceR);
}
