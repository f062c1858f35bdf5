#include "files/quote.h"

#include <cstdio>
#include <cstring>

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
    bool allPrintable = true;
    bool singleQuote = false;
    bool doubleQuotable = true;
    for (const char* at = text; *at != '\0'; ++at) {
        if (!Printable(static_cast<unsigned char>(*at))) allPrintable = false;
        if (*at == '\'') singleQuote = true;
        if (SpecialInDoubleQuotes(*at)) doubleQuotable = false;
    }
    if (allPrintable && !singleQuote) return std::string("'") + text + "'";
    if (allPrintable && doubleQuotable) return std::string("\"") + text + "\"";
    // Printable runs in single quotes; a single quote as '\''; a run of other bytes as $'...'.
    std::string out = "'";
    bool endsInEscapes = false;
    for (const char* at = text; *at != '\0';) {
        endsInEscapes = false;
        const unsigned char byte = static_cast<unsigned char>(*at);
        if (byte == '\'') {
            out += "'\\''";
            ++at;
        } else if (Printable(byte)) {
            out += *at++;
        } else {
            out += "'$'";
            while (*at != '\0' && !Printable(static_cast<unsigned char>(*at))) {
                AppendEscape(out, static_cast<unsigned char>(*at++));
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
