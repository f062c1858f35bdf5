// The screen frame written out letter by letter, for tests that compare whole screens with what
// the machine must show (never with what the frame functions happen to print).
#pragma once

#include <string>

namespace frame_text {

inline const std::string kDivider = "--------------------------------------\n";
inline const std::string kLowCashLine = "----------------------------<$10,000--\n";
inline const std::string kBanner = "-------------ZEL BANK ABM-------------\n";
inline const std::string kPressAnyKey = "Press any key to continue...\n";

inline std::string Header(bool lowCash = false) {
    return std::string(20, '\n') + (lowCash ? kLowCashLine : kDivider) + kBanner + kDivider + "\n";
}

inline std::string Footer() {
    return kDivider + std::string(5, '\n');
}

// Header, the lines, the prompt, footer.
inline std::string FramedMessage(const std::string& lines, bool lowCash = false) {
    return Header(lowCash) + lines + kPressAnyKey + Footer();
}

// Header, the lines, footer, the prompt.
inline std::string FramedReceipt(const std::string& lines, bool lowCash = false) {
    return Header(lowCash) + lines + Footer() + kPressAnyKey;
}

}  // namespace frame_text
