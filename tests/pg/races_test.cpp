// Machines racing on one card of a bank in PostgreSQL. Each race is a row: the card it starts
// from, what some machine did on it first, and what each racing machine is about to do. The
// machines are brought to the screen where one key acts, then that key is given to all of them
// at once, round after round, the order of the writes turning from round to round.
//
// A round holds when some order of the racing machines, one after the other, explains all of it:
// each machine's screen right after the key (the receipt or the refusal, whole), the card's
// counters, balances and cheques, each machine's cash, and the ledger rows of the round in the
// order the bank wrote them. The receipts' ending balances are read after the move, so they may
// already count a later machine's. On top of that, every account adds up with its ledger, and the
// cash the receipts paid is what the machines' cash and the accounts lost.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bank_run.h"
#include "support/bank_sums.h"
#include "support/frame_text.h"
#include "support/harness.h"
#include "support/launcher.h"
#include "support/pg_server.h"
#include "support/read_file.h"

namespace fs = std::filesystem;

namespace {

using namespace bank_run;
using frame_text::Footer;
using frame_text::FramedMessage;
using frame_text::FramedReceipt;
using frame_text::Header;
using frame_text::kDivider;

// Rounds of each race: enough for every machine to win some and lose some.
constexpr int kRounds = 30;

// The bank's rules as the customer meets them.
constexpr int64_t kDayLimitCents = 50000;
constexpr int kWrongPINsToLock = 3;
// What a machine the bank has not seen before holds, in dollars.
constexpr int64_t kNewMachineCash = 20000;

constexpr char kPIN[] = "1357";
constexpr char kWrongPIN[] = "0000";

std::string CardOf(int round) {
    char card[24];
    std::snprintf(card, sizeof card, "7000%04d", round);
    return card;
}

std::string AccountOf(int round, size_t index) {
    char number[48];
    std::snprintf(number, sizeof number, "7000%04d%04zu", round, index + 1);
    return number;
}

std::string Money(int64_t cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.2lf", static_cast<double>(cents) / 100.0);
    return text;
}

// ---- What the machines show ----

const std::string kMainMenu = Header() +
                              "ABM simulation\n\n"
                              "s - swipe card\n"
                              "k - insert operator key\n"
                              "i - increment day\n"
                              "c - cancel\n" +
                              Footer();

const std::string kCustomerMenu = Header() +
                                  "ABM User Interface\n\n"
                                  "d - Deposit Cash\n"
                                  "k - Deposit Cheque\n"
                                  "w - Withdraw\n"
                                  "b - Check Balance\n"
                                  "t - Transfer Funds\n"
                                  "c - cancel (return card)\n" +
                                  Footer();

const std::string kPINScreenFull = Header() +
                                   "Enter PIN number (4 digits):\n\n"
                                   "e - enter\nb - backspace\nc - cancel\n" +
                                   kDivider + "PIN#: ****\n" + Footer();

constexpr char kWithdrawTitle[] = "Enter amount you want to withdraw:\n\n";
constexpr char kTransferTitle[] = "Enter amount you want to transfer:\n\n";

// The amount screen with `digits` typed and `refusals` above its divider.
std::string AmountScreen(const char* title, const std::string& refusals,
                         const std::string& digits) {
    const size_t dollarDigits = digits.size() >= 3 ? digits.size() - 2 : 0;
    char line[32];
    std::snprintf(line, sizeof line, "$%10s.%2s\n", digits.substr(0, dollarDigits).c_str(),
                  digits.substr(dollarDigits).c_str());
    return Header() + title + "e - enter\nb - backspace\nc - cancel\n" + refusals + kDivider +
           line + Footer();
}

// ---- The card, as one order of events leaves it ----

struct Cheque {
    size_t account;
    int days;
    int64_t cents;
    bool operator==(const Cheque&) const = default;
};

struct State {
    int attempts = 0;
    bool disabled = false;
    int64_t withdrawnCents = 0;
    std::vector<int64_t> balances;        // cents, in the account menu's order
    std::vector<Cheque> cheques;          // oldest first
    std::map<std::string, int64_t> cash;  // each racing machine's dollars
    std::vector<std::string> ledger;      // the round's rows: machine|kind|account|cents
    bool operator==(const State&) const = default;
};

// The card's state without the cash and the ledger, as a race's row states its start.
std::string Describe(const State& s) {
    std::ostringstream text;
    text << "attempts " << s.attempts << (s.disabled ? ", locked" : "") << ", withdrawn "
         << s.withdrawnCents << ", balances";
    for (const int64_t b : s.balances) text << " " << b;
    text << ", cheques";
    if (s.cheques.empty()) text << " none";
    for (const Cheque& c : s.cheques) {
        text << " " << c.cents << " on " << c.account << " for " << c.days;
    }
    return text.str();
}

std::string DescribeAll(const State& s) {
    std::ostringstream text;
    text << Describe(s) << "; cash";
    for (const auto& [name, dollars] : s.cash) text << " " << name << "=" << dollars;
    text << "; ledger";
    for (const std::string& row : s.ledger) text << " " << row;
    return text.str();
}

int64_t TotalOf(const State& s, size_t account) {
    int64_t total = s.balances[account];
    for (const Cheque& c : s.cheques) {
        if (c.account == account) total += c.cents;
    }
    return total;
}

// ---- The racing machines ----

enum class Act { Withdraw, Transfer, WrongPIN, RightPIN, EndOfDay };

struct Player {
    std::string machine;
    Act act;
    size_t from = 0;  // the account (menu entry from + 1)
    size_t to = 0;
    int64_t cents = 0;
};

Player Withdraws(const char* machine, size_t from, int64_t cents) {
    return {machine, Act::Withdraw, from, 0, cents};
}
Player Transfers(const char* machine, size_t from, size_t to, int64_t cents) {
    return {machine, Act::Transfer, from, to, cents};
}
Player Types(const char* machine, const char* pin) {
    return {machine, std::string(pin) == kPIN ? Act::RightPIN : Act::WrongPIN};
}
Player EndsTheDay(const char* machine) {
    return {machine, Act::EndOfDay};
}

// The keys up to the screen of the race, that screen, the key of the race, and the keys after
// it that lead to GOODBYE whichever way the race went.
struct Keys {
    std::string lead;
    std::string ready;
    std::string release;
    std::string tail;
};

Keys KeysOf(const Player& p, const std::string& card) {
    const std::string swipe = "s" + card + "e";
    const std::string in = swipe + kPIN + "e";
    const std::string digits = std::to_string(p.cents);
    switch (p.act) {
        case Act::Withdraw:
            // A receipt: a key, the account menu, the customer menu, the main menu; a refusal:
            // the amount screen's c, the customer menu, the main menu.
            return {in + "w" + std::to_string(p.from + 1) + digits,
                    AmountScreen(kWithdrawTitle, "", digits), "e", "cccc"};
        case Act::Transfer:
            return {in + "t" + std::to_string(p.from + 1) + std::to_string(p.to + 1) + digits,
                    AmountScreen(kTransferTitle, "", digits), "e", "ccc"};
        case Act::WrongPIN: return {swipe + kWrongPIN, kPINScreenFull, "e", "cc"};
        case Act::RightPIN: return {swipe + kPIN, kPINScreenFull, "e", "cc"};
        case Act::EndOfDay: return {"", kMainMenu, "i", "cc"};
    }
    return {};
}

// What one machine's act did, decided on the state before it.
enum class Result { Paid, OverLimit, NoFunds, NoCash, Moved, Counted, In, Locked, Day };

const char* WordOf(Result r) {
    switch (r) {
        case Result::Paid: return "paid";
        case Result::OverLimit: return "over the limit";
        case Result::NoFunds: return "no funds";
        case Result::NoCash: return "no cash";
        case Result::Moved: return "moved";
        case Result::Counted: return "counted";
        case Result::In: return "in";
        case Result::Locked: return "locked";
        case Result::Day: return "day";
    }
    return "?";
}

std::string LedgerRow(const std::string& machine, const char* kind, size_t account, int64_t cents) {
    return machine + "|" + kind + "|" + std::to_string(account) + "|" + std::to_string(cents);
}

// The act on `s`, which it changes; what it did.
Result Apply(const Player& p, State& s) {
    switch (p.act) {
        case Act::Withdraw: {
            if (p.cents > kDayLimitCents - s.withdrawnCents) return Result::OverLimit;
            if (s.balances[p.from] < p.cents) return Result::NoFunds;
            if (s.cash[p.machine] * 100 < p.cents) return Result::NoCash;
            s.balances[p.from] -= p.cents;
            s.withdrawnCents += p.cents;
            s.cash[p.machine] -= p.cents / 100;
            s.ledger.push_back(LedgerRow(p.machine, "withdrawal", p.from, -p.cents));
            return Result::Paid;
        }
        case Act::Transfer:
            if (s.balances[p.from] < p.cents) return Result::NoFunds;
            s.balances[p.from] -= p.cents;
            s.withdrawnCents += p.cents;
            s.balances[p.to] += p.cents;
            s.ledger.push_back(LedgerRow(p.machine, "transfer", p.from, -p.cents));
            s.ledger.push_back(LedgerRow(p.machine, "transfer", p.to, p.cents));
            return Result::Moved;
        case Act::WrongPIN:
            ++s.attempts;
            if (s.attempts >= kWrongPINsToLock) s.disabled = true;
            return Result::Counted;
        case Act::RightPIN: return s.disabled ? Result::Locked : Result::In;
        case Act::EndOfDay: {
            std::vector<Cheque> staying;
            std::vector<std::string> cleared;
            for (Cheque c : s.cheques) {
                if (--c.days > 0) {
                    staying.push_back(c);
                    continue;
                }
                s.balances[c.account] += c.cents;
                cleared.push_back(LedgerRow(p.machine, "cleared", c.account, c.cents));
            }
            // The newest cheque's row first, as the account's list holds them.
            s.ledger.insert(s.ledger.end(), cleared.rbegin(), cleared.rend());
            s.cheques = staying;
            s.attempts = 0;
            s.withdrawnCents = 0;
            return Result::Day;
        }
    }
    return Result::Day;
}

// The balances block of a receipt for `account` in `s`; `aligned` unless it is the source block
// of a transfer, whose total line has one blank only.
std::string EndingBalances(const std::string& number, const State& s, size_t account,
                           bool aligned) {
    return "Ending Balances for account: " + number + "\n" +
           (aligned ? "Total Balance:     $" : "Total Balance: $") + Money(TotalOf(s, account)) +
           "\nAvailable Balance: $" + Money(s.balances[account]) + "\n";
}

// The card's lines of the dump after a wrong PIN, up to its first account.
std::string DumpedCard(const std::string& card, const State& s) {
    char withdrawn[64];
    std::snprintf(withdrawn, sizeof withdrawn, "\tWithdrawnToday=$%f\n",
                  static_cast<double>(s.withdrawnCents) / 100.0);
    return "\tCard=" + card + "\n\tPIN=****\n\tPINAttemptsToday=" + std::to_string(s.attempts) +
           "\n" + withdrawn + (s.disabled ? "\tCard __DISABLED__\n" : "\tCard enabled\n");
}

// Whether `shown`, what the machine showed from the key of the race on, begins as the act at
// `at` (1-based) of `states` must: decided on states[at - 1], leaving states[at]. A receipt's
// balances may be those of any later state (a transfer's destination no earlier than its source).
bool Shows(const Player& p, Result r, const std::string& shown, int round,
           const std::vector<State>& states, size_t at) {
    const State& before = states[at - 1];
    const State& after = states[at];
    const std::string from = AccountOf(round, p.from);
    const std::string to = AccountOf(round, p.to);
    switch (r) {
        case Result::Paid:
            for (size_t j = at; j < states.size(); ++j) {
                if (shown.starts_with(FramedReceipt(
                        "Withdraw Receipt:\nWithdrew $" + Money(p.cents) + "\nfrom account: " +
                        from + "\n" + EndingBalances(from, states[j], p.from, true)))) {
                    return true;
                }
            }
            return false;
        case Result::Moved:
            for (size_t i = at; i < states.size(); ++i) {
                for (size_t j = i; j < states.size(); ++j) {
                    if (shown.starts_with(
                            FramedReceipt("Transfer Receipt:\nTransferred $" + Money(p.cents) +
                                          "\nFrom account: " + from + "\nTo account:   " + to +
                                          "\n" + EndingBalances(from, states[i], p.from, false) +
                                          EndingBalances(to, states[j], p.to, true)))) {
                        return true;
                    }
                }
            }
            return false;
        case Result::OverLimit:
            return shown.starts_with(
                AmountScreen(kWithdrawTitle,
                             "Maximum daily withdraw allowed: $" + Money(kDayLimitCents) +
                                 "\nDaily withdraw limit remaining: $" +
                                 Money(kDayLimitCents - before.withdrawnCents) + "\n",
                             ""));
        case Result::NoFunds:
            return shown.starts_with(
                AmountScreen(p.act == Act::Withdraw ? kWithdrawTitle : kTransferTitle,
                             "Source account has inadequate funds.\n", ""));
        case Result::NoCash:
            return shown.starts_with(
                AmountScreen(kWithdrawTitle, "ABM has inadequate cash.\n", ""));
        case Result::Counted: {
            // The failure's line, the dump from this card on, then the refusal as the first
            // screen.
            const std::string card = CardOf(round);
            const std::string line = "IncrementFailedPIN Card Number: " + card + ", customer=";
            const size_t lineEnd = shown.find('\n');
            const std::string refusal = FramedMessage("Card number exists, but invalid PIN\n");
            return shown.starts_with(line) && lineEnd != std::string::npos &&
                   shown.substr(lineEnd).starts_with("\n\nlinklist_debug_printList:\n\n" +
                                                     DumpedCard(card, after)) &&
                   shown.find(refusal) != std::string::npos &&
                   shown.find(Header()) == shown.find(refusal);
        }
        case Result::In: return shown.starts_with(kCustomerMenu);
        case Result::Locked:
            return shown.starts_with(FramedMessage("Card locked out (disabled)\n"));
        case Result::Day: return shown.starts_with(FramedMessage("Day Successfully incremented\n"));
    }
    return false;
}

// ---- The table ----

struct Race {
    const char* name;
    std::vector<const char*> openingBalances;  // the card's accounts, in the menu's order
    // Keys a machine of its own types on the round's card before the race (empty: none).
    std::function<std::string(const std::string& card)> before;
    std::string start;  // the card as the race finds it (Describe)
    std::vector<Player> players;
};

std::string In(const std::string& card) {
    return "s" + card + "e" + kPIN + "e";
}

const std::vector<Race>& TheRaces() {
    static const std::vector<Race> races = {
        {"TheLastFundsOneOfThreePays",
         {"40.00"},
         nullptr,
         "attempts 0, withdrawn 0, balances 4000, cheques none",
         {Withdraws("m0", 0, 4000), Withdraws("m1", 0, 4000), Withdraws("m2", 0, 4000)}},
        {"FourAskingFortyOfAHundredTwoPay",
         {"100.00"},
         nullptr,
         "attempts 0, withdrawn 0, balances 10000, cheques none",
         {Withdraws("m0", 0, 4000), Withdraws("m1", 0, 4000), Withdraws("m2", 0, 4000),
          Withdraws("m3", 0, 4000)}},
        // $480 of the day gone in a transfer: $20 is left for all four machines.
        {"TheDaysLastTwentyDollarsOnFourMachines",
         {"1000.00", "0.00"},
         [](const std::string& card) { return In(card) + "t1248000e" + "ccc"; },
         "attempts 0, withdrawn 48000, balances 52000 48000, cheques none",
         {Withdraws("m0", 0, 2000), Withdraws("m1", 0, 2000), Withdraws("m2", 0, 2000),
          Withdraws("m3", 0, 4000)}},
        {"FiveWrongPINsAndTwoRightOnesAtOnce",
         {"100.00"},
         nullptr,
         "attempts 0, withdrawn 0, balances 10000, cheques none",
         {Types("m0", kWrongPIN), Types("m1", kWrongPIN), Types("m2", kWrongPIN),
          Types("m3", kWrongPIN), Types("m4", kWrongPIN), Types("m5", kPIN), Types("m6", kPIN)}},
        // Every amount passes its screen on the balances of the start: each machine then meets
        // the others' moves inside its transfer.
        {"TransfersBothWaysBetweenTwoAccounts",
         {"100.00", "50.00"},
         nullptr,
         "attempts 0, withdrawn 0, balances 10000 5000, cheques none",
         {Transfers("m0", 0, 1, 6000), Transfers("m1", 0, 1, 6000), Transfers("m2", 1, 0, 5000),
          Transfers("m3", 1, 0, 4000), Transfers("m4", 0, 1, 10000)}},
        // Three cheques put on hold a day apart, $480 of the day gone and two wrong PINs: the two
        // ends of day clear the oldest two cheques, one each; the $20 fits in the old day, the
        // $40 only in a new one.
        {"TwoEndsOfDayDuringTwoWithdrawals",
         {"1000.00", "0.00"},
         [](const std::string& card) {
             return In(card) + "k11250ecc" + "c" + "ic" + In(card) + "k12500ecc" + "c" + "ic" +
                    In(card) + "k15000ecc" + "t1248000ec" + "c" + "s" + card + "e" + kWrongPIN +
                    "ec" + "s" + card + "e" + kWrongPIN + "ec" + "c";
         },
         "attempts 2, withdrawn 48000, balances 52000 48000, cheques 1250 on 0 for 1 2500 on 0 "
         "for 2 5000 on 0 for 3",
         {EndsTheDay("m0"), EndsTheDay("m1"), Withdraws("m2", 0, 2000), Withdraws("m3", 0, 4000)}},
    };
    return races;
}

std::string BankFile(const Race& race) {
    std::string file;
    for (int round = 0; round < kRounds; ++round) {
        const std::string card = CardOf(round);
        file += "AddCustomer " + card + " " + kPIN + "\n";
        // The newest account heads the menu.
        for (size_t i = race.openingBalances.size(); i-- > 0;) {
            file += "AddAccount " + card + " " + std::to_string(i % 2) + " " + AccountOf(round, i) +
                    "\n";
            file += "AddCash " + card + " " + AccountOf(round, i) + " " + race.openingBalances[i] +
                    "\n";
        }
    }
    return file;
}

// ---- Reading the bank ----

int64_t CentsOf(const std::string& dollars) {
    return std::llround(std::strtod(dollars.c_str(), nullptr) * 100);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
    return fields;
}

// The card of `round` as the bank holds it, each of `machines`' cash, and the ledger rows of its
// accounts written after `sinceSeq`; `lastSeq` the ledger's last row. Empty `why` or what failed.
State ReadState(const pg::Server& server, const pg::Database& db, int round,
                const std::vector<std::string>& machines, int64_t sinceSeq, int64_t& lastSeq,
                std::string& why) {
    const pg::Answer answer = server.Query(
        db.name(),
        "SET extra_float_digits = 3;\n"
        "CREATE TEMP VIEW card_accounts AS SELECT a.id, a.balance, "
        "row_number() OVER (ORDER BY a.id DESC) - 1 AS entry FROM abm_accounts a "
        "JOIN abm_customers c ON c.id = a.customer_id WHERE c.card_number = convert_to(:'card', "
        "'UTF8');\n"
        "SELECT 'card', pin_attempts_today, card_disabled, withdrawn_today FROM abm_customers "
        "WHERE card_number = convert_to(:'card', 'UTF8');\n"
        "SELECT 'account', entry, balance FROM card_accounts ORDER BY entry;\n"
        "SELECT 'cheque', a.entry, h.days_on_hold, h.amount FROM abm_held_cheques h "
        "JOIN card_accounts a ON a.id = h.account_id ORDER BY h.id;\n"
        "SELECT 'machine', name, cash_level FROM abm_machines ORDER BY name;\n"
        "SELECT 'ledger', l.machine, l.kind, a.entry, l.amount FROM abm_ledger l "
        "JOIN card_accounts a ON a.id = l.account_id WHERE l.seq > :'since' ORDER BY l.seq;\n"
        "SELECT 'last', coalesce(max(seq), 0) FROM abm_ledger;\n",
        {{"card", CardOf(round)}, {"since", std::to_string(sinceSeq)}});
    State s;
    if (!answer.ok()) {
        why = "the bank cannot be read: " + answer.errors;
        return s;
    }
    for (const std::string& name : machines) s.cash[name] = kNewMachineCash;
    std::istringstream lines(answer.rows);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Fields(line);
        if (f.empty()) continue;
        if (f[0] == "card") {
            s.attempts = std::stoi(f[1]);
            s.disabled = f[2] != "0";
            s.withdrawnCents = CentsOf(f[3]);
        } else if (f[0] == "account") {
            s.balances.push_back(CentsOf(f[2]));
        } else if (f[0] == "cheque") {
            s.cheques.push_back({std::stoul(f[1]), std::stoi(f[2]), CentsOf(f[3])});
        } else if (f[0] == "machine") {
            if (s.cash.count(f[1]) != 0) s.cash[f[1]] = std::stoll(f[2]);
        } else if (f[0] == "ledger") {
            s.ledger.push_back(LedgerRow(f[1], f[2].c_str(), std::stoul(f[3]), CentsOf(f[4])));
        } else if (f[0] == "last") {
            lastSeq = std::stoll(f[1]);
        }
    }
    return s;
}

// ---- One round ----

struct Seen {
    int status = -1;
    std::string out;    // the whole output
    std::string shown;  // from the key of the race on
    std::string err;
};

// Starts every player's machine, waits until each shows the screen of the race, gives them its
// key at once (the first write to the machine `first`), and lets each run to its end.
void RunRound(const fs::path& dir, const std::string& conninfo, const std::string& card,
              const std::vector<Player>& players, size_t first, std::vector<Seen>& seen) {
    const size_t n = players.size();
    std::vector<Keys> keys;
    std::vector<int> writeEnds(n, -1);
    std::vector<std::unique_ptr<launcher::Process>> machines;
    for (size_t i = 0; i < n; ++i) {
        // Nothing of the last round's output may pass for this one's.
        fs::remove(dir / (".out" + std::to_string(i)));
        keys.push_back(KeysOf(players[i], card));
        launcher::Options options =
            Machine(dir, {"--bank", conninfo, "--machine", players[i].machine},
                    launcher::Stream::Fd(launcher::KeysOnAPipe(keys[i].lead, &writeEnds[i])));
        options.out = launcher::Stream::Writing(".out" + std::to_string(i));
        options.err = launcher::Stream::Writing(".err" + std::to_string(i));
        machines.push_back(std::make_unique<launcher::Process>(options));
    }
    const auto outOf = [&](size_t i) { return ReadFile(dir / (".out" + std::to_string(i))); };
    // Where each output stood at the release: a machine that shows its screen waits for a key.
    std::vector<size_t> readyEnd(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const bool ready = machines[i]->WaitUntil([&] {
            const std::string out = outOf(i);
            readyEnd[i] = out.size();
            return out.ends_with(keys[i].ready);
        });
        if (!ready) {
            for (const int end : writeEnds) close(end);
            FAIL() << players[i].machine << " never showed the screen of the race; it showed:\n"
                   << outOf(i).substr(outOf(i).size() - std::min<size_t>(outOf(i).size(), 2000))
                   << ReadFile(dir / (".err" + std::to_string(i)));
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (first + k) % n;
        const std::string go = keys[i].release + keys[i].tail;
        ASSERT_EQ(write(writeEnds[i], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    }
    for (const int end : writeEnds) close(end);
    seen.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(machines[i]->Finish()) << players[i].machine << " did not end";
        seen[i].status = machines[i]->status();
        seen[i].out = outOf(i);
        seen[i].err = ReadFile(dir / (".err" + std::to_string(i)));
        seen[i].shown = seen[i].out.substr(std::min(readyEnd[i], seen[i].out.size()));
    }
}

// The first screen of `shown` (with what came before it), for a failure message.
std::string FirstScreen(const std::string& shown) {
    const size_t next = shown.find(std::string(20, '\n') + "-", 1);
    return shown.substr(0, std::min(next, shown.size()));
}

// An order of the players that explains what each showed and `end`, as the words of what each
// did ("m0 paid, m1 no funds, ..."); empty when none does.
std::string Explain(int round, const std::vector<Player>& players, const std::vector<Seen>& seen,
                    const State& start, const State& end) {
    std::vector<size_t> order(players.size());
    std::iota(order.begin(), order.end(), 0);
    do {
        std::vector<State> states = {start};
        std::vector<Result> results(players.size());
        for (const size_t i : order) {
            State next = states.back();
            results[i] = Apply(players[i], next);
            states.push_back(next);
        }
        if (!(states.back() == end)) continue;
        bool all = true;
        for (size_t at = 1; at <= order.size() && all; ++at) {
            const size_t i = order[at - 1];
            all = Shows(players[i], results[i], seen[i].shown, round, states, at);
        }
        if (!all) continue;
        std::string words;
        for (size_t i = 0; i < players.size(); ++i) {
            words += (i > 0 ? ", " : "") + players[i].machine + " " + WordOf(results[i]);
            if (results[i] == Result::Counted) {
                // Which failure of the card it was.
                const size_t at = std::find(order.begin(), order.end(), i) - order.begin() + 1;
                words += " #" + std::to_string(states[at].attempts);
            }
        }
        // And the order the moves reached the ledger in, a transfer's two legs as one.
        std::string moves;
        for (size_t row = 0; row < end.ledger.size(); ++row) {
            const std::vector<std::string> f = Fields(end.ledger[row]);
            if (f[1] == "transfer" && std::stoll(f[3]) > 0) continue;
            moves += " " + f[0];
        }
        return words + (moves.empty() ? "" : "; moves:" + moves);
    } while (std::next_permutation(order.begin(), order.end()));
    return "";
}

// The dollars the receipt in `shown`'s first screen paid out, 0 when it is no withdrawal's.
int64_t PaidOnScreen(const std::string& shown) {
    const std::string screen = FirstScreen(shown);
    const size_t at = screen.find("Withdraw Receipt:\nWithdrew $");
    if (at == std::string::npos) return 0;
    return CentsOf(screen.substr(at + 28, 10)) / 100;
}

// A race by its name in a failure's message.
void PrintTo(const Race& race, std::ostream* out) {
    *out << race.name;
}

class MachinesRacing : public testing::TestWithParam<Race> {};

TEST_P(MachinesRacing, OneAfterAnotherWhateverTheOrder) {
    PG_SERVER_OR_SKIP(server);
    const Race& race = GetParam();
    const WorkFolder folder("abm-races", BankFile(race));
    ASSERT_NE(folder.path(), fs::path());
    pg::Database db(server, std::string("races_") + race.name);
    ASSERT_EQ(db.reason(), "");
    const Ran stored =
        RunAbm(folder.path(), {"--bank", db.ConnInfo(), "-d", "mydatabase.txt"}, "c");
    ASSERT_EQ(stored.status, 0) << stored.err;
    std::vector<std::string> machines;
    for (const Player& p : race.players) machines.push_back(p.machine);

    std::map<std::string, int> outcomes;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string card = CardOf(round);
        if (race.before) {
            const Ran before = RunAbm(
                folder.path(), {"--bank", db.ConnInfo(), "--machine", "before"}, race.before(card));
            ASSERT_EQ(before.status, 0) << before.err;
            ASSERT_TRUE(before.out.ends_with("GOODBYE\n"));
        }
        int64_t sinceSeq = 0;
        std::string why;
        const State start = ReadState(server, db, round, machines, 0, sinceSeq, why);
        ASSERT_EQ(why, "");
        ASSERT_EQ(Describe(start), race.start);
        State atStart = start;
        atStart.ledger.clear();  // the round's rows only

        std::vector<Seen> seen;
        ASSERT_NO_FATAL_FAILURE(RunRound(folder.path(), db.ConnInfo(), card, race.players,
                                         static_cast<size_t>(round) % race.players.size(), seen));
        int64_t lastSeq = 0;
        const State end = ReadState(server, db, round, machines, sinceSeq, lastSeq, why);
        ASSERT_EQ(why, "");

        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(race.players[i].machine);
            EXPECT_EQ(seen[i].status, 0);
            EXPECT_EQ(seen[i].err, "");
            EXPECT_TRUE(seen[i].out.ends_with(kMainMenu + "GOODBYE\n"));
        }
        const std::string words = Explain(round, race.players, seen, atStart, end);
        if (words.empty()) {
            std::string screens;
            for (size_t i = 0; i < seen.size(); ++i) {
                screens +=
                    "---- " + race.players[i].machine + " showed:\n" + FirstScreen(seen[i].shown);
            }
            ADD_FAILURE() << "no order of the machines explains the round\nstart: "
                          << DescribeAll(atStart) << "\nend:   " << DescribeAll(end) << "\n"
                          << screens;
        }
        ++outcomes[words];

        EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
        for (const int64_t balance : end.balances) EXPECT_GE(balance, 0) << DescribeAll(end);
        // The cash out of the machines, three ways: their receipts, their cash in the bank, and
        // the accounts (less what cleared cheques put in; transfers stay within the card).
        int64_t onScreens = 0;
        for (const Seen& s : seen) onScreens += PaidOnScreen(s.shown);
        int64_t outOfMachines = 0;
        for (const auto& [name, dollars] : atStart.cash)
            outOfMachines += dollars - end.cash.at(name);
        int64_t cleared = 0;
        for (const std::string& row : end.ledger) {
            const std::vector<std::string> f = Fields(row);
            if (f[1] == "cleared") cleared += std::stoll(f[3]);
        }
        const int64_t lost =
            std::accumulate(atStart.balances.begin(), atStart.balances.end(), int64_t{0}) -
            std::accumulate(end.balances.begin(), end.balances.end(), int64_t{0}) + cleared;
        EXPECT_EQ(onScreens, outOfMachines);
        EXPECT_EQ(onScreens * 100, lost);
        if (HasFailure()) break;
    }
    std::string seenWays;
    for (const auto& [words, count] : outcomes) {
        seenWays +=
            "  " + std::to_string(count) + " x " + (words.empty() ? "(unexplained)" : words) + "\n";
    }
    std::printf("%s: %zu ways in %d rounds\n%s", race.name, outcomes.size(), kRounds,
                seenWays.c_str());
    // Not a rule of the machine: that the rounds raced at all.
    EXPECT_GE(outcomes.size(), 2u) << seenWays;
}

INSTANTIATE_TEST_SUITE_P(OnOneCard, MachinesRacing, testing::ValuesIn(TheRaces()),
                         [](const testing::TestParamInfo<Race>& row) { return row.param.name; });

}  // namespace
