// The card-keyed service layer: for each operation, each status with the state of the records
// afterwards. A snapshot of every field the layer can change is taken before and after each
// call, so a row states the whole effect of its call and nothing else may move.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/menus.h"
#include "records/records.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

// A: three accounts (index 0 is the type-7 one); B: one account; C: locked in SetUp;
// D: a PIN of five characters; E: no accounts.
const char kBank[] = "AddCustomer 33330000 1111\n"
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
// A card kBank never adds, so looking it up must fail.
const char kUnknown[] = "99990000";
const char kA1[] = "100000000001";  // Chequing, 100.00
const char kA2[] = "100000000002";  // Savings, 50.00 and a cheque of 30.00
// Belongs to card B with 10.00 in it. Used together with card A, it shows that an account is
// searched for within the card and not in the whole bank.
const char kB1[] = "200000000001";

using State = std::map<std::string, std::string>;

// Amounts are compared as text with two decimals, so 50.0 + 0.01 is "50.01" whatever its last
// binary digits are. A difference too small to change the rounded cents goes unseen.
std::string Money(double amount) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

// Every field of every record that the service layer may change.
State Snapshot() {
    State state;
    // Counts how often a card number has come up in the list. Without it, a second customer with
    // the same card would overwrite the fields of the first in the map.
    std::map<std::string, int> seen;
    for (const Customer* c = customerList; c != nullptr; c = c->next) {
        std::string card = c->cardNumber;
        // The first customer of a card keeps the bare number and the next gets a suffix:
        // "11110000", then "11110000#1".
        if (const int n = seen[card]++; n > 0) card += "#" + std::to_string(n);
        state[card + ".attempts"] = std::to_string(c->PINAttemptsToday);
        state[card + ".withdrawn"] = Money(c->WithdrawnToday);
        state[card + ".disabled"] = std::to_string(c->cardDisabled);
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            const std::string key = card + "/" + a->accountNumber;
            state[key + ".balance"] = Money(a->balance);
            std::string cheques;
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                // Amount and days still on hold, joined in list order, so a cheque put in the
                // wrong place shows as a difference too. Account 100000000002 starts as "30.00@3";
                // an account without cheques gives an empty string but still has its key.
                cheques += (cheques.empty() ? "" : " ") + Money(h->amount) + "@" +
                           std::to_string(h->daysOnHold);
            }
            state[key + ".cheques"] = cheques;
        }
    }
    return state;
}

// The `prepare` steps call this after the reload, so they change the very record that the tested
// call will then use. Look the record up again after a reload instead of keeping the pointer.
Customer* Find(const char* card) {
    return linklist_FindCustomer(customerList, card);
}

// What a wrong PIN prints: the failure line with the record's address, then the dump from it.
std::string FailedPINOutput(const char* card) {
    // Call this once the wrong PIN has been counted and before the bank is loaded again: the dump
    // shows the attempts count and the lock as they are now, and the first line holds the address
    // of the record.
    Customer* customer = Find(card);
    char line[128];
    std::snprintf(line, sizeof line, "IncrementFailedPIN Card Number: %s, customer=%p\n", card,
                  static_cast<void*>(customer));
    StdoutCapture capture;
    linklist_debug_printList(customer);
    return line + capture.Finish();
}

// Gives each test the same starting bank. Most tests go through Expect, which loads that bank
// again for each call, while tests of a sequence use the one from SetUp or load their own. Expect
// is public and static so that the free function RunUpdates can call it without a fixture object.
class BankTest : public ::testing::Test {
protected:
    void SetUp() override { Reload(); }
    void TearDown() override { ResetMachine(); }

public:
    static void Reload() {
        LoadBank(kBank);
        // Set directly and not by three wrong PINs, so the card is locked while its attempts count
        // is still 0. Cases below rely on that: a wrong PIN on this card takes the count from 0 to
        // 1.
        Find(kC)->cardDisabled = 1;
    }

    // Runs `call` on a fresh bank after `prepare`; expects its status, exactly `changes` to the
    // records, and `output` printed (the failed-PIN output of `failedCard` when it is given).
    template <typename Call, typename Status>
    static void Expect(const std::function<void()>& prepare, Call call, Status status,
                       const State& changes, const std::string& output = "",
                       const char* failedCard = nullptr) {
        Reload();
        if (prepare) prepare();
        // Taken after `prepare`, so what a case sets up beforehand is part of the starting state
        // and does not belong in `changes`. With the attempts prepared as 2, a wrong PIN lists
        // only the new value 3.
        State expected = Snapshot();
        for (const auto& [key, value] : changes) {
            // The assignment below would add a mistyped key to the map, and the test would then
            // fail with a puzzling mismatch; this check names the bad key instead.
            EXPECT_TRUE(expected.count(key)) << "no field " << key;
            expected[key] = value;
        }
        std::string printed;
        std::string result;
        {
            // The inner scope ends this capture before FailedPINOutput starts one of its own
            // further down.
            StdoutCapture capture;
            // Statuses are compared as name and number, such as "NoSuchCard (1)", which also makes
            // a failed comparison readable.
            result = Named(call());
            printed = capture.Finish();
        }
        EXPECT_EQ(result, Named(status));
        // Comparing the whole maps catches a field that moved without being listed, as well as a
        // customer or account that appeared or vanished.
        EXPECT_EQ(Snapshot(), expected);
        // A given `failedCard` takes precedence over `output`. Its text cannot be written in the
        // case table, since it depends on the record's address and its state after the call.
        EXPECT_EQ(printed, failedCard ? FailedPINOutput(failedCard) : output);
    }
};

// --- every keyed operation on an unknown card and on a locked card -------------------------

struct KeyedOperation {
    const char* name;
    // Calls the operation for `card`; `untouched` tells whether its outputs kept their values.
    // Returns the status by name.
    std::function<std::string(const char* card, bool& untouched)> call;
    // What a locked card answers: CardDisabled, whose number differs between the families.
    std::string locked;
};

// Runs nine rows on two cards each, every time on a fresh bank, and expects a refusal that prints
// nothing, changes no record and writes no output parameter. The operations return different enum
// types, so the rows hand back the status as text to fit in one table.
TEST_F(BankTest, UnknownCardIsNoSuchCardAndLockedCardIsCardDisabledInEveryFamily) {
    const KeyedOperation operations[] = {
        {.name = "GetNumberOfAccounts",
         .call =
             [](const char* card, bool& untouched) {
                 // A marker that no real answer can equal here: the locked card has one account
                 // and the unknown card none.
                 int32_t count = 77;
                 const CardStatus status = bank_GetNumberOfAccounts(card, count);
                 untouched = count == 77;
                 return Named(status);
             },
         .locked = "CardDisabled (2)"},
        {.name = "GetAccountInfo",
         .call =
             [](const char* card, bool& untouched) {
                 // Both buffers start with text that is neither an account type nor an account
                 // number, so any write to them shows in the comparison below.
                 char type[kAccountTypeNameSize] = "type";
                 char number[kAccountNumberLength + 1] = "number";
                 const AccountInfoStatus status = bank_GetAccountInfo(card, 0, type, number);
                 untouched = std::strcmp(type, "type") == 0 && std::strcmp(number, "number") == 0;
                 return Named(status);
             },
         .locked = "CardDisabled (2)"},
        {.name = "GetWithdrawnToday",
         .call =
             [](const char* card, bool& untouched) {
                 double amount = 77;
                 const CardStatus status = bank_GetWithdrawnToday(card, amount);
                 untouched = amount == 77;
                 return Named(status);
             },
         .locked = "CardDisabled (2)"},
        {.name = "GetBalances",
         .call =
             [](const char* card, bool& untouched) {
                 double available = 77, total = 77;
                 // The account really belongs to the locked card, so the lock is the one reason
                 // left for refusing it.
                 const AccountStatus status =
                     bank_GetBalances(card, "300000000001", available, total);
                 untouched = available == 77 && total == 77;
                 return Named(status);
             },
         .locked = "CardDisabled (3)"},
        {.name = "DepositCash",
         .call =
             [](const char* card, bool& untouched) {
                 // There is no output parameter to look at, so this is simply true; the snapshots
                 // in the loop below show whether the deposit reached a record.
                 untouched = true;
                 return Named(bank_DepositCash(card, "300000000001", 5.0));
             },
         .locked = "CardDisabled (3)"},
        {.name = "DepositCheque",
         .call =
             [](const char* card, bool& untouched) {
                 untouched = true;
                 return Named(bank_DepositCheque(card, "300000000001", 5.0));
             },
         .locked = "CardDisabled (3)"},
        {.name = "Withdraw",
         .call =
             [](const char* card, bool& untouched) {
                 untouched = true;
                 return Named(bank_Withdraw(card, "300000000001", 20.0));
             },
         .locked = "CardDisabled (3)"},
        {.name = "Withdraw of a negative amount",
         .call =
             [](const char* card, bool& untouched) {
                 untouched = true;
                 // The expected answers are those of the card and not NegativeAmount, which fixes
                 // the order of the checks: first the card, then the sign of the amount.
                 return Named(bank_Withdraw(card, "300000000001", -20.0));
             },
         .locked = "CardDisabled (3)"},
        {.name = "ValidateCard",
         .call =
             [](const char* card, bool& untouched) {
                 untouched = true;
                 // This is the locked card's right PIN. A wrong one would be counted and answered
                 // with WrongPIN even though the card is locked, so it would not fit this table.
                 return Named(bank_ValidateCard(card, "1111"));
             },
         .locked = "CardDisabled (3)"},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        // An unknown card has the number 1 in each family, so one text serves all rows. The number
        // for a locked card comes from the row: 2 for the card and account-info statuses, 3 for
        // the account, withdrawal and PIN ones.
        for (const auto& [card, status] :
             {std::pair<const char*, std::string>{kUnknown, "NoSuchCard (1)"}, {kC, op.locked}}) {
            SCOPED_TRACE(card);
            Reload();
            // Starts false, so a row that forgets to set it fails.
            bool untouched = false;
            const State before = Snapshot();
            std::string result;
            // Silence matters most for the cheque row: with a valid card, an account that is not
            // found prints a line, so the card must be refused before the account is searched for.
            EXPECT_EQ(Printed([&] { result = op.call(card, untouched); }), "");
            EXPECT_EQ(result, status);
            EXPECT_TRUE(untouched);
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

// --- bank_ValidateCard ---------------------------------------------------------------------

struct ValidateCase {
    const char* name;
    std::function<void()> prepare = nullptr;
    const char* card;
    const char* pin;
    CardCheck status;
    // Left empty, it means that the call must leave the records exactly as they were.
    State changes = {};
    // When true, the failure line and the dump for `card` must be printed; when false, nothing may
    // be printed.
    bool failureCounted = false;
};

// The rows fix the order of the checks: the PIN is compared first, and the lock matters only once
// the PIN is right. On the locked card, 1111 therefore gives CardDisabled and counts nothing,
// while 0000 gives WrongPIN and raises the attempts from 0 to 1.
TEST_F(BankTest, ValidateCard) {
    // Shared by the rows that enter a wrong PIN on card A while its count is still 0.
    const State firstFailure = {{"11110000.attempts", "1"}};
    const ValidateCase cases[] = {
        {.name = "right PIN", .card = kA, .pin = "1234", .status = CardCheck::Accepted},
        {.name = "wrong PIN is counted",
         .card = kA,
         .pin = "4321",
         .status = CardCheck::WrongPIN,
         .changes = firstFailure,
         .failureCounted = true},
        {.name = "a shorter PIN is no match",
         .card = kA,
         .pin = "123",
         .status = CardCheck::WrongPIN,
         .changes = firstFailure,
         .failureCounted = true},
        {.name = "an empty PIN is no match",
         .card = kA,
         .pin = "",
         .status = CardCheck::WrongPIN,
         .changes = firstFailure,
         .failureCounted = true},
        {.name = "the third wrong PIN locks",
         .prepare = [] { Find(kA)->PINAttemptsToday = 2; },
         .card = kA,
         .pin = "0000",
         .status = CardCheck::WrongPIN,
         .changes = {{"11110000.attempts", "3"}, {"11110000.disabled", "1"}},
         .failureCounted = true},
        {.name = "the right PIN after two failures resets nothing",
         .prepare = [] { Find(kA)->PINAttemptsToday = 2; },
         .card = kA,
         .pin = "1234",
         .status = CardCheck::Accepted},
        {.name = "right PIN on a locked card",
         .card = kC,
         .pin = "1111",
         .status = CardCheck::CardDisabled},
        {.name = "wrong PIN on a locked card still counts",
         .card = kC,
         .pin = "0000",
         .status = CardCheck::WrongPIN,
         .changes = {{"33330000.attempts", "1"}},
         .failureCounted = true},
        {.name = "a stored PIN of five never matches its first four",
         .card = kD,
         .pin = "1234",
         .status = CardCheck::WrongPIN,
         .changes = {{"44440000.attempts", "1"}},
         .failureCounted = true},
        {.name = "only the value 1 locks",
         .prepare = [] { Find(kA)->cardDisabled = 2; },
         .card = kA,
         .pin = "1234",
         .status = CardCheck::Accepted},
        {.name = "the count stops at 127",
         .prepare = [] { Find(kA)->PINAttemptsToday = 127; },
         .card = kA,
         .pin = "0000",
         .status = CardCheck::WrongPIN,
         .changes = {{"11110000.disabled", "1"}},
         .failureCounted = true},
    };
    // In the row that starts at 127 the attempts are not listed as a change, so they must still be
    // 127 afterwards, while the lock goes from 0 to 1: the card is locked for any count from three
    // up, not just on reaching three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh bank, so the wrong PINs of one row do not add up with those of the
        // next.
        Expect(
            c.prepare, [&] { return bank_ValidateCard(c.card, c.pin); }, c.status, c.changes, "",
            c.failureCounted ? c.card : nullptr);
    }
}

// Keeps one bank through the whole sequence, unlike the table above, so the count runs on from
// call to call: 1, 2, 3 and, after the refused right PIN, 4.
TEST_F(BankTest, ThreeWrongPINsThenTheRightOneThenAFourthWrongOne) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Takes in the failure line and dump of each wrong PIN, which the ValidateCard table
        // already compares in full.
        StdoutCapture capture;
        EXPECT_EQ(bank_ValidateCard(kA, "9999"), CardCheck::WrongPIN);
        capture.Finish();
        EXPECT_EQ(Find(kA)->PINAttemptsToday, attempt);
        EXPECT_EQ(Find(kA)->cardDisabled, attempt == 3 ? 1 : 0);
    }
    // The right PIN is refused because the third failure locked the card. It is not counted: the
    // next wrong PIN brings the attempts to 4, not 5.
    EXPECT_EQ(bank_ValidateCard(kA, "1234"), CardCheck::CardDisabled);
    // Built while the count is still 3, so its dump cannot match what the fourth failure prints.
    // Only the first line, which carries no count, is compared below; the dump is then searched
    // for the new count and the lock.
    const std::string expected = FailedPINOutput(kA);
    StdoutCapture capture;
    EXPECT_EQ(bank_ValidateCard(kA, "9999"), CardCheck::WrongPIN);
    const std::string printed = capture.Finish();
    EXPECT_EQ(Find(kA)->PINAttemptsToday, 4);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), expected.substr(0, expected.find('\n')));
    EXPECT_NE(printed.find("\tPINAttemptsToday=4\n\tWithdrawnToday=$0.000000\n"
                           "\tCard __DISABLED__\n"),
              std::string::npos);
}

// Replaces the fixture's bank with two customers who share a card number. The one added last
// stands first in the list and is the one found: it has PIN 9999 and no accounts, so the older
// customer's account cannot be reached through the card.
TEST_F(BankTest, EveryCallReachesTheNewerOfTwoCustomersWithOneCard) {
    LoadBank("AddCustomer 11110000 1234\n"
             "AddAccount 11110000 0 100000000001\n"
             "AddCustomer 11110000 9999\n");
    // Starts at -1 so that the expected 0 proves the call wrote its answer.
    int32_t count = -1;
    EXPECT_EQ(bank_GetNumberOfAccounts(kA, count), CardStatus::Ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bank_ValidateCard(kA, "9999"), CardCheck::Accepted);
    EXPECT_EQ(bank_DepositCash(kA, kA1, 5.0), AccountStatus::NoSuchAccount);
    StdoutCapture capture;
    // This is the older customer's PIN, so the newer customer's record must reject it.
    EXPECT_EQ(bank_ValidateCard(kA, "1234"), CardCheck::WrongPIN);
    capture.Finish();
    // The failure is counted on the head of the list alone; the older customer behind it stays at
    // 0.
    EXPECT_EQ(customerList->PINAttemptsToday, 1);
    EXPECT_EQ(customerList->next->PINAttemptsToday, 0);
}

// --- the queries ---------------------------------------------------------------------------

struct PINAttemptsCase {
    const char* card;
    std::function<void()> prepare = nullptr;
    CardStatus status = CardStatus::Ok;
    int32_t attempts;  // -5: untouched
    bool disabled;     // true: untouched, or locked
};

// This query answers Ok for a locked card, because the lock is one of its results: card C gives 0
// attempts and a true flag. The operations in the table of refused cards answer CardDisabled
// instead.
TEST_F(BankTest, GetPINAttempts) {
    const PINAttemptsCase cases[] = {
        {.card = kA, .attempts = 0, .disabled = false},
        {.card = kA,
         .prepare = [] { Find(kA)->PINAttemptsToday = 2; },
         .attempts = 2,
         .disabled = false},
        {.card = kC, .attempts = 0, .disabled = true},
        {.card = kUnknown, .status = CardStatus::NoSuchCard, .attempts = -5, .disabled = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        // The two starting values are chosen so that a missing write shows. No count is -5, and
        // the flag has to turn false for card A; for the locked card, where the flag stays true,
        // the count alone proves that the call wrote its results.
        int32_t attemptsToday = -5;
        bool isDisabled = true;
        Expect(c.prepare, [&] { return bank_GetPINAttempts(c.card, attemptsToday, isDisabled); },
               c.status, {});
        EXPECT_EQ(attemptsToday, c.attempts);
        EXPECT_EQ(isDisabled, c.disabled);
    }
}

// A card without accounts is no error: card E answers Ok with 0, which LoadAccountMenu turns into
// its "No accounts" message.
TEST_F(BankTest, GetNumberOfAccounts) {
    const struct {
        const char* card;
        int32_t count;
    } cases[] = {{.card = kA, .count = 3}, {.card = kB, .count = 1}, {.card = kE, .count = 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        int32_t count = -5;
        Expect(nullptr, [&] { return bank_GetNumberOfAccounts(c.card, count); }, CardStatus::Ok,
               {});
        EXPECT_EQ(count, c.count);
    }
}

// A row names only what the call must write. The default "before" is the text that the test puts
// in both buffers, so a row that leaves a field out demands that the buffer is untouched.
struct AccountInfoCase {
    const char* card;
    int32_t index;
    AccountInfoStatus status = AccountInfoStatus::Ok;
    const char* type = "before";    // what the type buffer holds afterwards
    const char* number = "before";  // what the number buffer holds afterwards
};

// The newest account has index 0. Card A's accounts were added as 1, 2 and 7, so index 0 is
// 100000000007, index 1 is 100000000002 and index 2 is 100000000001. Index 3 is the first past the
// end, and the two negative indexes test the lower bound.
TEST_F(BankTest, GetAccountInfo) {
    const AccountInfoStatus outOfRange = AccountInfoStatus::IndexOutOfRange;
    const AccountInfoCase cases[] = {
        // Type code 7: no name written.
        {.card = kA, .index = 0, .number = "100000000007"},
        {.card = kA, .index = 1, .type = "Savings", .number = kA2},
        {.card = kA, .index = 2, .type = "Chequing", .number = kA1},
        {.card = kA, .index = 3, .status = outOfRange},
        {.card = kA, .index = -1, .status = outOfRange},
        {.card = kA, .index = INT32_MIN, .status = outOfRange},
        {.card = kE, .index = 0, .status = outOfRange},
        {.card = kB, .index = 0, .type = "Chequing", .number = kB1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " index " + std::to_string(c.index));
        // The type-7 row ends with Ok and a written number while this buffer keeps its old text. A
        // caller who shows the type must therefore clear the buffer first, as LoadAccountMenu
        // does.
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
    AccountStatus status = AccountStatus::Ok;
    double available = 77;  // 77: untouched
    double total = 77;
};

// The total is the balance plus the cheques on hold: 50.00 + 30.00 = 80.00 for account
// 100000000002, of which 50.00 is available. All rows use card A, so account 200000000001 is
// refused although the bank has it.
TEST_F(BankTest, GetBalances) {
    const BalancesCase cases[] = {
        {.name = "no cheques", .account = kA1, .available = 100.0, .total = 100.0},
        {.name = "a cheque on hold counts in the total",
         .account = kA2,
         .available = 50.0,
         .total = 80.0},
        {.name = "another card's account", .account = kB1, .status = AccountStatus::NoSuchAccount},
        {.name = "no such account",
         .account = "999999999999",
         .status = AccountStatus::NoSuchAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double available = 77, total = 77;
        Expect(nullptr, [&] { return bank_GetBalances(kA, c.account, available, total); }, c.status,
               {});
        // Comparing doubles exactly works here because the amounts are whole numbers.
        EXPECT_EQ(available, c.available);
        EXPECT_EQ(total, c.total);
    }
}

TEST_F(BankTest, GetWithdrawnToday) {
    double amount = 77;
    // A fresh bank has 0.00 withdrawn, so 40.0 is set to tell the stored figure apart from a plain
    // zero as well as from the marker 77.
    Expect([] { Find(kA)->WithdrawnToday = 40.0; },
           [&] { return bank_GetWithdrawnToday(kA, amount); }, CardStatus::Ok, {});
    EXPECT_EQ(amount, 40.0);
}

// --- the updates ---------------------------------------------------------------------------

template <typename Status>
struct UpdateCase {
    const char* name;
    std::function<void()> prepare = nullptr;
    const char* account;
    double amount;
    // Needs a status type with an Ok member, which AccountStatus and WithdrawStatus both have.
    Status status = Status::Ok;
    State changes = {};
    std::string output = "";
};

// Runs each case's call of `operation` on card A.
template <typename Status, typename Operation>
void RunUpdates(std::initializer_list<UpdateCase<Status>> cases, Operation operation) {
    // Expect loads the bank again for each row, so the rows can be reordered or added to without
    // changing one another's figures.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankTest::Expect(
            c.prepare, [&] { return operation(kA, c.account, c.amount); }, c.status, c.changes,
            c.output);
    }
}

TEST_F(BankTest, DepositCash) {
    // The status type has to be written out, since it cannot be deduced from rows in bare braces;
    // the operation's type is deduced from the function passed last. The amount is added just as
    // given, so -5.0 turns 100.00 into 95.00, and a missing account is refused without a printed
    // line.
    RunUpdates<AccountStatus>(
        {
            {.name = "credited at once",
             .account = kA1,
             .amount = 25.0,
             .changes = {{"11110000/100000000001.balance", "125.00"}}},
            {.name = "a cent",
             .account = kA2,
             .amount = 0.01,
             .changes = {{"11110000/100000000002.balance", "50.01"}}},
            {.name = "the sign is the caller's business",
             .account = kA1,
             .amount = -5.0,
             .changes = {{"11110000/100000000001.balance", "95.00"}}},
            {.name = "another card's account",
             .account = kB1,
             .amount = 5.0,
             .status = AccountStatus::NoSuchAccount},
            {.name = "no such account",
             .account = "999999999999",
             .amount = 5.0,
             .status = AccountStatus::NoSuchAccount},
        },
        bank_DepositCash);
}

TEST_F(BankTest, DepositCheque) {
    // The balance is not among the changes, so a held cheque must leave it alone. A new cheque
    // goes to the front of the list with 3 days: "30.00@3" becomes "12.50@3 30.00@3". A missing
    // account is reported both by the status and by a printed line.
    RunUpdates<AccountStatus>(
        {
            {.name = "held for three days",
             .account = kA1,
             .amount = 100.0,
             .changes = {{"11110000/100000000001.cheques", "100.00@3"}}},
            {.name = "newest first",
             .account = kA2,
             .amount = 12.5,
             .changes = {{"11110000/100000000002.cheques", "12.50@3 30.00@3"}}},
            {.name = "another card's account",
             .account = kB1,
             .amount = 5.0,
             .status = AccountStatus::NoSuchAccount,
             .output = "linklist_AddHeldCheque: Couldn't find account within customer.\n"},
        },
        bank_DepositCheque);
}

// Runs on one bank, so each step builds on the last. Available and total start at 100 and 100, the
// cheque makes them 100 and 200, and the cash then makes them 200 and 300.
TEST_F(BankTest, ACashDepositRaisesBothBalancesAChequeOnlyTheTotal) {
    double available = 0, total = 0;
    // ASSERT stops the test here on failure, because the figures checked further down depend on
    // this deposit.
    ASSERT_EQ(bank_DepositCheque(kA, kA1, 100.0), AccountStatus::Ok);
    ASSERT_EQ(bank_GetBalances(kA, kA1, available, total), AccountStatus::Ok);
    EXPECT_EQ(available, 100.0);
    EXPECT_EQ(total, 200.0);
    ASSERT_EQ(bank_DepositCash(kA, kA1, 100.0), AccountStatus::Ok);
    ASSERT_EQ(bank_GetBalances(kA, kA1, available, total), AccountStatus::Ok);
    EXPECT_EQ(available, 200.0);
    EXPECT_EQ(total, 300.0);
}

TEST_F(BankTest, Withdraw) {
    // This layer lets an account go below zero and a card past its day's limit: 100.00 - 150.00
    // leaves -50.00, and 480.00 + 40.00 counts 520.00. Whoever calls it directly must make those
    // checks first. Each debit moves two fields, the account's balance and the card's total for
    // the day, and both are listed.
    RunUpdates<WithdrawStatus>(
        {
            {.name = "debited and counted",
             .account = kA1,
             .amount = 20.0,
             .changes = {{"11110000/100000000001.balance", "80.00"},
                         {"11110000.withdrawn", "20.00"}}},
            {.name = "zero changes nothing", .account = kA1, .amount = 0.0},
            {.name = "negative",
             .account = kA1,
             .amount = -20.0,
             .status = WithdrawStatus::NegativeAmount},
            {.name = "the amount is checked before the account",
             .account = "999999999999",
             .amount = -20.0,
             .status = WithdrawStatus::NegativeAmount},
            {.name = "past the balance",
             .account = kA1,
             .amount = 150.0,
             .changes = {{"11110000/100000000001.balance", "-50.00"},
                         {"11110000.withdrawn", "150.00"}}},
            {.name = "held cheques are not touched",
             .account = kA2,
             .amount = 60.0,
             .changes = {{"11110000/100000000002.balance", "-10.00"},
                         {"11110000.withdrawn", "60.00"}}},
            {.name = "no daily limit here",
             .prepare = [] { Find(kA)->WithdrawnToday = 480.0; },
             .account = kA1,
             .amount = 40.0,
             .changes = {{"11110000/100000000001.balance", "60.00"},
                         {"11110000.withdrawn", "520.00"}}},
            {.name = "another card's account",
             .account = kB1,
             .amount = 20.0,
             .status = WithdrawStatus::NoSuchAccount},
            {.name = "no such account",
             .account = "999999999999",
             .amount = 20.0,
             .status = WithdrawStatus::NoSuchAccount},
        },
        bank_Withdraw);
}

// --- end of day ----------------------------------------------------------------------------

TEST_F(BankTest, IncrementDayWorksOnTheBanksListAndLeavesTheCashAlone) {
    // The held cheque goes from 3 days to 2 and no balance is listed, so nothing may be credited
    // yet. The totals and attempts go back to 0 for card A, and the attempts for the locked card
    // too.
    Expect(
        [] {
            // These fields are 0 on a fresh bank, so they need other values first or their reset
            // could not be seen.
            Find(kA)->WithdrawnToday = 500.0;
            Find(kA)->PINAttemptsToday = 2;
            Find(kC)->PINAttemptsToday = 3;
        },
        [] { return bank_IncrementDay(); }, DayStatus::Done,
        {{"11110000/100000000002.cheques", "30.00@2"},
         {"11110000.withdrawn", "0.00"},
         {"11110000.attempts", "0"},
         {"33330000.attempts", "0"}});  // the lock of 33330000 stays
    // The machine's own entry, on a fresh bank (Expect reloads it) with little cash left.
    Expect(
        [] {
            Find(kA)->WithdrawnToday = 500.0;
            // A failed ASSERT leaves only this lambda, not the test: Expect would still go on to
            // run the call.
            ASSERT_EQ(abm_SetCashLevel(9980), CashLevelStatus::Stored);
        },
        [] { return abm_IncrementDay(); }, DayStatus::Done,
        {{"11110000/100000000002.cheques", "30.00@2"}, {"11110000.withdrawn", "0.00"}});
    // The snapshot holds only customer and account fields, so the machine's cash is checked
    // separately: the level set before the call is still there after the end of day, and the
    // low-cash flag is still raised.
    EXPECT_EQ(abm_GetCashLevel(), 9980);
    EXPECT_EQ(cashLowFlag, 1);
}

}  // namespace
