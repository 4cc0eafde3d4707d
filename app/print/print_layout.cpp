/*
 * Turns a printer's media entry and the user's margin texts into a page layout in millimetres, and
 * builds the texts that the print dialog and the page stamp show. ParseInches reads each margin
 * text. MakePageLayout raises each margin to the paper's hardware margin and to the header or
 * footer band, then shrinks opposite pairs so that an inch of the paper stays printable.
 * ReadableScaleNote runs MakePageLayout for both orientations to compare the scales they give.
 * FindMedia and FindMediaByPrefix match paper names, and ExpandHeaderFooter splits a header or
 * footer template into left, centre and right parts.
 */
#include "app/print/print_layout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/text_scan.h"

namespace paginor {

namespace {

// Media sizes are in hundredths of a millimetre, so dividing by 100 gives millimetres; the band
// below works out to 18 points, which is 6.35 mm.
constexpr double kMillimetresPerInch = 25.4;
// At least this much of the paper stays printable between opposite margins.
constexpr double kMinPrintableMm = 25.4;
// The room a header or footer line of 9 points takes, with as much again around it.
constexpr double kLineBandMm = 18 * 25.4 / 72;

// Folds only ASCII A to Z; every other byte must match exactly.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// Example: " 0,5 " gives 0.5. "1.2.3" leaves ".3" unread and "-1" is negative, so both give 0.
double ParseInches(const std::string& text) {
    std::string number = text;
    std::replace(number.begin(), number.end(), ',', '.');
    const auto first = number.find_first_not_of(' ');
    if (first == std::string::npos)
        return 0;
    // Only plain decimal numbers: no exponents, no hexadecimal, no "inf".
    if (number.find_first_not_of("0123456789.- ") != std::string::npos)
        return 0;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(number.c_str() + first, &end);
    if (errno != 0 || end == number.c_str() + first ||
        std::string(end).find_first_not_of(' ') != std::string::npos || !std::isfinite(value) ||
        value < 0)
        return 0;
    return value;
}

// The first entry in the printer's order wins; an empty paper never matches anything, not even
// empty names.
int FindMedia(const std::vector<PrinterMedia>& media, const std::string& paper) {
    if (paper.empty())
        return -1;
    for (std::size_t i = 0; i < media.size(); ++i) {
        const PrinterMedia& m = media[i];
        if (equalIgnoringCase(m.pwgName, paper) || equalIgnoringCase(m.ppdName, paper) ||
            equalIgnoringCase(m.displayName, paper))
            return static_cast<int>(i);
    }
    return -1;
}

// A prefix match on an earlier entry wins over an exact match on a later one; PWG names are tried
// only in the exact fallback.
int FindMediaByPrefix(const std::vector<PrinterMedia>& media, const std::string& text) {
    if (text.empty())
        return -1;
    for (std::size_t i = 0; i < media.size(); ++i) {
        if (startsWithNoCase(MediaShortName(media[i]), text) ||
            startsWithNoCase(media[i].displayName, text))
            return static_cast<int>(i);
    }
    return FindMedia(media, text);
}

std::string MediaShortName(const PrinterMedia& media) {
    if (!media.ppdName.empty())
        return media.ppdName;
    return media.displayName.empty() ? media.pwgName : media.displayName;
}

PdfPageLayout MakePageLayout(const PrinterMedia& media, bool landscape, const MarginTexts& margins,
                             bool header, bool footer) {
    PdfPageLayout layout;
    layout.landscape = landscape;
    const double width = media.width / 100.0;
    const double length = media.length / 100.0;
    // Hardware margins as the paper stands; landscape turns the portrait page by 90 degrees.
    double hardLeft = media.left / 100.0, hardRight = media.right / 100.0;
    double hardTop = media.top / 100.0, hardBottom = media.bottom / 100.0;
    // Turning the sheet makes the portrait bottom margin the left one, the top the right, the left
    // the top and the right the bottom.
    if (landscape) {
        layout.width = length;
        layout.height = width;
        const double left = hardLeft, right = hardRight, top = hardTop, bottom = hardBottom;
        hardLeft = bottom;
        hardRight = top;
        hardTop = left;
        hardBottom = right;
    } else {
        layout.width = width;
        layout.height = length;
    }
    // A typed "0,5" gives 12.7 mm over a 4 mm hardware margin; a typed "0" keeps the 4 mm.
    const auto margin = [](const std::string& text, double hardware) {
        return std::max(ParseInches(text) * kMillimetresPerInch, hardware);
    };
    layout.left = margin(margins.left, hardLeft);
    layout.right = margin(margins.right, hardRight);
    layout.top = margin(margins.top, hardTop);
    layout.bottom = margin(margins.bottom, hardBottom);
    // The band counts from the hardware top: with hardTop at 4 mm, the top margin is at least
    // 10.35 mm.
    if (header)
        layout.top = std::max(layout.top, hardTop + kLineBandMm);
    if (footer)
        layout.bottom = std::max(layout.bottom, hardBottom + kLineBandMm);
    // These are kept before fitting, so they hold the hardware values even when the margins shrink
    // below.
    layout.hardTop = hardTop;
    layout.hardBottom = hardBottom;
    // Scales a pair by one factor so it fits the size less an inch. On 210 mm paper, margins of
    // 100 and 100 become about 92.3 each; paper an inch wide or less gets 0 and 0.
    const auto fit = [](double& a, double& b, double size) {
        const double room = size - kMinPrintableMm;
        if (a + b <= room)
            return;
        const double scale = room > 0 ? room / (a + b) : 0;
        a *= scale;
        b *= scale;
    };
    fit(layout.left, layout.right, layout.width);
    fit(layout.top, layout.bottom, layout.height);
    return layout;
}

// Reset first so that every early return leaves -1.
std::string ReadableScaleNote(double pageWidth, const PrinterMedia& media, int orientation,
                              const MarginTexts& margins, bool header, bool footer, int& better) {
    better = -1;
    if (pageWidth <= 0 || media.width <= 0 || media.length <= 0)
        return {};
    const auto scale = [&](int turn) {
        const PdfPageLayout layout = MakePageLayout(media, turn == 1, margins, header, footer);
        // Converts millimetres to pixels at 96 per inch. A printable 190 mm is about 718 px, so a
        // 1000 px page scales to 0.718; the scale is capped at 1.
        const double printable = (layout.width - layout.left - layout.right) * 96 / 25.4;
        return std::min(1.0, printable / pageWidth);
    };
    const int turn = orientation == 1 ? 1 : 0;
    const double now = scale(turn);
    if (now >= kReadableScale)
        return {};
    const char* names[] = {"Portrait", "Landscape"};
    const double other = scale(1 - turn);
    // Percentages are truncated, so 0.718 reads as 71 %.
    const auto percent = [](double value) { return std::to_string(static_cast<int>(value * 100)); };
    std::string note = "This page is " + std::to_string(static_cast<long>(pageWidth + 0.5)) +
                       " pixels wide: on " + MediaShortName(media) + " " + names[turn] +
                       " it prints at " + percent(now) + " % of its size, too small to read well. ";
    if (other >= kReadableScale) {
        better = 1 - turn;
        return note + names[1 - turn] + " holds it at " + percent(other) + " %.";
    }
    return note + "Neither orientation of this paper holds it at " + percent(kReadableScale) +
           " % or more: a larger paper does.";
}

// A lone '&' at the end stays as it is, and an unknown code keeps both characters. "&w&b&p of &P"
// on page 2 of 5 gives the title on the left and "2 of 5" in the centre.
HeaderFooterLine ExpandHeaderFooter(const std::string& text, const HeaderFooterFields& fields) {
    HeaderFooterLine line;
    std::string* part = &line.left;
    int breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&' || i + 1 == text.size()) {
            *part += text[i];
            continue;
        }
        const char code = text[++i];
        switch (code) {
            case 'w':
                *part += fields.title;
                break;
            case 'u':
                *part += fields.address;
                break;
            case 'd':
                *part += fields.shortDate;
                break;
            case 'D':
                *part += fields.longDate;
                break;
            case 't':
                *part += fields.time;
                break;
            case 'T':
                *part += fields.time24;
                break;
            case 'p':
                *part += std::to_string(fields.page);
                break;
            case 'P':
                *part += std::to_string(fields.pages);
                break;
            case '&':
                *part += '&';
                break;
            // A third or later &b keeps writing to the right part.
            case 'b':
                ++breaks;
                part = breaks == 1 ? &line.center : &line.right;
                break;
            default:
                *part += '&';
                *part += code;
                break;
        }
    }
    return line;
}

}  // namespace paginor
