#include "cash/cash.h"

int32_t abmCashLevel = kStartingCashLevel;
uint8_t cashLowFlag = 0;

int32_t abm_GetCashLevel() {
    return abmCashLevel >= 0 ? abmCashLevel : -1;
}

CashLevelStatus abm_SetCashLevel(int32_t level) {
    cashLowFlag = level < kLowCashLevel ? 1 : 0;
    if (level < 0) return CashLevelStatus::Negative;
    abmCashLevel = level;
    return CashLevelStatus::Stored;
}
