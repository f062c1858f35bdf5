// The line scanner: what it reads from lines whose fields are easy to get wrong, stated here
// and checked against sscanf too, and then seeded random lines compared with sscanf for all
// four formats of the database lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "loader/line_scan.h"
#include "support/scan_oracle.h"

namespace {

// The fields point into `line`, which must outlive them.
ScannedLine Scan(const std::string& line, LineFormat format, int& count) {
    ScannedLine fields;
    fields.paramInt1 = 0x5eed;
    fields.paramDouble1 = -12345.5;
    count = db_ScanLine(line.data(), line.data() + line.size(), format, fields);
    return fields;
}

std::string Text(const ScannedText& field) {
    return std::string(field.text, field.length);
}

uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(LineScanTest, AccountTypesReadAsTheIntegerConversionReadsThem) {
    const struct {
        const char* line;
        int count;
        int type;
        const char* next;  // the account number field that follows
    } cases[] = {
        {"AddAccount 1 0x2 z", 4, 2, "z"},
        {"AddAccount 1 0X1f z", 4, 31, "z"},
        {"AddAccount 1 -0x5 z", 4, -5, "z"},
        {"AddAccount 1 010 z", 4, 8, "z"},
        {"AddAccount 1 +7 z", 4, 7, "z"},
        // The number ends where it cannot go on; the next field starts right there.
        {"AddAccount 1 08 z", 4, 0, "8"},
        {"AddAccount 1 3-1", 4, 3, "-1"},
        {"AddAccount 1 00x5", 4, 0, "x5"},
        // After 0x that no hexadecimal digit follows, the x is gone and the number is 0.
        {"AddAccount 1 0xg", 4, 0, "g"},
        {"AddAccount 1 0x z", 4, 0, "z"},
        {"AddAccount 1 +0x z", 4, 0, "z"},
        // Past an int: the low 32 bits of the long; past a long: LONG_MAX or LONG_MIN.
        {"AddAccount 1 99999999999 z", 4, 1215752191, "z"},
        {"AddAccount 1 2147483648 z", 4, INT32_MIN, "z"},
        {"AddAccount 1 4294967298 z", 4, 2, "z"},
        {"AddAccount 1 0xffffffff z", 4, -1, "z"},
        {"AddAccount 1 99999999999999999999 z", 4, -1, "z"},
        {"AddAccount 1 -9223372036854775808 z", 4, 0, "z"},
        {"AddAccount 1 -99999999999999999999 z", 4, 0, "z"},
        // No number: the count stops before it.
        {"AddAccount 1 - z", 2, 0x5eed, nullptr},
        {"AddAccount 1 x1 z", 2, 0x5eed, nullptr},
        {"AddAccount 1 \xd9\xa3 z", 2, 0x5eed, nullptr},
        {"AddAccount 1", 2, 0x5eed, nullptr},
        {"AddAccount 1 7", 3, 7, nullptr},
    };
    for (const auto& c : cases) {
        const std::string line = c.line;
        SCOPED_TRACE(line);
        int count = 0;
        const ScannedLine fields = Scan(line, LineFormat::AddAccount, count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(fields.paramInt1, c.type);
        if (c.next != nullptr) {
            EXPECT_EQ(Text(fields.param2), c.next);
        }
        EXPECT_EQ(scan_oracle::Difference(line, LineFormat::AddAccount), "");
    }
}

TEST(LineScanTest, AmountsReadAsTheFloatingConversionReadsThem) {
    const double inf = HUGE_VAL;
    const struct {
        const char* amount;
        int count;
        double value;
    } cases[] = {
        {"1250.75", 4, 1250.75},
        {"-80.00", 4, -80.0},
        {"+.5", 4, 0.5},
        {"1.5e2", 4, 150.0},
        {"2.5E-1", 4, 0.25},
        {"1,250.00", 4, 1.0},
        {"1e5e5", 4, 100000.0},
        {"1e", 4, 1.0},
        {"1e+x", 4, 1.0},
        {"1.e5", 4, 100000.0},
        {"-0", 4, -0.0},
        {"0x1p4", 4, 16.0},
        {"0X1.8P1", 4, 3.0},
        {"0x1e+5", 4, 30.0},
        {"-0x.", 4, -0.0},
        {"0x1p-1074", 4, DBL_TRUE_MIN},
        {"1e-400", 4, 0.0},
        {"-1e-400", 4, -0.0},
        {"1e999", 4, inf},
        {"-1e400", 4, -inf},
        {"inf", 4, inf},
        {"-Infinity", 4, -inf},
        {"INFINITYx", 4, inf},
        {"infx", 4, inf},
        // Plain decimals on both sides of fifteen digits, the most that are read exactly.
        {"0.1", 4, 0.1},
        {"5.", 4, 5.0},
        {"-0.000", 4, -0.0},
        {"123456789012345", 4, 123456789012345.0},
        {".000000000000001", 4, 1e-15},
        {"99999999999999.9", 4, 99999999999999.9},
        {"9007199254740993", 4, 9007199254740992.0},
        {"0.30000000000000004", 4, 0.30000000000000004},
        // No number.
        {"$5", 3, -12345.5},
        {".", 3, -12345.5},
        {"-.", 3, -12345.5},
        {"e5", 3, -12345.5},
        {"0x", 3, -12345.5},
        {"-0x", 3, -12345.5},
        {"0xp1", 3, -12345.5},
        {"infin", 3, -12345.5},
        {"nax", 3, -12345.5},
        {"-", 3, -12345.5},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("AddCash 1 2 ") + c.amount;
        SCOPED_TRACE(line);
        int count = 0;
        const ScannedLine fields = Scan(line, LineFormat::Amount, count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Bits(fields.paramDouble1), Bits(c.value)) << fields.paramDouble1;
        EXPECT_EQ(scan_oracle::Difference(line, LineFormat::Amount), "");
    }
    // NaN: the quiet NaN that strtod gives for "nan", whatever follows the letters.
    for (const char* nan : {"nan", "NaN(1)", "nanq", "-nan"}) {
        const std::string line = std::string("AddCheque 1 2 ") + nan;
        SCOPED_TRACE(line);
        int count = 0;
        const ScannedLine fields = Scan(line, LineFormat::Amount, count);
        EXPECT_EQ(count, 4);
        EXPECT_TRUE(std::isnan(fields.paramDouble1));
        EXPECT_EQ(std::signbit(fields.paramDouble1), nan[0] == '-');
        EXPECT_EQ(scan_oracle::Difference(line, LineFormat::Amount), "");
    }
}

TEST(LineScanTest, TextFieldsEndAtTheSixWhitespaceBytesOnly) {
    int count = 0;
    const std::string spaced = " \t\v\fAddCustomer\r12345678\n1234 rest";
    ScannedLine fields = Scan(spaced, LineFormat::AddCustomer, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Text(fields.keyword), "AddCustomer");
    EXPECT_EQ(Text(fields.param1), "12345678");
    EXPECT_EQ(Text(fields.param2), "1234");
    // A no-break space and a next-line byte are characters like any other in the C locale.
    const std::string odd = "AddCustomer 1234\xa0"
                            "5678 12\x85"
                            "34";
    fields = Scan(odd, LineFormat::AddCustomer, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Text(fields.param1), "1234\xa0"
                                   "5678");
    EXPECT_EQ(Text(fields.param2), "12\x85"
                                   "34");
    // Nothing but whitespace is the end of input before the first field.
    for (const char* blank : {"", " ", "\t\r\n\v\f "}) {
        Scan(blank, LineFormat::Keyword, count);
        EXPECT_EQ(count, -1);
        Scan(blank, LineFormat::Amount, count);
        EXPECT_EQ(count, -1);
    }
    Scan("AddCustomer 12345678", LineFormat::AddCustomer, count);
    EXPECT_EQ(count, 2);
}

// Lines from pieces that decide how a field is read (signs, prefixes, letters of nan and inf,
// exponents, whitespace of every kind) mixed with random bytes, under every format.
// Decimals of 1 to 20 digits with the point anywhere or nowhere, signed or not: the same double
// as sscanf's, bit for bit.
TEST(LineScanTest, SeededPlainDecimalsReadAsSscanfReadsThem) {
    std::mt19937 random(20261222);
    for (int i = 0; i < 100000; ++i) {
        std::string amount;
        const unsigned sign = random() % 3;
        if (sign == 1) amount += '-';
        if (sign == 2) amount += '+';
        const unsigned digits = 1 + random() % 20;
        const unsigned point = random() % (digits + 2);  // digits + 1: no point
        for (unsigned d = 0; d < digits; ++d) {
            if (d == point) amount += '.';
            amount += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) amount += '.';
        const std::string line = "AddCash 1 2 " + amount;
        ASSERT_EQ(scan_oracle::Difference(line, LineFormat::Amount), "") << line;
    }
}

TEST(LineScanTest, SeededLinesReadAsSscanfReadsThem) {
    const char* const pieces[] = {"AddCash",    "AddAccount",
                                  "12345678",   "123456789012",
                                  " ",          "\t",
                                  "\n",         "\r",
                                  "\v",         "\f",
                                  "0",          "1",
                                  "7",          "8",
                                  "9",          "00",
                                  "0x",         "0X",
                                  "x",          "-",
                                  "+",          ".",
                                  "e",          "E",
                                  "p",          "P",
                                  "e+",         "e-",
                                  "p-",         "nan",
                                  "NaN(",       ")",
                                  "inf",        "INFINITY",
                                  "infin",      "in",
                                  "a",          "f",
                                  "g",          "1e999",
                                  "1e-400",     "99999999999999999999",
                                  "4294967296", "$",
                                  ",",          "\xa0",
                                  "\x85"};
    const size_t kinds = sizeof pieces / sizeof pieces[0];
    std::mt19937 random(20240611);
    for (int i = 0; i < 100000; ++i) {
        std::string line = random() % 4 == 0 ? "" : "K f ";
        for (unsigned n = random() % 10; n > 0; --n) {
            if (random() % 8 == 0)
                line += static_cast<char>(1 + random() % 255);
            else
                line += pieces[random() % kinds];
        }
        for (const LineFormat format : scan_oracle::kFormats) {
            const std::string difference = scan_oracle::Difference(line, format);
            ASSERT_EQ(difference, "")
                << "format " << static_cast<int>(format) << ", line [" << line << "]";
        }
    }
}

}  // namespace
