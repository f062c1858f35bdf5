// The account menu every transaction starts with: building it from the service layer, and the
// selection screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "console/kit/terminal.h"
#include "support/frame_text.h"
#include "support/status_names.h"
#include "support/support.h"
#include "transactions/account_menu.h"

namespace {

// The starting values show a load cut short: if the keys run out inside LoadAccountMenu, returned
// stays false and status stays -1.
struct Loaded {
    FlowStatus status{-1};  // none yet
    bool returned = false;
    int keysLeft = 0;
    std::string output;
};

// Loads the menu of `card` with `keys` at hand; counts the keys it left unread.
Loaded Load(const char* card, AccountMenu& menu, const std::string& keys = "") {
    Loaded loaded;
    loaded.output = CaptureWithKeys(keys, [&] {
        loaded.status = LoadAccountMenu(card, menu);
        loaded.returned = true;
        // The loop ends when ReadKey throws EndOfInput, which CaptureWithKeys catches. The count
        // goes up after the read, so the call that throws isn't counted.
        for (;;) {
            ReadKey();
            ++loaded.keysLeft;
        }
    });
    return loaded;
}

// Fills every slot with leftovers, so an entry that is not written shows.
void Scribble(AccountMenu& menu) {
    std::memset(&menu, 'X', sizeof menu);
    // Ends each slot with a NUL, so that comparing an unwritten one as a string stops inside the
    // slot.
    for (auto& slot : menu.accountType) slot[sizeof slot - 1] = '\0';
    for (auto& slot : menu.accountNumber) slot[sizeof slot - 1] = '\0';
    menu.number_of_accounts = -7;
}

class AccountMenuTest : public ::testing::Test {
protected:
    // The tests load into the global customer list; freeing it here keeps one test's cards out of
    // the next, even after a failed assertion.
    void TearDown() override { ResetMachine(); }
};

TEST_F(AccountMenuTest, OffersTheNineNewestOfTwelveAccounts) {
    std::string bank = "AddCustomer 11110000 1234\n";
    for (int i = 1; i <= 12; ++i) {
        char line[64];
        // For i = 12 this gives type 0 and number 100000000012; the types cycle through the four
        // named codes.
        std::snprintf(line, sizeof line, "AddAccount 11110000 %d 1000000000%02d\n", i % 4, i);
        bank += line;
    }
    LoadBank(bank);
    AccountMenu menu;
    Scribble(menu);
    const Loaded loaded = Load("11110000", menu, "x");
    EXPECT_TRUE(loaded.returned);
    EXPECT_EQ(loaded.status, FlowStatus::Done);
    EXPECT_EQ(loaded.output, "");
    // The one key given is still there: with accounts to offer, loading neither shows a screen nor
    // waits for a key.
    EXPECT_EQ(loaded.keysLeft, 1);
    ASSERT_EQ(menu.number_of_accounts, 9);
    const char* names[] = {"Chequing", "Savings", "Credit card", "Line of credit"};
    for (int entry = 0; entry < 9; ++entry) {
        SCOPED_TRACE(entry);
        // Entry 0 is account 12 and entry 8 is account 4, both of type 0, "Chequing"; accounts 1
        // to 3, the oldest, are left out.
        const int added = 12 - entry;  // the last one added comes first
        char number[32];
        std::snprintf(number, sizeof number, "1000000000%02d", added);
        EXPECT_STREQ(menu.accountNumber[entry], number);
        EXPECT_STREQ(menu.accountType[entry], names[added % 4]);
    }
}

TEST_F(AccountMenuTest, ATypeCodeWithoutANameGivesAnEmptyTypeName) {
    LoadBank("AddCustomer 11110000 1234\n"
             "AddAccount 11110000 1 100000000001\n"
             "AddAccount 11110000 7 100000000007\n"
             "AddAccount 11110000 -1 100000000009\n");
    AccountMenu menu;
    Scribble(menu);
    const Loaded loaded = Load("11110000", menu);
    EXPECT_EQ(loaded.status, FlowStatus::Done);
    ASSERT_EQ(menu.number_of_accounts, 3);
    // Type -1 was added last and so comes first. Scribble left X's in the slot, so an empty string
    // here means the load wrote one, and the account stays on the menu in spite of its nameless
    // type.
    EXPECT_STREQ(menu.accountType[0], "");
    EXPECT_STREQ(menu.accountNumber[0], "100000000009");
    EXPECT_STREQ(menu.accountType[1], "");
    EXPECT_STREQ(menu.accountNumber[1], "100000000007");
    EXPECT_STREQ(menu.accountType[2], "Savings");
}

TEST_F(AccountMenuTest, NoAccountsScreenForACardWithoutUsableAccounts) {
    LoadBank("AddCustomer 11110000 1234\n"
             "AddCustomer 33330000 1111\n"
             "AddAccount 33330000 0 300000000001\n");
    // This card has an account, so the screen must come from the lock and not from an empty
    // account list.
    linklist_FindCustomer(customerList, "33330000")->cardDisabled = 1;
    const char* cards[] = {"11110000", "99990000", "33330000"};  // none; unknown; locked
    for (const char* card : cards) {
        SCOPED_TRACE(card);
        AccountMenu menu;
        const Loaded loaded = Load(card, menu, "xy");
        EXPECT_TRUE(loaded.returned);
        EXPECT_EQ(loaded.status, FlowStatus::NoAccounts);
        EXPECT_EQ(loaded.output, frame_text::FramedMessage("No accounts attached to this card\n"));
        // The message screen takes "x" to go on and leaves "y", so it waits for exactly one key.
        EXPECT_EQ(loaded.keysLeft, 1);
    }
}

// Built by hand, so the selection screen is tested without a database. The empty type in the
// middle gives the line "2 -  100000000007", with two spaces.
AccountMenu ThreeAccounts() {
    AccountMenu menu{};
    menu.number_of_accounts = 3;
    const char* types[] = {"Savings", "", "Line of credit"};
    const char* numbers[] = {"100000000002", "100000000007", "100000000003"};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(menu.accountType[i], types[i]);
        std::strcpy(menu.accountNumber[i], numbers[i]);
    }
    return menu;
}

TEST_F(AccountMenuTest, SelectionScreen) {
    const std::string screen = frame_text::Header() +
                               "Select Account to Withdraw from\n\n"
                               "1 - Savings 100000000002\n"
                               "2 -  100000000007\n"
                               "3 - Line of credit 100000000003\n"
                               "c - cancel\n" +
                               frame_text::Footer();
    // The result is the entry's number counted from 1, or 0 for cancel. One key string is split
    // after \x80 because a hex escape would otherwise take the following 2 as one more digit.
    const struct {
        const char* keys;
        int result;
    } cases[] = {
        {"1", 1},
        {"2", 2},
        {"3", 3},
        {"c", 0},
        {"0456789C\x80"
         "2",
         2},  // digits beyond the menu and other keys redraw
        {"Cc", 0},
    };
    const AccountMenu menu = ThreeAccounts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Neither a choice nor a cancel gives -1, so a selection that ran out of keys before
        // returning is noticed.
        int result = -1;
        const std::string output = CaptureWithKeys(
            c.keys, [&] { result = SelectAccount(menu, "Select Account to Withdraw from\n\n"); });
        EXPECT_EQ(result, c.result);
        std::string expected;
        // The screen is drawn once before each key is read: "Cc" gives two screens, and the
        // ten-key case gives ten, nine for ignored keys and one for the 2.
        for (size_t i = 0; i < std::strlen(c.keys); ++i) expected += screen;
        EXPECT_EQ(output, expected);
    }
}

}  // namespace
