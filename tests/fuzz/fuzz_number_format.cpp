// The dump's number formatting against snprintf, the reference: the input's bytes are read as
// doubles (any bit pattern: subnormals, infinities, NaNs with payloads) and ints, and each must
// come out of FormatFixed and FormatInteger exactly as printf's "%lf", "%.2f" and "%i" give it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/number_format.h"

namespace {

void CheckFixed(double value, int precision) {
    char expected[kFixedRoom + 8];
    const int length = std::snprintf(expected, sizeof expected, "%.*f", precision, value);
    char text[kFixedRoom];
    const char* end = FormatFixed(text, value, precision);
    if (length < 0 || end - text != length || std::memcmp(text, expected, length) != 0) {
        std::fprintf(stderr, "%a with precision %d: printf [%s], FormatFixed [%.*s]\n", value,
                     precision, expected, static_cast<int>(end - text), text);
        std::abort();
    }
}

void CheckInteger(int value) {
    char expected[32];
    const int length = std::snprintf(expected, sizeof expected, "%i", value);
    char text[kIntegerRoom];
    const char* end = FormatInteger(text, value);
    if (end - text != length || std::memcmp(text, expected, length) != 0) {
        std::fprintf(stderr, "%d: printf [%s], FormatInteger [%.*s]\n", value, expected,
                     static_cast<int>(end - text), text);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Eight bytes a double; what is left over, an int; a short input, a small amount in cents.
    size_t at = 0;
    for (; at + sizeof(double) <= size; at += sizeof(double)) {
        double value;
        std::memcpy(&value, data + at, sizeof value);
        CheckFixed(value, 6);
        CheckFixed(value, 2);
        int32_t whole;
        std::memcpy(&whole, data + at, sizeof whole);
        CheckInteger(whole);
    }
    if (at < size) {
        int64_t cents = 0;
        std::memcpy(&cents, data + at, size - at);
        CheckFixed(static_cast<double>(cents) / 100.0, 6);
        CheckFixed(static_cast<double>(cents) / 100.0, 2);
        CheckInteger(static_cast<int>(cents));
    }
    return 0;
}
