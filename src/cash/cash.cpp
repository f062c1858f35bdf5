/*
 * Keeps the machine's cash level and low-cash flag as process-wide state, passing changes to an
 * optional keeper.
 */
#include "cash/cash.h"

int32_t abmCashLevel = kStartingCashLevel;
uint8_t cashLowFlag = 0;

int32_t abm_GetCashLevel() {
    return abmCashLevel >= 0 ? abmCashLevel : -1;
}

namespace {

CashKeeper keeper = nullptr;

}  // namespace

CashLevelStatus abm_SetCashLevel(int32_t level) {
    cashLowFlag = level < kLowCashLevel ? 1 : 0;
    const bool negative = level < 0;
    if (!negative) abmCashLevel = level;
    // After a refused -20 at level 20000, the keeper gets 20000 with flag 1.
    if (keeper != nullptr) keeper(abmCashLevel, cashLowFlag);
    return negative ? CashLevelStatus::Negative : CashLevelStatus::Stored;
}

void abm_KeepCashWith(CashKeeper newKeeper) {
    keeper = newKeeper;
}

void abm_RestoreCash(int32_t level, uint8_t low) {
    abmCashLevel = level;
    // Not recomputed: after a refused negative level, the flag does not follow from the level.
    cashLowFlag = low;
}

void abm_SetCashKept(int32_t level) {
    abm_RestoreCash(level, level < kLowCashLevel ? 1 : 0);
}
