/*
 * Formats the text pieces of sheet parts: column letters, cell references, integers and decimals,
 * escaped cell text and attribute text, and column widths in pixels. The char* writers fill a
 * buffer the caller sizes and return the end of what they wrote, and the append functions wrap
 * them with a stack buffer. number and integer wrap those in turn for callers that want a string.
 */
#include "convert/write/xlsx/part_text.h"

#include <charconv>

#include "convert/read/character_references.h"

namespace paginor::xlsx {

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_x" and four hexadecimal digits and "_": how workbooks write characters XML cannot hold.
bool looksEscaped(std::string_view text, std::size_t at) {
    // Needs seven characters from at: the underscore, x, four hex digits and a closing underscore.
    return at + 7 <= text.size() && text[at + 1] == 'x' && isHex(text[at + 2]) &&
           isHex(text[at + 3]) && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == '_';
}

}  // namespace

// Letters are base 26 with no zero digit. E.g. column 27: c = 28 gives B, then c = 1 gives A,
// written reversed as AB. At most four letters are written and no terminator.
char* writeColumnLetters(char* to, std::int32_t column) {
    char letters[4];
    int n = 0;
    // The n < 4 bound keeps letters within its four places for any column.
    for (std::int32_t c = column + 1; c > 0 && n < 4; c = (c - 1) / 26) {
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    }
    while (n > 0) {
        *to++ = letters[--n];
    }
    return to;
}

void appendInteger(std::string& out, std::int64_t value) {
    // Twenty-four characters hold any 64-bit value with its sign.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendCellReference(std::string& out, std::int32_t row, std::int32_t column) {
    char letters[4];
    out.append(letters, writeColumnLetters(letters, column));
    // Rows are zero-based, so one is added in 64 bits where it cannot overflow.
    appendInteger(out, std::int64_t{row} + 1);
}

char* formatNumber(char* to, double value) {
    // Amounts of up to six decimals: the fewest decimals that read back as the value, written
    // with integer arithmetic.
    constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    constexpr double kLargest = 1e15;
    const double magnitude = value < 0 ? -value : value;
    // Zero, NaN, very small and very large magnitudes skip the search and go straight to to_chars.
    if (magnitude < kLargest && magnitude >= 1e-6) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            const double scaled = magnitude * kPowers[decimals];
            // Past about 9e15 a scaled double no longer holds every integer exactly, so more
            // decimals cannot help.
            if (scaled >= 9e15) {
                break;
            }
            const auto whole = static_cast<std::int64_t>(scaled + 0.5);
            // Accepted only if dividing back gives exactly the magnitude. E.g. 0.1: with no
            // decimals whole is 0 and fails; with one it is 1, and 1/10 == 0.1, so "0.1" is
            // written.
            if (static_cast<double>(whole) / kPowers[decimals] != magnitude) {
                continue;
            }
            char* at = to;
            if (value < 0) {
                *at++ = '-';
            }
            const auto unit = static_cast<std::int64_t>(kPowers[decimals]);
            // Twenty characters fit any int64 quotient.
            at = std::to_chars(at, at + 20, whole / unit).ptr;
            if (decimals > 0) {
                *at++ = '.';
                // Fraction digits are written right to left so leading zeros stay: 1.05 is whole
                // 105, unit 100, giving 1 and "05".
                std::int64_t fraction = whole % unit;
                for (int d = decimals - 1; d >= 0; --d) {
                    at[d] = static_cast<char>('0' + fraction % 10);
                    fraction /= 10;
                }
                at += decimals;
            }
            return at;
        }
    }
    // No decimal count up to six reproduces the value, or it is out of range: to_chars gives its
    // shortest round-trip form.
    return std::to_chars(to, to + 32, value).ptr;
}

void appendNumber(std::string& out, double value) {
    char digits[32];
    out.append(digits, formatNumber(digits, value));
}

// A byte may become up to seven characters, as _x001F_, so the buffer must allow seven per input
// byte.
char* writeCellText(char* to, std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Writes a code as _x, four uppercase hex digits and _, e.g. 0x1B as _x001B_.
    auto escape = [&to](unsigned code) {
        std::memcpy(to, "_x", 2);
        to += 2;
        for (int shift = 12; shift >= 0; shift -= 4) {
            *to++ = kDigits[(code >> shift) & 0xF];
        }
        *to++ = '_';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The common case first: printable bytes with no markup or escape meaning copy as they
        // are.
        if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '_' && c != 0xEF) {
            *to++ = static_cast<char>(c);
        } else if (c == '&') {
            std::memcpy(to, "&amp;", 5);
            to += 5;
        } else if (c == '<') {
            std::memcpy(to, "&lt;", 4);
            to += 4;
        } else if (c == '>') {
            std::memcpy(to, "&gt;", 4);
            to += 4;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            escape(c);
        } else if (c == '_' && looksEscaped(text, i)) {
            // A literal underscore that starts an escape-like run is itself escaped, so _x0041_
            // becomes _x005F_x0041_ and reads back unchanged. Other underscores copy plainly.
            escape('_');
        } else if (c == 0xEF && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // U+FFFE and U+FFFF, which XML forbids.
            escape(0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1));
            // The two continuation bytes are consumed with the lead byte. A 0xEF byte that does
            // not start these two characters is copied.
            i += 2;
        } else {
            *to++ = static_cast<char>(c);
        }
    }
    return to;
}

// Bytes AppendMarkupEntity does not write are kept unless they are control characters other than
// tab, newline and carriage return, which are dropped rather than escaped.
void appendAttributeText(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (!AppendMarkupEntity(out, static_cast<unsigned char>(c)) &&
            (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')) {
            out += c;
        }
    }
}

std::string number(double value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

std::string integer(std::int64_t value) {
    std::string text;
    appendInteger(text, value);
    return text;
}

// Widths under one character scale at 12 pixels each, e.g. 0.5 gives 6, with no padding.
std::int32_t columnPixels(double width) {
    if (width < 1) {
        return static_cast<std::int32_t>(width * 12 + 0.5);
    }
    // Wider columns take 7 pixels a character plus 5, e.g. 10 gives 75.
    return static_cast<std::int32_t>(width * 7 + 0.5) + 5;
}

}  // namespace paginor::xlsx
