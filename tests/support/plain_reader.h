// The bank file read the plain way, as the reference for the reader: each line as getline
// gives it, read with sscanf and carried out with the record operations of the description's
// names, which walk the lists; a money line that would leave its account's sums past the
// doubles refused, as the reader refuses it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "records/records.h"

namespace plain_reader {

// One line as the plain reader carries it out: the fields by sscanf, the records by walking.
inline void Line(const char* line, Customer*& head) {
    const size_t size = std::strlen(line) + 1;
    std::vector<char> keyword(size), param1(size), param2(size);
    int type = 0;
    double amount = 0.0;
    if (std::sscanf(line, "%s", keyword.data()) != 1) return;
    const std::string word = keyword.data();
    if (word == "//") return;
    bool valid = false;
    if (word == "AddCustomer") {
        valid = std::sscanf(line, "%s %s %s", keyword.data(), param1.data(), param2.data()) == 3;
    } else if (word == "AddAccount") {
        valid = std::sscanf(line, "%s %s %i %s", keyword.data(), param1.data(), &type,
                            param2.data()) == 4;
    } else if (word == "AddCheque" || word == "AddCash") {
        valid = std::sscanf(line, "%s %s %s %lf", keyword.data(), param1.data(), param2.data(),
                            &amount) == 4 &&
                std::isfinite(amount);
    } else {
        std::printf("Unknown keyword\n");
        return;
    }
    if (!valid) {
        std::printf("Invalid database input line: %s\n", line);
        return;
    }
    // A money line whose account would be left with a balance or a total balance that is no
    // finite number is refused as an invalid one.
    if (word == "AddCheque" || word == "AddCash") {
        Customer* customer = linklist_FindCustomer(head, param1.data());
        const Account* account = customer != nullptr
                                     ? linklist_FindAccountWithinCustomer(customer, param2.data())
                                     : nullptr;
        if (account != nullptr) {
            const double balance = account->balance + (word == "AddCash" ? amount : 0.0);
            double total = balance + (word == "AddCheque" ? amount : 0.0);
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                total += cheque->amount;
            }
            if (!std::isfinite(balance) || !std::isfinite(total)) {
                std::printf("Invalid database input line: %s\n", line);
                return;
            }
        }
    }
    if (word == "AddCustomer") {
        if (Customer* customer = linklist_CreateCustomerList(head, param1.data(), param2.data())) {
            head = customer;
        }
    } else if (word == "AddAccount") {
        linklist_add_account(head, param1.data(), static_cast<int8_t>(type), param2.data());
    } else if (word == "AddCheque") {
        linklist_AddHeldCheque(head, param1.data(), param2.data(), amount);
    } else {
        linklist_AdjustBalance(linklist_FindCustomer(head, param1.data()), param2.data(), amount);
    }
}

// The plain reading of the whole file: lines up to and including their line feed, a CR LF
// pair read as a line feed, then the dump.
inline void Read(const std::string& file, Customer*& head) {
    for (size_t start = 0; start < file.size();) {
        size_t end = file.find('\n', start);
        end = end == std::string::npos ? file.size() : end + 1;
        std::string line = file.substr(start, end - start);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.replace(line.size() - 2, 2, "\n");
        }
        Line(line.c_str(), head);
        start = end;
    }
    linklist_debug_printList(head);
}

}  // namespace plain_reader
