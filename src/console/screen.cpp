/*
 * Builds screens on standard output from a header, notice lines and a footer, then holds them
 * until a key is read. Nothing here flushes: ReadKey does that before it waits, and its EndOfInput
 * passes through to the caller.
 */
#include "console/screen.h"

#include <cstdio>

#include "console/terminal.h"
#include "operator/cash.h"

namespace {

constexpr char kDivider[] = "--------------------------------------\n";
constexpr char kLowCashLine[] = "----------------------------<$10,000--\n";
constexpr char kBanner[] = "-------------ZEL BANK ABM-------------\n";
constexpr char kPressAnyKey[] = "Press any key to continue...\n";

void PrintEmptyLines(int count) {
    for (int i = 0; i < count; ++i) std::fputs("\n", stdout);
}

}  // namespace

void PrintHeader() {
    PrintEmptyLines(20);
    // Read afresh for each header, so a change of the flag shows on the next screen.
    std::fputs(cashLowFlag ? kLowCashLine : kDivider, stdout);
    std::fputs(kBanner, stdout);
    std::fputs(kDivider, stdout);
    PrintEmptyLines(1);
}

void PrintDivider() {
    std::fputs(kDivider, stdout);
}

void PrintFooter() {
    std::fputs(kDivider, stdout);
    PrintEmptyLines(5);
}

void PrintNoticeLines(std::span<const NoticeLine> lines) {
    for (const NoticeLine& line : lines) {
        switch (line.argument) {
            // Printed without formatting, so a % here stays literal; the other kinds need a
            // conversion matching their argument.
            case NoticeLine::Argument::None: std::fputs(line.format, stdout); break;
            case NoticeLine::Argument::Text: std::printf(line.format, line.text); break;
            case NoticeLine::Argument::Amount: std::printf(line.format, line.amount); break;
        }
    }
}

void ShowFramedMessage(std::span<const NoticeLine> lines) {
    PrintHeader();
    PrintNoticeLines(lines);
    std::fputs(kPressAnyKey, stdout);
    PrintFooter();
    ReadKey();
}

void ShowFramedReceipt(std::span<const NoticeLine> lines) {
    PrintHeader();
    PrintNoticeLines(lines);
    PrintFooter();
    // After the footer's blank lines, so the prompt stays outside the receipt's frame.
    std::fputs(kPressAnyKey, stdout);
    ReadKey();
}

void ShowMessageScreen(const char* message) {
    // As an argument of %s, a % in the message prints unchanged.
    ShowFramedMessage({{"%s\n", message}});
}
