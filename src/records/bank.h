// The card-keyed service layer: the only door to the records for the rest of the machine. Each
// call looks the card up afresh in `customerList` and answers with a status code (0 success);
// outputs are written only on success, and a call that fails changes nothing (apart from the
// failure count of a wrong PIN).
#pragma once

#include <cstdint>
#include <string>

#include "records/database.h"
#include "records/records.h"

// The head of the bank's customer list, for the whole process.
extern Customer* customerList;

// Loads the database file at `path` into `customerList`: 0 read, 1 cannot be opened, 2 failed
// part-way; `summary`, when given, tells what the lines did or why the read failed (see
// db_ReadFile).
int bank_LoadDatabase(const char* path, LoadSummary* summary = nullptr);

// 0 card and PIN good, card enabled; 1 no such card; 2 wrong PIN (counted); 3 card disabled;
// 4 PIN or disabled flag unreadable.
int8_t bank_ValidateCard(const char* cardNumber, const char* PIN);

// The card's failed PINs since the last end of day, and whether it is locked out. Counts and
// changes nothing. 0; 1 no such card.
int8_t bank_GetPINAttempts(const char* cardNumber, int32_t& attemptsToday, bool& disabled);

// 0; 1 no such card; 2 card disabled.
int8_t bank_GetNumberOfAccounts(const char* cardNumber, int32_t& count);

// Type name (untouched for a code without a name) and number of the account at `index`.
// 0; 1 no such card; 2 card disabled; 4 index out of range; 5 accounts not countable.
int8_t bank_GetAccountInfo(const char* cardNumber, int32_t index, char* accountTypeName,
                           char* accountNumber);

// 0; 1 no such card; 3 card disabled; 4 no such account.
int8_t bank_GetBalances(const char* cardNumber, const char* accountNumber,
                        double& availableBalance, double& totalBalance);

// Credits the balance at once. 0; 1 no such card; 3 card disabled; 4 no such account.
int8_t bank_DepositCash(const char* cardNumber, const char* accountNumber, double amount);

// Puts a cheque on hold. 0; 1 no such card; 3 card disabled; 4 not put on hold.
int8_t bank_DepositCheque(const char* cardNumber, const char* accountNumber, double amount);

// 0; 1 no such card; 2 card disabled or total unreadable.
int8_t bank_GetWithdrawnToday(const char* cardNumber, double& amount);

// Debits the account and counts the amount against the day's total; checks neither funds nor
// limits. 0; 1 no such card; 3 card disabled; 4 negative amount; 5 no such account.
int8_t bank_Withdraw(const char* cardNumber, const char* accountNumber, double amount);

// End of day over `customerList`. Always 0.
int8_t bank_IncrementDay();
