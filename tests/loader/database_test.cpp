// The database reader: the field rules of one line, and reading whole files (line ends, lines
// of any length, files that cannot be opened).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bank/bank.h"
#include "loader/database.h"
#include "records/records.h"
#include "support/plain_reader.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

// The records of a list in one line, newest first:
//   card/PIN(type:number=balance+cheque@days ...) | next customer ...
std::string Describe(const Customer* head) {
    std::string text;
    char number[64];
    for (const Customer* c = head; c != nullptr; c = c->next) {
        if (!text.empty()) text += " | ";
        text += std::string(c->cardNumber) + "/" + c->PIN + "(";
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            if (a != c->accounts) text += " ";
            std::snprintf(number, sizeof number, "%d:%s=%.10g", a->accountType, a->accountNumber,
                          a->balance);
            text += number;
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                std::snprintf(number, sizeof number, "+%.10g@%d", h->amount, h->daysOnHold);
                text += number;
            }
        }
        text += ")";
    }
    return text;
}

// Every line below is parsed after these two.
const char* const kBaseLines[] = {"AddCustomer 11112222 1234\n",
                                  "AddAccount 11112222 0 100000000001\n"};
const std::string kBaseAccount = "0:100000000001=0";
const std::string kUnchanged = "11112222/1234(" + kBaseAccount + ")";

std::string WithNewAccount(const std::string& account) {
    return "11112222/1234(" + account + " " + kBaseAccount + ")";
}
std::string WithBaseAccount(const std::string& account) {
    return "11112222/1234(" + account + ")";
}
std::string WithNewCustomer(const std::string& customer) {
    return customer + " | " + kUnchanged;
}
std::string Invalid(const std::string& line) {
    return "Invalid database input line: " + line + "\n";
}

struct LineCase {
    std::string line;
    std::string output;
    std::string records;  // Describe() afterwards
};

int64_t CountCustomers(const Customer* head) {
    int64_t count = 0;
    for (; head != nullptr; head = head->next) ++count;
    return count;
}

class DatabaseTest : public ::testing::Test {
protected:
    void TearDown() override { records_FreeList(head); }

    // Each line after the base lines, as the last line of a file: it prints `output` before the
    // dump and leaves `records`, and the summary counts it as refused exactly when it printed a
    // diagnostic.
    void RunCases(const std::vector<LineCase>& cases) {
        std::string content;
        for (const char* line : kBaseLines) content += line;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            const std::string path = files.Write("mydatabase.txt", content + c.line);
            records_FreeList(head);
            CustomerIndex index;
            LoadSummary summary{-1, -1, -1, ""};
            LoadStatus status{-1};  // none yet
            const std::string printed =
                Printed([&] { status = db_ReadFile(path.c_str(), head, index, &summary); });
            EXPECT_EQ(status, LoadStatus::Read);
            EXPECT_EQ(printed.substr(0, printed.find("\nlinklist_debug_printList:")), c.output);
            EXPECT_EQ(Describe(head), c.records);
            EXPECT_EQ(summary.refusedLines, c.output.empty() ? 0 : 1);
            EXPECT_EQ(summary.customers, CountCustomers(head));
        }
    }

    Customer* head = nullptr;
    TempDir files;
};

TEST_F(DatabaseTest, AccountTypeIsAnIntegerInAnyBaseKeptToItsLow8Bits) {
    RunCases({
        {"AddAccount 11112222 1 100000000002\n", "", WithNewAccount("1:100000000002=0")},
        {"AddAccount 11112222 0x2 100000000002\n", "", WithNewAccount("2:100000000002=0")},
        {"AddAccount 11112222 0X3 100000000002\n", "", WithNewAccount("3:100000000002=0")},
        {"AddAccount 11112222 010 100000000002\n", "", WithNewAccount("8:100000000002=0")},
        {"AddAccount 11112222 258 100000000002\n", "", WithNewAccount("2:100000000002=0")},
        {"AddAccount 11112222 256 100000000002\n", "", WithNewAccount("0:100000000002=0")},
        {"AddAccount 11112222 255 100000000002\n", "", WithNewAccount("-1:100000000002=0")},
        {"AddAccount 11112222 -1 100000000002\n", "", WithNewAccount("-1:100000000002=0")},
        {"AddAccount 11112222 +3 100000000002\n", "", WithNewAccount("3:100000000002=0")},
        {"AddAccount 11112222 -129 100000000002\n", "", WithNewAccount("127:100000000002=0")},
        {"AddAccount 11112222 7 100000000002\n", "", WithNewAccount("7:100000000002=0")},
        // The number ends where it cannot go on; the next field starts right there.
        {"AddAccount 11112222 3-10000000002\n", "", WithNewAccount("3:-10000000002=0")},
        {"AddAccount 11112222 08 100000000002\n",
         "linklist_add_account: Invalid account number passed in.\n", kUnchanged},
        {"AddAccount 11112222 x 100000000002\n", Invalid("AddAccount 11112222 x 100000000002\n"),
         kUnchanged},
        {"AddAccount 11112222 Savings 100000000002\n",
         Invalid("AddAccount 11112222 Savings 100000000002\n"), kUnchanged},
    });
}

TEST_F(DatabaseTest, AmountsAreDecimalDollarsReadAsTheyAre) {
    RunCases({
        {"AddCash 11112222 100000000001 1250.75\n", "", WithBaseAccount("0:100000000001=1250.75")},
        {"AddCash 11112222 100000000001 1.5e2\n", "", WithBaseAccount("0:100000000001=150")},
        {"AddCash 11112222 100000000001 -2.5E-1\n", "", WithBaseAccount("0:100000000001=-0.25")},
        {"AddCash 11112222 100000000001 +7\n", "", WithBaseAccount("0:100000000001=7")},
        {"AddCash 11112222 100000000001 .5\n", "", WithBaseAccount("0:100000000001=0.5")},
        {"AddCash 11112222 100000000001 -80.00\n", "", WithBaseAccount("0:100000000001=-80")},
        {"AddCash 11112222 100000000001 0.125\n", "", WithBaseAccount("0:100000000001=0.125")},
        {"AddCash 11112222 100000000001 1,250.00\n", "", WithBaseAccount("0:100000000001=1")},
        {"AddCash 11112222 100000000001 5.5remark\n", "", WithBaseAccount("0:100000000001=5.5")},
        {"AddCash 11112222 100000000001 $5\n", Invalid("AddCash 11112222 100000000001 $5\n"),
         kUnchanged},
        {"AddCash 11112222 100000000001 five\n", Invalid("AddCash 11112222 100000000001 five\n"),
         kUnchanged},
        {"AddCheque 11112222 100000000001 312.40\n", "",
         WithBaseAccount("0:100000000001=0+312.4@3")},
        {"AddCheque 11112222 100000000001 -5\n", "", WithBaseAccount("0:100000000001=0+-5@3")},
        {"AddCheque 11112222 100000000001 0\n", "", WithBaseAccount("0:100000000001=0+0@3")},
        {"AddCheque 11112222 100000000001 $5\n", Invalid("AddCheque 11112222 100000000001 $5\n"),
         kUnchanged},
    });
}

TEST_F(DatabaseTest, AmountsThatAreNoFiniteNumberAreRefused) {
    std::vector<LineCase> cases;
    for (const char* keyword : {"AddCash", "AddCheque"}) {
        for (const char* amount : {"nan", "-NaN", "NaN(1)", "nan(", "inf", "-inf", "INFINITY",
                                   "Infinity and more", "1e999", "-1e400", "1e309", "0x1p1024"}) {
            const std::string line =
                std::string(keyword) + " 11112222 100000000001 " + amount + "\n";
            cases.push_back({line, Invalid(line), kUnchanged});
        }
    }
    // Finite amounts keep their rules, the largest and smallest included.
    cases.push_back(
        {"AddCash 11112222 100000000001 0x1p4\n", "", WithBaseAccount("0:100000000001=16")});
    cases.push_back(
        {"AddCash 11112222 100000000001 1e-400\n", "", WithBaseAccount("0:100000000001=0")});
    cases.push_back({"AddCash 11112222 100000000001 1.7976931348623157e308\n", "",
                     WithBaseAccount("0:100000000001=1.797693135e+308")});
    cases.push_back({"AddCheque 11112222 100000000001 -4.9e-324\n", "",
                     WithBaseAccount("0:100000000001=0+-4.940656458e-324@3")});
    // "infin" is no number at all, as "$5" is.
    cases.push_back({"AddCash 11112222 100000000001 infin\n",
                     Invalid("AddCash 11112222 100000000001 infin\n"), kUnchanged});
    RunCases(cases);
}

// Lines carried out by the plain reading (sscanf and the walks) and by the read of a whole file
// (whose indexes and bound on the cheques held spare most walks). Each must print `output` and
// leave `records`.
void ExpectEveryReaderGives(const std::vector<std::string>& lines, const std::string& output,
                            const std::string& records) {
    TempDir files;
    std::string content;
    for (const std::string& line : lines) content += line;
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain reading" : "reader");
        Customer* head = nullptr;
        CustomerIndex index;
        const std::string printed = Printed([&] {
            if (plain) {
                plain_reader::Read(content, head);
                return;
            }
            EXPECT_EQ(db_ReadFile(files.Write("bank.txt", content).c_str(), head, index),
                      LoadStatus::Read);
        });
        const size_t dump = printed.find("\nlinklist_debug_printList:");
        EXPECT_EQ(printed.substr(0, dump), output);
        EXPECT_EQ(Describe(head), records);
        records_FreeList(head);
    }
}

TEST(DatabaseSums, AMoneyLineThatWouldLeaveTheDoublesIsRefusedAndChangesNothing) {
    const std::string customer = "AddCustomer 11112222 1234\n";
    const std::string account = "AddAccount 11112222 0 100000000001\n";
    const std::string cash = "AddCash 11112222 100000000001 ";
    const std::string cheque = "AddCheque 11112222 100000000001 ";
    // Two balances of 1.7e308 make no balance of inf.
    ExpectEveryReaderGives({customer, account, cash + "1.7e308\n", cash + "1.7e308\n"},
                           Invalid(cash + "1.7e308\n"), "11112222/1234(0:100000000001=1.7e+308)");
    ExpectEveryReaderGives({customer, account, cash + "-1.7e308\n", cash + "-1.7e308\n"},
                           Invalid(cash + "-1.7e308\n"), "11112222/1234(0:100000000001=-1.7e+308)");
    // A balance that stays finite while the total with a held cheque would not.
    ExpectEveryReaderGives(
        {customer, account, cheque + "1.7e308\n", cash + "1e308\n", cash + "-1e308\n"},
        Invalid(cash + "1e308\n"), "11112222/1234(0:100000000001=-1e+308+1.7e+308@3)");
    ExpectEveryReaderGives({customer, account, cheque + "-1.7e308\n", cheque + "-1.7e308\n"},
                           Invalid(cheque + "-1.7e308\n"),
                           "11112222/1234(0:100000000001=0+-1.7e+308@3)");
    // The total adds the balance and then the cheques newest first, as the balance inquiry
    // does: 1.7e308 + 1.7e308 is past the largest double before -1.7e308 comes.
    ExpectEveryReaderGives(
        {customer, account, cash + "1.7e308\n", cheque + "-1.7e308\n", cheque + "1.7e308\n"},
        Invalid(cheque + "1.7e308\n"), "11112222/1234(0:100000000001=1.7e+308+-1.7e+308@3)");
    // Cheques whose sizes add up past the largest double, though every total stays finite:
    // the sum is worked out in full.
    ExpectEveryReaderGives({customer, account, cheque + "1e308\n", cheque + "-1e308\n",
                            cheque + "1e308\n", cheque + "-1e308\n", cash + "1.5e308\n",
                            cash + "1e308\n"},
                           Invalid(cash + "1e308\n"),
                           "11112222/1234(0:100000000001=1.5e+308+-1e+308@3+1e+308@3+-1e+308@3+"
                           "1e+308@3)");
    // A small amount on top of held cheques whose newest is near the largest double.
    ExpectEveryReaderGives(
        {customer, account, cheque + "-1.7e308\n", cheque + "1.7e308\n", cash + "4e307\n"},
        Invalid(cash + "4e307\n"), "11112222/1234(0:100000000001=0+1.7e+308@3+-1.7e+308@3)");
    // A first cheque that takes the total past the largest double, with no cheque held yet.
    ExpectEveryReaderGives({customer, account, cash + "1.7e308\n", cheque + "1.7e308\n"},
                           Invalid(cheque + "1.7e308\n"), "11112222/1234(0:100000000001=1.7e+308)");
    // Cheques of 1e307 one after the other: 17 of them make 1.7e308, and each one after that
    // would take the total past the largest double, whether the sum must be worked out or not.
    {
        std::vector<std::string> lines = {customer, account};
        std::string refused;
        std::string held;
        for (int i = 1; i <= 20; ++i) {
            lines.push_back(cheque + "1e307\n");
            if (i > 17) refused += Invalid(cheque + "1e307\n");
            if (i <= 17) held += "+1e+307@3";
        }
        ExpectEveryReaderGives(lines, refused, "11112222/1234(0:100000000001=0" + held + ")");
    }
    // Far from the largest double nothing is refused, and a line for an account that is not
    // there keeps its own message.
    ExpectEveryReaderGives({customer, account, cheque + "1e300\n", cash + "1e300\n",
                            cash + "-2e300\n", "AddCheque 11112222 100000000009 1.7e308\n",
                            "AddCash 99999999 100000000001 1.7e308\n"},
                           "linklist_AddHeldCheque: Couldn't find account within customer.\n"
                           "linklist_FindAccountWithinCustomer: NULL passed in.\n",
                           "11112222/1234(0:100000000001=-1e+300+1e+300@3)");
}

TEST_F(DatabaseTest, TextAfterTheLastFieldAndSeparators) {
    RunCases({
        {"AddCash 11112222 100000000001 20.00 from the branch\n", "",
         WithBaseAccount("0:100000000001=20")},
        {"AddCustomer 22223333 1234 remark\n", "", WithNewCustomer("22223333/1234()")},
        {"AddAccount 11112222 1 100000000002 savings\n", "", WithNewAccount("1:100000000002=0")},
        {"AddCash\t11112222\t100000000001\t12\n", "", WithBaseAccount("0:100000000001=12")},
        {"   AddCustomer   22223333  1234\n", "", WithNewCustomer("22223333/1234()")},
        {"AddCustomer 22223333 1234", "", WithNewCustomer("22223333/1234()")},  // last line
        {"AddCustomer 22223333 1234\r\n", "", WithNewCustomer("22223333/1234()")},
    });
}

TEST_F(DatabaseTest, CommentsBlankLinesAndKeywords) {
    RunCases({
        {"", "", kUnchanged},
        {"\n", "", kUnchanged},
        {"  \t \v\f\r\n", "", kUnchanged},
        {"// AddCustomer 22223333 1234\n", "", kUnchanged},
        {"   // indented\n", "", kUnchanged},
        {"//\n", "", kUnchanged},
        {"//", "", kUnchanged},
        {"\t//\tAddCash 11112222 100000000001 5\n", "", kUnchanged},
        {"//x\n", "Unknown keyword\n", kUnchanged},
        {"//AddCustomer 22223333 1234\n", "Unknown keyword\n", kUnchanged},
        {"# AddCustomer 22223333 1234\n", "Unknown keyword\n", kUnchanged},
        {"addcustomer 22223333 1234\n", "Unknown keyword\n", kUnchanged},
        {"ADDCASH 11112222 100000000001 5\n", "Unknown keyword\n", kUnchanged},
        {"AddCustomers 22223333 1234\n", "Unknown keyword\n", kUnchanged},
        {"Add Customer 22223333 1234\n", "Unknown keyword\n", kUnchanged},
        // A byte-order mark past the file's start is part of the first field, as anywhere.
        {"\xEF\xBB\xBF"
         "AddCustomer 22223333 1234\n",
         "Unknown keyword\n", kUnchanged},
        {"\xEF\xBB\xBF"
         "AddCash 11112222 100000000001 5\n",
         "Unknown keyword\n", kUnchanged},
        {"\xEF\xBB\xBF"
         "// remark\n",
         "Unknown keyword\n", kUnchanged},
    });
}

TEST_F(DatabaseTest, TooFewFieldsEchoTheLineAsRead) {
    RunCases({
        {"AddCustomer 22223333\n", "Invalid database input line: AddCustomer 22223333\n\n",
         kUnchanged},
        {"AddCustomer 22223333", "Invalid database input line: AddCustomer 22223333\n", kUnchanged},
        {"AddCustomer\n", Invalid("AddCustomer\n"), kUnchanged},
        {"AddAccount 11112222 0\n", Invalid("AddAccount 11112222 0\n"), kUnchanged},
        {"AddAccount 11112222\n", Invalid("AddAccount 11112222\n"), kUnchanged},
        {"AddCheque 11112222 100000000001\n", Invalid("AddCheque 11112222 100000000001\n"),
         kUnchanged},
        {"AddCash 11112222\n", Invalid("AddCash 11112222\n"), kUnchanged},
        // Printed as text, never as a format.
        {"AddCash %s %d\n", Invalid("AddCash %s %d\n"), kUnchanged},
    });
}

TEST_F(DatabaseTest, RecordDiagnosticsPassThrough) {
    RunCases({
        {"AddCustomer 2222333 1234\n",
         "linklist_CreateCustomerList: Invalid card number passed in.\n", kUnchanged},
        {"AddCustomer 222233334 1234\n",
         "linklist_CreateCustomerList: Invalid card number passed in.\n", kUnchanged},
        {"AddCustomer abcdefgh 1234\n", "", WithNewCustomer("abcdefgh/1234()")},
        {"AddCustomer 22223333 123456\n", "", WithNewCustomer("22223333/123456()")},
        {"AddCustomer 22223333 12\n", "", WithNewCustomer("22223333/12()")},
        {"AddCustomer 11112222 9999\n", "", WithNewCustomer("11112222/9999()")},
        {"AddAccount 11112222 1 100000000001\n", "", WithNewAccount("1:100000000001=0")},
        {"AddAccount 99998888 0 100000000002\n",
         "linklist_add_account: Internal error, couldn't find customer.\n", kUnchanged},
        {"AddAccount 99998888 0 10000000000\n",
         "linklist_add_account: Invalid account number passed in.\n", kUnchanged},
        {"AddAccount 11112222 0 1000000000022\n",
         "linklist_add_account: Invalid account number passed in.\n", kUnchanged},
        {"AddCheque 99998888 100000000001 5\n", "linklist_AddHeldCheque: Couldn't find customer.\n",
         kUnchanged},
        {"AddCheque 11112222 100000000009 5\n",
         "linklist_AddHeldCheque: Couldn't find account within customer.\n", kUnchanged},
        {"AddCash 99998888 100000000001 5\n",
         "linklist_FindAccountWithinCustomer: NULL passed in.\n", kUnchanged},
        {"AddCash 11112222 100000000009 5\n", "", kUnchanged},
    });
}

// --- whole files ---------------------------------------------------------------------------

class DatabaseFileTest : public DatabaseTest {
protected:
    // Reads `content` as a database file: the status and what was printed before the dump;
    // the dump itself must be the one of the resulting list.
    LoadStatus Read(const std::string& content, std::string& diagnostics) {
        const std::string path = dir.Write("mydatabase.txt", content);
        LoadStatus status{-1};  // none yet
        const std::string output = Printed([&] { status = db_ReadFile(path.c_str(), head); });
        const std::string dump = Printed([&] { linklist_debug_printList(head); });
        EXPECT_GE(output.size(), dump.size());
        EXPECT_EQ(output.substr(output.size() - std::min(output.size(), dump.size())), dump);
        diagnostics = output.substr(0, output.size() - std::min(output.size(), dump.size()));
        return status;
    }

    TempDir dir;
};

TEST_F(DatabaseFileTest, LinesTakeEffectInFileOrder) {
    std::string diagnostics;
    EXPECT_EQ(Read("AddAccount 11112222 0 100000000001\n"
                   "AddCustomer 11112222 1234\n"
                   "AddAccount 11112222 0 100000000001\n"
                   "AddAccount 11112222 1 100000000002\n"
                   "AddCash 11112222 100000000001 5\n"
                   "AddCash 11112222 100000000001 2.5\n"
                   "AddCheque 11112222 100000000002 1\n"
                   "AddCheque 11112222 100000000002 2\n"
                   "AddCustomer 33334444 5678\n",
                   diagnostics),
              LoadStatus::Read);
    EXPECT_EQ(diagnostics, "linklist_add_account: Internal error, couldn't find customer.\n");
    EXPECT_EQ(Describe(head),
              "33334444/5678() | 11112222/1234(1:100000000002=0+2@3+1@3 0:100000000001=7.5)");
}

TEST_F(DatabaseFileTest, CarriageReturnLineFeedEndsALineLikeALineFeed) {
    std::string diagnostics;
    EXPECT_EQ(Read("// opening balances\r\n"
                   "AddCustomer 11112222 1234\r\n"
                   "\r\n"
                   "AddAccount 11112222 0x1 100000000001\r\n"
                   "AddCash 11112222 100000000001 5\r\n"
                   "AddCustomer 2222\r\n"
                   "AddCheque 11112222 100000000001 3\r\n",
                   diagnostics),
              LoadStatus::Read);
    EXPECT_EQ(diagnostics, "Invalid database input line: AddCustomer 2222\n\n");
    EXPECT_EQ(Describe(head), "11112222/1234(1:100000000001=5+3@3)");
}

TEST_F(DatabaseFileTest, ALineOfAnyLengthIsOneLine) {
    // A comment whose tail would read as instructions if the line were cut into pieces.
    std::string comment = "//";
    while (comment.size() < 100000) comment += " AddCustomer 33334444 1234";
    const std::string longRemark(100000, 'x');
    const std::string longKeyword(100000, 'K');
    const std::string longCard(100000, '7');
    const std::string longInvalid = "AddAccount 11112222 x " + longRemark + "\n";
    std::string diagnostics;
    EXPECT_EQ(Read(comment + "\n" +
                       "AddCustomer 11112222 1234\n"
                       "AddAccount 11112222 0 100000000001\n"
                       "AddCash 11112222 100000000001 7 " +
                       longRemark + "\n" + longKeyword + "\n" + "AddCustomer " + longCard +
                       " 1234\n" + longInvalid,
                   diagnostics),
              LoadStatus::Read);
    EXPECT_EQ(diagnostics, "Unknown keyword\n"
                           "linklist_CreateCustomerList: Invalid card number passed in.\n" +
                               Invalid(longInvalid));
    EXPECT_EQ(Describe(head), "11112222/1234(0:100000000001=7)");
}

TEST_F(DatabaseFileTest, AnEmptyFileLoadsAnEmptyList) {
    const std::string path = dir.Write("mydatabase.txt", "");
    LoadStatus status{-1};  // none yet
    EXPECT_EQ(Printed([&] { status = db_ReadFile(path.c_str(), head); }),
              "linklist_debug_printList: List empty.\n");
    EXPECT_EQ(status, LoadStatus::Read);
    EXPECT_EQ(head, nullptr);
}

TEST_F(DatabaseFileTest, AFileThatCannotBeOpenedPrintsNothingAndEmptiesTheList) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.path() + "/missing.txt", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Customer* earlier = linklist_CreateCustomerList(nullptr, "11112222", "1234");
        ASSERT_NE(earlier, nullptr);
        head = earlier;
        LoadStatus status{-1};  // none yet
        LoadSummary summary;
        EXPECT_EQ(Printed([&] { status = db_ReadFile(c.path.c_str(), head, &summary); }), "");
        EXPECT_EQ(status, LoadStatus::CannotOpen);
        EXPECT_EQ(summary.failure, c.reason);
        EXPECT_EQ(head, nullptr);
        records_FreeList(earlier);
    }
}

TEST_F(DatabaseFileTest, AReadErrorGivesTwoWithTheReasonAndNoDump) {
    // A regular file whose every read fails: offset 0 of a process's memory is never mapped.
    LoadStatus status{-1};  // none yet
    LoadSummary summary;
    EXPECT_EQ(Printed([&] { status = db_ReadFile("/proc/self/mem", head, &summary); }), "");
    EXPECT_EQ(status, LoadStatus::FailedPartWay);
    EXPECT_EQ(summary.failure, "Input/output error");
    EXPECT_EQ(head, nullptr);
}

TEST_F(DatabaseFileTest, TheSummaryCountsCustomersAddedAndLinesRefused) {
    const std::string path = dir.Write("mydatabase.txt",
                                       "// a comment, then an empty line\n"
                                       "\n"
                                       "AddCustomer 11112222 1234\n"
                                       "AddCustomer 11112222 5678\n"  // hides the first; counts
                                       "AddCustomer 333 1234\n"
                                       "Nonsense\n"
                                       "AddAccount 11112222 0 100000000001\n"
                                       "AddAccount 99990000 0 100000000002\n"
                                       "AddCash 11112222 100000000009 5\n"  // silently nothing
                                       "AddCash 99990000 100000000001 5\n"
                                       "AddCheque 11112222 100000000001\n"
                                       "AddCustomer 22223333 0000");
    CustomerIndex index;
    LoadSummary summary;
    LoadStatus status{-1};  // none yet
    Printed([&] { status = db_ReadFile(path.c_str(), head, index, &summary); });
    EXPECT_EQ(status, LoadStatus::Read);
    EXPECT_EQ(summary.customers, 3);
    EXPECT_EQ(summary.refusedLines, 5);
    EXPECT_EQ(summary.droppedLines, 1);  // the AddCash that does silently nothing
    EXPECT_EQ(summary.failure, "");

    // A file that cannot be opened read nothing, and the summary says why.
    records_FreeList(head);
    LoadSummary missing{7, 8, 9, "stale"};
    Printed([&] {
        status = db_ReadFile((dir.path() + "/missing.txt").c_str(), head, index, &missing);
    });
    EXPECT_EQ(status, LoadStatus::CannotOpen);
    EXPECT_EQ(missing.customers, 0);
    EXPECT_EQ(missing.refusedLines, 0);
    EXPECT_EQ(missing.droppedLines, 0);
    EXPECT_EQ(missing.failure, "No such file or directory");
}

TEST_F(DatabaseFileTest, LoadDatabaseFillsTheBanksList) {
    ResetMachine();
    const std::string path = dir.Write("mydatabase.txt", "AddCustomer 11112222 1234\n");
    LoadStatus status{-1};  // none yet
    Printed([&] { status = bank_LoadDatabase(path.c_str()); });
    EXPECT_EQ(status, LoadStatus::Read);
    EXPECT_EQ(Describe(customerList), "11112222/1234()");
    Customer* loaded = customerList;  // a load empties the list without freeing it
    Printed([&] { status = bank_LoadDatabase((dir.path() + "/missing.txt").c_str()); });
    EXPECT_EQ(status, LoadStatus::CannotOpen);
    EXPECT_EQ(customerList, nullptr);
    records_FreeList(loaded);
    ResetMachine();
}

}  // namespace
