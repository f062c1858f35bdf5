/*
 * Keeps the bank's records as nested linked lists: customers hold accounts, and accounts hold
 * cheques waiting to clear. The records_Make functions allocate a record and report a refusal as a
 * code, while the linklist_ functions around them find the parent by number and print the
 * refusal's text. New records go to the front of their list, so the newest comes first in lookups,
 * indexes and dumps. A cheque counts towards the total balance at once but reaches the account's
 * own balance only when linklist_IncrementDay ends its hold. Two process-wide counters record
 * freed lists and failed allocations.
 */
#include "records/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "records/number_format.h"

namespace {

// One account type: `name` is what callers are given, `dumpLabel` what the dump prints. An entry's
// position in the table is its code, so reordering entries would relabel existing accounts.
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

// The code is signed and may come from a file, so both ends are checked: 3 gives "Line of credit",
// while 4 and -1 give null.
const AccountTypeEntry* FindAccountType(int8_t code) {
    if (code < 0 || code >= static_cast<int>(std::size(kAccountTypes))) return nullptr;
    return &kAccountTypes[code];
}

// Gathers the dump's text and hands it to standard output in blocks of 64 KiB, after whatever
// was printed before it.
class DumpWriter {
public:
    DumpWriter() = default;
    // Not copyable: two writers holding the same pending text would each write it out when
    // destroyed.
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;
    // What is still pending goes out here, so a dump is complete only once its writer has left
    // scope.
    ~DumpWriter() { Flush(); }

    void Text(const char* text) { Bytes(text, std::strlen(text)); }

    // Text may straddle blocks. With 65530 bytes used and 10 to add, 6 fill the buffer, it is
    // flushed, and the other 4 start the next block.
    void Bytes(const char* bytes, size_t length) {
        while (length > 0) {
            if (used_ == sizeof buffer_) Flush();
            const size_t part = std::min(length, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, bytes, part);
            used_ += part;
            bytes += part;
            length -= part;
        }
    }

    // A count of 0 writes nothing, so an empty PIN shows no stars.
    void Repeat(char byte, size_t count) {
        while (count > 0) {
            if (used_ == sizeof buffer_) Flush();
            const size_t part = std::min(count, sizeof buffer_ - used_);
            std::memset(buffer_ + used_, byte, part);
            used_ += part;
            count -= part;
        }
    }

    // As "%.<precision>f".
    void Fixed(double value, int precision) {
        // FormatFixed writes straight into the buffer and is told no limit, so the longest
        // possible number must fit first. With 65300 bytes used only 236 are left, less than 320,
        // and the buffer is flushed early.
        Room(kFixedRoom);
        // The formatter returns the end of what it wrote; its distance from the buffer's start is
        // the new fill level.
        used_ = static_cast<size_t>(FormatFixed(buffer_ + used_, value, precision) - buffer_);
    }

    // As "%i".
    void Integer(int value) {
        Room(kIntegerRoom);
        used_ = static_cast<size_t>(FormatInteger(buffer_ + used_, value) - buffer_);
    }

private:
    void Room(size_t bytes) {
        if (sizeof buffer_ - used_ < bytes) Flush();
    }

    void Flush() {
        // Going through stdout, not the descriptor, keeps the dump in order with text that printf
        // has buffered there.
        if (used_ > 0) std::fwrite(buffer_, 1, used_, stdout);
        used_ = 0;
    }

    char buffer_[1 << 16];
    size_t used_ = 0;
};

// The length must match exactly, terminator not counted. The callers rely on this when they copy
// length + 1 bytes into a fixed field.
bool HasLength(const char* text, size_t length) {
    return text != nullptr && std::strlen(text) == length;
}

// Counts the calls of records_FreeList: a freed record's address may come back for a new one,
// so an index built before a list was freed can no longer tell its head from a new list's.
uint64_t freedLists = 0;

// Counts the allocations that failed, for records_CountFailedAllocations.
uint64_t allocationFailures = 0;

// One account of the dump, and its held cheques.
void DumpAccount(DumpWriter& out, const Account& account) {
    // The label, then " $%lf\n" and "\t\t\tAccount number: %s\n".
    if (const AccountTypeEntry* type = FindAccountType(account.accountType)) {
        // A code without an entry leaves out only the label; the balance, number and cheques are
        // still printed.
        out.Text(type->dumpLabel);
    }
    out.Text(" $");
    out.Fixed(account.balance, 6);
    out.Text("\n\t\t\tAccount number: ");
    out.Text(account.accountNumber);
    out.Text("\n");
    for (const HeldCheque* cheque = account.heldCheques; cheque != nullptr; cheque = cheque->next) {
        // "\t\t\tCheque worth $%.2f on hold for %i more days.\n"
        out.Text("\t\t\tCheque worth $");
        out.Fixed(cheque->amount, 2);
        out.Text(" on hold for ");
        out.Integer(cheque->daysOnHold);
        out.Text(" more days.\n");
    }
}

// One customer of the dump, and its accounts.
void DumpCustomer(DumpWriter& out, const Customer& customer) {
    // "\n\tCard=%s\n\tPIN=%s\n\tPINAttemptsToday=%i\n\tWithdrawnToday=$%lf\n", the PIN as one
    // star for each of its characters.
    out.Text("\n\tCard=");
    out.Text(customer.cardNumber);
    out.Text("\n\tPIN=");
    out.Repeat('*', customer.PIN.size());
    out.Text("\n\tPINAttemptsToday=");
    out.Integer(customer.PINAttemptsToday);
    out.Text("\n\tWithdrawnToday=$");
    out.Fixed(customer.WithdrawnToday, 6);
    // Only the value 1 means disabled, the same test as in linklist_IsCardDisabled.
    out.Text(customer.cardDisabled == 1 ? "\n\tCard __DISABLED__\n" : "\n\tCard enabled\n");
    for (const Account* account = customer.accounts; account != nullptr; account = account->next) {
        DumpAccount(out, *account);
    }
    out.Text("\t-------------------------------------------\n");
}

// The diagnostic of a refusal, its line feed included; "" for None.
const char* RefusalText(RecordRefusal refusal) {
    // There is no default case, so a compiler can warn when a new refusal has no text; the return
    // after the switch covers values outside the enumeration.
    switch (refusal) {
        case RecordRefusal::None: return "";
        case RecordRefusal::CustomerNoMemory: return "Couldn't malloc while adding cusomer.\n";
        case RecordRefusal::CardNumberLength:
            return "linklist_CreateCustomerList: Invalid card number passed in.\n";
        case RecordRefusal::AccountNumberLength:
            return "linklist_add_account: Invalid account number passed in.\n";
        case RecordRefusal::AccountNoCustomer:
            return "linklist_add_account: Internal error, couldn't find customer.\n";
        case RecordRefusal::AccountNoMemory: return "linklist_add_account: Couldn't malloc.\n";
        case RecordRefusal::ChequeNoCustomer:
            return "linklist_AddHeldCheque: Couldn't find customer.\n";
        case RecordRefusal::ChequeNoAccount:
            return "linklist_AddHeldCheque: Couldn't find account within customer.\n";
        case RecordRefusal::ChequeNoMemory:
            return "linklist_AddHeldCheque: Couldn't malloc for new cheque storage.\n";
        case RecordRefusal::AccountLookupNoCustomer:
            return "linklist_FindAccountWithinCustomer: NULL passed in.\n";
    }
    return "";
}

}  // namespace

// Null for a code without a name, which the caller must check before copying.
const char* records_NameAccountType(int8_t accountType) {
    const AccountTypeEntry* entry = FindAccountType(accountType);
    return entry ? entry->name : nullptr;
}

void linklist_InitList(Customer*& head) {
    // Only the pointer is reset and no record is released; records_FreeList is the call that gives
    // the records back.
    head = nullptr;
}

void records_PrintRefusal(RecordRefusal refusal) {
    std::fputs(RefusalText(refusal), stdout);
}

// Makes a customer whose `next` is `head`, but leaves the caller's head alone: the customer is in
// the list only once the caller stores the returned pointer. On a refusal it returns null, nothing
// stays allocated and the list is unchanged.
Customer* records_MakeCustomer(Customer* head, const char* cardNumber, const char* PIN,
                               RecordRefusal& refusal) {
    refusal = RecordRefusal::None;
    // The record is asked for before the card number is looked at: with no memory left, that
    // is what a line of any card number is told.
    Customer* customer = new (std::nothrow) Customer;
    if (customer == nullptr) {
        ++allocationFailures;
        refusal = RecordRefusal::CustomerNoMemory;
        return nullptr;
    }
    if (!HasLength(cardNumber, kCardNumberLength)) {
        refusal = RecordRefusal::CardNumberLength;
        // The record already exists at this point, so each refusal from here on has to release it.
        delete customer;
        return nullptr;
    }
    // The extra byte is the terminator, which the length check has shown to be there.
    std::memcpy(customer->cardNumber, cardNumber, kCardNumberLength + 1);
    try {
        customer->PIN = PIN != nullptr ? PIN : "";
    } catch (const std::bad_alloc&) {
        // A long PIN is stored apart from its record: the customer could not be made all the same.
        ++allocationFailures;
        refusal = RecordRefusal::CustomerNoMemory;
        delete customer;
        return nullptr;
    }
    customer->PINAttemptsToday = 0;
    customer->WithdrawnToday = 0.0;
    customer->cardDisabled = 0;
    customer->accounts = nullptr;
    customer->next = head;
    return customer;
}

// Null means refused, so the result must be tested before it replaces the head; storing it blindly
// would lose the list.
Customer* linklist_CreateCustomerList(Customer* head, const char* cardNumber, const char* PIN) {
    RecordRefusal refusal;
    Customer* customer = records_MakeCustomer(head, cardNumber, PIN, refusal);
    // Needs no test, since None prints an empty text.
    records_PrintRefusal(refusal);
    return customer;
}

Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber) {
    Customer* customer = linklist_FindCustomer(head, cardNumber);
    RecordRefusal refusal;
    // An unknown card arrives here as a null customer. The account number's length is checked
    // before that, so a line wrong in both ways is told about the number.
    if (records_MakeAccount(customer, accountType, accountNumber, refusal) == nullptr) {
        records_PrintRefusal(refusal);
        return nullptr;
    }
    return customer;
}

Account* records_MakeAccount(Customer* customer, int8_t accountType, const char* accountNumber,
                             RecordRefusal& refusal) {
    refusal = RecordRefusal::None;
    if (!HasLength(accountNumber, kAccountNumberLength)) {
        refusal = RecordRefusal::AccountNumberLength;
        return nullptr;
    }
    if (customer == nullptr) {
        refusal = RecordRefusal::AccountNoCustomer;
        return nullptr;
    }
    Account* account = new (std::nothrow) Account;
    if (account == nullptr) {
        ++allocationFailures;
        refusal = RecordRefusal::AccountNoMemory;
        return nullptr;
    }
    account->accountType = accountType;
    std::memcpy(account->accountNumber, accountNumber, kAccountNumberLength + 1);
    account->balance = 0.0;
    account->heldCheques = nullptr;
    // The account becomes the customer's first: after adding A and then B, index 0 is B and index
    // 1 is A.
    account->next = customer->accounts;
    customer->accounts = account;
    return account;
}

// The first match wins. As new customers go to the front, a card number added twice finds the
// later record and hides the earlier one.
Customer* linklist_FindCustomer(Customer* head, const char* cardNumber) {
    if (cardNumber == nullptr) return nullptr;
    for (Customer* customer = head; customer != nullptr; customer = customer->next) {
        if (std::strcmp(customer->cardNumber, cardNumber) == 0) return customer;
    }
    return nullptr;
}

int32_t linklist_GetNumberOfAccounts(const Customer* customer) {
    // -1 sets a missing customer apart from one with 0 accounts.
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
    // A negative index never enters the loop and so yields the first account; bank_GetAccountInfo
    // refuses such an index beforehand.
    for (int32_t i = 0; i < index && account != nullptr; ++i) account = account->next;
    if (account == nullptr) return -1;  // out of range: no caller does this
    if (const char* name = records_NameAccountType(account->accountType)) {
        // The caller's buffer must hold the longest name: "Line of credit" takes 15 bytes with its
        // terminator. A code without a name leaves the buffer as it was.
        std::strcpy(accountTypeName, name);
    }
    std::memcpy(accountNumber, account->accountNumber, kAccountNumberLength + 1);
    return 0;
}

bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount) {
    Customer* customer = linklist_FindCustomer(head, cardNumber);
    // The account lookup is skipped for a missing customer, as it would print a diagnostic of its
    // own before the cheque's.
    Account* account =
        customer != nullptr ? linklist_FindAccountWithinCustomer(customer, accountNumber) : nullptr;
    RecordRefusal refusal;
    if (records_MakeHeldCheque(customer, account, amount, refusal) == nullptr) {
        records_PrintRefusal(refusal);
        return false;
    }
    return true;
}

HeldCheque* records_MakeHeldCheque(Customer* customer, Account* account, double amount,
                                   RecordRefusal& refusal) {
    refusal = RecordRefusal::None;
    if (customer == nullptr) {
        refusal = RecordRefusal::ChequeNoCustomer;
        return nullptr;
    }
    if (account == nullptr) {
        refusal = RecordRefusal::ChequeNoAccount;
        return nullptr;
    }
    HeldCheque* cheque = new (std::nothrow) HeldCheque;
    if (cheque == nullptr) {
        ++allocationFailures;
        refusal = RecordRefusal::ChequeNoMemory;
        return nullptr;
    }
    cheque->daysOnHold = kChequeHoldDays;
    cheque->amount = amount;
    // The balance is not touched. Until the hold ends, the amount shows only through
    // records_SumHeldCheques and the dump.
    cheque->next = account->heldCheques;
    account->heldCheques = cheque;
    return cheque;
}

// A null customer and a null account number print the same diagnostic, while a number that simply
// matches no account returns null silently.
Account* linklist_FindAccountWithinCustomer(Customer* customer, const char* accountNumber) {
    if (customer == nullptr || accountNumber == nullptr) {
        records_PrintRefusal(RecordRefusal::AccountLookupNoCustomer);
        return nullptr;
    }
    for (Account* account = customer->accounts; account != nullptr; account = account->next) {
        if (std::strcmp(account->accountNumber, accountNumber) == 0) return account;
    }
    return nullptr;
}

// Prints from `first` to the end of the list, so passing a customer in the middle leaves out those
// before it.
void linklist_debug_printList(const Customer* first) {
    if (first == nullptr) {
        std::printf("linklist_debug_printList: List empty.\n");
        return;
    }
    // A dump of a large bank runs to many megabytes, and a wrong PIN prints it again: it is
    // written in large blocks, its numbers formatted without printf (same bytes).
    DumpWriter out;
    out.Text("\nlinklist_debug_printList:\n");
    for (const Customer* customer = first; customer != nullptr; customer = customer->next) {
        DumpCustomer(out, *customer);
    }
    out.Text("\n");
}

int linklist_GetPIN(const Customer* customer, std::string& PIN) {
    if (customer == nullptr) return 1;
    // The caller gets a copy of its own and has to wipe it after use, as bank_ValidateCard does.
    PIN = customer->PIN;
    return 0;
}

// 2 stands for a missing customer, so callers comparing with 1 do not take it for a locked card.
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
    // The flag is set from the count but not cleared with it: the end of day zeroes the attempts
    // and leaves the card locked.
    if (customer->PINAttemptsToday >= kFailedPINsToLock) customer->cardDisabled = 1;
    // Comes after the update, so the dump shows the new count and, if this attempt locked the
    // card, the disabled flag.
    linklist_debug_printList(customer);
}

// The available balance leaves out held cheques. `balance` is written only on success.
int linklist_GetAvailableBalance(Customer* customer, const char* accountNumber, double& balance) {
    if (customer == nullptr) return 1;
    const Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 2;
    balance = account->balance;
    return 0;
}

int linklist_GetTotalBalance(Customer* customer, const char* accountNumber, double& balance) {
    // The output is zeroed even when the lookup then fails, unlike in
    // linklist_GetAvailableBalance.
    balance = 0.0;
    if (customer == nullptr) return 1;
    const Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 2;
    balance = records_SumHeldCheques(account->balance, account->heldCheques);
    return 0;
}

// Adds the cheques on top of `start`: a balance of 100 with cheques of 20 and 5 gives 125. No
// cheques gives `start` back.
double records_SumHeldCheques(double start, const HeldCheque* cheques) {
    double total = start;
    for (const HeldCheque* cheque = cheques; cheque != nullptr; cheque = cheque->next) {
        total += cheque->amount;
    }
    return total;
}

// A negative amount debits. No limit is applied, so the balance may go below zero.
void records_AddToBalance(Account& account, double amount) {
    account.balance += amount;
}

int linklist_AdjustBalance(Customer* customer, const char* accountNumber, double amount) {
    // A null customer is allowed: the lookup prints its diagnostic and the result is 1. A database
    // line that adds cash to an unknown card ends this way.
    Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) return 1;
    records_AddToBalance(*account, amount);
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

// Runs one end of day over the list: holds shorten by a day, cheques whose hold is over are paid
// into their account, and the daily counters restart. Each call counts as a full day, so running
// it twice shortens the holds twice.
int linklist_IncrementDay(Customer* head) {
    for (Customer* customer = head; customer != nullptr; customer = customer->next) {
        for (Account* account = customer->accounts; account != nullptr; account = account->next) {
            // The link that points at the cheque in hand: the account's head or the `next` of
            // the last cheque that stayed, so unlinking never reaches outside this account.
            HeldCheque** link = &account->heldCheques;
            while (HeldCheque* cheque = *link) {
                // Counted down before the test: a cheque with 2 days left drops to 1 and stays,
                // and the next call takes it to 0 and clears it.
                --cheque->daysOnHold;
                if (cheque->daysOnHold > 0) {
                    link = &cheque->next;
                    continue;
                }
                // The amount moves from held to available, so the total is unchanged: 100 plus a
                // cheque of 20 was 120 in total, and the balance is now 120.
                account->balance += cheque->amount;
                *link = cheque->next;
                // Deleted only after the link has been moved past it. `link` itself stays put,
                // since it now leads to the following cheque, which the loop takes next.
                delete cheque;
            }
        }
        // Reset for locked cards too; `cardDisabled` is left as it is.
        customer->PINAttemptsToday = 0;
        customer->WithdrawnToday = 0.0;
    }
    return 0;
}

// Releases customers, accounts and cheques and leaves `head` null, so a second call finds nothing
// to free. Pointers into the list are invalid afterwards.
void records_FreeList(Customer*& head) {
    // Counted for an empty list as well, which at worst makes an index look out of date.
    ++freedLists;
    while (Customer* customer = head) {
        // Each record is unlinked before it is deleted, because its `next` cannot be read
        // afterwards.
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

uint64_t records_CountFailedAllocations() {
    return allocationFailures;
}

// Lets code that allocates outside these functions add its failures to the same count.
void records_NoteFailedAllocation() {
    ++allocationFailures;
}

// An index can compare this with the count at the time it was built: a difference means that equal
// addresses no longer prove it is the same list.
uint64_t records_CountFreedLists() {
    return freedLists;
}
