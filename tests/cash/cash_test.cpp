// The machine's cash level and its low-cash flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "cash/cash.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

// Runs a table of levels through the cash level setter and checks the returned status, the stored
// level and the low-cash flag, then checks what the getter makes of stored values. Both tests
// write the machine's variables directly before a call, so no case depends on the one before it.
// Both end with ResetMachine, because those variables outlive a test.
struct SetCashCase {
    int32_t levelBefore;
    uint8_t flagBefore;
    int32_t level;
    CashLevelStatus status;
    int32_t levelAfter;
    uint8_t flagAfter;
};

// The flag becomes 1 below 10000: a level of 10000 gives 0 and 9999 gives 1. A refused level still
// moves it: -20 leaves 20000 stored, yet the flag goes from 0 to 1.
TEST(CashLevelTest, SetSetsTheFlagFirstAndRefusesOnlyNegativeLevels) {
    const SetCashCase cases[] = {
        {.levelBefore = 20000,
         .flagBefore = 1,
         .level = 10000,
         .status = CashLevelStatus::Stored,
         .levelAfter = 10000,
         .flagAfter = 0},
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = 9999,
         .status = CashLevelStatus::Stored,
         .levelAfter = 9999,
         .flagAfter = 1},
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = 0,
         .status = CashLevelStatus::Stored,
         .levelAfter = 0,
         .flagAfter = 1},
        // refused, yet the flag follows the level
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = -20,
         .status = CashLevelStatus::Negative,
         .levelAfter = 20000,
         .flagAfter = 1},
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = -1,
         .status = CashLevelStatus::Negative,
         .levelAfter = 20000,
         .flagAfter = 1},
        {.levelBefore = 9980,
         .flagBefore = 1,
         .level = INT32_MIN,
         .status = CashLevelStatus::Negative,
         .levelAfter = 9980,
         .flagAfter = 1},
        // replaces the old level, adds nothing
        {.levelBefore = 9980,
         .flagBefore = 1,
         .level = 15000,
         .status = CashLevelStatus::Stored,
         .levelAfter = 15000,
         .flagAfter = 0},
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = 9999980,
         .status = CashLevelStatus::Stored,
         .levelAfter = 9999980,
         .flagAfter = 0},
        {.levelBefore = 20000,
         .flagBefore = 0,
         .level = INT32_MAX,
         .status = CashLevelStatus::Stored,
         .levelAfter = INT32_MAX,
         .flagAfter = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        abmCashLevel = c.levelBefore;
        cashLowFlag = c.flagBefore;
        EXPECT_EQ(abm_SetCashLevel(c.level), c.status);
        EXPECT_EQ(abmCashLevel, c.levelAfter);
        // No case leaves a negative level stored, so the getter has to return the level unchanged
        // here.
        EXPECT_EQ(abm_GetCashLevel(), c.levelAfter);
        EXPECT_EQ(cashLowFlag, c.flagAfter);
    }
    // EXPECT checks carry on after a failure, so the reset is reached even when a case fails.
    ResetMachine();
}

// The negative values go straight into the variable, since abm_SetCashLevel would refuse them. The
// getter folds them into -1, so -5 and INT32_MIN read the same, while 0 stays 0.
TEST(CashLevelTest, GetReportsANegativeStoredLevelAsMinusOne) {
    const std::pair<int32_t, int32_t> cases[] = {
        {20000, 20000}, {0, 0}, {-1, -1}, {-5, -1}, {INT32_MIN, -1}};
    for (const auto& [stored, reported] : cases) {
        abmCashLevel = stored;
        EXPECT_EQ(abm_GetCashLevel(), reported) << stored;
    }
    ResetMachine();
}

}  // namespace
