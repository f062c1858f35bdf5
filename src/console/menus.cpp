#include "console/menus.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "console/keypad.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "operator/cash.h"
#include "operator/operator_menu.h"
#include "records/bank.h"
#include "records/wipe.h"
#include "transactions/balance.h"
#include "transactions/deposit.h"
#include "transactions/transfer.h"
#include "transactions/withdraw.h"

namespace {

// The refusal screen for each status of bank_ValidateCard but 0, indexed by status.
constexpr const char* kSwipeRefusals[] = {
    nullptr,
    "Invalid card number\n",
    "Card number exists, but invalid PIN\n",
    "Card locked out (disabled)\n",
    "Other error\n",
};

void CardSwipe(char* cardNumber, char* PIN) {
    if (EnterCardNumber(cardNumber) != 0) return;
    if (EnterPIN(PIN) != 0) return;
    const int8_t status = bank_ValidateCard(cardNumber, PIN);
    // Nothing reads the PIN after the check.
    WipeSecret(PIN, kPINLength + 1);
    if (status == 0) {
        UserInterface(cardNumber);
    } else if (status > 0 && status < static_cast<int8_t>(std::size(kSwipeRefusals))) {
        ShowFramedMessage({kSwipeRefusals[status]});
    }
}

void IncrementDay() {
    ShowFramedMessage(
        {abm_IncrementDay() == 0 ? "Day Successfully incremented\n" : "Error: Day not incremented\n"});
}

void DrawMainMenu() {
    PrintHeader();
    // Each menu's lines in one piece: one call instead of one per line.
    std::fputs("ABM simulation\n\n"
               "s - swipe card\n"
               "k - insert operator key\n"
               "i - increment day\n"
               "c - cancel\n", stdout);
    PrintFooter();
}

void DrawUserInterface() {
    PrintHeader();
    std::fputs("ABM User Interface\n\n"
               "d - Deposit Cash\n"
               "k - Deposit Cheque\n"
               "w - Withdraw\n"
               "b - Check Balance\n"
               "t - Transfer Funds\n"
               "c - cancel (return card)\n", stdout);
    PrintFooter();
}

}  // namespace

int UserInterface(const char* cardNumber) {
    for (bool finished = false; !finished;) {
        DrawUserInterface();
        switch (ReadKey()) {
            case 'd': Deposit(cardNumber, 0); break;
            case 'k': Deposit(cardNumber, 1); break;
            case 'w': Withdraw(cardNumber); break;
            case 'b': BalanceInquiry(cardNumber); break;
            case 't': Transfer(cardNumber); break;
            case 'c': finished = true; break;
            default: break;
        }
    }
    return 0;
}

int RunMachine(const char* databasePath) {
    std::string reason;
    switch (bank_LoadDatabase(databasePath, &reason)) {
        case 0: break;
        case 1:
            std::printf("couldn't open database file\n");
            std::fflush(stdout);  // the screen's line first, then why
            std::fprintf(stderr, "abm: cannot open database file '%s': %s\n", databasePath,
                         reason.c_str());
            return 1;
        default:
            // Never a machine on part of a bank.
            std::fflush(stdout);
            std::fprintf(stderr, "abm: cannot read database file '%s': %s\n", databasePath,
                         reason.c_str());
            return 1;
    }
    char cardNumber[kCardNumberLength + 1] = {};
    char PIN[kPINLength + 1] = {};
    try {
        for (bool finished = false; !finished;) {
            DrawMainMenu();
            switch (ReadKey()) {
                case 's': CardSwipe(cardNumber, PIN); break;
                case 'k': OperatorInterface(); break;
                case 'i': IncrementDay(); break;
                case 'c': finished = true; break;
                default: break;
            }
        }
    } catch (const EndOfInput&) {
        // No key can come any more: end as the main menu's c does.
        WipeSecret(PIN, sizeof PIN);
    }
    std::printf("GOODBYE\n");
    return 0;
}
