/*
 * Works out which decimal mark and which day-month order a range of pages uses, so their cells can
 * all be read the same way. ConventionEvidence collects votes from single cell texts in AddCell,
 * and from whole pages in AddPage, which finds the text between tags and passes each number-like
 * run to AddCell. GatherConventionEvidence reads the pages on several threads, each with its own
 * evidence, and adds the results together. DecideConventions lets the larger count win and falls
 * back to the locale names on a tie. DecideExportConventions chains these steps and applies a
 * forced decimal mode, and ArchiveSeparatorMode maps the result to a separator mode.
 */
#include "convert/export_conventions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/program_thread.h"

namespace paginor {
namespace {

using namespace std::string_view_literals;

// Votes given to a number that shows both '.' and ',', in place of the single vote a one-mark
// number gets.
constexpr std::int64_t kBothMarksWeight = 3;
// AddCell ignores trimmed cells longer than this, and AddPage stops decoding once its output
// passes it.
constexpr std::size_t kLongestCell = 255;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// False for an empty text, so an empty date part is rejected.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check; it is called here only on the one- or two-digit day and month parts.
std::int32_t toNumber(std::string_view digits) {
    std::int32_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The language and territory of a locale name such as "de_CH.UTF-8@euro".
struct LocaleParts {
    std::string_view language;
    std::string_view territory;
};

// npos is the largest size_t, so the min keeps whichever of '.' or '@' comes first, or the whole
// name when neither is present. Example: "de_CH.UTF-8@euro" is cut to "de_CH" and gives {"de",
// "CH"}, while "C" gives {"C", ""}.
LocaleParts localeParts(std::string_view locale) {
    const std::size_t end = std::min(locale.find('.'), locale.find('@'));
    locale = locale.substr(0, end);
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos) {
        return {locale, {}};
    }
    return {locale.substr(0, underscore), locale.substr(underscore + 1)};
}

// What a byte of a page's markup tells of the text it stands in: a text with a digit and a mark
// may be a number or a date, one with an entity or a UTF-8 no-break space is decoded first.
constexpr std::uint8_t kDigit = 1;
constexpr std::uint8_t kMark = 2;
constexpr std::uint8_t kSpecial = 4;
constexpr std::uint8_t kTagOpen = 8;
constexpr std::uint8_t kNumberLike = kDigit | kMark;
constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (char c = '0'; c <= '9'; ++c) {
        kinds[static_cast<unsigned char>(c)] = kDigit;
    }
    for (const char c : {'.', ',', '/'}) {
        kinds[static_cast<unsigned char>(c)] = kMark;
    }
    for (const char c : {'&', '\xC2'}) {
        kinds[static_cast<unsigned char>(c)] = kSpecial;
    }
    kinds[static_cast<unsigned char>('<')] = kTagOpen;
    return kinds;
}();

// An exact, case-sensitive match, so "DE" never matches a language entry and "ch" never matches a
// territory.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Adds at most one kind of vote per cell: decimalPoint or decimalComma for an amount, dayFirst or
// monthFirst for a slashed date. A text it cannot settle adds nothing.
void ConventionEvidence::AddCell(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || text.size() > kLongestCell) {
        return;
    }
    // Most amounts are digits around one mark: read at once, as the full reading below would.
    std::size_t mark = std::string_view::npos;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // Unsigned wrap-around turns any byte below '0' into a large number, so one comparison
        // tests for a digit.
        if (static_cast<unsigned>(c - '0') < 10u) {
            continue;
        }
        if ((c != '.' && c != ',') || mark != std::string_view::npos) {
            break;
        }
        mark = at;
    }
    // Taken only when every byte was scanned, exactly one mark was found and that mark has a digit
    // on each side.
    if (at == text.size() && mark != std::string_view::npos && mark > 0 && mark + 1 < text.size()) {
        // A zero followed by more integer digits, as in "012.5", gives no vote.
        const bool leadingZero = text[0] == '0' && mark > 1;
        // Three digits after the mark and one to three before, with no leading zero, as in
        // "1.234", give no vote. By contrast "0.234" and "12.34" each count for the point.
        const bool ambiguous = text.size() - 1 - mark == 3 && mark <= 3 && text[0] != '0';
        if (!leadingZero && !ambiguous) {
            ++(text[mark] == '.' ? decimalPoint : decimalComma);
        }
        return;
    }
    // A leading dollar sign is dropped, together with any blanks after it.
    if (text.front() == '$') {
        text = trimmed(text.substr(1));
    }
    // A text with a slash is judged only as a date and never reaches the number reading.
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::size_t second = text.find('/', slash + 1);
        if (second == std::string_view::npos ||
            text.find('/', second + 1) != std::string_view::npos) {
            return;
        }
        const std::string_view a = text.substr(0, slash);
        const std::string_view b = text.substr(slash + 1, second - slash - 1);
        const std::string_view y = text.substr(second + 1);
        if (!allDigits(a) || !allDigits(b) || !allDigits(y) || a.size() > 2 || b.size() > 2 ||
            (y.size() != 2 && y.size() != 4)) {
            return;
        }
        const std::int32_t first = toNumber(a);
        const std::int32_t next = toNumber(b);
        // Only a part above 12 settles the order. "25/03/2024" votes dayFirst and "03/25/24" votes
        // monthFirst, while "05/06/2024" and "40/02/24" vote for neither.
        if (first > 12 && first <= 31 && next >= 1 && next <= 12) {
            ++dayFirst;
        } else if (next > 12 && next <= 31 && first >= 1 && first <= 12) {
            ++monthFirst;
        }
        return;
    }
    // Codes other than 1, 2 and 3 give no vote. Code 2 counts for the decimal point, and codes 1
    // and 3 count for the decimal comma.
    const std::int32_t code = CCellValueDetector::DetectNumberFormat(text);
    if (code != 1 && code != 2 && code != 3) {
        return;
    }
    const bool bothMarks =
        text.find('.') != std::string_view::npos && text.find(',') != std::string_view::npos;
    (code == 2 ? decimalPoint : decimalComma) += bothMarks ? kBothMarksWeight : 1;
}

// Passes to AddCell each run of text between tags that holds both a digit and a '.', ',' or '/'.
// Tags, comments and the bodies of style and script elements are skipped.
void ConventionEvidence::AddPage(std::string_view markup) {
    std::string decoded;
    // A text between two tags with a digit and a mark; entities and UTF-8 bytes in it are looked
    // at only when it has them. A no-break space pads numbers however it is written.
    const auto addText = [&](std::string_view text, bool special) {
        if (!special) {
            AddCell(text);
            return;
        }
        decoded.clear();
        // Copying stops once the output passes kLongestCell, so a long run costs no more than the
        // cell limit.
        for (std::size_t i = 0; i < text.size() && decoded.size() <= kLongestCell;) {
            std::size_t entity = 0;
            if (text[i] == '&') {
                for (const std::string_view name : {"&nbsp;"sv, "&#160;"sv, "&#xa0;"sv}) {
                    if (startsWithNoCase(text.substr(i), name)) {
                        entity = name.size();
                        break;
                    }
                }
            } else if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
                entity = 2;
            }
            // Each recognised entity or two-byte no-break space becomes one space, so
            // "1&nbsp;234,56" reaches AddCell as "1 234,56".
            decoded += entity > 0 ? ' ' : text[i];
            i += entity > 0 ? entity : 1;
        }
        AddCell(decoded);
    };
    const std::size_t n = markup.size();
    const char* const data = markup.data();
    std::size_t start = 0;
    std::uint8_t seen = 0;
    // seen gathers the kinds of every byte since the last tag, and start marks where that text
    // began.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t kind = kByteKinds[static_cast<unsigned char>(data[i])];
        if (kind != kTagOpen) {
            seen |= kind;
            continue;
        }
        if ((seen & kNumberLike) == kNumberLike) {
            addText(markup.substr(start, i - start), (seen & kSpecial) != 0);
        }
        // Each text between tags is judged on its own bytes only.
        seen = 0;
        const std::string_view tag = markup.substr(i);
        std::size_t end = std::string_view::npos;
        // A comment ends at its "-->", with end on the final '>'. If the terminator is missing,
        // the comment runs to the end of the markup.
        if (tag.starts_with("<!--")) {
            end = markup.find("-->", i + 4);
            end = end == std::string_view::npos ? n : end + 2;
        } else {
            end = markup.find('>', i);
            end = end == std::string_view::npos ? n : end;
        }
        // What a style sheet or a script holds is no cell.
        if (tag.size() > 1 && (tag[1] | 0x20) == 's') {
            for (const std::string_view name : {"style"sv, "script"sv}) {
                // The name must be followed by a byte that is not a letter or digit, so
                // "<scripts>" is not taken as a script.
                if (tag.size() > name.size() + 1 && startsWithNoCase(tag.substr(1), name) &&
                    !std::isalnum(static_cast<unsigned char>(tag[name.size() + 1]))) {
                    const std::string closing = "</" + std::string(name);
                    std::size_t at = markup.find('<', end);
                    while (at != std::string_view::npos &&
                           !startsWithNoCase(markup.substr(at), closing)) {
                        at = markup.find('<', at + 1);
                    }
                    // end stops one byte before the closing tag's '<', so the loop's ++i lands on
                    // that '<' and handles it as a tag. Without a closing tag the rest of the
                    // markup is skipped.
                    end = at == std::string_view::npos ? n : at - 1;
                }
            }
        }
        i = end;
        start = end + 1;
    }
    // Text after the last tag is judged as if a tag followed it.
    if ((seen & kNumberLike) == kNumberLike) {
        addText(markup.substr(start), (seen & kSpecial) != 0);
    }
}

ConventionEvidence& ConventionEvidence::operator+=(const ConventionEvidence& other) {
    decimalComma += other.decimalComma;
    decimalPoint += other.decimalPoint;
    dayFirst += other.dayFirst;
    monthFirst += other.monthFirst;
    return *this;
}

// Returns 1 for decimal comma, 2 for decimal point and 0 when the language is in neither list.
// Example: "de_DE" gives 1, "de_CH" gives 2, "en_US" gives 2 and "C" gives 0.
std::int32_t LocaleNumberStyle(std::string_view locale) {
    // Languages whose numbers take a decimal comma, and the territories of them that do not.
    static constexpr std::array<std::string_view, 46> kComma = {
        "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et",
        "eu", "fi", "fo", "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka",
        "kk", "ky", "lt", "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl", "pt",
        "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "vi"};
    static constexpr std::array<std::string_view, 12> kPointTerritories = {
        "CH", "LI", "MX", "US", "PR", "DO", "GT", "HN", "NI", "PA", "SV", "CU"};
    static constexpr std::array<std::string_view, 24> kPoint = {
        "en", "ja", "zh", "ko", "he", "th", "hi", "ms", "tl", "ga", "cy", "mt",
        "ar", "fa", "ur", "bn", "ta", "te", "mr", "gu", "kn", "ml", "pa", "sw"};
    const LocaleParts parts = localeParts(locale);
    if (listed(kComma, parts.language)) {
        return listed(kPointTerritories, parts.territory) ? 2 : 1;
    }
    return listed(kPoint, parts.language) ? 2 : 0;
}

// Returns 1 for month first, 2 for day first and 0 when the name tells nothing. "en" and "en_US"
// give 1, "en_GB" and "fr_FR" give 2, and a language that is not all lower-case letters gives 0.
std::int32_t LocaleDateOrder(std::string_view locale) {
    static constexpr std::array<std::string_view, 4> kMonthFirst = {"US", "PH", "PR", "FM"};
    // Languages that write the year first tell nothing of day and month.
    static constexpr std::array<std::string_view, 6> kYearFirst = {"ja", "zh", "ko",
                                                                   "hu", "lt", "mn"};
    const LocaleParts parts = localeParts(locale);
    if (parts.language.empty() || parts.language == "C" || parts.language == "POSIX" ||
        listed(kYearFirst, parts.language)) {
        return 0;
    }
    if (parts.language == "en" &&
        (parts.territory.empty() || listed(kMonthFirst, parts.territory))) {
        return 1;
    }
    if (!std::all_of(parts.language.begin(), parts.language.end(),
                     [](char c) { return c >= 'a' && c <= 'z'; })) {
        return 0;
    }
    return 2;
}

tagCellDetectOptions DecideConventions(const ConventionEvidence& evidence,
                                       std::string_view numericLocale,
                                       std::string_view timeLocale) {
    tagCellDetectOptions decided;
    decided.decided = true;
    // The evidence decides when its counts differ. A tie, including no evidence at all, falls back
    // to the locale. Example: 5 comma votes against 2 point votes gives numberStyle 1.
    if (evidence.decimalComma != evidence.decimalPoint) {
        decided.numberStyle = evidence.decimalComma > evidence.decimalPoint ? 1 : 2;
    } else {
        decided.numberStyle = LocaleNumberStyle(numericLocale);
    }
    if (evidence.dayFirst != evidence.monthFirst) {
        decided.dateOrder = evidence.dayFirst > evidence.monthFirst ? 2 : 1;
    } else {
        decided.dateOrder = LocaleDateOrder(timeLocale);
    }
    return decided;
}

ConventionEvidence GatherConventionEvidence(std::int32_t first, std::int32_t last,
                                            const ConventionPageReader& readPage,
                                            std::int32_t threads) {
    // The threads take runs of pages in page order off one counter, so every run below a failed
    // one is read, and the first failure in page order is the one a single pass meets.
    constexpr std::int64_t kRunPages = 16;
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
    // Worked in 64 bits so that last - first + 1 cannot overflow. An empty or reversed range gives
    // 0 pages, 0 runs and a single part, which then reads nothing.
    const std::int64_t count = std::max<std::int64_t>(0, std::int64_t{last} - first + 1);
    // Example: pages 1 to 40 make 3 runs, covering 1-16, 17-32 and 33-40.
    const std::int64_t runs = (count + kRunPages - 1) / kRunPages;
    // No more parts than the threads asked for or the runs to read, and at least one for the
    // calling thread.
    const auto parts =
        static_cast<std::size_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, runs)));
    // Only one thread writes each part, so the evidence needs no locking. failedRun and failure
    // record that thread's own failure.
    struct Part {
        ConventionEvidence evidence;
        std::int64_t failedRun = kNone;
        std::exception_ptr failure;
    };
    std::vector<Part> found(parts);
    std::atomic<std::int64_t> nextRun{0};
    std::atomic<std::int64_t> firstFailedRun{kNone};
    const auto gather = [&](std::size_t index) {
        Part& part = found[index];
        std::string markup;
        // Runs at or past a known failure are not started, because their evidence would be
        // discarded.
        for (std::int64_t run = nextRun++; run < runs && run < firstFailedRun.load();
             run = nextRun++) {
            const std::int64_t from = first + run * kRunPages;
            const std::int64_t to = std::min<std::int64_t>(last, from + kRunPages - 1);
            try {
                for (std::int64_t page = from; page <= to; ++page) {
                    if (readPage(static_cast<std::int32_t>(page), markup)) {
                        part.evidence.AddPage(markup);
                    }
                }
            } catch (...) {
                part.failedRun = run;
                part.failure = std::current_exception();
                std::int64_t seen = firstFailedRun.load();
                // Lowers the shared first failure to this run unless another thread has already
                // recorded a lower one. A failed compare_exchange_weak reloads seen before the
                // loop tests again.
                while (run < seen && !firstFailedRun.compare_exchange_weak(seen, run)) {
                }
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    // Index 0 is left for the calling thread.
    for (std::size_t index = 1; index < parts; ++index) {
        try {
            helpers.push_back(StartThread(gather, index));
        } catch (const std::system_error&) {
            // The threads that did start read every run between them.
            break;
        }
    }
    // The calling thread takes runs too, so all runs are read even if no helper started.
    gather(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    ConventionEvidence evidence;
    const Part* failed = nullptr;
    for (const Part& part : found) {
        evidence += part.evidence;
        // Keeps the failure of the lowest run, so the exception rethrown is the one a single pass
        // in page order would meet first.
        if (part.failure && (failed == nullptr || part.failedRun < failed->failedRun)) {
            failed = &part;
        }
    }
    if (failed != nullptr) {
        std::rethrow_exception(failed->failure);
    }
    return evidence;
}

tagCellDetectOptions DecideExportConventions(std::int32_t first, std::int32_t last,
                                             const ConventionPageReader& readPage,
                                             std::int32_t decimalCommaMode,
                                             std::string_view numericLocale,
                                             std::string_view timeLocale, std::int32_t threads) {
    // The evidence is gathered even when decimalCommaMode forces the number style, because the
    // date order still depends on it.
    const ConventionEvidence evidence = GatherConventionEvidence(first, last, readPage, threads);
    tagCellDetectOptions decided = DecideConventions(evidence, numericLocale, timeLocale);
    // Only modes 1 and 2 override; any other value keeps the decided style.
    if (decimalCommaMode == 1 || decimalCommaMode == 2) {
        decided.numberStyle = decimalCommaMode;
    }
    return decided;
}

// Passes decimalCommaMode through when the conventions were never decided. Otherwise number styles
// 1 and 3 give 1, and any other style, 0 included, gives 2.
std::int32_t ArchiveSeparatorMode(const tagCellDetectOptions& conventions,
                                  std::int32_t decimalCommaMode) {
    if (!conventions.decided) {
        return decimalCommaMode;
    }
    return conventions.numberStyle == 1 || conventions.numberStyle == 3 ? 1 : 2;
}

}  // namespace paginor
