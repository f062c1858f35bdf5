#include "console/menus.h"

#include <cstdio>
#include <span>
#include <string>

#include "bank/bank.h"
#include "console/kit/keypad.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "loader/check.h"
#include "loader/database.h"
#include "operator/operator_menu.h"
#include "records/wipe.h"
#include "replay/replay.h"
#include "transactions/balance.h"
#include "transactions/deposit.h"
#include "transactions/transfer.h"
#include "transactions/withdraw.h"

namespace {

// The journal's word for the answer of a PIN check.
JournalPINCheck JournalCheckOf(CardCheck check) {
    switch (check) {
        case CardCheck::Accepted: return JournalPINCheck::Accepted;
        case CardCheck::NoSuchCard: return JournalPINCheck::NoSuchCard;
        case CardCheck::WrongPIN: return JournalPINCheck::WrongPIN;
        case CardCheck::CardDisabled: return JournalPINCheck::CardDisabled;
        case CardCheck::Unreadable: break;
    }
    return JournalPINCheck::OtherError;
}

// The screen that refuses a card, or null for an accepted one.
const char* RefusalOf(CardCheck check) {
    switch (check) {
        // Never asked: CardSwipe opens the customer menu for an accepted card.
        case CardCheck::Accepted: return nullptr;
        case CardCheck::NoSuchCard: return "Invalid card number\n";
        case CardCheck::WrongPIN: return "Card number exists, but invalid PIN\n";
        case CardCheck::CardDisabled: return "Card locked out (disabled)\n";
        case CardCheck::Unreadable: break;
    }
    return "Other error\n";
}

// The journal's line for one PIN check; for a wrong PIN with the count it reached and whether it
// locked a card that was not locked before.
void RecordPINCheck(const char* cardNumber, CardCheck check, bool lockedBefore) {
    int32_t attempts = 0;
    bool lockedAfter = lockedBefore;
    // The card was just found by the check that counted the wrong PIN.
    if (check == CardCheck::WrongPIN) {
        static_cast<void>(bank_GetPINAttempts(cardNumber, attempts, lockedAfter));
    }
    journal_Card(cardNumber, JournalCheckOf(check), attempts, lockedAfter && !lockedBefore);
}

void CardSwipe(std::span<char, kCardNumberLength + 1> cardNumber,
               std::span<char, kPINLength + 1> PIN) {
    if (EnterCardNumber(cardNumber) != EntryStatus::Entered) return;
    if (EnterPIN(PIN) != EntryStatus::Entered) return;
    int32_t attemptsBefore = 0;
    bool lockedBefore = false;
    // An unknown card leaves it unlocked, which is all the journal asks of it.
    static_cast<void>(bank_GetPINAttempts(cardNumber.data(), attemptsBefore, lockedBefore));
    const CardCheck check = bank_ValidateCard(cardNumber.data(), PIN.data());
    // Nothing reads the PIN after the check.
    WipeSecret(PIN.data(), PIN.size());
    RecordPINCheck(cardNumber.data(), check, lockedBefore);
    if (check == CardCheck::Accepted) {
        UserInterface(cardNumber.data());
    } else {
        ShowFramedMessage(RefusalOf(check));
    }
}

void IncrementDay() {
    const bool incremented = abm_IncrementDay() == DayStatus::Done;
    if (incremented) journal_Day();
    ShowFramedMessage(incremented ? "Day Successfully incremented\n"
                                  : "Error: Day not incremented\n");
}

void DrawMainMenu() {
    PrintHeader();
    // Each menu's lines in one piece: one call instead of one per line.
    std::fputs("ABM simulation\n\n"
               "s - swipe card\n"
               "k - insert operator key\n"
               "i - increment day\n"
               "c - cancel\n",
               stdout);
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
               "c - cancel (return card)\n",
               stdout);
    PrintFooter();
}

}  // namespace

DayStatus abm_IncrementDay() {
    return bank_IncrementDay();
}

int UserInterface(const char* cardNumber) {
    for (bool finished = false; !finished;) {
        DrawUserInterface();
        switch (ReadKey()) {
            // Whatever a flow ended with, it has shown it; the menu is drawn again.
            case 'd': static_cast<void>(Deposit(cardNumber, DepositKind::Cash)); break;
            case 'k': static_cast<void>(Deposit(cardNumber, DepositKind::Cheque)); break;
            case 'w': static_cast<void>(Withdraw(cardNumber)); break;
            case 'b': static_cast<void>(BalanceInquiry(cardNumber)); break;
            case 't': static_cast<void>(Transfer(cardNumber)); break;
            case 'c': finished = true; break;
            default: break;
        }
    }
    return 0;
}

namespace {

// Reads the bank file into the records (and, on the bank in PostgreSQL, stores them there), or
// shows the records the bank holds when there is no file to read. False, after the screen's line
// (when it has one) and the reason on standard error, when the machine cannot run on it.
bool LoadBank(const char* databasePath, LoadSummary& loaded) {
    if (databasePath == nullptr) {
        loaded.customers = bank_ShowStoredBank();
        return true;
    }
    const LoadStatus status = bank_LoadDatabase(databasePath, &loaded);
    if (status == LoadStatus::Read) {
        if (!bank_OnServer()) return true;
        const Status stored = bank_StoreLoaded();
        if (stored.ok()) return true;
        std::fflush(stdout);
        stored.Report();
        return false;
    }
    if (status == LoadStatus::CannotOpen) std::printf("couldn't open database file\n");
    // The screen's line first, then why; never a machine on part of a bank.
    std::fflush(stdout);
    db_Failure(status, databasePath, loaded).Report();
    return false;
}

}  // namespace

int RunMachine(const char* databasePath, const char* journalName) {
    LoadSummary loaded;
    if (!LoadBank(databasePath, loaded)) {
        journal_End(JournalEnding::Error);
        return 1;
    }
    // Start-up's diagnostics do not say which line each is about; the check does. On standard
    // error, so that what standard output shows stays as it was.
    if (databasePath != nullptr) {
        if (const std::string hint = db_RefusedLinesHint(databasePath, loaded); !hint.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", hint.c_str());
        }
    }
    journal_Start(journalName != nullptr ? journalName : databasePath, loaded.customers,
                  loaded.refusedLines);
    char cardNumber[kCardNumberLength + 1] = {};
    char PIN[kPINLength + 1] = {};
    JournalEnding ending = JournalEnding::Cancel;
    // A resumed run acts on its recorded keys from here, unseen.
    replay_Begin();
    try {
        for (bool finished = false; !finished;) {
            DrawMainMenu();
            switch (ReadKey()) {
                case 's': CardSwipe(cardNumber, PIN); break;
                case 'k': OperatorInterface(); break;
                case 'i': IncrementDay(); break;
                // The recorded end of a run that was resumed: the run goes on after it.
                case 'c': finished = !replay_KeyWasReplayed(); break;
                default: break;
            }
        }
    } catch (const EndOfInput&) {
        // No key can come any more: end as the main menu's c does.
        WipeSecret(PIN, sizeof PIN);
        ending = JournalEnding::EndOfInput;
    }
    std::printf("GOODBYE\n");
    // Before the "end" line: a last screen that cannot be written, or a terminal that cannot be
    // put back, ends the run as an error, and the journal's end says so.
    console_FlushOutput();
    console_RestoreTerminal();
    journal_End(ending);
    return 0;
}
