// Reading the fields of a database line as the formatted-input conversions "%s", "%i" and "%lf"
// read them in the C locale: the same field count, the same texts, the same numbers to the bit,
// and the same place where each field ends, at a fraction of sscanf's cost. sscanf stays the
// reference: a unit test and a fuzz target compare the two on every line they can make.
//
// Every function reads the text [at, end). A field is skipped over leading whitespace (space,
// tab, line feed, vertical tab, form feed, carriage return) exactly as the conversions skip it.
// REQUIRES: the text holds no NUL byte (a line's text ends at its first NUL, as for sscanf).
#pragma once

#include <cstddef>

// A text field: where it starts in the line and how many bytes it has (never 0).
struct ScannedText {
    const char* text = nullptr;
    size_t length = 0;
};

// "%s": a run of bytes up to the next whitespace. False when only whitespace is left.
bool ScanText(const char*& at, const char* end, ScannedText& field);

// "%i": an optional sign, then decimal digits, or octal after a leading 0, or hexadecimal after
// 0x or 0X; it ends at the first character that cannot continue it (after "0x" that cannot
// go on, the number is 0 and the x is consumed). The value is what the conversion stores: the
// number as a long, held at LONG_MIN or LONG_MAX past that range, then cut to an int's low 32
// bits. False, with `at` and `value` untouched, when no number is there.
bool ScanInteger(const char*& at, const char* end, int& value);

// "%lf": an optional sign, then a decimal number with an optional point and exponent, or a
// hexadecimal one after 0x with a binary exponent after p, or nan, inf or infinity in any letter
// case. The value is the double nearest to what was read (an infinity past the largest double,
// 0 or a subnormal below the smallest). False, with `at` and `value` untouched, when no number
// is there.
bool ScanAmount(const char*& at, const char* end, double& value);

// The formats of the database lines.
enum class LineFormat {
    Keyword,      // "%s"
    AddCustomer,  // "%s %s %s"
    AddAccount,   // "%s %s %i %s"
    Amount,       // "%s %s %s %lf" (AddCheque, AddCash)
};

// The fields of a line in the order of its format; those not read stay as they were.
struct ScannedLine {
    ScannedText keyword;
    ScannedText param1;
    ScannedText param2;
    int paramInt1 = 0;
    double paramDouble1 = 0.0;
    // Where the last field read ends (what "%n" at the end of the format would give when every
    // field is read).
    const char* end = nullptr;
};

// Reads the line's text [begin, end) with the format and returns what sscanf returns for it:
// the number of fields read, or -1 (EOF) when the text holds nothing but whitespace.
int db_ScanLine(const char* begin, const char* end, LineFormat format, ScannedLine& fields);

// The same for a line whose keyword, fields.keyword, was read with ScanText and ends at `at`:
// db_ScanLine is ScanText of the keyword and then this, so a reader that needs the keyword
// first reads it only once.
int db_ScanAfterKeyword(const char* at, const char* end, LineFormat format, ScannedLine& fields);
