// The six keypad entry screens. They share one entry cycle: draw the whole screen, take one key
// (a digit, e enter, b backspace, c cancel), check the digits on e, and show a refusal on the
// drawing right after the e that caused it. The screens only read the service layer; the caller
// acts on what they hand back.
#pragma once

#include <cstdint>
#include <span>

#include "records/records.h"

// How a screen for a card number or a PIN ended.
enum class EntryStatus {
    Entered = 0,    // the digits and a terminator were copied to the caller's place
    Cancelled = 1,  // nothing was copied
};

// How an amount screen ended, and the amount when one was entered.
enum class AmountStatus {
    Entered,
    Cancelled,
    // A service query the checks need failed; a framed message has said so.
    CouldNotCheck,
};

struct [[nodiscard]] AmountEntry {
    AmountStatus status;
    int32_t cents;  // at least 1 when Entered, else 0
};

// 8 digits. The place has room for them and a terminator.
[[nodiscard]] EntryStatus EnterCardNumber(std::span<char, kCardNumberLength + 1> cardNumber);

// 4 digits, which never show on the screen.
[[nodiscard]] EntryStatus EnterPIN(std::span<char, kPINLength + 1> PIN);

// Any amount above nothing.
AmountEntry EnterDepositAmount();

// Above 0, a multiple of $20, within the card's $500 day, the account's available balance and
// the machine's cash. CouldNotCheck when the card's day or the balance cannot be read. With
// `againCents`, an amount accepted before that the bank then refused is checked again first,
// as if it had been entered now: the screen opens with its refusal, or takes it at once.
AmountEntry EnterWithdrawAmount(const char* cardNumber, const char* accountNumber,
                                int32_t againCents = 0);

// Above 0 and within the account's available balance. CouldNotCheck when the balance cannot be
// read. `againCents` as for a withdrawal.
AmountEntry EnterTransferAmount(const char* cardNumber, const char* accountNumber,
                                int32_t againCents = 0);

// The new cash level: at least $10,000 and a multiple of $20.
AmountEntry EnterCashLevel();
