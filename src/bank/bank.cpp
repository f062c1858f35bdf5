#include "bank/bank.h"

#include <optional>
#include <string>

#include "cash/cash.h"
#include "journal/journal.h"
#include "loader/database.h"
#include "loader/index.h"
#include "pg/pg_bank.h"
#include "records/rules.h"
#include "records/wipe.h"

Customer* customerList = nullptr;

namespace {

// Finds the cards of customerList without walking it on every call. The list may be replaced
// or extended behind the layer's back (tests do so), so every lookup first makes the index
// answer for the list as it is now; that costs nothing while the list stays as it was.
CustomerIndex customerIndex;

Customer* FindCard(const char* cardNumber) {
    index_Follow(customerIndex, customerList);
    return index_FindCustomer(customerIndex, customerList, cardNumber);
}

// One call's view of its card: the first customer with the card number in customerList, or,
// on the bank in PostgreSQL, that customer's rows read for this call alone, in a transaction
// that Done() commits (a call that changes nothing just lets it go).
class CardCall {
public:
    // `name` is the call's, for the journal.
    CardCall(const char* name, const char* cardNumber, const char* typedPIN = nullptr)
        : name_(name) {
        if (!pg_IsOpen()) {
            customer_ = FindCard(cardNumber);
            return;
        }
        onBank_.emplace();
        customer_ = onBank_->LoadCard(cardNumber, typedPIN);
    }

    Customer* customer() const { return customer_; }

    // The dump after a wrong PIN shows every customer after this one.
    void ReadCustomersAfter() {
        if (onBank_) onBank_->LoadCustomersAfter();
    }

    // A movement of money on the account with this number, which the call has just made.
    void Moved(const char* accountNumber, LedgerKind kind, double amount) {
        if (!onBank_) return;
        const Account* account = linklist_FindAccountWithinCustomer(customer_, accountNumber);
        onBank_->Moved(*customer_, *account, kind, amount);
    }

    // The machine's cash: `own`, the machine's own count, off the bank; on it, the bank's,
    // locked until the call ends (two processes may run under one machine's name).
    int32_t MachineCash(int32_t own) { return onBank_ ? onBank_->LockCash() : own; }

    // The machine's cash after the call, kept with its other changes on the bank.
    void KeepCash(int32_t level) {
        if (onBank_) onBank_->KeepCash(level, level < kLowCashLevel ? 1 : 0);
    }

    void Done() {
        if (!onBank_) return;
        onBank_->Commit();
        if (onBank_->committedInDoubt()) {
            journal_Bank(name_, JournalBankOutcome::DoneAnswerLost,
                         "the connection went with the commit; its ledger row is in the bank");
        }
    }

private:
    const char* name_;
    Customer* customer_ = nullptr;
    std::optional<PgCall> onBank_;
};

// A call the bank asked to run again (a deadlock, a serialization failure) runs so many times.
constexpr int kAttempts = 5;

// Runs a call's body; on the bank, again when the bank asks, and answering `unavailable` (the
// journal saying why) when the bank fails it: the call's screen then says it went wrong, and the
// next call reconnects.
template <typename Answer, typename Body>
Answer OnTheBank(const char* name, Answer unavailable, Body body) {
    if (!pg_IsOpen()) return body();
    for (int attempt = 1;; ++attempt) {
        try {
            return body();
        } catch (const PgRetry& retry) {
            if (attempt < kAttempts) continue;
            journal_Bank(name, JournalBankOutcome::NotDone, retry.what());
        } catch (const PgUnavailable& failed) {
            journal_Bank(
                name, failed.inDoubt() ? JournalBankOutcome::Unknown : JournalBankOutcome::NotDone,
                failed.what());
        }
        return unavailable;
    }
}

// The card's customer, or (null) why the call is refused: the status family's NoSuchCard or
// CardDisabled.
template <typename Status>
struct EnabledCard {
    Customer* customer;
    Status refusal;
};

template <typename Status>
EnabledCard<Status> FindEnabledCard(const CardCall& call) {
    Customer* customer = call.customer();
    if (customer == nullptr) return {nullptr, Status::NoSuchCard};
    if (linklist_IsCardDisabled(customer) == 1) return {nullptr, Status::CardDisabled};
    return {customer, Status{}};
}

}  // namespace

LoadStatus bank_LoadDatabase(const char* path, LoadSummary* summary) {
    const LoadStatus status = db_ReadFile(path, customerList, customerIndex, summary);
    // Every PIN of the file went through the reader's frames.
    WipeUsedStack();
    WipeVectorRegisters();
    return status;
}

CardCheck bank_ValidateCard(const char* cardNumber, const char* PIN) {
    // A bank that cannot say is a card whose PIN cannot be read.
    return OnTheBank("card", CardCheck::Unreadable, [&] {
        CardCall call("card", cardNumber, PIN);
        Customer* customer = call.customer();
        if (customer == nullptr) return CardCheck::NoSuchCard;
        std::string storedPIN;
        if (linklist_GetPIN(customer, storedPIN) == 1) return CardCheck::Unreadable;
        const bool matches = PIN != nullptr && storedPIN == PIN;
        WipeSecret(storedPIN);
        WipeVectorRegisters();  // the compare may have read both PINs through them
        if (!matches) {
            call.ReadCustomersAfter();
            IncrementFailedPIN(customer);
            call.Done();
            return CardCheck::WrongPIN;
        }
        switch (linklist_IsCardDisabled(customer)) {
            case 0: return CardCheck::Accepted;
            case 1: return CardCheck::CardDisabled;
            // Unreachable: the answer is 2 only for a null customer, and this one was found.
            default: return CardCheck::Unreadable;
        }
    });
}

CardStatus bank_GetPINAttempts(const char* cardNumber, int32_t& attemptsToday, bool& disabled) {
    return OnTheBank("PIN attempts", CardStatus::Unavailable, [&] {
        const CardCall call("PIN attempts", cardNumber);
        const Customer* customer = call.customer();
        if (customer == nullptr) return CardStatus::NoSuchCard;
        attemptsToday = customer->PINAttemptsToday;
        disabled = linklist_IsCardDisabled(customer) == 1;
        return CardStatus::Ok;
    });
}

CardStatus bank_GetNumberOfAccounts(const char* cardNumber, int32_t& count) {
    return OnTheBank("number of accounts", CardStatus::Unavailable, [&] {
        const CardCall call("number of accounts", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<CardStatus>(call);
        if (customer == nullptr) return refusal;
        count = linklist_GetNumberOfAccounts(customer);
        return CardStatus::Ok;
    });
}

AccountInfoStatus bank_GetAccountInfo(const char* cardNumber, int32_t index, char* accountTypeName,
                                      char* accountNumber) {
    return OnTheBank("account info", AccountInfoStatus::Unavailable, [&] {
        const CardCall call("account info", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<AccountInfoStatus>(call);
        if (customer == nullptr) return refusal;
        // The count of the same card within this call: a second call would see it afresh.
        const int32_t count = linklist_GetNumberOfAccounts(customer);
        if (count < 0) {
            // Unreachable: a found card can be counted.
            return AccountInfoStatus::NotCountable;
        }
        if (index >= count || index < 0) return AccountInfoStatus::IndexOutOfRange;
        // Fails only for no customer or an index past the list, both ruled out above.
        static_cast<void>(linklist_GetAccountInfo(customer, index, accountTypeName, accountNumber));
        return AccountInfoStatus::Ok;
    });
}

AccountStatus bank_GetBalances(const char* cardNumber, const char* accountNumber,
                               double& availableBalance, double& totalBalance) {
    return OnTheBank("balances", AccountStatus::Unavailable, [&] {
        const CardCall call("balances", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<AccountStatus>(call);
        if (customer == nullptr) return refusal;
        double available = 0.0;
        double total = 0.0;
        if (linklist_GetAvailableBalance(customer, accountNumber, available) != 0 ||
            linklist_GetTotalBalance(customer, accountNumber, total) != 0) {
            return AccountStatus::NoSuchAccount;
        }
        availableBalance = available;
        totalBalance = total;
        return AccountStatus::Ok;
    });
}

AccountStatus bank_DepositCash(const char* cardNumber, const char* accountNumber, double amount) {
    return OnTheBank("deposit", AccountStatus::Unavailable, [&] {
        CardCall call("deposit", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<AccountStatus>(call);
        if (customer == nullptr) return refusal;
        if (linklist_AdjustBalance(customer, accountNumber, amount) != 0) {
            return AccountStatus::NoSuchAccount;
        }
        call.Moved(accountNumber, LedgerKind::Deposit, amount);
        call.Done();
        return AccountStatus::Ok;
    });
}

AccountStatus bank_DepositCheque(const char* cardNumber, const char* accountNumber, double amount) {
    return OnTheBank("cheque", AccountStatus::Unavailable, [&] {
        CardCall call("cheque", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<AccountStatus>(call);
        if (customer == nullptr) return refusal;
        // linklist_AddHeldCheque for the customer already found through the index: the same
        // record and the same diagnostic, without walking the list again.
        RecordRefusal why;
        if (records_MakeHeldCheque(customer,
                                   linklist_FindAccountWithinCustomer(customer, accountNumber),
                                   amount, why) == nullptr) {
            records_PrintRefusal(why);
            return AccountStatus::NoSuchAccount;
        }
        call.Moved(accountNumber, LedgerKind::Cheque, amount);
        call.Done();
        return AccountStatus::Ok;
    });
}

CardStatus bank_GetWithdrawnToday(const char* cardNumber, double& amount) {
    return OnTheBank("withdrawn today", CardStatus::Unavailable, [&] {
        const CardCall call("withdrawn today", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<CardStatus>(call);
        if (customer == nullptr) return refusal;
        if (linklist_GetWithdrawnToday(customer, amount) != 0) return CardStatus::CardDisabled;
        return CardStatus::Ok;
    });
}

namespace {

// The debit of a withdrawal or of a transfer's first leg: the balance, then the day's total.
// REQUIRES: the account is the customer's.
void Debit(Customer* customer, const char* accountNumber, double amount) {
    static_cast<void>(linklist_AdjustBalance(customer, accountNumber, -amount));
    // Fails only when no customer is given.
    static_cast<void>(linklist_AddWithdrawnToday(customer, amount));
}

}  // namespace

WithdrawStatus bank_Withdraw(const char* cardNumber, const char* accountNumber, double amount) {
    return OnTheBank("withdraw", WithdrawStatus::Unavailable, [&] {
        CardCall call("withdraw", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<WithdrawStatus>(call);
        if (customer == nullptr) return refusal;
        if (amount < 0) return WithdrawStatus::NegativeAmount;
        if (linklist_FindAccountWithinCustomer(customer, accountNumber) == nullptr) {
            return WithdrawStatus::NoSuchAccount;
        }
        Debit(customer, accountNumber, amount);
        call.Moved(accountNumber, LedgerKind::Withdrawal, -amount);
        call.Done();
        return WithdrawStatus::Ok;
    });
}

WithdrawStatus bank_PayOut(const char* cardNumber, const char* accountNumber, int32_t cents,
                           int32_t cashLevel, WithdrawalRefusal& why, int32_t& cashAfter) {
    return OnTheBank("withdraw", WithdrawStatus::Unavailable, [&] {
        CardCall call("withdraw", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<WithdrawStatus>(call);
        if (customer == nullptr) return refusal;
        const Account* account = linklist_FindAccountWithinCustomer(customer, accountNumber);
        if (account == nullptr) return WithdrawStatus::NoSuchAccount;
        // The screen's rules again, on what the call holds now.
        const int32_t cash = call.MachineCash(cashLevel);
        why = CheckWithdrawal(cents, customer->WithdrawnToday, account->balance, cash);
        if (why != WithdrawalRefusal::None) return WithdrawStatus::Refused;
        const double amount = cents / 100.0;
        Debit(customer, accountNumber, amount);
        call.Moved(accountNumber, LedgerKind::Withdrawal, -amount);
        const int32_t after = static_cast<int32_t>(cash - amount);
        call.KeepCash(after);
        call.Done();
        cashAfter = after;
        return WithdrawStatus::Ok;
    });
}

WithdrawStatus bank_Transfer(const char* cardNumber, const char* fromAccount, const char* toAccount,
                             int32_t cents, TransferRefusal& why) {
    return OnTheBank("transfer", WithdrawStatus::Unavailable, [&] {
        CardCall call("transfer", cardNumber);
        const auto [customer, refusal] = FindEnabledCard<WithdrawStatus>(call);
        if (customer == nullptr) return refusal;
        const Account* from = linklist_FindAccountWithinCustomer(customer, fromAccount);
        if (from == nullptr || linklist_FindAccountWithinCustomer(customer, toAccount) == nullptr) {
            return WithdrawStatus::NoSuchAccount;
        }
        why = CheckTransfer(cents, from->balance);
        if (why != TransferRefusal::None) return WithdrawStatus::Refused;
        const double amount = cents / 100.0;
        // A withdrawal from the one (counted in the day's total), then a deposit into the other.
        Debit(customer, fromAccount, amount);
        static_cast<void>(linklist_AdjustBalance(customer, toAccount, amount));
        call.Moved(fromAccount, LedgerKind::Transfer, -amount);
        call.Moved(toAccount, LedgerKind::Transfer, amount);
        call.Done();
        return WithdrawStatus::Ok;
    });
}

DayStatus bank_IncrementDay() {
    return OnTheBank("day", DayStatus::NotDone, [&] {
        if (pg_IsOpen()) {
            // The whole bank in one transaction; each cheque that clears leaves a ledger row.
            PgCall call;
            static_cast<void>(linklist_IncrementDay(call.LoadAll()));
            call.Commit();
            return DayStatus::Done;
        }
        // Always 0: end of day over any list, the empty one included.
        static_cast<void>(linklist_IncrementDay(customerList));
        return DayStatus::Done;
    });
}
