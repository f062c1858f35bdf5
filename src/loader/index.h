// The loader's lookups of cards and accounts, so that loading a large file and the card-keyed
// calls need not walk the lists for every line and every call. They answer exactly as the
// walks of records/records.h do, and only point at the records, which stay in their lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "records/records.h"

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
void index_PrefetchCard(const CustomerIndex& index, const Customer* head, const char* cardNumber,
                        CardPrefetch& prefetch);
// Asks for the next link down, if there is one.
// REQUIRES: the index and the list have not changed since index_PrefetchCard.
void index_PrefetchNextLink(const CustomerIndex& index, CardPrefetch& prefetch);

// The first customer from `head` with this card number, as linklist_FindCustomer gives it,
// through the index when it answers for that head and by walking the list when it does not.
Customer* index_FindCustomer(const CustomerIndex& index, Customer* head, const char* cardNumber);

// A lookup of accounts by number within a card, so that loading a file in which one card holds
// thousands of accounts does not walk them all for every line of that card. It gives exactly
// what linklist_FindAccountWithinCustomer gives, the customer's newest account with the number,
// and sees every account added since it last looked (by any operation: accounts only ever go in
// front of the older ones). A card of at most kAccountWalkLimit accounts is walked and costs the
// index nothing; a card with more gets a table on its first lookup. The index is for one load:
// freeing any list makes it start afresh.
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
    uint64_t freedLists = 0;  // the count of records_FreeList calls the tables belong to
};

// The customer's first account with this number, as linklist_FindAccountWithinCustomer gives
// it (its diagnostic included), found through `accounts`.
Account* index_FindAccount(AccountIndex& accounts, Customer* customer, const char* accountNumber);
