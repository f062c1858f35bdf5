// The six keypad entry screens. Each case types its keys, and the whole output is taken apart
// into drawings whose frame, title and menu lines must be exactly right; what a case states is
// the result, the refusal lines of every drawing (a drawing not listed shows none) and the
// entry line drawn last. Every key of a case must be read, and no more.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/kit/keypad.h"
#include "console/kit/terminal.h"
#include "records/wipe.h"
#include "support/frame_text.h"
#include "support/status_names.h"
#include "support/support.h"

namespace {

// Types the keys of table cases into the entry screens and compares what was drawn and returned
// with the table. RunCase is the common path: it captures the output of one screen, has Drawings
// cut it into pieces and checks each piece. RunFixedCases wraps it for the card number and PIN,
// and RunSourceCases for withdrawals and transfers, where every case starts from a newly loaded
// bank. The screens share the machine's cash, its low-cash flag and the customer list, which the
// fixture loads and resets. One test searches the stack for PIN digits instead of looking at
// output.
struct Drawing {
    std::string refusals;
    std::string entryLine;
};

// Takes the drawings of one entry screen off the front of `output`; whatever follows them
// (a framed message) is left in `rest`. Stops at the first text that is not a whole drawing.
std::vector<Drawing> Drawings(const std::string& output, const std::string& title, bool lowCash,
                              std::string& rest) {
    // The expected header is built for lowCash, so the caller has to pass the flag as it was while
    // the screen drew. With a wrong opening not even the first drawing matches, and the whole
    // output lands in rest.
    const std::string opening =
        frame_text::Header(lowCash) + title + "e - enter\nb - backspace\nc - cancel\n";
    const std::string footer = frame_text::Footer();
    std::vector<Drawing> drawings;
    size_t at = 0;
    // compare needs a position no greater than the output's size. That holds because at moves only
    // past text that was already matched. At the very end nothing is left to equal the opening,
    // and the loop stops.
    while (output.compare(at, opening.size(), opening) == 0) {
        // Refusal lines stand between the menu and the divider. When there are none the divider
        // follows at once, refusalsAt equals dividerAt and the stored text is empty.
        const size_t refusalsAt = at + opening.size();
        const size_t dividerAt = output.find(frame_text::kDivider, refusalsAt);
        // Leaving the loop here keeps at on the start of the unfinished drawing, so all of it goes
        // into rest and RunCase reports it as unexpected text.
        if (dividerAt == std::string::npos) break;
        const size_t lineAt = dividerAt + frame_text::kDivider.size();
        const size_t lineEnd = output.find('\n', lineAt);
        if (lineEnd == std::string::npos) break;
        if (output.compare(lineEnd + 1, footer.size(), footer) != 0) break;
        // Both pieces keep their line ends. The length lineEnd + 1 - lineAt takes in the newline,
        // which is why the expected lines in the tables end in one too.
        drawings.push_back({output.substr(refusalsAt, dividerAt - refusalsAt),
                            output.substr(lineAt, lineEnd + 1 - lineAt)});
        at = lineEnd + 1 + footer.size();
    }
    rest = output.substr(at);
    return drawings;
}

// Drawings are numbered by the keys read so far: drawing 0 comes before the first key, and drawing
// k after the k-th. In "1234567ec" the e is the eighth key, so its refusal is expected on drawing
// 8, and the c then leaves the screen.
struct EntryCase {
    const char* name;
    std::string keys;
    std::string result;                           // how the screen ended, by name (see Named)
    std::map<size_t, std::string> refusals = {};  // drawing index (from 0) -> its refusal lines
    // Checked whenever there is a drawing, so a case that leaves this out expects an empty text
    // and fails.
    std::string lastEntryLine;
    // A case with a message needs one more key at the end of its keys, read while the message
    // shows. "ex" makes one drawing, the e brings the message and the x is taken by it.
    std::string message = "";                  // the framed message after the drawings
    // An empty list turns this check off. A list that is given must have one line for every
    // drawing, including the one before the first key.
    std::vector<std::string> entryLines = {};  // every drawing's entry line, when given
};

// Runs one case on an entry screen; `enter` calls the screen and returns its result.
template <typename Enter>
std::vector<Drawing> RunCase(const EntryCase& c, const std::string& title, Enter enter) {
    SCOPED_TRACE(c.name);
    // Read before the screen runs, because the expected header and message frame are built from it
    // only after the output has been captured.
    const bool lowCash = cashLowFlag != 0;
    bool returned = false;
    bool keysLeft = false;
    // This text and the false in returned stay as they are if an exception leaves enter() before
    // it returns, which is how a screen that runs out of keys shows up in the checks below.
    std::string result = "never returned";
    const std::string output = CaptureWithKeys(c.keys, [&] {
        result = Named(enter());
        returned = true;
        // With the case's keys used up, this extra read has to throw EndOfInput. If it returns,
        // the screen ended early and left a key behind. The try covers this read alone, so an
        // EndOfInput thrown inside enter() is not mistaken for the expected one.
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
    // When no message is expected, any text after the last whole drawing is a failure, and that
    // includes a malformed drawing at which Drawings stopped.
    EXPECT_EQ(rest, c.message.empty() ? "" : frame_text::FramedMessage(c.message, lowCash));
    // The screen draws once before each key it reads, so the nine keys of "12345678e" give nine
    // drawings. An expected message takes the last key for itself: "2000ex" has six keys but five
    // drawings.
    EXPECT_EQ(drawings.size(), c.keys.size() - (c.message.empty() ? 0 : 1));
    for (size_t i = 0; i < drawings.size(); ++i) {
        const auto refusal = c.refusals.find(i);
        // A drawing the case does not list is compared with an empty text, so a refusal that stays
        // on screen for a second drawing fails here.
        EXPECT_EQ(drawings[i].refusals, refusal == c.refusals.end() ? "" : refusal->second)
            << "drawing " << i;
    }
    // The loop above looks up only drawings that exist. Without this check a refusal listed for a
    // drawing past the last one would go unnoticed.
    for (const auto& [index, lines] : c.refusals) {
        EXPECT_LT(index, drawings.size()) << "no drawing " << index << " for " << lines;
    }
    // back() on an empty vector is undefined, and a failed EXPECT does not end the function, so
    // the guard is needed even though the count above has already reported the missing drawings.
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
// Expected after an e with fewer than eight digits held. Too many digits cannot cause it, since a
// ninth is dropped as it is typed.
const char kCardRefusal[] = "Card number must be 8 digits\n";
const char kPINTitle[] = "Enter PIN number (4 digits):\n\n";
const char kPINRefusal[] = "PIN entered must be 4 digits\n";

// The place keeps its starting text unless the entry is accepted. So copied holds the digits for
// an accepted case and the starting text, such as "sentinel", for a cancelled one.
struct FixedCase {
    EntryCase entry;
    const char* copied;  // what the caller's place holds afterwards
};

// Runs each case on a screen that fills a place of exactly `Room` characters, which holds
// `before` when the screen starts.
template <size_t Room>
void RunFixedCases(std::span<const FixedCase> cases, const char* title,
                   EntryStatus (*enter)(std::span<char, Room>), const char (&before)[Room]) {
    // before is a reference to an array of exactly Room characters, so the starting text must fit
    // to the character: "sentinel" is 8 plus the terminator, "none" is 4 plus the terminator. If a
    // length constant changes, the call stops compiling until its starting text is changed as
    // well.
    for (const auto& c : cases) {
        char place[Room];
        // Filled again for every case. Otherwise the digits of an earlier accepted case would
        // still be there, and a cancelled case could not show that it wrote nothing.
        std::memcpy(place, before, Room);
        RunCase(c.entry, title, [&] { return enter(std::span<char, Room>(place)); });
        EXPECT_STREQ(place, c.copied) << c.entry.name;
    }
}

// The screen holds at most eight digits: in "123456789e" the 9 is dropped and 12345678 is
// accepted. A backspace makes room again, so "12345678b9e" ends as 12345679. A refusal empties the
// entry, which is why "123e12345678e" has to type all eight digits after it.
TEST(KeypadTest, CardNumber) {
    // The case with other keys splits its literal after \x80 and \xff, because a hex escape takes
    // in every hex digit that follows it and would swallow the 7 or the 8. Its capital E, B and C
    // check that only the lower-case letters are commands.
    const FixedCase cases[] = {
        {.entry = {.name = "eight digits",
                   .keys = "12345678e",
                   .result = "Entered (0)",
                   .lastEntryLine = "Card#: 12345678\n"},
         .copied = "12345678"},
        {.entry = {.name = "a ninth digit is dropped",
                   .keys = "123456789e",
                   .result = "Entered (0)",
                   .lastEntryLine = "Card#: 12345678\n"},
         .copied = "12345678"},
        {.entry = {.name = "backspace",
                   .keys = "12345678b9e",
                   .result = "Entered (0)",
                   .lastEntryLine = "Card#: 12345679\n",
                   .entryLines = {"Card#: \n", "Card#: 1\n", "Card#: 12\n", "Card#: 123\n",
                                  "Card#: 1234\n", "Card#: 12345\n", "Card#: 123456\n",
                                  "Card#: 1234567\n", "Card#: 12345678\n", "Card#: 1234567\n",
                                  "Card#: 12345679\n"}},
         .copied = "12345679"},
        {.entry = {.name = "backspace with nothing held",
                   .keys = "bb12345678e",
                   .result = "Entered (0)",
                   .lastEntryLine = "Card#: 12345678\n"},
         .copied = "12345678"},
        {.entry = {.name = "other keys change nothing",
                   .keys = "1E2B3C4x5 6\x80"
                           "7\xff"
                           "8e",
                   .result = "Entered (0)",
                   .lastEntryLine = "Card#: 12345678\n"},
         .copied = "12345678"},
        {.entry = {.name = "seven digits",
                   .keys = "1234567ec",
                   .result = "Cancelled (1)",
                   .refusals = {{8, kCardRefusal}},
                   .lastEntryLine = "Card#: \n"},
         .copied = "sentinel"},
        {.entry = {.name = "nothing typed",
                   .keys = "ec",
                   .result = "Cancelled (1)",
                   .refusals = {{1, kCardRefusal}},
                   .lastEntryLine = "Card#: \n"},
         .copied = "sentinel"},
        {.entry = {.name = "a refusal drops the digits and shows once",
                   .keys = "123e12345678e",
                   .result = "Entered (0)",
                   .refusals = {{4, kCardRefusal}},
                   .lastEntryLine = "Card#: 12345678\n"},
         .copied = "12345678"},
        {.entry = {.name = "cancel with digits held",
                   .keys = "1234c",
                   .result = "Cancelled (1)",
                   .lastEntryLine = "Card#: 1234\n"},
         .copied = "sentinel"},
    };
    // Room is stated from the length constant instead of being left to the literal, with one
    // character added for the terminator.
    RunFixedCases<kCardNumberLength + 1>(cases, kCardTitle, EnterCardNumber, "sentinel");
}

// The stars hide which digits are held, so the copied text has to prove them: "123b94e" ends with
// four stars and must copy 1294. "12345e" copies 1234, which shows that the fifth digit is dropped
// and does not push out the first.
TEST(KeypadTest, PIN) {
    const FixedCase cases[] = {
        {.entry = {.name = "four digits, never shown",
                   .keys = "1234e",
                   .result = "Entered (0)",
                   .lastEntryLine = "PIN#: ****\n",
                   .entryLines = {"PIN#: \n", "PIN#: *\n", "PIN#: **\n", "PIN#: ***\n",
                                  "PIN#: ****\n"}},
         .copied = "1234"},
        {.entry = {.name = "a fifth digit is dropped",
                   .keys = "12345e",
                   .result = "Entered (0)",
                   .lastEntryLine = "PIN#: ****\n"},
         .copied = "1234"},
        {.entry = {.name = "backspace",
                   .keys = "123b94e",
                   .result = "Entered (0)",
                   .lastEntryLine = "PIN#: ****\n",
                   .entryLines = {"PIN#: \n", "PIN#: *\n", "PIN#: **\n", "PIN#: ***\n",
                                  "PIN#: **\n", "PIN#: ***\n", "PIN#: ****\n"}},
         .copied = "1294"},
        {.entry = {.name = "three digits",
                   .keys = "123ec",
                   .result = "Cancelled (1)",
                   .refusals = {{4, kPINRefusal}},
                   .lastEntryLine = "PIN#: \n"},
         .copied = "none"},
        {.entry = {.name = "nothing typed",
                   .keys = "ec",
                   .result = "Cancelled (1)",
                   .refusals = {{1, kPINRefusal}},
                   .lastEntryLine = "PIN#: \n"},
         .copied = "none"},
        {.entry = {.name = "cancel with digits held",
                   .keys = "9876c",
                   .result = "Cancelled (1)",
                   .lastEntryLine = "PIN#: ****\n"},
         .copied = "none"},
    };
    // The starting text "none" fills the five characters exactly, so it also shows that neither a
    // refusal nor a cancel writes to the place.
    RunFixedCases<kPINLength + 1>(cases, kPINTitle, EnterPIN, "none");
}

// Runs EnterPIN on `keys` from 16 KiB further down the stack than its caller, so that whatever
// the screen leaves on the stack lies below anything the caller does afterwards.
[[gnu::noinline]] EntryStatus EnterPINFromDeepDown(const std::string& keys) {
    // Takes up the 16 KiB between the test and the screen. Being volatile, the writes to its first
    // and last byte cannot be optimised away, and they keep the array in the frame.
    volatile char padding[16 << 10];
    padding[0] = 0;
    padding[sizeof padding - 1] = 0;
    char PIN[kPINLength + 1] = {};
    EntryStatus result = EntryStatus::Cancelled;
    CaptureWithKeys(keys, [&] { result = EnterPIN(PIN); });
    // After "4938e" this array holds the accepted digits. Left in place they could lie in the
    // range the test searches, and a copy that is not the screen's would fail the test.
    WipeSecret(PIN, sizeof PIN);  // the caller's copy, the caller's to wipe
    return result;
}

// How often `text` occurs in this process's memory from `from` to `to`, read through
// /proc/self/mem: the stack below the current frame is no object the program may read directly.
size_t CountInOwnMemory(uintptr_t from, uintptr_t to, const char* text) {
    const int memory = open("/proc/self/mem", O_RDONLY);
    if (memory < 0) {
        // Not a pass: nothing was looked at.
        ADD_FAILURE() << "/proc/self/mem cannot be opened: " << std::strerror(errno);
        // This cannot pass for a real count, so the caller's comparison with 0 fails as well.
        return SIZE_MAX;
    }
    // The copy is on the heap, away from the stack range being read, so the search does not meet
    // its own buffer there.
    std::vector<char> bytes(to - from);
    // In this file an offset is an address in the process's memory, so from serves directly as the
    // read position.
    const ssize_t count = pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(from));
    close(memory);
    // After a short read the end of the range has not been looked at, and finding nothing there
    // would prove nothing, so it counts as a failure.
    EXPECT_EQ(count, static_cast<ssize_t>(bytes.size())) << "the stack could not be read";
    size_t found = 0;
    // pread returns -1 on an error, which as a size_t would be a huge length, so the view is made
    // empty instead. The explicit length also matters because stack memory contains zero bytes, at
    // which a C string search would stop.
    const std::string_view view(bytes.data(), count > 0 ? static_cast<size_t>(count) : 0);
    // Goes on one byte after each hit, so matches that overlap are counted too.
    for (size_t at = view.find(text); at != std::string_view::npos; at = view.find(text, at + 1)) {
        ++found;
    }
    return found;
}

// The digits typed on the PIN screen are wiped when the screen is left, cancelled or accepted:
// none is left on the stack where the screen ran. The helper's padding keeps the screen's frames
// out of reach of the calls that follow.
TEST(KeypadTest, ThePINScreenLeavesNoCopyOfItsDigitsOnTheStack) {
    // Both ways out are tried with four digits held: c gives them up, and e accepts them and
    // copies them to the caller's array.
    for (const char* keys : {"4938c", "4938e"}) {
        SCOPED_TRACE(keys);
        // The address of this test's own frame is the fixed point for the search range. The
        // subtractions below rely on a stack that grows towards lower addresses.
        const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        // The result does not matter here, only what is left in memory. The temporary string made
        // from keys belongs to this test's frame, not to the deeper part that is searched.
        static_cast<void>(EnterPINFromDeepDown(keys));
        // The top 8 KiB hold this test's own frame and the search's; the screen ran below.
        EXPECT_EQ(CountInOwnMemory(top - (64 << 10), top - (8 << 10), "4938"), 0u);
    }
}

// --- the amount screens --------------------------------------------------------------------

const char kDepositTitle[] = "Enter amount you are depositing:\n\n";
const char kWithdrawTitle[] = "Enter amount you want to withdraw:\n\n";
const char kTransferTitle[] = "Enter amount you want to transfer:\n\n";
const char kCashTitle[] = "Enter ABM Cash Level:\n\n";
// The dollar sign, ten columns for whole dollars, the point and two columns for cents. Columns
// without a digit stay blank, so a single 5 is drawn as ". 5" and not as "0.05".
const char kEmpty[] = "$          .  \n";

// One card with accounts of every balance the checks care about, and a locked card.
const char kBank[] = "AddCustomer 33330000 1111\n"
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
// Holds twice the 500.00 daily limit, so a withdrawal refused on this account is refused for some
// reason other than funds.
const char kRich[] = "100000000001";  // 1000.00
// One cent below $20.00, the smallest amount above zero that is a multiple of $20. Together with
// k2000 it marks both sides of the funds check for an entry of 2000.
const char k1999[] = "100000000002";  // 19.99
const char k2000[] = "100000000003";  // 20.00
// The 500 cheque is on the account but held. If it counted as available, an entry of 2000 would
// pass instead of being refused.
const char kCent[] = "100000000004";  // 0.01 and a held cheque

// Gives every amount test the same customers and accounts. RunSourceCases calls SetUp again for
// each of its cases, with no TearDown in between, so SetUp has to work on a machine that is
// already loaded.
class KeypadAmountTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBank(kBank);
        // The bank text has no line that locks a card, so the flag is set on the customer itself.
        // This has to follow LoadBank, which creates the customer being looked up.
        linklist_FindCustomer(customerList, kLocked)->cardDisabled = 1;
    }
    void TearDown() override { ResetMachine(); }

    // Runs each case on the screen `enter` for the case's card and account, on a fresh bank
    // with the case's day total and machine cash.
    void RunSourceCases(std::span<const struct SourceCase> cases, const char* title,
                        AmountEntry (*enter)(const char* cardNumber, const char* accountNumber));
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

// The deposit, withdraw and transfer screens must draw the same line for the same digits. The cash
// level screen is not among them: it ignores a 0 while nothing is held, so "005" would not end as
// 0.05 there.
TEST_F(KeypadAmountTest, TheAmountLineOfEveryAmountScreen) {
    for (const auto& c : kAmountLines) {
        // The c ends the screen without another drawing, so the last one shows all the digits.
        // Nothing is submitted, so even 9876543.21, far above the 1000.00 in the account, must
        // draw no refusal.
        const EntryCase entry{.name = c.digits,
                              .keys = std::string(c.digits) + "c",
                              .result = "cancelled",
                              .lastEntryLine = c.line};
        RunCase(entry, kDepositTitle, [] { return EnterDepositAmount(); });
        RunCase(entry, kWithdrawTitle, [] { return EnterWithdrawAmount(kCard, kRich); });
        RunCase(entry, kTransferTitle, [] { return EnterTransferAmount(kCard, kRich); });
    }
}

// Accepts from one cent up to nine digits, $9999999.99, and reports the amount in cents. Zero is
// refused both when nothing is typed and for "000"; in "000ec" the e is the fourth key, so the
// refusal is on drawing 4. In "exc" the x changes nothing, yet the drawing after it no longer
// shows the refusal.
TEST_F(KeypadAmountTest, Deposit) {
    const char* refusal = "Enter a valid deposit amount\n";
    // The case of codes that are no digits uses near misses: / and : stand just before 0 and just
    // after 9 in ASCII, and \xb5 is the code of 5 with the top bit set. The zero byte is added as
    // a char, because inside the literal it would end the text.
    const EntryCase cases[] = {
        {.name = "one cent",
         .keys = "1e",
         .result = "entered 1",
         .lastEntryLine = "$          . 1\n"},
        {.name = "nine nines",
         .keys = "999999999e",
         .result = "entered 999999999",
         .lastEntryLine = "$   9999999.99\n"},
        {.name = "a tenth digit is dropped",
         .keys = "1234567890e",
         .result = "entered 123456789",
         .lastEntryLine = "$   1234567.89\n"},
        {.name = "leading zeros add nothing",
         .keys = "0050e",
         .result = "entered 50",
         .lastEntryLine = "$        00.50\n"},
        {.name = "nothing typed",
         .keys = "ec",
         .result = "cancelled",
         .refusals = {{1, refusal}},
         .lastEntryLine = kEmpty},
        {.name = "zeros only",
         .keys = "000ec",
         .result = "cancelled",
         .refusals = {{4, refusal}},
         .lastEntryLine = kEmpty},
        {.name = "the next key draws without the refusal",
         .keys = "exc",
         .result = "cancelled",
         .refusals = {{1, refusal}},
         .lastEntryLine = kEmpty},
        {.name = "backspace",
         .keys = "12bb3e",
         .result = "entered 3",
         .lastEntryLine = "$          . 3\n",
         .entryLines = {kEmpty, "$          . 1\n", "$          .12\n", "$          . 1\n", kEmpty,
                        "$          . 3\n"}},
        {.name = "backspace with nothing held",
         .keys = "b5e",
         .result = "entered 5",
         .lastEntryLine = "$          . 5\n"},
        {.name = "upper-case commands are no commands",
         .keys = "5EBCe",
         .result = "entered 5",
         .lastEntryLine = "$          . 5\n"},
        {.name = "no other code is a digit",
         .keys = std::string("\x80\xff\xb5") + '\0' + "/:7e",
         .result = "entered 7",
         .lastEntryLine = "$          . 7\n"},
        {.name = "cancel with digits held",
         .keys = "12c",
         .result = "cancelled",
         .lastEntryLine = "$          .12\n"},
    };
    for (const auto& c : cases) RunCase(c, kDepositTitle, [] { return EnterDepositAmount(); });
}

// Both rules are checked on the same e, and both texts can show together. 500 cents is no multiple
// of 2000 and is below 1000000, so it gets both; 1001000 breaks just the first rule and 998000
// just the second. An empty entry counts as 0, which is a multiple of 2000, so it gets the minimum
// alone.
TEST_F(KeypadAmountTest, CashLevel) {
    const char* multiple = "Must be a multiple of $20\n";
    const char* minimum = "Must stock with >= $10000\n";
    // 999998000 is the highest multiple of 2000 with nine digits, as the next one is 1000000000. A
    // 0 is ignored while the entry is empty, unlike on the deposit screen, where "0050" shows its
    // zeros. The ignored key still causes a drawing, hence the two empty lines at the start of
    // "01000000e".
    const EntryCase cases[] = {
        {.name = "$10,000.00",
         .keys = "1000000e",
         .result = "entered 1000000",
         .lastEntryLine = "$     10000.00\n"},
        {.name = "$10,020.00",
         .keys = "1002000e",
         .result = "entered 1002000",
         .lastEntryLine = "$     10020.00\n"},
        {.name = "the largest",
         .keys = "999998000e",
         .result = "entered 999998000",
         .lastEntryLine = "$   9999980.00\n"},
        {.name = "$10,010.00",
         .keys = "1001000ec",
         .result = "cancelled",
         .refusals = {{8, multiple}},
         .lastEntryLine = kEmpty},
        {.name = "$9,980.00",
         .keys = "998000ec",
         .result = "cancelled",
         .refusals = {{7, minimum}},
         .lastEntryLine = kEmpty},
        {.name = "$5.00 shows both",
         .keys = "500ec",
         .result = "cancelled",
         .refusals = {{4, std::string(multiple) + minimum}},
         .lastEntryLine = kEmpty},
        {.name = "nothing typed shows the minimum only",
         .keys = "ec",
         .result = "cancelled",
         .refusals = {{1, minimum}},
         .lastEntryLine = kEmpty},
        {.name = "a first 0 is ignored",
         .keys = "01000000e",
         .result = "entered 1000000",
         .lastEntryLine = "$     10000.00\n",
         .entryLines = {kEmpty, kEmpty, "$          . 1\n", "$          .10\n", "$         1.00\n",
                        "$        10.00\n", "$       100.00\n", "$      1000.00\n",
                        "$     10000.00\n"}},
        {.name = "a 0 after a digit is taken",
         .keys = "10c",
         .result = "cancelled",
         .lastEntryLine = "$          .10\n"},
        {.name = "a 0 after backspace emptied the entry is ignored",
         .keys = "1b0c",
         .result = "cancelled",
         .lastEntryLine = kEmpty,
         .entryLines = {kEmpty, "$          . 1\n", kEmpty, kEmpty}},
        {.name = "a lone 0 then e",
         .keys = "0ec",
         .result = "cancelled",
         .refusals = {{2, minimum}},
         .lastEntryLine = kEmpty},
    };
    for (const auto& c : cases) RunCase(c, kCashTitle, [] { return EnterCashLevel(); });
}

// withdrawnToday and cashLevel are in dollars, while the keys and results are in cents: a cash
// level of 100 covers an entry of 10000 but not one of 20000. Designated initializers must follow
// the order of the fields, so a case that sets card names it last.
struct SourceCase {
    const char* account;
    double withdrawnToday;
    int32_t cashLevel;
    EntryCase entry;
    const char* card = kCard;
};

// Defined outside the class because the body needs the complete SourceCase, which the class only
// names before the struct is defined.
void KeypadAmountTest::RunSourceCases(std::span<const SourceCase> cases, const char* title,
                                      AmountEntry (*enter)(const char*, const char*)) {
    for (const auto& c : cases) {
        // Loads the bank again, so that neither balances nor the locked card depend on what an
        // earlier case did.
        SetUp();
        // This sets the total on kCard even when the case uses another card, since an unknown card
        // such as 99990000 has no customer to write to. It has to come after SetUp, which loads
        // the customers.
        linklist_FindCustomer(customerList, kCard)->WithdrawnToday = c.withdrawnToday;
        // The setter also works out the low-cash flag. Levels 100 and 10 are below 10000, so those
        // cases run with the flag at 1, and RunCase picks that up for the expected header. A
        // failed ASSERT returns from this function and skips the remaining cases.
        ASSERT_EQ(abm_SetCashLevel(c.cashLevel), CashLevelStatus::Stored);
        RunCase(c.entry, title, [&] { return enter(c.card, c.account); });
    }
}

// remaining must come padded to ten characters, since nothing here aligns it. Past the limit it is
// negative: 500 less 520 withdrawn is passed as "    -20.00".
std::string LimitPair(const char* remaining) {
    return std::string("Maximum daily withdraw allowed: $    500.00\n") +
           "Daily withdraw limit remaining: $" + remaining + "\n";
}

// Only the first rule that fails is shown. The daily limit comes first: 50010 is over 50000 and
// also no multiple of 2000, yet it gets the limit lines. Next come the $20 rule, the funds and
// last the machine's cash. An amount equal to what remains passes, so with 100 withdrawn 40000 is
// accepted and 40001 refused. With 520 withdrawn even an empty entry exceeds the -20.00 left.
TEST_F(KeypadAmountTest, Withdraw) {
    const char* multiple = "Withdraw amount must a multiple of $20\n";
    // Zero is a multiple of $20, so an empty entry and "000" get past that rule and are refused
    // with this text instead.
    const char* positive = "Cannot complete. Your withdraw amount must be > 0\n";
    // 2000 cents is refused against 19.99 and accepted against 20.00. With 19.99 in the account
    // and $10 in the machine both rules fail, and this text is the one expected.
    const char* funds = "Source account has inadequate funds.\n";
    // The machine may be emptied completely: with $100 in it 10000 cents passes, while 20000 is
    // refused.
    const char* cash = "ABM has inadequate cash.\n";
    // The last four cases fail on a lookup, not on a rule: the e brings a message, the x is read
    // by it, and the screen ends without a result. An unknown or locked card already fails at the
    // limit. A wrong account fails at the balance, and does so even with nothing typed, so the
    // balance is looked up before the amount is tested for zero.
    const SourceCase cases[] = {
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "$500.00 passes the limit",
                   .keys = "50000e",
                   .result = "entered 50000",
                   .lastEntryLine = "$       500.00\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "50001 is the limit refusal",
                   .keys = "50001ec",
                   .result = "cancelled",
                   .refusals = {{6, LimitPair("    500.00")}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "the limit comes before the $20 rule",
                   .keys = "50010ec",
                   .result = "cancelled",
                   .refusals = {{6, LimitPair("    500.00")}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 100,
         .cashLevel = 20000,
         .entry = {.name = "$100 withdrawn: 40001 is refused",
                   .keys = "40001ec",
                   .result = "cancelled",
                   .refusals = {{6, LimitPair("    400.00")}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 100,
         .cashLevel = 20000,
         .entry = {.name = "$100 withdrawn: 40000 passes",
                   .keys = "40000e",
                   .result = "entered 40000",
                   .lastEntryLine = "$       400.00\n"}},
        {.account = kRich,
         .withdrawnToday = 520,
         .cashLevel = 20000,
         .entry = {.name = "past the limit even nothing is refused",
                   .keys = "ec",
                   .result = "cancelled",
                   .refusals = {{1, LimitPair("    -20.00")}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "$10.00 is no multiple of $20",
                   .keys = "1000ec",
                   .result = "cancelled",
                   .refusals = {{5, multiple}},
                   .lastEntryLine = kEmpty}},
        {.account = kCent,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "the $20 rule comes before funds",
                   .keys = "1000ec",
                   .result = "cancelled",
                   .refusals = {{5, multiple}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "nothing typed",
                   .keys = "ec",
                   .result = "cancelled",
                   .refusals = {{1, positive}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "zeros only",
                   .keys = "000ec",
                   .result = "cancelled",
                   .refusals = {{4, positive}},
                   .lastEntryLine = kEmpty}},
        {.account = k1999,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "2000 against 19.99",
                   .keys = "2000ec",
                   .result = "cancelled",
                   .refusals = {{5, funds}},
                   .lastEntryLine = kEmpty}},
        {.account = k2000,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "2000 against 20.00",
                   .keys = "2000e",
                   .result = "entered 2000",
                   .lastEntryLine = "$        20.00\n"}},
        {.account = kCent,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "held cheques are not available",
                   .keys = "2000ec",
                   .result = "cancelled",
                   .refusals = {{5, funds}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 100,
         .entry = {.name = "more than the machine holds",
                   .keys = "20000ec",
                   .result = "cancelled",
                   .refusals = {{6, cash}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 100,
         .entry = {.name = "all the machine holds",
                   .keys = "10000e",
                   .result = "entered 10000",
                   .lastEntryLine = "$       100.00\n"}},
        {.account = k1999,
         .withdrawnToday = 0,
         .cashLevel = 10,
         .entry = {.name = "funds come before the machine's cash",
                   .keys = "2000ec",
                   .result = "cancelled",
                   .refusals = {{5, funds}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "the refusal shows on one drawing",
                   .keys = "1000e5c",
                   .result = "cancelled",
                   .refusals = {{5, multiple}},
                   .lastEntryLine = "$          . 5\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "cancel with digits held",
                   .keys = "2000c",
                   .result = "cancelled",
                   .lastEntryLine = "$        20.00\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "unknown card",
                   .keys = "ex",
                   .result = "could not check",
                   .lastEntryLine = kEmpty,
                   .message = "Error retrieving withdraw limit remaining\n"},
         .card = "99990000"},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "locked card",
                   .keys = "2000ex",
                   .result = "could not check",
                   .lastEntryLine = "$        20.00\n",
                   .message = "Error retrieving withdraw limit remaining\n"},
         .card = kLocked},
        {.account = "999999999999",
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "unknown account",
                   .keys = "ex",
                   .result = "could not check",
                   .lastEntryLine = kEmpty,
                   .message = "Error retrieving account Balance\n"}},
        {.account = "300000000001",
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "another card's account",
                   .keys = "2000ex",
                   .result = "could not check",
                   .lastEntryLine = "$        20.00\n",
                   .message = "Error retrieving account Balance\n"}},
    };
    // The lambda captures nothing, so it converts to the plain function pointer that
    // RunSourceCases takes.
    RunSourceCases(cases, kWithdrawTitle, [](const char* card, const char* account) {
        return EnterWithdrawAmount(card, account);
    });
}

// A transfer is checked for being above zero and for funds. The cases that a withdrawal would fail
// have to pass: 1010 is no multiple of $20, 60000 is over the daily limit, and the same 60000 is
// accepted with $10 in the machine.
TEST_F(KeypadAmountTest, Transfer) {
    const char* positive = "Cannot complete. Your transfer amount must be > 0\n";
    // The whole balance may be moved: 1 cent of 0.01 and 2000 of 20.00 pass, while 2 cents of 0.01
    // is refused.
    const char* funds = "Source account has inadequate funds.\n";
    // An unknown or locked card gives the balance message here, where the withdraw screen gives
    // the limit message, because this screen looks up no limit first. That message also comes with
    // nothing typed, ahead of the refusal for zero.
    const SourceCase cases[] = {
        {.account = kCent,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "one cent of 0.01",
                   .keys = "1e",
                   .result = "entered 1",
                   .lastEntryLine = "$          . 1\n"}},
        {.account = kCent,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "two cents of 0.01",
                   .keys = "2ec",
                   .result = "cancelled",
                   .refusals = {{2, funds}},
                   .lastEntryLine = kEmpty}},
        {.account = k1999,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "2000 against 19.99",
                   .keys = "2000ec",
                   .result = "cancelled",
                   .refusals = {{5, funds}},
                   .lastEntryLine = kEmpty}},
        // 19.99 x 100 falls just short of 1999 in double precision; the whole balance still
        // covers its own amount.
        {.account = k1999,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "1999 against 19.99",
                   .keys = "1999e",
                   .result = "entered 1999",
                   .lastEntryLine = "$        19.99\n"}},
        {.account = k2000,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "2000 against 20.00",
                   .keys = "2000e",
                   .result = "entered 2000",
                   .lastEntryLine = "$        20.00\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "no $20 rule",
                   .keys = "1010e",
                   .result = "entered 1010",
                   .lastEntryLine = "$        10.10\n"}},
        {.account = kRich,
         .withdrawnToday = 520,
         .cashLevel = 20000,
         .entry = {.name = "no daily limit",
                   .keys = "60000e",
                   .result = "entered 60000",
                   .lastEntryLine = "$       600.00\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 10,
         .entry = {.name = "the machine's cash is no concern",
                   .keys = "60000e",
                   .result = "entered 60000",
                   .lastEntryLine = "$       600.00\n"}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "nothing typed",
                   .keys = "ec",
                   .result = "cancelled",
                   .refusals = {{1, positive}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "zeros only",
                   .keys = "00ec",
                   .result = "cancelled",
                   .refusals = {{3, positive}},
                   .lastEntryLine = kEmpty}},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "unknown card",
                   .keys = "ex",
                   .result = "could not check",
                   .lastEntryLine = kEmpty,
                   .message = "Error retrieving account Balance\n"},
         .card = "99990000"},
        {.account = kRich,
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "locked card",
                   .keys = "ex",
                   .result = "could not check",
                   .lastEntryLine = kEmpty,
                   .message = "Error retrieving account Balance\n"},
         .card = kLocked},
        {.account = "999999999999",
         .withdrawnToday = 0,
         .cashLevel = 20000,
         .entry = {.name = "unknown account",
                   .keys = "5ex",
                   .result = "could not check",
                   .lastEntryLine = "$          . 5\n",
                   .message = "Error retrieving account Balance\n"}},
    };
    // Card and account are passed on in the order RunSourceCases supplies them. Both are C
    // strings, so the compiler would not notice if they were swapped.
    RunSourceCases(cases, kTransferTitle, [](const char* card, const char* account) {
        return EnterTransferAmount(card, account);
    });
}

}  // namespace
