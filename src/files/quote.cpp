#include "files/quote.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool Printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

// Bytes with a meaning of their own inside double quotes, in C and in the shell alike.
bool SpecialInDoubleQuotes(char byte) {
    return std::strchr("\"$`\\!", byte) != nullptr;
}

// The C escape of a byte that is not printable.
void AppendEscape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte));
    out += octal;
}

}  // namespace

std::string files_Quote(const char* text) {
    return files_Quote(std::string_view(text));
}

namespace {

// `text` between two `quote` characters. Appended piece by piece: "'" + std::string(text) makes
// g++ 12 at -O3 warn of an overlap that cannot happen (-Wrestrict).
std::string Enclosed(char quote, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    out += text;
    out += quote;
    return out;
}

}  // namespace

std::string files_Quote(std::string_view text) {
    bool allPrintable = true;
    bool singleQuote = false;
    bool doubleQuotable = true;
    for (const char byte : text) {
        if (!Printable(static_cast<unsigned char>(byte))) allPrintable = false;
        if (byte == '\'') singleQuote = true;
        if (SpecialInDoubleQuotes(byte)) doubleQuotable = false;
    }
    if (allPrintable && !singleQuote) return Enclosed('\'', text);
    if (allPrintable && doubleQuotable) return Enclosed('"', text);
    // Printable runs in single quotes; a single quote as '\''; a run of other bytes as $'...'.
    std::string out = "'";
    bool endsInEscapes = false;
    for (size_t at = 0; at < text.size();) {
        endsInEscapes = false;
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\'') {
            out += "'\\''";
            ++at;
        } else if (Printable(byte)) {
            out += text[at++];
        } else {
            out += "'$'";
            while (at < text.size() && !Printable(static_cast<unsigned char>(text[at]))) {
                AppendEscape(out, static_cast<unsigned char>(text[at++]));
            }
            out += "''";
            endsInEscapes = true;
        }
    }
    // No empty '' after a last run of escapes.
    if (endsInEscapes) {
        out.pop_back();
    } else {
        out += "'";
    }
    return out;
}

namespace {

// The length of the whole UTF-8 character at the start of `text` that is no control, or 0: an
// ASCII byte, a byte that begins no character, a sequence cut short or too long for its value,
// a surrogate, a value past U+10FFFF, or a C1 control.
size_t PrintableCharacterAt(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t value = 0;
    if (byte >= 0xc2 && byte <= 0xdf) {
        length = 2;
        value = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
        length = 3;
        value = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
        length = 4;
        value = byte & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        value = value << 6 | (next & 0x3f);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10ffff) return 0;
    if (value >= 0xd800 && value <= 0xdfff) return 0;
    if (value <= 0x9f) return 0;
    return length;
}

}  // namespace

std::string files_NameAsIs(const char* name) {
    const std::string_view text(name);
    for (size_t at = 0; at < text.size();) {
        if (Printable(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        const size_t length = PrintableCharacterAt(text.substr(at));
        if (length == 0) return files_Quote(text);
        at += length;
    }
    return std::string(text);
}
