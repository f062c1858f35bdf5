// Transfers between two accounts of one card (the same account allowed). The source is debited
// like a withdrawal, so the amount counts against the card's day; no cash moves.
#pragma once

#include "transactions/account_menu.h"

// Ends after one receipt, a cancel, checks that could not be made or a refused debit.
[[nodiscard]] FlowStatus Transfer(const char* cardNumber);
