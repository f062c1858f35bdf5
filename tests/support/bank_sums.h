// What must add up in a bank in PostgreSQL, read back with psql: every account's opening
// balance plus the amounts of its ledger rows that move the balance (all but 'cheque', which
// only puts one on hold), added in the order they were written, is its balance to the bit.
#pragma once

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "support/pg_server.h"

namespace bank_sums {

// "" when every account of the bank in `db` adds up, otherwise the first one that does not, with
// its figures (or why the bank could not be read).
inline std::string LedgerMismatch(const pg::Server& server, const std::string& db) {
    const pg::Answer rows =
        server.Query(db, "SET extra_float_digits = 3;\n"
                         "SELECT a.id, a.opening_balance, a.balance, "
                         "coalesce(string_agg(l.amount::text, ',' ORDER BY l.seq) "
                         "FILTER (WHERE l.kind <> 'cheque'), '') "
                         "FROM abm_accounts a LEFT JOIN abm_ledger l ON l.account_id = a.id "
                         "GROUP BY a.id ORDER BY a.id;");
    if (!rows.ok()) return "the ledger cannot be read: " + rows.errors;
    std::istringstream lines(rows.rows);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, opening, balance, amounts;
        std::getline(fields, id, '|');
        std::getline(fields, opening, '|');
        std::getline(fields, balance, '|');
        std::getline(fields, amounts);
        double sum = std::strtod(opening.c_str(), nullptr);
        std::istringstream each(amounts);
        for (std::string amount; std::getline(each, amount, ',');) {
            sum = sum + std::strtod(amount.c_str(), nullptr);
        }
        const double held = std::strtod(balance.c_str(), nullptr);
        if (std::memcmp(&sum, &held, sizeof sum) != 0) {
            return "account " + id + ": opening " + opening + " and the ledger (" + amounts +
                   ") make " + std::to_string(sum) + ", but the balance is " + balance;
        }
    }
    return "";
}

}  // namespace bank_sums
