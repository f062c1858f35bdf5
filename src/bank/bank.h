// The card-keyed service layer: the only door to the records for the rest of the machine. Each
// call looks the card up afresh in `customerList` and answers with a status; outputs are
// written only on success, and a call that fails changes nothing (apart from the failure count
// of a wrong PIN).
#pragma once

#include <cstdint>
#include <string>

#include "loader/database.h"
#include "records/records.h"
#include "records/rules.h"
#include "system/status.h"

// What a call answered. Each family keeps the numbers its calls have always answered with, so a
// status printed as a number means what it always did.

// bank_ValidateCard.
enum class CardCheck : int8_t {
    Accepted = 0,  // card and PIN good, card enabled
    NoSuchCard = 1,
    WrongPIN = 2,  // counted against the card
    CardDisabled = 3,
    Unreadable = 4,  // the stored PIN or the disabled flag cannot be read
};

// The calls that only look at the card.
enum class CardStatus : int8_t {
    Ok = 0,
    NoSuchCard = 1,
    CardDisabled = 2,
    Unavailable = 9,  // the bank in PostgreSQL failed the call (never off the bank)
};

// bank_GetAccountInfo.
enum class AccountInfoStatus : int8_t {
    Ok = 0,
    NoSuchCard = 1,
    CardDisabled = 2,
    IndexOutOfRange = 4,
    NotCountable = 5,  // the card's accounts cannot be counted
    Unavailable = 9,
};

// The calls on one account of the card.
enum class AccountStatus : int8_t {
    Ok = 0,
    NoSuchCard = 1,
    CardDisabled = 3,
    NoSuchAccount = 4,
    Unavailable = 9,
};

// bank_Withdraw, bank_PayOut and bank_Transfer.
enum class WithdrawStatus : int8_t {
    Ok = 0,
    NoSuchCard = 1,
    CardDisabled = 3,
    NegativeAmount = 4,
    NoSuchAccount = 5,
    Refused = 6,  // bank_PayOut, bank_Transfer: a rule of the amount's screen, checked again
    Unavailable = 9,
};

// bank_IncrementDay: end of day fails only on a bank in PostgreSQL that failed it.
enum class DayStatus : int8_t { Done = 0, NotDone = 1 };

// The head of the bank's customer list, for the whole process.
extern Customer* customerList;

// Loads the database file at `path` into `customerList`; `summary`, when given, tells what the
// lines did or why the read failed (see db_ReadFile).
[[nodiscard]] LoadStatus bank_LoadDatabase(const char* path, LoadSummary* summary = nullptr);

// Counts a wrong PIN against the card.
[[nodiscard]] CardCheck bank_ValidateCard(const char* cardNumber, const char* PIN);

// The card's failed PINs since the last end of day, and whether it is locked out. Counts and
// changes nothing. Ok or NoSuchCard.
[[nodiscard]] CardStatus bank_GetPINAttempts(const char* cardNumber, int32_t& attemptsToday,
                                             bool& disabled);

[[nodiscard]] CardStatus bank_GetNumberOfAccounts(const char* cardNumber, int32_t& count);

// Type name (untouched for a code without a name) and number of the account at `index`.
// REQUIRES: buffers of at least kAccountTypeNameSize and kAccountNumberLength + 1 characters.
[[nodiscard]] AccountInfoStatus bank_GetAccountInfo(const char* cardNumber, int32_t index,
                                                    char* accountTypeName, char* accountNumber);

[[nodiscard]] AccountStatus bank_GetBalances(const char* cardNumber, const char* accountNumber,
                                             double& availableBalance, double& totalBalance);

// Credits the balance at once.
[[nodiscard]] AccountStatus bank_DepositCash(const char* cardNumber, const char* accountNumber,
                                             double amount);

// Puts a cheque on hold; NoSuchAccount when it could not be put on hold.
[[nodiscard]] AccountStatus bank_DepositCheque(const char* cardNumber, const char* accountNumber,
                                               double amount);

// CardDisabled also when the day's total cannot be read.
[[nodiscard]] CardStatus bank_GetWithdrawnToday(const char* cardNumber, double& amount);

// Debits the account and counts the amount against the day's total; checks neither funds nor
// limits.
[[nodiscard]] WithdrawStatus bank_Withdraw(const char* cardNumber, const char* accountNumber,
                                           double amount);

// Cash out of the machine: what bank_Withdraw does, with the withdrawal screen's rules (the $20
// unit, the day's limit, the funds, the machine's cash: `cashLevel`, or on the bank its stored
// level) checked again on what the call holds, and on the bank the debit, the day's total, the
// ledger row and the machine's cash in one transaction. Refused, with the rule in `why`,
// changes nothing; on Ok `cashAfter` is the machine's cash afterwards.
[[nodiscard]] WithdrawStatus bank_PayOut(const char* cardNumber, const char* accountNumber,
                                         int32_t cents, int32_t cashLevel, WithdrawalRefusal& why,
                                         int32_t& cashAfter);

// A transfer between two of the card's accounts: bank_Withdraw from the one, then
// bank_DepositCash into the other, with the transfer screen's rule (the funds) checked again,
// on the bank in one transaction. Refused, with the rule in `why`, changes nothing.
[[nodiscard]] WithdrawStatus bank_Transfer(const char* cardNumber, const char* fromAccount,
                                           const char* toAccount, int32_t cents,
                                           TransferRefusal& why);

// End of day over `customerList`, or over the whole bank in one transaction.
[[nodiscard]] DayStatus bank_IncrementDay();

// The calls above on the bank in PostgreSQL at `conninfo` from here on, the machine's name
// `machine` in its ledger and on its cash. Fails, before anything is shown, when the bank cannot
// be reached or holds tables of another version, and, when a bank file is `storingAFile`, when
// it already holds records.
Status bank_UseBank(const char* conninfo, const char* machine, bool storingAFile);
// True once bank_UseBank has worked.
bool bank_OnServer();
// `conninfo` as messages show it: a password in it hidden.
std::string bank_ShownName(const char* conninfo);
// The records bank_LoadDatabase has just read stored in the bank, all or none; the lists are
// emptied.
Status bank_StoreLoaded();
// Prints the dump of the records the bank holds and answers how many customers it holds.
int64_t bank_ShowStoredBank();
// The machine's cash kept in the bank (see pg_ReadCash); bank_KeepCash stores it there after a
// change and does nothing off the bank.
Status bank_ReadCash(int32_t& level, uint8_t& low);
void bank_KeepCash(int32_t level, uint8_t low);
