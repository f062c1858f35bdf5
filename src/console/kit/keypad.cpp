#include "console/kit/keypad.h"

#include <cstdio>
#include <cstring>

#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "operator/cash.h"
#include "records/bank.h"
#include "records/rules.h"
#include "records/wipe.h"

namespace {

constexpr int kMaxDigits = 9;

enum class EntryLine { Digits, Masked, Amount };
enum class EntryCheck { FixedLength, Deposit, Withdraw, Transfer, CashLevel };

// What a refusal line prints after its format: nothing, a fixed whole number, a fixed dollar
// amount, or the card's remaining daily allowance found by the check.
enum class RefusalArgument { None, Number, Dollars, Remaining };

struct RefusalLine {
    const char* format;
    RefusalArgument argument;
    double value;
};

constexpr int kMaxRefusals = 6;

struct EntryScreen {
    const char* title;  // a format; `titleNumber` fills its %d, if it has one
    int titleNumber;
    int maxDigits;
    EntryLine entryLine;
    bool ignoreLeadingZero;
    EntryCheck check;
    RefusalLine refusals[kMaxRefusals];  // in drawing order; a null format ends the list
};

const EntryScreen kCardNumberScreen = {
    "Enter Card Number (%d digits):\n\n", kCardNumberLength, kCardNumberLength,
    EntryLine::Digits, false, EntryCheck::FixedLength,
    {{"Card number must be %d digits\n", RefusalArgument::Number, kCardNumberLength}}};

const EntryScreen kPINScreen = {
    "Enter PIN number (%d digits):\n\n", kPINLength, kPINLength,
    EntryLine::Masked, false, EntryCheck::FixedLength,
    {{"PIN entered must be %d digits\n", RefusalArgument::Number, kPINLength}}};

const EntryScreen kDepositScreen = {
    "Enter amount you are depositing:\n\n", 0, kMaxDigits,
    EntryLine::Amount, false, EntryCheck::Deposit,
    {{"Enter a valid deposit amount\n", RefusalArgument::None, 0}}};

// Indexes of the withdrawal screen's refusal lines.
enum WithdrawRefusalLine {
    kNotMultipleOf20,
    kLimitMaximum,
    kLimitRemaining,
    kWithdrawNotPositive,
    kWithdrawFunds,
    kMachineCash,
};

const EntryScreen kWithdrawScreen = {
    "Enter amount you want to withdraw:\n\n", 0, kMaxDigits,
    EntryLine::Amount, false, EntryCheck::Withdraw,
    {{"Withdraw amount must a multiple of $20\n", RefusalArgument::None, 0},
     {"Maximum daily withdraw allowed: $%10.2lf\n", RefusalArgument::Dollars, kDailyWithdrawLimitDollars},
     {"Daily withdraw limit remaining: $%10.2lf\n", RefusalArgument::Remaining, 0},
     {"Cannot complete. Your withdraw amount must be > 0\n", RefusalArgument::None, 0},
     {"Source account has inadequate funds.\n", RefusalArgument::None, 0},
     {"ABM has inadequate cash.\n", RefusalArgument::None, 0}}};

enum TransferRefusalLine { kTransferNotPositive, kTransferFunds };

const EntryScreen kTransferScreen = {
    "Enter amount you want to transfer:\n\n", 0, kMaxDigits,
    EntryLine::Amount, false, EntryCheck::Transfer,
    {{"Cannot complete. Your transfer amount must be > 0\n", RefusalArgument::None, 0},
     {"Source account has inadequate funds.\n", RefusalArgument::None, 0}}};

enum CashLevelRefusalLine { kCashNotMultipleOf20, kCashBelowMinimum };

const EntryScreen kCashLevelScreen = {
    "Enter ABM Cash Level:\n\n", 0, kMaxDigits,
    EntryLine::Amount, true, EntryCheck::CashLevel,
    {{"Must be a multiple of $20\n", RefusalArgument::None, 0},
     {"Must stock with >= $%d\n", RefusalArgument::Number, kMinimumRestockDollars}}};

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
    unsigned refusals = 0;  // one bit per refusal line
    double remaining = 0.0;

    // The digits may be a PIN: wiped however the screen is left, end of input included.
    ~Entry() { WipeSecret(digits, sizeof digits); }

    int32_t Amount() const { return DigitsValue(digits, count); }
};

enum class Outcome { Accepted, Refused, Abandoned };

// The account a withdrawal or transfer draws on, for the checks that ask the service layer.
struct Source {
    const char* cardNumber;
    const char* accountNumber;
};

unsigned Bit(int index) {
    return 1u << index;
}

void DrawEntryLine(const EntryScreen& screen, const Entry& entry) {
    switch (screen.entryLine) {
        case EntryLine::Digits:
            std::printf("Card#: %s\n", entry.digits);
            break;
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
    std::printf(screen.title, screen.titleNumber);
    std::fputs("e - enter\n"
               "b - backspace\n"
               "c - cancel\n", stdout);
    for (int i = 0; i < kMaxRefusals && screen.refusals[i].format != nullptr; ++i) {
        if (!(entry.refusals & Bit(i))) continue;
        const RefusalLine& line = screen.refusals[i];
        switch (line.argument) {
            case RefusalArgument::None: std::fputs(line.format, stdout); break;
            case RefusalArgument::Number:
                std::printf(line.format, static_cast<int>(line.value));
                break;
            case RefusalArgument::Dollars: std::printf(line.format, line.value); break;
            case RefusalArgument::Remaining: std::printf(line.format, entry.remaining); break;
        }
    }
    entry.refusals = 0;  // each refusal shows on one drawing only
    PrintDivider();
    DrawEntryLine(screen, entry);
    PrintFooter();
}

Outcome CheckWithdrawEntry(Entry& entry, const Source& source) {
    double withdrawnToday = 0.0;
    if (bank_GetWithdrawnToday(source.cardNumber, withdrawnToday) != 0) {
        ShowFramedMessage({"Error retrieving withdraw limit remaining\n"});
        return Outcome::Abandoned;
    }
    double available = 0.0;
    double total = 0.0;
    if (bank_GetBalances(source.cardNumber, source.accountNumber, available, total) != 0) {
        ShowFramedMessage({"Error retrieving account Balance\n"});
        return Outcome::Abandoned;
    }
    switch (CheckWithdrawal(entry.Amount(), withdrawnToday, available, abm_GetCashLevel())) {
        case WithdrawalRefusal::None: break;
        case WithdrawalRefusal::OverDailyLimit:
            entry.refusals = Bit(kLimitMaximum) | Bit(kLimitRemaining);
            entry.remaining = DailyWithdrawRemaining(withdrawnToday);
            break;
        case WithdrawalRefusal::NotPositive: entry.refusals = Bit(kWithdrawNotPositive); break;
        case WithdrawalRefusal::NotMultipleOfUnit: entry.refusals = Bit(kNotMultipleOf20); break;
        case WithdrawalRefusal::InadequateFunds: entry.refusals = Bit(kWithdrawFunds); break;
        case WithdrawalRefusal::InadequateCash: entry.refusals = Bit(kMachineCash); break;
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

Outcome CheckTransferEntry(Entry& entry, const Source& source) {
    double available = 0.0;
    double total = 0.0;
    if (bank_GetBalances(source.cardNumber, source.accountNumber, available, total) != 0) {
        ShowFramedMessage({"Error retrieving account Balance\n"});
        return Outcome::Abandoned;
    }
    switch (CheckTransfer(entry.Amount(), available)) {
        case TransferRefusal::None: break;
        case TransferRefusal::NotPositive: entry.refusals = Bit(kTransferNotPositive); break;
        case TransferRefusal::InadequateFunds: entry.refusals = Bit(kTransferFunds); break;
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

Outcome Check(const EntryScreen& screen, Entry& entry, const Source& source) {
    switch (screen.check) {
        case EntryCheck::FixedLength:
            if (entry.count != screen.maxDigits) entry.refusals = Bit(0);
            break;
        case EntryCheck::Deposit:
            if (!IsValidDeposit(entry.Amount())) entry.refusals = Bit(0);
            break;
        case EntryCheck::Withdraw:
            return CheckWithdrawEntry(entry, source);
        case EntryCheck::Transfer:
            return CheckTransferEntry(entry, source);
        case EntryCheck::CashLevel: {
            const RestockCheck restock = CheckRestock(entry.Amount());
            if (restock.notMultipleOfUnit) entry.refusals |= Bit(kCashNotMultipleOf20);
            if (restock.belowMinimum) entry.refusals |= Bit(kCashBelowMinimum);
            break;
        }
    }
    return entry.refusals ? Outcome::Refused : Outcome::Accepted;
}

// Runs the entry cycle until the digits are accepted (true, copied with their terminator to
// `digits`, room for maxDigits + 1) or the screen is cancelled or abandoned (false).
bool RunEntry(const EntryScreen& screen, char* digits, const Source& source = {}) {
    Entry entry;
    bool accepted = false;
    for (bool finished = false; !finished;) {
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
            switch (Check(screen, entry, source)) {
                case Outcome::Accepted: finished = accepted = true; break;
                case Outcome::Refused: entry.count = 0; break;
                case Outcome::Abandoned: finished = true; break;
            }
        } else if (key == 'b' && entry.count > 0) {
            --entry.count;
        }
        entry.digits[entry.count] = '\0';
    }
    if (accepted) std::memcpy(digits, entry.digits, static_cast<size_t>(entry.count) + 1);
    return accepted;
}

int32_t RunAmountEntry(const EntryScreen& screen, const Source& source = {}) {
    char digits[kMaxDigits + 1];
    if (!RunEntry(screen, digits, source)) return -1;
    return DigitsValue(digits, static_cast<int>(std::strlen(digits)));
}

}  // namespace

int EnterCardNumber(char* cardNumber) {
    return RunEntry(kCardNumberScreen, cardNumber) ? 0 : 1;
}

int EnterPIN(char* PIN) {
    return RunEntry(kPINScreen, PIN) ? 0 : 1;
}

int32_t EnterDepositAmount() {
    return RunAmountEntry(kDepositScreen);
}

int32_t EnterWithdrawAmount(const char* cardNumber, const char* accountNumber) {
    return RunAmountEntry(kWithdrawScreen, {cardNumber, accountNumber});
}

int32_t EnterTransferAmount(const char* cardNumber, const char* accountNumber) {
    return RunAmountEntry(kTransferScreen, {cardNumber, accountNumber});
}

int32_t EnterCashLevel() {
    return RunAmountEntry(kCashLevelScreen);
}
