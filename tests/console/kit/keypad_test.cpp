// The six keypad entry screens. Each case types its keys, and the whole output is taken apart
// into drawings whose frame, title and menu lines must be exactly right; what a case states is
// the result, the refusal lines of every drawing (a drawing not listed shows none) and the
// entry line drawn last. Every key of a case must be read, and no more.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/kit/keypad.h"
#include "console/kit/terminal.h"
#include "operator/cash.h"
#include "records/bank.h"
#include "records/wipe.h"
#include "support/frame_text.h"
#include "support/support.h"

namespace {

struct Drawing {
    std::string refusals;
    std::string entryLine;
};

// Takes the drawings of one entry screen off the front of `output`; whatever follows them
// (a framed message) is left in `rest`. Stops at the first text that is not a whole drawing.
std::vector<Drawing> Drawings(const std::string& output, const std::string& title, bool lowCash,
                              std::string& rest) {
    const std::string opening =
        frame_text::Header(lowCash) + title + "e - enter\nb - backspace\nc - cancel\n";
    const std::string footer = frame_text::Footer();
    std::vector<Drawing> drawings;
    size_t at = 0;
    while (output.compare(at, opening.size(), opening) == 0) {
        const size_t refusalsAt = at + opening.size();
        const size_t dividerAt = output.find(frame_text::kDivider, refusalsAt);
        if (dividerAt == std::string::npos) break;
        const size_t lineAt = dividerAt + frame_text::kDivider.size();
        const size_t lineEnd = output.find('\n', lineAt);
        if (lineEnd == std::string::npos) break;
        if (output.compare(lineEnd + 1, footer.size(), footer) != 0) break;
        drawings.push_back({output.substr(refusalsAt, dividerAt - refusalsAt),
                            output.substr(lineAt, lineEnd + 1 - lineAt)});
        at = lineEnd + 1 + footer.size();
    }
    rest = output.substr(at);
    return drawings;
}

struct EntryCase {
    const char* name;
    std::string keys;
    int32_t result;
    std::map<size_t, std::string> refusals;  // drawing index (from 0) -> its refusal lines
    std::string lastEntryLine;
    std::string message = "";                  // the framed message after the drawings
    std::vector<std::string> entryLines = {};  // every drawing's entry line, when given
};

// Runs one case on an entry screen; `enter` calls the screen and returns its result.
template <typename Enter>
std::vector<Drawing> RunCase(const EntryCase& c, const std::string& title, Enter enter) {
    SCOPED_TRACE(c.name);
    const bool lowCash = cashLowFlag != 0;
    bool returned = false;
    bool keysLeft = false;
    int32_t result = -100;
    const std::string output = CaptureWithKeys(c.keys, [&] {
        result = enter();
        returned = true;
        try {
            ReadKey();
            keysLeft = true;
        } catch (const EndOfInput&) {
        }
    });
    EXPECT_TRUE(returned) << "the screen wanted more keys";
    EXPECT_FALSE(keysLeft) << "the screen returned before its last key";
    EXPECT_EQ(result, c.result);

    std::string rest;
    const std::vector<Drawing> drawings = Drawings(output, title, lowCash, rest);
    EXPECT_EQ(rest, c.message.empty() ? "" : frame_text::FramedMessage(c.message, lowCash));
    EXPECT_EQ(drawings.size(), c.keys.size() - (c.message.empty() ? 0 : 1));
    for (size_t i = 0; i < drawings.size(); ++i) {
        const auto refusal = c.refusals.find(i);
        EXPECT_EQ(drawings[i].refusals, refusal == c.refusals.end() ? "" : refusal->second)
            << "drawing " << i;
    }
    for (const auto& [index, lines] : c.refusals) {
        EXPECT_LT(index, drawings.size()) << "no drawing " << index << " for " << lines;
    }
    if (!drawings.empty()) {
        EXPECT_EQ(drawings.back().entryLine, c.lastEntryLine);
    }
    if (!c.entryLines.empty()) {
        std::vector<std::string> lines;
        for (const Drawing& d : drawings) lines.push_back(d.entryLine);
        EXPECT_EQ(lines, c.entryLines);
    }
    return drawings;
}

// --- the card number and the PIN -----------------------------------------------------------

const char kCardTitle[] = "Enter Card Number (8 digits):\n\n";
const char kCardRefusal[] = "Card number must be 8 digits\n";
const char kPINTitle[] = "Enter PIN number (4 digits):\n\n";
const char kPINRefusal[] = "PIN entered must be 4 digits\n";

struct FixedCase {
    EntryCase entry;
    const char* copied;  // what the caller's place holds afterwards
};

TEST(KeypadTest, CardNumber) {
    const FixedCase cases[] = {
        {{"eight digits", "12345678e", 0, {}, "Card#: 12345678\n"}, "12345678"},
        {{"a ninth digit is dropped", "123456789e", 0, {}, "Card#: 12345678\n"}, "12345678"},
        {{"backspace", "12345678b9e", 0, {}, "Card#: 12345679\n",
          "",
          {"Card#: \n", "Card#: 1\n", "Card#: 12\n", "Card#: 123\n", "Card#: 1234\n",
           "Card#: 12345\n", "Card#: 123456\n", "Card#: 1234567\n", "Card#: 12345678\n",
           "Card#: 1234567\n", "Card#: 12345679\n"}},
         "12345679"},
        {{"backspace with nothing held", "bb12345678e", 0, {}, "Card#: 12345678\n"},
         "12345678"},
        {{"other keys change nothing", "1E2B3C4x5 6\x80" "7\xff" "8e", 0, {},
          "Card#: 12345678\n"},
         "12345678"},
        {{"seven digits", "1234567ec", 1, {{8, kCardRefusal}}, "Card#: \n"}, "sentinel"},
        {{"nothing typed", "ec", 1, {{1, kCardRefusal}}, "Card#: \n"}, "sentinel"},
        {{"a refusal drops the digits and shows once", "123e12345678e", 0, {{4, kCardRefusal}},
          "Card#: 12345678\n"},
         "12345678"},
        {{"cancel with digits held", "1234c", 1, {}, "Card#: 1234\n"}, "sentinel"},
    };
    for (const auto& c : cases) {
        char card[9] = "sentinel";  // exactly the room the screen may fill
        RunCase(c.entry, kCardTitle, [&] { return EnterCardNumber(card); });
        EXPECT_STREQ(card, c.copied) << c.entry.name;
    }
}

TEST(KeypadTest, PIN) {
    const FixedCase cases[] = {
        {{"four digits, never shown", "1234e", 0, {}, "PIN#: ****\n", "",
          {"PIN#: \n", "PIN#: *\n", "PIN#: **\n", "PIN#: ***\n", "PIN#: ****\n"}},
         "1234"},
        {{"a fifth digit is dropped", "12345e", 0, {}, "PIN#: ****\n"}, "1234"},
        {{"backspace", "123b94e", 0, {}, "PIN#: ****\n", "",
          {"PIN#: \n", "PIN#: *\n", "PIN#: **\n", "PIN#: ***\n", "PIN#: **\n", "PIN#: ***\n",
           "PIN#: ****\n"}},
         "1294"},
        {{"three digits", "123ec", 1, {{4, kPINRefusal}}, "PIN#: \n"}, "none"},
        {{"nothing typed", "ec", 1, {{1, kPINRefusal}}, "PIN#: \n"}, "none"},
        {{"cancel with digits held", "9876c", 1, {}, "PIN#: ****\n"}, "none"},
    };
    for (const auto& c : cases) {
        char pin[5] = "none";  // exactly the room the screen may fill
        RunCase(c.entry, kPINTitle, [&] { return EnterPIN(pin); });
        EXPECT_STREQ(pin, c.copied) << c.entry.name;
    }
}

// Runs EnterPIN on `keys` from 16 KiB further down the stack than its caller, so that whatever
// the screen leaves on the stack lies below anything the caller does afterwards.
[[gnu::noinline]] int EnterPINFromDeepDown(const std::string& keys) {
    volatile char padding[16 << 10];
    padding[0] = 0;
    padding[sizeof padding - 1] = 0;
    char PIN[kPINLength + 1] = {};
    int result = -1;
    CaptureWithKeys(keys, [&] { result = EnterPIN(PIN); });
    WipeSecret(PIN, sizeof PIN);  // the caller's copy, the caller's to wipe
    return result;
}

// How often `text` occurs in this process's memory from `from` to `to`, read through
// /proc/self/mem: the stack below the current frame is no object the program may read directly.
size_t CountInOwnMemory(uintptr_t from, uintptr_t to, const char* text) {
    const int memory = open("/proc/self/mem", O_RDONLY);
    if (memory < 0) return 0;
    std::vector<char> bytes(to - from);
    const ssize_t count = pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(from));
    close(memory);
    EXPECT_EQ(count, static_cast<ssize_t>(bytes.size())) << "the stack could not be read";
    size_t found = 0;
    const std::string_view view(bytes.data(), count > 0 ? static_cast<size_t>(count) : 0);
    for (size_t at = view.find(text); at != std::string_view::npos; at = view.find(text, at + 1)) {
        ++found;
    }
    return found;
}

// The digits typed on the PIN screen are wiped when the screen is left, cancelled or accepted:
// none is left on the stack where the screen ran. The helper's padding keeps the screen's frames
// out of reach of the calls that follow.
TEST(KeypadTest, ThePINScreenLeavesNoCopyOfItsDigitsOnTheStack) {
    for (const char* keys : {"4938c", "4938e"}) {
        SCOPED_TRACE(keys);
        const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        EnterPINFromDeepDown(keys);
        // The top 8 KiB hold this test's own frame and the search's; the screen ran below.
        EXPECT_EQ(CountInOwnMemory(top - (64 << 10), top - (8 << 10), "4938"), 0u);
    }
}

// --- the amount screens --------------------------------------------------------------------

const char kDepositTitle[] = "Enter amount you are depositing:\n\n";
const char kWithdrawTitle[] = "Enter amount you want to withdraw:\n\n";
const char kTransferTitle[] = "Enter amount you want to transfer:\n\n";
const char kCashTitle[] = "Enter ABM Cash Level:\n\n";
const char kEmpty[] = "$          .  \n";

// One card with accounts of every balance the checks care about, and a locked card.
const char kBank[] =
    "AddCustomer 33330000 1111\n"
    "AddAccount 33330000 0 300000000001\n"
    "AddCash 33330000 300000000001 1000\n"
    "AddCustomer 11110000 1234\n"
    "AddAccount 11110000 0 100000000001\n"
    "AddCash 11110000 100000000001 1000\n"
    "AddAccount 11110000 0 100000000002\n"
    "AddCash 11110000 100000000002 19.99\n"
    "AddAccount 11110000 0 100000000003\n"
    "AddCash 11110000 100000000003 20.00\n"
    "AddAccount 11110000 0 100000000004\n"
    "AddCash 11110000 100000000004 0.01\n"
    "AddCheque 11110000 100000000004 500\n";  // held: not available

const char kCard[] = "11110000";
const char kLocked[] = "33330000";
const char kRich[] = "100000000001";   // 1000.00
const char k1999[] = "100000000002";   // 19.99
const char k2000[] = "100000000003";   // 20.00
const char kCent[] = "100000000004";   // 0.01 and a held cheque

class KeypadAmountTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBank(kBank);
        linklist_FindCustomer(customerList, kLocked)->cardDisabled = 1;
    }
    void TearDown() override { ResetMachine(); }
};

struct AmountLineCase {
    const char* digits;
    const char* line;
};

// The digits typed are cents: the last two typed are the cents part.
const AmountLineCase kAmountLines[] = {
    {"", "$          .  \n"},
    {"5", "$          . 5\n"},
    {"20", "$          .20\n"},
    {"150", "$         1.50\n"},
    {"005", "$         0.05\n"},
    {"20000", "$       200.00\n"},
    {"987654321", "$   9876543.21\n"},
    {"9876543210", "$   9876543.21\n"},  // a tenth digit is dropped
};

TEST_F(KeypadAmountTest, TheAmountLineOfEveryAmountScreen) {
    for (const auto& c : kAmountLines) {
        const EntryCase entry{c.digits, std::string(c.digits) + "c", -1, {}, c.line};
        RunCase(entry, kDepositTitle, [] { return EnterDepositAmount(); });
        RunCase(entry, kWithdrawTitle, [] { return EnterWithdrawAmount(kCard, kRich); });
        RunCase(entry, kTransferTitle, [] { return EnterTransferAmount(kCard, kRich); });
    }
}

TEST_F(KeypadAmountTest, Deposit) {
    const char* refusal = "Enter a valid deposit amount\n";
    const EntryCase cases[] = {
        {"one cent", "1e", 1, {}, "$          . 1\n"},
        {"nine nines", "999999999e", 999999999, {}, "$   9999999.99\n"},
        {"a tenth digit is dropped", "1234567890e", 123456789, {}, "$   1234567.89\n"},
        {"leading zeros add nothing", "0050e", 50, {}, "$        00.50\n"},
        {"nothing typed", "ec", -1, {{1, refusal}}, kEmpty},
        {"zeros only", "000ec", -1, {{4, refusal}}, kEmpty},
        {"the next key draws without the refusal", "exc", -1, {{1, refusal}}, kEmpty},
        {"backspace", "12bb3e", 3, {}, "$          . 3\n", "",
         {kEmpty, "$          . 1\n", "$          .12\n", "$          . 1\n", kEmpty,
          "$          . 3\n"}},
        {"backspace with nothing held", "b5e", 5, {}, "$          . 5\n"},
        {"upper-case commands are no commands", "5EBCe", 5, {}, "$          . 5\n"},
        {"no other code is a digit", std::string("\x80\xff\xb5") + '\0' + "/:7e", 7, {},
         "$          . 7\n"},
        {"cancel with digits held", "12c", -1, {}, "$          .12\n"},
    };
    for (const auto& c : cases) RunCase(c, kDepositTitle, [] { return EnterDepositAmount(); });
}

TEST_F(KeypadAmountTest, CashLevel) {
    const char* multiple = "Must be a multiple of $20\n";
    const char* minimum = "Must stock with >= $10000\n";
    const EntryCase cases[] = {
        {"$10,000.00", "1000000e", 1000000, {}, "$     10000.00\n"},
        {"$10,020.00", "1002000e", 1002000, {}, "$     10020.00\n"},
        {"the largest", "999998000e", 999998000, {}, "$   9999980.00\n"},
        {"$10,010.00", "1001000ec", -1, {{8, multiple}}, kEmpty},
        {"$9,980.00", "998000ec", -1, {{7, minimum}}, kEmpty},
        {"$5.00 shows both", "500ec", -1, {{4, std::string(multiple) + minimum}}, kEmpty},
        {"nothing typed shows the minimum only", "ec", -1, {{1, minimum}}, kEmpty},
        {"a first 0 is ignored", "01000000e", 1000000, {}, "$     10000.00\n", "",
         {kEmpty, kEmpty, "$          . 1\n", "$          .10\n", "$         1.00\n",
          "$        10.00\n", "$       100.00\n", "$      1000.00\n", "$     10000.00\n"}},
        {"a 0 after a digit is taken", "10c", -1, {}, "$          .10\n"},
        {"a 0 after backspace emptied the entry is ignored", "1b0c", -1, {}, kEmpty, "",
         {kEmpty, "$          . 1\n", kEmpty, kEmpty}},
        {"a lone 0 then e", "0ec", -1, {{2, minimum}}, kEmpty},
    };
    for (const auto& c : cases) RunCase(c, kCashTitle, [] { return EnterCashLevel(); });
}

struct SourceCase {
    const char* account;
    double withdrawnToday;
    int32_t cashLevel;
    EntryCase entry;
    const char* card = kCard;
};

std::string LimitPair(const char* remaining) {
    return std::string("Maximum daily withdraw allowed: $    500.00\n") +
           "Daily withdraw limit remaining: $" + remaining + "\n";
}

TEST_F(KeypadAmountTest, Withdraw) {
    const char* multiple = "Withdraw amount must a multiple of $20\n";
    const char* positive = "Cannot complete. Your withdraw amount must be > 0\n";
    const char* funds = "Source account has inadequate funds.\n";
    const char* cash = "ABM has inadequate cash.\n";
    const SourceCase cases[] = {
        {kRich, 0, 20000, {"$500.00 passes the limit", "50000e", 50000, {}, "$       500.00\n"}},
        {kRich, 0, 20000,
         {"50001 is the limit refusal", "50001ec", -1, {{6, LimitPair("    500.00")}}, kEmpty}},
        {kRich, 0, 20000,
         {"the limit comes before the $20 rule", "50010ec", -1, {{6, LimitPair("    500.00")}},
          kEmpty}},
        {kRich, 100, 20000,
         {"$100 withdrawn: 40001 is refused", "40001ec", -1, {{6, LimitPair("    400.00")}},
          kEmpty}},
        {kRich, 100, 20000, {"$100 withdrawn: 40000 passes", "40000e", 40000, {},
                             "$       400.00\n"}},
        {kRich, 520, 20000,
         {"past the limit even nothing is refused", "ec", -1, {{1, LimitPair("    -20.00")}},
          kEmpty}},
        {kRich, 0, 20000, {"$10.00 is no multiple of $20", "1000ec", -1, {{5, multiple}}, kEmpty}},
        {kCent, 0, 20000, {"the $20 rule comes before funds", "1000ec", -1, {{5, multiple}},
                           kEmpty}},
        {kRich, 0, 20000, {"nothing typed", "ec", -1, {{1, positive}}, kEmpty}},
        {kRich, 0, 20000, {"zeros only", "000ec", -1, {{4, positive}}, kEmpty}},
        {k1999, 0, 20000, {"2000 against 19.99", "2000ec", -1, {{5, funds}}, kEmpty}},
        {k2000, 0, 20000, {"2000 against 20.00", "2000e", 2000, {}, "$        20.00\n"}},
        {kCent, 0, 20000,
         {"held cheques are not available", "2000ec", -1, {{5, funds}}, kEmpty}},
        {kRich, 0, 100, {"more than the machine holds", "20000ec", -1, {{6, cash}}, kEmpty}},
        {kRich, 0, 100, {"all the machine holds", "10000e", 10000, {}, "$       100.00\n"}},
        {k1999, 0, 10, {"funds come before the machine's cash", "2000ec", -1, {{5, funds}},
                        kEmpty}},
        {kRich, 0, 20000,
         {"the refusal shows on one drawing", "1000e5c", -1, {{5, multiple}},
          "$          . 5\n"}},
        {kRich, 0, 20000, {"cancel with digits held", "2000c", -1, {}, "$        20.00\n"}},
        {kRich, 0, 20000,
         {"unknown card", "ex", -1, {}, kEmpty, "Error retrieving withdraw limit remaining\n"},
         "99990000"},
        {kRich, 0, 20000,
         {"locked card", "2000ex", -1, {}, "$        20.00\n",
          "Error retrieving withdraw limit remaining\n"},
         kLocked},
        {"999999999999", 0, 20000,
         {"unknown account", "ex", -1, {}, kEmpty, "Error retrieving account Balance\n"}},
        {"300000000001", 0, 20000,
         {"another card's account", "2000ex", -1, {}, "$        20.00\n",
          "Error retrieving account Balance\n"}},
    };
    for (const auto& c : cases) {
        SetUp();
        linklist_FindCustomer(customerList, kCard)->WithdrawnToday = c.withdrawnToday;
        abm_SetCashLevel(c.cashLevel);
        RunCase(c.entry, kWithdrawTitle,
                [&] { return EnterWithdrawAmount(c.card, c.account); });
    }
}

TEST_F(KeypadAmountTest, Transfer) {
    const char* positive = "Cannot complete. Your transfer amount must be > 0\n";
    const char* funds = "Source account has inadequate funds.\n";
    const SourceCase cases[] = {
        {kCent, 0, 20000, {"one cent of 0.01", "1e", 1, {}, "$          . 1\n"}},
        {kCent, 0, 20000, {"two cents of 0.01", "2ec", -1, {{2, funds}}, kEmpty}},
        {k1999, 0, 20000, {"2000 against 19.99", "2000ec", -1, {{5, funds}}, kEmpty}},
        // 19.99 x 100 falls just short of 1999 in double precision; the whole balance still
        // covers its own amount.
        {k1999, 0, 20000, {"1999 against 19.99", "1999e", 1999, {}, "$        19.99\n"}},
        {k2000, 0, 20000, {"2000 against 20.00", "2000e", 2000, {}, "$        20.00\n"}},
        {kRich, 0, 20000, {"no $20 rule", "1010e", 1010, {}, "$        10.10\n"}},
        {kRich, 520, 20000, {"no daily limit", "60000e", 60000, {}, "$       600.00\n"}},
        {kRich, 0, 10, {"the machine's cash is no concern", "60000e", 60000, {},
                        "$       600.00\n"}},
        {kRich, 0, 20000, {"nothing typed", "ec", -1, {{1, positive}}, kEmpty}},
        {kRich, 0, 20000, {"zeros only", "00ec", -1, {{3, positive}}, kEmpty}},
        {kRich, 0, 20000,
         {"unknown card", "ex", -1, {}, kEmpty, "Error retrieving account Balance\n"},
         "99990000"},
        {kRich, 0, 20000,
         {"locked card", "ex", -1, {}, kEmpty, "Error retrieving account Balance\n"}, kLocked},
        {"999999999999", 0, 20000,
         {"unknown account", "5ex", -1, {}, "$          . 5\n",
          "Error retrieving account Balance\n"}},
    };
    for (const auto& c : cases) {
        SetUp();
        linklist_FindCustomer(customerList, kCard)->WithdrawnToday = c.withdrawnToday;
        abm_SetCashLevel(c.cashLevel);
        RunCase(c.entry, kTransferTitle,
                [&] { return EnterTransferAmount(c.card, c.account); });
    }
}

}  // namespace
