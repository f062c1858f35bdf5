// The account selection every transaction starts with: the menu of the card's accounts (at most
// nine) built once per flow, the selection screen, and the status a flow hands back.
#pragma once

#include <cstdint>

#include "records/records.h"

constexpr int kMaxMenuAccounts = 9;

// How a flow ended. The customer menu is drawn again whatever it was; tests read it.
enum class FlowStatus {
    Done = 0,
    NoAccounts = 1,    // the card has no accounts to offer
    AccountError = 2,  // an account of the menu could not be read
};

struct AccountMenu {
    int32_t number_of_accounts;
    char accountType[kMaxMenuAccounts + 1][21];
    char accountNumber[kMaxMenuAccounts + 1][kAccountNumberLength + 1];
};

// Fills `menu` with the card's first nine accounts: Done. When the card has none (or they cannot
// be counted) shows "No accounts attached to this card": NoAccounts. When an account cannot be
// read shows "Error retrieving account information": AccountError.
[[nodiscard]] FlowStatus LoadAccountMenu(const char* cardNumber, AccountMenu& menu);

// Shows the selection screen under `title` until a listed entry's digit (returned, 1 to
// number_of_accounts) or c (returns 0) is pressed.
// REQUIRES: LoadAccountMenu filled `menu` and answered Done.
int SelectAccount(const AccountMenu& menu, const char* title);
