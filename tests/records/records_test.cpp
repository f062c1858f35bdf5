// The record lists: results, diagnostics, list order, the dump and the end-of-day pass. Every
// test works on a list head of its own, never on the bank's shared head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"
#include "support/support.h"

namespace {

// Walks the next links from whichever record it is given, so a test can read the whole list or
// only its tail. The texts are copied, and a null start gives an empty vector.
std::vector<std::string> CardsFrom(const Customer* first) {
    std::vector<std::string> cards;
    for (const Customer* c = first; c != nullptr; c = c->next) cards.emplace_back(c->cardNumber);
    return cards;
}

// Reads the customer's own account list from its front. The customer itself must not be null,
// since it is dereferenced before any check; a customer without accounts gives an empty vector.
std::vector<std::string> AccountNumbers(const Customer* customer) {
    std::vector<std::string> numbers;
    for (const Account* a = customer->accounts; a != nullptr; a = a->next) {
        numbers.emplace_back(a->accountNumber);
    }
    return numbers;
}

using ChequeList = std::vector<std::pair<int, double>>;  // daysOnHold, amount; newest first

// Turns an account's cheque chain into values that can be compared in one step, so one assertion
// covers days, amounts, count and link order together. Amounts are compared exactly, which holds
// because a cheque's amount comes back just as it was passed in.
ChequeList Cheques(const Account* account) {
    ChequeList cheques;
    for (const HeldCheque* h = account->heldCheques; h != nullptr; h = h->next) {
        cheques.emplace_back(h->daysOnHold, h->amount);
    }
    return cheques;
}

// The card numbers a dump shows, in the order shown.
std::vector<std::string> DumpedCards(const std::string& dump) {
    std::vector<std::string> cards;
    const std::string marker = "\tCard=";
    // The search resumes one character past the last match, so each marker is taken once and the
    // loop ends at npos. The equals sign keeps the "Card enabled" and "Card __DISABLED__" lines
    // from matching. Taking 8 characters is enough because creation refuses a card of another
    // length.
    for (size_t at = dump.find(marker); at != std::string::npos; at = dump.find(marker, at + 1)) {
        cards.push_back(dump.substr(at + marker.size(), 8));
    }
    return cards;
}

// GoogleTest builds a new fixture object for each test, so head starts out null and no records
// carry over between tests. Table-driven tests call records_FreeList(head) at the top of each row
// and then add again, which relies on that call accepting an empty list and leaving head null
// afterwards.
class RecordsTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test body early, so whatever hangs from head at that
    // moment is released. A record that was created but never made reachable from head would be
    // missed.
    void TearDown() override { records_FreeList(head); }

    // The create call links the new record in front of the list it is given but leaves the
    // caller's head alone, so the helper moves head itself. On a refusal it returns null and keeps
    // the old head; assigning the null would lose every record already in the list.
    Customer* AddCustomer(const char* card, const char* pin = "1234") {
        Customer* customer = linklist_CreateCustomerList(head, card, pin);
        if (customer != nullptr) head = customer;
        return customer;
    }
    // Adds through the public call and then sets the balance directly, since a new account starts
    // at 0. The call returns the customer, not the account, and puts the new account at the front,
    // so customer->accounts is the one just made. With duplicate cards it belongs to the newest
    // record.
    Account* AddAccount(const char* card, int8_t type, const char* number, double balance = 0) {
        Customer* customer = linklist_add_account(head, card, type, number);
        if (customer == nullptr) return nullptr;
        customer->accounts->balance = balance;
        return customer->accounts;
    }

    // Owns the test's records, newest first; null means an empty list.
    Customer* head = nullptr;
};

// --- creating customers and accounts -------------------------------------------------------

struct CreateCustomerCase {
    const char* name;
    const char* card;
    const char* pin;
    bool created;
    // The exact text the call must print, with an empty string meaning it must stay silent.
    const char* output;
};

// The rows show that eight letters pass as well as eight digits, and that a PIN may be empty or
// six characters long. Only a card text that is not exactly eight characters long is refused, with
// one line of output and a null result.
TEST_F(RecordsTest, CreateCustomerChecksOnlyTheCardLength) {
    const CreateCustomerCase cases[] = {
        {.name = "eight digits", .card = "40521793", .pin = "1234", .created = true, .output = ""},
        {.name = "eight letters", .card = "abcdefgh", .pin = "1234", .created = true, .output = ""},
        {.name = "seven",
         .card = "4052179",
         .pin = "1234",
         .created = false,
         .output = "linklist_CreateCustomerList: Invalid card number passed in.\n"},
        {.name = "nine",
         .card = "405217930",
         .pin = "1234",
         .created = false,
         .output = "linklist_CreateCustomerList: Invalid card number passed in.\n"},
        {.name = "empty",
         .card = "",
         .pin = "1234",
         .created = false,
         .output = "linklist_CreateCustomerList: Invalid card number passed in.\n"},
        {.name = "six-character PIN kept whole",
         .card = "40521794",
         .pin = "123456",
         .created = true,
         .output = ""},
        {.name = "empty PIN", .card = "40521795", .pin = "", .created = true, .output = ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records_FreeList(head);
        ASSERT_NE(AddCustomer("11112222"), nullptr);
        Customer* const before = head;
        Customer* made = nullptr;
        // Called directly and not through AddCustomer, which would move head on success. The two
        // checks that follow can then show that the call leaves both head and the existing
        // record's next link as they were.
        EXPECT_EQ(Printed([&] { made = linklist_CreateCustomerList(head, c.card, c.pin); }),
                  c.output);
        EXPECT_EQ(head, before);  // the caller decides about the head
        EXPECT_EQ(head->next, nullptr);
        if (!c.created) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->cardNumber, c.card);
        EXPECT_EQ(made->PIN, c.pin);
        EXPECT_EQ(made->PINAttemptsToday, 0);
        EXPECT_EQ(made->WithdrawnToday, 0.0);
        EXPECT_EQ(made->cardDisabled, 0);
        EXPECT_EQ(made->accounts, nullptr);
        EXPECT_EQ(made->next, before);
        // Until this assignment the new record is reachable only through made. Taking it as the
        // head puts it in the list that the next row, or TearDown after the last row, frees; the
        // earlier record stays reachable through its next link.
        head = made;
    }
}

// One call to linklist_add_account. There is no separate success flag: an empty output marks a row
// that must succeed, and text in it marks a row that must fail.
struct AddAccountCase {
    const char* name;
    const char* card;
    int8_t type;
    const char* number;
    const char* output;
};

// The type code is stored unchecked, so 7 and -1 are accepted, while the account number must have
// exactly twelve characters. The last row breaks both rules at once, and the single line it
// expects shows which check runs first.
TEST_F(RecordsTest, AddAccountResultsAndDiagnostics) {
    const AddAccountCase cases[] = {
        {.name = "added",
         .card = "11112222",
         .type = Savings,
         .number = "100000000001",
         .output = ""},
        {.name = "type code kept as passed",
         .card = "11112222",
         .type = 7,
         .number = "100000000002",
         .output = ""},
        {.name = "negative type code",
         .card = "11112222",
         .type = -1,
         .number = "100000000003",
         .output = ""},
        {.name = "eleven characters",
         .card = "11112222",
         .type = Chequing,
         .number = "10000000000",
         .output = "linklist_add_account: Invalid account number passed in.\n"},
        {.name = "thirteen characters",
         .card = "11112222",
         .type = Chequing,
         .number = "1000000000011",
         .output = "linklist_add_account: Invalid account number passed in.\n"},
        {.name = "unknown card",
         .card = "99998888",
         .type = Chequing,
         .number = "100000000004",
         .output = "linklist_add_account: Internal error, couldn't find customer.\n"},
        {.name = "card prefix is no match",
         .card = "1111222",
         .type = Chequing,
         .number = "100000000004",
         .output = "linklist_add_account: Internal error, couldn't find customer.\n"},
        {.name = "account length is checked before the card",
         .card = "99998888",
         .type = Chequing,
         .number = "1000",
         .output = "linklist_add_account: Invalid account number passed in.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records_FreeList(head);
        // Kept as a pointer because the owner slips to second place once another customer is
        // added. Records are linked one by one and do not move, so the pointer stays valid until
        // the next row frees the list.
        Customer* const owner = AddCustomer("11112222");
        AddCustomer("33334444");  // the owner is not the head
        Customer* const headBefore = head;
        Customer* result = nullptr;
        EXPECT_EQ(Printed([&] { result = linklist_add_account(head, c.card, c.type, c.number); }),
                  c.output);
        EXPECT_EQ(head, headBefore);
        // The head is the other card, so an account attached to the front record instead of the
        // matching one would show here, in successful and failing rows alike.
        EXPECT_EQ(head->accounts, nullptr);
        // Failing rows stop here, after checking that the owner did not receive a half-made
        // account.
        if (c.output[0] != '\0') {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(owner->accounts, nullptr);
            continue;
        }
        EXPECT_EQ(result, owner);  // the customer, not the account and not the head
        ASSERT_NE(owner->accounts, nullptr);
        EXPECT_EQ(owner->accounts->accountType, c.type);
        EXPECT_STREQ(owner->accounts->accountNumber, c.number);
        EXPECT_EQ(owner->accounts->balance, 0.0);
        EXPECT_EQ(owner->accounts->heldCheques, nullptr);
        EXPECT_EQ(owner->accounts->next, nullptr);
    }
}

TEST_F(RecordsTest, EveryListRunsNewestFirst) {
    AddCustomer("11110001");
    AddCustomer("11110002");
    AddCustomer("11110003");
    // The order is read twice, once from the links and once from the printed dump, so a dump that
    // walked the list differently would be caught.
    EXPECT_EQ(CardsFrom(head), (std::vector<std::string>{"11110003", "11110002", "11110001"}));
    EXPECT_EQ(DumpedCards(Printed([&] { linklist_debug_printList(head); })),
              (std::vector<std::string>{"11110003", "11110002", "11110001"}));

    // The accounts go to the middle card, so the lookup has to pass over the head and stop before
    // the last record.
    AddAccount("11110002", Chequing, "200000000001");
    AddAccount("11110002", Savings, "200000000002");
    AddAccount("11110002", CreditCard, "200000000003");
    Customer* second = linklist_FindCustomer(head, "11110002");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(AccountNumbers(second),
              (std::vector<std::string>{"200000000003", "200000000002", "200000000001"}));

    ASSERT_TRUE(linklist_AddHeldCheque(head, "11110002", "200000000002", 1.0));
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11110002", "200000000002", 2.0));
    // The accounts now run 200000000003, 200000000002, 200000000001, so accounts->next is the
    // middle one, where both cheques went. The 2.0 cheque was added last and stands first, and
    // both start at 3 days.
    EXPECT_EQ(Cheques(second->accounts->next), (ChequeList{{3, 2.0}, {3, 1.0}}));
}

// Uses letters in the card and account number so that case can be tested. Comparison is exact:
// another case, a text one character short and, for the card, one a character long all miss.
// Looking in an empty list also gives null.
TEST_F(RecordsTest, LookupsMatchWholeTextsOnly) {
    AddCustomer("abcdefgh");
    AddAccount("abcdefgh", Chequing, "10000000000a");
    EXPECT_EQ(linklist_FindCustomer(head, "ABCDEFGH"), nullptr);
    EXPECT_EQ(linklist_FindCustomer(head, "abcdefg"), nullptr);
    EXPECT_EQ(linklist_FindCustomer(head, "abcdefghi"), nullptr);
    EXPECT_EQ(linklist_FindCustomer(head, "abcdefgh"), head);
    EXPECT_EQ(linklist_FindCustomer(nullptr, "abcdefgh"), nullptr);
    // The hit and both misses run inside one Printed call, so the empty text expected at the end
    // covers all three lookups.
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(linklist_FindAccountWithinCustomer(head, "10000000000A"), nullptr);
                  EXPECT_EQ(linklist_FindAccountWithinCustomer(head, "10000000000"), nullptr);
                  EXPECT_EQ(linklist_FindAccountWithinCustomer(head, "10000000000a"),
                            head->accounts);
              }),
              "");  // a miss is silent
}

// A null customer and a null account number give the same line and a null result, unlike an
// ordinary miss, which prints nothing.
TEST_F(RecordsTest, FindAccountWithinCustomerWithoutArguments) {
    AddCustomer("11112222");
    AddAccount("11112222", Chequing, "100000000001");
    const std::string diagnostic = "linklist_FindAccountWithinCustomer: NULL passed in.\n";
    // Starts as a real account, so the null checked afterwards can only have come from the call.
    // It is set again before the second call for the same reason.
    Account* found = head->accounts;
    EXPECT_EQ(Printed([&] { found = linklist_FindAccountWithinCustomer(nullptr, "100000000001"); }),
              diagnostic);
    EXPECT_EQ(found, nullptr);
    found = head->accounts;
    EXPECT_EQ(Printed([&] { found = linklist_FindAccountWithinCustomer(head, nullptr); }),
              diagnostic);
    EXPECT_EQ(found, nullptr);
}

// --- duplicates ----------------------------------------------------------------------------

TEST_F(RecordsTest, DuplicateCustomerHidesTheOlderButTheDumpShowsBoth) {
    // The older record gets its account while it is still the only match for this card. Once the
    // second record exists, calls that look up by card text stop at the newer one.
    Customer* older = AddCustomer("11112222", "1111");
    AddAccount("11112222", Chequing, "100000000001");
    Customer* newer = AddCustomer("11112222", "2222");
    ASSERT_NE(newer, older);

    EXPECT_EQ(linklist_FindCustomer(head, "11112222"), newer);
    // The account number already exists under the older record and is accepted again, so numbers
    // are not checked for uniqueness across customers.
    EXPECT_EQ(linklist_add_account(head, "11112222", Savings, "100000000001"), newer);
    EXPECT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000001", 5.0));
    EXPECT_EQ(linklist_AdjustBalance(linklist_FindCustomer(head, "11112222"), "100000000001", 9.0),
              0);
    ASSERT_NE(newer->accounts, nullptr);
    // The adjustment alone gives 0 + 9 = 9. The 5.0 cheque stays on hold and does not enter the
    // balance, which would otherwise be 14.
    EXPECT_EQ(newer->accounts->balance, 9.0);
    EXPECT_EQ(Cheques(newer->accounts), (ChequeList{{3, 5.0}}));
    // The older record and its account are left alone, and still in the list.
    EXPECT_EQ(newer->next, older);
    EXPECT_EQ(older->accounts->balance, 0.0);
    EXPECT_EQ(older->accounts->heldCheques, nullptr);
    EXPECT_EQ(DumpedCards(Printed([&] { linklist_debug_printList(head); })),
              (std::vector<std::string>{"11112222", "11112222"}));
}

// The same account number stands twice under one card and once under another. Calls that take a
// number reach the newest match within the given customer only, while the account count and the
// dump include both duplicates.
TEST_F(RecordsTest, DuplicateAccountHidesTheOlderButTheDumpShowsBoth) {
    AddCustomer("11112222");
    Account* older = AddAccount("11112222", Chequing, "100000000001", 10.0);
    Account* newer = AddAccount("11112222", Savings, "100000000001", 20.0);
    AddCustomer("33334444");
    Account* otherCustomers = AddAccount("33334444", Chequing, "100000000001", 30.0);
    Customer* owner = linklist_FindCustomer(head, "11112222");

    EXPECT_EQ(linklist_GetNumberOfAccounts(owner), 2);
    EXPECT_EQ(linklist_FindAccountWithinCustomer(owner, "100000000001"), newer);
    EXPECT_EQ(linklist_AdjustBalance(owner, "100000000001", 1.0), 0);
    double balance = 0;
    EXPECT_EQ(linklist_GetAvailableBalance(owner, "100000000001", balance), 0);
    // The newer account started at 20 and took the 1.0 adjustment, giving 21. Had the older one
    // been found, this would read 11.
    EXPECT_EQ(balance, 21.0);
    EXPECT_EQ(older->balance, 10.0);
    EXPECT_EQ(otherCustomers->balance, 30.0);  // the same number under another card is its own

    // The owner was the first customer added and so is last in the list, which means that this
    // dump holds no other card. Searching for the two account blocks as one unbroken text checks
    // their order and that nothing is printed between them.
    const std::string dump = Printed([&] { linklist_debug_printList(owner); });
    EXPECT_NE(dump.find("\t-->\tSavings account:  $21.000000\n"
                        "\t\t\tAccount number: 100000000001\n"
                        "\t-->\tChequing account:  $10.000000\n"
                        "\t\t\tAccount number: 100000000001\n"),
              std::string::npos)
        << dump;
}

// --- held cheques --------------------------------------------------------------------------

struct AddChequeCase {
    const char* name;
    const char* card;
    const char* account;
    double amount;
    bool held;
    const char* output;
};

// Zero and negative amounts are held like others, so the call puts no lower limit on them. The
// failing rows separate a missing customer from a missing account by their text, since the result
// is false for both.
TEST_F(RecordsTest, AddHeldChequeResultsAndDiagnostics) {
    const AddChequeCase cases[] = {
        {.name = "held",
         .card = "11112222",
         .account = "100000000001",
         .amount = 312.40,
         .held = true,
         .output = ""},
        {.name = "zero is held",
         .card = "11112222",
         .account = "100000000001",
         .amount = 0.0,
         .held = true,
         .output = ""},
        {.name = "negative is held",
         .card = "11112222",
         .account = "100000000001",
         .amount = -25.5,
         .held = true,
         .output = ""},
        {.name = "unknown card",
         .card = "99998888",
         .account = "100000000001",
         .amount = 5.0,
         .held = false,
         .output = "linklist_AddHeldCheque: Couldn't find customer.\n"},
        {.name = "unknown account",
         .card = "11112222",
         .account = "100000000009",
         .amount = 5.0,
         .held = false,
         .output = "linklist_AddHeldCheque: Couldn't find account within customer.\n"},
        {.name = "another card's account",
         .card = "11112222",
         .account = "300000000001",
         .amount = 5.0,
         .held = false,
         .output = "linklist_AddHeldCheque: Couldn't find account within customer.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records_FreeList(head);
        AddCustomer("33334444");
        AddAccount("33334444", Chequing, "300000000001");
        AddCustomer("11112222");
        Account* account = AddAccount("11112222", Chequing, "100000000001", 50.0);
        // A cheque already in place lets each row show two things: a new cheque goes in front of
        // it, and a failed call leaves it untouched.
        ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000001", 1.0));
        // Starts as the opposite of the expected result, so the check fails if the call never
        // assigns it.
        bool held = !c.held;
        EXPECT_EQ(
            Printed([&] { held = linklist_AddHeldCheque(head, c.card, c.account, c.amount); }),
            c.output);
        EXPECT_EQ(held, c.held);
        // Holding a cheque does not credit the account; the money reaches the balance only when
        // the end-of-day pass clears it.
        EXPECT_EQ(account->balance, 50.0);
        // For the 312.40 row this is {3, 312.40} followed by {3, 1.0}; for a failing row only {3,
        // 1.0} remains.
        const ChequeList expected =
            c.held ? ChequeList{{3, c.amount}, {3, 1.0}} : ChequeList{{3, 1.0}};
        EXPECT_EQ(Cheques(account), expected);
        // The second record is the other card, which owns account 300000000001. The last row names
        // that account under the wrong card, so a search that crossed customers would leave a
        // cheque here.
        EXPECT_EQ(head->next->accounts->heldCheques, nullptr);
    }
}

// --- reading accounts ----------------------------------------------------------------------

TEST_F(RecordsTest, NumberOfAccountsHasNoCap) {
    // A missing customer gives -1, which keeps it apart from a customer with 0 accounts.
    EXPECT_EQ(linklist_GetNumberOfAccounts(nullptr), -1);
    AddCustomer("11112222");
    EXPECT_EQ(linklist_GetNumberOfAccounts(head), 0);
    char number[32];
    for (int i = 0; i < 12; ++i) {
        // Ten fixed digits and two from the counter make the twelve characters an account number
        // needs: 0 gives 100000000000 and 11 gives 100000000011.
        std::snprintf(number, sizeof number, "1000000000%02d", i);
        AddAccount("11112222", Chequing, number);
    }
    EXPECT_EQ(linklist_GetNumberOfAccounts(head), 12);
}

struct AccountInfoCase {
    int8_t type;
    const char* typeName;  // null: the buffer keeps what it held
};

// An unknown type code is not a failure: the call still returns 0 and writes the account number,
// and only the type name is left alone. A caller must therefore fill the type buffer beforehand if
// it may meet such codes.
TEST_F(RecordsTest, GetAccountInfoWritesTheTypeNameOfKnownCodesOnly) {
    const AccountInfoCase cases[] = {
        {0, "Chequing"}, {1, "Savings"}, {2, "Credit card"}, {3, "Line of credit"},
        {4, nullptr},    {7, nullptr},   {-1, nullptr},      {127, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        records_FreeList(head);
        AddCustomer("11112222");
        AddAccount("11112222", c.type, "100000000001");
        // Both buffers start with a recognisable text, so a buffer that was written can be told
        // from one that was skipped. The number's filler has twelve characters, the length of a
        // real account number.
        char typeName[kAccountTypeNameSize] = "untouched";
        char number[kAccountNumberLength + 1] = "xxxxxxxxxxxx";
        EXPECT_EQ(linklist_GetAccountInfo(head, 0, typeName, number), 0);
        EXPECT_STREQ(typeName, c.typeName ? c.typeName : "untouched");
        EXPECT_STREQ(number, "100000000001");
    }
}

// Index 0 is the account added last, so an index refers to a different account as soon as another
// one is added.
TEST_F(RecordsTest, GetAccountInfoCountsFromTheNewest) {
    AddCustomer("11112222");
    AddAccount("11112222", Chequing, "100000000001");
    AddAccount("11112222", Savings, "100000000002");
    AddAccount("11112222", LineOfCredit, "100000000003");
    const std::pair<const char*, const char*> expected[] = {{"Line of credit", "100000000003"},
                                                            {"Savings", "100000000002"},
                                                            {"Chequing", "100000000001"}};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        char typeName[kAccountTypeNameSize] = "";
        char number[kAccountNumberLength + 1] = "";
        EXPECT_EQ(linklist_GetAccountInfo(head, index, typeName, number), 0);
        EXPECT_STREQ(typeName, expected[index].first);
        EXPECT_STREQ(number, expected[index].second);
    }
    char typeName[kAccountTypeNameSize] = "untouched";
    char number[kAccountNumberLength + 1] = "untouched";
    // Without a customer the result is -1 and neither buffer is written, so the caller still holds
    // its earlier texts.
    EXPECT_EQ(linklist_GetAccountInfo(nullptr, 0, typeName, number), -1);
    EXPECT_STREQ(typeName, "untouched");
    EXPECT_STREQ(number, "untouched");
}

// A null customer gives 1 and leaves the caller's string as it was. Otherwise the result is 0 and
// the string is replaced by the stored PIN at its full length, six characters here.
TEST_F(RecordsTest, GetPINCopiesTheStoredTextWhole) {
    std::string pin = "untouched";
    EXPECT_EQ(linklist_GetPIN(nullptr, pin), 1);
    EXPECT_EQ(pin, "untouched");
    AddCustomer("11112222", "123456");
    EXPECT_EQ(linklist_GetPIN(head, pin), 0);
    EXPECT_EQ(pin, "123456");
}

// The result has three values: 0 for enabled, 1 for disabled and 2 for no customer. The flag byte
// is compared with exactly 1, so flags 2 and 255 count as enabled. A stored flag of 2 gives 0 and
// must not be confused with the result 2.
TEST_F(RecordsTest, OnlyTheValueOneIsDisabled) {
    EXPECT_EQ(linklist_IsCardDisabled(nullptr), 2);
    AddCustomer("11112222");
    const std::pair<uint8_t, int> cases[] = {{0, 0}, {1, 1}, {2, 0}, {255, 0}};
    for (const auto& [flag, status] : cases) {
        head->cardDisabled = flag;
        EXPECT_EQ(linklist_IsCardDisabled(head), status) << static_cast<int>(flag);
    }
}

// --- balances and the day's total ----------------------------------------------------------

struct BalanceCase {
    const char* name;
    bool withCustomer;
    const char* account;
    int availableStatus;
    double available;  // the result afterwards (99 when untouched)
    int totalStatus;
    double total;  // the total is set to 0 before anything is looked up
};

// Account 100000000002 has 41.10 available and two cheques of 100 and 50 on hold, so its total is
// 191.10. The other account has no cheques, and both of its figures are 41.10.
TEST_F(RecordsTest, AvailableAndTotalBalances) {
    AddCustomer("11112222");
    AddAccount("11112222", Chequing, "100000000001", 41.10);
    AddAccount("11112222", Savings, "100000000002", 41.10);
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000002", 100.0));
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000002", 50.0));
    const BalanceCase cases[] = {
        {.name = "no cheques: equal",
         .withCustomer = true,
         .account = "100000000001",
         .availableStatus = 0,
         .available = 41.10,
         .totalStatus = 0,
         .total = 41.10},
        {.name = "cheques count in the total only",
         .withCustomer = true,
         .account = "100000000002",
         .availableStatus = 0,
         .available = 41.10,
         .totalStatus = 0,
         .total = 41.10 + 150.0},
        {.name = "no such account",
         .withCustomer = true,
         .account = "100000000009",
         .availableStatus = 2,
         .available = 99,
         .totalStatus = 2,
         .total = 0.0},
        {.name = "no customer",
         .withCustomer = false,
         .account = "100000000001",
         .availableStatus = 1,
         .available = 99,
         .totalStatus = 1,
         .total = 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Customer* customer = c.withCustomer ? head : nullptr;
        // 99 is no row's real balance. On a failed lookup available must still be 99, while total
        // must have become 0.0, so a caller cannot read a total of 0 as success without looking at
        // the status.
        double available = 99;
        double total = 99;
        // Both calls stay silent even for a null customer, whereas linklist_AdjustBalance prints a
        // line in that case.
        const std::string output = Printed([&] {
            EXPECT_EQ(linklist_GetAvailableBalance(customer, c.account, available),
                      c.availableStatus);
            EXPECT_EQ(linklist_GetTotalBalance(customer, c.account, total), c.totalStatus);
        });
        EXPECT_EQ(output, "");
        // Compared within a few units in the last place, because 41.10 is not exact in binary and
        // adding the cheques one at a time may round differently from adding 150 at once.
        EXPECT_DOUBLE_EQ(available, c.available);
        EXPECT_DOUBLE_EQ(total, c.total);
    }
}

// One adjustment of an account that starts at 100. The balance is what it must hold afterwards, so
// failing rows expect 100 again.
struct AdjustCase {
    const char* name;
    bool withCustomer;
    const char* account;
    double amount;
    int status;
    double balance;
    const char* output;
};

// A debit is a negative amount, and nothing stops it at zero: 100 - 150 gives -50 with status 0. A
// missing account and a missing customer both give 1, so the status cannot tell them apart; only
// the second prints a line.
TEST_F(RecordsTest, AdjustBalanceHasNoLimit) {
    const AdjustCase cases[] = {
        {.name = "credit",
         .withCustomer = true,
         .account = "100000000001",
         .amount = 25.5,
         .status = 0,
         .balance = 125.5,
         .output = ""},
        {.name = "debit",
         .withCustomer = true,
         .account = "100000000001",
         .amount = -40.0,
         .status = 0,
         .balance = 60.0,
         .output = ""},
        {.name = "debit past zero",
         .withCustomer = true,
         .account = "100000000001",
         .amount = -150.0,
         .status = 0,
         .balance = -50.0,
         .output = ""},
        {.name = "no such account",
         .withCustomer = true,
         .account = "100000000009",
         .amount = 5.0,
         .status = 1,
         .balance = 100.0,
         .output = ""},
        {.name = "no customer",
         .withCustomer = false,
         .account = "100000000001",
         .amount = 5.0,
         .status = 1,
         .balance = 100.0,
         .output = "linklist_FindAccountWithinCustomer: NULL passed in.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records_FreeList(head);
        AddCustomer("11112222");
        Account* account = AddAccount("11112222", Chequing, "100000000001", 100.0);
        // -7 matches no expected status, so a call that did not assign it would be noticed.
        int status = -7;
        EXPECT_EQ(Printed([&] {
                      status = linklist_AdjustBalance(c.withCustomer ? head : nullptr, c.account,
                                                      c.amount);
                  }),
                  c.output);
        EXPECT_EQ(status, c.status);
        EXPECT_DOUBLE_EQ(account->balance, c.balance);
    }
}

// Each call adds to the day's sum: 40 and then 20.5 give 60.5, which binary holds exactly, so
// plain equality works. With no customer both calls return 1 and the reader leaves the caller's
// variable at 99.
TEST_F(RecordsTest, WithdrawnTodayAddsUp) {
    double amount = 99;
    EXPECT_EQ(linklist_AddWithdrawnToday(nullptr, 5.0), 1);
    EXPECT_EQ(linklist_GetWithdrawnToday(nullptr, amount), 1);
    EXPECT_EQ(amount, 99);
    AddCustomer("11112222");
    EXPECT_EQ(linklist_GetWithdrawnToday(head, amount), 0);
    EXPECT_EQ(amount, 0.0);
    EXPECT_EQ(linklist_AddWithdrawnToday(head, 40.0), 0);
    EXPECT_EQ(linklist_AddWithdrawnToday(head, 20.5), 0);
    EXPECT_EQ(linklist_GetWithdrawnToday(head, amount), 0);
    EXPECT_EQ(amount, 60.5);
}

// --- failed PINs ---------------------------------------------------------------------------

TEST_F(RecordsTest, FailedPINPrintsItsLineThenTheDumpFromThatCustomerOn) {
    Customer* first = AddCustomer("11110001");
    Customer* second = AddCustomer("11110002");
    Customer* third = AddCustomer("11110003");
    // The third customer was added last and is therefore the head. A dump started from a record
    // shows that record and the older ones behind it, so the first customer shows one card and the
    // third shows all three.
    const struct {
        Customer* customer;
        std::vector<std::string> dumped;
    } cases[] = {
        {first, {"11110001"}},
        {second, {"11110002", "11110001"}},
        {third, {"11110003", "11110002", "11110001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.customer->cardNumber);
        // Must come before the comparison dump below, because the dump inside the output already
        // shows the raised count. Taken the other way round, the two texts would differ in
        // PINAttemptsToday.
        const std::string output = Printed([&] { IncrementFailedPIN(c.customer); });
        char line[128];
        // The pointer is formatted with the same %p conversion, so the comparison does not depend
        // on how the platform writes addresses. %p takes a void pointer, hence the cast.
        std::snprintf(line, sizeof line, "IncrementFailedPIN Card Number: %s, customer=%p\n",
                      c.customer->cardNumber, static_cast<void*>(c.customer));
        const std::string dump = Printed([&] { linklist_debug_printList(c.customer); });
        EXPECT_EQ(output, line + dump);
        EXPECT_EQ(DumpedCards(dump), c.dumped);
        EXPECT_NE(dump.find("\tPINAttemptsToday=1\n"), std::string::npos);
    }
}

// The card stays enabled after one and two failures and is disabled at the third. Later failures
// keep it disabled and still raise the count.
TEST_F(RecordsTest, TheThirdFailedPINLocksAndTheCountStopsAt127) {
    AddCustomer("11112222");
    const std::pair<int, int> steps[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}};
    for (const auto& [attempts, disabled] : steps) {
        // The text is not needed here; wrapping the call keeps its dump out of the test's own
        // output.
        Printed([&] { IncrementFailedPIN(head); });
        EXPECT_EQ(head->PINAttemptsToday, attempts);
        EXPECT_EQ(head->cardDisabled, disabled) << attempts;
    }
    // Set close to the top so that the limit is reached in two steps: 126, 127, then 127 twice
    // more. 127 is the largest value a signed byte holds, and a count that wrapped to a negative
    // number would no longer look like three or more failures.
    head->PINAttemptsToday = 125;
    for (int expected : {126, 127, 127, 127}) {
        const std::string output = Printed([&] { IncrementFailedPIN(head); });
        EXPECT_EQ(head->PINAttemptsToday, expected);
        EXPECT_EQ(head->cardDisabled, 1);
        EXPECT_NE(output.find("\tPINAttemptsToday=" + std::to_string(expected) + "\n"),
                  std::string::npos);
    }
}

// --- the dump ------------------------------------------------------------------------------

TEST_F(RecordsTest, DumpOfAnEmptyList) {
    // An empty list gives this one line instead of the usual heading and closing blank line.
    EXPECT_EQ(Printed([] { linklist_debug_printList(nullptr); }),
              "linklist_debug_printList: List empty.\n");
}

// Fixes the exact layout for one customer. The accounts come newest first with their cheques
// beneath them, balances carry six decimals and cheques two, and the PIN is shown as one star per
// character.
TEST_F(RecordsTest, DumpOfOneCustomer) {
    AddCustomer("57301946", "8217");
    AddAccount("57301946", Chequing, "880043219876", 41.10);
    AddAccount("57301946", Savings, "880043219877", 1520.25);
    ASSERT_TRUE(linklist_AddHeldCheque(head, "57301946", "880043219877", 300.0));
    head->PINAttemptsToday = 1;
    head->WithdrawnToday = 40.0;
    const std::string expected = "\n"
                                 "linklist_debug_printList:\n"
                                 "\n"
                                 "\tCard=57301946\n"
                                 "\tPIN=****\n"
                                 "\tPINAttemptsToday=1\n"
                                 "\tWithdrawnToday=$40.000000\n"
                                 "\tCard enabled\n"
                                 "\t-->\tSavings account:  $1520.250000\n"
                                 "\t\t\tAccount number: 880043219877\n"
                                 "\t\t\tCheque worth $300.00 on hold for 3 more days.\n"
                                 "\t-->\tChequing account:  $41.100000\n"
                                 "\t\t\tAccount number: 880043219876\n"
                                 "\t" +
                                 std::string(43, '-') +
                                 "\n"
                                 "\n";
    EXPECT_EQ(Printed([&] { linklist_debug_printList(head); }), expected);
}

// Type code 7 has no name, so its arrow and label are left out and the line begins with the space
// before the dollar sign. The PIN 9%s1 holds a printf conversion and must still come out as four
// stars, one per stored character.
TEST_F(RecordsTest, DumpOfLockedCardsOddTypesAndLongPINs) {
    AddCustomer("11110001", "123456");
    AddAccount("11110001", 7, "100000000007", -80.0);
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11110001", "100000000007", -5.0));
    // Has to happen before the second customer is added, because head then moves on and these
    // settings would land on the wrong record.
    head->cardDisabled = 1;
    head->PINAttemptsToday = 3;
    AddCustomer("11110002", "9%s1");
    AddAccount("11110002", CreditCard, "200000000002", 0.125);
    AddAccount("11110002", LineOfCredit, "200000000003", 0.0);
    const std::string rule = "\t" + std::string(43, '-') + "\n";
    const std::string expected = "\n"
                                 "linklist_debug_printList:\n"
                                 "\n"
                                 "\tCard=11110002\n"
                                 "\tPIN=****\n"
                                 "\tPINAttemptsToday=0\n"
                                 "\tWithdrawnToday=$0.000000\n"
                                 "\tCard enabled\n"
                                 "\t-->\tLine of credit account:  $0.000000\n"
                                 "\t\t\tAccount number: 200000000003\n"
                                 "\t-->\tCredit card account:  $0.125000\n"
                                 "\t\t\tAccount number: 200000000002\n" +
                                 rule +
                                 "\n"
                                 "\tCard=11110001\n"
                                 "\tPIN=******\n"
                                 "\tPINAttemptsToday=3\n"
                                 "\tWithdrawnToday=$0.000000\n"
                                 "\tCard __DISABLED__\n"
                                 " $-80.000000\n"
                                 "\t\t\tAccount number: 100000000007\n"
                                 "\t\t\tCheque worth $-5.00 on hold for 3 more days.\n" +
                                 rule + "\n";
    EXPECT_EQ(Printed([&] { linklist_debug_printList(head); }), expected);
}

// The dump written with the format strings themselves, one printf at a time.
std::string PrintfDump(const Customer* first) {
    std::string dump;
    char text[1024];
    // Appends the length snprintf returned, which is correct only while the piece fits in text.
    // The longest number here is -DBL_MAX with six decimals, 317 characters, so a piece stays well
    // below 1024.
    auto add = [&](int length) { dump.append(text, static_cast<size_t>(length)); };
    if (first == nullptr) return "linklist_debug_printList: List empty.\n";
    dump += "\nlinklist_debug_printList:\n";
    for (const Customer* c = first; c != nullptr; c = c->next) {
        const std::string stars(c->PIN.size(), '*');
        dump += "\n\tCard=" + std::string(c->cardNumber) + "\n\tPIN=" + stars;
        add(std::snprintf(text, sizeof text, "\n\tPINAttemptsToday=%i\n\tWithdrawnToday=$%lf\n",
                          c->PINAttemptsToday, c->WithdrawnToday));
        // Only the value 1 prints as disabled, the same rule linklist_IsCardDisabled follows.
        dump += c->cardDisabled == 1 ? "\tCard __DISABLED__\n" : "\tCard enabled\n";
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            // A null name means the code has none; the label is then skipped, but the amount and
            // account number are still written.
            if (const char* name = records_NameAccountType(a->accountType)) {
                dump += std::string("\t-->\t") + name + " account: ";
            }
            add(std::snprintf(text, sizeof text, " $%lf\n\t\t\tAccount number: %s\n", a->balance,
                              a->accountNumber));
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                add(std::snprintf(text, sizeof text,
                                  "\t\t\tCheque worth $%.2f on hold for %i more days.\n", h->amount,
                                  h->daysOnHold));
            }
        }
        dump += "\t-------------------------------------------\n";
    }
    return dump + "\n";
}

TEST_F(RecordsTest, DumpOfExtremeAmountsAndManyCardsIsWhatPrintfWrites) {
    // Amounts whose digits are easy to get wrong, on cards enough for several blocks of output.
    const double amounts[] = {-0.0,     0.125,     0.375,        1e16 + 2,     1e23,     -1e22,
                              DBL_MAX,  -DBL_MAX,  DBL_TRUE_MIN, 0.0000015,    -999.995, 1250.75,
                              HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")};
    // There are 16 amounts. The indexes below start at different offsets and wrap around with this
    // count, so the amounts are spread over balances, withdrawals and cheques.
    const size_t count = sizeof amounts / sizeof amounts[0];
    char card[16];
    char number[16];
    for (size_t i = 0; i < 3000; ++i) {
        // Adding the counter to 10000000 keeps the card at eight digits: the last one, 2999, gives
        // 10002999. Each card is distinct, so the calls by card text below reach the customer just
        // added.
        std::snprintf(card, sizeof card, "%08zu", 10000000 + i);
        Customer* customer = AddCustomer(card, i % 7 == 0 ? "123456789" : "1234");
        customer->WithdrawnToday = amounts[(i + 3) % count];
        customer->PINAttemptsToday = static_cast<int8_t>(i % 5 == 0 ? 127 : i % 4);
        // The flag cycles through 1, 0 and 2, so the dump must also print the value 2 as enabled.
        customer->cardDisabled = static_cast<uint8_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 0 : 2);
        for (size_t a = 0; a < i % 4; ++a) {
            // Four numbers are set aside per customer and a stays below four, so no two accounts
            // share one: customer 5 starts at 100000000020 and customer 6 at 100000000024. Each
            // has twelve digits, as linklist_add_account requires.
            std::snprintf(number, sizeof number, "%012zu", 100000000000 + 4 * i + a);
            AddAccount(card, static_cast<int8_t>(a * 3 % 6), number, amounts[(i + a) % count]);
            ASSERT_TRUE(linklist_AddHeldCheque(head, card, number, amounts[(i * 7 + a) % count]));
        }
    }
    const std::string dump = Printed([&] { linklist_debug_printList(head); });
    const std::string expected = PrintfDump(head);
    // Requires more than 262144 bytes, so the test fails if later changes make the dump too short
    // to span several blocks of output.
    ASSERT_GT(expected.size(), 4u << 16);
    // Must stop the test when the lengths differ, because std::mismatch below is given no end for
    // the expected text and would read past it if the dump were longer.
    ASSERT_EQ(dump.size(), expected.size());
    // Comparing to a bool keeps two very long texts out of the failure message, which gives the
    // offset of the first differing byte instead.
    EXPECT_TRUE(dump == expected)
        << "the dump differs from printf's at byte "
        << std::mismatch(dump.begin(), dump.end(), expected.begin()).first - dump.begin();
}

// --- end of day ----------------------------------------------------------------------------

struct DayCase {
    const char* name;
    std::vector<int> days;  // days on hold before the pass, newest cheque first
    ChequeList remaining;   // after the pass
    double cleared;         // the amounts that reached the balance
};

// The cheque at position i holds 2^i dollars, so the balance tells which ones cleared.
TEST_F(RecordsTest, EndOfDayUnlinksEveryClearedChequeOfAnAccount) {
    // Days are listed before the pass, which takes one from each; a cheque that reaches 0 is
    // unlinked and credited. In the row "middle two", the cheques hold 1, 2, 4 and 8 dollars: the
    // 2 and the 4 clear for 6, and the 1 and the 8 stay with 2 days and 1 day. Neighbouring
    // cheques matter because unlinking one must not make the walk skip the next.
    const DayCase cases[] = {
        {.name = "no cheques", .days = {}, .remaining = {}, .cleared = 0},
        {.name = "none clears", .days = {3, 2}, .remaining = {{2, 1}, {1, 2}}, .cleared = 0},
        {.name = "head clears", .days = {1, 3}, .remaining = {{2, 2}}, .cleared = 1},
        {.name = "middle clears", .days = {3, 1, 2}, .remaining = {{2, 1}, {1, 4}}, .cleared = 2},
        {.name = "last clears", .days = {3, 2, 1}, .remaining = {{2, 1}, {1, 2}}, .cleared = 4},
        {.name = "two side by side", .days = {1, 1}, .remaining = {}, .cleared = 3},
        {.name = "two apart", .days = {1, 3, 1}, .remaining = {{2, 2}}, .cleared = 5},
        {.name = "middle two", .days = {3, 1, 1, 2}, .remaining = {{2, 1}, {1, 8}}, .cleared = 6},
        {.name = "every one", .days = {1, 1, 1}, .remaining = {}, .cleared = 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records_FreeList(head);
        AddCustomer("11112222");
        Account* account = AddAccount("11112222", Chequing, "100000000001", 1000.0);
        // Cheques are put in front, so they are added from the last position to the first, leaving
        // the 1-dollar cheque at the head. The test before the decrement ends the unsigned
        // countdown at 0 without wrapping and skips the loop when there are no days.
        for (size_t i = c.days.size(); i-- > 0;) {
            ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000001",
                                               static_cast<double>(1 << i)));
        }
        size_t i = 0;
        // A held cheque starts at 3 days, so the row's values are written over the finished list.
        // The walk and the table are both newest first, which lets one index pair them up.
        for (HeldCheque* h = account->heldCheques; h != nullptr; h = h->next) {
            h->daysOnHold = static_cast<int8_t>(c.days[i++]);
        }
        std::string output;
        int status = -1;
        output = Printed([&] { status = linklist_IncrementDay(head); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "");
        EXPECT_EQ(Cheques(account), c.remaining);
        // Whole dollars this small are exact in a double, so equality is exact too.
        EXPECT_EQ(account->balance, 1000.0 + c.cleared);
    }
}

TEST_F(RecordsTest, EndOfDayKeepsEachAccountsChequesToItself) {
    // Newest first: a hidden duplicate of 11112222 comes after the card that hides it.
    Customer* otherCustomer = AddCustomer("99990000");
    Account* other = AddAccount("99990000", Chequing, "900000000001", 0);
    Customer* hidden = AddCustomer("11112222");
    // Has to be added before the next customer with this card exists. Accounts are attached by
    // card text to the newest match, so afterwards this record could not be reached that way.
    Account* hiddenAccount = AddAccount("11112222", Chequing, "100000000001", 0);
    Customer* visible = AddCustomer("11112222");
    Account* second = AddAccount("11112222", Chequing, "100000000002", 0);
    // Added after second, so it stands in front of it; the two are named in the order in which the
    // pass meets them.
    Account* first = AddAccount("11112222", Savings, "100000000003", 0);
    ASSERT_NE(visible, hidden);

    // Links cheques straight onto the account, since linklist_AddHeldCheque finds its target by
    // card and could not reach the hidden record. It goes through the given list backwards and
    // puts each cheque in front, so the list reads newest first. The nodes belong to the account
    // from then on.
    auto hold = [](Account* account, std::vector<std::pair<int, double>> cheques) {
        for (auto it = cheques.rbegin(); it != cheques.rend(); ++it) {
            HeldCheque* h =
                new HeldCheque{static_cast<int8_t>(it->first), it->second, account->heldCheques};
            account->heldCheques = h;
        }
    };
    hold(first, {{3, 1.0}, {2, 2.0}});   // its last cheque stays...
    hold(second, {{1, 4.0}, {3, 8.0}});  // ...and the next account's head clears
    hold(hiddenAccount, {{2, 16.0}, {1, 32.0}});
    hold(other, {{1, 64.0}, {1, 128.0}});
    for (Customer* c : {visible, hidden, otherCustomer}) {
        c->PINAttemptsToday = 2;
        c->WithdrawnToday = 500.0;
    }
    hidden->cardDisabled = 1;

    EXPECT_EQ(linklist_IncrementDay(head), 0);

    // Each cheque is a different power of two, so a sum credited to the wrong account would show.
    // The pass clears 4 into second, 32 into hiddenAccount and 64 + 128 = 192 into other, while
    // first gets nothing.
    EXPECT_EQ(Cheques(first), (ChequeList{{2, 1.0}, {1, 2.0}}));
    EXPECT_EQ(first->balance, 0.0);
    EXPECT_EQ(Cheques(second), (ChequeList{{2, 8.0}}));
    EXPECT_EQ(second->balance, 4.0);
    EXPECT_EQ(Cheques(hiddenAccount), (ChequeList{{1, 16.0}}));
    EXPECT_EQ(hiddenAccount->balance, 32.0);
    EXPECT_EQ(Cheques(other), ChequeList{});
    EXPECT_EQ(other->balance, 192.0);
    // Walks the links instead of looking cards up, so the hidden record is checked as well: its
    // attempts and withdrawals must be reset even though a lookup would not find it.
    for (const Customer* c = head; c != nullptr; c = c->next) {
        SCOPED_TRACE(c->cardNumber);
        EXPECT_EQ(c->PINAttemptsToday, 0);
        EXPECT_EQ(c->WithdrawnToday, 0.0);
    }
    EXPECT_EQ(hidden->cardDisabled, 1);  // a lock outlives the day
    EXPECT_EQ(visible->cardDisabled, 0);
}

// Follows two cheques held one day apart. The 100 counts down 3, 2, 1 and clears at the third
// pass, giving 10 + 100 = 110; the 50 runs one pass behind and clears at the fourth, giving 160.
TEST_F(RecordsTest, AChequeClearsAtTheThirdPassAfterItWasHeld) {
    AddCustomer("11112222");
    Account* account = AddAccount("11112222", Chequing, "100000000001", 10.0);
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000001", 100.0));  // day 1
    linklist_IncrementDay(head);
    ASSERT_TRUE(linklist_AddHeldCheque(head, "11112222", "100000000001", 50.0));  // day 2
    linklist_IncrementDay(head);
    // After two passes the older cheque has 1 day left and the newer one 2, and the balance is
    // still the opening 10. A cheque with 1 day left is not yet credited.
    EXPECT_EQ(Cheques(account), (ChequeList{{2, 50.0}, {1, 100.0}}));
    EXPECT_EQ(account->balance, 10.0);
    linklist_IncrementDay(head);
    EXPECT_EQ(Cheques(account), (ChequeList{{1, 50.0}}));
    EXPECT_EQ(account->balance, 110.0);
    linklist_IncrementDay(head);
    EXPECT_EQ(Cheques(account), ChequeList{});
    EXPECT_EQ(account->balance, 160.0);
    // A day with no customers is not an error, so the result is 0, as for a filled list.
    EXPECT_EQ(linklist_IncrementDay(nullptr), 0);  // an empty list
}

}  // namespace
