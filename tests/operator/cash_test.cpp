// The machine's cash level and its low-cash flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "operator/cash.h"
#include "support/support.h"

namespace {

// One call's starting state, argument and expected result. Status 0 means the level was stored; 1
// means it was refused, and levelAfter then equals levelBefore.
struct SetCashCase {
    int32_t levelBefore;
    uint8_t flagBefore;
    int32_t level;
    int status;
    int32_t levelAfter;
    uint8_t flagAfter;
};

// The flag's boundary lies between the first two rows: 10000 clears it, 9999 sets it.
TEST(CashLevelTest, SetSetsTheFlagFirstAndRefusesOnlyNegativeLevels) {
    const SetCashCase cases[] = {
        {20000, 1, 10000, 0, 10000, 0},
        {20000, 0, 9999, 0, 9999, 1},
        {20000, 0, 0, 0, 0, 1},
        {20000, 0, -20, 1, 20000, 1},  // refused, yet the flag follows the level
        {20000, 0, -1, 1, 20000, 1},
        {9980, 1, INT32_MIN, 1, 9980, 1},
        {9980, 1, 15000, 0, 15000, 0},  // replaces the old level, adds nothing
        {20000, 0, 9999980, 0, 9999980, 0},
        {20000, 0, INT32_MAX, 0, INT32_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Both globals are written directly, so no case depends on what the one before it left.
        abmCashLevel = c.levelBefore;
        cashLowFlag = c.flagBefore;
        EXPECT_EQ(abm_SetCashLevel(c.level), c.status);
        EXPECT_EQ(abmCashLevel, c.levelAfter);
        EXPECT_EQ(abm_GetCashLevel(), c.levelAfter);
        EXPECT_EQ(cashLowFlag, c.flagAfter);
    }
    ResetMachine();
}

TEST(CashLevelTest, GetReportsANegativeStoredLevelAsMinusOne) {
    const std::pair<int32_t, int32_t> cases[] = {
        {20000, 20000}, {0, 0}, {-1, -1}, {-5, -1}, {INT32_MIN, -1}};
    for (const auto& [stored, reported] : cases) {
        // Stored without abm_SetCashLevel, which refuses negative levels and so could not put -5
        // here.
        abmCashLevel = stored;
        EXPECT_EQ(abm_GetCashLevel(), reported) << stored;
    }
    // The last case leaves INT32_MIN in the global level.
    ResetMachine();
}

}  // namespace
