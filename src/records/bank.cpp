/*
 * Carries out card operations on one in-memory customer list. A call looks its card up through a
 * shared index, checks the lock flag where the operation depends on it, hands the work to the
 * record operations and turns their results into its own status codes. No customer pointer is kept
 * between calls, so the list may change in the meantime. The PIN check is the step that can lock a
 * card, after which the account calls refuse it. The list and its index are plain globals without
 * a mutex, so calls must not overlap.
 */
#include "records/bank.h"

#include <string>

#include "records/database.h"
#include "records/wipe.h"

Customer* customerList = nullptr;

namespace {

// Finds the cards of customerList without walking it on every call. The list may be replaced
// or extended behind the layer's back (tests do so), so every lookup first makes the index
// answer for the list as it is now; that costs nothing while the list stays as it was.
CustomerIndex customerIndex;

Customer* FindCard(const char* cardNumber) {
    linklist_IndexList(customerIndex, customerList);
    return linklist_FindCustomer(customerList, cardNumber, customerIndex);
}

}  // namespace

int bank_LoadDatabase(const char* path, LoadSummary* summary) {
    // The reader fills the same index that FindCard uses, so the first lookup after a load finds
    // it already in step with the list.
    const int status = db_ReadFile(path, customerList, customerIndex, summary);
    // Every PIN of the file went through the reader's frames.
    WipeUsedStack();
    WipeVectorRegisters();
    return status;
}

int8_t bank_ValidateCard(const char* cardNumber, const char* PIN) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    std::string storedPIN;
    if (linklist_GetPIN(customer, storedPIN) == 1) return 4;
    // A null PIN counts as a wrong one and is charged as a failed attempt.
    const bool matches = PIN != nullptr && storedPIN == PIN;
    // The copy is wiped before the result is acted on, so both outcomes leave through the same
    // cleanup.
    WipeSecret(storedPIN);
    WipeVectorRegisters();  // the compare may have read both PINs through them
    // The PIN is judged before the lock: a wrong PIN on a locked card still gives 2 and is
    // counted, and only the right one learns of the lock through 3.
    if (!matches) {
        IncrementFailedPIN(customer);
        return 2;
    }
    switch (linklist_IsCardDisabled(customer)) {
        case 0: return 0;
        case 1: return 3;
        default: return 4;
    }
}

int8_t bank_GetPINAttempts(const char* cardNumber, int32_t& attemptsToday, bool& disabled) {
    const Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    // A locked card is reported here with status 0, where the account calls would refuse it.
    attemptsToday = customer->PINAttemptsToday;
    disabled = linklist_IsCardDisabled(customer) == 1;
    return 0;
}

int8_t bank_GetNumberOfAccounts(const char* cardNumber, int32_t& count) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 2;
    count = linklist_GetNumberOfAccounts(customer);
    return 0;
}

int8_t bank_GetAccountInfo(const char* cardNumber, int32_t index, char* accountTypeName,
                           char* accountNumber) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 2;
    int32_t count = 0;
    if (bank_GetNumberOfAccounts(cardNumber, count) != 0) return 5;
    // The range is settled here because the result of the fetch below is not looked at. With 2
    // accounts, indexes 0 and 1 pass.
    if (index >= count || index < 0) return 4;
    linklist_GetAccountInfo(customer, index, accountTypeName, accountNumber);
    return 0;
}

int8_t bank_GetBalances(const char* cardNumber, const char* accountNumber,
                        double& availableBalance, double& totalBalance) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 3;
    // Both figures go into locals first, because linklist_GetTotalBalance zeroes its output before
    // it looks for the account.
    double available = 0.0;
    double total = 0.0;
    if (linklist_GetAvailableBalance(customer, accountNumber, available) != 0) return 4;
    if (linklist_GetTotalBalance(customer, accountNumber, total) != 0) return 4;
    availableBalance = available;
    totalBalance = total;
    return 0;
}

int8_t bank_DepositCash(const char* cardNumber, const char* accountNumber, double amount) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 3;
    if (linklist_AdjustBalance(customer, accountNumber, amount) != 0) return 4;
    return 0;
}

int8_t bank_DepositCheque(const char* cardNumber, const char* accountNumber, double amount) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 3;
    // The balance stays as it is; the amount joins it when bank_IncrementDay ends the hold.
    if (!linklist_AddHeldCheque(customerList, cardNumber, accountNumber, amount, customerIndex)) {
        return 4;
    }
    return 0;
}

int8_t bank_GetWithdrawnToday(const char* cardNumber, double& amount) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 2;
    if (linklist_GetWithdrawnToday(customer, amount) != 0) return 2;
    return 0;
}

int8_t bank_Withdraw(const char* cardNumber, const char* accountNumber, double amount) {
    Customer* customer = FindCard(cardNumber);
    if (customer == nullptr) return 1;
    if (linklist_IsCardDisabled(customer) == 1) return 3;
    // Negated below, an amount of -20 would credit 20 to the account.
    if (amount < 0) return 4;
    // The debit comes first, so an unknown account returns 5 before the day's total has moved.
    if (linklist_AdjustBalance(customer, accountNumber, -amount) != 0) return 5;
    linklist_AddWithdrawnToday(customer, amount);
    return 0;
}

int8_t bank_IncrementDay() {
    return static_cast<int8_t>(linklist_IncrementDay(customerList));
}
