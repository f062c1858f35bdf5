// The screen frame that every screen is drawn in, and the two notices that wait for a key: the
// framed message (prompt inside the frame) and the framed receipt (prompt after the footer).
#pragma once

#include <initializer_list>
#include <span>

// One line of a notice: a printf format with at most one argument, a text or an amount.
struct NoticeLine {
    enum class Argument { None, Text, Amount };

    NoticeLine() : format("") {}
    NoticeLine(const char* format) : format(format) {}
    NoticeLine(const char* format, const char* text)
        : format(format), argument(Argument::Text), text(text) {}
    NoticeLine(const char* format, double amount)
        : format(format), argument(Argument::Amount), amount(amount) {}

    const char* format;
    Argument argument = Argument::None;
    const char* text = nullptr;
    double amount = 0.0;
};

// 20 empty lines, the top line (the low-cash line while cashLowFlag is set), the banner, a
// divider and an empty line.
void PrintHeader();
// One divider line.
void PrintDivider();
// A divider and 5 empty lines.
void PrintFooter();

// Prints the lines in order.
void PrintNoticeLines(std::span<const NoticeLine> lines);

// Header, the lines, "Press any key to continue...", footer; then one key, ignored.
void ShowFramedMessage(std::span<const NoticeLine> lines);
inline void ShowFramedMessage(std::initializer_list<NoticeLine> lines) {
    ShowFramedMessage(std::span<const NoticeLine>(lines.begin(), lines.size()));
}

// Header, the lines, footer, "Press any key to continue..."; then one key, ignored.
void ShowFramedReceipt(std::span<const NoticeLine> lines);
inline void ShowFramedReceipt(std::initializer_list<NoticeLine> lines) {
    ShowFramedReceipt(std::span<const NoticeLine>(lines.begin(), lines.size()));
}

// The framed message for one plain text (not a format), which gets a line of its own.
void ShowMessageScreen(const char* message);
