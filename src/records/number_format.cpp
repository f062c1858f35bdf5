#include "records/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

char* FormatFixed(char* out, double value, int precision) {
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
                                             : (std::signbit(value) ? "-inf" : "inf");
        const size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return out + length;
    }
    // Exact decimal digits of the binary value, rounded half to even at the last place shown:
    // what glibc's printf gives.
    return std::to_chars(out, out + kFixedRoom, value, std::chars_format::fixed, precision).ptr;
}

char* FormatInteger(char* out, int value) {
    return std::to_chars(out, out + kIntegerRoom, value).ptr;
}
