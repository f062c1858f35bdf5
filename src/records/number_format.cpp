#include "records/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The digits of `value` as printf gives them, for a finite value below 2^63 in magnitude:
// from its exact binary value m * 2^e, the whole part and the fraction rounded half to even at
// the last place shown, in integer arithmetic. False for larger values.
bool FixedFromBits(double value, int precision, uint64_t& whole, uint64_t& fraction) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t mantissa = biased == 0
                                  ? bits & ((uint64_t{1} << 52) - 1)
                                  : (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int exponent = biased == 0 ? -1074 : biased - 1075;
    if (exponent > 10) return false;  // 2^63 or more
    const uint64_t scale = kPowersOfTen[precision];
    if (exponent >= 0) {
        whole = mantissa << exponent;
        fraction = 0;
        return true;
    }
    const int shift = -exponent;
    uint64_t fractionBits;
    if (shift < 64) {
        whole = mantissa >> shift;
        fractionBits = mantissa & ((uint64_t{1} << shift) - 1);
    } else {
        whole = 0;
        fractionBits = mantissa;
    }
    // fractionBits / 2^shift, times 10^precision, rounded half to even.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(fractionBits) * scale;
    uint64_t rounded = 0;
    if (shift < 128) {
        rounded = static_cast<uint64_t>(scaled >> shift);
        const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // The last digit shown is the fraction's, or with no fraction the whole part's.
        const bool odd = ((precision > 0 ? rounded : whole) & 1) != 0;
        if (rest > half || (rest == half && odd)) ++rounded;
    }
    // Below 2^-127 the scaled fraction (under 2^73) is under half a unit: it rounds to 0.
    if (rounded == scale) {
        ++whole;
        rounded = 0;
    }
    fraction = rounded;
    return true;
}

}  // namespace

char* FormatFixed(char* out, double value, int precision) {
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
                                             : (std::signbit(value) ? "-inf" : "inf");
        const size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return out + length;
    }
    uint64_t whole;
    uint64_t fraction;
    if (!FixedFromBits(value, precision, whole, fraction)) {
        // Exact decimal digits of the binary value, rounded half to even at the last place
        // shown: what glibc's printf gives.
        return std::to_chars(out, out + kFixedRoom, value, std::chars_format::fixed, precision).ptr;
    }
    // A minus for every negative value, -0.0 and what rounds to zero included.
    if (std::signbit(value)) *out++ = '-';
    out = std::to_chars(out, out + kFixedRoom, whole).ptr;
    if (precision > 0) {
        *out++ = '.';
        for (int place = precision - 1; place >= 0; --place) {
            out[place] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += precision;
    }
    return out;
}

char* FormatInteger(char* out, int value) {
    return std::to_chars(out, out + kIntegerRoom, value).ptr;
}
