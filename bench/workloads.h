// The inputs the benchmarks run on: generated database files and the scripted session's keys.
// Everything is made from fixed seeds, so every run measures the same work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class BankOrder {
    // Each customer's lines together, right after its AddCustomer line.
    Grouped,
    // Every AddCustomer line first, then all the other lines in a random (seeded) order that
    // still has each account's AddAccount line before the lines that use that account.
    Scattered,
};

const char* BankOrderName(BankOrder order);

// A database file of exactly `lines` lines. Every customer has six lines: AddCustomer, two
// AddAccount, an AddCash for each account and an AddCheque; every line succeeds, so the load
// prints nothing but the dump.
std::string GenerateBank(size_t lines, BankOrder order, uint32_t seed = 20240611);

// A bank of `cards` cards in five lines each, every card's lines together: AddCustomer, two
// AddAccount, an AddCash for the first account and an AddCheque for the second. 20,000 cards make
// the 100,000-line bank that the smallest address space to load it is measured on.
std::string GenerateFiveLineBank(size_t cards);

// A pathological file of exactly `lines` lines: one card holding half of them as accounts,
// then an AddCash line for each account in a random order.
std::string GenerateOneCardBank(size_t lines, uint32_t seed = 20240611);

// `count` key presses for the sample bank of examples/, starting and ending at the main menu:
// a repeated round of every kind of screen (a wrong PIN, balance inquiries, cash and cheque
// deposits, withdrawals, transfers, the operator menu with a restock, an end of day), topped
// up with ignored keys at the main menu. Every round ends where it began, whatever the number
// of rounds; the end of the keys then ends the machine.
std::string SessionKeys(size_t count);
