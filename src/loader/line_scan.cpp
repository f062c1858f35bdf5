#include "loader/line_scan.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// The C locale's isspace, isdigit, isxdigit and tolower, without a locale lookup per byte.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The digit's value in `base` (8, 10 or 16), or -1 when it is none of that base's digits.
int DigitValue(char c, int base) {
    int value;
    if (IsDigit(c))
        value = c - '0';
    else if (Lower(c) >= 'a' && Lower(c) <= 'f')
        value = Lower(c) - 'a' + 10;
    else
        return -1;
    return value < base ? value : -1;
}

const char* SkipSpace(const char* at, const char* end) {
    while (at != end && IsSpace(*at)) ++at;
    return at;
}

// Reads `expected` (lower case) in any letter case; false at the first byte that differs.
bool ReadWord(const char*& at, const char* end, const char* expected) {
    for (; *expected != '\0'; ++expected, ++at) {
        if (at == end || Lower(*at) != *expected) return false;
    }
    return true;
}

// A decimal of at most this many digits is below 2^53: exact as a double.
constexpr int kExactDigits = 15;
// Every power of ten a decimal of kExactDigits digits can divide by, each exact as a double.
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The number that strtod reads from the start of [begin, end), with how much of it it read.
// Used for what the fast path leaves: hexadecimal, nan and inf, and results out of range.
double Strtod(const char* begin, const char* end, size_t& used) {
    const std::string copy(begin, end);
    char* stop = nullptr;
    const double value = std::strtod(copy.c_str(), &stop);
    used = static_cast<size_t>(stop - copy.c_str());
    return value;
}

}  // namespace

bool ScanText(const char*& at, const char* end, ScannedText& field) {
    const char* start = SkipSpace(at, end);
    if (start == end) return false;
    const char* stop = start;
    while (stop != end && !IsSpace(*stop)) ++stop;
    field.text = start;
    field.length = static_cast<size_t>(stop - start);
    at = stop;
    return true;
}

bool ScanInteger(const char*& at, const char* end, int& value) {
    const char* p = SkipSpace(at, end);
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    bool digits = false;  // whether anything beyond the sign was taken
    int base = 10;
    if (p != end && *p == '0') {
        digits = true;
        ++p;
        if (p != end && Lower(*p) == 'x') {
            // The x is taken even when no hexadecimal digit follows: the number is then 0.
            base = 16;
            ++p;
        } else {
            base = 8;
        }
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    for (int digit; p != end && (digit = DigitValue(*p, base)) >= 0; ++p) {
        digits = true;
        const uint64_t udigit = static_cast<uint64_t>(digit);
        if (magnitude > (UINT64_MAX - udigit) / static_cast<uint64_t>(base))
            overflow = true;
        else
            magnitude = magnitude * static_cast<uint64_t>(base) + udigit;
    }
    if (!digits) return false;
    // As strtol gives it, then as the conversion stores a long into an int.
    constexpr uint64_t kLongMinMagnitude = uint64_t{1} << 63;
    long number;
    if (negative) {
        number = overflow || magnitude > kLongMinMagnitude
                     ? LONG_MIN
                     : static_cast<long>(uint64_t{0} - magnitude);
    } else {
        number = overflow || magnitude > static_cast<uint64_t>(LONG_MAX)
                     ? LONG_MAX
                     : static_cast<long>(magnitude);
    }
    value = static_cast<int>(number);
    at = p;
    return true;
}

namespace {

// nan, inf and infinity, from `p` just after the sign (if any) at `start`: exactly these
// letters, or no number at all ("infin" is none).
bool ScanNanOrInfinity(const char* start, const char* p, const char* end, const char*& at,
                       double& value) {
    if (Lower(*p) == 'n') {
        if (!ReadWord(p, end, "nan")) return false;
    } else {
        if (!ReadWord(p, end, "inf")) return false;
        if (p != end && Lower(*p) == 'i' && !ReadWord(p, end, "inity")) return false;
    }
    size_t used = 0;
    const double number = Strtod(start, p, used);
    if (used == 0) return false;
    value = number;
    at = p;
    return true;
}

// What a number has taken so far: every byte that could still belong to it, as the conversion
// takes them, and a plain decimal's digits as an integer, with how many follow the point.
struct TakenNumber {
    const char* p;  // the first byte not taken
    const char* end;
    bool hexadecimal = false;
    bool gotDigit = false;
    bool gotDot = false;  // a point, or an exponent, after which no point may come
    bool gotExponent = false;
    uint64_t mantissa = 0;
    int digitCount = 0;
    int fractionDigits = 0;
};

// A leading 0: either the start of 0x, or a digit.
void TakeLeadingZero(TakenNumber& number) {
    if (*number.p != '0') return;
    ++number.p;
    if (number.p != number.end && Lower(*number.p) == 'x') {
        number.hexadecimal = true;
        ++number.p;
    } else {
        number.gotDigit = true;
        number.digitCount = 1;
    }
}

// A run of the mantissa's digits, hexadecimal ones after 0x. A plain decimal keeps its first
// digits as an integer, up to one more than an exact double holds (which sends it to the slow
// path).
void TakeDigits(TakenNumber& number) {
    for (; number.p != number.end; ++number.p) {
        const char c = *number.p;
        if (!IsDigit(c) && !(number.hexadecimal && DigitValue(c, 16) >= 0)) return;
        number.gotDigit = true;
        if (!number.hexadecimal && number.digitCount <= kExactDigits) {
            number.mantissa = number.mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++number.digitCount;
            if (number.gotDot) ++number.fractionDigits;
        }
    }
}

// The point and the digits after it.
void TakePoint(TakenNumber& number) {
    if (number.p == number.end || *number.p != '.') return;
    number.gotDot = true;
    ++number.p;
    TakeDigits(number);
}

// The exponent, once a digit was taken: e (p after 0x), an optional sign, decimal digits.
void TakeExponent(TakenNumber& number) {
    if (number.p == number.end || !number.gotDigit ||
        Lower(*number.p) != (number.hexadecimal ? 'p' : 'e')) {
        return;
    }
    number.gotExponent = true;
    number.gotDot = true;
    ++number.p;
    if (number.p != number.end && (*number.p == '-' || *number.p == '+')) ++number.p;
    while (number.p != number.end && IsDigit(*number.p)) ++number.p;
}

// The value of the bytes taken, [start, number.p); false when they hold no number.
bool ValueOf(const char* start, const TakenNumber& number, double& value) {
    size_t used = 0;
    if (number.hexadecimal) {
        value = Strtod(start, number.p, used);
    } else if (!number.gotExponent && number.digitCount >= 1 && number.digitCount <= kExactDigits) {
        // Both the digits and the power of ten are exact doubles, so their quotient is the
        // decimal correctly rounded: the value strtod gives.
        value = static_cast<double>(number.mantissa) / kPowersOfTen[number.fractionDigits];
        if (*start == '-') value = -value;
        used = static_cast<size_t>(number.p - start);
    } else {
        // from_chars takes no plus sign.
        const char* first = *start == '+' ? start + 1 : start;
        const std::from_chars_result result = std::from_chars(first, number.p, value);
        if (result.ec == std::errc()) {
            used = static_cast<size_t>(result.ptr - start);
        } else if (result.ec == std::errc::result_out_of_range) {
            // An infinity, or a number too small for a double: strtod's answer is the one wanted.
            value = Strtod(start, number.p, used);
        }
    }
    return used != 0;
}

}  // namespace

bool ScanAmount(const char*& at, const char* end, double& value) {
    const char* p = SkipSpace(at, end);
    if (p == end) return false;
    const char* const start = p;
    const bool sign = *p == '-' || *p == '+';
    if (sign && ++p == end) return false;
    if (Lower(*p) == 'n' || Lower(*p) == 'i') return ScanNanOrInfinity(start, p, end, at, value);

    TakenNumber number{p, end};
    TakeLeadingZero(number);
    TakeDigits(number);
    TakePoint(number);
    TakeExponent(number);
    const size_t taken = static_cast<size_t>(number.p - start);
    // Only a point, or a bare 0x: no number.
    if (taken == (number.gotDot ? 1u : 0u) ||
        (number.hexadecimal && taken == 2u + (sign ? 1u : 0u))) {
        return false;
    }
    double result = 0.0;
    if (!ValueOf(start, number, result)) return false;
    value = result;
    at = number.p;
    return true;
}

int db_ScanLine(const char* begin, const char* end, LineFormat format, ScannedLine& fields) {
    const char* at = begin;
    if (!ScanText(at, end, fields.keyword)) return -1;
    return db_ScanAfterKeyword(at, end, format, fields);
}

int db_ScanAfterKeyword(const char* at, const char* end, LineFormat format, ScannedLine& fields) {
    fields.end = at;
    int read = 1;
    // Each step reads one field and stops the count at the first one missing.
    auto step = [&](bool ok) {
        if (!ok) return false;
        fields.end = at;
        ++read;
        return true;
    };
    switch (format) {
        case LineFormat::Keyword: break;
        case LineFormat::AddCustomer:
            step(ScanText(at, end, fields.param1)) && step(ScanText(at, end, fields.param2));
            break;
        case LineFormat::AddAccount:
            step(ScanText(at, end, fields.param1)) &&
                step(ScanInteger(at, end, fields.paramInt1)) &&
                step(ScanText(at, end, fields.param2));
            break;
        case LineFormat::Amount:
            step(ScanText(at, end, fields.param1)) && step(ScanText(at, end, fields.param2)) &&
                step(ScanAmount(at, end, fields.paramDouble1));
            break;
    }
    return read;
}
