// The card-keyed service layer: for each operation, each status with the state of the records
// afterwards. A snapshot of every field the layer can change is taken before and after each
// call, so a row states the whole effect of its call and nothing else may move.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "operator/cash.h"
#include "records/bank.h"
#include "records/records.h"
#include "support/support.h"

namespace {

// A: three accounts (index 0 is the type-7 one); B: one account; C: locked in SetUp;
// D: a PIN of five characters; E: no accounts.
const char kBank[] =
    "AddCustomer 33330000 1111\n"
    "AddAccount 33330000 0 300000000001\n"
    "AddCash 33330000 300000000001 70\n"
    "AddCustomer 22220000 5678\n"
    "AddAccount 22220000 0 200000000001\n"
    "AddCash 22220000 200000000001 10\n"
    "AddCustomer 44440000 12345\n"
    "AddCustomer 55550000 2468\n"
    "AddCustomer 11110000 1234\n"
    "AddAccount 11110000 0 100000000001\n"
    "AddAccount 11110000 1 100000000002\n"
    "AddAccount 11110000 7 100000000007\n"
    "AddCash 11110000 100000000001 100\n"
    "AddCash 11110000 100000000002 50\n"
    "AddCheque 11110000 100000000002 30\n";

const char kA[] = "11110000";
const char kB[] = "22220000";
const char kC[] = "33330000";
const char kD[] = "44440000";
const char kE[] = "55550000";
// None of the AddCustomer lines uses this card, so looking it up fails.
const char kUnknown[] = "99990000";
const char kA1[] = "100000000001";  // Chequing, 100.00
const char kA2[] = "100000000002";  // Savings, 50.00 and a cheque of 30.00
const char kB1[] = "200000000001";

using State = std::map<std::string, std::string>;

// Two decimals are enough to show a change of one cent (50.00 becomes 50.01), while rounding noise
// in the doubles does not make two snapshots differ.
std::string Money(double amount) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

// Every field of every record that the service layer may change.
State Snapshot() {
    State state;
    // Counts the records already met for a card number, so that customers sharing a card get
    // separate keys instead of overwriting each other in the map.
    std::map<std::string, int> seen;
    for (const Customer* c = customerList; c != nullptr; c = c->next) {
        std::string card = c->cardNumber;
        // The walk starts at the head, so the first record met keeps the plain card as its key and
        // the next one gets "#1" appended. For two records of 11110000 the keys begin with
        // "11110000" and "11110000#1".
        if (const int n = seen[card]++; n > 0) card += "#" + std::to_string(n);
        state[card + ".attempts"] = std::to_string(c->PINAttemptsToday);
        state[card + ".withdrawn"] = Money(c->WithdrawnToday);
        // Kept as a number, not as yes or no, because a stored 2 behaves differently from a stored
        // 1 in the ValidateCard cases.
        state[card + ".disabled"] = std::to_string(c->cardDisabled);
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            // The account key extends the card key, as in "11110000/100000000001". Account numbers
            // must differ within one customer for each account to have its own entries.
            const std::string key = card + "/" + a->accountNumber;
            state[key + ".balance"] = Money(a->balance);
            // Joins the cheques in list order as amount@days, such as "12.50@3 30.00@3", so a
            // changed order shows up as well as a changed amount or hold. An account without
            // cheques gives an empty string.
            std::string cheques;
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                cheques += (cheques.empty() ? "" : " ") + Money(h->amount) + "@" +
                           std::to_string(h->daysOnHold);
            }
            state[key + ".cheques"] = cheques;
        }
    }
    return state;
}

// A plain walk without an index, so the tests reach records independently of how the service layer
// looks them up. It gives null for an absent card, and the tests dereference the result at once,
// so they pass cards that the bank holds.
Customer* Find(const char* card) {
    return linklist_FindCustomer(customerList, card);
}

// What a wrong PIN prints: the failure line with the record's address, then the dump from it.
std::string FailedPINOutput(const char* card) {
    // The dump shows the record as it is now. To match what a failed call printed, this has to run
    // after that call, when the counter and the lock already have their new values.
    Customer* customer = Find(card);
    char line[128];
    std::snprintf(line, sizeof line, "IncrementFailedPIN Card Number: %s, customer=%p\n", card,
                  static_cast<void*>(customer));
    // Opens a capture of its own, so both callers run this function while they have no other
    // capture open.
    StdoutCapture capture;
    linklist_debug_printList(customer);
    return line + capture.Finish();
}

class BankTest : public ::testing::Test {
protected:
    // Tests that call the service layer directly, without Expect, also start from this bank.
    void SetUp() override { Reload(); }
    void TearDown() override { ResetMachine(); }

    static void Reload() {
        LoadBank(kBank);
        // The lines of kBank set no lock, so it is put straight on the record. It has to be
        // repeated after every load, which is why it belongs to Reload.
        Find(kC)->cardDisabled = 1;
    }

    // Runs `call` on a fresh bank after `prepare`; expects its status, exactly `changes` to the
    // records, and `output` printed (the failed-PIN output of `failedCard` when it is given).
    static void Expect(const std::function<void()>& prepare, const std::function<int()>& call,
                       int status, const State& changes, const std::string& output = "",
                       const char* failedCard = nullptr) {
        // Loading again drops what the previous row did, so the rows of a table do not depend on
        // their order. It also drops earlier changes made by the test itself, so sequences of
        // calls that build on each other cannot go through here.
        Reload();
        // Runs before the snapshot, so the prepared values count as the starting state and not as
        // an effect of the call. With the attempts prepared as 2, a wrong PIN is listed as a
        // change to "3".
        if (prepare) prepare();
        State expected = Snapshot();
        for (const auto& [key, value] : changes) {
            // The assignment below would silently insert a mistyped key, and the final comparison
            // would then fail without saying why. This check names the key.
            EXPECT_TRUE(expected.count(key)) << "no field " << key;
            expected[key] = value;
        }
        // A value that no row expects as its status.
        int result = -100;
        std::string printed;
        {
            // The block ends this capture before the checks below run, one of which may open
            // another through FailedPINOutput.
            StdoutCapture capture;
            result = call();
            printed = capture.Finish();
        }
        EXPECT_EQ(result, status);
        // Compares the whole maps, so a field that moved without being listed fails the row, and
        // so does a record that appeared or vanished.
        EXPECT_EQ(Snapshot(), expected);
        // When failedCard is given, `output` is ignored and the expected text is built here, after
        // the call, from the updated record.
        EXPECT_EQ(printed, failedCard ? FailedPINOutput(failedCard) : output);
    }
};

// --- every keyed operation on an unknown card and on a locked card -------------------------

struct KeyedOperation {
    const char* name;
    // Here the three operations that name no account and check no PIN report a locked card as 2,
    // and the others report it as 3. An unknown card is 1 for them all.
    int lockedStatus;
    // Calls the operation for `card`; `untouched` tells whether its outputs kept their values.
    std::function<int(const char* card, bool& untouched)> call;
};

TEST_F(BankTest, UnknownCardIsOneAndLockedCardTwoOrThreeByOperation) {
    const KeyedOperation operations[] = {
        {"GetNumberOfAccounts", 2,
         [](const char* card, bool& untouched) {
             // Outputs start with a recognisable value that the bank does not hold, so a write on
             // a failing path is noticed.
             int32_t count = 77;
             const int status = bank_GetNumberOfAccounts(card, count);
             untouched = count == 77;
             return status;
         }},
        {"GetAccountInfo", 2,
         [](const char* card, bool& untouched) {
             char type[kAccountTypeNameSize] = "type";
             char number[kAccountNumberLength + 1] = "number";
             const int status = bank_GetAccountInfo(card, 0, type, number);
             untouched = std::strcmp(type, "type") == 0 && std::strcmp(number, "number") == 0;
             return status;
         }},
        {"GetWithdrawnToday", 2,
         [](const char* card, bool& untouched) {
             double amount = 77;
             const int status = bank_GetWithdrawnToday(card, amount);
             untouched = amount == 77;
             return status;
         }},
        {"GetBalances", 3,
         [](const char* card, bool& untouched) {
             double available = 77, total = 77;
             // This account belongs to the locked card, so the lock is what stops the call there,
             // not a missing account.
             const int status = bank_GetBalances(card, "300000000001", available, total);
             untouched = available == 77 && total == 77;
             return status;
         }},
        {"DepositCash", 3,
         [](const char* card, bool& untouched) {
             // There are no outputs to watch here. That the records stay as they were is checked
             // by the empty change list given to Expect.
             untouched = true;
             return bank_DepositCash(card, "300000000001", 5.0);
         }},
        {"DepositCheque", 3,
         [](const char* card, bool& untouched) {
             untouched = true;
             return bank_DepositCheque(card, "300000000001", 5.0);
         }},
        {"Withdraw", 3,
         [](const char* card, bool& untouched) {
             untouched = true;
             return bank_Withdraw(card, "300000000001", 20.0);
         }},
        {"Withdraw of a negative amount", 3,
         [](const char* card, bool& untouched) {
             // On a usable card a negative amount gives 4. Getting 1 and 3 here shows that the
             // card and its lock are checked before the amount.
             untouched = true;
             return bank_Withdraw(card, "300000000001", -20.0);
         }},
        {"ValidateCard", 3,
         [](const char* card, bool& untouched) {
             untouched = true;
             // The right PIN of the locked card. A wrong one would give 2 and be counted, even
             // though the card is locked.
             return bank_ValidateCard(card, "1111");
         }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        // Starts as false, and is set back before the second call, so the check also fails if the
        // operation was never run.
        bool untouched = false;
        Expect(nullptr, [&] { return op.call(kUnknown, untouched); }, 1, {});
        EXPECT_TRUE(untouched);
        untouched = false;
        Expect(nullptr, [&] { return op.call(kC, untouched); }, op.lockedStatus, {});
        EXPECT_TRUE(untouched);
    }
}

// --- bank_ValidateCard ---------------------------------------------------------------------

struct ValidateCase {
    const char* name;
    std::function<void()> prepare;
    const char* card;
    const char* pin;
    int status;
    State changes;
    // Selects the expected output: the failure line and dump for a counted failure, or nothing at
    // all.
    bool failureCounted;
};

TEST_F(BankTest, ValidateCard) {
    // The PIN is compared before the lock is looked at, so on a locked card a wrong PIN gives 2
    // and is counted, while the right one gives 3 and changes nothing. The count goes up first and
    // the lock follows from it: 2 becomes 3 and disables the card. At 127 the count stays put, but
    // the lock is still set.
    const ValidateCase cases[] = {
        {"right PIN", nullptr, kA, "1234", 0, {}, false},
        {"wrong PIN is counted", nullptr, kA, "4321", 2, {{"11110000.attempts", "1"}}, true},
        {"a shorter PIN is no match", nullptr, kA, "123", 2, {{"11110000.attempts", "1"}}, true},
        {"an empty PIN is no match", nullptr, kA, "", 2, {{"11110000.attempts", "1"}}, true},
        {"the third wrong PIN locks", [] { Find(kA)->PINAttemptsToday = 2; }, kA, "0000", 2,
         {{"11110000.attempts", "3"}, {"11110000.disabled", "1"}}, true},
        {"the right PIN after two failures resets nothing",
         [] { Find(kA)->PINAttemptsToday = 2; }, kA, "1234", 0, {}, false},
        {"right PIN on a locked card", nullptr, kC, "1111", 3, {}, false},
        {"wrong PIN on a locked card still counts", nullptr, kC, "0000", 2,
         {{"33330000.attempts", "1"}}, true},
        {"a stored PIN of five never matches its first four", nullptr, kD, "1234", 2,
         {{"44440000.attempts", "1"}}, true},
        {"only the value 1 locks", [] { Find(kA)->cardDisabled = 2; }, kA, "1234", 0, {},
         false},
        {"the count stops at 127", [] { Find(kA)->PINAttemptsToday = 127; }, kA, "0000", 2,
         {{"11110000.disabled", "1"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.prepare, [&] { return bank_ValidateCard(c.card, c.pin); }, c.status, c.changes,
               "", c.failureCounted ? c.card : nullptr);
    }
}

TEST_F(BankTest, ThreeWrongPINsThenTheRightOneThenAFourthWrongOne) {
    // Calls the service layer directly because Expect would reload the bank and lose the count
    // between attempts.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        StdoutCapture capture;
        EXPECT_EQ(bank_ValidateCard(kA, "9999"), 2);
        capture.Finish();
        EXPECT_EQ(Find(kA)->PINAttemptsToday, attempt);
        EXPECT_EQ(Find(kA)->cardDisabled, attempt == 3 ? 1 : 0);
    }
    // The right PIN is refused by the lock and leaves the count at 3, so the next wrong one makes
    // it 4.
    EXPECT_EQ(bank_ValidateCard(kA, "1234"), 3);
    // Built before the call, so its dump still shows three attempts. Just the first line, with the
    // card and the record's address, is the same before and after, and that is the part compared
    // below.
    const std::string expected = FailedPINOutput(kA);
    StdoutCapture capture;
    EXPECT_EQ(bank_ValidateCard(kA, "9999"), 2);
    const std::string printed = capture.Finish();
    EXPECT_EQ(Find(kA)->PINAttemptsToday, 4);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), expected.substr(0, expected.find('\n')));
    // The part of the dump that does depend on the call is checked as fixed text: the fourth
    // attempt is counted although the card is already locked.
    EXPECT_NE(printed.find("\tPINAttemptsToday=4\n\tWithdrawnToday=$0.000000\n"
                           "\tCard __DISABLED__\n"),
              std::string::npos);
}

TEST_F(BankTest, EveryCallReachesTheNewerOfTwoCustomersWithOneCard) {
    // Replaces the bank from SetUp. Customers are added at the front, so the one with PIN 9999 is
    // the head and the one with PIN 1234 comes after it.
    LoadBank("AddCustomer 11110000 1234\n"
             "AddAccount 11110000 0 100000000001\n"
             "AddCustomer 11110000 9999\n");
    int32_t count = -1;
    // The newer customer has no accounts. A count of 1 would mean that the older record had been
    // found.
    EXPECT_EQ(bank_GetNumberOfAccounts(kA, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bank_ValidateCard(kA, "9999"), 0);
    // The account exists, but under the hidden older customer, so it counts as not found.
    EXPECT_EQ(bank_DepositCash(kA, kA1, 5.0), 4);
    StdoutCapture capture;
    // This is the older customer's PIN. It fails against the newer record, and the failure is
    // counted there.
    EXPECT_EQ(bank_ValidateCard(kA, "1234"), 2);
    capture.Finish();
    EXPECT_EQ(customerList->PINAttemptsToday, 1);
    EXPECT_EQ(customerList->next->PINAttemptsToday, 0);
}

// --- the queries ---------------------------------------------------------------------------

TEST_F(BankTest, GetPINAttempts) {
    const auto twoFailures = [] { Find(kA)->PINAttemptsToday = 2; };
    // Unlike the operations in the keyed table, this query answers for a locked card with status
    // 0, since the lock is one of its results.
    const std::tuple<const char*, std::function<void()>, int, int32_t, bool> cases[] = {
        {kA, nullptr, 0, 0, false},
        {kA, twoFailures, 0, 2, false},
        {kC, nullptr, 0, 0, true},
        {kUnknown, nullptr, 1, -5, true},  // outputs untouched
    };
    for (const auto& [card, prepare, status, attempts, disabled] : cases) {
        SCOPED_TRACE(card);
        // Neither starting value is what an unlocked card should report, so the rows for kA prove
        // that both outputs are written. The unknown card must leave them as they are.
        int32_t attemptsToday = -5;
        bool isDisabled = true;
        Expect(prepare, [&] { return bank_GetPINAttempts(card, attemptsToday, isDisabled); },
               status, {});
        EXPECT_EQ(attemptsToday, attempts);
        EXPECT_EQ(isDisabled, disabled);
    }
}

TEST_F(BankTest, GetNumberOfAccounts) {
    // A customer without accounts is a success with a count of 0, not an error.
    const std::tuple<const char*, int, int32_t> cases[] = {
        {kA, 0, 3}, {kB, 0, 1}, {kE, 0, 0}};
    for (const auto& [card, status, expected] : cases) {
        SCOPED_TRACE(card);
        int32_t count = -5;
        Expect(nullptr, [&] { return bank_GetNumberOfAccounts(card, count); }, status, {});
        EXPECT_EQ(count, expected);
    }
}

struct AccountInfoCase {
    const char* card;
    int32_t index;
    int status;
    const char* type;    // what the type buffer holds afterwards
    const char* number;  // what the number buffer holds afterwards
};

TEST_F(BankTest, GetAccountInfo) {
    // Accounts are numbered from the newest, so index 0 is the one kBank adds last. With three
    // accounts, index 3 is the first one past the end and gives 4, as negative indexes do. For
    // type code 7 the call succeeds and writes the number, but the type buffer keeps its old text.
    const AccountInfoCase cases[] = {
        {kA, 0, 0, "before", "100000000007"},  // type code 7: no name written
        {kA, 1, 0, "Savings", kA2},
        {kA, 2, 0, "Chequing", kA1},
        {kA, 3, 4, "before", "before"},
        {kA, -1, 4, "before", "before"},
        {kA, INT32_MIN, 4, "before", "before"},
        {kE, 0, 4, "before", "before"},
        {kB, 0, 0, "Chequing", kB1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " index " + std::to_string(c.index));
        char type[kAccountTypeNameSize] = "before";
        char number[kAccountNumberLength + 1] = "before";
        Expect(nullptr, [&] { return bank_GetAccountInfo(c.card, c.index, type, number); },
               c.status, {});
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(number, c.number);
    }
}

struct BalancesCase {
    const char* name;
    const char* account;
    int status;
    double available;  // 77: untouched
    double total;
};

TEST_F(BankTest, GetBalances) {
    // The total is the balance plus the held cheques: 50.00 + 30.00 = 80.00 for kA2. An account of
    // another customer is treated like one that does not exist.
    const BalancesCase cases[] = {
        {"no cheques", kA1, 0, 100.0, 100.0},
        {"a cheque on hold counts in the total", kA2, 0, 50.0, 80.0},
        {"another card's account", kB1, 4, 77, 77},
        {"no such account", "999999999999", 4, 77, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double available = 77, total = 77;
        Expect(nullptr, [&] { return bank_GetBalances(kA, c.account, available, total); },
               c.status, {});
        EXPECT_EQ(available, c.available);
        EXPECT_EQ(total, c.total);
    }
}

TEST_F(BankTest, GetWithdrawnToday) {
    double amount = 77;
    // The amount is set on the record itself, so the query is tested without relying on
    // bank_Withdraw.
    Expect([] { Find(kA)->WithdrawnToday = 40.0; },
           [&] { return bank_GetWithdrawnToday(kA, amount); }, 0, {});
    EXPECT_EQ(amount, 40.0);
}

// --- the updates ---------------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    std::function<void()> prepare;
    const char* account;
    double amount;
    int status;
    State changes;
    // Comes last and has a default, so rows that expect no output can leave it out.
    std::string output = "";
};

TEST_F(BankTest, DepositCash) {
    // No lower bound is applied to the amount: 100.00 with a deposit of -5.00 becomes 95.00.
    const UpdateCase cases[] = {
        {"credited at once", nullptr, kA1, 25.0, 0, {{"11110000/100000000001.balance", "125.00"}}},
        {"a cent", nullptr, kA2, 0.01, 0, {{"11110000/100000000002.balance", "50.01"}}},
        {"the sign is the caller's business", nullptr, kA1, -5.0, 0,
         {{"11110000/100000000001.balance", "95.00"}}},
        {"another card's account", nullptr, kB1, 5.0, 4, {}},
        {"no such account", nullptr, "999999999999", 5.0, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.prepare, [&] { return bank_DepositCash(kA, c.account, c.amount); }, c.status,
               c.changes, c.output);
    }
}

TEST_F(BankTest, DepositCheque) {
    // The balance is not among the listed changes, so a held cheque must leave it alone. A failing
    // row prints a message here, while the same failure in DepositCash prints nothing.
    const UpdateCase cases[] = {
        {"held for three days", nullptr, kA1, 100.0, 0,
         {{"11110000/100000000001.cheques", "100.00@3"}}},
        {"newest first", nullptr, kA2, 12.5, 0,
         {{"11110000/100000000002.cheques", "12.50@3 30.00@3"}}},
        {"another card's account", nullptr, kB1, 5.0, 4, {},
         "linklist_AddHeldCheque: Couldn't find account within customer.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.prepare, [&] { return bank_DepositCheque(kA, c.account, c.amount); }, c.status,
               c.changes, c.output);
    }
}

TEST_F(BankTest, ACashDepositRaisesBothBalancesAChequeOnlyTheTotal) {
    double available = 0, total = 0;
    // Both deposits act on one bank, so the figures add up: the cheque takes the total from 100 to
    // 200 with 100 available, then the cash raises them to 300 and 200. ASSERT stops the test at a
    // failed call, as the later figures build on it.
    ASSERT_EQ(bank_DepositCheque(kA, kA1, 100.0), 0);
    ASSERT_EQ(bank_GetBalances(kA, kA1, available, total), 0);
    EXPECT_EQ(available, 100.0);
    EXPECT_EQ(total, 200.0);
    ASSERT_EQ(bank_DepositCash(kA, kA1, 100.0), 0);
    ASSERT_EQ(bank_GetBalances(kA, kA1, available, total), 0);
    EXPECT_EQ(available, 200.0);
    EXPECT_EQ(total, 300.0);
}

TEST_F(BankTest, Withdraw) {
    // A missing account is 5 here, not 4 as for deposits, because 4 means a negative amount. The
    // missing account with -20.00 gives 4, which shows the order of the checks. Neither the
    // balance nor the day's total limits the call: 100.00 - 150.00 leaves -50.00, and 480.00 +
    // 40.00 makes 520.00.
    const UpdateCase cases[] = {
        {"debited and counted", nullptr, kA1, 20.0, 0,
         {{"11110000/100000000001.balance", "80.00"}, {"11110000.withdrawn", "20.00"}}},
        {"zero changes nothing", nullptr, kA1, 0.0, 0, {}},
        {"negative", nullptr, kA1, -20.0, 4, {}},
        {"the amount is checked before the account", nullptr, "999999999999", -20.0, 4, {}},
        {"past the balance", nullptr, kA1, 150.0, 0,
         {{"11110000/100000000001.balance", "-50.00"}, {"11110000.withdrawn", "150.00"}}},
        {"held cheques are not touched", nullptr, kA2, 60.0, 0,
         {{"11110000/100000000002.balance", "-10.00"}, {"11110000.withdrawn", "60.00"}}},
        {"no daily limit here", [] { Find(kA)->WithdrawnToday = 480.0; }, kA1, 40.0, 0,
         {{"11110000/100000000001.balance", "60.00"}, {"11110000.withdrawn", "520.00"}}},
        {"another card's account", nullptr, kB1, 20.0, 5, {}},
        {"no such account", nullptr, "999999999999", 20.0, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.prepare, [&] { return bank_Withdraw(kA, c.account, c.amount); }, c.status,
               c.changes, c.output);
    }
}

// --- end of day ----------------------------------------------------------------------------

TEST_F(BankTest, IncrementDayWorksOnTheBanksListAndLeavesTheCashAlone) {
    Expect(
        [] {
            // Gives the fields that the day's end resets a value other than zero, as a reset of a
            // field that is already zero would not show in the comparison.
            Find(kA)->WithdrawnToday = 500.0;
            Find(kA)->PINAttemptsToday = 2;
            Find(kC)->PINAttemptsToday = 3;
        },
        [] { return bank_IncrementDay(); }, 0,
        {{"11110000/100000000002.cheques", "30.00@2"},
         {"11110000.withdrawn", "0.00"},
         {"11110000.attempts", "0"},
         {"33330000.attempts", "0"}});  // the lock of 33330000 stays
    // The machine's own entry, on a fresh bank (Expect reloads it) with little cash left.
    Expect(
        [] {
            Find(kA)->WithdrawnToday = 500.0;
            abm_SetCashLevel(9980);
        },
        [] { return abm_IncrementDay(); }, 0,
        {{"11110000/100000000002.cheques", "30.00@2"}, {"11110000.withdrawn", "0.00"}});
    // The cash level and its flag belong to the machine and are not part of Snapshot, so Expect
    // cannot notice a change to them and they are checked separately.
    EXPECT_EQ(abm_GetCashLevel(), 9980);
    EXPECT_EQ(cashLowFlag, 1);
}

}  // namespace
