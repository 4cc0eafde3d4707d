// Reading the pages' HTML tables into the engine's cell grid.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "convert/convert_engine.h"
#include "convert/read/character_references.h"
#include "convert/read/html_scan.h"
#include "convert/read/link_address.h"
#include "convert/read/table_tags.h"
#include "core/report_core.h"
#include "core/text_format.h"
#include "core/text_scan.h"

namespace paginor {

namespace {

// A page may open with this mark. Its table tag must then begin within kTableSearchAfterMark bytes
// after the mark.
constexpr std::string_view kHeadMark = "<!--9876543210_PageMark_Head-->";
constexpr std::ptrdiff_t kTableSearchAfterMark = 128;
constexpr std::int32_t kDefaultFontSize = 10;
// HTML font size 3, which PointsOfHtmlSize turns into kDefaultFontSize, 10 points.
constexpr std::int32_t kDefaultHtmlFontSize = 3;

// colour counts only when colourFound is set. face points into the page text.
struct FontInfo {
    std::uint32_t colour = 0;
    bool colourFound = false;
    std::string_view face;
    bool bold = false;
    std::int32_t size = kDefaultFontSize;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Tags that separate the texts of a nested table's cells.
bool IsSeparatorTag(const char* lt, const char* end) {
    // Each of these becomes one blank in the cell text, so the texts of a nested table's cells and
    // lines do not run together.
    for (std::string_view name : {"br", "td", "/td", "th", "/th", "tr", "/tr", "table", "/table",
                                  "p", "/p", "div", "/div", "li"}) {
        if (IsTagNamed(lt, end, name)) {
            return true;
        }
    }
    return false;
}

enum class TableStructureTag { Other, Table, TableClose, Row, RowClose, Cell, CellClose };

// The table structure tag at lt ('<'), named once instead of tried against every name.
TableStructureTag ClassifyTableTag(const char* lt, const char* end) {
    const bool close = end - lt >= 2 && lt[1] == '/';
    const char* name = lt + (close ? 2 : 1);
    // Matches on the second letter, then confirms the whole name. "<tbody>" has 'b' and is Other
    // at once. "<thead>" is tried as "th" but fails IsTagNamed because 'e' follows.
    if (end - name < 2 || FoldCase(name[0]) != 't') {
        return TableStructureTag::Other;
    }
    TableStructureTag kind = TableStructureTag::Other;
    std::string_view full;
    switch (FoldCase(name[1])) {
        case 'r':
            kind = close ? TableStructureTag::RowClose : TableStructureTag::Row;
            full = close ? "/tr" : "tr";
            break;
        case 'd':
            kind = close ? TableStructureTag::CellClose : TableStructureTag::Cell;
            full = close ? "/td" : "td";
            break;
        case 'h':
            kind = close ? TableStructureTag::CellClose : TableStructureTag::Cell;
            full = close ? "/th" : "th";
            break;
        case 'a':
            kind = close ? TableStructureTag::TableClose : TableStructureTag::Table;
            full = close ? "/table" : "table";
            break;
        default:
            return TableStructureTag::Other;
    }
    return IsTagNamed(lt, end, full) ? kind : TableStructureTag::Other;
}

// One entity as written, with the single character it reads as.
struct Entity {
    std::string_view name;
    char value;
};
// A no-break space pads a cell however it is written, and reads as a blank.
constexpr Entity kEntities[] = {{"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'}, {"&nbsp;", ' '},
                                {"&#160;", ' '}, {"&#xa0;", ' '}, {"&amp;", '&'},  {"&nbsp", ' '}};

// Length of the entity at p (0 when none) and its character.
std::size_t MatchEntity(const char* p, const char* end, char* value) {
    // FindNoCaseInRangeLen over a range exactly as long as the name, with limit 1, is a
    // case-insensitive comparison at p.
    for (const Entity& e : kEntities) {
        if (end - p >= static_cast<std::ptrdiff_t>(e.name.size()) &&
            FindNoCaseInRangeLen(p, p + e.name.size(), e.name, nullptr, 1) == p) {
            *value = e.value;
            return e.name.size();
        }
    }
    return 0;
}

// A rewritten text joins what tags and entities kept apart: a '&' that is text but now starts a
// reference is written "&amp;", so that the outputs decode what the report shows, once.
void EscapeLiteralAmpersands(std::string& text, const std::vector<std::size_t>& literals) {
    // literals holds ascending offsets. Only a '&' that now starts a reference is rewritten. A
    // cell written "&amp;lt;" becomes "&lt;" in the text, and its '&' at 0 turns back into
    // "&amp;lt;". When nothing was rewritten, copied stays 0 and text is not touched.
    std::string escaped;
    std::size_t copied = 0;
    for (const std::size_t at : literals) {
        if (at < text.size() && CharacterReferenceLength(text, at) > 0) {
            escaped.append(text, copied, at - copied);
            escaped += "&amp;";
            copied = at + 1;
        }
    }
    if (copied > 0) {
        escaped.append(text, copied);
        text = std::move(escaped);
    }
}

std::int32_t PointsOfHtmlSize(std::int32_t size) {
    // Sizes 1 to 7 are HTML's steps. Anything below 1 reads as 7 points and anything above 7 as
    // 36, so "+2" gives 5 and 18 points.
    static constexpr std::int32_t kPoints[] = {7, 7, 10, 12, 14, 18, 24, 36};
    return kPoints[std::clamp(size, 0, 7)];
}

}  // namespace

// Two passes over the shared lists in m_t. parsePages records each page's table, row and cell tags
// and columns. read then merges all pages' column edges into one global column list and fills the
// engine's grid cell by cell.
class HtmlTableReader {
public:
    HtmlTableReader(CConvertEngine& engine, HtmlTableTags& tags) : m_e(engine), m_t(tags) {}

    void read();

private:
    PageTable GetPageTableWidth(const char* start, const char* end);
    // Appends the page's table, rows and cells to the batch's lists.
    void parsePage(const char* start, const char* end);
    std::int32_t parsePages(std::int64_t& rows);
    // Appends the columns of the last page read.
    void ReadPageColumns(const PageTable& table);
    std::int32_t cellWidth(const CellTag& cell);
    void ReadFirstRowWidths(std::span<const CellTag> first, std::span<PageColumn> columns);
    FontInfo ParseFontTag(const char* start, const char* end);

    CConvertEngine& m_e;
    HtmlTableTags& m_t;
};

// The page's table: its tag and the width it states.
PageTable HtmlTableReader::GetPageTableWidth(const char* start, const char* end) {
    PageTable table;
    const char* p = start;
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    if (end - p >= static_cast<std::ptrdiff_t>(kHeadMark.size()) &&
        std::string_view(p, kHeadMark.size()) == kHeadMark) {
        const char* limit = std::min(end, p + kHeadMark.size() + kTableSearchAfterMark);
        p += kHeadMark.size();
        while (p < limit && *p != '<') {
            ++p;
        }
        if (p == limit) {
            m_e.raise(kErrTableWidth);
        }
    }
    if (!IsTagNamed(p, end, "table")) {
        m_e.raise(kErrTableWidth);
    }
    table.tagStart = p;
    table.tagEnd = FindTagClose(p, end);
    if (table.tagEnd == nullptr) {
        m_e.raise(kErrTableWidth);
    }
    bool percent = false;
    table.width = ParseWidthAttribute(table.tagStart, table.tagEnd, &percent);
    if (percent) {
        table.width = -1;  // a share of the window says nothing about the columns
    }
    return table;
}

// The page's table with the tags of its rows and cells; th cells count as td cells.
void HtmlTableReader::parsePage(const char* start, const char* end) {
    PageTable table = GetPageTableWidth(start, end);
    table.firstRow = m_t.rowCells.size();
    // Cells only ever join the last row, so a row's cells run up to the next row's first.
    bool row = false;
    bool cell = false;
    int depth = 0;
    // Scanning starts after the table tag's '>'.
    const char* q = table.tagEnd + 1;
    for (; q < end; ++q) {
        q = static_cast<const char*>(std::memchr(q, '<', static_cast<std::size_t>(end - q)));
        if (q == nullptr) {
            q = end;
            break;
        }
        if (end - q >= 4 && std::string_view(q, 4) == "<!--") {
            const std::string_view rest(q + 4, static_cast<std::size_t>(end - q - 4));
            const std::size_t close = rest.find("-->");
            // An unclosed comment sets q to end - 1, and the loop's ++q then ends the scan.
            q = close == std::string_view::npos ? end - 1 : q + 4 + close + 2;
            continue;
        }
        const TableStructureTag kind = ClassifyTableTag(q, end);
        // Tags inside a nested table are skipped, its rows and cells included, so they stay part
        // of the outer cell's content.
        if (kind == TableStructureTag::Table) {
            ++depth;
            continue;
        }
        const bool tableClose = kind == TableStructureTag::TableClose;
        if (depth > 0) {
            depth -= tableClose ? 1 : 0;
            continue;
        }
        if (kind == TableStructureTag::Other) {
            continue;
        }
        const bool rowOpen = kind == TableStructureTag::Row;
        const bool rowClose = kind == TableStructureTag::RowClose;
        const bool cellOpen = kind == TableStructureTag::Cell;
        // Any structure tag at depth 0 ends the open cell's content, whether "</td>", the next
        // "<td>" or "<tr>", or the table's close.
        if (cell) {
            m_t.cells.back().contentEnd = q;
            cell = false;
        }
        if (tableClose) {
            break;
        }
        if (rowOpen) {
            const char* close = FindTagClose(q, end);
            if (close == nullptr) {
                m_e.raiseOwn("Failed to get the start position of current row");
            }
            m_t.rowCells.push_back(m_t.cells.size());
            row = true;
            // Jumping to the tag's '>' keeps the scan from reading its attributes as tags.
            q = close;
        } else if (rowClose) {
            row = false;
        } else if (cellOpen) {
            if (!row) {
                m_e.raiseOwn("Failed to get the start position of current row");
            }
            const char* close = FindTagClose(q, end);
            if (close == nullptr) {
                m_e.raiseOwn("Fail to get the end position of current cell ");
            }
            // contentEnd starts as `end` and is set when the cell is ended.
            m_t.cells.push_back(CellTag{q, close, end});
            cell = true;
            q = close;
        }
    }
    // A cell still open when the page ends runs to where the scan stopped.
    if (cell) {
        m_t.cells.back().contentEnd = std::min(q, end);
    }
    table.rowCount = m_t.rowCells.size() - table.firstRow;
    m_t.pages.push_back(table);
}

// The width must be at least 1. An absent or non-numeric width raises, and a percentage's digits
// are read as units, since no percent flag is asked for.
std::int32_t HtmlTableReader::cellWidth(const CellTag& cell) {
    const std::int32_t width = ParseWidthAttribute(cell.tagStart, cell.tagEnd);
    if (width < 1) {
        m_e.raiseOwn("Fail to get the Width of TD ");
    }
    return std::min(width, kMaxTableWidth);
}

// A first row without spans gives every column its width.
void HtmlTableReader::ReadFirstRowWidths(std::span<const CellTag> first,
                                         std::span<PageColumn> columns) {
    // Without spans the first row has exactly as many cells as columns, because count added 1 per
    // cell.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].width = cellWidth(first[i]);
    }
}

void HtmlTableReader::ReadPageColumns(const PageTable& table) {
    if (table.rowCount == 0) {
        m_e.raiseOwn("Unable to process the file, please contact " + supportAddress());
    }
    const std::span<const CellTag> first = m_t.row(table.firstRow);
    if (first.empty()) {
        m_e.raise(kErrPageWidth);
    }
    // Summed in 64 bits: each colspan may reach 65535.
    std::int64_t count = 0;
    bool spans = false;
    for (const CellTag& c : first) {
        const CellSpanAlign s = ParseCellSpanAlign(c.tagStart, c.tagEnd, false);
        count += s.columnSpan;
        spans = spans || s.columnSpan > 1;
    }
    if (count > kMaxTableWidth) {
        m_e.raise(kErrTableWidth);
    }
    // pageColumns holds each page's first index into columns. It is pushed after the resize, so
    // its last entry always equals columns.size().
    m_t.columns.resize(m_t.pageColumns.back() + static_cast<std::size_t>(count));
    m_t.pageColumns.push_back(m_t.columns.size());
    const std::span<PageColumn> columns = m_t.pageColumnsOf(m_t.pages.size() - 1);
    if (!spans) {
        ReadFirstRowWidths(first, columns);
    } else {
        // Later rows give the widths that the first row's spans hide.
        for (auto& column : columns) {
            column.width = -1;
        }
        const std::size_t rows = table.rowCount;
        std::vector<std::uint8_t>& covered = m_t.covered;
        covered.assign(rows * columns.size(), 0);
        std::size_t known = 0;
        for (std::size_t r = 0; r < rows && known < columns.size(); ++r) {
            std::size_t next = 0;
            for (const CellTag& c : m_t.row(table.firstRow + r)) {
                while (next < columns.size() && covered[r * columns.size() + next] != 0) {
                    ++next;
                }
                if (next >= columns.size()) {
                    // Cells past the last column are dropped.
                    break;
                }
                const CellSpanAlign s = ParseCellSpanAlign(c.tagStart, c.tagEnd, false);
                if (s.columnSpan == 1 && columns[next].width < 0) {
                    columns[next].width = cellWidth(c);
                    ++known;
                }
                const std::size_t rowEnd = std::min(rows, r + static_cast<std::size_t>(s.rowSpan));
                const std::size_t colEnd =
                    std::min(columns.size(), next + static_cast<std::size_t>(s.columnSpan));
                for (std::size_t rr = r; rr < rowEnd; ++rr) {
                    for (std::size_t cc = next; cc < colEnd; ++cc) {
                        covered[rr * columns.size() + cc] = 1;
                    }
                }
                next = colEnd;
            }
        }
        // Every column needs a width from some colspan-1 cell in the page's rows.
        if (known < columns.size()) {
            m_e.raiseOwn("Fail to get the Width of TD ");
        }
    }
    // Each column's left edge is the sum of the widths before it, and the running sum may not pass
    // kMaxTableWidth.
    std::int64_t left = 0;
    for (auto& column : columns) {
        column.left = static_cast<std::int32_t>(left);
        left += column.width;
        if (left > kMaxTableWidth) {
            m_e.raise(kErrTableWidth);
        }
    }
}

// Returns either a view into the page text, when the text needs no change and holds no link, or a
// copy made by StoreText. In "<b>Total</b>" the tags around the word force no rewrite, so the
// result points at "Total" in place with length 5. Separators, entities, other or repeated blanks,
// text after an inner tag and references without ';' each force a copy.
tagCellContent CConvertEngine::GetCellText(const char* start, const char* end) {
    // Only trailing blanks are trimmed here; leading ones are skipped by the loop.
    while (end > start && (end[-1] == ' ' || end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    std::string out;
    std::string link;
    // Where out holds a '&' that is text, not the start of a reference.
    std::vector<std::size_t> literals;
    bool rewrite = false;
    bool afterTag = false;
    const char* inPlace = nullptr;
    const char* inPlaceEnd = nullptr;
    for (const char* p = start; p < end;) {
        const char c = *p;
        if (c == '<') {
            const char* close = FindTagClose(p, end);
            if (close == nullptr) {
                raise(kErrMissingTagEnd);
            }
            if (IsSeparatorTag(p, close + 1)) {
                if (!out.empty() && out.back() != ' ') {
                    out.push_back(' ');
                }
                rewrite = true;
            } else if (link.empty() && IsTagNamed(p, close + 1, "a")) {
                std::string_view target;
                if (FindAttribute(p, close, "href", &target)) {
                    link = LinkAddressToUri(target, reportCodePage(), kMaxLinkLength);
                }
            }
            afterTag = true;
            p = close + 1;
            continue;
        }
        if (IsSpace(c)) {
            const char* run = p;
            while (p < end && IsSpace(*p)) {
                ++p;
            }
            // Blanks before any text are dropped.
            if (out.empty()) {
                rewrite = rewrite || inPlace != nullptr;
                continue;
            }
            // A tab, a line break or a run of blanks is collapsed into one ' ', which changes the
            // text.
            if (p - run > 1 || *run != ' ') {
                rewrite = true;
            }
            if (out.back() != ' ') {
                out.push_back(' ');
            }
            inPlaceEnd = p;
            continue;
        }
        char value = 0;
        // The fixed entities are tried before general references. "&lt;" becomes '<' in the copy,
        // and "&amp;" becomes a '&' noted as literal.
        const std::size_t entity = c == '&' ? MatchEntity(p, end, &value) : 0;
        if (afterTag && !out.empty()) {
            rewrite = true;
        }
        afterTag = false;
        if (inPlace == nullptr) {
            inPlace = p;
        }
        if (entity > 0) {
            rewrite = true;
            if (value == '&') {
                literals.push_back(out.size());
            }
            // A no-break space never leads the text and never doubles a blank.
            if (!(value == ' ' && (out.empty() || out.back() == ' '))) {
                out.push_back(value);
            }
            p += entity;
        } else if (const std::size_t reference =
                       c == '&' ? CharacterReferenceLength(
                                      std::string_view(p, static_cast<std::size_t>(end - p)), 0)
                                : 0;
                   reference > 0) {
            // What follows in the text must not change the reference: it ends in its ';'.
            out.append(p, reference);
            p += reference;
            if (out.back() != ';') {
                out.push_back(';');
                rewrite = true;
            }
        } else {
            // A '&' that starts no reference is noted, because later joining could make it start
            // one.
            if (c == '&') {
                literals.push_back(out.size());
            }
            out.push_back(c);
            ++p;
        }
        inPlaceEnd = p;
    }
    // Separators may leave a trailing blank.
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    if (rewrite) {
        EscapeLiteralAmpersands(out, literals);
    }
    tagCellContent result;
    // In place, the length is out's length from the first non-blank character, which matches the
    // source only because nothing was rewritten.
    if (!rewrite && link.empty()) {
        result.text = inPlace != nullptr ? inPlace : start;
        result.length = static_cast<std::int32_t>(out.size());
        (void)inPlaceEnd;
        return result;
    }
    // Keeps the stored length, together with two text buffers, within int32 range.
    if (out.size() > static_cast<std::size_t>(INT32_MAX) - 2 * kTextBufferBytes) {
        raise(kErrTextBuffers);
    }
    result.text = StoreText(out, link);
    result.length = static_cast<std::int32_t>(out.size());
    result.kind = link.empty() ? kKindText : kKindLink;
    return result;
}

tagCellContent CConvertEngine::GetCellContent(const char* start, const char* end) {
    tagCellContent content = GetCellText(start, end);
    // Text wins; an image is read only when the cell holds no text.
    if (content.length > 0) {
        return content;
    }
    ImageInfo image;
    switch (ParseImgTag(start, end, &image)) {
        case ImageParse::Found:
            content.kind = kKindImage;
            content.text = image.source.data();
            content.length = static_cast<std::int32_t>(image.source.size());
            content.imageWidth = image.widthTenths;
            content.imageHeight = image.heightTenths;
            break;
        case ImageParse::BadWidth:
            raiseOwn(
                "Failed to recognize the Width value inside html code, non-number character was "
                "found");
        case ImageParse::BadHeight:
            raiseOwn(
                "Failed to recognize the Heigth value inside html code, non-number character was "
                "found");
        case ImageParse::None:
            break;
    }
    return content;
}

// Reads every tag of the cell content. Across font tags the first colour and the first face count,
// but each valid size replaces the last. A colour needs a leading '#', and at most six characters
// after it go into a zero-ended buffer. Sizes are absolute or relative to 3, with digits capped at
// 100, and PointsOfHtmlSize turns them into points. An unclosed tag ends the scan.
FontInfo HtmlTableReader::ParseFontTag(const char* start, const char* end) {
    FontInfo font;
    std::int32_t htmlSize = kDefaultHtmlFontSize;
    bool faceFound = false;
    for (const char* p = start; p < end; ++p) {
        if (*p != '<') {
            continue;
        }
        const char* close = FindTagClose(p, end);
        if (close == nullptr) {
            break;
        }
        if (IsTagNamed(p, close + 1, "font")) {
            std::string_view value;
            if (m_e.m_colourFlag && !font.colourFound && FindAttribute(p, close, "color", &value) &&
                !value.empty() && value.front() == '#') {
                char digits[7] = {};
                std::memcpy(digits, value.data() + 1, std::min<std::size_t>(6, value.size() - 1));
                if (!ParseHexColor(digits, &font.colour)) {
                    m_e.raiseOwn(std::string("Fail to recognize the color value ") + digits);
                }
                font.colourFound = true;
            }
            TagAttribute face;
            if (m_e.m_fontFlag && !faceFound && FindAttribute(p, close, "face", &face)) {
                if (!face.closed) {
                    m_e.raise(kErrMissingQuote);
                }
                value = face.value;
                while (!value.empty() && IsSpace(value.back())) {
                    value.remove_suffix(1);
                }
                font.face = value;
                faceFound = true;
            }
            if (FindAttribute(p, close, "size", &value) && !value.empty()) {
                const char sign = value.front();
                const bool relative = sign == '+' || sign == '-';
                const std::int32_t digits = ParseDigits(relative ? value.substr(1) : value, 100);
                if (digits >= 0) {
                    htmlSize = !relative     ? digits
                               : sign == '+' ? kDefaultHtmlFontSize + digits
                                             : kDefaultHtmlFontSize - digits;
                }
            }
        } else if (m_e.m_fontFlag && IsTagNamed(p, close + 1, "b")) {
            font.bold = true;
        }
        p = close;
    }
    font.size = PointsOfHtmlSize(htmlSize);
    return font;
}

// Every page's table tags and columns: the widest table's width; rows counts the rows of all.
std::int32_t HtmlTableReader::parsePages(std::int64_t& rows) {
    const char* rangeEnd = m_e.m_rangeEnd;
    const char* base = m_e.m_rangeStart;
    const std::int32_t pages = m_e.m_pageCount;
    const char* inputEnd = m_e.m_input + m_e.m_inputLength;
    m_t.pages.reserve(static_cast<std::size_t>(pages));
    m_t.pageColumns.reserve(static_cast<std::size_t>(pages) + 1);
    m_t.pageColumns.push_back(0);
    std::int32_t widest = 0;
    for (std::int32_t p = 0; p < pages; ++p) {
        const char* start = base + std::max<std::int64_t>(m_e.m_pageOffsets[p], 0);
        const char* end = p + 1 < pages ? base + std::max<std::int64_t>(m_e.m_pageOffsets[p + 1], 0)
                                        : rangeEnd + std::strlen("</table>");
        start = std::min(start, rangeEnd);
        end = std::clamp(end, start, inputEnd);
        parsePage(start, end);
        const PageTable& table = m_t.pages.back();
        ReadPageColumns(table);
        // The lists are sized from the first page. If that page spans 10 KB of a 1 MB range and
        // has 200 cells, scale is 112.5 and 22516 cells are reserved. No estimate may exceed a
        // quarter of the range's bytes plus one.
        if (p == 0 && pages > 1 && end > start) {
            // Later pages look like the first: room for them all at once, instead of growing
            // the lists by copying them.
            const double scale = static_cast<double>(std::min(rangeEnd, inputEnd) - start) /
                                 static_cast<double>(end - start) * 1.125;
            const double most = static_cast<double>(std::min(rangeEnd, inputEnd) - start) / 4 + 1;
            const auto estimate = [&](std::size_t firstPage) {
                return static_cast<std::size_t>(
                    std::min(static_cast<double>(firstPage) * scale + 16, most));
            };
            m_t.cells.reserve(estimate(m_t.cells.size()));
            m_t.rowCells.reserve(estimate(m_t.rowCells.size()));
            m_t.columns.reserve(estimate(m_t.columns.size()));
        }
        // ReadPageColumns has just appended this page's columns, at least one, so back() is the
        // page's last column. The widest table is the larger of its stated width and its columns'
        // total.
        const PageColumn& last = m_t.columns.back();
        widest = std::max({widest, table.width, last.left + last.width});
        rows += static_cast<std::int64_t>(table.rowCount);
    }
    return widest;
}

void HtmlTableReader::read() {
    const std::int32_t pages = m_e.m_pageCount;
    std::int64_t rows = 0;
    const std::int32_t widest = parsePages(rows);
    if (widest > kMaxTableWidth) {
        m_e.raise(kErrTableWidth);
    }

    // Every page's column boundaries, numbered left to right.
    std::vector<std::int32_t> map(static_cast<std::size_t>(widest) + 1, -1);
    for (const PageColumn& c : m_t.columns) {
        map[c.left] = 1;
    }
    std::int32_t count = 0;
    for (std::int32_t x = 0; x < widest; ++x) {
        if (map[x] != -1) {
            map[x] = count++;
        }
    }
    map[widest] = count + 1;
    if (rows > INT32_MAX) {
        m_e.raise(kErrCapability);
    }
    m_e.AllocGrid(static_cast<std::int32_t>(rows), count);
    for (std::int32_t x = 0, c = 0; x < widest; ++x) {
        if (map[x] >= 0 && c < count) {
            m_e.m_columns[c++].left = x;
        }
    }
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int32_t next = c + 1 < count ? m_e.m_columns[c + 1].left : widest;
        m_e.m_columns[c].width = next - m_e.m_columns[c].left;
    }

    const bool readFonts = m_e.m_colourFlag || m_e.m_fontFlag;
    bool colourSeen = false;
    std::int32_t g = 0;
    for (std::int32_t p = 0; p < pages; ++p) {
        // Each page column is mapped to the global column where it starts.
        const std::span<PageColumn> columns = m_t.pageColumnsOf(static_cast<std::size_t>(p));
        for (auto& c : columns) {
            c.global = map[c.left];
        }
        const PageTable& table = m_t.pages[static_cast<std::size_t>(p)];
        const std::int32_t pageRowEnd = g + static_cast<std::int32_t>(table.rowCount);
        // g counts rows across all pages, and each grid row records its page.
        for (std::size_t r = table.firstRow; r < table.firstRow + table.rowCount; ++r) {
            m_e.m_rows[g].page = p;
            std::int32_t next = 0;
            for (const CellTag& tag : m_t.row(r)) {
                // A nonzero occupancy means a span from an earlier cell covers the slot.
                while (next < count && m_e.at(g, next).occupancy != 0) {
                    ++next;
                }
                if (next >= count) {
                    break;
                }
                const std::int32_t gc = next;
                const CellSpanAlign spans =
                    ParseCellSpanAlign(tag.tagStart, tag.tagEnd, m_e.m_rightToLeft);
                tagCellContent text = m_e.GetCellContent(tag.tagEnd + 1, tag.contentEnd);
                const std::int32_t kind = text.kind;
                // Tenths are rounded to points and capped at 16 bits. An image's size holds the
                // width in the high half and the height in the low half: 150 tenths becomes 15
                // points.
                const auto points = [](std::int32_t tenths) {
                    return static_cast<std::uint32_t>(std::min((tenths + 5) / 10, 0xFFFF));
                };
                const std::uint32_t size =
                    kind == kKindImage ? points(text.imageWidth) << 16 | points(text.imageHeight)
                                       : 0;
                FontInfo font;
                if (readFonts && tag.tagEnd + 1 < tag.contentEnd) {
                    font = ParseFontTag(tag.tagEnd + 1, tag.contentEnd);
                    colourSeen = colourSeen || font.colourFound;
                    m_e.CountFontSize(font.size);
                }
                // pc is the page column the cell starts in. Its span in global columns runs to the
                // global start of the page column after the span. On a page with columns at 0 and
                // 30 spanning globals 1 and 2, a colspan-1 cell at global 1 gets columnSpan 2.
                std::size_t pc = 0;
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if (columns[i].global <= gc) {
                        pc = i;
                    }
                }
                const std::size_t pcEnd =
                    std::min(columns.size(), pc + static_cast<std::size_t>(spans.columnSpan));
                const std::int32_t spanEnd = pcEnd < columns.size() ? columns[pcEnd].global : count;
                const std::int32_t columnSpan = std::max(1, spanEnd - gc);
                std::int64_t width = 0;
                for (std::size_t i = pc; i < pcEnd; ++i) {
                    width += columns[i].width;
                }
                // A rowspan is cut at the page's last row, so no span crosses into another page.
                const std::int32_t rowSpan = std::min(spans.rowSpan, pageRowEnd - g);
                const std::int32_t columnEnd = std::min(count, gc + columnSpan);
                for (std::int32_t r = g; r < g + rowSpan; ++r) {
                    for (std::int32_t c = gc; c < columnEnd; ++c) {
                        if (r == g && c == gc) {
                            continue;
                        }
                        // A covered slot reuses columnSpan and rowSpan to hold its owner's column
                        // and row.
                        tagGridCell& covered = m_e.at(r, c);
                        covered = tagGridCell{};
                        covered.occupancy = 2;
                        covered.columnSpan = gc;
                        covered.rowSpan = g;
                    }
                }
                next = columnEnd;

                while (text.length > 0 && IsSpace(text.text[0])) {
                    ++text.text;
                    --text.length;
                }
                while (text.length > 0 && IsSpace(text.text[text.length - 1])) {
                    --text.length;
                }
                tagGridCell& cell = m_e.at(g, gc);
                cell = tagGridCell{};
                cell.occupancy = 1;
                cell.text = text.text;
                // An empty cell narrower than its font size gets no text at all, rather than an
                // empty one.
                if (text.length == 0 && width < font.size) {
                    cell.text = nullptr;
                }
                cell.textLength = cell.text == nullptr ? 0 : text.length;
                cell.width = static_cast<std::int32_t>(std::min<std::int64_t>(width, INT32_MAX));
                cell.fontColour = font.colour;
                cell.fontName = font.face.empty() ? nullptr : m_e.InternFontName(font.face);
                cell.bold = font.bold ? 1 : 0;
                cell.fontSize = font.size;
                cell.columnSpan = columnSpan;
                cell.rowSpan = rowSpan;
                cell.kind = static_cast<std::int8_t>(kind);
                cell.alignment = static_cast<std::int8_t>(spans.alignment);
                cell.size = size;
            }
            ++g;
        }
    }

    // In a column where no cell has text, every empty cell's text is set to null.
    if (m_e.m_dropEmptyTexts) {
        for (std::int32_t c = 0; c < count; ++c) {
            bool hasText = false;
            for (std::int32_t r = 0; r < m_e.m_rowCount && !hasText; ++r) {
                hasText = m_e.at(r, c).text != nullptr && m_e.at(r, c).textLength > 0;
            }
            for (std::int32_t r = 0; r < m_e.m_rowCount && !hasText; ++r) {
                if (m_e.at(r, c).textLength == 0) {
                    m_e.at(r, c).text = nullptr;
                }
            }
        }
    }
    // The colour output is switched off when no cell gave a colour.
    if (m_e.m_colourFlag && !colourSeen) {
        m_e.m_colourFlag = false;
    }
}

void CConvertEngine::ReadHtmlTables() {
    // The tag lists live only for this read; the cell views point into the input text.
    HtmlTableTags tags;
    HtmlTableReader(*this, tags).read();
}

// Copies each spanning owner into the later rows it covers that hold cells, as kKindCoveredCopy
// with no text and the span that remains. An owner spanning three rows gives copies with rowSpan 2
// and 1. Copies are never taken as owners, so they spawn no copies of their own.
void CConvertEngine::FillRowSpans() {
    CountRowCells();
    bool copied = false;
    for (std::int32_t r = 0; r < m_rowCount; ++r) {
        for (std::int32_t c = 0; c < m_columnCount; ++c) {
            const tagGridCell& owner = at(r, c);
            if (owner.text == nullptr || owner.kind == kKindCoveredCopy || owner.rowSpan <= 1) {
                continue;
            }
            for (std::int32_t d = 1; d < owner.rowSpan && r + d < m_rowCount; ++d) {
                if (m_rows[r + d].occupied == 0) {
                    continue;
                }
                tagGridCell& copy = at(r + d, c);
                copy = owner;
                copy.kind = kKindCoveredCopy;
                copy.textLength = 0;
                copy.rowSpan = owner.rowSpan - d;
                copied = true;
            }
        }
    }
    // The copies change the rows' cell counts, so they are counted again.
    if (copied) {
        CountRowCells();
    }
}

}  // namespace paginor
