// The six keypad entry screens. They share one entry cycle: draw the whole screen, take one key
// (a digit, e enter, b backspace, c cancel), check the digits on e, and show a refusal on the
// drawing right after the e that caused it. The screens only read the service layer; the caller
// acts on what they hand back.
#pragma once

#include <cstdint>

// 0: 8 digits and a terminator were copied to `cardNumber` (room for 9); 1: cancelled.
int EnterCardNumber(char* cardNumber);

// 0: 4 digits and a terminator were copied to `PIN` (room for 5); 1: cancelled. The digits
// never show on the screen.
int EnterPIN(char* PIN);

// The amount in cents, at least 1; -1 when cancelled.
int32_t EnterDepositAmount();

// The amount in cents: above 0, a multiple of $20, within the card's $500 day, the account's
// available balance and the machine's cash. -1 when cancelled or when a service query failed
// (after a framed message saying so).
int32_t EnterWithdrawAmount(const char* cardNumber, const char* accountNumber);

// The amount in cents: above 0 and within the account's available balance. -1 when cancelled or
// when the balance query failed (after a framed message saying so).
int32_t EnterTransferAmount(const char* cardNumber, const char* accountNumber);

// The new cash level in cents: at least $10,000 and a multiple of $20. -1 when cancelled.
int32_t EnterCashLevel();
