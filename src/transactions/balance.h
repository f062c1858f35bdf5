// Balance inquiry: the total and available balance of the card's accounts, one receipt each.
#pragma once

// Runs until c on the selection screen. Returns a flow status.
int BalanceInquiry(const char* cardNumber);
