// For random banks, the lines a check marks as errors are exactly the lines that start-up
// refuses: those that print a diagnostic, and the AddCash lines for an account their card does
// not have, which start-up drops without a word. Its counts are what the start-up dump shows, and
// its count of lines refused is start-up's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/check.h"
#include "loader/database.h"
#include "records/records.h"
#include "support/plain_reader.h"
#include "support/read_output.h"
#include "support/support.h"

namespace {

template <size_t N>
const char* Pick(std::mt19937& random, const char* const (&pool)[N]) {
    return pool[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// One line of a bank, good more often than not, with every kind of fault the reader knows.
std::string RandomLine(std::mt19937& random, int index) {
    // Most lines name the card and the accounts that the first lines usually make.
    static constexpr const char* kCards[] = {"12345678", "12345678", "12345678",
                                             "12345678", "87654321", "11112222",
                                             "1234567",  "abcdefgh", "123456789"};
    static constexpr const char* kAccounts[] = {"100000000001", "100000000001", "100000000001",
                                                "100000000002", "100000000002", "200000000001",
                                                "10000000000",  "1000000000000"};
    static constexpr const char* kPINs[] = {"1234", "0000", "123", "12345", "12a4"};
    static constexpr const char* kTypes[] = {"0",   "1",   "2",   "3",  "7",
                                             "010", "258", "0x2", "-1", "x"};
    static constexpr const char* kAmounts[] = {
        "10.00", "-5",  "0",  "1.7e308",  "1.7e308", "-1.7e308", "-1.7e308", "1e308",      "-1e308",
        "inf",   "nan", "$5", "1,000.00", "five",    "0x1p4",    "1e-400",   "250.5remark"};
    static constexpr const char* kOpening[] = {"AddCustomer 12345678 1234",
                                               "AddAccount 12345678 0 100000000001",
                                               "AddAccount 12345678 1 100000000002"};
    static constexpr const char* kOthers[] = {
        "", "   \t", "// a remark", "//joined", "AddCsh 12345678", "addcash 1 2 3", "\xef\xbb\xbf"};
    std::uniform_int_distribution<int> percent(0, 99);
    if (index < 3 && percent(random) < 80) return kOpening[index];
    const int kind = percent(random);
    std::vector<std::string> fields;
    // Few customers after the first lines: a repeated card hides the accounts made so far.
    if (kind < 6) {
        fields = {"AddCustomer", Pick(random, kCards), Pick(random, kPINs)};
    } else if (kind < 26) {
        fields = {"AddAccount", Pick(random, kCards), Pick(random, kTypes),
                  Pick(random, kAccounts)};
    } else if (kind < 56) {
        fields = {"AddCheque", Pick(random, kCards), Pick(random, kAccounts),
                  Pick(random, kAmounts)};
    } else if (kind < 90) {
        fields = {"AddCash", Pick(random, kCards), Pick(random, kAccounts), Pick(random, kAmounts)};
    } else {
        fields = {Pick(random, kOthers)};
    }
    // Now and then a field short, or a remark after the last.
    if (fields.size() > 1 && percent(random) < 8) {
        fields.resize(std::uniform_int_distribution<size_t>(1, fields.size() - 1)(random));
    }
    if (percent(random) < 5) fields.push_back("remark");
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
    if (percent(random) < 3) {
        line.insert(std::uniform_int_distribution<size_t>(0, line.size())(random), 1, '\0');
    }
    return line;
}

// The lines of a bank and the file made of them, each ended by LF or CR LF, the last
// sometimes by nothing.
struct Bank {
    std::vector<std::string> lines;  // as the reader hands them on: CR LF made LF
    std::string file;
};

Bank RandomBank(unsigned seed) {
    std::mt19937 random(seed);
    Bank bank;
    const int count = std::uniform_int_distribution<int>(1, 60)(random);
    for (int i = 0; i < count; ++i) {
        std::string line = RandomLine(random, i);
        const bool last = i + 1 == count;
        const int end = std::uniform_int_distribution<int>(0, 9)(random);
        if (last && end == 0) {
            bank.file += line;
        } else {
            bank.file += line + (end < 3 ? "\r\n" : "\n");
            line += "\n";
        }
        bank.lines.push_back(line);
    }
    return bank;
}

// Whether the line is an AddCash for a card that is there and an account it does not have.
bool IsCashForNoSuchAccount(const std::string& line, Customer* head) {
    std::vector<char> keyword(line.size() + 1), card(line.size() + 1), account(line.size() + 1);
    double amount = 0.0;
    if (std::sscanf(line.c_str(), "%s %s %s %lf", keyword.data(), card.data(), account.data(),
                    &amount) != 4 ||
        std::string(keyword.data()) != "AddCash" || !std::isfinite(amount)) {
        return false;
    }
    Customer* customer = linklist_FindCustomer(head, card.data());
    return customer != nullptr &&
           linklist_FindAccountWithinCustomer(customer, account.data()) == nullptr;
}

TEST(CheckProperty, ErrorsAreTheLinesStartUpRefusesAndCountsMatchTheDump) {
    TempDir dir;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Bank bank = RandomBank(seed);
        const std::string path = dir.Write("bank.txt", bank.file);

        // Start-up's reader on the whole file.
        Customer* head = nullptr;
        LoadStatus status = LoadStatus::CannotOpen;
        LoadSummary loaded;
        const std::string startUp =
            Printed([&] { status = db_ReadFile(path.c_str(), head, &loaded); });
        ASSERT_EQ(status, LoadStatus::Read);
        records_FreeList(head);

        // The same lines read the plain way one at a time, each one's output after a NUL byte
        // (which no output holds), so that every diagnostic is known by its line; together they
        // print what the whole read printed.
        std::set<size_t> refused;
        std::string oneByOne = Printed([&] {
            for (size_t i = 0; i < bank.lines.size(); ++i) {
                if (IsCashForNoSuchAccount(bank.lines[i], head)) refused.insert(i + 1);
                std::fwrite("", 1, 1, stdout);
                plain_reader::Line(bank.lines[i].c_str(), head);
            }
            std::fwrite("", 1, 1, stdout);
            linklist_debug_printList(head);
        });
        records_FreeList(head);
        std::vector<std::string> outputs;
        for (size_t start = 0; start <= oneByOne.size();) {
            const size_t end = std::min(oneByOne.find('\0', start), oneByOne.size());
            outputs.push_back(oneByOne.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(outputs.size(), bank.lines.size() + 2);
        std::string joined;
        for (size_t i = 1; i < outputs.size(); ++i) joined += outputs[i];
        ASSERT_EQ(joined, startUp);
        for (size_t i = 0; i < bank.lines.size(); ++i) {
            if (!outputs[i + 1].empty()) refused.insert(i + 1);
        }
        const std::string& dump = outputs.back();

        // The check.
        LoadSummary summary;
        CheckCounts counts;
        const std::string checked =
            Printed([&] { status = db_CheckFile(path.c_str(), "bank", &summary, &counts); });
        ASSERT_EQ(status, LoadStatus::Read);
        std::set<size_t> errors;
        int64_t warnings = 0;
        std::string last;
        for (size_t start = 0; start < checked.size();) {
            const size_t end = checked.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = checked.substr(start, end - start);
            start = end + 1;
            size_t number = 0;
            char kind[8] = {};
            if (std::sscanf(line.c_str(), "bank:%zu: %7[a-z]:", &number, kind) == 2) {
                if (std::string(kind) == "error") {
                    EXPECT_TRUE(errors.insert(number).second) << "two errors on line " << number;
                } else {
                    ASSERT_EQ(std::string(kind), "warning") << line;
                    ++warnings;
                }
            } else {
                EXPECT_EQ(start, checked.size()) << "only the last line is the summary: " << line;
                last = line;
            }
        }
        EXPECT_EQ(errors, refused) << bank.file;

        const size_t customers = Occurrences(dump, "\n\tCard=");
        const size_t accounts = Occurrences(dump, "\t\t\tAccount number: ");
        const size_t cheques = Occurrences(dump, "\t\t\tCheque worth $");
        EXPECT_EQ(last, "bank: " + std::to_string(customers) + " customers, " +
                            std::to_string(accounts) + " accounts, " + std::to_string(cheques) +
                            " cheques on hold; " + std::to_string(errors.size()) +
                            " lines refused, " + std::to_string(warnings) + " warnings");
        EXPECT_EQ(counts.customers, static_cast<int64_t>(customers));
        EXPECT_EQ(counts.errors, static_cast<int64_t>(refused.size()));
        // What start-up counts as refused, and names in its line on standard error, is what the
        // check shows.
        EXPECT_EQ(loaded.refusedLines + loaded.droppedLines, counts.errors);
        EXPECT_EQ(summary.customers, counts.customers);
        if (HasFailure()) break;
    }
}

}  // namespace
