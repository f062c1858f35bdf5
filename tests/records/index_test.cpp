// The card index: every lookup through it gives exactly the customer that the walk from the
// same head gives (the newest with that number), also after customers are added, when the
// head is another list or a record inside the list, and after a list was freed; the reader
// and the service layer print and find the same with it as without it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/bank.h"
#include "records/database.h"
#include "records/records.h"
#include "support/support.h"

namespace {

class CardIndexTest : public ::testing::Test {
protected:
    // References into lists_ stay valid: no test makes more lists than this.
    void SetUp() override { lists_.reserve(8); }

    void TearDown() override {
        for (Customer*& head : lists_) {
            if (customerList == head) customerList = nullptr;
            linklist_FreeList(head);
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
            EXPECT_EQ(linklist_FindCustomer(head, card, index), linklist_FindCustomer(head, card));
        }
    }

    std::vector<Customer*> lists_;
};

// Card numbers the lookups try: present, duplicated, absent, prefixes and extensions of
// present ones, other lengths, and none at all.
const std::vector<const char*> kProbes = {
    "11110000", "22220000", "33330000", "44440000", "99990000", "1111000", "111100000",
    "1111000 ", "",         nullptr,
};

TEST_F(CardIndexTest, DuplicateCardsGiveTheNewestAsTheWalkDoes) {
    Customer*& head = List({"11110000", "22220000", "11110000", "33330000", "22220000"});
    CustomerIndex index;
    linklist_IndexList(index, head);
    ASSERT_TRUE(linklist_IndexCovers(index, head));

    EXPECT_EQ(linklist_FindCustomer(head, "11110000", index), At(head, 2));
    EXPECT_EQ(linklist_FindCustomer(head, "22220000", index), At(head, 0));
    EXPECT_EQ(linklist_FindCustomer(head, "33330000", index), At(head, 1));
    EXPECT_EQ(linklist_FindCustomer(head, "99990000", index), nullptr);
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
    linklist_IndexList(index, head);
    Customer* const oldHead = head;
    const Customer* firstB = linklist_FindCustomer(head, "22220000", index);

    // One in front of the indexed head, then several at once with a duplicate among them.
    Customer* newB = Add(head, "22220000");
    EXPECT_EQ(linklist_FindCustomer(head, "22220000", index), newB) << "walks until re-indexed";
    linklist_IndexList(index, head);
    EXPECT_TRUE(linklist_IndexCovers(index, head));
    EXPECT_EQ(linklist_FindCustomer(head, "22220000", index), newB);

    Add(head, "33330000");
    Add(head, "11110000");
    Customer* newest11 = Add(head, "11110000");
    Customer* newest33 = Add(head, "33330000");
    linklist_IndexList(index, head);
    EXPECT_EQ(linklist_FindCustomer(head, "11110000", index), newest11);
    EXPECT_EQ(linklist_FindCustomer(head, "33330000", index), newest33);
    ExpectSameAsWalk(head, index, kProbes);

    // The old head is now a record inside the list: lookups from it walk and find the old ones.
    EXPECT_FALSE(linklist_IndexCovers(index, oldHead));
    EXPECT_EQ(linklist_FindCustomer(oldHead, "22220000", index), firstB);
    ExpectSameAsWalk(oldHead, index, kProbes);
}

TEST_F(CardIndexTest, RefusedCustomersLeaveListAndIndexAsTheyWere) {
    Customer*& head = List({"11110000"});
    CustomerIndex index;
    linklist_IndexList(index, head);
    Customer* const before = head;

    StdoutCapture capture;
    db_ParseLine("AddCustomer 1111000 1234\n", head, index);
    db_ParseLine("AddCustomer 111100000 1234\n", head, index);
    db_ParseLine("AddCustomer 22220000\n", head, index);  // no PIN: not read at all
    const std::string output = capture.Finish();

    EXPECT_EQ(output,
              "linklist_CreateCustomerList: Invalid card number passed in.\n"
              "linklist_CreateCustomerList: Invalid card number passed in.\n"
              "Invalid database input line: AddCustomer 22220000\n\n");
    EXPECT_EQ(head, before);
    EXPECT_TRUE(linklist_IndexCovers(index, head));
    ExpectSameAsWalk(head, index, kProbes);
    EXPECT_EQ(linklist_FindCustomer(head, "22220000", index), nullptr);
}

TEST_F(CardIndexTest, AnotherHeadIsWalkedNotLookedUp) {
    Customer*& first = List({"11110000", "22220000"});
    Customer*& second = List({"22220000", "11110000", "22220000"});
    CustomerIndex index;
    linklist_IndexList(index, first);

    EXPECT_FALSE(linklist_IndexCovers(index, second));
    EXPECT_EQ(linklist_FindCustomer(second, "22220000", index), At(second, 0));
    EXPECT_EQ(linklist_FindCustomer(second->next, "22220000", index), At(second, 2));
    EXPECT_EQ(linklist_FindCustomer(nullptr, "11110000", index), nullptr);
    ExpectSameAsWalk(second, index, kProbes);
    ExpectSameAsWalk(second->next, index, kProbes);

    // The operations that look a card up go to the other list's customer too.
    StdoutCapture capture;
    EXPECT_EQ(linklist_add_account(second, "11110000", 0, "100000000001", index), At(second, 1));
    EXPECT_TRUE(linklist_AddHeldCheque(second, "11110000", "100000000001", 5.0, index));
    EXPECT_EQ(linklist_add_account(second, "33330000", 0, "100000000002", index), nullptr);
    EXPECT_FALSE(linklist_AddHeldCheque(first, "11110000", "100000000001", 5.0, index));
    EXPECT_EQ(capture.Finish(),
              "linklist_add_account: Internal error, couldn't find customer.\n"
              "linklist_AddHeldCheque: Couldn't find account within customer.\n");
    EXPECT_EQ(At(first, 1)->accounts, nullptr);
    ASSERT_NE(At(second, 1)->accounts, nullptr);
    EXPECT_EQ(At(second, 1)->accounts->heldCheques->amount, 5.0);
}

TEST_F(CardIndexTest, AnIndexOfAFreedListIsNotTrusted) {
    Customer*& head = List({"11110000"});
    CustomerIndex index;
    linklist_IndexList(index, head);
    Customer* const freedAddress = head;
    linklist_FreeList(head);

    // A new list whose head may well reuse the freed record's address.
    Customer* fresh = Add(head, "22220000");
    SCOPED_TRACE(fresh == freedAddress ? "same address reused" : "new address");
    EXPECT_FALSE(linklist_IndexCovers(index, head));
    EXPECT_EQ(linklist_FindCustomer(head, "22220000", index), fresh);
    EXPECT_EQ(linklist_FindCustomer(head, "11110000", index), nullptr);
    linklist_IndexList(index, head);
    EXPECT_TRUE(linklist_IndexCovers(index, head));
    ExpectSameAsWalk(head, index, kProbes);
}

// Many additions with few card numbers, lookups from every head in between, the index kept in
// step only now and then.
TEST_F(CardIndexTest, RandomAdditionsAndLookupsMatchTheWalk) {
    const std::vector<const char*> cards = {"11110000", "22220000", "33330000", "44440000",
                                            "55550000", "66660000"};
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
            case 2: linklist_IndexList(index, head); break;
            case 3: {
                Customer* from = heads[random() % heads.size()];
                const char* card = cards[random() % cards.size()];
                ASSERT_EQ(linklist_FindCustomer(from, card, index), linklist_FindCustomer(from, card))
                    << "step " << step;
                break;
            }
        }
    }
    linklist_IndexList(index, head);
    ExpectSameAsWalk(head, index, cards);
}

// A file whose lines name cards long after they were added, with duplicate cards and accounts
// and every kind of failing line: reading it (with the index) prints exactly what carrying out
// its lines one by one on a plain head (walking) prints, dump included.
TEST_F(CardIndexTest, ReaderPrintsWhatTheWalkingParserPrints) {
    const std::string file =
        "AddCustomer 11110000 1111\n"
        "AddCustomer 22220000 2222\n"
        "AddCustomer 33330000 3333\n"
        "AddAccount 11110000 0 100000000001\n"
        "AddCash 33330000 300000000001 5\n"            // no such account yet: silent
        "AddAccount 33330000 1 300000000001\n"
        "AddCustomer 11110000 9999\n"                  // hides the first 11110000
        "AddAccount 11110000 2 100000000001\n"         // goes to the newer one
        "AddCash 11110000 100000000001 40\n"
        "AddCheque 22220000 200000000001 7\n"          // 22220000 has no account
        "AddAccount 22220000 0 200000000001\n"
        "AddAccount 22220000 3 200000000001\n"         // a duplicate account number
        "AddCash 22220000 200000000001 12.5\n"
        "AddCheque 22220000 200000000001 7\n"
        "AddCheque 44440000 400000000001 7\n"          // unknown card
        "AddCash 44440000 400000000001 7\n"
        "AddAccount 44440000 0 400000000001\n"
        "AddCustomer 4444000 1234\n"                   // refused
        "AddAccount 4444000 0 400000000001\n"
        "AddCash 33330000 300000000001 -80\n"
        "AddCustomer 33330000 3333\n";
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", file);
    Customer*& read = List({});
    CustomerIndex index;
    StdoutCapture readCapture;
    ASSERT_EQ(db_ReadFile(path.c_str(), read, index), 0);
    const std::string readOutput = readCapture.Finish();
    EXPECT_TRUE(linklist_IndexCovers(index, read));

    Customer*& walked = List({});
    StdoutCapture walkCapture;
    for (size_t start = 0; start < file.size();) {
        const size_t end = file.find('\n', start) + 1;
        db_ParseLine(file.substr(start, end - start).c_str(), walked);
        start = end;
    }
    linklist_debug_printList(walked);
    const std::string walkOutput = walkCapture.Finish();

    EXPECT_EQ(readOutput, walkOutput);
    EXPECT_NE(readOutput.find("Couldn't find customer"), std::string::npos);
    ExpectSameAsWalk(read, index, kProbes);
}

// The service layer finds the customer of customerList as it is now, also when the list was
// replaced or extended after the load.
TEST_F(CardIndexTest, ServiceLayerFollowsTheCurrentList) {
    LoadBank("AddCustomer 11110000 1111\n"
             "AddAccount 11110000 0 100000000001\n"
             "AddCustomer 22220000 2222\n");
    int32_t count = -1;
    ASSERT_EQ(bank_GetNumberOfAccounts("11110000", count), 0);
    EXPECT_EQ(count, 1);

    // A newer customer with the same card, linked in front: it hides the loaded one.
    Customer* newer = linklist_CreateCustomerList(customerList, "11110000", "5555");
    ASSERT_NE(newer, nullptr);
    customerList = newer;
    ASSERT_EQ(bank_GetNumberOfAccounts("11110000", count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), 0);

    // Another list altogether.
    Customer* loaded = customerList;
    Customer*& other = List({"33330000"});
    customerList = other;
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), 1);
    EXPECT_EQ(bank_ValidateCard("33330000", "1234"), 0);
    StdoutCapture capture;
    EXPECT_EQ(bank_DepositCheque("33330000", "300000000001", 1.0), 4);
    EXPECT_EQ(capture.Finish(), "linklist_AddHeldCheque: Couldn't find account within customer.\n");

    // Back to the loaded one, which the machine then frees.
    customerList = loaded;
    EXPECT_EQ(bank_ValidateCard("22220000", "2222"), 0);
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), 0);
    ResetMachine();
    EXPECT_EQ(bank_ValidateCard("11110000", "5555"), 1);
}

}  // namespace
