#include "loader/index.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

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

}  // namespace

bool index_Covers(const CustomerIndex& index, const Customer* head) {
    return index.built && index.head == head && index.freedLists == records_CountFreedLists();
}

namespace {

void UpdateIndex(CustomerIndex& index, Customer* head) {
    const bool intact = index.built && index.freedLists == records_CountFreedLists();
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
    index.freedLists = records_CountFreedLists();
}

}  // namespace

void index_Follow(CustomerIndex& index, Customer* head) {
    if (index_Covers(index, head)) return;
    try {
        UpdateIndex(index, head);
    } catch (const std::bad_alloc&) {
        records_NoteFailedAllocation();
        // Half updated, it could answer for the wrong list: it answers for none, and every
        // lookup walks the list until an update succeeds.
        std::vector<CustomerIndex::Slot>().swap(index.slots);
        index.used = 0;
        index.built = false;
    }
}

void index_PrefetchCard(const CustomerIndex& index, const Customer* head, const char* cardNumber,
                        CardPrefetch& prefetch) {
    prefetch = CardPrefetch{};
    if (!index_Covers(index, head) || index.slots.empty() || !CardKey(cardNumber, prefetch.card)) {
        return;
    }
    prefetch.reached = &index.slots[SlotOf(prefetch.card, index.slots.size())];
    prefetch.depth = 0;
    __builtin_prefetch(prefetch.reached);
}

void index_PrefetchNextLink(const CustomerIndex& index, CardPrefetch& prefetch) {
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

Customer* index_FindCustomer(const CustomerIndex& index, Customer* head, const char* cardNumber) {
    if (!index_Covers(index, head)) return linklist_FindCustomer(head, cardNumber);
    uint64_t key;
    if (!CardKey(cardNumber, key)) return nullptr;
    return IndexedCustomer(index, key);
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
    if (accounts.freedLists != records_CountFreedLists()) {
        accounts.cards.clear();
        accounts.freedLists = records_CountFreedLists();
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

Account* index_FindAccount(AccountIndex& accounts, Customer* customer, const char* accountNumber) {
    if (customer == nullptr || accountNumber == nullptr) {
        return linklist_FindAccountWithinCustomer(customer, accountNumber);
    }
    try {
        return FindIndexedAccount(customer, accountNumber, accounts);
    } catch (const std::bad_alloc&) {
        records_NoteFailedAllocation();
        // A table half built could answer wrongly: every table goes, and the walk answers.
        accounts.cards.clear();
        return linklist_FindAccountWithinCustomer(customer, accountNumber);
    }
}
