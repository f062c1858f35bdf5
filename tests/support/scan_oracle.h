// The line scanner checked against sscanf, its reference, for the unit tests and the fuzz
// target alike: the same field count, texts, integer, amount bits and end for one line.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "loader/line_scan.h"

namespace scan_oracle {

inline constexpr LineFormat kFormats[] = {LineFormat::Keyword, LineFormat::AddCustomer,
                                          LineFormat::AddAccount, LineFormat::Amount};

// What sscanf reads from the line (its text ends at its first NUL) with the format's conversions.
struct Reference {
    int read = 0;
    std::string keyword, param1, param2;
    int paramInt1 = 0x5eed;
    double paramDouble1 = -12345.5;
    int consumed = -1;  // "%n" after the last field; -1 unless every field was read
};

inline Reference Sscanf(const std::string& line, LineFormat format) {
    const size_t room = line.size() + 1;
    std::string keyword(room, '\0'), param1(room, '\0'), param2(room, '\0');
    Reference ref;
    const char* text = line.c_str();
    switch (format) {
        case LineFormat::Keyword:
            ref.read = std::sscanf(text, "%s%n", keyword.data(), &ref.consumed);
            break;
        case LineFormat::AddCustomer:
            ref.read = std::sscanf(text, "%s %s %s%n", keyword.data(), param1.data(), param2.data(),
                                   &ref.consumed);
            break;
        case LineFormat::AddAccount:
            ref.read = std::sscanf(text, "%s %s %i %s%n", keyword.data(), param1.data(),
                                   &ref.paramInt1, param2.data(), &ref.consumed);
            break;
        case LineFormat::Amount:
            ref.read = std::sscanf(text, "%s %s %s %lf%n", keyword.data(), param1.data(),
                                   param2.data(), &ref.paramDouble1, &ref.consumed);
            break;
    }
    ref.keyword = keyword.c_str();
    ref.param1 = param1.c_str();
    ref.param2 = param2.c_str();
    return ref;
}

inline int FieldsOf(LineFormat format) {
    return format == LineFormat::Keyword ? 1 : format == LineFormat::AddCustomer ? 3 : 4;
}

// Empty when db_ScanLine reads the line as sscanf does; otherwise what differs.
inline std::string Difference(const std::string& line, LineFormat format) {
    const Reference ref = Sscanf(line, format);
    ScannedLine scanned;
    scanned.paramInt1 = 0x5eed;
    scanned.paramDouble1 = -12345.5;
    const char* text = line.c_str();
    const int count = db_ScanLine(text, text + std::strlen(text), format, scanned);
    auto text_of = [](const ScannedText& field) { return std::string(field.text, field.length); };
    char numbers[128];
    if (count != ref.read) {
        std::snprintf(numbers, sizeof numbers, "field count %d, sscanf %d", count, ref.read);
        return numbers;
    }
    if (ref.read >= 1 && text_of(scanned.keyword) != ref.keyword) return "keyword";
    if (format != LineFormat::Keyword && ref.read >= 2 && text_of(scanned.param1) != ref.param1) {
        return "param1";
    }
    const int param2Field = format == LineFormat::AddAccount ? 4 : 3;
    if (format != LineFormat::Keyword && ref.read >= param2Field &&
        text_of(scanned.param2) != ref.param2) {
        return "param2";
    }
    if (scanned.paramInt1 != ref.paramInt1) {
        std::snprintf(numbers, sizeof numbers, "paramInt1 %d, sscanf %d", scanned.paramInt1,
                      ref.paramInt1);
        return numbers;
    }
    if (std::memcmp(&scanned.paramDouble1, &ref.paramDouble1, sizeof(double)) != 0) {
        std::snprintf(numbers, sizeof numbers, "amount %a, sscanf %a", scanned.paramDouble1,
                      ref.paramDouble1);
        return numbers;
    }
    if (ref.read == FieldsOf(format) && scanned.end - text != ref.consumed) {
        std::snprintf(numbers, sizeof numbers, "end %td, sscanf %d", scanned.end - text,
                      ref.consumed);
        return numbers;
    }
    return "";
}

}  // namespace scan_oracle
