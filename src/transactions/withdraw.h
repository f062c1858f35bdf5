// Withdrawals: the account is debited, the card's day total grows and the machine pays out.
#pragma once

#include "transactions/account_menu.h"

// Runs until c on the selection screen, a cancelled amount or checks that could not be made.
[[nodiscard]] FlowStatus Withdraw(const char* cardNumber);
