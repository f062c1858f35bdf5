// The machine's own cash: the level in whole dollars and the low-cash flag that every screen
// header shows. Only abm_SetCashLevel writes either of them.
#pragma once

#include <cstdint>

constexpr int32_t kStartingCashLevel = 20000;
constexpr int32_t kLowCashLevel = 10000;

// Whole dollars in the machine; abm_SetCashLevel never stores a negative level.
extern int32_t abmCashLevel;
// 1 while the level last passed to abm_SetCashLevel was below $10,000.
extern uint8_t cashLowFlag;

// The level in whole dollars, or -1 if the stored level is negative.
int32_t abm_GetCashLevel();

enum class CashLevelStatus {
    Stored = 0,
    Negative = 1,  // refused: the old level stays
};

// Sets the low-cash flag from `level` in every case, then stores it unless it is negative, and
// hands both to the keeper, if one is set.
[[nodiscard]] CashLevelStatus abm_SetCashLevel(int32_t level);

// Where a machine whose cash outlives the run keeps it: called after every abm_SetCashLevel with
// the level and the flag as it left them.
using CashKeeper = void (*)(int32_t level, uint8_t low);
void abm_KeepCashWith(CashKeeper keeper);

// Puts back a level and flag that a keeper was handed, without handing them to it again.
void abm_RestoreCash(int32_t level, uint8_t low);

// Sets a level (and the flag from it) that is kept already: by the bank, with the withdrawal
// that paid it out. The keeper is not handed it.
// REQUIRES: level >= 0.
void abm_SetCashKept(int32_t level);
