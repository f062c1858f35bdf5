// Withdrawals: the account is debited, the card's day total grows and the machine pays out.
#pragma once

// Runs until c on the selection screen or a cancelled amount. Returns a flow status.
int Withdraw(const char* cardNumber);
