#include "records/records.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

namespace {

struct AccountTypeEntry {
    const char* name;
    const char* dumpLabel;
};

// Indexed by type code.
constexpr AccountTypeEntry kAccountTypes[] = {
    {"Chequing", "\t-->\tChequing account: "},
    {"Savings", "\t-->\tSavings account: "},
    {"Credit card", "\t-->\tCredit card account: "},
    {"Line of credit", "\t-->\tLine of credit account: "},
};

const AccountTypeEntry* FindAccountType(int8_t code) {
    if (code < 0 || code >= static_cast<int>(std::size(kAccountTypes))) return nullptr;
    return &kAccountTypes[code];
}

bool HasLength(const char* text, size_t length) {
    return text != nullptr && std::strlen(text) == length;
}

}  // namespace

const char* AccountTypeName(int8_t accountType) {
    const AccountTypeEntry* entry = FindAccountType(accountType);
    return entry ? entry->name : nullptr;
}

void linklist_InitList(Customer*& head) {
    head = nullptr;
}

Customer* linklist_CreateCustomerList(Customer* head, const char* cardNumber, const char* PIN) {
    Customer* customer = new (std::nothrow) Customer;
    if (customer == nullptr) {
        std::printf("Couldn't malloc while adding cusomer.\n");
        return nullptr;
    }
    if (!HasLength(cardNumber, kCardNumberLength)) {
        std::printf("linklist_CreateCustomerList: Invalid card number passed in.\n");
        delete customer;
        return nullptr;
    }
    std::memcpy(customer->cardNumber, cardNumber, kCardNumberLength + 1);
    customer->PIN = PIN != nullptr ? PIN : "";
    customer->PINAttemptsToday = 0;
    customer->WithdrawnToday = 0.0;
    customer->cardDisabled = 0;
    customer->accounts = nullptr;
    customer->next = head;
    return customer;
}

Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber) {
    if (!HasLength(accountNumber, kAccountNumberLength)) {
        std::printf("linklist_add_account: Invalid account number passed in.\n");
        return nullptr;
    }
    Customer* customer = linklist_FindCustomer(head, cardNumber);
    if (customer == nullptr) {
        std::printf("linklist_add_account: Internal error, couldn't find customer.\n");
        return nullptr;
    }
    Account* account = new (std::nothrow) Account;
    if (account == nullptr) {
        std::printf("linklist_add_account: Couldn't malloc.\n");
        return nullptr;
    }
    account->accountType = accountType;
    std::memcpy(account->accountNumber, accountNumber, kAccountNumberLength + 1);
    account->balance = 0.0;
    account->heldCheques = nullptr;
    account->next = customer->accounts;
    customer->accounts = account;
    return customer;
}

Customer* linklist_FindCustomer(Customer* head, const char* cardNumber) {
    if (cardNumber == nullptr) return nullptr;
    for (Customer* customer = head; customer != nullptr; customer = customer->next) {
        if (std::strcmp(customer->cardNumber, cardNumber) == 0) return customer;
    }
    return nullptr;
}

int32_t linklist_GetNumberOfAccounts(const Customer* customer) {
    if (customer == nullptr) return -1;
    int32_t count = 0;
    for (const Account* account = customer->accounts; account != nullptr; account = account->next) {
        ++count;
    }
    return count;
}

int linklist_GetAccountInfo(const Customer* customer, int32_t index, char* accountTypeName,
                            char* accountNumber) {
    if (customer == nullptr) return -1;
    const Account* account = customer->accounts;
    for (int32_t i = 0; i < index && account != nullptr; ++i) account = account->next;
    if (account == nullptr) return -1;  // out of range: no caller does this
    if (const char* name = AccountTypeName(account->accountType)) {
        std::strcpy(accountTypeName, name);
    }
    std::memcpy(accountNumber, account->accountNumber, kAccountNumberLength + 1);
    return 0;
}

bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount) {
    Customer* customer = linklist_FindCustomer(head, cardNumber);
    if (customer == nullptr) {
        std::printf("linklist_AddHeldCheque: Couldn't find customer.\n");
        return false;
    }
    Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) {
        std::printf("linklist_AddHeldCheque: Couldn't find account within customer.\n");
        return false;
    }
    HeldCheque* cheque = new (std::nothrow) HeldCheque;
    if (cheque == nullptr) {
        std::printf("linklist_AddHeldCheque: Couldn't malloc for new cheque storage.\n");
        return false;
    }
    cheque->daysOnHold = kChequeHoldDays;
    cheque->amount = amount;
    cheque->next = account->heldCheques;
    account->heldCheques = cheque;
    return true;
}

Account* linklist_FindAccountWithinCustomer(Customer* customer, const char* accountNumber) {
    if (customer == nullptr || accountNumber == nullptr) {
        std::printf("linklist_FindAccountWithinCustomer: NULL passed in.\n");
        return nullptr;
    }
    for (Account* account = customer->accounts; account != nullptr; account = account->next) {
        if (std::strcmp(account->accountNumber, accountNumber) == 0) return account;
    }
    return nullptr;
}

void linklist_debug_printList(const Customer* first) {
    if (first == nullptr) {
        std::printf("linklist_debug_printList: List empty.\n");
        return;
    }
    std::printf("\nlinklist_debug_printList:\n");
    for (const Customer* customer = first; customer != nullptr; customer = customer->next) {
        const std::string maskedPIN(customer->PIN.size(), '*');
        std::printf("\n\tCard=%s\n\tPIN=%s\n\tPINAttemptsToday=%i\n\tWithdrawnToday=$%lf\n",
                    customer->cardNumber, maskedPIN.c_str(), customer->PINAttemptsToday,
                    customer->WithdrawnToday);
        std::fputs(customer->cardDisabled == 1 ? "\tCard __DISABLED__\n" : "\tCard enabled\n", stdout);
        for (const Account* account = customer->accounts; account != nullptr;
             account = account->next) {
            if (const AccountTypeEntry* type = FindAccountType(account->accountType)) {
                std::fputs(type->dumpLabel, stdout);
            }
            std::printf(" $%lf\n", account->balance);
            std::printf("\t\t\tAccount number: %s\n", account->accountNumber);
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                std::printf("\t\t\tCheque worth $%.2f on hold for %i more days.\n",
                            cheque->amount, cheque->daysOnHold);
            }
        }
        std::printf("\t-------------------------------------------\n");
    }
    std::printf("\n");
}

int linklist_GetPIN(const Customer* customer, std::string& PIN) {
    if (customer == nullptr) return 1;
    PIN = customer->PIN;
    return 0;
}

int linklist_IsCardDisabled(const Customer* customer) {
    if (customer == nullptr) return 2;
    return customer->cardDisabled == 1 ? 1 : 0;
}

void IncrementFailedPIN(Customer* customer) {
    if (customer == nullptr) return;
    std::printf("IncrementFailedPIN Card Number: %s, customer=%p\n", customer->cardNumber,
                static_cast<void*>(customer));
    // Stops at the top of its type instead of wrapping to a negative count.
    if (customer->PINAttemptsToday < INT8_MAX) ++customer->PINAttemptsToday;
    if (customer->PINAttemptsToday >= kFailedPINsToLock) customer->cardDisabled = 1;
    linklist_debug_printList(customer);
}

int linklist_GetAvailableBalance(Customer* customer, const char* accountNumber, double& balance) {
    if (customer == nullptr) return 1;
    const Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 2;
    balance = account->balance;
    return 0;
}

int linklist_GetTotalBalance(Customer* customer, const char* accountNumber, double& balance) {
    balance = 0.0;
    if (customer == nullptr) return 1;
    const Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 2;
    double total = account->balance;
    for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
         cheque = cheque->next) {
        total += cheque->amount;
    }
    balance = total;
    return 0;
}

int linklist_AdjustBalance(Customer* customer, const char* accountNumber, double amount) {
    Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 1;
    account->balance += amount;
    return 0;
}

int linklist_AddWithdrawnToday(Customer* customer, double amount) {
    if (customer == nullptr) return 1;
    customer->WithdrawnToday += amount;
    return 0;
}

int linklist_GetWithdrawnToday(const Customer* customer, double& amount) {
    if (customer == nullptr) return 1;
    amount = customer->WithdrawnToday;
    return 0;
}

int linklist_IncrementDay(Customer* head) {
    for (Customer* customer = head; customer != nullptr; customer = customer->next) {
        for (Account* account = customer->accounts; account != nullptr; account = account->next) {
            // The link that points at the cheque in hand: the account's head or the `next` of
            // the last cheque that stayed, so unlinking never reaches outside this account.
            HeldCheque** link = &account->heldCheques;
            while (HeldCheque* cheque = *link) {
                --cheque->daysOnHold;
                if (cheque->daysOnHold > 0) {
                    link = &cheque->next;
                    continue;
                }
                account->balance += cheque->amount;
                *link = cheque->next;
                delete cheque;
            }
        }
        customer->PINAttemptsToday = 0;
        customer->WithdrawnToday = 0.0;
    }
    return 0;
}

void linklist_FreeList(Customer*& head) {
    while (Customer* customer = head) {
        head = customer->next;
        while (Account* account = customer->accounts) {
            customer->accounts = account->next;
            while (HeldCheque* cheque = account->heldCheques) {
                account->heldCheques = cheque->next;
                delete cheque;
            }
            delete account;
        }
        delete customer;
    }
}
