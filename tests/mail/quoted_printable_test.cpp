/*
 * Tests for the streaming quoted-printable encoder: fixed encodings for single cases, a long
 * HTML-like text fed in 1024-byte pieces and checked by a small decoder written in the test, and
 * random texts cut at many points compared with their one-piece encoding and with the
 * string-target form. Text goes in through Append in any number of pieces, and Finish ends it.
 * Finish is needed because a trailing blank or CR can only be encoded once the next byte or the
 * end is known, as "a " giving "a=20" and "ab " then "c" giving "ab c" show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/quoted_printable.h"

namespace paginor {
namespace {

// The text encoded in the given pieces.
std::string encode(const std::vector<std::string>& pieces) {
    std::string out;
    // The sink lambda appends each chunk the encoder writes to out.
    QuotedPrintableEncoder encoder([&](std::string_view bytes) { out += bytes; });
    for (const auto& piece : pieces) {
        encoder.Append(piece);
    }
    encoder.Finish();
    return out;
}

TEST(QuotedPrintable, Encodings) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    // A soft break's "=" counts toward the 76-character line, so 80 x's give 75, then "=" and
    // CRLF, then the last 5.
    const std::string eighty(80, 'x');
    const Case cases[] = {
        {"equals sign", {"a=b"}, "a=3Db"},
        {"line break kept", {"ab\r\ncd\r\n"}, "ab\r\ncd\r\n"},
        {"80 characters: one soft break after 75",
         {eighty},
         std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        {"blanks inside a line stay", {"a b\tc"}, "a b\tc"},
        {"blank before a line end", {"a \r\nb"}, "a=20\r\nb"},
        {"tab before a line end", {"a\t\r\n"}, "a=09\r\n"},
        {"two blanks before a line end", {"a  \r\n"}, "a =20\r\n"},
        {"blank at the end of the part", {"a "}, "a=20"},
        {"lone CR", {"a\rb"}, "a=0Db"},
        {"lone LF", {"a\nb"}, "a=0Ab"},
        {"CR at the end of the part", {"a\r"}, "a=0D"},
        {"bytes from 127 up and controls", {"\x7F\xE9\x01"}, "=7F=E9=01"},
        {"CR LF split across pieces", {"ab\r", "\ncd"}, "ab\r\ncd"},
        {"blank before a split CR LF", {"ab ", "\r", "\n"}, "ab=20\r\n"},
        {"blank then text in the next piece", {"ab ", "c"}, "ab c"},
        {"encoded item not cut by a soft break",
         {std::string(74, 'x') + "="},
         std::string(74, 'x') + "=\r\n=3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.pieces), c.expected);
    }
}

// Pieces of 1024 bytes, as the sheets are read back, keep the line length running: no encoded
// line passes 76 characters, and decoding gives the input back.
TEST(QuotedPrintable, LinesStayShortAcrossPieces) {
    std::string input;
    for (int i = 0; i < 600; ++i) {
        // The 0xE9 byte, the "=" signs and a blank before CRLF on every fifth item put escapes
        // across piece edges.
        input += "<td class=tbz" + std::to_string(i % 7) + " >caf\xE9 = " + std::to_string(i) +
                 (i % 5 == 0 ? " \r\n" : "");
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < input.size(); at += 1024) {
        pieces.push_back(input.substr(at, 1024));
    }
    const std::string encoded = encode(pieces);
    std::string decoded;
    std::size_t lineStart = 0;
    // The decoder requires each CR to be followed by LF, each line to stay within 76 characters
    // and no line to end in a blank.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r') {
            ASSERT_LT(i + 1, encoded.size());
            ASSERT_EQ(encoded[i + 1], '\n');
            EXPECT_LE(i - lineStart, 76u);
            EXPECT_NE(encoded[i - 1], ' ');
            // The "=" of a soft break was already appended by the plain-byte branch, so it is
            // popped off rather than adding a line break.
            if (encoded[i - 1] == '=') {
                decoded.pop_back();  // a soft break
            } else {
                decoded += "\r\n";
            }
            lineStart = i + 2;
            ++i;
        } else if (encoded[i] == '=' && i + 2 < encoded.size() && encoded[i + 1] != '\r') {
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += encoded[i];
        }
    }
    // The last line, which has no CRLF after it, is checked against the limit as well.
    EXPECT_LE(encoded.size() - lineStart, 76u);
    EXPECT_EQ(decoded, input);
}

// However a text is cut into pieces, and whether the encoder writes through a sink or onto a
// string, the encoding is that of the whole text at once.
TEST(QuotedPrintable, PiecesAndTargetsDoNotChangeTheEncoding) {
    // The alphabet favours blanks, tabs, CR, LF, "=" and an 8-bit byte, the bytes whose encoding
    // depends on what follows them.
    static const char kBytes[] = {'a', ' ', '\t', '\r', '\n', '=', '\xE9', 'b', ' ', '\r'};
    unsigned seed = 7;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        for (int i = 0; i < 90; ++i) {
            // A fixed seed makes every run draw the same 40 texts of 90 bytes.
            seed = seed * 1103515245u + 12345u;
            text += kBytes[(seed >> 16) % sizeof kBytes];
        }
        const std::string whole = encode({text});
        // The cuts step by 3 and 7 and include empty first, middle and last pieces.
        for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
            for (std::size_t second = cut; second <= text.size(); second += 7) {
                const std::vector<std::string> pieces = {
                    text.substr(0, cut), text.substr(cut, second - cut), text.substr(second)};
                ASSERT_EQ(encode(pieces), whole) << "cut at " << cut << " and " << second;
                std::string onto = "kept";
                // The string-target encoder appends after what the string already holds, so "kept"
                // must stay in front of the output.
                QuotedPrintableEncoder encoder(onto);
                for (const std::string& piece : pieces) {
                    encoder.Append(piece);
                }
                encoder.Finish();
                ASSERT_EQ(onto, "kept" + whole);
            }
        }
    }
}

}  // namespace
}  // namespace paginor
