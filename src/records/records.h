// The bank's in-memory store: customers, their accounts and the cheques held on those accounts,
// each kept in a singly linked list, newest record first. The operations here work on the list
// head or record they are given and never on the shared head; diagnostics go to standard output.
// Customers and accounts live until the process ends; only a cleared cheque is ever freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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
const char* AccountTypeName(int8_t accountType);

// Empties the list head. Records that were linked are not freed.
void linklist_InitList(Customer*& head);

// A new customer linked in front of `head`, or null (with a diagnostic) when the card number is
// not exactly 8 characters or memory ran out. The caller makes the result the new head.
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
// account at `index` (0 is the newest). Returns 0, or -1 when no customer is given. The caller
// guarantees 0 <= index < number of accounts.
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
void linklist_FreeList(Customer*& head);

// How many allocations have failed so far in the record operations (each one printed its
// diagnostic) and in the indexes below (each one fell back to walking the list). A reader that
// must never go on with part of a bank compares it before and after its work.
uint64_t linklist_AllocationFailures();

// A lookup of customers by card number, so that loading a large file and the card-keyed calls
// need not walk the whole list for every line and every call. It answers for one list only,
// the one that starts at `head`, and gives exactly what the walk from that head gives: the
// newest customer with the number. Given any other head, the lookups below walk as before. The
// records stay where they are, in their lists and in their order; the index only points at them.
struct CustomerIndex {
    // A card's 8 bytes as the key and the newest customer with that card; no customer: free.
    struct Slot {
        uint64_t card;
        Customer* customer;
    };
    bool built = false;
    const Customer* head = nullptr;
    uint64_t freedLists = 0;  // the count of linklist_FreeList calls when it was built
    // Open addressing: a card sits at its hash or in the first free slot after it. The size is
    // a power of two and at most three quarters are used, so a lookup reads one or two slots,
    // where a node-based map would follow three links to memory that is rarely in the cache.
    std::vector<Slot> slots;
    size_t used = 0;
};

// Makes the index answer for the list that starts at `head`. Cheap when the index already
// answers for a list that `head` only extends with customers linked in front of it (as the
// database reader and linklist_CreateCustomerList do); otherwise built anew from the whole list.
void linklist_IndexList(CustomerIndex& index, Customer* head);

// Whether lookups from `head` may use the index.
bool linklist_IndexCovers(const CustomerIndex& index, const Customer* head);

// Hints for a reader that handles many lines at a time: they ask the memory for what a lookup
// of a card will read, one link further down at each step (the index's slot, the customer
// record, its newest account, the account after that), reading the link above, which the step
// before brought in. Several lines' steps in turn overlap their waits for memory, where lookups
// one after the other would wait one by one. They change nothing; the card's key is worked out
// once, at the start.
struct CardPrefetch {
    uint64_t card = 0;
    const void* reached = nullptr;  // what the last step asked for; null: nothing further down
    int depth = -1;
};

// Asks for the index's slot of the card. Nothing to ask for when the index does not answer for
// `head` or the text is no card number.
void linklist_PrefetchCard(const CustomerIndex& index, const Customer* head, const char* cardNumber,
                           CardPrefetch& prefetch);
// Asks for the next link down, if there is one. The index and the list must not have changed
// since the first step.
void linklist_PrefetchNextLink(const CustomerIndex& index, CardPrefetch& prefetch);

// The operations above that look a card up from a head, using the index when it answers for
// that head and walking the list when it does not. Same results and diagnostics.
Customer* linklist_FindCustomer(Customer* head, const char* cardNumber, const CustomerIndex& index);
Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber, const CustomerIndex& index);
bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount, const CustomerIndex& index);

// A lookup of accounts by number within a card, so that loading a file in which one card holds
// thousands of accounts does not walk them all for every line of that card. It gives exactly
// what linklist_FindAccountWithinCustomer gives, the customer's newest account with the number,
// and sees every account added since it last looked (by any operation: accounts only ever go in
// front of the older ones). A card of at most kAccountWalkLimit accounts is walked as before and
// costs the index nothing. A card with more gets a table on its first lookup: one 8-byte slot
// per account at a fill of 3/8 to 3/4 (11 to 22 bytes an account), and about 80 bytes for the
// card. The index is for one load: freeing any list makes it start afresh.
constexpr int kAccountWalkLimit = 8;

struct AccountIndex {
    struct Card {
        // The newest account that the table holds; accounts in front of it are not in it yet.
        const Account* newest = nullptr;
        // Open addressing on the account number; a power of two in size, at most 3/4 used.
        std::vector<Account*> slots;
        size_t used = 0;
    };
    std::unordered_map<const Customer*, Card> cards;
    uint64_t freedLists = 0;  // the count of linklist_FreeList calls the tables belong to
};

// As the operations of the same names above, finding the account through `accounts`: same
// results, same diagnostics.
Account* linklist_FindAccountWithinCustomer(Customer* customer, const char* accountNumber,
                                            AccountIndex& accounts);
int linklist_AdjustBalance(Customer* customer, const char* accountNumber, double amount,
                           AccountIndex& accounts);
bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount, const CustomerIndex& index, AccountIndex& accounts);
