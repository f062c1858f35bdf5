/*
 * Draws the operator's menu, reads one key and acts on it until told to stop; the cash level lives
 * behind the abm_ calls, so nothing is kept here from one key to the next.
 */
#include "operator/operator_menu.h"

#include <cstdio>

#include "cash/cash.h"
#include "console/kit/keypad.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "journal/journal.h"

namespace {

void DrawOperatorMenu() {
    PrintHeader();
    std::fputs("ABM Operator Interface\n\n", stdout);
    std::fputs("e - enter new cash level\n", stdout);
    std::fputs("v - view cash level\n", stdout);
    std::fputs("c - cancel\n", stdout);
    PrintFooter();
}

void ViewCashLevel() {
    const int32_t level = abm_GetCashLevel();
    if (level >= 0) {
        // The level is in whole dollars; the cast is there because %10.2f needs a double, so 2000
        // shows as 2000.00 after three padding spaces.
        ShowFramedMessage(
            [level] { std::printf("Cash in ABM: $%10.2f\n", static_cast<double>(level)); });
    } else {
        ShowFramedMessage("Invalid cash value\n");
    }
}

void Restock() {
    const AmountEntry entered = EnterCashLevel();
    if (entered.status != AmountStatus::Entered) return;
    // Read before the set overwrites it, as the journal entry takes both the old and the new
    // level.
    const int32_t previous = abm_GetCashLevel();
    // The level replaces the old one; the screen only lets whole multiples of $20 through. The
    // journal has it on the disk before the menu is drawn again.
    if (abm_SetCashLevel(entered.cents / 100) == CashLevelStatus::Stored) {
        console_SyncRecording();
        journal_Cash(previous, abm_GetCashLevel());
    }
}

}  // namespace

void OperatorInterface() {
    for (bool finished = false; !finished;) {
        DrawOperatorMenu();
        // A break here leaves only the switch, so c ends the loop through the flag; an unknown key
        // just redraws the menu.
        switch (ReadKey()) {
            case 'c': finished = true; break;
            case 'e': Restock(); break;
            case 'v': ViewCashLevel(); break;
            default: break;
        }
    }
}
