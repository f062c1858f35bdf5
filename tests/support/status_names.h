// The statuses of the service layer and the screens by name, with the number each stands for, so
// a failing check reads "CardDisabled (3)" rather than a byte.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/keypad.h"
#include "loader/database.h"
#include "transactions/account_menu.h"

namespace status_names {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when the enum gains a value. The same holds for the overloads below: a new status needs a
// case in its own function, or a failing check shows it as "?".
inline const char* NameOf(LoadStatus s) {
    switch (s) {
        case LoadStatus::Read: return "Read";
        case LoadStatus::CannotOpen: return "CannotOpen";
        case LoadStatus::FailedPartWay: return "FailedPartWay";
    }
    return "?";
}

// Overload resolution picks the function by the argument's type, and several enums share
// enumerator names: NoSuchCard stands in CardCheck, CardStatus, AccountInfoStatus, AccountStatus
// and WithdrawStatus. The text alone therefore doesn't tell which enum a value came from.
inline const char* NameOf(CardCheck s) {
    switch (s) {
        case CardCheck::Accepted: return "Accepted";
        case CardCheck::NoSuchCard: return "NoSuchCard";
        case CardCheck::WrongPIN: return "WrongPIN";
        case CardCheck::CardDisabled: return "CardDisabled";
        case CardCheck::Unreadable: return "Unreadable";
    }
    return "?";
}

inline const char* NameOf(CardStatus s) {
    switch (s) {
        case CardStatus::Ok: return "Ok";
        case CardStatus::NoSuchCard: return "NoSuchCard";
        case CardStatus::CardDisabled: return "CardDisabled";
        case CardStatus::Unavailable: return "Unavailable";
    }
    return "?";
}

inline const char* NameOf(AccountInfoStatus s) {
    switch (s) {
        case AccountInfoStatus::Ok: return "Ok";
        case AccountInfoStatus::NoSuchCard: return "NoSuchCard";
        case AccountInfoStatus::CardDisabled: return "CardDisabled";
        case AccountInfoStatus::IndexOutOfRange: return "IndexOutOfRange";
        case AccountInfoStatus::NotCountable: return "NotCountable";
        case AccountInfoStatus::Unavailable: return "Unavailable";
    }
    return "?";
}

inline const char* NameOf(AccountStatus s) {
    switch (s) {
        case AccountStatus::Ok: return "Ok";
        case AccountStatus::NoSuchCard: return "NoSuchCard";
        case AccountStatus::CardDisabled: return "CardDisabled";
        case AccountStatus::NoSuchAccount: return "NoSuchAccount";
        case AccountStatus::Unavailable: return "Unavailable";
    }
    return "?";
}

inline const char* NameOf(WithdrawStatus s) {
    switch (s) {
        case WithdrawStatus::Ok: return "Ok";
        case WithdrawStatus::NoSuchCard: return "NoSuchCard";
        case WithdrawStatus::CardDisabled: return "CardDisabled";
        case WithdrawStatus::NegativeAmount: return "NegativeAmount";
        case WithdrawStatus::NoSuchAccount: return "NoSuchAccount";
        case WithdrawStatus::Refused: return "Refused";
        case WithdrawStatus::Unavailable: return "Unavailable";
    }
    return "?";
}

inline const char* NameOf(DayStatus s) {
    switch (s) {
        case DayStatus::Done: return "Done";
        case DayStatus::NotDone: return "NotDone";
    }
    return "?";
}

inline const char* NameOf(CashLevelStatus s) {
    switch (s) {
        case CashLevelStatus::Stored: return "Stored";
        case CashLevelStatus::Negative: return "Negative";
    }
    return "?";
}

inline const char* NameOf(EntryStatus s) {
    switch (s) {
        case EntryStatus::Entered: return "Entered";
        case EntryStatus::Cancelled: return "Cancelled";
    }
    return "?";
}

inline const char* NameOf(FlowStatus s) {
    switch (s) {
        case FlowStatus::Done: return "Done";
        case FlowStatus::NoAccounts: return "NoAccounts";
        case FlowStatus::AccountError: return "AccountError";
    }
    // A value that matches no case ends up here. The account menu tests start from FlowStatus{-1}
    // as "none yet", which Named() turns into "? (-1)", so a load that never returned can be told
    // from one that returned a real status.
    return "?";
}

}  // namespace status_names

// "CardDisabled (3)": the name and the number the status stands for.
template <typename Status>
requires requires(Status s) {
    // Limits this template to types with a NameOf overload, which keeps AmountEntry for the plain
    // overload below. The call is qualified, so only overloads declared above this point are
    // found: a new NameOf belongs in the namespace above, not after the template.
    status_names::NameOf(s);
}
// The cast is needed because a scoped enum doesn't convert to int by itself. The number is kept
// beside the name so that a value without a name can still be identified.
std::string Named(Status status) {
    return std::string(status_names::NameOf(status)) + " (" +
           std::to_string(static_cast<int>(status)) + ")";
}

// How an amount screen ended: "entered 2000", "cancelled" or "could not check".
inline std::string Named(const AmountEntry& entry) {
    // Only an entered amount shows its cents as a number: 2000 cents give "entered 2000", not a
    // dollar figure.
    switch (entry.status) {
        case AmountStatus::Entered: return "entered " + std::to_string(entry.cents);
        // A cancelled entry is expected to carry zero cents. If some are left, the text changes,
        // so a test that compares with "cancelled" fails instead of missing the leftover amount;
        // the case below does the same.
        case AmountStatus::Cancelled:
            return entry.cents == 0 ? "cancelled" : "cancelled, cents set";
        case AmountStatus::CouldNotCheck:
            return entry.cents == 0 ? "could not check" : "could not check, cents set";
    }
    return "?";
}

// GoogleTest prints statuses by these names.
#define ABM_PRINT_BY_NAME(Type)                           \
    inline void PrintTo(Type status, std::ostream* out) { \
        *out << Named(status);                            \
    }
// GoogleTest finds PrintTo by argument-dependent lookup, so each overload has to stand in the
// namespace of its enum, here the global one. A type listed here must have a NameOf, or its
// Named() call doesn't compile; one that has a NameOf but isn't listed is printed in GoogleTest's
// default way.
ABM_PRINT_BY_NAME(LoadStatus)
ABM_PRINT_BY_NAME(CardCheck)
ABM_PRINT_BY_NAME(CardStatus)
ABM_PRINT_BY_NAME(AccountInfoStatus)
ABM_PRINT_BY_NAME(AccountStatus)
ABM_PRINT_BY_NAME(WithdrawStatus)
ABM_PRINT_BY_NAME(DayStatus)
ABM_PRINT_BY_NAME(CashLevelStatus)
ABM_PRINT_BY_NAME(EntryStatus)
ABM_PRINT_BY_NAME(FlowStatus)
#undef ABM_PRINT_BY_NAME
