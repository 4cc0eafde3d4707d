/*
 * Decides whether a worksheet should run right to left. For HTML reports the caller's rightToLeft
 * flag decides; for other reports, up to 64 KiB of the first page's markup is scanned, and the
 * first div or span whose style sets a left or right position decides.
 */
#include "convert/write/sheet_direction.h"

#include <algorithm>
#include <string>

#include "convert/read/html_scan.h"
#include "core/report_core.h"
#include "core/text_scan.h"

namespace paginor {

namespace {

// Case-insensitive equality: equal sizes plus a case-insensitive prefix match.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// The first positioned box stands near the start of its page: a page of any size is read only
// this far to find it.
constexpr std::int64_t kDirectionScanBytes = 64 * 1024;

enum class Side { None, Left, Right };

Side HorizontalSide(std::string_view style) {
    bool left = false;
    bool right = false;
    ForEachStyleDeclaration(style, [&](std::string_view name, std::string_view) {
        // left is assigned rather than accumulated, and the callback returns false as soon as it
        // is true.
        left = equalNoCase(name, "left");
        right = right || equalNoCase(name, "right");
        return !left;
    });
    // Left takes precedence when both sides were seen.
    if (left) {
        return Side::Left;
    }
    return right ? Side::Right : Side::None;
}

}  // namespace

bool BoxesPlacedFromTheRight(std::string_view markup) {
    const char* const end = markup.data() + markup.size();
    for (const char* at = markup.data(); at < end; ++at) {
        // Only the opening of a div or span tag is examined; every other character is skipped.
        if (*at != '<' || !(IsTagNamed(at, end, "div") || IsTagNamed(at, end, "span"))) {
            continue;
        }
        const char* close = FindTagClose(at, end);
        if (close == nullptr) {
            // An unclosed tag ends the scan as not right-placed.
            return false;
        }
        std::string_view style;
        if (FindAttribute(at, close, "style", &style)) {
            const Side side = HorizontalSide(style);
            // Boxes whose style sets neither side are passed over.
            if (side != Side::None) {
                return side == Side::Right;
            }
        }
        at = close;
    }
    return false;
}

bool SheetReadsFromTheRight(bool html, bool rightToLeft, std::string_view firstPageMarkup) {
    return html ? rightToLeft : BoxesPlacedFromTheRight(firstPageMarkup);
}

bool SheetReadsFromTheRight(const CReportCore& report, std::int32_t firstPage, bool rightToLeft) {
    const bool html = report.format() == ReportFormat::Html;
    std::string markup;
    const auto& pages = report.pageTable();
    // An HTML report, or a first page outside the page table, leaves markup empty, which reads as
    // not right-placed.
    if (!html && firstPage >= 1 && static_cast<std::size_t>(firstPage) <= pages.size()) {
        const tagPageInfo& info = pages[static_cast<std::size_t>(firstPage - 1)];
        // For example, a page of 200000 bytes is read only to 65536, and a negative length reads
        // nothing.
        const std::int64_t length = std::clamp<std::int64_t>(info.length, 0, kDirectionScanBytes);
        markup.resize(static_cast<std::size_t>(length));
        const std::int64_t read = report.ReadFileShared(info.start, markup.data(), length);
        // A failed (negative) read leaves markup empty.
        markup.resize(static_cast<std::size_t>(std::max<std::int64_t>(read, 0)));
    }
    return SheetReadsFromTheRight(html, rightToLeft, markup);
}

}  // namespace paginor
