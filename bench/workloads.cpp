#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr size_t kLinesPerCustomer = 6;

std::string CardNumber(size_t customer) {
    char text[24];
    std::snprintf(text, sizeof text, "%08zu", 10000000 + customer);
    return text;
}

std::string AccountNumber(size_t account) {
    char text[24];
    std::snprintf(text, sizeof text, "%012zu", 100000000000 + account);
    return text;
}

// A customer's lines apart from AddCustomer, as one sequence per account, each in the order
// the reader needs (the account before its money).
std::vector<std::vector<std::string>> AccountLines(size_t customer) {
    const std::string card = CardNumber(customer);
    const std::string chequing = AccountNumber(2 * customer);
    const std::string savings = AccountNumber(2 * customer + 1);
    return {
        {"AddAccount " + card + " 0 " + chequing + "\n",
         "AddCash " + card + " " + chequing + " 1250.75\n"},
        {"AddAccount " + card + " 1 " + savings + "\n",
         "AddCash " + card + " " + savings + " 5000.00\n",
         "AddCheque " + card + " " + savings + " 312.40\n"},
    };
}

std::string AddCustomerLine(size_t customer) {
    return "AddCustomer " + CardNumber(customer) + " 1234\n";
}

// One line from each sequence in turn, in a random order that keeps each sequence's own order.
std::vector<std::string> Interleave(std::vector<std::vector<std::string>> sequences,
                                    std::mt19937& random) {
    std::vector<size_t> picks;
    for (size_t i = 0; i < sequences.size(); ++i) picks.insert(picks.end(), sequences[i].size(), i);
    std::shuffle(picks.begin(), picks.end(), random);
    std::vector<size_t> taken(sequences.size(), 0);
    std::vector<std::string> lines;
    lines.reserve(picks.size());
    for (const size_t pick : picks) lines.push_back(std::move(sequences[pick][taken[pick]++]));
    return lines;
}

}  // namespace

const char* BankOrderName(BankOrder order) {
    return order == BankOrder::Grouped ? "grouped" : "scattered";
}

std::string GenerateBank(size_t lines, BankOrder order, uint32_t seed) {
    const size_t customers = (lines + kLinesPerCustomer - 1) / kLinesPerCustomer;
    std::vector<std::string> all;
    all.reserve(customers * kLinesPerCustomer);
    if (order == BankOrder::Grouped) {
        for (size_t customer = 0; customer < customers; ++customer) {
            all.push_back(AddCustomerLine(customer));
            for (auto& sequence : AccountLines(customer)) {
                for (auto& line : sequence) all.push_back(std::move(line));
            }
        }
    } else {
        std::vector<std::vector<std::string>> sequences;
        for (size_t customer = 0; customer < customers; ++customer) {
            all.push_back(AddCustomerLine(customer));
            for (auto& sequence : AccountLines(customer)) sequences.push_back(std::move(sequence));
        }
        std::mt19937 random(seed);
        for (auto& line : Interleave(std::move(sequences), random)) all.push_back(std::move(line));
    }
    // Cutting the end keeps every line valid: nothing before a line depends on what follows it.
    all.resize(lines);
    std::string text;
    for (const auto& line : all) text += line;
    return text;
}

std::string GenerateFiveLineBank(size_t cards) {
    std::string bank;
    for (size_t customer = 0; customer < cards; ++customer) {
        const std::vector<std::vector<std::string>> accounts = AccountLines(customer);
        bank += AddCustomerLine(customer);
        bank += accounts[0][0];  // AddAccount
        bank += accounts[1][0];  // AddAccount
        bank += accounts[0][1];  // AddCash
        bank += accounts[1][2];  // AddCheque
    }
    return bank;
}

std::string GenerateOneCardBank(size_t lines, uint32_t seed) {
    const std::string card = CardNumber(0);
    std::string text = AddCustomerLine(0);
    const size_t accounts = (lines - 1) / 2;
    std::vector<size_t> order;
    for (size_t account = 0; account < accounts; ++account) {
        text += "AddAccount " + card + " 0 " + AccountNumber(account) + "\n";
        order.push_back(account);
    }
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    for (const size_t account : order) {
        text += "AddCash " + card + " " + AccountNumber(account) + " 10.00\n";
    }
    // An odd line for an even count: one more deposit, on the newest account.
    if (accounts > 0 && 1 + 2 * accounts < lines) {
        text += "AddCash " + card + " " + AccountNumber(accounts - 1) + " 10.00\n";
    }
    return text;
}

std::string SessionKeys(size_t count) {
    // Account 1 of card 12345678 is its savings (the newest), account 2 its chequing. The round
    // leaves the savings balance as it found it and adds $5 to the chequing, so no later round
    // meets a refusal that would send its keys to another screen.
    const std::string round =
        // A wrong PIN for 87654321: its failure line, the dump, the refusal.
        "s87654321e9999ex"
        // Card 12345678: both balances, a cash deposit, a cheque deposit, a withdrawal, a
        // withdrawal refused ($15 is no multiple of $20) and cancelled, a transfer each way, an
        // ignored key, and the card returned.
        "s12345678e1234e"
        "b1x2xc"
        "d12000exc"
        "k2500exc"
        "w12000exc"
        "w11500ec"
        "t121000ex"
        "t211000ex"
        "z"
        "c"
        // The operator views the cash and restocks to $20,000.
        "kvxe2000000ec"
        // End of day: the cheques come closer to clearing and the daily counters go back to 0.
        "ix"
        // Card 11112222 has no accounts.
        "s11112222e0000ebxc";
    std::string keys;
    while (keys.size() + round.size() <= count) keys += round;
    keys.append(count - keys.size(), 'z');  // ignored at the main menu
    return keys;
}
