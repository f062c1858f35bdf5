// Numbers for the record dump written as printf writes them ("%.6f" as "%lf" does, "%.2f",
// "%i"), byte for byte, without interpreting a format for each of them. snprintf stays the
// reference: a unit test and a fuzz target compare the two over ordinary amounts and over
// every kind of bit pattern.
#pragma once

#include <cstddef>

// The most bytes FormatFixed writes with a precision of at most 6: the largest doubles have 309
// digits before the point.
constexpr size_t kFixedRoom = 320;

// Writes at `out` what printf("%.*f", precision, value) prints, for a precision of 0 to 6,
// without a terminator; returns the end. Infinities and NaNs come out as printf's "inf",
// "-inf", "nan" and "-nan".
char* FormatFixed(char* out, double value, int precision);

// The most bytes FormatInteger writes.
constexpr size_t kIntegerRoom = 11;

// Writes at `out` what printf("%i", value) prints, without a terminator; returns the end.
char* FormatInteger(char* out, int value);
