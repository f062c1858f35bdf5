// The bank's money rules, one constant each, and the checks that apply them in the order a
// customer meets them. The entry screens ask these and only draw the answer; nothing here prints.
//
// A new money rule: its constant below (in cents, with a dollars twin if a screen shows it); its
// step in the check of the transaction it limits, at the place the customer meets it, with a new
// member of that check's refusal enum; then, in console/kit/keypad.cpp, the screen's Refusal,
// its text in PrintRefusal and its case where the check's answer is turned into refusals.
// Dollars are compared with cents through Covers, never with a bare >=. A row of
// tests/records/rules_test.cpp shows the rule at its edge.
#pragma once

#include <cstdint>

// A card may withdraw and transfer this much a day, together.
constexpr int32_t kDailyWithdrawLimitCents = 50000;
// Cash comes out, and goes into the machine, in whole notes of this value.
constexpr int32_t kWithdrawUnitCents = 2000;
// A restock leaves at least this much in the machine.
constexpr int32_t kMinimumRestockCents = 1000000;

constexpr double kDailyWithdrawLimitDollars = kDailyWithdrawLimitCents / 100.0;
constexpr int32_t kMinimumRestockDollars = kMinimumRestockCents / 100;

// Dollars held as doubles are rarely exact in cents (19.99 x 100 is just below 1999), so a sum
// that falls short of an amount by less than this many cents still covers it. No amount of
// dollars the machine handles is large enough for the double's own error to come near it.
constexpr double kCentsTolerance = 1e-6;

// True when `dollars` covers `cents`: an available balance of exactly 19.99 covers 1999 cents.
constexpr bool Covers(double dollars, int32_t cents) {
    return dollars * 100 >= static_cast<double>(cents) - kCentsTolerance;
}

// What is left of the card's day after `withdrawnToday` dollars; negative after a large transfer.
constexpr double DailyWithdrawRemaining(double withdrawnToday) {
    return kDailyWithdrawLimitDollars - withdrawnToday;
}

// The first rule a withdrawal breaks, in the order they are checked.
enum class WithdrawalRefusal {
    None,
    OverDailyLimit,
    NotPositive,
    NotMultipleOfUnit,
    InadequateFunds,
    InadequateCash,
};

// `cents` against the card's day (`withdrawnToday` dollars), the account's `available` dollars
// and the machine's `machineCashDollars`.
constexpr WithdrawalRefusal CheckWithdrawal(int32_t cents, double withdrawnToday, double available,
                                            int32_t machineCashDollars) {
    if (!Covers(DailyWithdrawRemaining(withdrawnToday), cents)) {
        return WithdrawalRefusal::OverDailyLimit;
    }
    if (cents <= 0) return WithdrawalRefusal::NotPositive;
    if (cents % kWithdrawUnitCents != 0) return WithdrawalRefusal::NotMultipleOfUnit;
    if (!Covers(available, cents)) return WithdrawalRefusal::InadequateFunds;
    // Pay out nothing the machine does not hold.
    if (static_cast<double>(cents) > static_cast<double>(machineCashDollars) * 100) {
        return WithdrawalRefusal::InadequateCash;
    }
    return WithdrawalRefusal::None;
}

// The first rule a transfer breaks: neither the unit nor the daily limit applies to it.
enum class TransferRefusal { None, NotPositive, InadequateFunds };

constexpr TransferRefusal CheckTransfer(int32_t cents, double available) {
    if (cents <= 0) return TransferRefusal::NotPositive;
    if (!Covers(available, cents)) return TransferRefusal::InadequateFunds;
    return TransferRefusal::None;
}

// A deposit is any amount above nothing.
constexpr bool IsValidDeposit(int32_t cents) {
    return cents > 0;
}

// Both rules of a restock, each told apart: a level may break both at once.
struct RestockCheck {
    bool notMultipleOfUnit;
    bool belowMinimum;
};

constexpr RestockCheck CheckRestock(int32_t cents) {
    return {cents % kWithdrawUnitCents != 0, cents < kMinimumRestockCents};
}
