// The bank's money rules: each check's order of refusals, the boundaries of each rule, and the
// cents a double of dollars covers.
#include <gtest/gtest.h>

#include <cstdint>

#include "records/rules.h"

namespace {

// The rules hold for the figures the machine shows.
static_assert(kDailyWithdrawLimitDollars == 500.0);
// The tests below use literal amounts, such as 999999 cents for just under the minimum, so a
// changed minimum stops the build here instead of leaving them with the wrong boundary.
static_assert(kMinimumRestockDollars == 10000);

// Covers takes dollars as a double first, then whole cents. It has to forgive the rounding of a
// double without forgiving a real missing cent.
TEST(RulesTest, DollarsCoverTheCentsTheyShow) {
    EXPECT_TRUE(Covers(19.99, 1999));  // 19.99 x 100 is just below 1999 as a double
    EXPECT_TRUE(Covers(0.29, 29));     // 0.29 x 100 is 28.999999999999996
    EXPECT_FALSE(Covers(19.98, 1999));
    EXPECT_TRUE(Covers(0.0, 0));
    // An overdrawn balance does not cover even a request for nothing.
    EXPECT_FALSE(Covers(-0.01, 0));
    // Doubles near ten million dollars lie about 0.000000002 apart, so the rounding to forgive is
    // larger here than for small sums.
    EXPECT_TRUE(Covers(9999999.99, 999999999));
}

// Units differ by field: the amount asked for is in cents, while the day's total, the account and
// the machine's cash are in dollars.
struct WithdrawalCase {
    const char* name;
    int32_t cents;
    double withdrawnToday;
    double available;
    int32_t machineCashDollars;
    WithdrawalRefusal refusal;
};

// Rows that break several rules fix the order. 2000 cents after $490 makes $510, and the day's
// limit is reported although the account and machine are empty too.
TEST(RulesTest, AWithdrawalMeetsTheFirstRuleItBreaks) {
    const WithdrawalCase cases[] = {
        {.name = "all good",
         .cents = 2000,
         .withdrawnToday = 0,
         .available = 20,
         .machineCashDollars = 20,
         .refusal = WithdrawalRefusal::None},
        {.name = "exactly the day's limit",
         .cents = 50000,
         .withdrawnToday = 0,
         .available = 500,
         .machineCashDollars = 500,
         .refusal = WithdrawalRefusal::None},
        {.name = "a note past the day",
         .cents = 2000,
         .withdrawnToday = 490,
         .available = 0,
         .machineCashDollars = 0,
         .refusal = WithdrawalRefusal::OverDailyLimit},
        {.name = "day overspent by a transfer, nothing asked",
         .cents = 0,
         .withdrawnToday = 800,
         .available = 0,
         .machineCashDollars = 0,
         .refusal = WithdrawalRefusal::OverDailyLimit},
        {.name = "nothing",
         .cents = 0,
         .withdrawnToday = 0,
         .available = 0,
         .machineCashDollars = 0,
         .refusal = WithdrawalRefusal::NotPositive},
        {.name = "not whole notes, before the funds",
         .cents = 5000,
         .withdrawnToday = 0,
         .available = 0,
         .machineCashDollars = 0,
         .refusal = WithdrawalRefusal::NotMultipleOfUnit},
        {.name = "a cent short in the account",
         .cents = 2000,
         .withdrawnToday = 0,
         .available = 19.99,
         .machineCashDollars = 20,
         .refusal = WithdrawalRefusal::InadequateFunds},
        // 19.24 + 0.49 + 0.27 is 19.999999999999996 as a double: it covers $20 all the same.
        {.name = "a sum of deposits just below the amount as a double",
         .cents = 2000,
         .withdrawnToday = 0,
         .available = 19.24 + 0.49 + 0.27,
         .machineCashDollars = 20,
         .refusal = WithdrawalRefusal::None},
        {.name = "a note short in the machine",
         .cents = 4000,
         .withdrawnToday = 0,
         .available = 40,
         .machineCashDollars = 20,
         .refusal = WithdrawalRefusal::InadequateCash},
    };
    for (const WithdrawalCase& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run names each failing row.
        EXPECT_EQ(CheckWithdrawal(c.cents, c.withdrawnToday, c.available, c.machineCashDollars),
                  c.refusal)
            << c.name;
    }
}

// One cent is no whole note and $800 is past the $500 day, yet both transfers pass.
TEST(RulesTest, ATransferMeetsNeitherTheUnitNorTheDay) {
    EXPECT_EQ(CheckTransfer(1, 0.01), TransferRefusal::None);
    EXPECT_EQ(CheckTransfer(80000, 800), TransferRefusal::None);
    EXPECT_EQ(CheckTransfer(0, 100), TransferRefusal::NotPositive);
    EXPECT_EQ(CheckTransfer(1999, 19.98), TransferRefusal::InadequateFunds);
    // The remainder is not clamped at zero: 500 - 800 stays -300, exact in a double.
    EXPECT_EQ(DailyWithdrawRemaining(800), -300.0);
}

// Unlike a withdrawal's single refusal, the result carries two independent flags, so one amount
// can set both.
TEST(RulesTest, ARestockTellsBothRulesApart) {
    EXPECT_FALSE(CheckRestock(kMinimumRestockCents).notMultipleOfUnit);
    EXPECT_FALSE(CheckRestock(kMinimumRestockCents).belowMinimum);
    // One unit under the minimum is still whole notes, so only this flag is set.
    EXPECT_TRUE(CheckRestock(kMinimumRestockCents - kWithdrawUnitCents).belowMinimum);
    EXPECT_FALSE(CheckRestock(kMinimumRestockCents - kWithdrawUnitCents).notMultipleOfUnit);
    const RestockCheck both = CheckRestock(999999);
    EXPECT_TRUE(both.notMultipleOfUnit);
    EXPECT_TRUE(both.belowMinimum);
    // $10,001 is above the minimum, which leaves the unit as the only rule broken.
    EXPECT_TRUE(CheckRestock(1000100).notMultipleOfUnit);
    EXPECT_TRUE(IsValidDeposit(1));
    EXPECT_FALSE(IsValidDeposit(0));
}

}  // namespace
