#include "records/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "records/number_format.h"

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

// Gathers the dump's text and hands it to standard output in blocks of 64 KiB, after whatever
// was printed before it.
class DumpWriter {
public:
    DumpWriter() = default;
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;
    ~DumpWriter() { Flush(); }

    void Text(const char* text) { Bytes(text, std::strlen(text)); }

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
        Room(kFixedRoom);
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
        if (used_ > 0) std::fwrite(buffer_, 1, used_, stdout);
        used_ = 0;
    }

    char buffer_[1 << 16];
    size_t used_ = 0;
};

bool HasLength(const char* text, size_t length) {
    return text != nullptr && std::strlen(text) == length;
}

// Counts the calls of linklist_FreeList: a freed record's address may come back for a new one,
// so an index built before a list was freed can no longer tell its head from a new list's.
uint64_t freedLists = 0;

// Counts the allocations that failed, for linklist_AllocationFailures.
uint64_t allocationFailures = 0;

// A card number is exactly 8 characters, so its bytes make the index key. A text of another
// length matches no customer.
static_assert(kCardNumberLength == sizeof(uint64_t));
bool CardKey(const char* cardNumber, uint64_t& key) {
    if (cardNumber == nullptr) return false;
    if (strnlen(cardNumber, kCardNumberLength + 1) != static_cast<size_t>(kCardNumberLength)) {
        return false;
    }
    std::memcpy(&key, cardNumber, sizeof key);
    return true;
}

uint64_t CardKey(const Customer* customer) {
    uint64_t key;
    std::memcpy(&key, customer->cardNumber, sizeof key);
    return key;
}

size_t SlotOf(uint64_t card, size_t slots) {
    // The keys are ASCII digits, alike in most of their bits: mix them before taking the low ones.
    card ^= card >> 33;
    card *= 0xff51afd7ed558ccdULL;
    card ^= card >> 33;
    return static_cast<size_t>(card) & (slots - 1);
}

// The position of the slot that holds this card, or of the free one where it would go. The
// table is never full.
size_t FindSlot(const std::vector<CustomerIndex::Slot>& slots, uint64_t card) {
    for (size_t at = SlotOf(card, slots.size());; at = (at + 1) & (slots.size() - 1)) {
        if (slots[at].customer == nullptr || slots[at].card == card) return at;
    }
}

Customer* IndexedCustomer(const CustomerIndex& index, uint64_t card) {
    if (index.slots.empty()) return nullptr;
    return index.slots[FindSlot(index.slots, card)].customer;
}

// Records the customer under its card. A newer customer replaces the one there; an older one
// (met later in a walk from the head) does not.
void IndexCustomer(CustomerIndex& index, Customer* customer, bool newer) {
    if ((index.used + 1) * 4 > index.slots.size() * 3) {
        std::vector<CustomerIndex::Slot> larger(index.slots.empty() ? 64 : index.slots.size() * 2,
                                                CustomerIndex::Slot{0, nullptr});
        // The cards land all over the larger table: each one's place is asked for a little
        // ahead, so that the waits for them overlap.
        constexpr size_t kAhead = 16;
        const std::vector<CustomerIndex::Slot>& slots = index.slots;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (i + kAhead < slots.size() && slots[i + kAhead].customer != nullptr) {
                __builtin_prefetch(&larger[SlotOf(slots[i + kAhead].card, larger.size())]);
            }
            if (slots[i].customer != nullptr) larger[FindSlot(larger, slots[i].card)] = slots[i];
        }
        index.slots.swap(larger);
    }
    const uint64_t card = CardKey(customer);
    CustomerIndex::Slot& slot = index.slots[FindSlot(index.slots, card)];
    if (slot.customer == nullptr) {
        slot = {card, customer};
        ++index.used;
    } else if (newer) {
        slot.customer = customer;
    }
}

// The customer that the walk from `head` finds, through the index when there is one for it.
Customer* LookUp(Customer* head, const char* cardNumber, const CustomerIndex* index) {
    if (index == nullptr || !linklist_IndexCovers(*index, head)) {
        return linklist_FindCustomer(head, cardNumber);
    }
    uint64_t key;
    if (!CardKey(cardNumber, key)) return nullptr;
    return IndexedCustomer(*index, key);
}

Customer* AddAccount(Customer* head, const char* cardNumber, int8_t accountType,
                     const char* accountNumber, const CustomerIndex* index) {
    if (!HasLength(accountNumber, kAccountNumberLength)) {
        std::printf("linklist_add_account: Invalid account number passed in.\n");
        return nullptr;
    }
    Customer* customer = LookUp(head, cardNumber, index);
    if (customer == nullptr) {
        std::printf("linklist_add_account: Internal error, couldn't find customer.\n");
        return nullptr;
    }
    Account* account = new (std::nothrow) Account;
    if (account == nullptr) {
        ++allocationFailures;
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

bool AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber, double amount,
                   const CustomerIndex* index, AccountIndex* accounts) {
    Customer* customer = LookUp(head, cardNumber, index);
    if (customer == nullptr) {
        std::printf("linklist_AddHeldCheque: Couldn't find customer.\n");
        return false;
    }
    Account* account = accounts != nullptr
                           ? linklist_FindAccountWithinCustomer(customer, accountNumber, *accounts)
                           : linklist_FindAccountWithinCustomer(customer, accountNumber);
    if (account == nullptr) {
        std::printf("linklist_AddHeldCheque: Couldn't find account within customer.\n");
        return false;
    }
    HeldCheque* cheque = new (std::nothrow) HeldCheque;
    if (cheque == nullptr) {
        ++allocationFailures;
        std::printf("linklist_AddHeldCheque: Couldn't malloc for new cheque storage.\n");
        return false;
    }
    cheque->daysOnHold = kChequeHoldDays;
    cheque->amount = amount;
    cheque->next = account->heldCheques;
    account->heldCheques = cheque;
    return true;
}

// Asks the memory for a customer's newest account (the first link down from the customer).
void PrefetchAccounts(const Customer* customer) {
    if (customer->accounts != nullptr) __builtin_prefetch(customer->accounts);
}

// Asks for what follows a customer's newest account, which an earlier PrefetchAccounts brought
// in: its held cheques and the account after it.
void PrefetchAfterNewest(const Customer* customer) {
    const Account* newest = customer->accounts;
    if (newest == nullptr) return;
    if (newest->heldCheques != nullptr) __builtin_prefetch(newest->heldCheques);
    if (newest->next != nullptr) __builtin_prefetch(newest->next);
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
        ++allocationFailures;
        std::printf("Couldn't malloc while adding cusomer.\n");
        return nullptr;
    }
    if (!HasLength(cardNumber, kCardNumberLength)) {
        std::printf("linklist_CreateCustomerList: Invalid card number passed in.\n");
        delete customer;
        return nullptr;
    }
    std::memcpy(customer->cardNumber, cardNumber, kCardNumberLength + 1);
    try {
        customer->PIN = PIN != nullptr ? PIN : "";
    } catch (const std::bad_alloc&) {
        // A long PIN is stored apart from its record: the customer could not be made all the same.
        ++allocationFailures;
        std::printf("Couldn't malloc while adding cusomer.\n");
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

Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber) {
    return AddAccount(head, cardNumber, accountType, accountNumber, nullptr);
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
    return AddHeldCheque(head, cardNumber, accountNumber, amount, nullptr, nullptr);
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
    // A dump of a large bank runs to many megabytes, and a wrong PIN prints it again: it is
    // written in large blocks, its numbers formatted without printf (same bytes).
    DumpWriter out;
    out.Text("\nlinklist_debug_printList:\n");
    // The customers' records lie in memory in the order they were made, their accounts and
    // cheques wherever the lines for them came: the accounts of the customers a little further
    // down the list are asked for ahead, so that the waits for them overlap.
    constexpr int kFar = 16;
    constexpr int kNear = 8;
    const Customer* far = first;
    const Customer* near = first;
    for (int i = 0; i < kFar && far != nullptr; ++i, far = far->next) PrefetchAccounts(far);
    for (int i = 0; i < kNear && near != nullptr; ++i) near = near->next;
    for (const Customer* customer = first; customer != nullptr; customer = customer->next) {
        if (far != nullptr) {
            PrefetchAccounts(far);
            far = far->next;
        }
        if (near != nullptr) {
            PrefetchAfterNewest(near);
            near = near->next;
        }
        // "\n\tCard=%s\n\tPIN=%s\n\tPINAttemptsToday=%i\n\tWithdrawnToday=$%lf\n", the PIN
        // as one star for each of its characters.
        out.Text("\n\tCard=");
        out.Text(customer->cardNumber);
        out.Text("\n\tPIN=");
        out.Repeat('*', customer->PIN.size());
        out.Text("\n\tPINAttemptsToday=");
        out.Integer(customer->PINAttemptsToday);
        out.Text("\n\tWithdrawnToday=$");
        out.Fixed(customer->WithdrawnToday, 6);
        out.Text(customer->cardDisabled == 1 ? "\n\tCard __DISABLED__\n" : "\n\tCard enabled\n");
        for (const Account* account = customer->accounts; account != nullptr;
             account = account->next) {
            // The label, then " $%lf\n" and "\t\t\tAccount number: %s\n".
            if (const AccountTypeEntry* type = FindAccountType(account->accountType)) {
                out.Text(type->dumpLabel);
            }
            out.Text(" $");
            out.Fixed(account->balance, 6);
            out.Text("\n\t\t\tAccount number: ");
            out.Text(account->accountNumber);
            out.Text("\n");
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                // "\t\t\tCheque worth $%.2f on hold for %i more days.\n"
                out.Text("\t\t\tCheque worth $");
                out.Fixed(cheque->amount, 2);
                out.Text(" on hold for ");
                out.Integer(cheque->daysOnHold);
                out.Text(" more days.\n");
            }
        }
        out.Text("\t-------------------------------------------\n");
    }
    out.Text("\n");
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
    ++freedLists;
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

uint64_t linklist_AllocationFailures() {
    return allocationFailures;
}

bool linklist_IndexCovers(const CustomerIndex& index, const Customer* head) {
    return index.built && index.head == head && index.freedLists == freedLists;
}

namespace {

void UpdateIndex(CustomerIndex& index, Customer* head) {
    const bool intact = index.built && index.freedLists == freedLists;
    if (intact && head != nullptr && head->next == index.head) {
        // One customer linked in front: it hides any older one with its number.
        IndexCustomer(index, head, true);
        index.head = head;
        return;
    }
    if (intact) {
        // Customers linked in front of the indexed list, newest first; the newest of them
        // with a number wins, and every one of them wins over the indexed list.
        std::vector<Customer*> added;
        Customer* customer = head;
        for (; customer != nullptr && customer != index.head; customer = customer->next) {
            added.push_back(customer);
        }
        if (customer == index.head) {
            for (auto newer = added.rbegin(); newer != added.rend(); ++newer) {
                IndexCustomer(index, *newer, true);
            }
            index.head = head;
            return;
        }
    }
    // Another list: the first record from the head with a number is the one the walk finds.
    // The old table goes, so that the index never holds more than its list needs.
    std::vector<CustomerIndex::Slot>().swap(index.slots);
    index.used = 0;
    for (Customer* customer = head; customer != nullptr; customer = customer->next) {
        IndexCustomer(index, customer, false);
    }
    index.built = true;
    index.head = head;
    index.freedLists = freedLists;
}

}  // namespace

void linklist_IndexList(CustomerIndex& index, Customer* head) {
    if (linklist_IndexCovers(index, head)) return;
    try {
        UpdateIndex(index, head);
    } catch (const std::bad_alloc&) {
        ++allocationFailures;
        // Half updated, it could answer for the wrong list: it answers for none, and every
        // lookup walks the list until an update succeeds.
        std::vector<CustomerIndex::Slot>().swap(index.slots);
        index.used = 0;
        index.built = false;
    }
}

void linklist_PrefetchCard(const CustomerIndex& index, const Customer* head, const char* cardNumber,
                           CardPrefetch& prefetch) {
    prefetch = CardPrefetch{};
    if (!linklist_IndexCovers(index, head) || index.slots.empty() ||
        !CardKey(cardNumber, prefetch.card)) {
        return;
    }
    prefetch.reached = &index.slots[SlotOf(prefetch.card, index.slots.size())];
    prefetch.depth = 0;
    __builtin_prefetch(prefetch.reached);
}

void linklist_PrefetchNextLink(const CustomerIndex& index, CardPrefetch& prefetch) {
    switch (prefetch.depth) {
        case 0: {
            const Customer* customer = IndexedCustomer(index, prefetch.card);
            prefetch.reached = customer;
            if (customer != nullptr) __builtin_prefetch(&customer->accounts);
            break;
        }
        case 1: {
            const Account* newest = static_cast<const Customer*>(prefetch.reached)->accounts;
            prefetch.reached = newest;
            if (newest != nullptr) __builtin_prefetch(newest);
            break;
        }
        case 2: {
            const Account* next = static_cast<const Account*>(prefetch.reached)->next;
            prefetch.reached = next;
            if (next != nullptr) __builtin_prefetch(next);
            break;
        }
        default: return;  // as far down as a lookup reads, or nothing to ask for
    }
    prefetch.depth = prefetch.reached != nullptr ? prefetch.depth + 1 : -1;
}

Customer* linklist_FindCustomer(Customer* head, const char* cardNumber,
                                const CustomerIndex& index) {
    return LookUp(head, cardNumber, &index);
}

Customer* linklist_add_account(Customer* head, const char* cardNumber, int8_t accountType,
                               const char* accountNumber, const CustomerIndex& index) {
    return AddAccount(head, cardNumber, accountType, accountNumber, &index);
}

bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount, const CustomerIndex& index) {
    return AddHeldCheque(head, cardNumber, accountNumber, amount, &index, nullptr);
}

bool linklist_AddHeldCheque(Customer* head, const char* cardNumber, const char* accountNumber,
                            double amount, const CustomerIndex& index, AccountIndex& accounts) {
    return AddHeldCheque(head, cardNumber, accountNumber, amount, &index, &accounts);
}

namespace {

// An account number is exactly 12 characters: a text of another length matches no account.
bool AccountKey(const char* accountNumber) {
    return strnlen(accountNumber, kAccountNumberLength + 1) ==
           static_cast<size_t>(kAccountNumberLength);
}

bool HasNumber(const Account* account, const char* accountNumber) {
    return std::memcmp(account->accountNumber, accountNumber, kAccountNumberLength) == 0;
}

size_t AccountSlotOf(const char* accountNumber, size_t slots) {
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, accountNumber, sizeof head);
    std::memcpy(&tail, accountNumber + sizeof head, sizeof tail);
    uint64_t key = head ^ (static_cast<uint64_t>(tail) * 0x9e3779b97f4a7c15ULL);
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<size_t>(key) & (slots - 1);
}

// The position of the slot that holds this number, or of the free one where it would go. The
// table is never full.
size_t FindAccountSlot(const std::vector<Account*>& slots, const char* accountNumber) {
    for (size_t at = AccountSlotOf(accountNumber, slots.size());;
         at = (at + 1) & (slots.size() - 1)) {
        if (slots[at] == nullptr || HasNumber(slots[at], accountNumber)) return at;
    }
}

// Records the account under its number. A newer account replaces the one there; an older one
// (met later in a walk from the newest) does not.
void IndexAccount(AccountIndex::Card& card, Account* account, bool newer) {
    if ((card.used + 1) * 4 > card.slots.size() * 3) {
        std::vector<Account*> larger(card.slots.empty() ? 32 : card.slots.size() * 2, nullptr);
        for (Account* held : card.slots) {
            if (held != nullptr) larger[FindAccountSlot(larger, held->accountNumber)] = held;
        }
        card.slots.swap(larger);
    }
    Account*& slot = card.slots[FindAccountSlot(card.slots, account->accountNumber)];
    if (slot == nullptr) {
        slot = account;
        ++card.used;
    } else if (newer) {
        slot = account;
    }
}

// Brings the card's table up to the customer's accounts as they are now.
void CatchUp(AccountIndex::Card& card, Customer* customer) {
    if (card.newest == customer->accounts) return;
    if (card.newest == nullptr) {
        // A new table: the first account met from the newest is the one the walk finds.
        for (Account* account = customer->accounts; account != nullptr; account = account->next) {
            IndexAccount(card, account, false);
        }
    } else if (customer->accounts != nullptr && customer->accounts->next == card.newest) {
        // One account added in front: it hides any older one with its number.
        IndexAccount(card, customer->accounts, true);
    } else {
        // Several added in front of the table's accounts, newest first; the newest of them with
        // a number wins, and every one of them wins over the table.
        std::vector<Account*> added;
        Account* account = customer->accounts;
        for (; account != nullptr && account != card.newest; account = account->next) {
            added.push_back(account);
        }
        if (account == nullptr) {
            // The table's newest account is not in the list (it cannot happen while the
            // records live): the table starts again.
            card = AccountIndex::Card{};
            CatchUp(card, customer);
            return;
        }
        for (auto newer = added.rbegin(); newer != added.rend(); ++newer) {
            IndexAccount(card, *newer, true);
        }
    }
    card.newest = customer->accounts;
}

Account* FindInCard(AccountIndex::Card& card, Customer* customer, const char* accountNumber) {
    CatchUp(card, customer);
    if (!AccountKey(accountNumber)) return nullptr;
    return card.slots[FindAccountSlot(card.slots, accountNumber)];
}

Account* FindIndexedAccount(Customer* customer, const char* accountNumber, AccountIndex& accounts) {
    if (accounts.freedLists != freedLists) {
        accounts.cards.clear();
        accounts.freedLists = freedLists;
    }
    if (!accounts.cards.empty()) {
        const auto found = accounts.cards.find(customer);
        if (found != accounts.cards.end())
            return FindInCard(found->second, customer, accountNumber);
    }
    // A few accounts are walked as ever.
    Account* account = customer->accounts;
    for (int walked = 0; account != nullptr && walked < kAccountWalkLimit;
         ++walked, account = account->next) {
        if (std::strcmp(account->accountNumber, accountNumber) == 0) return account;
    }
    if (account == nullptr) return nullptr;
    // Past the limit: this card gets a table.
    AccountIndex::Card& card = accounts.cards[customer];
    return FindInCard(card, customer, accountNumber);
}

}  // namespace

Account* linklist_FindAccountWithinCustomer(Customer* customer, const char* accountNumber,
                                            AccountIndex& accounts) {
    if (customer == nullptr || accountNumber == nullptr) {
        return linklist_FindAccountWithinCustomer(customer, accountNumber);
    }
    try {
        return FindIndexedAccount(customer, accountNumber, accounts);
    } catch (const std::bad_alloc&) {
        ++allocationFailures;
        // A table half built could answer wrongly: every table goes, and the walk answers.
        accounts.cards.clear();
        return linklist_FindAccountWithinCustomer(customer, accountNumber);
    }
}

int linklist_AdjustBalance(Customer* customer, const char* accountNumber, double amount,
                           AccountIndex& accounts) {
    Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber, accounts);
    if (account == nullptr) return 1;
    account->balance += amount;
    return 0;
}
