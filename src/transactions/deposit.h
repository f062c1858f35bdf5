// Deposits: cash is credited at once, a cheque is held until the third end of day.
#pragma once

// Runs until c on the selection screen; isCheque 0 deposits cash, any other value a cheque.
// Returns a flow status.
int Deposit(const char* cardNumber, int isCheque);
