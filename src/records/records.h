// The bank's in-memory store: customers, their accounts and the cheques held on those accounts,
// each kept in a singly linked list, newest record first. The operations here work on the list
// head or record they are given and never on the shared head; diagnostics go to standard output.
// Customers and accounts live until the process ends; only a cleared cheque is ever freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Account type codes; any other code is stored as it comes and has no name.
enum AccountType : int8_t {
    Chequing = 0,
    Savings = 1,
    CreditCard = 2,
    LineOfCredit = 3,
};

constexpr int kCardNumberLength = 8;
constexpr int kPINLength = 4;
constexpr int kAccountNumberLength = 12;
// The longest type name, "Line of credit", plus its terminator.
constexpr int kAccountTypeNameSize = 15;
constexpr int kFailedPINsToLock = 3;
constexpr int kChequeHoldDays = 3;

struct HeldCheque {
    int8_t daysOnHold;
    double amount;
    HeldCheque* next;
};

struct Account {
    int8_t accountType;
    char accountNumber[kAccountNumberLength + 1];
    double balance;
    HeldCheque* heldCheques;
    Account* next;
};

// The small fields sit together after the card number: a bank holds a record per card, and
// each one 16 bytes smaller is megabytes less for a large bank.
struct Customer {
    char cardNumber[kCardNumberLength + 1];
    int8_t PINAttemptsToday;
    uint8_t cardDisabled;
    // Stored whole as the database wrote it; only a PIN of exactly four characters can ever
    // match one typed at the keypad.
    std::string PIN;
    double WithdrawnToday;
    Account* accounts;
    Customer* next;
};

// The name of a type code ("Chequing", ...), or null for a code without one.
const char* records_NameAccountType(int8_t accountType);

// Empties the list head. Records that were linked are not freed.
void linklist_InitList(Customer*& head);

// A new customer linked in front of `head`, or null (with a diagnostic) when the card number is
// not exactly 8 characters or memory ran out.
// REQUIRES: the caller makes the result the new head.
Customer* linklist_CreateCustomerList(Customer* head, const char* cardNumber, const char* PIN);

// Adds an account in front of the first customer with this card number. Returns that customer,
// or null (with a diagnostic) for an account number that is not 12 characters long, an unknown
// card or exhausted memory.
Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber);

// The first customer from `head` with this card number, or null. Silent.
Customer* linklist_FindCustomer(Customer* head, const char* cardNumber);

// The number of accounts of the customer; -1 when none is given.
int32_t linklist_GetNumberOfAccounts(const Customer* customer);

// Writes the type name (nothing for a code without a name) and the account number of the
// account at `index` (0 is the newest). Returns 0, or -1 when no customer is given.
// REQUIRES: 0 <= index < the customer's number of accounts; room for kAccountTypeNameSize and
// kAccountNumberLength + 1 characters.
int linklist_GetAccountInfo(const Customer* customer, int32_t index, char* accountTypeName,
                            char* accountNumber);

// Puts a cheque on hold for 3 days in front of the account's cheques. False (with a diagnostic)
// for an unknown card or account, or exhausted memory.
bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount);

// The customer's first account with this number, or null. Prints a diagnostic when either
// argument is missing.
Account* linklist_FindAccountWithinCustomer(Customer* customer, const char* accountNumber);

// The diagnostic dump of `first` and every customer after it, PINs masked.
void linklist_debug_printList(const Customer* first);

// Copies the stored PIN into `PIN`. 0 copied; 1 no customer given.
int linklist_GetPIN(const Customer* customer, std::string& PIN);

// 0 enabled; 1 disabled; 2 no customer given.
int linklist_IsCardDisabled(const Customer* customer);

// Counts a failed PIN (never past 127), locks the card at the third of the day, and prints the
// failure line and the dump from this customer on.
void IncrementFailedPIN(Customer* customer);

// The cleared balance. 0; 1 no customer given; 2 no such account.
int linklist_GetAvailableBalance(Customer* customer, const char* accountNumber, double& balance);

// The balance plus every cheque on hold. 0; 1 no customer given; 2 no such account.
int linklist_GetTotalBalance(Customer* customer, const char* accountNumber, double& balance);

// `start` plus every cheque from `cheques` on, in list order: the total balance when `start` is
// the account's balance.
double records_SumHeldCheques(double start, const HeldCheque* cheques);

// Adds a signed amount to the balance of an account already found.
void records_AddToBalance(Account& account, double amount);

// Adds a signed amount to the balance. 0; 1 no such account (also without a customer).
int linklist_AdjustBalance(Customer* customer, const char* accountNumber, double amount);

// 0; 1 no customer given.
int linklist_AddWithdrawnToday(Customer* customer, double amount);
int linklist_GetWithdrawnToday(const Customer* customer, double& amount);

// End of day over every customer from `head`: each held cheque comes one day closer, a cheque
// whose hold ran out moves into the balance and is freed, and the daily counters go back to 0.
// Locked cards stay locked. Always 0.
int linklist_IncrementDay(Customer* head);

// Frees every record of the list and empties the head. The machine itself never frees its
// records; this serves tests and fuzzing, which load many banks in one process. No index built
// before the call is used again until it is built anew.
void records_FreeList(Customer*& head);

// How many allocations have failed so far in the record operations (each one printed its
// diagnostic) and in the loader's indexes (each one fell back to walking the list). A reader
// that must never go on with part of a bank compares it before and after its work.
uint64_t records_CountFailedAllocations();
// Counts one more failed allocation, for the indexes, which live outside this room.
void records_NoteFailedAllocation();

// How many times records_FreeList has run: a freed record's address may come back for a new
// one, so an index built before a list was freed can no longer tell its head from a new list's.
uint64_t records_CountFreedLists();

// Why a record operation refused to make a record; each reason has its diagnostic line. The
// operations of the description's names print it; the loader, which reports every line of the
// bank file itself, takes it from the silent forms below.
enum class RecordRefusal : uint8_t {
    None = 0,
    CustomerNoMemory,
    CardNumberLength,
    AccountNumberLength,
    AccountNoCustomer,
    AccountNoMemory,
    ChequeNoCustomer,
    ChequeNoAccount,
    ChequeNoMemory,
    // An account looked up without a customer (an AddCash line for an unknown card).
    AccountLookupNoCustomer,
};

// Prints the diagnostic of a refusal, its line feed included; nothing for None.
void records_PrintRefusal(RecordRefusal refusal);

// The one maker of each record, silent: what linklist_CreateCustomerList, linklist_add_account
// and linklist_AddHeldCheque do once the card (and the account) has been looked up, without
// the diagnostic. Null with the reason in `refusal`.
// REQUIRES: the caller makes the customer the new head.
Customer* records_MakeCustomer(Customer* head, const char* cardNumber, const char* PIN,
                               RecordRefusal& refusal);
// `customer` null: no such card.
Account* records_MakeAccount(Customer* customer, int8_t accountType, const char* accountNumber,
                             RecordRefusal& refusal);
// `customer` or `account` null: no such card or account.
// REQUIRES: `account`, when given, is one of `customer`'s.
HeldCheque* records_MakeHeldCheque(Customer* customer, Account* account, double amount,
                                   RecordRefusal& refusal);
