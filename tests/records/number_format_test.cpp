// The dump's number formatting against printf: named values whose digits are easy to get wrong
// (ties, negative zero, values past 2^53, the largest and smallest doubles, infinities and
// NaNs), then seeded random amounts and bit patterns compared with snprintf.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "records/number_format.h"

namespace {

std::string Fixed(double value, int precision) {
    char text[kFixedRoom];
    return std::string(text, FormatFixed(text, value, precision));
}

[[gnu::format(printf, 1, 2)]] std::string Printf(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return std::string(text, static_cast<size_t>(length));
}

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(NumberFormatTest, NamedValuesGiveTheDigitsPrintfGives) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {1250.75, 6, "1250.750000"},
        {-80.0, 6, "-80.000000"},
        {312.40, 2, "312.40"},
        {0.0, 6, "0.000000"},
        {-0.0, 6, "-0.000000"},
        {-0.0, 2, "-0.00"},
        {-0.001, 2, "-0.00"},
        // Exact ties in binary go to the even digit; 0.015 is a little below its decimal.
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.015, 2, "0.01"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.0000005, 6, "0.000000"},
        {0.0000015, 6, "0.000002"},
        {9.9999995, 6, "9.999999"},
        {999999.9999996, 6, "1000000.000000"},
        {1e16, 6, "10000000000000000.000000"},
        {12345678901234567.0, 2, "12345678901234568.00"},
        {1e23, 6, "99999999999999991611392.000000"},
        {-1e22, 2, "-10000000000000000000000.00"},
        {DBL_TRUE_MIN, 6, "0.000000"},
        {-DBL_TRUE_MIN, 2, "-0.00"},
        {std::numeric_limits<double>::infinity(), 6, "inf"},
        {-std::numeric_limits<double>::infinity(), 2, "-inf"},
        {nan, 6, "nan"},
        {std::copysign(nan, -1.0), 6, "-nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Fixed(c.value, c.precision), c.text);
        EXPECT_EQ(Fixed(c.value, c.precision), Printf(c.precision == 6   ? "%lf"
                                                      : c.precision == 2 ? "%.2f"
                                                                         : "%.0f",
                                                      c.value));
    }
    // 309 digits before the point.
    EXPECT_EQ(Fixed(DBL_MAX, 6), Printf("%lf", DBL_MAX));
    EXPECT_EQ(Fixed(-DBL_MAX, 2), Printf("%.2f", -DBL_MAX));
    EXPECT_EQ(Fixed(-DBL_MAX, 6).size(), 1 + 309 + 1 + 6u);
}

TEST(NumberFormatTest, SeededAmountsAndBitPatternsMatchSnprintf) {
    std::mt19937_64 random(20240611);
    auto check = [](double value) {
        ASSERT_EQ(Fixed(value, 6), Printf("%lf", value)) << std::hexfloat << value;
        ASSERT_EQ(Fixed(value, 2), Printf("%.2f", value)) << std::hexfloat << value;
        ASSERT_EQ(Fixed(value, 0), Printf("%.0f", value)) << std::hexfloat << value;
    };
    for (int i = 0; i < 50000; ++i) {
        // Amounts as a bank holds them: cents, sums of cents, thirds and large balances.
        const int64_t cents = static_cast<int64_t>(random() % 2000000000000ULL) - 1000000000000LL;
        check(static_cast<double>(cents) / 100.0);
        check(static_cast<double>(cents) / 3.0);
        check(static_cast<double>(cents) * 1e7);
        // Any bit pattern: subnormals, huge values, infinities and NaNs of both signs.
        check(FromBits(random()));
        // Every binade, with a random mantissa.
        check(std::ldexp(static_cast<double>(random() >> 11),
                         static_cast<int>(random() % 2200) - 1130));
    }
}

TEST(NumberFormatTest, IntegersMatchPrintf) {
    std::mt19937 random(7);
    const int named[] = {0, 1, -1, 3, 127, -128, INT_MAX, INT_MIN, 1000000000, -999999999};
    auto check = [](int value) {
        char text[kIntegerRoom];
        char expected[32];
        std::snprintf(expected, sizeof expected, "%i", value);
        ASSERT_EQ(std::string(text, FormatInteger(text, value)), expected);
    };
    for (const int value : named) check(value);
    for (int i = 0; i < 100000; ++i) check(static_cast<int>(random()));
}

}  // namespace
