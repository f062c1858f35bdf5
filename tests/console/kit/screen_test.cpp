// The screen frame and the two notices that wait for a key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cash/cash.h"
#include "console/kit/screen.h"
#include "console/kit/terminal.h"
#include "support/frame_text.h"
#include "support/support.h"

namespace {

using frame_text::FramedMessage;
using frame_text::FramedReceipt;

// Compares the exact bytes that the header, divider, footer and key-waiting notices write to
// stdout with expected text. Tests without a key wait read stdout through a capture object, while
// the notices run through a helper that feeds them two keys and returns what was printed. The cash
// level outlives a single call and changes the header's top line, so the machine is reset after
// each test.
class ScreenTest : public ::testing::Test {
protected:
    void TearDown() override { ResetMachine(); }
};

struct HeaderCase {
    int32_t cashLevel;
    const char* topLine;
};

TEST_F(ScreenTest, HeaderShowsTheLowCashLineWhileTheFlagIsSet) {
    // Rows run in order with no reset between them, so 10000 after 9999 also proves that the
    // low-cash line goes away again. The limit is exclusive: 9999 shows it, 10000 does not.
    const HeaderCase cases[] = {
        {20000, "--------------------------------------\n"},
        {9999, "----------------------------<$10,000--\n"},
        {10000, "--------------------------------------\n"},
        {0, "----------------------------<$10,000--\n"},
        {-20, "----------------------------<$10,000--\n"},  // refused, flag still set
        {15000, "--------------------------------------\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cashLevel);
        // A negative level is refused; the flag it sets is what counts here.
        static_cast<void>(abm_SetCashLevel(c.cashLevel));
        // Started after the level is set, so that only the header's own output is compared.
        StdoutCapture capture;
        PrintHeader();
        EXPECT_EQ(capture.Finish(), std::string(20, '\n') + c.topLine +
                                        "-------------ZEL BANK ABM-------------\n"
                                        "--------------------------------------\n"
                                        "\n");
    }
}

TEST_F(ScreenTest, DividerAndFooter) {
    StdoutCapture capture;
    PrintDivider();
    PrintFooter();
    EXPECT_EQ(capture.Finish(), "--------------------------------------\n"
                                "--------------------------------------\n"
                                "\n\n\n\n\n");
}

// Runs `show` on the keys "xy"; it must take exactly one of them.
template <typename Show>
std::string ShownWithOneKey(Show show) {
    int next = -1;
    // The second key shows how many were taken: a notice that did not wait would leave 'x' for
    // this ReadKey, one that waited once leaves 'y'.
    const std::string output = CaptureWithKeys("xy", [&] {
        show();
        next = ReadKey();
    });
    EXPECT_EQ(next, 'y');
    return output;
}

TEST_F(ScreenTest, MessageScreenPrintsItsTextAsTextOnALineOfItsOwn) {
    // Percent signs must come out unchanged, and an empty message still gets its newline.
    const std::pair<const char*, std::string> cases[] = {
        {"Error retrieving account information", "Error retrieving account information\n"},
        {"100% sure: %s %d %n", "100% sure: %s %d %n\n"},
        {"", "\n"},
    };
    for (const auto& [message, line] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(ShownWithOneKey([&] { ShowMessageScreen(message); }), FramedMessage(line));
    }
}

TEST_F(ScreenTest, MessageScreenUnderLowCash) {
    // The expected frame below depends on this level, so the test stops here if it is not stored.
    ASSERT_EQ(abm_SetCashLevel(9980), CashLevelStatus::Stored);
    EXPECT_EQ(ShownWithOneKey([] { ShowMessageScreen("Day Successfully incremented"); }),
              FramedMessage("Day Successfully incremented\n", true));
}

TEST_F(ScreenTest, FramedMessagePromptsInsideTheFrameAndReceiptAfterIt) {
    // The body ends its own lines. The width of 10 pads 20.00 with five spaces, and %% prints a
    // single percent sign.
    const std::string lines = "Withdraw amount: $     20.00\nNew balance: $  1.50 100%\n";
    const auto body = [] {
        std::printf("Withdraw amount: $%10.2lf\n", 20.0);
        std::printf("New balance: $%6.2lf 100%%\n", 1.5);
    };
    EXPECT_EQ(ShownWithOneKey([&] { ShowFramedMessage(body); }), FramedMessage(lines));
    EXPECT_EQ(ShownWithOneKey([&] { ShowFramedReceipt(body); }), FramedReceipt(lines));
    // A plain text is printed as it is, not read as a format.
    EXPECT_EQ(ShownWithOneKey([] { ShowFramedMessage("Card 12%s5678\n"); }),
              FramedMessage("Card 12%s5678\n"));
}

}  // namespace
