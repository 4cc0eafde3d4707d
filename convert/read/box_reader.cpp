/*
 * Reads an HTML page's head for style classes and its body for absolutely placed div and span
 * elements, turning them into linked records of text and image pieces with places in points and
 * tenths of a point. StyleSheet::ParseStyleSheet must run first: it fills the class list and the
 * absolute-position flag that BoxReader later reads through find, builtIn and positionsAbsolute.
 * BoxReader::readBoxes cuts a batch into pages and calls readPage for each. readPage parses each
 * element's inline style, picks its class, measures its text, takes a record from DivPool and
 * appends it to a doubly linked list, marking a text that continues the one above. Tables and
 * bordered empty divs become rectangles handed to FrameCollector, and a coloured rectangle removes
 * the recent pieces it covers.
 */
#include "convert/read/box_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "convert/convert_engine.h"
#include "convert/read/html_scan.h"
#include "convert/read/text_measurer.h"
#include "core/text_format.h"
#include "platform/code_page_convert.h"

namespace paginor {

namespace {

// Caps how much of a value bounded copies into an error message.
constexpr std::size_t kMessageValueLimit = 1024;

// Callers that match a tag name (readPage) exclude the tab themselves, so there only space, CR or
// LF may follow the name.
bool isBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// ASCII-only folding: bytes from 0x80 up pass unchanged, so names in other encodings compare byte
// for byte.
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal bytes need no folding; names are mostly written as compared.
inline bool equalNoCase(std::string_view a, std::string_view b) {
    // Different lengths can never match, so no byte is read.
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) {
        return true;
    }
    // Each byte must be equal either as written or after folding.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The room check comes first so the view {p, word.size()} never reaches past end; p three bytes
// from end with "<div" gives false.
bool startsNoCase(const char* p, const char* end, std::string_view word) {
    return static_cast<std::size_t>(end - p) >= word.size() && equalNoCase({p, word.size()}, word);
}

// Only where the word's first character stands is the rest compared: a page is long.
const char* findNoCase(const char* start, const char* end, std::string_view word) {
    // An empty word matches at start unless the range is empty.
    if (word.empty()) {
        return start < end ? start : nullptr;
    }
    // Both cases of the first letter are searched; for a non-letter they are the same byte and the
    // faster memchr path is taken.
    const char first = lower(word.front());
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (const char* p = start; p < end; ++p) {
        if (first == upper) {
            p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(end - p)));
            if (p == nullptr) {
                return nullptr;
            }
        } else {
            while (p < end && *p != first && *p != upper) {
                ++p;
            }
            if (p == end) {
                return nullptr;
            }
        }
        // After a failed compare the loop's ++p resumes one byte further, so candidates that
        // overlap are still found.
        if (startsNoCase(p, end, word)) {
            return p;
        }
    }
    return nullptr;
}

// Keeps the first kMessageValueLimit bytes; a shorter value is copied whole.
std::string bounded(std::string_view value) {
    return std::string(value.substr(0, kMessageValueLimit));
}

// "#RRGGBB" read from a bounded copy: the colour parser reads up to a NUL.
bool hexColour(const char* hash, const char* end, std::uint32_t* colour) {
    // Seven zeroed bytes keep the copy of at most six digits NUL-terminated.
    char digits[7] = {};
    // Counts the bytes after '#', at most six: "#ff00" before end copies "ff00", and a '#' as the
    // last byte copies nothing.
    const std::size_t n = std::min<std::size_t>(6, static_cast<std::size_t>(end - hash - 1));
    std::memcpy(digits, hash + 1, n);
    return ParseHexColor(digits, colour);
}

// A style length in points: "pt" or no unit as written, "px" three quarters. False when the
// number holds anything but digits, '.', ',' and a leading '-'.
bool parseLength(std::string_view value, double* points) {
    // Trimmed first so the unit test below sees the real last two characters.
    value = TrimBlanks(value);
    double scale = 1.0;
    // "12px" leaves "12" with scale 0.75, giving 9; another ending such as "em" stays in the value
    // and then fails the character check below.
    if (value.size() >= 2 && lower(value[value.size() - 2]) == 'p') {
        const char unit = lower(value.back());
        if (unit == 't') {
            value.remove_suffix(2);
        } else if (unit == 'x') {
            value.remove_suffix(2);
            scale = 0.75;
        }
    }
    // Trimmed again so "12 pt" reads as "12".
    value = TrimBlanks(value);
    if (value.empty()) {
        return false;
    }
    // Up to 15 digits and one point the value is the digits over a power of ten, both exact, so
    // the one division rounds as strtod does; anything else goes to strtod.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // The '-' never enters digits; it is allowed only at index 0 and applied as the sign
    // afterwards.
    std::uint64_t digits = 0;
    int digitCount = 0;
    int dots = 0;
    int fraction = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            ++digitCount;
            // fraction counts digits after the point: "12.5" gives digits 125 and fraction 1, so
            // 125 / 10 = 12.5.
            fraction += dots;
        } else if (c == '.' || c == ',') {
            // A comma is taken as the decimal point, as a period is.
            ++dots;
        } else if (c != '-' || i != 0) {
            return false;
        }
    }
    // Fifteen digits stay below 1e15, well inside the 2^53 that a double holds exactly; two points
    // or more digits go to strtod.
    if (digitCount > 0 && digitCount <= 15 && dots <= 1) {
        // A whole number needs no division (over one it is exact anyway).
        const double number = fraction == 0 ? static_cast<double>(digits)
                                            : static_cast<double>(digits) / kPowers[fraction];
        *points = (value.front() == '-' ? -number : number) * scale;
        return true;
    }
    // Commas become periods so strtod, which expects a '.', reads "1,5" as 1.5; a value with no
    // digit, as "-" alone, reads 0 there.
    std::string number;
    for (const char c : value) {
        number.push_back(c == ',' ? '.' : c);
    }
    *points = std::strtod(number.c_str(), nullptr) * scale;
    return true;
}

std::int32_t toInt(double value) {
    // Clamped before the cast so a double outside the int32 range never reaches the conversion.
    return static_cast<std::int32_t>(std::clamp(value, -1e9, 1e9));
}

// A place or size of a box in points, kept where its tenths and the sum of a place and a size in
// tenths stay within 32 bits.
double clampPoints(double points) {
    // 1e8 points is 1e9 tenths; two such values add to 2e9, under 2,147,483,647.
    return std::clamp(points, -1e8, 1e8);
}

// True only with at least one digit and nothing but digits, '.', ',', '-', '+' and space:
// "1,200.50" is true, while "-" and "" are false. joinsPrevious uses it to keep number columns
// apart.
bool isNumberText(std::string_view text) {
    bool digit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != ',' && c != '-' && c != '+' && c != ' ') {
            return false;
        }
    }
    return digit;
}

// Printable ASCII with TAB, CR and LF, which a code page that keeps ASCII decodes to itself.
bool isPlainAscii(std::string_view bytes) {
    // An empty view counts as plain ASCII.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n';
    });
}

// Non-empty and only digits, '/' and '-'; joinsPrevious compares two such texts by length.
bool isDateLike(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '/' || c == '-';
    });
}

// The extent of "0" in the class font.
void measureReference(const TextMeasurer& measurer, tagStyleClassInfo& style) {
    // Cached per class; MeasureDivText reuses these values for an empty text instead of measuring
    // again.
    const TextExtent zero = measurer.measure(style.fontName, style.fontSize, style.bold != 0, u"0");
    style.referenceWidth = zero.width;
    style.referenceHeight = zero.height;
}

}  // namespace

// ---- Style sheet ----

void StyleSheet::ParseStyleSheet(CConvertEngine& engine, const TextMeasurer& measurer,
                                 std::string_view head) {
    // Everything is reset, so a second head does not keep classes from the first, and the lookup
    // cache in find stays inside the new list.
    m_classes.clear();
    m_lastFound = 0;
    m_positionsAbsolute = false;
    m_colourClasses = false;
    const char* const begin = head.data();
    const char* const end = head.data() + head.size();
    const auto fail = [&engine](std::string_view message) { engine.raiseOwn(message); };

    // Visits each "<style" in the head in turn, matched in any case; each search resumes one byte
    // past the last hit.
    for (const char* p = findNoCase(begin, end, "<style"); p != nullptr;
         p = findNoCase(p + 1, end, "<style")) {
        // A style tag with no '>' ends the scan of the whole head.
        const char* close = FindTagClose(p, end);
        if (close == nullptr) {
            break;
        }
        // A missing "</style>" lets the body run to the end of the head.
        const char* bodyEnd = findNoCase(close + 1, end, "</style>");
        if (bodyEnd == nullptr) {
            bodyEnd = end;
        }
        const std::string_view tag(p, static_cast<std::size_t>(close + 1 - p));
        const std::string_view body(close + 1, static_cast<std::size_t>(bodyEnd - close - 1));
        // The whole tag must read exactly `<style type="text/css">` in any case, and the body must
        // hold the rule with no blanks; then ParseElementStyle treats every element as absolutely
        // positioned by default.
        if (equalNoCase(tag, "<style type=\"text/css\">") &&
            findNoCase(body.data(), bodyEnd, "div{position:absolute;}") != nullptr) {
            m_positionsAbsolute = true;
        }
        const std::string_view text = TrimBlanks(body);
        // Only a body whose trimmed text starts with '#' defines a class, and only its first rule
        // is read.
        if (text.empty() || text.front() != '#') {
            continue;
        }
        tagStyleClassInfo style;
        // The name runs from after '#' to the first blank or '{': "#f1 {font:...}" names "f1".
        const std::size_t nameEnd = text.find_first_of(" \t\r\n{", 1);
        style.className = std::string(text.substr(
            1, nameEnd == std::string_view::npos ? std::string_view::npos : nameEnd - 1));
        // The rules lie between the first '{' and the next '}', are empty with no '{', and run to
        // the end with no '}'.
        const std::size_t open = text.find('{');
        const std::size_t shut = open == std::string_view::npos ? open : text.find('}', open);
        const std::string_view rules =
            open == std::string_view::npos
                ? std::string_view{}
                : text.substr(open + 1, shut == std::string_view::npos ? std::string_view::npos
                                                                       : shut - open - 1);
        // Only the first "font:" counts; "font-size:" does not match because the colon must follow
        // at once.
        if (const char* font = findNoCase(rules.data(), rules.data() + rules.size(), "font:")) {
            const std::string_view rest(
                font + 5, static_cast<std::size_t>(rules.data() + rules.size() - font - 5));
            // Blank padding at both ends lets words at either edge match the blank-delimited
            // patterns below.
            std::string value(1, ' ');
            value += rest.substr(0, rest.find(';'));
            value += ' ';
            // Each hit is blanked, which removes it, so the search restarts from the front until
            // none is left.
            const auto blankOut = [&value](std::string_view word) {
                bool found = false;
                for (const char* w = findNoCase(value.data(), value.data() + value.size(), word);
                     w != nullptr;
                     w = findNoCase(value.data(), value.data() + value.size(), word)) {
                    std::fill_n(value.begin() + (w - value.data()), word.size(), ' ');
                    found = true;
                }
                return found;
            };
            // Bold is noted before the blanking below erases the word.
            if (findNoCase(value.data(), value.data() + value.size(), " bold ") != nullptr) {
                style.bold = 1;
            }
            // Blanking " bold " leaves the blanks that a following word needs.
            for (const std::string_view word : {" bold ", " normal ", "/normal ", " italic "}) {
                // blankOut already clears every hit, so the second call finds none and ends the
                // loop.
                while (blankOut(word)) {
                }
            }
            // " bold 12pt/normal Arial " has been blanked to "      12pt        Arial "; "pt " is
            // found after "12", the size is 12 and "Arial" remains. Only the first place of each
            // unit pattern is tried, and the first one with a number before it wins.
            for (const std::string_view unit : {"pt ", "pt/", "px ", "px/"}) {
                const char* u = findNoCase(value.data(), value.data() + value.size(), unit);
                if (u == nullptr) {
                    continue;
                }
                const char* digits = u;
                // Walks back over digits and '.', so "10.5pt" yields "10.5".
                while (digits > value.data() &&
                       ((digits[-1] >= '0' && digits[-1] <= '9') || digits[-1] == '.')) {
                    --digits;
                }
                // A unit with no number right before it is passed over for the next pattern.
                if (digits == u) {
                    continue;
                }
                double size = std::strtod(std::string(digits, u).c_str(), nullptr);
                if (unit[1] == 'x') {
                    size *= 0.75;
                }
                // toInt truncates: "10.5pt" gives 10, and "14px" gives 10.5 and then 10.
                style.fontSize = toInt(size);
                // Number and unit are blanked so only the family is left.
                std::fill(value.begin() + (digits - value.data()),
                          value.begin() + (u + 2 - value.data()), ' ');
                break;
            }
            // A quoted family keeps the text between the quotes; an unquoted one keeps the whole
            // trimmed rest, commas included.
            const std::string_view family = TrimBlanks(value);
            if (!family.empty() && family.front() == '"') {
                const std::size_t quote = family.find('"', 1);
                if (quote == std::string_view::npos) {
                    fail("Syntax Error in HTML Style, Fail to recognize font name");
                }
                style.fontName = std::string(family.substr(1, quote - 1));
            } else {
                style.fontName = std::string(family);
            }
        }
        // Matched case-sensitively; a "color" preceded by '-', as in "background-color", is
        // skipped.
        for (std::size_t at = rules.find("color"); at != std::string_view::npos;
             at = rules.find("color", at + 1)) {
            if (at > 0 && rules[at - 1] == '-') {
                continue;
            }
            std::size_t k = at + 5;
            while (k < rules.size() && isBlank(rules[k])) {
                ++k;
            }
            // The word must be followed by ':' after optional blanks; otherwise the next "color"
            // is tried.
            if (k >= rules.size() || rules[k] != ':') {
                continue;
            }
            ++k;
            while (k < rules.size() && isBlank(rules[k])) {
                ++k;
            }
            // Only a '#' value is parsed; any other value leaves fontColour as it was, and in both
            // cases the first "color:" ends the loop.
            if (k < rules.size() && rules[k] == '#') {
                const char* hash = rules.data() + k;
                if (!hexColour(hash, rules.data() + rules.size(), &style.fontColour)) {
                    fail("Fail to recognize the color value " +
                         std::string(rules.substr(k + 1, 6)));
                }
                // Once any class has a non-zero colour the flag stays set for the rest of the
                // head.
                m_colourClasses = m_colourClasses || style.fontColour != 0;
            }
            break;
        }
        // A class is kept even when its rules hold no font or colour, with the default fields.
        m_classes.push_back(std::move(style));
    }
    // The built-in class is rebuilt on every parse and measured like the others.
    m_builtInClass = tagStyleClassInfo();
    m_builtInClass.fontName = "Arial";
    m_builtInClass.className = "PreDefined";
    measureReference(measurer, m_builtInClass);
    for (tagStyleClassInfo& style : m_classes) {
        measureReference(measurer, style);
    }
    // With no class in the head, the list holds the built-in class alone, and find returns it for
    // any name.
    m_builtIn = m_classes.empty();
    if (m_builtIn) {
        m_classes.push_back(m_builtInClass);
    }
}

const tagStyleClassInfo* StyleSheet::find(std::string_view name) const {
    // m_lastFound remembers the last hit, so a run of elements with the same class skips the scan.
    if (m_lastFound < m_classes.size() && equalNoCase(m_classes[m_lastFound].className, name)) {
        return &m_classes[m_lastFound];
    }
    for (std::size_t i = 0; i < m_classes.size(); ++i) {
        if (equalNoCase(m_classes[i].className, name)) {
            m_lastFound = i;
            return &m_classes[i];
        }
    }
    // An unknown name yields null unless the head defined no class.
    return m_builtIn ? &m_classes.front() : nullptr;
}

// ---- Box reader ----

struct BoxReader::Element {
    const char* tagStart = nullptr;    // '<'
    const char* attributes = nullptr;  // after the element name
    const char* tagClose = nullptr;    // '>'
    // The start of the closing tag, or the page end when it is missing.
    const char* contentEnd = nullptr;
    // The first byte after the closing tag; readPage resumes there.
    const char* after = nullptr;
    bool isDiv = false;
    // Filled from the style.
    std::int32_t top = -1;
    std::int32_t left = -1;
    // Set for spans only, from text-align.
    bool rightAligned = false;
    // Points from the inline style; 0 when absent or unreadable.
    double width = 0;
    double height = 0;
    // The tag's first id and class as FindAttribute reads them, when the walk for the style
    // could tell: it reads names otherwise only where a name is empty or holds a '/'.
    bool namesKnown = false;
    bool hasId = false;
    bool hasClass = false;
    // Views into the page input, valid only while that input lives.
    std::string_view id;
    std::string_view className;
};

BoxReader::BoxReader(CConvertEngine& engine, const StyleSheet& styles, const TextMeasurer& measurer,
                     FrameCollector& frames, const BoxReaderOptions& options, DivPool* pool)
    : m_engine(engine),
      m_styles(styles),
      m_measurer(measurer),
      m_frames(frames),
      m_options(options),
      m_ownPool(pool == nullptr ? std::make_unique<DivPool>() : nullptr),
      m_pool(pool == nullptr ? *m_ownPool : *pool),
      m_asciiAsIs(isPlainAsciiIn({}, options.codePage)) {
    // A shared pool is rewound here, so records an earlier reader took from it are overwritten as
    // this reader takes new ones.
    m_pool.reset();
}

void BoxReader::fail(std::string_view message) {
    m_engine.raiseOwn(message);
}

void BoxReader::readBoxes(const char* input, std::int64_t length, const std::int64_t* pageOffsets,
                          std::int32_t pageCount) {
    // One entry per page; -1 means the page has no text piece.
    m_pageTops.assign(static_cast<std::size_t>(std::max(pageCount, 0)), -1);
    for (std::int32_t k = 0; k < pageCount; ++k) {
        const std::int64_t from = pageOffsets[k];
        // Page k spans from its offset to the next one, and the last page to length: offsets {0,
        // 400} with length 900 give [0, 400) and [400, 900).
        const std::int64_t to = k + 1 < pageCount ? pageOffsets[k + 1] : length;
        if (from < 0 || to < from || to > length) {
            fail("Error [M:RB]: the page offsets do not ascend inside the batch");
        }
        readPage(input + from, input + to, k);
        // Boxes that placeBox refused while the page was read are offered again once the whole
        // page is known, then cleared so none is offered twice.
        for (const tagDivRectInfo& box : m_waiting) {
            m_frames.offerWaitingBox(box, k);
        }
        m_waiting.clear();
    }
}

namespace {

// Where a div's content ends: at the close that matches it, nested divs counted, or at the end.
void findDivEnd(const char* close, const char* end, const char*& contentEnd, const char*& after) {
    // The div itself is depth 1; contentEnd and after stay at end unless a matching close is
    // found.
    int depth = 1;
    const char* q = close + 1;
    contentEnd = end;
    after = end;
    while (q < end) {
        const char* shut = findNoCase(q, end, "</div>");
        if (shut == nullptr) {
            break;
        }
        // An opening that matters lies before the close: no need to look past it.
        const char* open = findNoCase(q, shut, "<div ");
        if (open != nullptr) {
            // A nested opening raises the depth only when its first attribute does not start with
            // "class".
            const char* attr = open + 5;
            while (attr < end && isBlank(*attr)) {
                ++attr;
            }
            if (!startsNoCase(attr, end, "class")) {
                ++depth;
            }
            // Resumes past this opening, so the same close is found again and any further openings
            // before it are counted.
            q = open + 5;
            continue;
        }
        if (--depth == 0) {
            contentEnd = shut;
            // Six bytes of "</div>".
            after = shut + 6;
            break;
        }
        q = shut + 6;
    }
}

}  // namespace

void BoxReader::readPage(const char* start, const char* end, std::int32_t page) {
    // previous is the last div piece a following div may continue; any other tag or rejected
    // element clears it.
    tagDivInfo* previous = nullptr;
    bool pageTopSet = false;
    const char* p = start;
    while (p < end) {
        // Text outside tags is skipped; only tags are read.
        const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
        if (lt == nullptr) {
            break;
        }
        // A '<' without its '>' is raised as an engine error.
        const char* close = FindTagClose(lt, end);
        if (close == nullptr) {
            m_engine.raise(kErrMissingTagEnd);
        }
        Element e;
        e.tagStart = lt;
        e.tagClose = close;
        // "<div" must be followed by space, CR or LF; a tab or any other byte makes it some other
        // tag.
        if (startsNoCase(lt, end, "<div") && lt + 4 < end && isBlank(lt[4]) && lt[4] != '\t') {
            e.isDiv = true;
            e.attributes = lt + 4;
            findDivEnd(close, end, e.contentEnd, e.after);
        } else if (startsNoCase(lt, end, "<span") && lt + 5 < end && isBlank(lt[5]) &&
                   lt[5] != '\t') {
            const std::string_view tag(lt + 5, static_cast<std::size_t>(close + 1 - lt - 5));
            // A span holding exactly this direction mark is stepped over, and the tags inside it
            // are read as though it were not there.
            if (tag == " dir=rtl>" || tag == " dir=ltr>") {
                p = close + 1;
                continue;
            }
            e.attributes = lt + 5;
            // A span ends at the first "</span>"; nesting is not counted.
            const char* shut = findNoCase(close + 1, end, "</span>");
            e.contentEnd = shut != nullptr ? shut : end;
            e.after = shut != nullptr ? shut + 7 : end;
        } else {
            // Any other tag breaks a chain of lines and is stepped over, so its content is still
            // scanned for elements.
            previous = nullptr;
            p = close + 1;
            continue;
        }
        // p moves past the whole element first, so the tags inside a rejected element are not read
        // again.
        p = e.after;
        // 1 means no place or an unquoted style, 2 means the div became a rectangle; either way no
        // piece is made.
        if (ParseElementStyle(e, page) != 0) {
            previous = nullptr;
            continue;
        }
        const tagStyleClassInfo* style = FindStyleClass(e);
        const tagCellContent content = m_engine.GetCellContent(close + 1, e.contentEnd);
        // Tenths of a point: the image's own width if positive, else the style width times 10,
        // else 720; "width:120pt" gives 1200. Height falls back to 190 in the same way.
        const std::int32_t boxWidth = content.kind == kKindImage && content.imageWidth > 0
                                          ? content.imageWidth
                                      : e.width > 0 ? toInt(e.width * 10)
                                                    : 720;
        const std::int32_t boxHeight = content.kind == kKindImage && content.imageHeight > 0
                                           ? content.imageHeight
                                       : e.height > 0 ? toInt(e.height * 10)
                                                      : 190;
        // A top below -1 drops the element: "top:-5pt" is skipped, while "top:-1" is kept.
        if (e.top < -1) {
            previous = nullptr;
            continue;
        }
        // The page's top is that of its first text, recorded before the class check below.
        if (content.kind == kKindText && !pageTopSet) {
            m_pageTops[static_cast<std::size_t>(page)] = e.top;
            pageTopSet = true;
        }
        // A text that names no class is still a text of the page: it takes the built-in class,
        // as every text does when the head defines none.
        if (style == nullptr && content.kind != kKindImage && content.length > 0) {
            style = &m_styles.builtInClass();
        }
        // A text with no class and no length is dropped; an image needs no class.
        if (content.kind != kKindImage && style == nullptr) {
            previous = nullptr;
            continue;
        }
        tagDivInfo& piece = *NewDivRecord();
        piece.page = page;
        // With no text pointer from the content, the piece points at the tag's '<'.
        piece.text = content.text != nullptr ? content.text : lt;
        piece.textLength = content.length;
        piece.kind = content.kind;
        piece.left = e.left;
        piece.top = e.top;
        if (style != nullptr) {
            piece.fontColour = style->fontColour;
            piece.fontName = m_engine.InternFontName(style->fontName);
            piece.bold = style->bold;
        }
        if (content.kind == kKindImage) {
            // Tenths rounded to points: 725 becomes 73.
            piece.width = (boxWidth + 5) / 10;
            piece.height = (boxHeight + 5) / 10;
            // Tenths: top 100 and height 190 give a centre of 1095.
            piece.centre = e.top * 10 + boxHeight / 2;
            piece.rightEdge = boxWidth + e.left * 10;
        } else {
            piece.fontSize = style->fontSize;
            m_engine.CountFontSize(style->fontSize);
            MeasureDivText(*style, piece.text, piece.textLength, piece);
            // A right-aligned span with a width is moved so its text ends at left plus width: left
            // 100, width 200, text 50 gives left 250.
            if (e.rightAligned && e.width > 0) {
                piece.left += toInt(e.width) - piece.width;
            }
            piece.rightEdge = (piece.left + piece.width) * 10;
        }
        // Set after any right-alignment shift, in tenths like rightEdge.
        piece.leftEdge = piece.left * 10;
        // A text continues only a text: an image just above it is no first line.
        if (e.isDiv && content.kind != kKindImage && previous != nullptr &&
            previous->kind != kKindImage && joinsPrevious(piece, *previous)) {
            piece.joinedTo = previous;
        }
        append(&piece);
        // Only a div piece may be continued by the next element; a span ends the chain.
        previous = e.isDiv ? &piece : nullptr;
    }
}

// The element's first style attribute; false, at once, when its value is not quoted.
bool BoxReader::ReadStyleAttribute(Element& e, std::string_view* style) {
    bool haveStyle = false;
    // Stays true only while every name is non-empty, holds no '/', and the walk reaches the tag's
    // end.
    bool plainNames = true;
    const char* a = e.attributes;
    const char* const tagEnd = e.tagClose;
    // Keeps the first id and the first class, even when they come after the style.
    const auto note = [&e](std::string_view name, std::string_view value) {
        if (!e.hasId && equalNoCase(name, "id")) {
            e.hasId = true;
            e.id = value;
        } else if (!e.hasClass && equalNoCase(name, "class")) {
            e.hasClass = true;
            e.className = value;
        }
    };
    while (a < tagEnd) {
        while (a < tagEnd && isBlank(*a)) {
            ++a;
        }
        // A '/' ends the walk, as in "/>"; the names then count as known only if the end was
        // reached.
        if (a >= tagEnd || *a == '/') {
            plainNames = plainNames && a >= tagEnd;
            break;
        }
        const char* nameStart = a;
        // A name runs to '=', a blank or a quote.
        while (a < tagEnd && *a != '=' && !isBlank(*a) && *a != '"' && *a != '\'') {
            plainNames = plainNames && *a != '/';
            ++a;
        }
        const std::string_view name(nameStart, static_cast<std::size_t>(a - nameStart));
        plainNames = plainNames && !name.empty();
        // A quote inside a name is reported as an error.
        if (a < tagEnd && (*a == '"' || *a == '\'')) {
            fail("Expected \" not found ");
        }
        const char* afterName = a;
        while (a < tagEnd && isBlank(*a)) {
            ++a;
        }
        if (a >= tagEnd || *a != '=') {
            if (a == afterName && a < tagEnd) {
                fail("Expected \" not found ");
            }
            // A valueless attribute is noted with an empty value; the walk goes on from the next
            // name.
            note(name, {});
            continue;  // an attribute without a value
        }
        ++a;
        while (a < tagEnd && isBlank(*a)) {
            ++a;
        }
        std::string_view value;
        bool quoted = false;
        if (a < tagEnd && (*a == '"' || *a == '\'')) {
            const char quote = *a;
            // The value runs to the matching quote within the tag.
            const char* shut = static_cast<const char*>(std::memchr(a + 1, quote, tagEnd - a - 1));
            if (shut == nullptr) {
                fail(quote == '"' ? "Expected \" not found " : "Expected ' not found ");
            }
            value = {a + 1, static_cast<std::size_t>(shut - a - 1)};
            quoted = true;
            a = shut + 1;
        } else {
            // An unquoted value runs to the next blank or the tag's end.
            const char* v = a;
            while (a < tagEnd && !isBlank(*a)) {
                ++a;
            }
            value = {v, static_cast<std::size_t>(a - v)};
        }
        // Only the first style attribute counts, and an unquoted one ends the walk with false, so
        // readPage drops the element.
        if (equalNoCase(name, "style") && !haveStyle) {
            if (!quoted) {
                return false;
            }
            *style = value;
            haveStyle = true;
        }
        note(name, value);
    }
    // Left unset by the early return above, where FindStyleClass then reads the names itself.
    e.namesKnown = plainNames;
    return true;
}

namespace {

// What a box's inline style says of its place, size and alignment.
struct StyleDeclarations {
    std::string_view top;
    std::string_view left;
    std::string_view right;
    std::string_view width;
    std::string_view height;
    std::string_view align;
    bool haveTop = false;
    bool haveLeft = false;
    bool haveRight = false;
    bool haveWidth = false;
    bool haveHeight = false;
    // Set by a "border-top" or "border-style" declaration.
    bool bordered = false;
    // Set by a position other than absolute.
    bool notAbsolute = false;
    bool positioned = false;
};

// The declarations up to a position other than absolute, which ends the walk.
void readDeclarations(std::string_view style, StyleDeclarations& d) {
    ForEachStyleDeclaration(style, [&d](std::string_view name, std::string_view value) {
        // The length and first letter pick the one name it can be.
        const char first = name.empty() ? '\0' : lower(name.front());
        switch (name.size()) {
            case 3:
                // The first top, left and right win; later width, height and text-align
                // declarations overwrite earlier ones.
                if (first == 't' && !d.haveTop && equalNoCase(name, "top")) {
                    d.top = value;
                    d.haveTop = true;
                }
                break;
            case 4:
                if (first == 'l' && !d.haveLeft && equalNoCase(name, "left")) {
                    d.left = value;
                    d.haveLeft = true;
                }
                break;
            case 5:
                if (first == 'r') {
                    if (!d.haveRight && equalNoCase(name, "right")) {
                        d.right = value;
                        d.haveRight = true;
                    }
                } else if (first == 'w' && equalNoCase(name, "width")) {
                    d.width = value;
                    d.haveWidth = true;
                }
                break;
            case 6:
                if (first == 'h' && equalNoCase(name, "height")) {
                    d.height = value;
                    d.haveHeight = true;
                }
                break;
            case 8:
                if (first == 'p' && equalNoCase(name, "position")) {
                    // Absolute sets positioned; any other position clears it and ends the walk.
                    d.notAbsolute = !equalNoCase(value, "absolute");
                    d.positioned = !d.notAbsolute;
                }
                break;
            case 10:
                if (first == 't' && equalNoCase(name, "text-align")) {
                    d.align = value;
                } else if (first == 'b' && equalNoCase(name, "border-top")) {
                    d.bordered = true;
                }
                break;
            case 12:
                if (first == 'b' && equalNoCase(name, "border-style")) {
                    d.bordered = true;
                }
                break;
            default:
                break;
        }
        return !d.notAbsolute;
    });
}

}  // namespace

// 0 means the element is placed, 1 means it is dropped, 2 means it was taken as a rectangle.
std::int32_t BoxReader::ParseElementStyle(Element& e, std::int32_t page) {
    std::string_view style;
    if (!ReadStyleAttribute(e, &style)) {
        return 1;
    }

    StyleDeclarations d;
    // Starts from the head's div rule, so under that rule an element needs no position declaration
    // of its own.
    d.positioned = m_styles.positionsAbsolute();
    readDeclarations(style, d);
    double points = 0;
    // Width and height are read even when the element is then dropped; an unreadable value becomes
    // 0.
    if (d.haveWidth) {
        e.width = parseLength(d.width, &points) ? clampPoints(points) : 0;
    }
    if (d.haveHeight) {
        e.height = parseLength(d.height, &points) ? clampPoints(points) : 0;
    }
    if (d.notAbsolute || !d.positioned) {
        return 1;
    }
    // Only one engine number turns tables and bordered empty divs into rectangles, and it raises
    // an error once the frame count reaches capacity.
    if (m_options.engineNumber == kEngineNumber) {
        if (m_frames.frameCount() >= kFrameCapacity) {
            m_engine.raise(kErrCapability);
        }
        const char* content = e.tagClose + 1;
        const bool empty = content == e.contentEnd;
        // The content must begin exactly with "<table>", or be an empty bordered div; the style
        // text is then read as a rectangle.
        if (startsNoCase(content, e.contentEnd, "<table>") || (e.isDiv && empty && d.bordered)) {
            AddDivRect(style.data(), style.data() + style.size(), page);
            return 2;
        }
    }
    double value = 0;
    if (!d.haveTop) {
        fail("Failed to recognize the TOP value inside html code, no TOP tag found");
    }
    if (!parseLength(d.top, &value)) {
        fail(
            "Failed to recognize the TOP value inside html code, non-number character was "
            "found");
    }
    e.top = toInt(clampPoints(value));
    // left is preferred; without it the right value stands as the horizontal place, and with
    // neither the empty value fails and the message reads "*Empty*".
    const std::string_view horizontal = d.haveLeft ? d.left : d.right;
    if (!parseLength(horizontal, &value)) {
        fail(
            "Failed to recognize the LEFT value inside html code, non-number character was "
            "found: " +
            (horizontal.empty() ? std::string("*Empty*") : bounded(horizontal)) +
            ".Len=" + std::to_string(horizontal.size()) +
            ", RTL=" + std::to_string(m_options.rightToLeft ? 1 : 0) + ". ");
    }
    e.left = toInt(clampPoints(value));
    if (!e.isDiv) {
        // A span whose text-align begins with "right" ("left" under right-to-left) is right
        // aligned; no text-align means not aligned.
        e.rightAligned = startsNoCase(d.align.data(), d.align.data() + d.align.size(),
                                      m_options.rightToLeft ? "left" : "right");
    }
    return 0;
}

const tagStyleClassInfo* BoxReader::FindStyleClass(const Element& e) {
    const char* const tagStart = e.tagStart;
    const char* const tagEnd = e.tagClose;
    const char* const end = e.contentEnd;
    std::string_view name;
    // Unlike readPage, only a space after "<span" counts here.
    const bool isSpan =
        startsNoCase(tagStart, end, "<span") && tagStart + 5 < end && tagStart[5] == ' ';
    bool spanInside = false;
    if (e.namesKnown) {
        // A known id always names the class; a span without one uses its class, and a div without
        // one looks to its first span.
        if (e.hasId) {
            name = e.id;
        } else if (isSpan) {
            name = e.className;
        } else {
            spanInside = true;
        }
    } else if (isSpan) {
        // A span's own id, else its own class: one walk over its attributes.
        FindAttributeOr(tagStart, tagEnd, "id", "class", &name);
    } else {
        // A tag with an id uses it; one without looks to the first span inside.
        spanInside = !FindAttribute(tagStart, tagEnd, "id", &name);
    }
    if (spanInside) {
        // The class of the element's first span, never one beyond the element.
        if (const char* span = findNoCase(tagStart, end, "<span ")) {
            if (const char* spanEnd = FindTagClose(span, end)) {
                FindAttribute(span, spanEnd, "class", &name);
            }
        }
    }
    // A name that runs on to a quote, blank or '>' is cut there.
    const std::size_t cut = name.find_first_of("\" >");
    name = name.substr(0, cut);
    // An element that names no class (an image, an empty mark) has none.
    if (name.empty() && !m_styles.builtIn()) {
        return nullptr;
    }
    // With the built-in class only, an empty name still reaches find, which returns that class.
    const tagStyleClassInfo* style = m_styles.find(name);
    // A name that matches no class is an error, with the name capped in the message.
    if (style == nullptr) {
        fail("Fail to recognize the style ID : " + bounded(name));
    }
    return style;
}

void BoxReader::MeasureDivText(const tagStyleClassInfo& style, const char* text,
                               std::int32_t length, tagDivInfo& piece) {
    TextExtent extent;
    if (length == 0) {
        // An empty text reuses the cached extent of "0" when its width lies from 1 to 29;
        // otherwise "0" is measured again.
        extent = style.referenceWidth >= 1 && style.referenceWidth <= 29
                     ? TextExtent{style.referenceWidth, style.referenceHeight}
                     : m_measurer.measure(style.fontName, style.fontSize, style.bold != 0, u"0");
    } else {
        const std::string_view bytes(text, static_cast<std::size_t>(length));
        // Plain ASCII is widened byte by byte; anything else goes through the code-page
        // conversion. m_wide is reused between calls.
        if (m_asciiAsIs && isPlainAscii(bytes)) {
            m_wide.assign(bytes.begin(), bytes.end());
        } else {
            m_wide = codePageToUtf16(bytes, m_options.codePage);
        }
        extent = m_measurer.measure(style.fontName, style.fontSize, style.bold != 0, m_wide);
    }
    // Scaled by 0.75, the same factor the code applies to "px": a width of 40 gives 30.
    piece.width = toInt(extent.width * 0.75);
    piece.height = toInt(extent.height * 0.75);
    // In tenths of a point; a TOP near the end of the range must not overflow.
    piece.centre = toInt(piece.top * 10.0 + extent.height * 3.75);
}

bool BoxReader::joinsPrevious(const tagDivInfo& piece, const tagDivInfo& previous) const {
    // With different lefts the centres must lie within 5 points: each sum of edges is twice a
    // centre in tenths, so sums may differ by at most 100.
    if (previous.left != piece.left) {
        const std::int64_t centre = std::int64_t{piece.leftEdge} + piece.rightEdge;
        const std::int64_t previousCentre = std::int64_t{previous.leftEdge} + previous.rightEdge;
        if (std::abs(centre - previousCentre) > 2 * 50) {
            return false;
        }
    }
    // The top must lie from 2 above the previous bottom to 1.8 heights below the previous top: top
    // 100 and height 10 allow 108 to 118.
    if (piece.top < previous.top + previous.height - 2 ||
        piece.top > previous.top + 1.8 * previous.height) {
        return false;
    }
    if (piece.page != previous.page || piece.bold != previous.bold ||
        piece.fontColour != previous.fontColour || piece.fontSize != previous.fontSize) {
        return false;
    }
    // Font names are compared only when both pieces have one.
    if (piece.fontName != nullptr && previous.fontName != nullptr &&
        !equalNoCase(piece.fontName, previous.fontName)) {
        return false;
    }
    const std::string_view text(piece.text, static_cast<std::size_t>(piece.textLength));
    const std::string_view before(previous.text, static_cast<std::size_t>(previous.textLength));
    // The index of the first space, or the full size when there is none.
    const std::size_t firstWord = std::min(text.find(' '), text.size());
    // The text after the first word and its space must be shorter than the previous text plus one:
    // previous "abc" and "xy defgh" give 5 ≥ 4, so no join.
    if (static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(firstWord) - 1 >=
        static_cast<std::int64_t>(before.size()) + 1) {
        return false;
    }
    // Two numbers are separate cells, never lines of one text.
    if (isNumberText(text) && isNumberText(before)) {
        return false;
    }
    // Two date-like texts of the same length are kept apart as well.
    return !(isDateLike(text) && isDateLike(before) && text.size() == before.size());
}

tagDivRectInfo BoxReader::ParseDivRect(const char* styleStart, const char* styleEnd) {
    tagDivRectInfo box;
    // The name must start the style or follow a blank, quote or ';', and ':' must come next: the
    // "top" in "border-top:" is skipped.
    const auto valueOf = [&](std::string_view name, const char** at) -> bool {
        for (const char* p = findNoCase(styleStart, styleEnd, name); p != nullptr;
             p = findNoCase(p + 1, styleEnd, name)) {
            const bool boundary = p == styleStart || p[-1] == ' ' || p[-1] == '"' ||
                                  p[-1] == '\r' || p[-1] == '\n' || p[-1] == ';';
            const char* q = p + name.size();
            if (boundary && q < styleEnd && *q == ':') {
                *at = q + 1;
                return true;
            }
        }
        return false;
    };
    // Tenths of a point: "pt" and no unit are points (no unit: pixels for sizes), "px" pixels.
    const auto tenths = [&](std::string_view name, bool unitlessPoints) -> std::int32_t {
        const char* at = nullptr;
        if (!valueOf(name, &at)) {
            return 0;
        }
        const char* q = at;
        // Collects digits, '.' and blanks; the unit check starts where they end.
        while (q < styleEnd && ((*q >= '0' && *q <= '9') || *q == '.' || *q == ' ')) {
            ++q;
        }
        const double number = std::strtod(std::string(at, q).c_str(), nullptr);
        const bool points =
            startsNoCase(q, styleEnd, "pt") || (unitlessPoints && !startsNoCase(q, styleEnd, "px"));
        // Points times 10, pixels times 7.5: "width:100px" gives 750, "top:20" gives 200,
        // "width:20" gives 150.
        return toInt(number * (points ? 10.0 : 7.5));
    };
    box.top = tenths("top", true);
    box.left = tenths("left", true);
    box.width = tenths("width", false);
    box.height = tenths("height", false);
    // Bottom and right are derived in tenths from the place and size.
    box.bottom = box.top + box.height;
    box.right = box.left + box.width;
    const char* colour = nullptr;
    // A '#' hex or "rgb(" value sets the background; any other value keeps the box's default.
    if (valueOf("background-color", &colour)) {
        while (colour < styleEnd && *colour == ' ') {
            ++colour;
        }
        std::uint32_t value = 0;
        if (colour < styleEnd && *colour == '#' && hexColour(colour, styleEnd, &value)) {
            box.background = value;
        } else if (startsNoCase(colour, styleEnd, "rgb(") &&
                   ParseRgbColor(colour, styleEnd - 1, &value)) {
            box.background = value;
        }
    }
    return box;
}

void BoxReader::AddDivRect(const char* styleStart, const char* styleEnd, std::int32_t page) {
    const tagDivRectInfo box = ParseDivRect(styleStart, styleEnd);
    // Only a real colour hides what lies under the box.
    if (box.background != kNoBoxBackground) {
        RemoveCoveredPieces(box);
    }
    // Matched only as written, with no blanks.
    const bool noBorder = findNoCase(styleStart, styleEnd, "border-style:none") != nullptr;
    bool whiteBorder = false;
    // Each declaration that starts with "border" is checked for white up to its ';'.
    for (const char* p = findNoCase(styleStart, styleEnd, "border"); p != nullptr;
         p = findNoCase(p + 1, styleEnd, "border")) {
        const char* declarationEnd = static_cast<const char*>(std::memchr(p, ';', styleEnd - p));
        if (findNoCase(p, declarationEnd != nullptr ? declarationEnd : styleEnd, "#ffffff")) {
            whiteBorder = true;
        }
    }
    // No background and white count alike as plain.
    const bool plain = box.background == kNoBoxBackground || box.background == 0xFFFFFF;
    // A plain box with no border or a white one shows nothing and is dropped.
    if (plain && (noBorder || whiteBorder)) {
        return;
    }
    // A coloured, borderless box inside an already coloured region adds nothing.
    if (!plain && noBorder && m_frames.insideColouredRegion(box)) {
        return;
    }
    // A box placeBox refuses waits until its page has been read; readBoxes offers it again then.
    if (!m_frames.placeBox(box, page)) {
        m_waiting.push_back(box);
    }
    // Strips are added whether or not the box was placed.
    m_frames.addStrips(box);
}

void BoxReader::RemoveCoveredPieces(const tagDivRectInfo& box) {
    // Boxes under 50 tenths (5 points) either way remove nothing.
    if (box.width < 50 || box.height < 50) {
        return;
    }
    tagDivInfo* piece = m_tail;
    // Looks back from the tail at no more than 50 pieces; a piece goes when its edges lie strictly
    // inside the box and its centre strictly between top and bottom.
    for (int looked = 0; piece != nullptr && looked < 50; ++looked) {
        // Saved first because unlink clears the piece's links.
        tagDivInfo* before = piece->previous;
        if (piece->leftEdge > box.left && piece->rightEdge < box.right && piece->centre > box.top &&
            piece->centre < box.bottom) {
            unlink(piece);
        }
        piece = before;
    }
}

void DivPool::reset() {
    // Blocks stay allocated; only the position rewinds, so later takes reuse them.
    m_block = 0;
    m_offset = 0;
    m_used = 0;
}

tagDivInfo* DivPool::take() {
    // A full block moves the position to the next block.
    if (m_block < m_blocks.size() && m_offset == m_sizes[m_block]) {
        ++m_block;
        m_offset = 0;
    }
    if (m_block == m_blocks.size()) {
        // Each new block doubles the one before it, from kFirstBlock, until kDoublings doublings;
        // after that every new block keeps that size.
        const std::size_t size = kFirstBlock << std::min(m_block, kDoublings);
        m_blocks.push_back(std::make_unique<tagDivInfo[]>(size));
        m_sizes.push_back(size);
    }
    // Records sit in fixed arrays that never move, so pointers to them stay valid until reset.
    tagDivInfo& piece = m_blocks[m_block][m_offset++];
    // Cleared because a record may be reused after a reset.
    piece = tagDivInfo{};
    ++m_used;
    return &piece;
}

tagDivInfo* BoxReader::NewDivRecord() {
    // The engine's piece limit caps the records of a reader and raises an error at the limit.
    if (m_pool.used() >= m_engine.m_limits.pieces) {
        m_engine.raise(kErrDivPool);
    }
    tagDivInfo* piece = m_pool.take();
    // take has already counted this record, so the first one gets order 1.
    piece->order = static_cast<std::int32_t>(m_pool.used());
    return piece;
}

void BoxReader::append(tagDivInfo* piece) {
    piece->previous = m_tail;
    piece->next = nullptr;
    if (m_tail != nullptr) {
        m_tail->next = piece;
    } else {
        m_head = piece;
    }
    m_tail = piece;
}

void BoxReader::unlink(tagDivInfo* piece) {
    (piece->previous != nullptr ? piece->previous->next : m_head) = piece->next;
    (piece->next != nullptr ? piece->next->previous : m_tail) = piece->previous;
    // Cleared so the removed piece holds no stale links.
    piece->previous = nullptr;
    piece->next = nullptr;
}

}  // namespace paginor
