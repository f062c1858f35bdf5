#include "console/kit/keypad.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "records/rules.h"
#include "records/wipe.h"

namespace {

constexpr int kMaxDigits = 9;

enum class EntryLine { Digits, Masked, Amount };
enum class EntryCheck { FixedLength, Deposit, Withdraw, Transfer, CashLevel };

// Every line that refuses an entry. Each screen lists the ones it may show, in drawing order;
// PrintRefusal holds their formats.
enum class Refusal {
    CardNumberLength,
    PINLength,
    DepositAmount,
    NotMultipleOf20,
    LimitMaximum,
    LimitRemaining,
    WithdrawNotPositive,
    WithdrawFunds,
    MachineCash,
    TransferNotPositive,
    TransferFunds,
    CashNotMultipleOf20,
    CashBelowMinimum,
};

constexpr size_t kMaxRefusals = 6;

// One row per screen. To add an entry screen: its refusal lines to Refusal and their formats to
// PrintRefusal; a new way of checking to EntryCheck, with its Check...Entry function and its case
// in Check; then its row below, and the Enter... call that runs it in keypad.h, with the rule it
// checks said in one line.
struct EntryScreen {
    void (*printTitle)();  // each title's format stays where it is printed
    int maxDigits;
    EntryLine entryLine;
    bool ignoreLeadingZero;
    EntryCheck check;
    size_t refusalCount;
    Refusal refusals[kMaxRefusals];  // in drawing order
};

const EntryScreen kCardNumberScreen = {
    .printTitle = [] { std::printf("Enter Card Number (%d digits):\n\n", kCardNumberLength); },
    .maxDigits = kCardNumberLength,
    .entryLine = EntryLine::Digits,
    .ignoreLeadingZero = false,
    .check = EntryCheck::FixedLength,
    .refusalCount = 1,
    .refusals = {Refusal::CardNumberLength}};

const EntryScreen kPINScreen = {
    .printTitle = [] { std::printf("Enter PIN number (%d digits):\n\n", kPINLength); },
    .maxDigits = kPINLength,
    .entryLine = EntryLine::Masked,
    .ignoreLeadingZero = false,
    .check = EntryCheck::FixedLength,
    .refusalCount = 1,
    .refusals = {Refusal::PINLength}};

const EntryScreen kDepositScreen = {
    .printTitle = [] { std::fputs("Enter amount you are depositing:\n\n", stdout); },
    .maxDigits = kMaxDigits,
    .entryLine = EntryLine::Amount,
    .ignoreLeadingZero = false,
    .check = EntryCheck::Deposit,
    .refusalCount = 1,
    .refusals = {Refusal::DepositAmount}};

const EntryScreen kWithdrawScreen = {
    .printTitle = [] { std::fputs("Enter amount you want to withdraw:\n\n", stdout); },
    .maxDigits = kMaxDigits,
    .entryLine = EntryLine::Amount,
    .ignoreLeadingZero = false,
    .check = EntryCheck::Withdraw,
    .refusalCount = 6,
    .refusals = {Refusal::NotMultipleOf20, Refusal::LimitMaximum, Refusal::LimitRemaining,
                 Refusal::WithdrawNotPositive, Refusal::WithdrawFunds, Refusal::MachineCash}};

const EntryScreen kTransferScreen = {
    .printTitle = [] { std::fputs("Enter amount you want to transfer:\n\n", stdout); },
    .maxDigits = kMaxDigits,
    .entryLine = EntryLine::Amount,
    .ignoreLeadingZero = false,
    .check = EntryCheck::Transfer,
    .refusalCount = 2,
    .refusals = {Refusal::TransferNotPositive, Refusal::TransferFunds}};

const EntryScreen kCashLevelScreen = {
    .printTitle = [] { std::fputs("Enter ABM Cash Level:\n\n", stdout); },
    .maxDigits = kMaxDigits,
    .entryLine = EntryLine::Amount,
    .ignoreLeadingZero = true,
    .check = EntryCheck::CashLevel,
    .refusalCount = 2,
    .refusals = {Refusal::CashNotMultipleOf20, Refusal::CashBelowMinimum}};

// The decimal value of the digits: at most 9 of them, so it fits.
int32_t DigitsValue(const char* digits, int count) {
    int32_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

// The state of one call of the cycle.
struct Entry {
    char digits[kMaxDigits + 1] = {};
    int count = 0;
    unsigned refusals = 0;  // one bit per Refusal
    double remaining = 0.0;

    // The digits may be a PIN: wiped however the screen is left, end of input included.
    ~Entry() { WipeSecret(digits, sizeof digits); }

    int32_t Amount() const { return DigitsValue(digits, count); }
};

// What a check of the digits decided: accepted, refused (the screen goes on) or abandoned (a
// service query failed and the screen ends).
enum class Outcome { Accepted, Refused, Abandoned };

// How the entry cycle ended.
enum class Ending { Accepted, Cancelled, Abandoned };

// The account a withdrawal or transfer draws on, for the checks that ask the service layer.
struct Source {
    const char* cardNumber;
    const char* accountNumber;
};

unsigned Bit(Refusal refusal) {
    return 1u << static_cast<unsigned>(refusal);
}

// `remaining` is what is left of the card's day, for the line that shows it.
void PrintRefusal(Refusal refusal, double remaining) {
    switch (refusal) {
        case Refusal::CardNumberLength:
            std::printf("Card number must be %d digits\n", kCardNumberLength);
            break;
        case Refusal::PINLength: std::printf("PIN entered must be %d digits\n", kPINLength); break;
        case Refusal::DepositAmount: std::fputs("Enter a valid deposit amount\n", stdout); break;
        case Refusal::NotMultipleOf20:
            std::fputs("Withdraw amount must a multiple of $20\n", stdout);
            break;
        case Refusal::LimitMaximum:
            std::printf("Maximum daily withdraw allowed: $%10.2lf\n", kDailyWithdrawLimitDollars);
            break;
        case Refusal::LimitRemaining:
            std::printf("Daily withdraw limit remaining: $%10.2lf\n", remaining);
            break;
        case Refusal::WithdrawNotPositive:
            std::fputs("Cannot complete. Your withdraw amount must be > 0\n", stdout);
            break;
        case Refusal::WithdrawFunds:
        case Refusal::TransferFunds:
            std::fputs("Source account has inadequate funds.\n", stdout);
            break;
        case Refusal::MachineCash: std::fputs("ABM has inadequate cash.\n", stdout); break;
        case Refusal::TransferNotPositive:
            std::fputs("Cannot complete. Your transfer amount must be > 0\n", stdout);
            break;
        case Refusal::CashNotMultipleOf20: std::fputs("Must be a multiple of $20\n", stdout); break;
        case Refusal::CashBelowMinimum:
            std::printf("Must stock with >= $%d\n", kMinimumRestockDollars);
            break;
    }
}

void DrawEntryLine(const EntryScreen& screen, const Entry& entry) {
    switch (screen.entryLine) {
        case EntryLine::Digits: std::printf("Card#: %s\n", entry.digits); break;
        case EntryLine::Masked: {
            char stars[kMaxDigits + 1] = {};
            std::memset(stars, '*', static_cast<size_t>(entry.count));
            std::printf("PIN#: %s\n", stars);
            break;
        }
        case EntryLine::Amount: {
            // The last two digits typed are the cents; the rest, if any, the dollars.
            char dollars[kMaxDigits + 1] = {};
            char cents[3] = {};
            const int dollarDigits = entry.count >= 3 ? entry.count - 2 : 0;
            std::memcpy(dollars, entry.digits, static_cast<size_t>(dollarDigits));
            std::memcpy(cents, entry.digits + dollarDigits,
                        static_cast<size_t>(entry.count - dollarDigits));
            std::printf("$%10s.%2s\n", dollars, cents);
            break;
        }
    }
}

void DrawScreen(const EntryScreen& screen, Entry& entry) {
    PrintHeader();
    screen.printTitle();
    std::fputs("e - enter\n"
               "b - backspace\n"
               "c - cancel\n",
               stdout);
    for (size_t i = 0; i < screen.refusalCount; ++i) {
        const Refusal refusal = screen.refusals[i];
        if (entry.refusals & Bit(refusal)) PrintRefusal(refusal, entry.remaining);
    }
    entry.refusals = 0;  // each refusal shows on one drawing only
    PrintDivider();
    DrawEntryLine(screen, entry);
    PrintFooter();
}

Outcome CheckWithdrawEntry(Entry& entry, const Source& source) {
    double withdrawnToday = 0.0;
    if (bank_GetWithdrawnToday(source.cardNumber, withdrawnToday) != CardStatus::Ok) {
        ShowFramedMessage("Error retrieving withdraw limit remaining\n");
        return Outcome::Abandoned;
    }
    double available = 0.0;
    double total = 0.0;
    if (bank_GetBalances(source.cardNumber, source.accountNumber, available, total) !=
        AccountStatus::Ok) {
        ShowFramedMessage("Error retrieving account Balance\n");
        return Outcome::Abandoned;
    }
    switch (CheckWithdrawal(entry.Amount(), withdrawnToday, available, abm_GetCashLevel())) {
        case WithdrawalRefusal::None: break;
        case WithdrawalRefusal::OverDailyLimit:
            entry.refusals = Bit(Refusal::LimitMaximum) | Bit(Refusal::LimitRemaining);
            entry.remaining = DailyWithdrawRemaining(withdrawnToday);
            break;
        case WithdrawalRefusal::NotPositive:
            entry.refusals = Bit(Refusal::WithdrawNotPositive);
            break;
        case WithdrawalRefusal::NotMultipleOfUnit:
            entry.refusals = Bit(Refusal::NotMultipleOf20);
            break;
        case WithdrawalRefusal::InadequateFunds:
            entry.refusals = Bit(Refusal::WithdrawFunds);
            break;
        case WithdrawalRefusal::InadequateCash: entry.refusals = Bit(Refusal::MachineCash); break;
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

Outcome CheckTransferEntry(Entry& entry, const Source& source) {
    double available = 0.0;
    double total = 0.0;
    if (bank_GetBalances(source.cardNumber, source.accountNumber, available, total) !=
        AccountStatus::Ok) {
        ShowFramedMessage("Error retrieving account Balance\n");
        return Outcome::Abandoned;
    }
    switch (CheckTransfer(entry.Amount(), available)) {
        case TransferRefusal::None: break;
        case TransferRefusal::NotPositive:
            entry.refusals = Bit(Refusal::TransferNotPositive);
            break;
        case TransferRefusal::InadequateFunds: entry.refusals = Bit(Refusal::TransferFunds); break;
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

Outcome Check(const EntryScreen& screen, Entry& entry, const Source& source) {
    switch (screen.check) {
        case EntryCheck::FixedLength:
            if (entry.count != screen.maxDigits) entry.refusals = Bit(screen.refusals[0]);
            break;
        case EntryCheck::Deposit:
            if (!IsValidDeposit(entry.Amount())) entry.refusals = Bit(Refusal::DepositAmount);
            break;
        case EntryCheck::Withdraw: return CheckWithdrawEntry(entry, source);
        case EntryCheck::Transfer: return CheckTransferEntry(entry, source);
        case EntryCheck::CashLevel: {
            const RestockCheck restock = CheckRestock(entry.Amount());
            if (restock.notMultipleOfUnit) entry.refusals |= Bit(Refusal::CashNotMultipleOf20);
            if (restock.belowMinimum) entry.refusals |= Bit(Refusal::CashBelowMinimum);
            break;
        }
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

// What a check's outcome does to the entry: true when it ends the cycle with `ending`; a refusal
// empties the digits for the next try.
bool Settle(Outcome outcome, Entry& entry, Ending& ending) {
    switch (outcome) {
        case Outcome::Accepted: ending = Ending::Accepted; return true;
        case Outcome::Abandoned: ending = Ending::Abandoned; return true;
        case Outcome::Refused: entry.count = 0; return false;
    }
    return false;
}

// Runs the entry cycle until the digits are accepted (copied with their terminator to `digits`,
// room for maxDigits + 1), cancelled or abandoned. With `again`, the digits accepted before are
// checked once more before the screen is drawn: refused, the screen opens with the refusal.
Ending RunEntry(const EntryScreen& screen, char* digits, const Source& source = {},
                const char* again = nullptr) {
    Entry entry;
    Ending ending = Ending::Cancelled;
    bool finished = false;
    if (again != nullptr) {
        entry.count = static_cast<int>(std::min(std::strlen(again), size_t{kMaxDigits}));
        std::memcpy(entry.digits, again, static_cast<size_t>(entry.count));
        finished = Settle(Check(screen, entry, source), entry, ending);
        entry.digits[entry.count] = '\0';
    }
    while (!finished) {
        DrawScreen(screen, entry);
        const int key = ReadKey();
        if (key >= '0' && key <= '9') {
            const bool ignored = screen.ignoreLeadingZero && key == '0' && entry.count == 0;
            // A digit past the screen's last is dropped.
            if (!ignored && entry.count < screen.maxDigits) {
                entry.digits[entry.count++] = static_cast<char>(key);
            }
        } else if (key == 'c') {
            finished = true;
        } else if (key == 'e') {
            finished = Settle(Check(screen, entry, source), entry, ending);
        } else if (key == 'b' && entry.count > 0) {
            --entry.count;
        }
        entry.digits[entry.count] = '\0';
    }
    if (ending == Ending::Accepted) {
        std::memcpy(digits, entry.digits, static_cast<size_t>(entry.count) + 1);
    }
    return ending;
}

AmountEntry RunAmountEntry(const EntryScreen& screen, const Source& source = {},
                           int32_t againCents = 0) {
    char digits[kMaxDigits + 1];
    const std::string again = againCents > 0 ? std::to_string(againCents) : std::string();
    switch (RunEntry(screen, digits, source, again.empty() ? nullptr : again.c_str())) {
        case Ending::Accepted:
            return {AmountStatus::Entered,
                    DigitsValue(digits, static_cast<int>(std::strlen(digits)))};
        case Ending::Cancelled: break;
        case Ending::Abandoned: return {AmountStatus::CouldNotCheck, 0};
    }
    return {AmountStatus::Cancelled, 0};
}

EntryStatus RunFixedEntry(const EntryScreen& screen, std::span<char> place) {
    return RunEntry(screen, place.data()) == Ending::Accepted ? EntryStatus::Entered
                                                              : EntryStatus::Cancelled;
}

}  // namespace

EntryStatus EnterCardNumber(std::span<char, kCardNumberLength + 1> cardNumber) {
    return RunFixedEntry(kCardNumberScreen, cardNumber);
}

EntryStatus EnterPIN(std::span<char, kPINLength + 1> PIN) {
    return RunFixedEntry(kPINScreen, PIN);
}

AmountEntry EnterDepositAmount() {
    return RunAmountEntry(kDepositScreen);
}

AmountEntry EnterWithdrawAmount(const char* cardNumber, const char* accountNumber,
                                int32_t againCents) {
    return RunAmountEntry(kWithdrawScreen, {cardNumber, accountNumber}, againCents);
}

AmountEntry EnterTransferAmount(const char* cardNumber, const char* accountNumber,
                                int32_t againCents) {
    return RunAmountEntry(kTransferScreen, {cardNumber, accountNumber}, againCents);
}

AmountEntry EnterCashLevel() {
    return RunAmountEntry(kCashLevelScreen);
}
