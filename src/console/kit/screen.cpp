#include "console/kit/screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>

#include "console/kit/terminal.h"
#include "operator/cash.h"

namespace {

constexpr char kDivider[] = "--------------------------------------\n";
constexpr char kLowCashLine[] = "----------------------------<$10,000--\n";
constexpr char kBanner[] = "-------------ZEL BANK ABM-------------\n";
constexpr char kPressAnyKey[] = "Press any key to continue...\n";

// The texts joined at compile time, without their terminators.
template <size_t... Sizes>
constexpr auto Join(const char (&... parts)[Sizes]) {
    std::array<char, (... + (Sizes - 1))> joined{};
    size_t at = 0;
    ((std::copy_n(parts, Sizes - 1, joined.begin() + at), at += Sizes - 1), ...);
    return joined;
}

constexpr char kTwentyEmptyLines[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
constexpr char kFiveEmptyLines[] = "\n\n\n\n\n";
static_assert(sizeof kTwentyEmptyLines == 20 + 1 && sizeof kFiveEmptyLines == 5 + 1);

// The frame's fixed parts, each whole: a screen goes into the output buffer in a few large
// pieces rather than some thirty small ones, which is most of what a piped session costs.
constexpr auto kHeader = Join(kTwentyEmptyLines, kDivider, kBanner, kDivider, "\n");
constexpr auto kLowCashHeader = Join(kTwentyEmptyLines, kLowCashLine, kBanner, kDivider, "\n");
constexpr auto kFooter = Join(kDivider, kFiveEmptyLines);

template <size_t Size>
void Print(const std::array<char, Size>& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void PrintHeader() {
    if (cashLowFlag) {
        Print(kLowCashHeader);
    } else {
        Print(kHeader);
    }
}

void PrintDivider() {
    std::fputs(kDivider, stdout);
}

void PrintFooter() {
    Print(kFooter);
}

void PrintNoticeLines(std::span<const NoticeLine> lines) {
    for (const NoticeLine& line : lines) {
        switch (line.argument) {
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
    std::fputs(kPressAnyKey, stdout);
    ReadKey();
}

void ShowMessageScreen(const char* message) {
    ShowFramedMessage({{"%s\n", message}});
}
