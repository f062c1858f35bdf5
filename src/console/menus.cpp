#include "console/menus.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "console/kit/keypad.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "operator/cash.h"
#include "operator/operator_menu.h"
#include "records/bank.h"
#include "records/wipe.h"
#include "transactions/balance.h"
#include "transactions/deposit.h"
#include "transactions/transfer.h"
#include "transactions/withdraw.h"

namespace {

// What each status of bank_ValidateCard means, indexed by status: the refusal screen (none for
// 0) and the journal's word for it.
struct SwipeOutcome {
    const char* refusal;
    JournalPINCheck check;
};

constexpr SwipeOutcome kSwipeOutcomes[] = {
    {nullptr, JournalPINCheck::Accepted},
    {"Invalid card number\n", JournalPINCheck::NoSuchCard},
    {"Card number exists, but invalid PIN\n", JournalPINCheck::WrongPIN},
    {"Card locked out (disabled)\n", JournalPINCheck::CardDisabled},
    {"Other error\n", JournalPINCheck::OtherError},
};

// The journal's line for one PIN check; for a wrong PIN with the count it reached and whether it
// locked a card that was not locked before.
void RecordPINCheck(const char* cardNumber, int8_t status, bool lockedBefore) {
    const bool known = status >= 0 && status < static_cast<int8_t>(std::size(kSwipeOutcomes));
    const JournalPINCheck check =
        known ? kSwipeOutcomes[status].check : JournalPINCheck::OtherError;
    int32_t attempts = 0;
    bool lockedAfter = lockedBefore;
    if (check == JournalPINCheck::WrongPIN) bank_GetPINAttempts(cardNumber, attempts, lockedAfter);
    journal_Card(cardNumber, check, attempts, lockedAfter && !lockedBefore);
}

void CardSwipe(char* cardNumber, char* PIN) {
    if (EnterCardNumber(cardNumber) != 0) return;
    if (EnterPIN(PIN) != 0) return;
    int32_t attemptsBefore = 0;
    bool lockedBefore = false;
    bank_GetPINAttempts(cardNumber, attemptsBefore, lockedBefore);
    const int8_t status = bank_ValidateCard(cardNumber, PIN);
    // Nothing reads the PIN after the check.
    WipeSecret(PIN, kPINLength + 1);
    RecordPINCheck(cardNumber, status, lockedBefore);
    if (status == 0) {
        UserInterface(cardNumber);
    } else if (status > 0 && status < static_cast<int8_t>(std::size(kSwipeOutcomes))) {
        ShowFramedMessage(kSwipeOutcomes[status].refusal);
    }
}

void IncrementDay() {
    const bool incremented = abm_IncrementDay() == 0;
    if (incremented) journal_Day();
    ShowFramedMessage(incremented ? "Day Successfully incremented\n" : "Error: Day not incremented\n");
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
    LoadSummary loaded;
    switch (bank_LoadDatabase(databasePath, &loaded)) {
        case 0: break;
        case 1:
            std::printf("couldn't open database file\n");
            std::fflush(stdout);  // the screen's line first, then why
            std::fprintf(stderr, "abm: cannot open database file '%s': %s\n", databasePath,
                         loaded.failure.c_str());
            journal_End(JournalEnding::Error);
            return 1;
        default:
            // Never a machine on part of a bank.
            std::fflush(stdout);
            std::fprintf(stderr, "abm: cannot read database file '%s': %s\n", databasePath,
                         loaded.failure.c_str());
            journal_End(JournalEnding::Error);
            return 1;
    }
    journal_Start(databasePath, loaded.customers, loaded.refusedLines);
    char cardNumber[kCardNumberLength + 1] = {};
    char PIN[kPINLength + 1] = {};
    JournalEnding ending = JournalEnding::Cancel;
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
        ending = JournalEnding::EndOfInput;
    }
    journal_End(ending);
    std::printf("GOODBYE\n");
    return 0;
}
