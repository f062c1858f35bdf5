// Deposits: cash is credited at once, a cheque is held until the third end of day.
#pragma once

#include "transactions/account_menu.h"

enum class DepositKind { Cash, Cheque };

// Runs until c on the selection screen.
[[nodiscard]] FlowStatus Deposit(const char* cardNumber, DepositKind kind);
