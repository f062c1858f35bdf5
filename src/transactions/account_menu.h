// The account selection every transaction starts with: the menu of the card's accounts (at most
// nine) built once per flow, the selection screen, and the status a flow hands back.
#pragma once

#include <cstdint>

#include "records/records.h"

constexpr int kMaxMenuAccounts = 9;

// Flow statuses; the customer menu ignores them.
constexpr int kFlowDone = 0;
constexpr int kFlowNoAccounts = 1;
constexpr int kFlowAccountError = 2;

struct AccountMenu {
    int32_t number_of_accounts;
    char accountType[kMaxMenuAccounts + 1][21];
    char accountNumber[kMaxMenuAccounts + 1][kAccountNumberLength + 1];
};

// Fills `menu` with the card's first nine accounts: kFlowDone. When the card has none (or they
// cannot be counted) shows "No accounts attached to this card": kFlowNoAccounts. When an
// account cannot be read shows "Error retrieving account information": kFlowAccountError.
int LoadAccountMenu(const char* cardNumber, AccountMenu& menu);

// Shows the selection screen under `title` until a listed entry's digit (returned, 1 to
// number_of_accounts) or c (returns 0) is pressed.
int SelectAccount(const AccountMenu& menu, const char* title);
