// Balance inquiry: the total and available balance of the card's accounts, one receipt each.
#pragma once

#include "transactions/account_menu.h"

// Runs until c on the selection screen.
[[nodiscard]] FlowStatus BalanceInquiry(const char* cardNumber);
