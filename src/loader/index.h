// The loader's lookups of cards and accounts, so that loading a large file and the card-keyed
// calls need not walk the lists for every line and every call. They answer exactly as the
// walks of records/records.h do, and only point at the records, which stay in their lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "records/records.h"

// Customers by card number, for the one list that starts at `head`: the newest customer with the
// number, as the walk from that head finds it. Given any other head, the lookups walk.
struct CustomerIndex {
    // A card's 8 bytes as the key and the newest customer with that card; no customer: free.
    struct Slot {
        uint64_t card;
        Customer* customer;
    };
    bool built = false;
    const Customer* head = nullptr;
    uint64_t freedLists = 0;  // the count of records_FreeList calls when it was built
    // Open addressing: a card sits at its hash or in the first free slot after it. The size is
    // a power of two and at most three quarters are used, so a lookup reads one or two slots,
    // where a node-based map would follow three links to memory that is rarely in the cache.
    std::vector<Slot> slots;
    size_t used = 0;
};

// Makes the index answer for the list that starts at `head`. Cheap when the index already
// answers for a list that `head` only extends with customers linked in front of it (as the
// database reader and linklist_CreateCustomerList do); otherwise built anew from the whole list.
void index_Follow(CustomerIndex& index, Customer* head);

// Whether lookups from `head` may use the index.
bool index_Covers(const CustomerIndex& index, const Customer* head);

// Prefetch hints for a reader of many lines at a time, one link of a card's lookup a step (slot,
// customer, newest account, the next): several lines' steps in turn overlap their waits for
// memory, where lookups one after the other wait one by one. They change nothing.
struct CardPrefetch {
    uint64_t card = 0;
    const void* reached = nullptr;  // what the last step asked for; null: nothing further down
    int depth = -1;
};

// Asks for the index's slot of the card. Nothing to ask for when the index does not answer for
// `head` or the text is no card number.
void index_PrefetchCard(const CustomerIndex& index, const Customer* head, const char* cardNumber,
                        CardPrefetch& prefetch);
// Asks for the next link down, if there is one.
// REQUIRES: the index and the list have not changed since index_PrefetchCard.
void index_PrefetchNextLink(const CustomerIndex& index, CardPrefetch& prefetch);

// The first customer from `head` with this card number, as linklist_FindCustomer gives it,
// through the index when it answers for that head and by walking the list when it does not.
Customer* index_FindCustomer(const CustomerIndex& index, Customer* head, const char* cardNumber);

// A card with up to this many accounts is walked; one with more gets a table on its first lookup.
constexpr int kAccountWalkLimit = 8;

// Accounts by number within a card, so a card of thousands of accounts is not walked for each of
// its lines; it finds the newest account with the number, as the walk does, and sees every
// account added since (they only go in front). Freeing any list starts it afresh.
struct AccountIndex {
    struct Card {
        // The newest account that the table holds; accounts in front of it are not in it yet.
        const Account* newest = nullptr;
        // Open addressing on the account number; a power of two in size, at most 3/4 used.
        std::vector<Account*> slots;
        size_t used = 0;
    };
    std::unordered_map<const Customer*, Card> cards;
    uint64_t freedLists = 0;  // the count of records_FreeList calls the tables belong to
};

// The customer's first account with this number, as linklist_FindAccountWithinCustomer gives
// it (its diagnostic included), found through `accounts`.
Account* index_FindAccount(AccountIndex& accounts, Customer* customer, const char* accountNumber);
