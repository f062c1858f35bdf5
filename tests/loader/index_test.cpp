// The card index: every lookup through it gives exactly the customer that the walk from the
// same head gives (the newest with that number), also after customers are added, when the
// head is another list or a record inside the list, and after a list was freed; the reader
// and the service layer print and find the same with it as without it. The account index
// likewise gives the account that the walk of the customer's accounts gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "loader/database.h"
#include "loader/index.h"
#include "records/records.h"
#include "support/plain_reader.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

class CardIndexTest : public ::testing::Test {
protected:
    // References into lists_ stay valid: no test makes more lists than this.
    void SetUp() override { lists_.reserve(8); }

    void TearDown() override {
        for (Customer*& head : lists_) {
            if (customerList == head) customerList = nullptr;
            records_FreeList(head);
        }
    }

    // A new list of customers with these card numbers, added in this order (so the last
    // comes first). Freed at the end of the test.
    Customer*& List(const std::vector<const char*>& cards) {
        lists_.push_back(nullptr);
        Customer*& head = lists_.back();
        for (const char* card : cards) Add(head, card);
        return head;
    }

    static Customer* Add(Customer*& head, const char* card) {
        Customer* customer = linklist_CreateCustomerList(head, card, "1234");
        if (customer != nullptr) head = customer;
        return customer;
    }

    // The nth record from the head (0 is the head).
    static Customer* At(Customer* head, int position) {
        for (int i = 0; i < position; ++i) head = head->next;
        return head;
    }

    // Every lookup through `index` from `head` gives what the walk gives.
    static void ExpectSameAsWalk(Customer* head, const CustomerIndex& index,
                                 const std::vector<const char*>& cards) {
        for (const char* card : cards) {
            SCOPED_TRACE(card == nullptr ? "(null)" : card);
            EXPECT_EQ(index_FindCustomer(index, head, card), linklist_FindCustomer(head, card));
        }
    }

    std::vector<Customer*> lists_;
};

// Card numbers the lookups try: present, duplicated, absent, prefixes and extensions of
// present ones, other lengths, and none at all.
const std::vector<const char*> kProbes = {
    "11110000", "22220000",  "33330000", "44440000", "99990000",
    "1111000",  "111100000", "1111000 ", "",         nullptr,
};

TEST_F(CardIndexTest, DuplicateCardsGiveTheNewestAsTheWalkDoes) {
    Customer*& head = List({"11110000", "22220000", "11110000", "33330000", "22220000"});
    CustomerIndex index;
    index_Follow(index, head);
    ASSERT_TRUE(index_Covers(index, head));

    EXPECT_EQ(index_FindCustomer(index, head, "11110000"), At(head, 2));
    EXPECT_EQ(index_FindCustomer(index, head, "22220000"), At(head, 0));
    EXPECT_EQ(index_FindCustomer(index, head, "33330000"), At(head, 1));
    EXPECT_EQ(index_FindCustomer(index, head, "99990000"), nullptr);
    ExpectSameAsWalk(head, index, kProbes);

    // The hidden records stay in the list, in their order.
    std::vector<std::string> order;
    for (const Customer* c = head; c != nullptr; c = c->next) order.push_back(c->cardNumber);
    EXPECT_EQ(order, (std::vector<std::string>{"22220000", "33330000", "11110000", "22220000",
                                               "11110000"}));
}

TEST_F(CardIndexTest, CustomersAddedAfterLookupsAreFound) {
    Customer*& head = List({"11110000", "22220000"});
    CustomerIndex index;
    index_Follow(index, head);
    Customer* const oldHead = head;
    const Customer* firstB = index_FindCustomer(index, head, "22220000");

    // One in front of the indexed head, then several at once with a duplicate among them.
    Customer* newB = Add(head, "22220000");
    EXPECT_EQ(index_FindCustomer(index, head, "22220000"), newB) << "walks until re-indexed";
    index_Follow(index, head);
    EXPECT_TRUE(index_Covers(index, head));
    EXPECT_EQ(index_FindCustomer(index, head, "22220000"), newB);

    Add(head, "33330000");
    Add(head, "11110000");
    Customer* newest11 = Add(head, "11110000");
    Customer* newest33 = Add(head, "33330000");
    index_Follow(index, head);
    EXPECT_EQ(index_FindCustomer(index, head, "11110000"), newest11);
    EXPECT_EQ(index_FindCustomer(index, head, "33330000"), newest33);
    ExpectSameAsWalk(head, index, kProbes);

    // The old head is now a record inside the list: lookups from it walk and find the old ones.
    EXPECT_FALSE(index_Covers(index, oldHead));
    EXPECT_EQ(index_FindCustomer(index, oldHead, "22220000"), firstB);
    ExpectSameAsWalk(oldHead, index, kProbes);
}

TEST_F(CardIndexTest, RefusedCustomersLeaveListAndIndexAsTheyWere) {
    Customer*& head = List({"11110000"});
    CustomerIndex index;
    index_Follow(index, head);
    Customer* const before = head;

    StdoutCapture capture;
    for (const char* card : {"1111000", "111100000"}) {
        EXPECT_EQ(Add(head, card), nullptr);
        index_Follow(index, head);
    }
    EXPECT_EQ(capture.Finish(), "linklist_CreateCustomerList: Invalid card number passed in.\n"
                                "linklist_CreateCustomerList: Invalid card number passed in.\n");
    EXPECT_EQ(head, before);
    EXPECT_TRUE(index_Covers(index, head));
    ExpectSameAsWalk(head, index, kProbes);

    // The same refusals in a file, and a line without its PIN, which is not read at all.
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", "AddCustomer 11110000 1234\n"
                                                         "AddCustomer 1111000 1234\n"
                                                         "AddCustomer 111100000 1234\n"
                                                         "AddCustomer 22220000\n");
    Customer*& read = List({});
    CustomerIndex readIndex;
    StdoutCapture readCapture;
    ASSERT_EQ(db_ReadFile(path.c_str(), read, readIndex), LoadStatus::Read);
    const std::string output = readCapture.Finish();
    EXPECT_EQ(output.substr(0, output.find("\nlinklist_debug_printList:")),
              "linklist_CreateCustomerList: Invalid card number passed in.\n"
              "linklist_CreateCustomerList: Invalid card number passed in.\n"
              "Invalid database input line: AddCustomer 22220000\n\n");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->next, nullptr);
    EXPECT_TRUE(index_Covers(readIndex, read));
    ExpectSameAsWalk(read, readIndex, kProbes);
    EXPECT_EQ(index_FindCustomer(readIndex, read, "22220000"), nullptr);
}

TEST_F(CardIndexTest, AnotherHeadIsWalkedNotLookedUp) {
    Customer*& first = List({"11110000", "22220000"});
    Customer*& second = List({"22220000", "11110000", "22220000"});
    CustomerIndex index;
    index_Follow(index, first);

    EXPECT_FALSE(index_Covers(index, second));
    EXPECT_EQ(index_FindCustomer(index, second, "22220000"), At(second, 0));
    EXPECT_EQ(index_FindCustomer(index, second->next, "22220000"), At(second, 2));
    EXPECT_EQ(index_FindCustomer(index, nullptr, "11110000"), nullptr);
    ExpectSameAsWalk(second, index, kProbes);
    ExpectSameAsWalk(second->next, index, kProbes);
}

TEST_F(CardIndexTest, AnIndexOfAFreedListIsNotTrusted) {
    Customer*& head = List({"11110000"});
    CustomerIndex index;
    index_Follow(index, head);
    Customer* const freedAddress = head;
    records_FreeList(head);

    // A new list whose head may well reuse the freed record's address.
    Customer* fresh = Add(head, "22220000");
    SCOPED_TRACE(fresh == freedAddress ? "same address reused" : "new address");
    EXPECT_FALSE(index_Covers(index, head));
    EXPECT_EQ(index_FindCustomer(index, head, "22220000"), fresh);
    EXPECT_EQ(index_FindCustomer(index, head, "11110000"), nullptr);
    index_Follow(index, head);
    EXPECT_TRUE(index_Covers(index, head));
    ExpectSameAsWalk(head, index, kProbes);
}

// Many additions with few card numbers, lookups from every head in between, the index kept in
// step only now and then.
TEST_F(CardIndexTest, RandomAdditionsAndLookupsMatchTheWalk) {
    const std::vector<const char*> cards = {"11110000", "22220000", "33330000",
                                            "44440000", "55550000", "66660000"};
    std::mt19937 random(7);
    Customer*& head = List({});
    CustomerIndex index;
    std::vector<Customer*> heads = {nullptr};
    for (int step = 0; step < 600; ++step) {
        switch (random() % 4) {
            case 0:
            case 1:
                Add(head, cards[random() % cards.size()]);
                heads.push_back(head);
                break;
            case 2: index_Follow(index, head); break;
            case 3: {
                Customer* from = heads[random() % heads.size()];
                const char* card = cards[random() % cards.size()];
                ASSERT_EQ(index_FindCustomer(index, from, card), linklist_FindCustomer(from, card))
                    << "step " << step;
                break;
            }
        }
    }
    index_Follow(index, head);
    ExpectSameAsWalk(head, index, cards);
}

// A file whose lines name cards long after they were added, with duplicate cards and accounts
// and every kind of failing line: reading it (with the index) prints exactly what carrying out
// its lines one by one on a plain head (walking) prints, dump included.
TEST_F(CardIndexTest, ReaderPrintsWhatThePlainReadingPrints) {
    const std::string file = "AddCustomer 11110000 1111\n"
                             "AddCustomer 22220000 2222\n"
                             "AddCustomer 33330000 3333\n"
                             "AddAccount 11110000 0 100000000001\n"
                             "AddCash 33330000 300000000001 5\n"  // no such account yet: silent
                             "AddAccount 33330000 1 300000000001\n"
                             "AddCustomer 11110000 9999\n"           // hides the first 11110000
                             "AddAccount 11110000 2 100000000001\n"  // goes to the newer one
                             "AddCash 11110000 100000000001 40\n"
                             "AddCheque 22220000 200000000001 7\n"  // 22220000 has no account
                             "AddAccount 22220000 0 200000000001\n"
                             "AddAccount 22220000 3 200000000001\n"  // a duplicate account number
                             "AddCash 22220000 200000000001 12.5\n"
                             "AddCheque 22220000 200000000001 7\n"
                             "AddCheque 44440000 400000000001 7\n"  // unknown card
                             "AddCash 44440000 400000000001 7\n"
                             "AddAccount 44440000 0 400000000001\n"
                             "AddCustomer 4444000 1234\n"  // refused
                             "AddAccount 4444000 0 400000000001\n"
                             "AddCash 33330000 300000000001 -80\n"
                             "AddCustomer 33330000 3333\n";
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", file);
    Customer*& read = List({});
    CustomerIndex index;
    StdoutCapture readCapture;
    ASSERT_EQ(db_ReadFile(path.c_str(), read, index), LoadStatus::Read);
    const std::string readOutput = readCapture.Finish();
    EXPECT_TRUE(index_Covers(index, read));

    Customer*& walked = List({});
    StdoutCapture walkCapture;
    plain_reader::Read(file, walked);
    const std::string walkOutput = walkCapture.Finish();

    EXPECT_EQ(readOutput, walkOutput);
    EXPECT_NE(readOutput.find("Couldn't find customer"), std::string::npos);
    ExpectSameAsWalk(read, index, kProbes);
}

// A file with a card of many accounts (duplicate numbers among them, accounts added between
// the money lines), more lines than one batch and more bytes than one block, long lines, CR LF
// pairs, NUL bytes and every kind of failing line: the reader prints exactly what carrying out
// its lines one by one on a plain head prints.
TEST_F(CardIndexTest, ReaderWithManyAccountsPrintsWhatThePlainReadingPrints) {
    std::mt19937 random(11);
    std::string file = "AddCustomer 11110000 1111\nAddCustomer 22220000 2222\n";
    char line[256];
    int length = 0;
    auto number = [&](int account) {
        static char text[16];
        std::snprintf(text, sizeof text, "%012d", 100000000 + account);
        return text;
    };
    for (int i = 0; i < 16000; ++i) {
        const char* card = random() % 8 == 0 ? "22220000" : "11110000";
        const int account = static_cast<int>(random() % 400);
        const char* const at = number(account);
        const int a = static_cast<int>(random() % 900);
        const int b = static_cast<int>(random() % 100);
        switch (random() % 9) {
            case 0:
            case 1:
                length = std::snprintf(line, sizeof line, "AddAccount %s %d %s\n", card, b % 5, at);
                break;
            case 2:
                length =
                    std::snprintf(line, sizeof line, "AddCheque %s %s %d.%02d\r\n", card, at, a, b);
                break;
            case 3:
                length = std::snprintf(line, sizeof line, "AddCash %s %s nan\n", card, at);
                break;
            case 4:
                // A newer customer with the card now and then.
                length = a % 50 == 0
                             ? std::snprintf(line, sizeof line, "AddCustomer %s 3333\n", card)
                             : std::snprintf(line, sizeof line, "// %s\n", card);
                break;
            case 5:
                length = std::snprintf(line, sizeof line, "AddCash %s %s 1%c5 %s\n", card, at,
                                       b % 2 ? '.' : '\0', std::string(a % 200, 'r').c_str());
                break;
            default:
                length = std::snprintf(line, sizeof line, "AddCash %s %s -%d.5\n", card, at, b);
                break;
        }
        // Every byte written, the NUL of an amount among them.
        file.append(line, static_cast<size_t>(length));
    }
    file += "AddCash 11110000 " + std::string(number(7)) + " 2";  // no line feed at the end
    ASSERT_GT(file.size(), 2u << 18);

    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", file);
    Customer*& read = List({});
    CustomerIndex index;
    StdoutCapture readCapture;
    ASSERT_EQ(db_ReadFile(path.c_str(), read, index), LoadStatus::Read);
    const std::string readOutput = readCapture.Finish();

    Customer*& walked = List({});
    StdoutCapture walkCapture;
    plain_reader::Read(file, walked);
    const std::string walkOutput = walkCapture.Finish();

    EXPECT_EQ(readOutput.size(), walkOutput.size());
    EXPECT_TRUE(readOutput == walkOutput) << "the outputs differ";
    EXPECT_GT(linklist_GetNumberOfAccounts(linklist_FindCustomer(read, "11110000")),
              kAccountWalkLimit);
}

// --- the account index -----------------------------------------------------------------------

class AccountIndexTest : public CardIndexTest {
protected:
    static Account* AddAccount(Customer* head, const char* card, const std::string& number) {
        Customer* customer = linklist_add_account(head, card, 0, number.c_str());
        return customer != nullptr ? customer->accounts : nullptr;
    }

    // Every lookup through `accounts` gives what the walk of the customer's accounts gives.
    static void ExpectSameAsWalk(Customer* customer, AccountIndex& accounts,
                                 const std::vector<std::string>& numbers) {
        for (const std::string& number : numbers) {
            SCOPED_TRACE(number);
            EXPECT_EQ(index_FindAccount(accounts, customer, number.c_str()),
                      linklist_FindAccountWithinCustomer(customer, number.c_str()));
        }
    }

    static std::string Number(int account) {
        char text[16];
        std::snprintf(text, sizeof text, "%012d", 100000000 + account);
        return text;
    }

    // Numbers the lookups try: every one used, absent ones, a prefix, an extension and
    // other lengths.
    static std::vector<std::string> Probes(int used) {
        std::vector<std::string> probes;
        for (int i = 0; i <= used + 2; ++i) probes.push_back(Number(i));
        probes.push_back(Number(1).substr(0, 11));
        probes.push_back(Number(1) + "0");
        probes.push_back("");
        probes.push_back("1000000000001 ");
        return probes;
    }
};

TEST_F(AccountIndexTest, DuplicateNumbersGiveTheNewestAsTheWalkDoes) {
    for (const int count : {1, kAccountWalkLimit, kAccountWalkLimit + 1, 200}) {
        SCOPED_TRACE(count);
        Customer*& head = List({"11110000"});
        // Each number twice, the second time later: the later one is the newer.
        std::vector<Account*> newest(count);
        for (int i = 0; i < count; ++i) AddAccount(head, "11110000", Number(i));
        for (int i = 0; i < count; i += 2) newest[i] = AddAccount(head, "11110000", Number(i));
        AccountIndex accounts;
        for (int i = 0; i < count; i += 2) {
            EXPECT_EQ(index_FindAccount(accounts, head, Number(i).c_str()), newest[i]);
        }
        ExpectSameAsWalk(head, accounts, Probes(count));
    }
}

TEST_F(AccountIndexTest, AccountsAddedAfterLookupsAreFound) {
    Customer*& head = List({"11110000"});
    for (int i = 0; i < 50; ++i) AddAccount(head, "11110000", Number(i));
    AccountIndex accounts;
    ExpectSameAsWalk(head, accounts, Probes(50));
    // One added in front, hiding an older one; then several at once, hiding each other.
    Account* hiding = AddAccount(head, "11110000", Number(10));
    EXPECT_EQ(index_FindAccount(accounts, head, Number(10).c_str()), hiding);
    AddAccount(head, "11110000", Number(60));
    AddAccount(head, "11110000", Number(20));
    Account* newest = AddAccount(head, "11110000", Number(20));
    AddAccount(head, "11110000", Number(61));
    EXPECT_EQ(index_FindAccount(accounts, head, Number(20).c_str()), newest);
    ExpectSameAsWalk(head, accounts, Probes(62));
    // A newer customer with the same card is another customer: its own accounts.
    Customer* newer = Add(head, "11110000");
    for (int i = 0; i < 30; ++i) AddAccount(head, "11110000", Number(i * 3));
    ExpectSameAsWalk(newer, accounts, Probes(90));
    ExpectSameAsWalk(newer->next, accounts, Probes(62));
}

TEST_F(AccountIndexTest, RandomAdditionsAndLookupsMatchTheWalk) {
    std::mt19937 random(5);
    Customer*& head = List({"11110000", "22220000", "33330000"});
    AccountIndex accounts;
    const char* const cards[] = {"11110000", "22220000", "33330000"};
    for (int step = 0; step < 5000; ++step) {
        // 11110000 gets most accounts, 33330000 few: both kinds of card, from few to many.
        const char* card = cards[random() % 7 % 3];
        if (random() % 3 == 0) {
            AddAccount(head, card, Number(static_cast<int>(random() % 300)));
        } else {
            Customer* customer = linklist_FindCustomer(head, card);
            const std::string number = Number(static_cast<int>(random() % 310));
            ASSERT_EQ(index_FindAccount(accounts, customer, number.c_str()),
                      linklist_FindAccountWithinCustomer(customer, number.c_str()))
                << "step " << step;
        }
    }
}

TEST_F(AccountIndexTest, MissingArgumentsAndFreedListsAnswerAsTheWalk) {
    AccountIndex accounts;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Customer*& head = List({"11110000"});
        for (int i = 0; i < 40; ++i) AddAccount(head, "11110000", Number(i * (round + 1)));
        ExpectSameAsWalk(head, accounts, Probes(40 * (round + 1)));
        // Freed, and a new list may take the same addresses: the tables must not answer for it.
        records_FreeList(head);
    }
    Customer*& head = List({"11110000"});
    AddAccount(head, "11110000", Number(1));
    StdoutCapture capture;
    EXPECT_EQ(index_FindAccount(accounts, nullptr, Number(1).c_str()), nullptr);
    EXPECT_EQ(index_FindAccount(accounts, head, nullptr), nullptr);
    EXPECT_EQ(capture.Finish(), "linklist_FindAccountWithinCustomer: NULL passed in.\n"
                                "linklist_FindAccountWithinCustomer: NULL passed in.\n");
}

// Money and cheque lines of a file reach, through the indexes, the account that the walk
// reaches: the newer of two with the number.
TEST_F(AccountIndexTest, BalancesAndChequesReachTheAccountTheWalkReaches) {
    std::string file = "AddCustomer 11110000 1111\n";
    for (int i = 0; i < 30; ++i) file += "AddAccount 11110000 0 " + Number(i % 20) + "\n";
    file += "AddCash 11110000 " + Number(5) +
            " 12.5\n"  // the newer account 5
            "AddCash 11110000 " +
            Number(25) +
            " 1\n"  // no such account: silent
            "AddCheque 11110000 " +
            Number(5) +
            " 3\n"  // the newer account 5
            "AddCheque 11110000 " +
            Number(25) +
            " 3\n"  // no such account
            "AddCheque 99990000 " +
            Number(5) + " 3\n";  // no such card
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", file);
    Customer*& head = List({});
    StdoutCapture capture;
    ASSERT_EQ(db_ReadFile(path.c_str(), head), LoadStatus::Read);
    const std::string output = capture.Finish();
    EXPECT_EQ(output.substr(0, output.find("\nlinklist_debug_printList:")),
              "linklist_AddHeldCheque: Couldn't find account within customer.\n"
              "linklist_AddHeldCheque: Couldn't find customer.\n");
    ASSERT_NE(head, nullptr);
    // The newer of the two accounts numbered 5 got both.
    Account* newer = linklist_FindAccountWithinCustomer(head, Number(5).c_str());
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->balance, 12.5);
    ASSERT_NE(newer->heldCheques, nullptr);
    EXPECT_EQ(newer->heldCheques->amount, 3.0);
    int older = 0;
    for (const Account* a = head->accounts; a != nullptr; a = a->next) {
        if (a != newer && std::string(a->accountNumber) == Number(5)) {
            ++older;
            EXPECT_EQ(a->balance, 0.0);
            EXPECT_EQ(a->heldCheques, nullptr);
        }
    }
    EXPECT_EQ(older, 1);
}

// The service layer finds the customer of customerList as it is now, also when the list was
// replaced or extended after the load.
TEST_F(CardIndexTest, ServiceLayerFollowsTheCurrentList) {
    LoadBank("AddCustomer 11110000 1111\n"
             "AddAccount 11110000 0 100000000001\n"
             "AddCustomer 22220000 2222\n");
    int32_t count = -1;
    ASSERT_EQ(bank_GetNumberOfAccounts("11110000", count), CardStatus::Ok);
    EXPECT_EQ(count, 1);

    // A newer customer with the same card, linked in front: it hides the loaded one.
    Customer* newer = linklist_CreateCustomerList(customerList, "11110000", "5555");
    ASSERT_NE(newer, nullptr);
    customerList = newer;
    ASSERT_EQ(bank_GetNumberOfAccounts("11110000", count), CardStatus::Ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), CardCheck::Accepted);

    // Another list altogether.
    Customer* loaded = customerList;
    Customer*& other = List({"33330000"});
    customerList = other;
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), CardCheck::NoSuchCard);
    EXPECT_EQ(bank_ValidateCard("33330000", "1234"), CardCheck::Accepted);
    StdoutCapture capture;
    EXPECT_EQ(bank_DepositCheque("33330000", "300000000001", 1.0), AccountStatus::NoSuchAccount);
    EXPECT_EQ(capture.Finish(), "linklist_AddHeldCheque: Couldn't find account within customer.\n");

    // Back to the loaded one, which the machine then frees.
    customerList = loaded;
    EXPECT_EQ(bank_ValidateCard("22220000", "2222"), CardCheck::Accepted);
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), CardCheck::Accepted);
    ResetMachine();
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), CardCheck::NoSuchCard);
}

}  // namespace
