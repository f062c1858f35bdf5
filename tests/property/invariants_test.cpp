// Long random sequences of operations against a generated bank, through the service layer and
// through the customer and operator menus fed with key buffers. A model of the bank, kept by the
// rules the machine must follow, predicts every result; after every step the records must equal
// the model and these must hold:
//   - every account's total balance is its available balance plus its cheques on hold;
//   - the money in the bank (balances and held cheques) moves only by deposits and withdrawals;
//     transfers and end of day conserve it;
//   - the machine's cash never goes negative and falls by exactly each paid withdrawal;
//   - a locked card stays locked;
//   - nothing done with an unknown card, and no refused operation, changes anything.
// Each seed gives one bank and one sequence; a failure names its seed and step.
//
// Built twice: with ABM_INVARIANTS_ON_BANK set to 1, the same seeds run on a bank in PostgreSQL
// (a throwaway server, one database emptied before each seed): the generated bank file is stored
// there, every call goes through it, the records compared are the bank's own, read back whole,
// the cash the bank keeps for the machine must be the machine's, and at the end of each seed
// every account's opening balance plus its ledger must be its balance.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/terminal.h"
#include "console/menus.h"
#include "operator/operator_menu.h"
#include "pg/pg_bank.h"
#include "support/bank_sums.h"
#include "support/pg_server.h"
#include "support/quiet_stdout.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

#ifndef ABM_INVARIANTS_ON_BANK
#define ABM_INVARIANTS_ON_BANK 0
#endif
constexpr bool kOnBank = ABM_INVARIANTS_ON_BANK != 0;

// Fewer and shorter seeds on the bank, where a step is some 80 round trips to the server (the
// machine's calls and the reads of the whole bank around them): 5 to 10 s a seed.
constexpr int kSeeds = kOnBank ? 3 : 12;
constexpr int kStepsPerSeed = kOnBank ? 800 : 2500;

// ----- The store: the in-memory lists, or the bank in PostgreSQL -----------------------------

// The records as the store holds them now: customerList itself, or the whole bank read in one
// snapshot (each PIN a stand-in of its length), kept while they are looked at. No service call
// may run meanwhile: the snapshot is a transaction on the process's one connection.
class StoredRecords {
public:
    StoredRecords() {
        if (kOnBank) {
            call_.emplace();
            head_ = call_->LoadAll(/*lock=*/false);
        } else {
            head_ = customerList;
        }
    }
    Customer* head() const { return head_; }

private:
    std::optional<PgCall> call_;
    Customer* head_ = nullptr;
};

// The machine's cash as the bank keeps it for the machine; off the bank, the machine's own.
struct KeptCash {
    int32_t level;
    uint8_t low;
    bool operator==(const KeptCash&) const = default;
};

KeptCash ReadKeptCash() {
    KeptCash kept{abmCashLevel, cashLowFlag};
    if (kOnBank && !bank_ReadCash(kept.level, kept.low).ok()) kept = {-1, 255};
    return kept;
}

// The bank the seeds run on, where they run on one: its server and database.
struct Bank {
    const pg::Server* server = nullptr;
    std::string db;
};
Bank bank;

void KeepCashInTheBank(int32_t level, uint8_t low) {
    bank_KeepCash(level, low);
}

// ----- The model: the bank as the rules say it must be ---------------------------------------

struct ModelCheque {
    int daysOnHold;
    double amount;
};

struct ModelAccount {
    std::string number;
    int type;
    double balance;
    std::vector<ModelCheque> cheques;  // newest first
};

struct ModelCustomer {
    std::string card;
    std::string PIN;
    int attempts = 0;
    double withdrawnToday = 0.0;
    bool disabled = false;
    std::vector<ModelAccount> accounts;  // newest first
};

struct Model {
    std::vector<ModelCustomer> customers;  // newest first
    int32_t cash = kStartingCashLevel;
    // The bank's money in cents, moved only by deposits and withdrawals.
    int64_t moneyCents = 0;

    ModelCustomer* Find(const std::string& card) {
        for (ModelCustomer& customer : customers) {
            if (customer.card == card) return &customer;
        }
        return nullptr;
    }
};

ModelAccount* FindAccount(ModelCustomer& customer, const std::string& number) {
    for (ModelAccount& account : customer.accounts) {
        if (account.number == number) return &account;
    }
    return nullptr;
}

// ----- Snapshots of the real records, for "nothing changed" ----------------------------------

struct Snapshot {
    std::vector<std::string> lines;
    int32_t cash;
    uint8_t lowFlag;
    KeptCash kept;
    bool operator==(const Snapshot&) const = default;
};

std::string Exact(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

Snapshot TakeSnapshot() {
    Snapshot snapshot{{}, abmCashLevel, cashLowFlag, ReadKeptCash()};
    const StoredRecords records;
    for (const Customer* c = records.head(); c != nullptr; c = c->next) {
        snapshot.lines.push_back(std::string(c->cardNumber) + " " + c->PIN + " " +
                                 std::to_string(c->PINAttemptsToday) + " " +
                                 Exact(c->WithdrawnToday) + " " + std::to_string(c->cardDisabled));
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            snapshot.lines.push_back(std::string(" ") + a->accountNumber + " " +
                                     std::to_string(a->accountType) + " " + Exact(a->balance));
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                snapshot.lines.push_back("  " + std::to_string(h->daysOnHold) + " " +
                                         Exact(h->amount));
            }
        }
    }
    return snapshot;
}

// ----- One run: a generated bank, then random steps ------------------------------------------

std::string Dollars(int64_t cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(cents) / 100),
                  static_cast<long long>(std::llabs(cents) % 100));
    return text;
}

std::string Digits(std::mt19937_64& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
}

struct Totals {
    int64_t steps = 0;
    int64_t checks = 0;
    int64_t accepted = 0;
    int64_t refused = 0;
    int64_t paidWithdrawals = 0;
    int64_t shortOfCash = 0;  // refused only because the machine held too little
    int64_t locks = 0;
};

class RandomRun {
public:
    RandomRun(uint64_t seed, Totals& totals) : random_(seed), totals_(totals) {}

    void GenerateAndLoad() {
        std::ostringstream file;
        file << "// generated bank\n";
        const int customers = 4 + static_cast<int>(random_() % 7);
        for (int i = 0; i < customers; ++i) {
            ModelCustomer customer;
            // Now and then a card number that is already there: the older record hides.
            customer.card = (!model_.customers.empty() && random_() % 8 == 0)
                                ? model_.customers[random_() % model_.customers.size()].card
                                : Digits(random_, 8);
            // Now and then a PIN that no keypad can type.
            customer.PIN = Digits(random_, random_() % 10 == 0 ? 5 : 4);
            file << "AddCustomer " << customer.card << " " << customer.PIN << "\n";
            model_.customers.insert(model_.customers.begin(), customer);
            ModelCustomer& added = model_.customers.front();
            const int accounts = static_cast<int>(random_() % 13);
            for (int a = 0; a < accounts; ++a) {
                ModelAccount account;
                account.number = (!added.accounts.empty() && random_() % 10 == 0)
                                     ? added.accounts[random_() % added.accounts.size()].number
                                     : Digits(random_, 12);
                account.type = random_() % 9 == 0 ? 7 : static_cast<int>(random_() % 4);
                account.balance = 0.0;
                file << "AddAccount " << added.card << " " << account.type << " " << account.number
                     << "\n";
                added.accounts.insert(added.accounts.begin(), account);
            }
            for (int line = 0; line < accounts * 2; ++line) {
                const std::string number = added.accounts[random_() % added.accounts.size()].number;
                ModelAccount* target = FindAccount(added, number);
                const int64_t cents =
                    static_cast<int64_t>(random_() % 300000) - (random_() % 10 == 0 ? 50000 : 0);
                const bool cheque = random_() % 3 == 0;
                file << (cheque ? "AddCheque " : "AddCash ") << added.card << " " << number << " "
                     << Dollars(cents) << "\n";
                const double amount = std::strtod(Dollars(cents).c_str(), nullptr);
                if (cheque) {
                    target->cheques.insert(target->cheques.begin(), {kChequeHoldDays, amount});
                } else {
                    target->balance = target->balance + amount;
                }
                model_.moneyCents += cents;
            }
        }
        ResetMachine();
        if (kOnBank) {
            // The machine's connection holds no transaction between calls.
            const pg::Answer emptied = bank.server->Query(
                bank.db, "TRUNCATE abm_ledger, abm_held_cheques, abm_accounts, abm_customers;");
            ASSERT_TRUE(emptied.ok()) << emptied.errors;
        }
        TempDir dir;
        const std::string path = dir.Write("mydatabase.txt", file.str());
        LoadStatus loaded{-1};  // none yet
        {
            QuietStdout quiet;
            loaded = bank_LoadDatabase(path.c_str());
        }
        ASSERT_EQ(loaded, LoadStatus::Read);
        if (kOnBank) {
            const Status stored = bank_StoreLoaded();
            ASSERT_TRUE(stored.ok()) << stored.ToString();
        }
        CheckEverything("after the load");
    }

    void Step(int step) {
        ++totals_.steps;
        before_ = TakeSnapshot();
        std::string what;
        {
            QuietStdout quiet;
            what = DoRandomOperation();
        }
        for (const std::string& failure : failures_) ADD_FAILURE() << what << ": " << failure;
        failures_.clear();
        CheckEverything("step " + std::to_string(step) + ": " + what);
    }

private:
    // ----- choosing cards, accounts and amounts -----

    // A known card most of the time, an unknown one sometimes.
    std::string PickCard() {
        if (random_() % 8 == 0 || model_.customers.empty()) return Digits(random_, 8);
        return model_.customers[random_() % model_.customers.size()].card;
    }

    std::string PickAccountNumber(const std::string& card) {
        ModelCustomer* customer = model_.Find(card);
        if (customer == nullptr || customer->accounts.empty() || random_() % 10 == 0) {
            return Digits(random_, 12);
        }
        return customer->accounts[random_() % customer->accounts.size()].number;
    }

    // Mostly an amount the card and the account allow, else anything up to nine digits.
    int32_t PickWithdrawCents(const ModelCustomer* customer, const ModelAccount* account) {
        switch (random_() % 6) {
            case 0: return static_cast<int32_t>(random_() % 100001);
            case 1: return static_cast<int32_t>(random_() % 1000000000);
            case 2: return static_cast<int32_t>(2000 * (random_() % 31));
            default: break;
        }
        if (customer == nullptr || account == nullptr) return 2000;
        const double room = std::min(500.0 - customer->withdrawnToday, account->balance);
        const int64_t units = static_cast<int64_t>(std::max(0.0, room) / 20);
        return static_cast<int32_t>(2000 * (units > 0 ? 1 + random_() % units : 1));
    }

    int32_t PickDepositCents() {
        switch (random_() % 4) {
            case 0: return 0;
            case 1: return static_cast<int32_t>(random_() % 1000000000);
            default: return static_cast<int32_t>(random_() % 200000);
        }
    }

    // The digits typed for an amount, with now and then a digit taken back with b and a key
    // that the screen ignores, as long as the 9-digit cap leaves room for the extra digit.
    std::string TypeAmount(int32_t cents, bool zeroAsNothing) {
        const std::string digits = cents == 0 && zeroAsNothing ? "" : std::to_string(cents);
        std::string keys;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i < 8 && i > 0 && random_() % 6 == 0) keys += "5b";
            if (random_() % 10 == 0) keys += "E";
            keys += digits[i];
        }
        return keys + "e";
    }

    // ----- the operations -----

    std::string DoRandomOperation() {
        // Weights out of 1000: mostly flows; lock-outs and restocks rare enough that cards stay
        // usable and the machine runs short of cash now and then.
        const int pick = static_cast<int>(random_() % 1000);
        if (pick < 50) return ValidateCard();
        if (pick < 52) return ThreeWrongPINs();
        if (pick < 100) return QueryOnly();
        if (pick < 140) return ServiceDeposit(false);
        if (pick < 180) return ServiceDeposit(true);
        if (pick < 230) return ServiceWithdraw();
        if (pick < 300) return EndOfDay();
        if (pick < 630) return WithdrawFlow();
        if (pick < 700) return DepositFlow(false);
        if (pick < 770) return DepositFlow(true);
        if (pick < 920) return TransferFlow();
        if (pick < 995) return BalanceFlow();
        return Restock();
    }

    std::string ThreeWrongPINs() {
        std::string what;
        const std::string card = PickCard();
        for (int i = 0; i < kFailedPINsToLock; ++i) what += ValidateCard(card, false) + "; ";
        return what;
    }

    std::string ValidateCard() { return ValidateCard(PickCard(), random_() % 4 != 0); }

    std::string ValidateCard(const std::string& card, bool rightPIN) {
        ModelCustomer* customer = model_.Find(card);
        const bool right = customer != nullptr && rightPIN;
        const std::string PIN = right ? customer->PIN : Digits(random_, 4);
        CardCheck expected;
        if (customer == nullptr) {
            expected = CardCheck::NoSuchCard;
        } else if (customer->PIN != PIN) {
            customer->attempts = std::min(customer->attempts + 1, 127);
            if (customer->attempts >= kFailedPINsToLock && !customer->disabled) {
                customer->disabled = true;
                ++totals_.locks;
            }
            expected = CardCheck::WrongPIN;
        } else {
            expected = customer->disabled ? CardCheck::CardDisabled : CardCheck::Accepted;
        }
        const CardCheck status = bank_ValidateCard(card.c_str(), PIN.c_str());
        Note(status, expected, "bank_ValidateCard " + card + " " + PIN);
        if (expected == CardCheck::NoSuchCard) ExpectNothingChanged("a swipe of an unknown card");
        if (expected == CardCheck::CardDisabled)
            ExpectNothingChanged("the right PIN on a locked card");
        return "bank_ValidateCard " + card + " -> " + Named(status);
    }

    std::string QueryOnly() {
        const std::string card = PickCard();
        const std::string number = PickAccountNumber(card);
        ModelCustomer* customer = model_.Find(card);
        double available = -1.0, total = -1.0;
        const AccountStatus status =
            bank_GetBalances(card.c_str(), number.c_str(), available, total);
        int32_t count = -7;
        const CardStatus countStatus = bank_GetNumberOfAccounts(card.c_str(), count);
        double withdrawn = -1.0;
        const CardStatus withdrawnStatus = bank_GetWithdrawnToday(card.c_str(), withdrawn);
        if (customer == nullptr) {
            Note(status, AccountStatus::NoSuchCard, "bank_GetBalances, unknown card");
            Note(countStatus, CardStatus::NoSuchCard, "bank_GetNumberOfAccounts, unknown card");
            Note(withdrawnStatus, CardStatus::NoSuchCard, "bank_GetWithdrawnToday, unknown card");
        } else if (customer->disabled) {
            Note(status, AccountStatus::CardDisabled, "bank_GetBalances, locked card");
            Note(countStatus, CardStatus::CardDisabled, "bank_GetNumberOfAccounts, locked card");
            Note(withdrawnStatus, CardStatus::CardDisabled, "bank_GetWithdrawnToday, locked card");
        } else {
            ModelAccount* account = FindAccount(*customer, number);
            Note(status, account == nullptr ? AccountStatus::NoSuchAccount : AccountStatus::Ok,
                 "bank_GetBalances " + number);
            if (account != nullptr) {
                Note(available, account->balance, "available balance of " + number);
            }
            Note(countStatus, CardStatus::Ok, "bank_GetNumberOfAccounts");
            Note(count, static_cast<int32_t>(customer->accounts.size()), "number of accounts");
            Note(withdrawnStatus, CardStatus::Ok, "bank_GetWithdrawnToday");
            Note(withdrawn, customer->withdrawnToday, "withdrawn today");
        }
        if (status != AccountStatus::Ok) {
            Note(available, -1.0, "an output written on a failure");
        }
        ExpectNothingChanged("queries");
        return "queries " + card;
    }

    std::string ServiceDeposit(bool cheque) {
        const std::string card = PickCard();
        const std::string number = PickAccountNumber(card);
        const int64_t cents = PickDepositCents();
        const double amount = static_cast<double>(cents) / 100;
        ModelCustomer* customer = model_.Find(card);
        ModelAccount* account = customer ? FindAccount(*customer, number) : nullptr;
        AccountStatus expected = AccountStatus::Ok;
        if (customer == nullptr) {
            expected = AccountStatus::NoSuchCard;
        } else if (customer->disabled) {
            expected = AccountStatus::CardDisabled;
        } else if (account == nullptr) {
            expected = AccountStatus::NoSuchAccount;
        } else {
            if (cheque) {
                account->cheques.insert(account->cheques.begin(), {kChequeHoldDays, amount});
            } else {
                account->balance = account->balance + amount;
            }
            model_.moneyCents += cents;
        }
        // A cheque for an account the card does not have prints its diagnostic; that is all.
        const AccountStatus status = cheque
                                         ? bank_DepositCheque(card.c_str(), number.c_str(), amount)
                                         : bank_DepositCash(card.c_str(), number.c_str(), amount);
        Note(status, expected, "status");
        Count(expected == AccountStatus::Ok);
        if (expected != AccountStatus::Ok) ExpectNothingChanged("a refused service deposit");
        return std::string(cheque ? "bank_DepositCheque " : "bank_DepositCash ") + card + " " +
               number + " " + Dollars(cents) + " -> " + Named(status);
    }

    std::string ServiceWithdraw() {
        const std::string card = PickCard();
        const std::string number = PickAccountNumber(card);
        ModelCustomer* customer = model_.Find(card);
        ModelAccount* account = customer ? FindAccount(*customer, number) : nullptr;
        const int64_t cents = random_() % 8 == 0 ? -2000 : PickWithdrawCents(customer, account);
        const double amount = static_cast<double>(cents) / 100;
        WithdrawStatus expected = WithdrawStatus::Ok;
        if (customer == nullptr) {
            expected = WithdrawStatus::NoSuchCard;
        } else if (customer->disabled) {
            expected = WithdrawStatus::CardDisabled;
        } else if (cents < 0) {
            expected = WithdrawStatus::NegativeAmount;
        } else if (account == nullptr) {
            expected = WithdrawStatus::NoSuchAccount;
        } else {
            // The service layer checks neither funds nor limits, and no cash leaves the machine.
            account->balance = account->balance + -amount;
            customer->withdrawnToday = customer->withdrawnToday + amount;
            model_.moneyCents -= cents;
        }
        const WithdrawStatus status = bank_Withdraw(card.c_str(), number.c_str(), amount);
        Note(status, expected, "status");
        Count(expected == WithdrawStatus::Ok);
        if (expected != WithdrawStatus::Ok) ExpectNothingChanged("a refused service withdrawal");
        return "bank_Withdraw " + card + " " + number + " " + Dollars(cents) + " -> " +
               Named(status);
    }

    std::string EndOfDay() {
        for (ModelCustomer& customer : model_.customers) {
            for (ModelAccount& account : customer.accounts) {
                std::vector<ModelCheque> staying;
                for (ModelCheque& cheque : account.cheques) {
                    if (--cheque.daysOnHold > 0) {
                        staying.push_back(cheque);
                    } else {
                        account.balance = account.balance + cheque.amount;
                    }
                }
                account.cheques = staying;
            }
            customer.attempts = 0;
            customer.withdrawnToday = 0.0;
        }
        Note(abm_IncrementDay(), DayStatus::Done, "abm_IncrementDay");
        return "end of day";
    }

    // ----- the flows, driven by keys through the customer menu -----

    // The card's menu entry (1..9) that is chosen, with the account it reaches. An unusable
    // card (unknown, locked, no accounts) shows the no-accounts screen instead, which takes one
    // key; the rest of the keys are then ignored by the customer menu until its c.
    struct Choice {
        ModelCustomer* customer = nullptr;
        ModelAccount* account = nullptr;
        char key = '1';
    };

    Choice Choose(const std::string& card) {
        Choice choice;
        ModelCustomer* customer = model_.Find(card);
        if (customer == nullptr || customer->disabled || customer->accounts.empty()) {
            return choice;
        }
        const size_t offered = std::min<size_t>(customer->accounts.size(), 9);
        const size_t entry = random_() % offered;
        choice.customer = customer;
        choice.key = static_cast<char>('1' + entry);
        // The menu shows the entry's number; the service reaches the newest account with it.
        choice.account = FindAccount(*customer, customer->accounts[entry].number);
        return choice;
    }

    void RunCustomerMenu(const std::string& card, const std::string& keys) {
        console_UseKeys(keys);
        bool ranOut = false;
        try {
            UserInterface(card.c_str());
        } catch (const EndOfInput&) {
            ranOut = true;
        }
        NoteTrue(!ranOut, "the customer menu still wanted keys after: " + keys);
    }

    std::string WithdrawFlow() {
        const std::string card = PickCard();
        const Choice choice = Choose(card);
        const int32_t cents = PickWithdrawCents(choice.customer, choice.account);
        const std::string keys =
            std::string("w") + choice.key + TypeAmount(cents, random_() % 2) + "xcc";
        bool paid = false;
        if (choice.account != nullptr) {
            ModelCustomer& customer = *choice.customer;
            const double x = static_cast<double>(cents);
            const bool allowed = !(x > (500.0 - customer.withdrawnToday) * 100) && cents > 0 &&
                                 cents % 2000 == 0 && !(choice.account->balance * 100 < x);
            const bool cashEnough = !(x > static_cast<double>(model_.cash) * 100);
            paid = allowed && cashEnough;
            if (allowed && !cashEnough) ++totals_.shortOfCash;
            if (paid) ++totals_.paidWithdrawals;
            if (paid) {
                const double amount = cents / 100.0;
                choice.account->balance = choice.account->balance + -amount;
                customer.withdrawnToday = customer.withdrawnToday + amount;
                model_.cash = static_cast<int32_t>(model_.cash - amount);
                model_.moneyCents -= cents;
            }
        }
        const int32_t cashBefore = abmCashLevel;
        RunCustomerMenu(card, keys);
        Note(cashBefore - abmCashLevel, paid ? cents / 100 : 0,
             "the machine's cash must fall by exactly the amount paid");
        Count(paid);
        if (!paid) ExpectNothingChanged("a withdrawal not paid");
        return "withdraw flow " + card + " keys " + keys + (paid ? " paid" : " refused");
    }

    std::string DepositFlow(bool cheque) {
        const std::string card = PickCard();
        const Choice choice = Choose(card);
        const int32_t cents = PickDepositCents();
        const std::string keys = std::string(cheque ? "k" : "d") + choice.key +
                                 TypeAmount(cents, random_() % 2) + "xccc";
        const bool made = choice.account != nullptr && cents > 0;
        if (made) {
            const double amount = cents / 100.0;
            if (cheque) {
                choice.account->cheques.insert(choice.account->cheques.begin(),
                                               {kChequeHoldDays, amount});
            } else {
                choice.account->balance = choice.account->balance + amount;
            }
            model_.moneyCents += cents;
        }
        RunCustomerMenu(card, keys);
        Count(made);
        if (!made) ExpectNothingChanged("a deposit not made");
        return "deposit flow " + card + " keys " + keys;
    }

    std::string TransferFlow() {
        const std::string card = PickCard();
        const Choice from = Choose(card);
        Choice to = from;
        if (from.customer != nullptr) {
            const size_t offered = std::min<size_t>(from.customer->accounts.size(), 9);
            const size_t entry = random_() % offered;
            to.key = static_cast<char>('1' + entry);
            to.account = FindAccount(*from.customer, from.customer->accounts[entry].number);
        }
        int32_t cents = static_cast<int32_t>(random_() % 100000);
        if (from.account != nullptr && random_() % 2 == 0 && from.account->balance > 0) {
            // Near the available balance, on both sides of it.
            const double limit = std::min(from.account->balance * 100, 9e8);
            cents = static_cast<int32_t>(limit * (0.9 + 0.2 * (random_() % 1000) / 1000.0));
        }
        const std::string keys =
            std::string("t") + from.key + to.key + TypeAmount(cents, random_() % 2) + "xcc";
        bool made = false;
        if (from.account != nullptr) {
            made = cents > 0 && !(from.account->balance * 100 < static_cast<double>(cents));
            if (made) {
                const double amount = cents / 100.0;
                from.account->balance = from.account->balance + -amount;
                from.customer->withdrawnToday = from.customer->withdrawnToday + amount;
                to.account->balance = to.account->balance + amount;
            }
        }
        const int32_t cashBefore = abmCashLevel;
        RunCustomerMenu(card, keys);
        Note(abmCashLevel, cashBefore, "a transfer moves no cash");
        Count(made);
        if (!made) ExpectNothingChanged("a transfer not made");
        return "transfer flow " + card + " keys " + keys;
    }

    std::string BalanceFlow() {
        const std::string card = PickCard();
        const Choice choice = Choose(card);
        const std::string keys = std::string("b") + choice.key + "xcc";
        RunCustomerMenu(card, keys);
        ExpectNothingChanged("a balance inquiry");
        return "balance flow " + card;
    }

    std::string Restock() {
        int32_t cents = static_cast<int32_t>(1000000 + 2000 * (random_() % 60));
        switch (random_() % 6) {
            case 0: cents += static_cast<int32_t>(1 + random_() % 1999); break;     // not $20s
            case 1: cents = static_cast<int32_t>(2000 * (random_() % 500)); break;  // too low
            default: break;
        }
        const std::string digits = cents == 0 ? "" : std::to_string(cents);
        const std::string keys = "e" + digits + "ecc";
        const bool stocked = cents % 2000 == 0 && cents >= 1000000;
        if (stocked) model_.cash = cents / 100;
        console_UseKeys(keys);
        bool ranOut = false;
        try {
            OperatorInterface();
        } catch (const EndOfInput&) {
            ranOut = true;
        }
        NoteTrue(!ranOut, "the operator menu still wanted keys after: " + keys);
        Count(stocked);
        if (!stocked) ExpectNothingChanged("a refused restock");
        return "restock " + keys;
    }

    // ----- the checks -----

    // Results are noted while the machine's output goes nowhere and reported afterwards.
    template <typename Actual, typename Expected>
    void Note(const Actual& actual, const Expected& expected, const std::string& what) {
        if (actual == expected) return;
        std::ostringstream text;
        text.precision(17);
        text << what << ": got " << Shown(actual) << ", expected " << Shown(expected);
        failures_.push_back(text.str());
    }

    // A status by its name, a number as a number (a byte-sized one too).
    template <typename Value>
    static auto Shown(const Value& value) {
        if constexpr (std::is_enum_v<Value>) {
            return Named(value);
        } else {
            return +value;
        }
    }

    void NoteTrue(bool holds, const std::string& what) {
        if (!holds) failures_.push_back(what);
    }

    void Count(bool accepted) { ++(accepted ? totals_.accepted : totals_.refused); }

    void ExpectNothingChanged(const std::string& what) {
        ++totals_.checks;
        NoteTrue(TakeSnapshot() == before_, what + " changed the records or the cash");
    }

    void CheckEverything(const std::string& where) {
        SCOPED_TRACE(where);
        if (kOnBank) {
            // Before the records are read: that read holds the connection.
            const KeptCash kept = ReadKeptCash();
            EXPECT_EQ(kept.level, abmCashLevel) << "the cash the bank keeps";
            EXPECT_EQ(+kept.low, +cashLowFlag) << "the low-cash flag the bank keeps";
        }
        const StoredRecords records;
        int64_t moneyCents = 0;
        auto modelCustomer = model_.customers.begin();
        for (const Customer* c = records.head(); c != nullptr; c = c->next, ++modelCustomer) {
            ASSERT_NE(modelCustomer, model_.customers.end()) << "more customers than loaded";
            EXPECT_EQ(c->cardNumber, modelCustomer->card);
            EXPECT_EQ(c->PINAttemptsToday, modelCustomer->attempts);
            EXPECT_EQ(c->WithdrawnToday, modelCustomer->withdrawnToday);
            // A locked card stays locked: the model never unlocks one.
            EXPECT_EQ(c->cardDisabled, modelCustomer->disabled ? 1 : 0) << c->cardNumber;
            auto modelAccount = modelCustomer->accounts.begin();
            for (Account* a = c->accounts; a != nullptr; a = a->next, ++modelAccount) {
                ASSERT_NE(modelAccount, modelCustomer->accounts.end());
                EXPECT_EQ(a->accountNumber, modelAccount->number);
                EXPECT_EQ(a->balance, modelAccount->balance) << a->accountNumber;
                double held = 0.0;
                double total = a->balance;
                auto modelCheque = modelAccount->cheques.begin();
                for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                    ASSERT_NE(modelCheque, modelAccount->cheques.end()) << a->accountNumber;
                    EXPECT_EQ(h->daysOnHold, modelCheque->daysOnHold);
                    EXPECT_EQ(h->amount, modelCheque->amount);
                    ++modelCheque;
                    held += h->amount;
                    total += h->amount;
                    moneyCents += std::llround(h->amount * 100);
                }
                EXPECT_EQ(modelCheque, modelAccount->cheques.end()) << a->accountNumber;
                moneyCents += std::llround(a->balance * 100);
                // Total = available + held, as the service reports it for the reachable ones.
                double available = 0.0, reported = 0.0;
                ASSERT_EQ(linklist_GetAvailableBalance(const_cast<Customer*>(c), a->accountNumber,
                                                       available),
                          0);
                ASSERT_EQ(
                    linklist_GetTotalBalance(const_cast<Customer*>(c), a->accountNumber, reported),
                    0);
                if (linklist_FindCustomer(records.head(), c->cardNumber) == c &&
                    linklist_FindAccountWithinCustomer(const_cast<Customer*>(c),
                                                       a->accountNumber) == a) {
                    EXPECT_EQ(available, a->balance);
                    EXPECT_EQ(reported, total) << "total != available + held";
                    EXPECT_NEAR(reported - available, held, 1e-6);
                    ++totals_.checks;
                }
            }
            EXPECT_EQ(modelAccount, modelCustomer->accounts.end()) << c->cardNumber;
        }
        EXPECT_EQ(modelCustomer, model_.customers.end()) << "fewer customers than loaded";
        EXPECT_EQ(moneyCents, model_.moneyCents) << "money appeared or vanished";
        EXPECT_GE(abmCashLevel, 0);
        EXPECT_EQ(abmCashLevel, model_.cash);
        EXPECT_EQ(cashLowFlag, abmCashLevel < kLowCashLevel ? 1 : 0);
        totals_.checks += 6;
    }

    std::mt19937_64 random_;
    Totals& totals_;
    Model model_;
    Snapshot before_;
    std::vector<std::string> failures_;
};

class Invariants : public testing::TestWithParam<int> {
protected:
    static void TearDownTestSuite() {
        std::cerr << "invariants: " << totals_.steps << " random steps over " << kSeeds
                  << " seeds (" << totals_.accepted << " operations carried out, "
                  << totals_.refused << " refused or without effect; " << totals_.paidWithdrawals
                  << " withdrawals paid, " << totals_.shortOfCash << " refused for want of cash, "
                  << totals_.locks << " cards locked), " << totals_.checks << " invariant checks\n";
        ResetMachine();
    }
    static Totals totals_;
};

Totals Invariants::totals_;

// On the bank: the process's one connection, opened at the first seed on a database of its
// own, with the machine's cash kept there as a machine on a bank keeps it. "" or why not.
std::string OpenTheBank(const pg::Server& server) {
    static pg::Database db(server, "invariants");
    static const std::string reason = [] {
        if (!db.reason().empty()) return "cannot make the database: " + db.reason();
        if (Status opened = bank_UseBank(db.ConnInfo().c_str(), "abm", /*storingAFile=*/true);
            !opened.ok()) {
            return opened.ToString();
        }
        int32_t level = abmCashLevel;
        uint8_t low = cashLowFlag;
        if (Status read = bank_ReadCash(level, low); !read.ok()) return read.ToString();
        abm_RestoreCash(level, low);
        abm_KeepCashWith(KeepCashInTheBank);
        return std::string();
    }();
    bank = {&server, db.name()};
    return reason;
}

TEST_P(Invariants, HoldAfterEveryStep) {
    if (kOnBank) {
        PG_SERVER_OR_SKIP(server);
        const std::string why = OpenTheBank(server);
        ASSERT_EQ(why, "") << "the bank cannot be used";
    }
    const uint64_t seed = 0x5eed0000u + static_cast<uint64_t>(GetParam());
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRun run(seed, totals_);
    ASSERT_NO_FATAL_FAILURE(run.GenerateAndLoad());
    for (int step = 1; step <= kStepsPerSeed; ++step) {
        ASSERT_NO_FATAL_FAILURE(run.Step(step));
        if (HasFailure()) return;  // the first broken step tells the story
    }
    if (kOnBank) {
        EXPECT_EQ(bank_sums::LedgerMismatch(*bank.server, bank.db), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Invariants, testing::Range(0, kSeeds));

}  // namespace
