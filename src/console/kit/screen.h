// The screen frame that every screen is drawn in, and the two notices that wait for a key: the
// framed message (prompt inside the frame) and the framed receipt (prompt after the footer).
// A notice's body is printed by its caller, with formats written at the call, so the compiler
// checks every one of them against its arguments.
#pragma once

#include <concepts>

// 20 empty lines, the top line (the low-cash line while cashLowFlag is set), the banner, a
// divider and an empty line.
void PrintHeader();
// One divider line.
void PrintDivider();
// A divider and 5 empty lines.
void PrintFooter();

// The ends of the two notices, after their bodies: "Press any key to continue..." and the footer
// (in that order for a message, the other way round for a receipt); then one key, ignored.
void EndFramedMessage();
void EndFramedReceipt();

// Header, what `printBody` prints, then the end of a message.
void ShowFramedMessage(std::invocable auto printBody) {
    PrintHeader();
    printBody();
    EndFramedMessage();
}

// The framed message of a text printed as it is (not a format).
void ShowFramedMessage(const char* text);

// Header, what `printBody` prints, then the end of a receipt.
void ShowFramedReceipt(std::invocable auto printBody) {
    PrintHeader();
    printBody();
    EndFramedReceipt();
}

// The framed message for one plain text (not a format), which gets a line of its own.
void ShowMessageScreen(const char* message);
