#include "console/kit/screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>

#include "cash/cash.h"
#include "console/kit/terminal.h"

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

void EndFramedMessage() {
    std::fputs(kPressAnyKey, stdout);
    PrintFooter();
    ReadKey();
}

void EndFramedReceipt() {
    PrintFooter();
    std::fputs(kPressAnyKey, stdout);
    ReadKey();
}

void ShowFramedMessage(const char* text) {
    ShowFramedMessage([text] { std::fputs(text, stdout); });
}

void ShowMessageScreen(const char* message) {
    ShowFramedMessage([message] { std::printf("%s\n", message); });
}
