/*
 * Reads cell texts as numbers or dates and gives each a normalised value and a display format.
 * Detect trims blanks, tries DetectNumber, whose separator scan picks a number style, then
 * DetectDate, which hands texts with letters to the month-name reading, and otherwise calls the
 * text plain text. A detector's options carry the number style and date order; a text that settles
 * an undecided one sets it for later texts, and a text that still reads two ways comes back with
 * detected false. ReadCellValue reads with a fresh detector, and FoldConventions merges a batch's
 * conventions into those before it.
 */
#include "convert/write/cell_value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

namespace paginor {

namespace {

// Trimmed texts of this length or more are left undetected, as text with detected false.
constexpr std::size_t kMaxDetectLength = 256;
// Also the limit on significant digits, and on the length of an unsigned run of plain digits.
constexpr std::size_t kMaxIntegerDigits = 15;
constexpr std::size_t kMaxDecimals = 30;
// Workbooks count days from 1900 on: an earlier date cannot be a date value in one.
constexpr std::string_view kEarliestDate = "1900-01-01T00:00:00.000";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits only, at most 9 of them: the callers check lengths first.
std::int32_t toNumber(std::string_view digits) {
    // from_chars leaves value at 0 when the digits don't parse.
    std::int32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// Pads with zeros on the left to width; 7 at width 2 gives "07".
void appendPadded(std::string& out, std::int32_t value, int width) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto length = static_cast<int>(end - digits.data());
    out.append(static_cast<std::size_t>(std::max(0, width - length)), '0');
    out.append(digits.data(), end);
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeapYear(std::int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A day or month of 0, 31 April or 29 February of a common year are no dates.
bool isCalendarDate(std::int32_t year, std::int32_t month, std::int32_t day) {
    // February allows 29 here; 29 February is checked against the year below, and 30 February
    // fails this table.
    static constexpr std::array<std::int32_t, 12> kDays = {31, 29, 31, 30, 31, 30,
                                                           31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    if (month == 2 && day == 29) {
        return isLeapYear(year);
    }
    return day <= kDays[static_cast<std::size_t>(month - 1)];
}

// The fixed-width, zero-padded "yyyy-mm-dd" form makes values compare as strings in date order,
// which Detect's check against kEarliestDate relies on.
void setDate(tagCellDetectResult& result, std::int32_t year, std::int32_t month, std::int32_t day,
             std::string format) {
    result.value.clear();
    appendPadded(result.value, year, 4);
    result.value += '-';
    appendPadded(result.value, month, 2);
    result.value += '-';
    appendPadded(result.value, day, 2);
    result.value += "T00:00:00.000";
    result.format = std::move(format);
    result.kind = kCellKindDate;
    result.detected = true;
}

// Two-digit years: below 50 in this century, else in the last.
std::int32_t expandYear(std::string_view digits) {
    const std::int32_t year = toNumber(digits);
    // Only a two-digit text is expanded: "49" gives 2049, "50" gives 1950, "0049" stays 49.
    if (digits.size() == 2 && year < 100) {
        return year < 50 ? 2000 + year : 1900 + year;
    }
    return year;
}

// The scan over the marks from the right. range restricts it to '.' and ',' and gives 3 where
// the cell scan gives 4.
std::int32_t scanSeparators(std::string_view text, bool range) {
    const std::int32_t bad = range ? 3 : 4;
    std::ptrdiff_t rightmost = -1;
    std::ptrdiff_t previous = -1;
    char candidate = 0;
    int marks = 0;
    // From the right, the first non-digit is the rightmost mark; each further mark must stand
    // exactly four places left of the one before, with three digits between, and every mark after
    // the second must match the second.
    for (auto i = static_cast<std::ptrdiff_t>(text.size()) - 1; i >= 0; --i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (isDigit(c)) {
            continue;
        }
        if (range && c != '.' && c != ',') {
            return 0;
        }
        if (rightmost < 0) {
            rightmost = previous = i;
            marks = 1;
            continue;
        }
        if (previous - i != 4) {
            return bad;
        }
        if (marks == 1) {
            candidate = c;
        } else if (c != candidate) {
            return bad;
        }
        previous = i;
        ++marks;
    }
    // No mark at all reads as ambiguous, even for plain digits.
    if (rightmost < 0) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(rightmost);
    const char mark = text[at];
    const auto digitsAfter = text.size() - 1 - at;
    const auto dots = std::count(text.begin(), text.end(), '.');
    const auto commas = std::count(text.begin(), text.end(), ',');
    const bool more = marks > 1;
    const bool candidateBefore = at >= 4 && text[at - 4] == candidate;
    // Three digits after the rightmost mark could be a thousands group or decimals: four or more
    // characters before a lone mark, or a leading "0.", make them decimals, so "1234.567" gives 2
    // while "1.234" gives 0.
    if (digitsAfter == 3) {
        if (mark == '.') {
            if (more) {
                // With several marks, "1.234.567" (dots only) gives style 1 and "1,234.567" gives
                // 2; likewise "1.234,567" gives 1 and "1,234,567" gives 2.
                return dots == 1 ? 2 : (commas == 0 ? 1 : 0);
            }
            return at > 3 || text.starts_with("0.") ? 2 : 0;
        }
        if (mark == ',') {
            if (more) {
                return commas == 1 ? 1 : (dots > 0 ? 0 : 2);
            }
            return at > 3 || text.starts_with("0,") ? 1 : 0;
        }
        return 0;
    }
    // Otherwise the rightmost mark is the decimal mark: "1.234,56" gives 1, "1 234,56" gives 3,
    // "1.2.5" is bad.
    if (mark == '.') {
        if (dots > 1) {
            return bad;
        }
        return !more || candidateBefore ? 2 : bad;
    }
    if (mark == ',') {
        if (commas > 1) {
            return bad;
        }
        if (!more) {
            return 1;
        }
        if (!candidateBefore) {
            return bad;
        }
        if (candidate == '.') {
            return 1;
        }
        return candidate == ' ' || range ? 3 : bad;
    }
    // A rightmost mark that is neither '.' nor ',', such as a space, reads as ambiguous.
    return 0;
}

// The decimal mark of a number style.
char decimalMarkOf(std::int32_t style) {
    // Styles 1 and 3 use a decimal comma; 2 and the undecided 0 a decimal point.
    return style == 1 || style == 3 ? ',' : '.';
}

}  // namespace

void tagCellDetectOptions::Reset() {
    numberStyle = 0;
    dateOrder = 0;
    decided = false;
}

void tagCellDetectOptions::SetDefaults() {
    // A decided set is kept as it is, even with a convention at 0, so two-way texts stay text.
    if (decided) {
        return;
    }
    // Undecided numbers default to a decimal point, dates to month first.
    if (numberStyle == 0) {
        numberStyle = 2;
    }
    if (dateOrder == 0) {
        dateOrder = 1;
    }
}

bool tagCellDetectOptions::IsSet() const {
    return decided || (numberStyle != 0 && dateOrder != 0);
}

tagCellDetectOptions FoldConventions(const tagCellDetectOptions& before,
                                     const tagCellDetectOptions& batch) {
    tagCellDetectOptions after = before;
    // A decided before wins outright; otherwise each convention still 0 comes from the batch, so
    // before {0, day first} and batch {1, month first} give {1, day first}.
    if (after.decided) {
        return after;
    }
    if (after.numberStyle == 0) {
        after.numberStyle = batch.numberStyle;
    }
    if (after.dateOrder == 0) {
        after.dateOrder = batch.dateOrder;
    }
    return after;
}

bool CCellValueDetector::IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool CCellValueDetector::IsNumber(std::string_view text) {
    return IsDigits(text);
}

std::int32_t CCellValueDetector::MonthFromName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3) {
        return 0;
    }
    // Lowers ASCII letters only, so "MAR" and "Mar" both match.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (lower == kMonths[m]) {
            return static_cast<std::int32_t>(m + 1);
        }
    }
    return 0;
}

std::int32_t CCellValueDetector::DetectSeparators(std::string_view text) {
    return scanSeparators(text, false);
}

std::int32_t CCellValueDetector::DetectNumberFormat(std::string_view text) {
    bool parenthesised = false;
    bool signed_ = false;
    // One leading sign or '(' is set aside before the checks.
    if (!text.empty() && (text.front() == '-' || text.front() == '+' || text.front() == '(')) {
        parenthesised = text.front() == '(';
        signed_ = true;
        text.remove_prefix(1);
    }
    // A leading zero before another digit, as in "007", is not a number.
    if (text.size() >= 2 && text[0] == '0' && isDigit(text[1])) {
        return 4;
    }
    // A trailing ')' is accepted only after a leading '('.
    if (!text.empty() && text.back() == ')') {
        if (!parenthesised) {
            return 4;
        }
        text.remove_suffix(1);
    }
    bool digit = false;
    // Besides digits, only '.', ',' and space may appear.
    for (const char c : text) {
        if (isDigit(c)) {
            digit = true;
        } else if (c != '.' && c != ',' && c != ' ') {
            return 4;
        }
    }
    if (!digit) {
        return 4;
    }
    // Unsigned digit runs longer than 15 stop here; signed ones are left to DetectNumber's
    // significant-digit count.
    if (!signed_ && IsDigits(text) && text.size() > kMaxIntegerDigits) {
        return 4;
    }
    return DetectSeparators(text);
}

namespace {

// Thousands marks stand every fourth byte back from the decimal mark (or the end), and nowhere
// else.
bool thousandsMarksInPlace(std::string_view text, std::ptrdiff_t decimal, char mark) {
    // The groups end at the decimal mark, or the text's end: in "12,345.6" the mark must sit at
    // index 2 and nowhere else, so "12,34" fails.
    const auto groupEnd = decimal >= 0 ? decimal : static_cast<std::ptrdiff_t>(text.size());
    for (std::ptrdiff_t i = 0; i < groupEnd; ++i) {
        const bool markPlace = (groupEnd - i) % 4 == 0;
        if ((text[static_cast<std::size_t>(i)] == mark) != (markPlace && i > 0)) {
            return false;
        }
    }
    return true;
}

// The number format that shows the text's decimals and grouping; false past what a format shows.
bool numberFormatFor(std::string_view text, std::ptrdiff_t decimal, bool thousands,
                     std::string& format) {
    if (decimal < 0) {
        format = thousands ? "#,##0_ " : "0_ ";
        return true;
    }
    const auto after = text.size() - 1 - static_cast<std::size_t>(decimal);
    // A number format shows at most 30 decimals.
    if (after == 0 || after > kMaxDecimals) {
        // after == 0 rejects a trailing mark, as in "12.".
        return false;
    }
    format = thousands ? "#,##0." : "0.";
    // One '0' for each decimal, so "1,234.50" gets "#,##0.00_ ".
    format.append(after, '0');
    format += "_ ";
    return true;
}

}  // namespace

bool CCellValueDetector::DetectNumber(std::string_view text, tagCellDetectResult& result) {
    result.detected = false;
    // A leading '$' and the spaces after it are set aside and come back before the format; "$"
    // alone is text.
    const bool dollar = !text.empty() && text.front() == '$';
    if (dollar) {
        text.remove_prefix(1);
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        if (text.empty()) {
            result.kind = kCellKindText;
            return true;
        }
    }
    const std::int32_t code = DetectNumberFormat(text);
    // Code 4 leaves the text to the date reading.
    if (code == 4) {
        return false;
    }
    std::int32_t style = code;
    // Code 0 is a text whose marks the scan cannot place, read by the detector's style: "1,234" is
    // 1234 under style 2 and 1.234 under style 1.
    if (code == 0) {
        style = m_options.numberStyle;
        // Under the export's decision only marks read two ways: a number without any reads
        // alike under either style.
        if (style == 0) {
            if (m_options.decided ? text.find_first_of(".,") != std::string_view::npos
                                  : !IsNumber(text)) {
                result.kind = kCellKindText;
                return true;
            }
            // With no marks to read, either style gives the same value, so style 2 serves.
            style = 2;
        }
    } else if (m_options.numberStyle == 0) {
        // The first text whose marks fix a style decides it for later texts this detector reads.
        m_options.numberStyle = code;
    } else if (decimalMarkOf(code) != decimalMarkOf(m_options.numberStyle)) {
        // Marks the export's numbers use the other way round ("12,34" where ',' groups
        // thousands): no reading of it is safe.
        result.kind = kCellKindText;
        return true;
    }
    m_decimalMark = decimalMarkOf(style);
    // Style 1 groups thousands with '.', style 3 with a space, style 2 with ','.
    m_thousandsMark = style == 1 ? '.' : (style == 3 ? ' ' : ',');

    bool negative = false;
    // text is not empty here: code 4 catches a text without digits.
    if (text.front() == '-' || text.front() == '+') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    } else if (text.size() >= 3 && text.front() == '(' && text.back() == ')') {
        negative = true;
        text = text.substr(1, text.size() - 2);
    }
    std::ptrdiff_t decimal = -1;
    bool thousands = false;
    std::size_t digits = 0;
    std::size_t significant = 0;
    // Only the first decimal mark counts, and thousands marks only before it; anything else
    // rejects the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            ++digits;
            // Leading zeros are not significant: "0.000123" has three.
            significant += significant > 0 || c != '0' ? 1 : 0;
        } else if (c == m_decimalMark && decimal < 0) {
            decimal = static_cast<std::ptrdiff_t>(i);
        } else if (c == m_thousandsMark && decimal < 0) {
            thousands = true;
        } else {
            return false;
        }
    }
    // A double holds 15 significant digits: longer numbers would be rounded.
    if (digits == 0 || significant > kMaxIntegerDigits) {
        return false;
    }
    if (thousands && !thousandsMarksInPlace(text, decimal, m_thousandsMark)) {
        return false;
    }
    std::string format;
    if (!numberFormatFor(text, decimal, thousands, format)) {
        return false;
    }
    std::string value = negative ? "-" : "";
    // Thousands marks are dropped and the decimal mark becomes '.', so "-1.234,5" under style 1
    // gives "-1234.5" with format "#,##0.0_ ".
    for (const char c : text) {
        if (c == m_thousandsMark) {
            continue;
        }
        value += c == m_decimalMark ? '.' : c;
    }
    result.kind = kCellKindNumber;
    result.value = std::move(value);
    result.format = dollar ? "$" + format : std::move(format);
    result.detected = true;
    return true;
}

bool CCellValueDetector::DetectDate(std::string_view text, tagCellDetectResult& result) {
    int slashes = 0;
    int dots = 0;
    int dashes = 0;
    // Digits and exactly two separators of one kind are read here; any other character sends the
    // text to the month-name reading.
    for (const char c : text) {
        if (c == '/') {
            ++slashes;
        } else if (c == '.') {
            ++dots;
        } else if (c == '-') {
            ++dashes;
        } else if (!isDigit(c)) {
            return DetectMonthNameDate(text, result);
        }
    }
    char separator = 0;
    if (slashes == 2 && dots == 0 && dashes == 0) {
        separator = '/';
    } else if (dots == 2 && slashes == 0 && dashes == 0) {
        separator = '.';
    } else if (dashes == 2 && slashes == 0 && dots == 0) {
        separator = '-';
    } else {
        return false;
    }
    const auto first = text.find(separator);
    const auto second = text.find(separator, first + 1);
    const std::string_view p1 = text.substr(0, first);
    const std::string_view p2 = text.substr(first + 1, second - first - 1);
    const std::string_view p3 = text.substr(second + 1);
    if (p1.empty() || p2.empty() || p3.empty()) {
        return false;
    }
    const std::string sep(1, separator);
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::string format;
    // '.' and '-' dates need a four-digit year first or last: "31.12.2023" is day first,
    // "2023-12-31" year first.
    if (separator != '/') {
        if (p3.size() == 4 && p1.size() <= 2 && p2.size() <= 2) {
            day = toNumber(p1);
            month = toNumber(p2);
            year = toNumber(p3);
            format = "dd" + sep + "mm" + sep + "yyyy";
        } else if (p1.size() == 4 && p2.size() <= 2 && p3.size() <= 2) {
            year = toNumber(p1);
            month = toNumber(p2);
            day = toNumber(p3);
            format = "yyyy" + sep + "mm" + sep + "dd";
        } else {
            return false;
        }
    } else {
        if ((p3.size() != 4 && p3.size() != 2) || p1.size() > 2 || p2.size() > 2) {
            return false;
        }
        const std::int32_t a = toNumber(p1);
        const std::int32_t b = toNumber(p2);
        year = expandYear(p3);
        const std::string yearFormat = p3.size() == 2 ? "yy" : "yyyy";
        std::int32_t order = 0;
        // A first part over 12 with a second of 1 to 12 means day first, the reverse month first;
        // "25/12/23" gives 2023-12-25.
        if (a >= 13 && b >= 1 && b <= 12) {
            order = 2;
        } else if (a >= 1 && a <= 12 && b > 12) {
            order = 1;
        } else if (a > 12 && b > 12) {
            return false;
        } else {
            // Parts that read both ways, zeros included, take the detector's date order; with
            // none, the result is a date with no value and detected false.
            order = m_options.dateOrder;
            if (order == 0) {
                result.kind = kCellKindDate;
                result.value.clear();
                result.format.clear();
                result.detected = false;
                return true;
            }
        }
        // A slash date that fixes an order decides it for later texts this detector reads.
        if (m_options.dateOrder == 0) {
            m_options.dateOrder = order;
        }
        if (order == 2) {
            day = a;
            month = b;
            format = "dd/mm/" + yearFormat;
        } else {
            month = a;
            day = b;
            format = "mm/dd/" + yearFormat;
        }
    }
    // Day and month are checked only here, so "31/04/2023" sets the date order before being
    // rejected.
    if (!isCalendarDate(year, month, day)) {
        return false;
    }
    setDate(result, year, month, day, std::move(format));
    return true;
}

bool CCellValueDetector::DetectMonthNameDate(std::string_view text, tagCellDetectResult& result) {
    // Day, month name and year, as "5-Mar-24", which gives 2024-03-05 with format "dd-mmm-yy".
    if (text.size() >= kMaxDetectLength || std::count(text.begin(), text.end(), '-') != 2) {
        return false;
    }
    for (const char c : text) {
        if (c != '-' && !isDigit(c) && !isLetter(c)) {
            return false;
        }
    }
    const auto first = text.find('-');
    const auto second = text.find('-', first + 1);
    const std::string_view dayText = text.substr(0, first);
    const std::string_view monthText = text.substr(first + 1, second - first - 1);
    const std::string_view yearText = text.substr(second + 1);
    if (!IsDigits(dayText) || dayText.size() > 2 || !IsDigits(yearText) ||
        (yearText.size() != 2 && yearText.size() != 4)) {
        return false;
    }
    const std::int32_t month = MonthFromName(monthText);
    const std::int32_t day = toNumber(dayText);
    const std::int32_t year = expandYear(yearText);
    if (month == 0 || !isCalendarDate(year, month, day)) {
        return false;
    }
    setDate(result, year, month, day, yearText.size() == 2 ? "dd-mmm-yy" : "dd-mmm-yyyy");
    return true;
}

void CCellValueDetector::Detect(std::string_view text, tagCellDetectResult& result) {
    result = tagCellDetectResult{};
    // Blanks around a value are no part of it, whichever writer reads it.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    // Empty or overlong texts come back as text with detected false.
    if (text.empty() || text.size() >= kMaxDetectLength) {
        return;
    }
    if (DetectNumber(text, result)) {
        return;
    }
    // Reset between stages, so nothing a failed number reading set leaks into the date reading.
    result = tagCellDetectResult{};
    if (DetectDate(text, result)) {
        // Dates before 1900, such as "01.01.1899", become text with detected true; an ambiguous
        // date's empty value skips this check.
        if (!result.value.empty() && std::string_view(result.value) < kEarliestDate) {
            result = tagCellDetectResult{};
            result.detected = true;
        }
        return;
    }
    // Neither number nor date: text, with detected true.
    result = tagCellDetectResult{};
    result.detected = true;
}

void ReadCellValue(std::string_view text, const tagCellDetectOptions& conventions,
                   tagCellDetectResult& result) {
    CCellValueDetector detector;
    // The detector works on a copy, so what it learns from this text never reaches conventions.
    detector.options() = conventions;
    detector.Detect(text, result);
}

std::int32_t DetectNumberSeparatorsInRange(const char* start, const char* end) {
    if (start == nullptr || end == nullptr || end < start) {
        return 0;
    }
    // end points at the last character, hence the + 1; a null or reversed range gives 0.
    return scanSeparators(std::string_view(start, static_cast<std::size_t>(end - start) + 1), true);
}

}  // namespace paginor
