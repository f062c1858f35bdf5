// The real abm --check on small bank files, one fault per row: the "FILE:LINE: kind:" lines it
// prints, the words that name the field and the fault, its summary and its status; and that a
// check starts nothing else (no dump, no terminal change, no file written).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/launcher.h"
#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/undumpable.h"

namespace fs = std::filesystem;

namespace {

// What one finished run leaves behind: its exit status and the full text of its two output
// streams. The texts are copies, so a Ran stays valid after RunAbm has deleted the files they came
// from and after later runs in the same folder.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

// abm with `args` in `dir`, standard input `input` (a path), its output into files of the
// folder; an address space of `memoryMiB` when it is not 0.
Ran RunAbm(const fs::path& dir, const std::vector<std::string>& args,
           const std::string& program = ABM_BINARY, const std::string& input = "/dev/null",
           size_t memoryMiB = 0) {
    // With the defaults this runs abm itself, but `program` may also be a shell or a tracer that
    // starts abm in turn; `args` are then that program's arguments and the status is the one it
    // passes on.
    launcher::Options options;
    options.program = program;
    options.args = args;
    options.dir = dir;
    // The input may be a terminal, which is normally open for both reading and writing, hence
    // O_RDWR. O_NOCTTY keeps that open from making it the controlling terminal of whoever opens
    // it.
    options.in = launcher::Stream::Open(input, O_RDWR | O_NOCTTY);
    options.out = launcher::Stream::Writing(".stdout");
    options.err = launcher::Stream::Writing(".stderr");
    options.memoryMiB = memoryMiB;
    // The options must be complete before this line, since the process is made from them.
    launcher::Process abm(options);
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and so cannot
    // stand in a function that returns a Ran. After a timeout the test is marked as failed, yet
    // the rest of this function still runs.
    EXPECT_TRUE(abm.Finish()) << "abm did not end within " << kPatience.count() << " s";
    // The files are read only after Finish, when the program can add nothing more to them.
    Ran run{abm.status(), ReadFile(dir / ".stdout"), ReadFile(dir / ".stderr")};
    // Both files must go before the caller looks at the folder: CheckTable counts its entries and
    // expects exactly 1, the bank file, where these two would make it 3. They also must not carry
    // over into the next run of a test that calls RunAbm several times.
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return run;
}

// Splits at line feeds and drops them. "a\n\nb\n" gives "a", "" and "b": an empty line in the
// middle counts, but the final line feed adds no empty line after it. A last line without a line
// feed is kept, and an empty text gives no lines at all, so callers must check before they use
// back().
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        // Without a further line feed `end` is npos, and npos - start is a huge count that substr
        // cuts to what is left of the text. The next line then sets `start` to the size, which
        // ends the loop.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// One line the check must print: "mydatabase.txt:LINE: KIND: " and words its reason holds.
struct Expected {
    // Counted from 1, over every line of the bank file, blank ones and remarks included.
    int line;
    // Goes into the expected prefix as it is written here. The summary's counts are derived from
    // it too: "error" counts as a refused line and anything else as a warning, so a misspelt kind
    // would upset both checks.
    const char* kind;  // "error" or "warning"
    // Looked for anywhere in the printed line, so a row can give just the part that matters, such
    // as "must be 12 characters, not 13".
    const char* words;
    // Set this where text added after the reason would be wrong in itself, as for a byte-order
    // mark on a later line, which must not be called the beginning of the file. The printed line
    // is then compared as a whole.
    bool whole = false;  // the words are the whole reason, nothing after them
};

// One bank file and the report it must give. `lines` holds every expected fault in printed order,
// and an empty list means that the summary stands alone. Warnings by themselves leave the status
// at 0, while one error makes it 1. `bank` is a std::string and not a C string because some rows
// put a NUL byte in the middle of it.
struct Row {
    const char* name;
    std::string bank;
    std::vector<Expected> lines;
    int status;
    const char* secret = nullptr;  // bytes of the file that must show nowhere (a PIN)
    // What the summary must count the records as, when the row says.
    const char* counts = nullptr;
};

// A row is named by its name in test listings and failures.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string Repeated(const std::string& line, int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) lines += line;
    return lines;
}

// A customer and its account on lines 1 and 2, so that each row's fault is on line 3.
const std::string kBase = "AddCustomer 12345678 1234\nAddAccount 12345678 0 100000000001\n";

// The account type rows follow from keeping 8 bits as a signed number: 258 is 256 + 2 and becomes
// 2, 383 is 256 + 127 and becomes 127, 128 becomes -128, and -129 wraps round to 127. Some
// literals are split in two because a hexadecimal escape takes in every hex digit after it:
// "\x01five" in one piece would swallow the f. NUL bytes are added as '\0' characters, since a
// literal converted to std::string ends at its first NUL.
std::vector<Row> Rows() {
    const std::string longRemark(100000, 'x');
    const std::string longWord(5000, 'A');
    return {
        {"clean", kBase + "AddCash 12345678 100000000001 10.00\n// remark\n\n   \t\n", {}, 0},
        {"empty file", "", {}, 0},
        // Each keyword's fields.
        {"customer card missing",
         kBase + "AddCustomer\n",
         {{3, "error", "AddCustomer: the card number is missing"}},
         1},
        {"customer PIN missing",
         kBase + "AddCustomer 22223333\n",
         {{3, "error", "AddCustomer: the PIN is missing"}},
         1},
        {"customer card of 7",
         kBase + "AddCustomer 2222333 1234\n",
         {{3, "error", "AddCustomer: the card number must be 8 characters, not 7"}},
         1},
        {"customer card of 9",
         kBase + "AddCustomer 222233334 1234\n",
         {{3, "error", "the card number must be 8 characters, not 9"}},
         1},
        {"account card missing",
         kBase + "AddAccount\n",
         {{3, "error", "AddAccount: the card number is missing"}},
         1},
        {"account type missing",
         kBase + "AddAccount 12345678\n",
         {{3, "error", "AddAccount: the account type is missing"}},
         1},
        {"account type no number",
         kBase + "AddAccount 12345678 x 100000000002\n",
         {{3, "error", "AddAccount: the account type 'x' is not a whole number"}},
         1},
        {"account number missing",
         kBase + "AddAccount 12345678 1\n",
         {{3, "error", "AddAccount: the account number is missing"}},
         1},
        {"account number of 11",
         kBase + "AddAccount 12345678 1 10000000002\n",
         {{3, "error", "AddAccount: the account number must be 12 characters, not 11"}},
         1},
        {"account number of 13",
         kBase + "AddAccount 12345678 1 1000000000002\n",
         {{3, "error", "must be 12 characters, not 13"}},
         1},
        {"account of unknown card",
         kBase + "AddAccount 99999999 1 100000000002\n",
         {{3, "error", "AddAccount: no customer has card 99999999"}},
         1},
        {"account before its customer",
         "AddAccount 12345678 0 100000000001\nAddCustomer 12345678 1234\n",
         {{1, "error", "no customer has card 12345678 (its AddCustomer line must come first)"}},
         1},
        {"cheque account missing",
         kBase + "AddCheque 12345678\n",
         {{3, "error", "AddCheque: the account number is missing"}},
         1},
        {"cheque amount missing",
         kBase + "AddCheque 12345678 100000000001\n",
         {{3, "error", "AddCheque: the amount is missing"}},
         1},
        {"cheque amount with dollar sign",
         kBase + "AddCheque 12345678 100000000001 $5\n",
         {{3, "error", "AddCheque: the amount '$5' is not a number"}},
         1},
        {"cheque amount nan",
         kBase + "AddCheque 12345678 100000000001 nan\n",
         {{3, "error", "AddCheque: the amount 'nan' is no finite number"}},
         1},
        {"cheque of unknown card",
         kBase + "AddCheque 99999999 100000000001 5\n",
         {{3, "error", "AddCheque: no customer has card 99999999"}},
         1},
        {"cheque of unknown account",
         kBase + "AddCheque 12345678 100000000009 5\n",
         {{3, "error", "AddCheque: card 12345678 has no such account 100000000009"}},
         1},
        {"cash card missing",
         kBase + "AddCash\n",
         {{3, "error", "AddCash: the card number is missing"}},
         1},
        {"cash amount in words",
         kBase + "AddCash 12345678 100000000001 five\n",
         {{3, "error", "AddCash: the amount 'five' is not a number"}},
         1},
        {"cash amount past the doubles",
         kBase + "AddCash 12345678 100000000001 1e999\n",
         {{3, "error", "AddCash: the amount '1e999' is no finite number"}},
         1},
        {"cash of unknown card",
         kBase + "AddCash 12345679 100000000001 5\n",
         {{3, "error", "AddCash: no customer has card 12345679"}},
         1},
        // The machine drops this line without a word; the check names it.
        {"cash of unknown account",
         kBase + "AddCash 12345678 100000000009 5\n",
         {{3, "error", "AddCash: card 12345678 has no such account 100000000009"}},
         1},
        // Sums that leave the doubles.
        {"two cash lines past the largest",
         kBase + "AddCash 12345678 100000000001 1.7e308\nAddCash 12345678 100000000001 1.7e308\n",
         {{4, "error",
           "AddCash: the amount '1.7e308' would take the balance or the total balance "
           "of account 100000000001 of card 12345678 past the largest number"}},
         1},
        {"two cheques past the lowest",
         kBase + "AddCheque 12345678 100000000001 -1.7e308\n"
                 "AddCheque 12345678 100000000001 -1.7e308\n",
         {{4, "error", "AddCheque: a cheque of '-1.7e308' would take the total balance"}},
         1},
        {"cash past the largest with a cheque held",
         kBase + "AddCheque 12345678 100000000001 1.7e308\nAddCash 12345678 100000000001 1e308\n",
         {{4, "error", "AddCash: the amount '1e308' would take"}},
         1},
        {"first cheque past the largest on a balance",
         kBase + "AddCash 12345678 100000000001 1.7e308\nAddCheque 12345678 100000000001 1.7e308\n",
         {{4, "error",
           "AddCheque: a cheque of '1.7e308' would take the total balance of account "
           "100000000001 of card 12345678 past the largest number a balance can hold",
           true}},
         1},
        // 17 cheques of 1e307 add up to 1.7e308; the 18th and every one after it would pass
        // the largest double.
        {"twenty cheques of 1e307",
         kBase + Repeated("AddCheque 12345678 100000000001 1e307\n", 20),
         {{20, "error", "AddCheque: a cheque of '1e307' would take the total balance"},
          {21, "error", "AddCheque: a cheque of '1e307' would take the total balance"},
          {22, "error", "AddCheque: a cheque of '1e307' would take the total balance"}},
         1,
         nullptr,
         "1 customers, 1 accounts, 17 cheques on hold"},
        // Keywords.
        {"unknown keyword",
         kBase + "AddCsh 12345678 100000000001 5\n",
         {{3, "error", "unknown keyword 'AddCsh'"}},
         1},
        {"keyword in other letters",
         kBase + "addcash 12345678 100000000001 5\n",
         {{3, "error", "unknown keyword 'addcash': keywords are written exactly, as AddCash"}},
         1},
        {"comment joined to its text",
         kBase + "//remark\n",
         {{3, "error", "unknown keyword '//remark': a comment begins with // standing alone"}},
         1},
        {"byte-order mark",
         "\xef\xbb\xbf" + kBase,
         {{1, "error",
           "unknown keyword ''$'\\357\\273\\277''AddCustomer': the file begins with a "
           "byte-order mark"},
          {2, "error", "AddAccount: no customer has card 12345678"}},
         1},
        // Only the file's first bytes can be its byte-order mark.
        {"byte-order mark on a later line",
         kBase + "\xef\xbb\xbf" + "AddCash 12345678 100000000001 5\n",
         {{3, "error",
           "unknown keyword ''$'\\357\\273\\277''AddCash': a byte-order mark is no part of a "
           "keyword",
           true}},
         1},
        {"byte-order mark after a blank first line",
         "\n\xef\xbb\xbf" + kBase,
         {{2, "error",
           "unknown keyword ''$'\\357\\273\\277''AddCustomer': a byte-order mark is no part "
           "of a keyword",
           true},
          {3, "error", "AddAccount: no customer has card 12345678"}},
         1},
        {"control bytes in a keyword",
         kBase + "Add\x1b[2JCash\n",
         {{3, "error", "unknown keyword 'Add'..."}},
         1},
        {"quote and backslash in a keyword",
         kBase + "Add'Ca\\sh\n",
         {{3, "error", "unknown keyword 'Add'..."}},
         1},
        // A line whose separators are no spaces reads as one field: only its leading letters
        // show, never the PIN that follows them.
        {"customer separated by commas",
         kBase + "AddCustomer,22223333,7392\n",
         {{3, "error",
           "unknown keyword 'AddCustomer'...: the fields of a line are separated by spaces or "
           "tabs"}},
         1,
         "7392"},
        {"customer separated by no-break spaces",
         kBase + "AddCustomer\xc2\xa0"
                 "22223333\xc2\xa0"
                 "7392\n",
         {{3, "error",
           "unknown keyword 'AddCustomer'...: the fields of a line are separated by spaces or "
           "tabs"}},
         1,
         "7392"},
        {"customer in other letters separated by commas",
         kBase + "addcustomer,22223333,7392\n",
         {{3, "error",
           "unknown keyword 'addcustomer'...: keywords are written exactly, as "
           "AddCustomer"}},
         1,
         "7392"},
        {"comment joined to digits",
         kBase + "//7392\n",
         {{3, "error", "unknown keyword '//'...: a comment begins with // standing alone"}},
         1,
         "7392"},
        {"line that begins with digits",
         kBase + "7392,22223333\n",
         {{3, "error", "unknown keyword of 13 characters, which begins with no letter"}},
         1,
         "7392"},
        {"short unknown keyword on the first line",
         "X\n" + kBase,
         {{1, "error", "unknown keyword 'X'"}},
         1},
        {"control byte before an amount",
         kBase + "AddCash 12345678 100000000001 \x01"
                 "five\n",
         {{3, "error", "AddCash: the amount ''$'\\001''five' is not a number"}},
         1},
        {"cash of a long account number",
         kBase + "AddCash 12345678 " + std::string(50, '1') + " 5\n",
         {{3, "error",
           "AddCash: card 12345678 has no such account "
           "'1111111111111111111111111111111111111111'... (50 characters)"}},
         1},
        {"cash of an account number with a sign",
         kBase + "AddCash 12345678 10000000000! 5\n",
         {{3, "error", "AddCash: card 12345678 has no such account '10000000000!'"}},
         1},
        {"very long keyword",
         kBase + longWord + "\n",
         {{3, "error",
           "unknown keyword 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'... (5000 "
           "characters)"}},
         1},
        // How lines are counted and read.
        {"CR LF ends a line once",
         "AddCustomer 12345678 1234\r\nAddAccount 12345678 0 100000000001\r\n\r\nAddCsh\r\n"
         "AddCash 12345678 100000000001 5\r\n",
         {{4, "error", "unknown keyword 'AddCsh'"}},
         1},
        {"a lone CR is whitespace", kBase + "AddCash 12345678 100000000001 5\rAddCsh\n", {}, 0},
        {"very long line is one line",
         kBase + "AddCash 12345678 100000000001 5 " + longRemark + "\nAddCsh\n",
         {{4, "error", "unknown keyword 'AddCsh'"}},
         1},
        {"NUL byte in a remark",
         kBase + "AddCash 12345678 100000000001 5 ok" + '\0' + "x\n",
         {{3, "warning", "the line holds a NUL byte, and nothing after it is read"}},
         0},
        {"NUL byte cuts a line short",
         kBase + "AddCash 12345678" + '\0' + " 100000000001 5\n",
         {{3, "error", "AddCash: the account number is missing"}, {3, "warning", "NUL byte"}},
         1},
        {"last line without a line feed", kBase + "AddCsh", {{3, "error", "'AddCsh'"}}, 1},
        // Warnings: accepted, but not what the line seems meant to do.
        {"card given twice",
         kBase + "AddCustomer 12345678 4321\n",
         {{3, "warning",
           "AddCustomer: card 12345678 was already given on line 1; this newer "
           "customer hides that one"}},
         0},
        {"account given twice for one card",
         kBase + "AddAccount 12345678 1 100000000001\n",
         {{3, "warning",
           "AddAccount: card 12345678 already has account 100000000001 on line 2; "
           "this newer one hides it"}},
         0},
        {"account of a hidden card is no repeat",
         kBase + "AddCustomer 12345678 4321\nAddAccount 12345678 0 100000000001\n",
         {{3, "warning", "was already given on line 1"}},
         0},
        {"PIN of 3",
         kBase + "AddCustomer 22223333 123\n",
         {{3, "warning", "the PIN of card 22223333 has 3 characters, not 4 digits"}},
         0},
        {"PIN of 5",
         kBase + "AddCustomer 22223333 12345\n",
         {{3, "warning", "has 5 characters, not 4 digits, so it can never be typed"}},
         0},
        {"PIN of letters",
         kBase + "AddCustomer 22223333 12a4\n",
         {{3, "warning", "the PIN of card 22223333 is not 4 digits"}},
         0},
        {"PIN with a dot",
         kBase + "AddCustomer 22223333 12.4\n",
         {{3, "warning",
           "AddCustomer: the PIN of card 22223333 is not 4 digits, so it can never be typed at "
           "the keypad"}},
         0},
        {"card of letters",
         kBase + "AddCustomer abcdefgh 1234\n",
         {{3, "warning", "card abcdefgh is not 8 digits, so it can never be typed"}},
         0},
        {"type without a name",
         kBase + "AddAccount 12345678 7 100000000002\n",
         {{3, "warning", "the account type 7 of account 100000000002 has no name"}},
         0},
        {"type in octal without a name",
         kBase + "AddAccount 12345678 010 100000000002\n",
         {{3, "warning",
           "the account type '010' of account 100000000002 is stored as 8, which "
           "has no name"}},
         0},
        {"type past 8 bits",
         kBase + "AddAccount 12345678 258 100000000002\n",
         {{3, "warning",
           "the account type '258' of account 100000000002 is stored as 2 (Credit "
           "card): only its low 8 bits are kept"}},
         0},
        {"type past 8 bits without a name",
         kBase + "AddAccount 12345678 383 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type '383' of account 100000000002 is stored as 127, which "
           "has no name (0 Chequing, 1 Savings, 2 Credit card, 3 Line of credit)"}},
         0},
        // The type field keeps the low 8 bits as a signed number: the warning names that.
        {"type 255 is stored as -1",
         kBase + "AddAccount 12345678 255 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type '255' of account 100000000002 is stored as -1, which "
           "has no name (0 Chequing, 1 Savings, 2 Credit card, 3 Line of credit)",
           true}},
         0},
        {"type -1 is stored as written",
         kBase + "AddAccount 12345678 -1 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type -1 of account 100000000002 has no name (0 Chequing, 1 "
           "Savings, 2 Credit card, 3 Line of credit)",
           true}},
         0},
        {"type 127 is the largest kept as written",
         kBase + "AddAccount 12345678 127 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type 127 of account 100000000002 has no name (0 Chequing, 1 "
           "Savings, 2 Credit card, 3 Line of credit)",
           true}},
         0},
        {"type 128 is stored as -128",
         kBase + "AddAccount 12345678 128 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type '128' of account 100000000002 is stored as -128, which "
           "has no name (0 Chequing, 1 Savings, 2 Credit card, 3 Line of credit)",
           true}},
         0},
        {"type -129 is stored as 127",
         kBase + "AddAccount 12345678 -129 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type '-129' of account 100000000002 is stored as 127, which "
           "has no name (0 Chequing, 1 Savings, 2 Credit card, 3 Line of credit)",
           true}},
         0},
        {"type 256 is stored as 0",
         kBase + "AddAccount 12345678 256 100000000002\n",
         {{3, "warning",
           "AddAccount: the account type '256' of account 100000000002 is stored as 0 "
           "(Chequing): only its low 8 bits are kept",
           true}},
         0},
        {"type 0xff is stored as -1",
         kBase + "AddAccount 12345678 0xff 100000000002\n",
         {{3, "warning", "the account type '0xff' of account 100000000002 is stored as -1,"}},
         0},
        {"type in hexadecimal is fine", kBase + "AddAccount 12345678 0x3 100000000002\n", {}, 0},
        {"amount with a thousands separator",
         kBase + "AddCash 12345678 100000000001 1,250.75\n",
         {{3, "warning",
           "AddCash: the amount is read as '1', and the text joined to it, "
           "',250.75', is ignored"}},
         0},
    };
}

// The fixture holds no state of its own. Everything a case needs is in its Row, and each case
// makes its own folder, so the rows can run in any order or alone.
class CheckTable : public testing::TestWithParam<Row> {};

// Checks the report from the top down: the number of lines, then each fault line, then the bytes
// of the whole output, then the summary, and last the folder. A new row needs no code here as long
// as its faults are listed in the order they are printed.
TEST_P(CheckTable, PrintsEachFaultByLineWithItsSummaryAndStatus) {
    const Row& row = GetParam();
    // The row's text becomes mydatabase.txt in a new folder. No database is named on the command
    // line below, so that is the file abm checks and the name its lines begin with.
    WorkFolder folder("abm-check", row.bank);
    ASSERT_FALSE(folder.path().empty());
    const Ran run = RunAbm(folder.path(), {"--check"});
    EXPECT_EQ(run.status, row.status);
    // Faults in the bank are the report itself and belong on standard output. Standard error stays
    // empty even when the status is 1.
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    // The extra line is the summary. This has to be an ASSERT: the loop below indexes `lines` by
    // the row's faults and back() needs at least one element, so a shorter output would be read
    // past its end.
    ASSERT_EQ(lines.size(), row.lines.size() + 1) << run.out;
    for (size_t i = 0; i < row.lines.size(); ++i) {
        const Expected& expected = row.lines[i];
        const std::string prefix =
            "mydatabase.txt:" + std::to_string(expected.line) + ": " + expected.kind + ": ";
        EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
        if (expected.whole) {
            EXPECT_EQ(lines[i], prefix + expected.words);
        } else {
            EXPECT_NE(lines[i].find(expected.words), std::string::npos) << lines[i];
        }
    }
    // No byte of the file reaches a terminal, and no PIN shows.
    for (const char byte : run.out) {
        // Printable ASCII and line feeds only. DEL (0x7f) is left out by the upper bound. Bytes
        // from 0x80 up fail whether char is signed or not: they are either negative, and so below
        // 0x20, or above 0x7f. The byte is shown as a number so that a failure does not itself
        // send it to the terminal.
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
    }
    if (row.secret != nullptr) {
        // Searches the entire output, summary included, and not just the line of the fault. For
        // "AddCustomer,22223333,7392" the digits 7392 must appear nowhere.
        EXPECT_EQ(run.out.find(row.secret), std::string::npos) << run.out;
    }
    // The summary counts what it printed.
    int errors = 0;
    // The expected counts are taken from the row's own list, so they cannot drift from the lines
    // checked above. A NUL byte that cuts a line short gives one error and one warning, which
    // makes "; 1 lines refused, 1 warnings".
    int warnings = 0;
    for (const Expected& expected : row.lines) {
        (std::string(expected.kind) == "error" ? errors : warnings) += 1;
    }
    // The nouns stay plural for a count of 1 as well, as in "1 lines refused, 1 warnings", so no
    // singular form is needed here.
    const std::string tail = "lines refused, " + std::to_string(warnings) + " warnings";
    const std::string& summary = lines.back();
    // rfind with position 0 can match only at the very start, which makes this a test of how the
    // summary begins.
    EXPECT_EQ(summary.rfind("mydatabase.txt: ", 0), 0u) << summary;
    // The "; " in front of the number matters: without it, an expected "1 lines refused" would
    // also be found in "21 lines refused".
    EXPECT_NE(summary.find("; " + std::to_string(errors) + " " + tail), std::string::npos)
        << summary;
    // Only some rows state what the bank holds. What stands before the semicolon must then match
    // in full: for the twenty cheques that is 17 on hold, which shows that the refused ones were
    // not counted.
    if (row.counts != nullptr) {
        EXPECT_EQ(summary.substr(0, summary.find(';')),
                  std::string("mydatabase.txt: ") + row.counts);
    }
    // Only what the folder held before: no journal, no record, nothing written.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// GoogleTest accepts only letters, digits and underscores in these names, so every other character
// becomes an underscore: "customer card of 7" is listed as customer_card_of_7. Names must also be
// unique within the suite, so two rows may not differ in punctuation or spaces alone.
std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) name += std::isalnum(*c) ? *c : '_';
    return name;
}

// Each row becomes a test of its own, so one failing row does not keep the others from running and
// can be picked by its name.
INSTANTIATE_TEST_SUITE_P(Faults, CheckTable, testing::ValuesIn(Rows()), RowName);

TEST(Check, CountsWhatTheMachineWouldHold) {
    WorkFolder folder("abm-check",
                      kBase + "AddCustomer 12345678 4321\n"             // a second record
                              "AddAccount 12345678 1 100000000002\n"    // of the newer record
                              "AddCheque 12345678 100000000002 5\n"     //
                              "AddCheque 12345678 100000000002 6\n"     //
                              "AddCheque 12345678 100000000001 7\n"     // refused: hidden account
                              "AddAccount 87654321 1 100000000003\n");  // refused: no such card
    const Ran run = RunAbm(folder.path(), {"--check"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // Stops here when nothing was printed, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "mydatabase.txt: 2 customers, 2 accounts, 2 cheques on hold; 2 lines refused, 1 "
              "warnings");
}

// All the banks here live in one folder and are told apart by the name passed to abm. Most are
// kBase alone, so their summary is the whole output, and the way the name is written is the only
// thing that differs between them.
TEST(Check, NamesTheFileAsGivenAndRefusesWhatStartUpRefuses) {
    WorkFolder folder("abm-check");
    ASSERT_FALSE(folder.path().empty());
    fs::create_directory(folder.path() / "banks");
    // The stream is a temporary that is destroyed at the end of the statement. This closes the
    // file, so its text is complete before abm reads it. The other banks of this test are written
    // in the same way.
    std::ofstream(folder.path() / "banks" / "north.txt") << kBase << "AddCsh\n";
    Ran run = RunAbm(folder.path(), {"--check", "--database=banks/north.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "banks/north.txt:3: error: unknown keyword 'AddCsh'\n"
              "banks/north.txt: 1 customers, 1 accounts, 0 cheques on hold; 1 lines refused, 0 "
              "warnings\n");
    // -d after --check; a name with a control byte is quoted, so no byte reaches a terminal.
    std::ofstream(folder.path() / "a\nb") << kBase;
    run = RunAbm(folder.path(), {"-d", "a\nb", "--check"});
    EXPECT_EQ(run.status, 0);
    // The quoted form is one a shell can read back: 'a', then $'\n', then 'b', joined without
    // spaces into the original name.
    EXPECT_EQ(run.out,
              "'a'$'\\n''b': 1 customers, 1 accounts, 0 cheques on hold; 0 lines refused, 0 "
              "warnings\n");
    // DEL is quoted too, and the bell, backspace, form feed and vertical tab by their C escapes.
    std::ofstream(folder.path() / "k\x7f\a\b\f\v") << kBase;
    run = RunAbm(folder.path(), {"--check", "-d", "k\x7f\a\b\f\v"});
    EXPECT_EQ(run.status, 0);
    // DEL has no letter escape in C, so it appears in octal: 0x7f is 177. The four bytes after it
    // share the same $'...' section instead of opening one each.
    EXPECT_EQ(run.out,
              "'k'$'\\177\\a\\b\\f\\v': 1 customers, 1 accounts, 0 cheques on hold; 0 lines "
              "refused, 0 warnings\n");
    // A UTF-8 name is shown as it is; a C1 control byte (CSI, say), alone or as UTF-8, is quoted.
    std::ofstream(folder.path() / "caf\xc3\xa9") << kBase;
    run = RunAbm(folder.path(), {"--check", "-d", "caf\xc3\xa9"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "caf\xc3\xa9: 1 customers, 1 accounts, 0 cheques on hold; 0 lines refused, 0 "
              "warnings\n");
    // Both names hold the same control character, first as the single byte 9b and then as its
    // two-byte UTF-8 form c2 9b. The literals are split before the 2, which is a hex digit and
    // would otherwise become part of the escape.
    for (const char* name : {"c\x9b"
                             "2J",
                             "c\xc2\x9b"
                             "2J"}) {
        std::ofstream(folder.path() / name) << kBase;
        run = RunAbm(folder.path(), {"--check", "-d", name});
        EXPECT_EQ(run.status, 0);
        // The length tells the two names apart: c, 9b, 2 and J make 4 bytes, and the UTF-8 form
        // has 5. In octal 9b is 233 and c2 is 302.
        const std::string quoted =
            std::string(name).size() == 4 ? "'c'$'\\233''2J'" : "'c'$'\\302\\233''2J'";
        EXPECT_EQ(run.out, quoted +
                               ": 1 customers, 1 accounts, 0 cheques on hold; 0 lines refused, 0 "
                               "warnings\n");
    }
    // A directory is refused before it is opened, with the usual line.
    run = RunAbm(folder.path(), {"--check", "-d", "banks"});
    // This is the folder made for the first case above. No report is begun, so standard output is
    // empty and the reason goes to standard error, unlike the faults found inside a bank.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "abm: cannot open database file 'banks': Is a directory\n");
}

// A report that cannot be written is a failure, whatever the bank holds.
TEST(Check, AFullOutputEndsWithStatusOneAndSaysWhy) {
    // The bank has no faults and would give status 0 by itself, so the 1 below can come only from
    // the failed write.
    WorkFolder folder("abm-check", kBase);
    // Writing to /dev/full fails with "No space left on device". The shell is there only for the
    // redirection, and exec replaces it with abm, so the status is abm's own. The single quotes
    // keep a path with spaces in one piece. Standard error is not redirected and still reaches the
    // file that RunAbm reads.
    const Ran run =
        RunAbm(folder.path(), {"-c", std::string("exec '") + ABM_BINARY + "' --check > /dev/full"},
               "/bin/sh");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "abm: cannot write to standard output: No space left on device\n");
}

// A file that cannot be read to its end has no summary: its counts would be of part of a bank.
TEST(Check, MemoryExhaustedPartWayGivesNoSummary) {
    // The limit of 128 MiB set below would stop a sanitized program for a reason that has nothing
    // to do with the bank file.
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: this test runs in the "
                        "plain build";
    }
    // A refused line, then 4 GiB of NUL bytes without a line feed, in a sparse file.
    WorkFolder folder("abm-check", "AddCsh\n");
    // Makes the file longer without writing any data: the added part reads as zeros and takes up
    // almost no disk space. The shift is done in off_t because 4 << 30 is 4294967296, which does
    // not fit in a 32-bit int.
    ASSERT_EQ(truncate((folder.path() / "mydatabase.txt").c_str(), off_t{4} << 30), 0);
    const Ran run = RunAbm(folder.path(), {"--check"}, ABM_BINARY, "/dev/null", 128);
    EXPECT_EQ(run.status, 1);
    // The comparison is exact, so it proves two things: the fault found before the failure is
    // still reported, and no summary follows it.
    EXPECT_EQ(run.out, "mydatabase.txt:1: error: unknown keyword 'AddCsh'\n");
    EXPECT_EQ(run.err, "abm: cannot read database file 'mydatabase.txt': Cannot allocate memory\n");
}

// Misuse ends with status 2, which sets it apart from the 1 of a bank with faults. The bank here
// is a good one, so an abm that ignored the extra option and went on to check it would end with 0
// and print a summary.
TEST(Check, OptionsThatWouldWriteAFileAreMisuse) {
    WorkFolder folder("abm-check", kBase);
    struct Misuse {
        std::vector<std::string> args;
        const char* named;  // the first of them as the command line orders them
    };
    // The cases put --check first, in the middle and last, and give values both after a space and
    // after an equals sign. When several options are not allowed, the one furthest to the left is
    // named: --resume in the last case, although --journal and --record are there too.
    const Misuse cases[] = {
        {{"--check", "--record", "out.txt"}, "--record"},
        {{"--check", "--resume", "out.txt"}, "--resume"},
        {{"--check", "--journal", "out.txt"}, "--journal"},
        {{"--record", "out.txt", "--check"}, "--record"},
        {{"--check", "--record", "out.txt", "--journal", "j.txt"}, "--record"},
        {{"--check", "--journal", "j.txt", "--record", "out.txt"}, "--journal"},
        {{"--journal=j.txt", "--check", "--resume", "out.txt"}, "--journal"},
        {{"--resume", "out.txt", "--journal", "j.txt", "--check", "--record", "r.txt"}, "--resume"},
    };
    for (const Misuse& misuse : cases) {
        // Adds the arguments to any failure inside the loop, which would otherwise not show which
        // case it belongs to.
        SCOPED_TRACE(testing::PrintToString(misuse.args));
        const Ran run = RunAbm(folder.path(), misuse.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("abm: option not allowed with --check: '") + misuse.named +
                               "'\nTry 'abm --help'.\n");
        // All the file names used in the cases are looked for after every run, since the options
        // that are not named in the message must not have created their files either.
        for (const char* written : {"out.txt", "j.txt", "r.txt"}) {
            EXPECT_FALSE(fs::exists(folder.path() / written)) << written;
        }
    }
    // An argument that belongs to no option is misuse too, even when it is the name of the
    // existing bank file. Only the status is checked here.
    const Ran stray = RunAbm(folder.path(), {"--check", "mydatabase.txt"});
    EXPECT_EQ(stray.status, 2);
}

// Seen from the system calls, with a terminal as standard input: a check never touches the
// terminal's settings and opens no file for anything but reading.
TEST(Check, SetsNoTerminalAndWritesNoFile) {
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (sh setup.sh test installs it)";
    // An empty reason means that abm can be traced here. Otherwise the reason becomes the text of
    // the skip.
    if (const std::string why = WhyAbmCannotBeLookedInto(); !why.empty()) GTEST_SKIP() << why;
    // The test holds the master side of a new pseudo-terminal and gives the other side to abm as
    // its standard input. That side has to be granted and unlocked before it can be opened by its
    // name.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    WorkFolder folder("abm-check", kBase + "AddCsh\n");
    // The program started is strace, with abm as its child. The trace goes to a file, which keeps
    // it out of abm's own output. The terminal is opened with O_RDWR before strace starts, so that
    // open is not in the trace and cannot trip the check for O_RDWR below.
    const Ran run = RunAbm(folder.path(),
                           {"-f", "-qq", "-e", "trace=ioctl,open,openat,creat", "-o",
                            (folder.path() / "calls.txt").string(), ABM_BINARY, "--check"},
                           strace, ptsname(terminal));
    // Closed only after the run has ended, because closing the master hangs up the terminal that
    // abm has as its input.
    close(terminal);
    // strace ends with the status of the program it traced, so this is abm's 1 for the single
    // refused line.
    EXPECT_EQ(run.status, 1);
    // The coverage build's runtime writes its own counter files (.gcda) as the process ends.
    std::string calls;
    std::istringstream traced(ReadFile(folder.path() / "calls.txt"));
    for (std::string line; std::getline(traced, line);) {
        // The quote after the extension ties the match to the end of a file name as strace prints
        // it. All other lines are kept for the checks below.
        if (line.find(".gcda\"") == std::string::npos) calls += line + "\n";
    }
    // Guards the checks that follow: they look for things that must be absent, and an empty or
    // failed trace would pass them all. Seeing the bank file opened shows that the trace really
    // covers the check.
    ASSERT_NE(calls.find("mydatabase.txt"), std::string::npos) << calls;
    // The search also finds TCSETSW and TCSETSF, the variants that wait for output or discard
    // input, because their names begin with the same letters.
    EXPECT_EQ(calls.find("TCSETS"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("O_WRONLY"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("O_RDWR"), std::string::npos) << calls;
    // creat opens a file for writing without any flags in its arguments, so the two searches for
    // flags above would not notice it.
    EXPECT_EQ(calls.find("creat("), std::string::npos) << calls;
}

}  // namespace
