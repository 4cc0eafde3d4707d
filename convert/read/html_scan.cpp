/*
 * Scans HTML report text through raw pointers and never writes to it, so every returned pointer or
 * view points into the caller's text. IsTagNamed names the tag at a '<'; FindOpenTag, FindTagClose
 * and FindTableClose build on it to find tags. ForEachAttribute is the one attribute walker.
 * FindAttribute, FindAttributeOr, ParseCellSpanAlign, ParseWidthAttribute and ParseImgTag all read
 * through it, so they agree on quoting and let the first of equal names count. ParseDigits
 * saturates at a caller's limit instead of overflowing, and the span, width and font size readers
 * rely on that.
 */
#include "convert/read/html_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text_scan.h"

namespace paginor {

namespace {

// The same four blanks as TrimBlanks in the header.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads keyword.size() characters of text without knowing where text ends, so each caller first
// checks that that many lie in range: IsTagNamed and FindNoCaseInRangeLen by length, IsNamed by
// equal sizes.
bool EqualNoCase(const char* text, std::string_view keyword) {
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (FoldCase(text[i]) != FoldCase(keyword[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Needs '<' plus the whole name in range. For name "tr", "<tr>" and "<tr class=x>" match but
// "<track>" does not, because 'a' follows. Closing tags are asked for with the slash in the name
// ("/tr").
bool IsTagNamed(const char* lt, const char* end, std::string_view name) {
    if (end - lt < static_cast<std::ptrdiff_t>(name.size()) + 1 || *lt != '<' ||
        !EqualNoCase(lt + 1, name)) {
        return false;
    }
    const char* after = lt + 1 + name.size();
    // A name that runs up to the range end counts as a match, so a tag cut off by the range is
    // still named.
    return after == end || *after == '>' || *after == '/' || IsSpace(*after);
}

// Tests each '<' in turn, so the first opening wins, even one inside a comment.
const char* FindOpenTag(const char* start, const char* end, std::string_view name) {
    for (const char* p = start; p < end; ++p) {
        if (*p == '<' && IsTagNamed(p, end, name)) {
            return p;
        }
    }
    return nullptr;
}

// The first '>' after lt, quotes not considered. A range shorter than two characters cannot hold
// both '<' and '>'.
const char* FindTagClose(const char* lt, const char* end) {
    if (end - lt < 2) {
        return nullptr;
    }
    return static_cast<const char*>(
        std::memchr(lt + 1, '>', static_cast<std::size_t>(end - lt - 1)));
}

// Starts after `open`, so the table's own tag is not counted. In "<table><table></table></table>"
// the inner open raises depth to 1 and the first close lowers it to 0, so the second close, met at
// depth 0, is returned.
const char* FindTableClose(const char* open, const char* end) {
    int depth = 0;
    for (const char* p = open + 1; p < end; ++p) {
        if (*p != '<') {
            continue;
        }
        // A comment is skipped whole, so table tags written inside it do not change the depth.
        if (end - p >= 4 && std::string_view(p, 4) == "<!--") {
            const std::string_view rest(p + 4, static_cast<std::size_t>(end - p - 4));
            const std::size_t close = rest.find("-->");
            // An unclosed comment swallows the rest of the range, so the table never closes.
            if (close == std::string_view::npos) {
                return nullptr;
            }
            // Leaves p on the comment's final '>', and the loop's ++p steps past it.
            p += 4 + close + 2;
        } else if (IsTagNamed(p, end, "table")) {
            ++depth;
        } else if (IsTagNamed(p, end, "/table")) {
            if (depth == 0) {
                return p;
            }
            --depth;
        }
    }
    return nullptr;
}

namespace {

// Hands each attribute of the tag to take(name, attribute) in the order written, until take
// returns false.
template <typename Take>
void ForEachAttribute(const char* tagStart, const char* tagEnd, Take&& take) {
    // A missing or empty tag hands nothing to take.
    if (tagStart == nullptr || tagEnd == nullptr || tagEnd <= tagStart) {
        return;
    }
    // Skips the tag name, so the name itself is never taken for an attribute.
    const char* p = tagStart + 1;
    while (p < tagEnd && !IsSpace(*p) && *p != '/' && *p != '>') {
        ++p;
    }
    // The attributes one by one, as HTML reads them: a value in double quotes, in single quotes
    // or up to a blank or the tag's end; the first of equal names counts.
    while (p < tagEnd) {
        // A '/' is passed over like a blank, so the slash in "<br/>" or between attributes never
        // becomes an attribute name.
        while (p < tagEnd && (IsSpace(*p) || *p == '/')) {
            ++p;
        }
        if (p >= tagEnd || *p == '>') {
            break;
        }
        // The first character always joins the name, even a '=': in "<td =x>" the name is "=x".
        const char* nameStart = p++;  // a '=' first belongs to the name
        while (p < tagEnd && !IsSpace(*p) && *p != '/' && *p != '>' && *p != '=') {
            ++p;
        }
        const auto nameLength = static_cast<std::size_t>(p - nameStart);
        // Blanks may stand on both sides of '=': `width = 5` gives width the value "5".
        while (p < tagEnd && IsSpace(*p)) {
            ++p;
        }
        // An attribute written without '=' keeps these defaults: an empty value, no quote and
        // closed true.
        TagAttribute found;
        if (p < tagEnd && *p == '=') {
            ++p;
            while (p < tagEnd && IsSpace(*p)) {
                ++p;
            }
            const char* v = p;
            // A quoted value runs to its matching quote even past a '>'. When none follows, it
            // runs to tagEnd and `closed` turns false.
            if (p < tagEnd && (*p == '"' || *p == '\'')) {
                found.quote = *p;
                v = ++p;
                const void* shut =
                    std::memchr(v, found.quote, static_cast<std::size_t>(tagEnd - v));
                v = shut != nullptr ? static_cast<const char*>(shut) : tagEnd;
                found.closed = v < tagEnd;
            } else {
                // An unquoted value ends at the first blank or '>'.
                while (v < tagEnd && !IsSpace(*v) && *v != '>') {
                    ++v;
                }
            }
            found.value = std::string_view(p, static_cast<std::size_t>(v - p));
            // Steps over the closing quote only when one was found, so the next name starts after
            // it.
            p = found.closed && found.quote != 0 ? v + 1 : v;
        }
        if (!take(std::string_view(nameStart, nameLength), found)) {
            return;
        }
    }
}

bool IsNamed(std::string_view name, std::string_view keyword) {
    return name.size() == keyword.size() && EqualNoCase(name.data(), keyword);
}

}  // namespace

bool FindAttribute(const char* tagStart, const char* tagEnd, std::string_view name,
                   TagAttribute* attribute) {
    bool found = false;
    // Returning !found stops the walk at the first match, which makes the first of equal names
    // count.
    ForEachAttribute(tagStart, tagEnd, [&](std::string_view each, const TagAttribute& value) {
        if (IsNamed(each, name)) {
            *attribute = value;
            found = true;
        }
        return !found;
    });
    return found;
}

// The same search, with only the value kept and the quote details dropped.
bool FindAttribute(const char* tagStart, const char* tagEnd, std::string_view name,
                   std::string_view* value) {
    TagAttribute attribute;
    if (!FindAttribute(tagStart, tagEnd, name, &attribute)) {
        return false;
    }
    *value = attribute.value;
    return true;
}

// In `alt="a" title="b"` with preferred "title" and fallback "alt", alt is noted as 2 and the walk
// goes on. Then title is met, stores "b" and ends the walk with 1. *value is left untouched when 0
// is returned.
int FindAttributeOr(const char* tagStart, const char* tagEnd, std::string_view preferred,
                    std::string_view fallback, std::string_view* value) {
    int found = 0;
    std::string_view second;
    ForEachAttribute(tagStart, tagEnd, [&](std::string_view each, const TagAttribute& attribute) {
        if (IsNamed(each, preferred)) {
            *value = attribute.value;
            found = 1;
            return false;
        }
        // Only the first fallback is noted, and only while no preferred one has been seen.
        if (found == 0 && IsNamed(each, fallback)) {
            second = attribute.value;
            found = 2;
        }
        return true;
    });
    // The fallback is written only after the walk, because a later preferred name would have
    // replaced it.
    if (found == 2) {
        *value = second;
    }
    return found;
}

// Empty text, a sign or a blank gives -1. Clamping after each digit keeps value at or below limit,
// so value * 10 + 9 always fits in 64 bits. With limit 65535, "99999" gives 65535.
std::int32_t ParseDigits(std::string_view text, std::int32_t limit) {
    if (text.empty()) {
        return -1;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = std::min<std::int64_t>(value * 10 + (c - '0'), limit);
    }
    return static_cast<std::int32_t>(value);
}

// The walk ends once all three names are found. A span that is not all digits, or that is 0, keeps
// its default of 1, and a span above 65535 is cut to it. Alignment 0 means absent or unknown.
// Otherwise "left" gives 1 and "right" gives 3, swapped when rightToLeft, and center or middle
// gives 2.
CellSpanAlign ParseCellSpanAlign(const char* tagStart, const char* tagEnd, bool rightToLeft) {
    constexpr std::int32_t kSpanLimit = 65535;
    CellSpanAlign result;
    // One walk over the attributes; the first of equal names counts.
    std::string_view columnSpan;
    std::string_view rowSpan;
    std::string_view align;
    bool columnSpanFound = false;
    bool rowSpanFound = false;
    bool alignFound = false;
    ForEachAttribute(tagStart, tagEnd, [&](std::string_view name, const TagAttribute& attribute) {
        const auto first = [&](std::string_view keyword, bool& found, std::string_view& value) {
            if (!found && IsNamed(name, keyword)) {
                found = true;
                value = attribute.value;
            }
        };
        first("colspan", columnSpanFound, columnSpan);
        first("rowspan", rowSpanFound, rowSpan);
        first("align", alignFound, align);
        return !(columnSpanFound && rowSpanFound && alignFound);
    });
    if (columnSpanFound) {
        const std::int32_t span = ParseDigits(columnSpan, kSpanLimit);
        if (span >= 1) {
            result.columnSpan = span;
        }
    }
    if (rowSpanFound) {
        const std::int32_t span = ParseDigits(rowSpan, kSpanLimit);
        if (span >= 1) {
            result.rowSpan = span;
        }
    }
    if (alignFound) {
        if (IsNamed(align, "right")) {
            result.alignment = rightToLeft ? 1 : 3;
        } else if (IsNamed(align, "center") || IsNamed(align, "middle")) {
            result.alignment = 2;
        } else if (IsNamed(align, "left")) {
            result.alignment = rightToLeft ? 3 : 1;
        }
    }
    return result;
}

// *percent is reset first, so a caller reads false when the attribute is absent. "50%" gives 50
// with *percent true. A lone "%" leaves empty digits and gives -1, but still sets *percent.
std::int32_t ParseWidthAttribute(const char* tagStart, const char* tagEnd, bool* percent) {
    if (percent != nullptr) {
        *percent = false;
    }
    std::string_view value;
    if (!FindAttribute(tagStart, tagEnd, "width", &value)) {
        return -1;
    }
    if (!value.empty() && value.back() == '%') {
        value.remove_suffix(1);
        if (percent != nullptr) {
            *percent = true;
        }
    }
    return ParseDigits(value, 2 * 1000 * 1000 * 1000);
}

namespace {

// A size in pixels as tenths of a point; "px" is accepted, a percentage counts as missing.
bool ParseImageSize(std::string_view value, std::int32_t* tenths) {
    *tenths = 0;
    // An empty value or a percentage returns true with 0, which the caller reads as no size given.
    if (value.empty() || value.back() == '%') {
        return true;
    }
    // Drops a "px" suffix in any case, but only when something stands before it.
    if (value.size() > 2 && EqualNoCase(value.data() + value.size() - 2, "px")) {
        value.remove_suffix(2);
    }
    std::string number;
    for (char c : value) {
        // Only digits, '.', ',' and '-' pass, and ',' is read as a decimal point. strtod then
        // reads the number from the start and stops at the first character that cannot continue
        // it.
        if ((c < '0' || c > '9') && c != '.' && c != ',' && c != '-') {
            return false;
        }
        number.push_back(c == ',' ? '.' : c);
    }
    const double pixels = std::strtod(number.c_str(), nullptr);
    *tenths = static_cast<std::int32_t>(std::lround(std::clamp(pixels, 0.0, 100000.0) * 7.5));
    return true;
}

}  // namespace

// An img without src is skipped and the search goes on one character past its '<'. An unclosed tag
// is read to `end`. The source is set before the sizes are checked, so it is already filled when
// BadWidth or BadHeight is returned. An absent width or height leaves the field as the caller had
// it.
ImageParse ParseImgTag(const char* start, const char* end, ImageInfo* image) {
    for (const char* p = FindOpenTag(start, end, "img"); p != nullptr;
         p = FindOpenTag(p + 1, end, "img")) {
        const char* close = FindTagClose(p, end);
        const char* tagEnd = close == nullptr ? end : close;
        std::string_view value;
        if (!FindAttribute(p, tagEnd, "src", &value)) {
            continue;
        }
        image->source = value;
        if (FindAttribute(p, tagEnd, "width", &value) &&
            !ParseImageSize(value, &image->widthTenths)) {
            return ImageParse::BadWidth;
        }
        if (FindAttribute(p, tagEnd, "height", &value) &&
            !ParseImageSize(value, &image->heightTenths)) {
            return ImageParse::BadHeight;
        }
        return ImageParse::Found;
    }
    return ImageParse::None;
}

// An empty keyword finds nothing and counts 0.
const char* FindNoCaseInRangeLen(const char* start, const char* end, std::string_view keyword,
                                 std::int32_t* count, std::int32_t limit) {
    const char* first = nullptr;
    std::int32_t found = 0;
    if (!keyword.empty()) {
        for (const char* p = start;
             p + static_cast<std::ptrdiff_t>(keyword.size()) <= end && found != limit; ++p) {
            if (EqualNoCase(p, keyword)) {
                if (first == nullptr) {
                    first = p;
                }
                ++found;
            }
        }
    }
    if (count != nullptr) {
        *count = found;
    }
    return first;
}

}  // namespace paginor
