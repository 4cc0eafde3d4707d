/*
 * Writes the report as a SpreadsheetML XML workbook. WriteTable first settles the cell-reading
 * conventions through LearnConventions. MakeBatch then turns each page into Row XML in which row
 * numbers and style numbers are left as marks relative to the batch. WriteBatch resolves those
 * marks against the sheet's running row count and the writer's style table. It does so either on
 * the calling thread into sheet.rows, spilling above 4 MiB, or through SpillJobs when
 * PlaceOnThreads enabled them. WriteWorkbook comes last: it writes the head with every style, then
 * each sheet's spilled pieces and its in-memory rows.
 */
#include "convert/write/spreadsheet_ml.h"
#include <stdexcept>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <memory>

#include "convert/read/character_references.h"
#include "convert/write/page_grid.h"
#include "core/report_core.h"
#include "core/text_format.h"
#include "platform/code_page_convert.h"

namespace paginor {

namespace {

// Style IDs are numbered from this offset, so entry 0 of the style table is written as "s21".
constexpr std::int32_t kFirstStyleNumber = 21;
// The slice size in which sheet rows and spilled pieces are passed to the sink.
constexpr std::size_t kSheetPiece = 1 << 20;
constexpr const char kHtmlNamespace[] = "http://www.w3.org/TR/REC-html40";

// XML 1.0 allows TAB, LF and CR below the blank, and nothing of U+FFFE, U+FFFF.
bool isXmlChar(char32_t c) {
    // Characters failing this test are dropped from the output, not escaped.
    if (c < 0x20) {
        return c == 0x09 || c == 0x0A || c == 0x0D;
    }
    return c != 0xFFFE && c != 0xFFFF;
}

// The maker's web host: the domain of the support address.
std::string makerHost() {
    const std::string& address = supportAddress();
    const auto at = address.find('@');
    // Everything after the first '@', or the whole address when it has none.
    return at == std::string::npos ? address : address.substr(at + 1);
}

void appendPadded(std::string& out, int value, int width) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    // Zeros pad on the left up to width, and a longer value is not cut. For example, 7 at width 2
    // gives "07", and 12345 at width 4 stays "12345".
    out.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(end - digits.data()))),
               '0');
    out.append(digits.data(), end);
}

std::string formatCreated(const std::tm& t) {
    std::string text;
    // std::tm counts years from 1900 and months from 0, hence the offsets. Milliseconds are always
    // written as ".000".
    appendPadded(text, t.tm_year + 1900, 4);
    text += '-';
    appendPadded(text, t.tm_mon + 1, 2);
    text += '-';
    appendPadded(text, t.tm_mday, 2);
    text += 'T';
    appendPadded(text, t.tm_hour, 2);
    text += ':';
    appendPadded(text, t.tm_min, 2);
    text += ':';
    appendPadded(text, t.tm_sec, 2);
    text += ".000";
    return text;
}

}  // namespace

void appendXmlNumber(std::string& out, std::int64_t value) {
    // 24 characters hold any std::int64_t, whose longest form is 20 characters including the sign.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void appendXmlText(std::string& out, std::u16string_view text) {
    // The loop advances only through nextCodePoint, which moves i past each code point it reads.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        if (!isXmlChar(c)) {
            continue;
        }
        if (AppendMarkupEntity(out, c)) {
            continue;
        }
        // Printable ASCII is written as it is, and everything from 127 up becomes a numeric
        // reference. For example, U+00E9 becomes "&#233;".
        if (c < 127) {
            out += static_cast<char>(c);
        } else {
            out += "&#";
            appendXmlNumber(out, static_cast<std::int64_t>(c));
            out += ';';
        }
    }
}

std::string FormatStyleId(std::int32_t number) {
    std::string id = "s";
    appendXmlNumber(id, number);
    return id;
}

namespace {

// A cell text of the code page made XML-safe.
void appendCellText(std::string& out, std::string_view text, std::int32_t codePage) {
    // Text that AppendPlainMarkupText does not take is converted from the code page to UTF-16 and
    // escaped code point by code point.
    if (!AppendPlainMarkupText(out, text, codePage, "\n")) {
        appendXmlText(out, CellTextToUnicode(text, codePage));
    }
}

std::string styleBody(const tagOutputCellInfo& cell, const char* numberFormat,
                      std::int32_t codePage, std::int32_t reportFormat) {
    std::string body;
    switch (cell.alignment) {
        case 1:
            body += "<Alignment ss:Horizontal=\"Left\"/>";
            break;
        case 2:
            body += "<Alignment ss:Horizontal=\"Center\"/>";
            break;
        case 3:
            body += "<Alignment ss:Horizontal=\"Right\"/>";
            break;
        // An unset alignment becomes Left only when reportFormat is 2. Any other unset or unknown
        // value writes no Alignment element.
        case 0:
            if (reportFormat == 2) {
                body += "<Alignment ss:Horizontal=\"Left\"/>";
            }
            break;
        default:
            break;
    }
    if (cell.framed != 0) {
        body += "<Borders>\r\n";
        for (const char* position : {"Bottom", "Left", "Right", "Top"}) {
            body += "    <Border ss:Position=\"";
            body += position;
            body += "\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\" ss:Color=\"#000000\"/>\r\n";
        }
        body += "   </Borders>\r\n";
    }
    const bool hasName = cell.fontName != nullptr && cell.fontName[0] != '\0';
    // Once any font property is set, the colour is always written, even the value 0.
    if (hasName || cell.bold != 0 || cell.fontColour != 0 || cell.fontSize != 0) {
        body += "<Font ";
        if (cell.bold != 0) {
            body += "  ss:Bold=\"1\" ";
        }
        body += " ss:Color=\"" + FormatHtmlColor(cell.fontColour) + "\"";
        if (hasName) {
            body += " ss:FontName=\"";
            appendCellText(body, cell.fontName, codePage);
            body += "\"";
        }
        if (cell.fontSize != 0) {
            body += " ss:Size=\"";
            appendXmlNumber(body, cell.fontSize);
            body += "\"";
        }
        body += "/>\r\n";
    }
    if (numberFormat != nullptr && numberFormat[0] != '\0') {
        body += "<NumberFormat ss:Format=\"";
        appendXmlText(body,
                      std::u16string(numberFormat,
                                     numberFormat + std::char_traits<char>::length(numberFormat)));
        body += "\"/>\r\n";
    }
    // A cell without a background writes no Interior element, so its colour is left to the reader.
    if (cell.backgroundColour != kNoBackground) {
        body += "<Interior ss:Color=\"" + FormatHtmlColor(cell.backgroundColour) +
                "\" ss:Pattern=\"Solid\"/>\r\n";
    }
    return body;
}

// What a style body is made of; cells that share one share their body without building it.
struct StyleKey {
    std::int32_t alignment = 0;
    std::uint8_t framed = 0;
    std::uint8_t bold = 0;
    std::uint32_t fontColour = 0;
    std::int32_t fontSize = 0;
    std::uint32_t background = 0;
    // Stored keys keep views of the cells' font names, so those names must stay alive as long as
    // the maker's map is used.
    std::string_view fontName;
    std::string format;

    bool operator==(const StyleKey&) const = default;
};

struct StyleKeyHash {
    std::size_t operator()(const StyleKey& key) const {
        std::size_t h = std::hash<std::string_view>()(key.fontName);
        for (const std::size_t part :
             {static_cast<std::size_t>(key.alignment), std::size_t{key.framed},
              std::size_t{key.bold}, std::size_t{key.fontColour},
              static_cast<std::size_t>(key.fontSize), std::size_t{key.background},
              std::hash<std::string>()(key.format)}) {
            // The fields are folded in by multiplying with the 64-bit FNV prime and XOR-ing each
            // part.
            h = h * 1099511628211u ^ part;
        }
        return h;
    }
};

// Makes one batch's Row elements.
class BatchMaker {
public:
    BatchMaker(const SpreadsheetMLCellSettings& settings, const tagCellDetectOptions& conventions,
               SpreadsheetMLBatch& batch)
        : m_settings(settings), m_conventions(conventions), m_batch(batch) {
        // The copy fills whatever conventions are still unset with their defaults, leaving the
        // caller's options untouched.
        m_conventions.SetDefaults();
    }

    void cell(MarkedText& marked, const tagOutputCellInfo& cell, std::string_view text,
              std::int32_t column, bool indexed, std::int32_t pageNumber);
    void finish() { m_batch.styleBodies = m_styles.bodies(); }

private:
    std::int32_t styleNumber(const tagOutputCellInfo& cell, const std::string& format);

    const SpreadsheetMLCellSettings& m_settings;
    tagCellDetectOptions m_conventions;  // what stays undecided read by the defaults
    SpreadsheetMLBatch& m_batch;
    StyleTable m_styles;
    std::unordered_map<StyleKey, std::int32_t, StyleKeyHash> m_known;
    StyleKey m_key;
    tagCellDetectResult m_detected;
};

// m_key is refilled rather than built anew, so its format string keeps its capacity from cell to
// cell. The number returned counts in the batch's own style table, not the writer's.
std::int32_t BatchMaker::styleNumber(const tagOutputCellInfo& cell, const std::string& format) {
    m_key.alignment = cell.alignment;
    m_key.framed = cell.framed;
    m_key.bold = cell.bold;
    m_key.fontColour = cell.fontColour;
    m_key.fontSize = cell.fontSize;
    m_key.background = cell.backgroundColour;
    m_key.fontName = cell.fontName != nullptr ? std::string_view(cell.fontName) : "";
    m_key.format = format;
    const auto found = m_known.find(m_key);
    if (found != m_known.end()) {
        return found->second;
    }
    // StyleTable::Add also merges equal bodies, so two different keys that give the same body
    // share one number.
    const std::int32_t number =
        m_styles.Add(styleBody(cell, format.empty() ? nullptr : format.c_str(), m_settings.codePage,
                               m_settings.reportFormat));
    m_known.emplace(m_key, number);
    return number;
}

void BatchMaker::cell(MarkedText& marked, const tagOutputCellInfo& cell, std::string_view text,
                      std::int32_t column, bool indexed, std::int32_t pageNumber) {
    std::string& out = marked.text;
    const char* type = "String";
    std::string_view value = text;
    m_detected.format.clear();
    // Detection runs only on non-empty text and only when dates or numbers may be converted at
    // all.
    if (!text.empty() && (m_settings.convertDates || !m_settings.keepNumbersAsText)) {
        ReadCellValue(text, m_conventions, m_detected);
        const bool keep = (m_detected.kind == kCellKindDate && m_settings.convertDates) ||
                          (m_detected.kind == kCellKindNumber && !m_settings.keepNumbersAsText);
        // A date the detector could not order has no value: it stays text.
        if (keep && !m_detected.value.empty()) {
            value = m_detected.value;
            type = m_detected.kind == kCellKindDate ? "DateTime" : "Number";
        } else {
            // Text that stays a string must not carry the detector's number format into its style.
            m_detected.format.clear();
        }
    }
    const std::int32_t style = styleNumber(cell, m_detected.format);
    out += " <Cell";
    // indexed is set by the caller when the cell does not follow directly after the previous one,
    // so the reader knows where to place it.
    if (indexed) {
        out += " ss:Index=\"";
        appendXmlNumber(out, column + 1);
        out += "\"";
    }
    if (cell.rowSpan >= 2) {
        out += " ss:MergeDown=\"";
        appendXmlNumber(out, cell.rowSpan - 1);
        out += "\"";
    }
    if (cell.columnSpan >= 2) {
        out += " ss:MergeAcross=\"";
        appendXmlNumber(out, cell.columnSpan - 1);
        out += "\"";
    }
    out += " ss:StyleID=\"s";
    // The batch-local style number is written as a mark, which WriteBatch or a job later replaces
    // with the workbook-wide number.
    marked.appendMark(kStyleMark, style);
    out += "\"";
    // An empty cell without a page note closes at once and has no Data element.
    if (value.empty() && pageNumber < 0) {
        out += "/>\r\n";
        return;
    }
    out += ">";
    // The note carrying the page number goes on the first cell written for each page.
    if (pageNumber >= 0) {
        out += "<Comment ss:Author=\"tabulan\"><ss:Data   xmlns=\"";
        out += kHtmlNamespace;
        out +=
            "\"><B><Font html:Face=\"Tahoma\"  x:CharSet=\"134\" x:Family=\"Swiss\" "
            "html:Size=\"8\" html:Color=\"#000000\">Page ";
        appendXmlNumber(out, pageNumber);
        out += "</Font></B></ss:Data></Comment>";
    }
    out += "<Data ss:Type=\"";
    out += type;
    out += "\">";
    appendCellText(out, value, m_settings.codePage);
    out += "</Data></Cell>\r\n";
}

}  // namespace

std::int32_t StyleTable::Add(const std::string& body) {
    // A body seen before returns its existing number. A new body is numbered by its position, so
    // the numbers run 0, 1, 2 in order of first appearance.
    const auto [entry, added] =
        m_numbers.try_emplace(body, static_cast<std::int32_t>(m_bodies.size()));
    if (added) {
        m_bodies.push_back(body);
    }
    return entry->second;
}

CSpreadsheetMLWriter::CSpreadsheetMLWriter(std::int32_t codePage, bool keepNumbersAsText,
                                           bool convertDates, std::int32_t reportFormat)
    : m_codePage(codePage),
      m_convertDates(convertDates),
      m_keepNumbersAsText(keepNumbersAsText),
      m_reportFormat(reportFormat) {}

void CSpreadsheetMLWriter::EscapeText(std::string& out, std::string_view text) const {
    appendCellText(out, text, m_codePage);
}

void CSpreadsheetMLWriter::WriteEscapedText(std::string& rows, std::string_view text) const {
    EscapeText(rows, text);
}

std::string CSpreadsheetMLWriter::GetStyleId(const tagOutputCellInfo& cell,
                                             const char* numberFormat) {
    // This adds the body straight to the writer's table and applies the s21 offset at once, unlike
    // the batch path, which applies it only when marks are resolved.
    return FormatStyleId(m_styles.Add(styleBody(cell, numberFormat, m_codePage, m_reportFormat)) +
                         kFirstStyleNumber);
}

bool CSpreadsheetMLWriter::LearnConventions(tagCellDetectOptions& conventions, bool skipFirstPage,
                                            bool skipLastPage, std::int32_t pageCount,
                                            const tagOutputPageInfo* pages,
                                            std::int32_t recordCount) {
    // Returning false makes WriteTable skip the table without writing anything.
    if (pages == nullptr || pageCount <= 0) {
        return false;
    }
    if (conventions.IsSet()) {
        return true;
    }
    // A batch that reveals nothing leaves the decision to the batches after it.
    CCellValueDetector detector;
    tagCellDetectOptions& options = detector.options();
    // The detector starts from the conventions already known and fills in only what the texts
    // reveal.
    options = conventions;
    const PageRecordIndex index(pages, pageCount, recordCount);
    tagCellDetectResult discarded;
    const std::int32_t e = pageCount - (skipLastPage ? 1 : 0);
    // Pages are scanned only until every convention is settled. The callback's result asks forEach
    // to go on only while something is still undecided.
    for (std::int32_t p = skipFirstPage ? 1 : 0; p < e && !options.IsSet(); ++p) {
        index.forEach(p, [&](const tagOutputCellInfo& record) {
            if (record.text != nullptr && record.textLength > 0) {
                detector.Detect({record.text, static_cast<std::size_t>(record.textLength)},
                                discarded);
            }
            return !options.IsSet();
        });
    }
    // Conventions are copied back even if some remain unset, and those are then left to later
    // batches.
    conventions = options;
    return true;
}

SpreadsheetMLCellSettings CSpreadsheetMLWriter::cellSettings() const {
    SpreadsheetMLCellSettings settings;
    settings.codePage = m_codePage;
    settings.keepNumbersAsText = m_keepNumbersAsText;
    settings.convertDates = m_convertDates;
    settings.reportFormat = m_reportFormat;
    return settings;
}

void CSpreadsheetMLWriter::MakeBatch(const SpreadsheetMLCellSettings& settings,
                                     const tagCellDetectOptions& assumed,
                                     const tagCellDetectOptions& decided,
                                     std::int32_t firstPageNumber, bool skipFirstPage,
                                     bool skipLastPage, std::int32_t pageCount,
                                     std::int32_t columnCount, const tagOutputPageInfo* pages,
                                     std::int32_t recordCount, SpreadsheetMLBatch& batch) {
    // batch comes from m_placed and may hold pages from an earlier use. Its fields are reset, and
    // its page strings are reused through reusedPage.
    batch.styleBodies.clear();
    batch.assumed = assumed;
    batch.decided = decided;
    batch.columns = std::max(columnCount, 0);
    if (pages == nullptr || pageCount <= 0) {
        batch.pages.clear();
        return;
    }
    // Skipping the first or last page only narrows the range of p. Page numbers are counted from
    // the first page that is actually written.
    const std::int32_t s = skipFirstPage ? 1 : 0;
    const std::int32_t e = pageCount - (skipLastPage ? 1 : 0);
    const std::int32_t columns = batch.columns;
    const PageRecordIndex index(pages, pageCount, recordCount);
    BatchMaker maker(settings, decided, batch);
    std::size_t used = 0;
    for (std::int32_t p = s; p < e; ++p) {
        SpreadsheetMLBatch::Page& made =
            reusedPage(batch.pages, used, &SpreadsheetMLBatch::Page::xml);
        const auto rows = static_cast<std::int32_t>(
            std::min<std::uint32_t>(pages[p].rowCount, static_cast<std::uint32_t>(INT32_MAX / 2)));
        made.rows = rows;
        // A page without rows or columns still keeps its entry and its row count, but gets no Row
        // XML.
        if (rows <= 0 || columns <= 0) {
            continue;
        }
        PageGrid grid(rows, columns);
        index.forEach(p, [&](const tagOutputCellInfo& record) {
            grid.place(record);
            return true;
        });
        const tagOutputCellInfo emptyCell;
        bool commented = false;
        for (std::int32_t r = 0; r < rows; ++r) {
            // Row 0 is always written, and any other row only when some slot starts a cell there.
            // Rows covered only by merges from above are skipped.
            bool any = r == 0;
            for (std::int32_t c = 0; c < columns && !any; ++c) {
                any = grid.at(r, c).cell != nullptr && grid.at(r, c).rowSpan > 0;
            }
            if (!any) {
                continue;
            }
            made.xml.text += "<Row ss:Index=\"";
            // The row number is the page-local r, as a mark. It is later resolved as the page's
            // first row plus r.
            made.xml.appendMark(kRowMark, r);
            made.xml.text += "\">\r\n";
            // The column after the last cell written and the columns it merges.
            std::int32_t next = 0;
            for (std::int32_t c = 0; c < columns; ++c) {
                const PageGridSlot& slot = grid.at(r, c);
                // The top-left slot is written even when empty, so every page has at least one
                // cell to carry its page note.
                if (slot.rowSpan <= 0 || (slot.cell == nullptr && (r != 0 || c != 0))) {
                    continue;
                }
                tagOutputCellInfo cell = slot.cell != nullptr ? *slot.cell : emptyCell;
                cell.rowSpan = slot.rowSpan;
                cell.columnSpan = slot.columnSpan;
                // For example, a cell at column 0 that merges 2 columns sets next to 2. A later
                // cell at column 3 then satisfies 3 > 2 and is written with ss:Index="4".
                maker.cell(made.xml, cell, SlotText(slot), c, c > next,
                           commented ? -1 : firstPageNumber + p - s);
                commented = true;
                next = c + slot.columnSpan;
            }
            made.xml.text += "</Row>\r\n";
        }
    }
    // Pages left over from an earlier use of the batch are dropped here.
    batch.pages.resize(used);
    maker.finish();
}

bool CSpreadsheetMLWriter::Accepts(const SpreadsheetMLBatch& batch) const {
    // True only when the batch was made under the conventions the writer holds now.
    return batch.assumed == m_conventions;
}

void CSpreadsheetMLWriter::PlaceOnThreads(std::int32_t threads) {
    // Threads are set up only once and only for more than one thread. m_placed is limited to as
    // many batches as there are threads.
    if (threads > 1 && !m_jobs) {
        m_placingThreads = threads;
        m_jobs = std::make_unique<SpillJobs>(m_spill, threads);
        m_placed.setLimit(static_cast<std::size_t>(threads));
    }
}

void CSpreadsheetMLWriter::SpreadPlacing(std::int32_t parts, std::size_t leastBytes) {
    if (m_jobs) {
        m_jobParts = static_cast<std::size_t>(std::max(parts, 1));
        m_leastJobBytes = leastBytes;
        // The job limit is never lowered below the number of placing threads.
        m_jobs->SetLimit(std::max(m_placingThreads, static_cast<std::int32_t>(m_jobParts)));
    }
}

void CSpreadsheetMLWriter::FinishPlacing() {
    if (m_jobs) {
        m_jobs->Finish();
    }
}

// The calling thread gives every page its sheet and first row and every style its number; the
// rows of each sheet's share of the batch are written out by a job.
// The sheet a page of rows goes on: a new one when the page does not fit the current one.
tagSheetInfo& CSpreadsheetMLWriter::sheetFor(std::int32_t rows) {
    // A page is never split across sheets. For example, with a limit of 100 rows, 80 already
    // written and a page of 30, a new sheet starts. A single page larger than the limit still goes
    // whole onto an empty sheet.
    if (m_rowsWritten + rows > m_rowsPerWorksheet && m_rowsWritten > 0) {
        if (!m_sheets.empty()) {
            // The finished sheet's row count is fixed before the new sheet starts counting from
            // zero.
            m_sheets.back().rowCount = m_rowsWritten;
        }
        m_sheets.emplace_back();
        m_rowsWritten = 0;
    }
    return m_sheets.back();
}

void CSpreadsheetMLWriter::placeOnThreads(SpreadsheetMLBatch batch) {
    m_conventions = batch.decided;
    auto styles = std::make_shared<std::vector<std::int32_t>>();
    for (const std::string& body : batch.styleBodies) {
        // The writer's style table is shared, so it is filled here on the calling thread. Jobs
        // only read the resulting numbers, which already carry the s21 offset.
        styles->push_back(m_styles.Add(body) + kFirstStyleNumber);
    }
    // The last job to write the batch's rows hands it back.
    const std::shared_ptr<const SpreadsheetMLBatch> made = std::shared_ptr<SpreadsheetMLBatch>(
        new SpreadsheetMLBatch(std::move(batch)), [this](SpreadsheetMLBatch* placed) {
            const std::unique_ptr<SpreadsheetMLBatch> owned(placed);
            m_placed.giveBack(std::move(*owned));
        });
    struct Share {
        std::size_t sheet = 0;
        std::size_t firstPage = 0;
        std::vector<std::int32_t> firstRows;  // of each page, from 1
    };
    std::vector<Share> shares;
    // Sheets and first rows are assigned in page order on this thread, so the numbering matches
    // the single-thread path. Consecutive pages on one sheet form one share.
    for (std::size_t p = 0; p < made->pages.size(); ++p) {
        const std::int32_t rows = made->pages[p].rows;
        tagSheetInfo& sheet = sheetFor(rows);
        sheet.columnCount = std::max(sheet.columnCount, made->columns);
        if (shares.empty() || shares.back().sheet != m_sheets.size() - 1) {
            shares.push_back(Share{m_sheets.size() - 1, p, {}});
        }
        // firstRows counts from 1, so a page whose first row lies after 40 written rows starts at
        // 41.
        shares.back().firstRows.push_back(m_rowsWritten + 1);
        m_rowsWritten += rows;
        sheet.rowCount = m_rowsWritten;
    }
    for (Share& share : shares) {
        // Rows the calling thread placed before stay ahead of the job's.
        spillRows(m_sheets[share.sheet], true);
        const std::size_t sheet = share.sheet;
        const auto firstRows =
            std::make_shared<const std::vector<std::int32_t>>(std::move(share.firstRows));
        // The batch's jobs share the cores the batches leave idle.
        const std::vector<std::size_t> ends = SplitIntoRuns(
            [&made](std::size_t i) { return made->pages[i].xml.text.size(); }, share.firstPage,
            share.firstPage + firstRows->size(), m_jobParts, m_leastJobBytes);
        std::size_t first = share.firstPage;
        for (const std::size_t end : ends) {
            m_jobs->Run(
                [made, styles, firstRows, firstPage = share.firstPage, first,
                 end](std::string& rows) {
                    std::size_t room = 0;
                    for (std::size_t p = first; p < end; ++p) {
                        room += resolvedRoom(made->pages[p].xml);
                    }
                    // Room for all the run's resolved text is reserved at once, so the string
                    // grows only once.
                    rows.reserve(room);
                    for (std::size_t p = first; p < end; ++p) {
                        const std::int32_t firstRow = (*firstRows)[p - firstPage];
                        resolveMarks(rows, made->pages[p].xml, [&](char kind, std::int32_t number) {
                            return kind == kRowMark
                                       ? std::int64_t{firstRow} + number
                                       : std::int64_t{(*styles)[static_cast<std::size_t>(number)]};
                        });
                    }
                },
                [this, sheet](const SpilledPiece& piece) {
                    m_sheets[sheet].spilled.push_back(piece);
                    --m_sheets[sheet].jobsInFlight;
                });
            // The count is raised after Run, which is safe because this job's take only runs in a
            // later FinishOldest.
            ++m_sheets[sheet].jobsInFlight;
            first = end;
        }
    }
}

void CSpreadsheetMLWriter::WriteBatch(SpreadsheetMLBatch batch, std::time_t* timeOut) {
    if (m_jobs) {
        placeOnThreads(std::move(batch));
        if (timeOut != nullptr) {
            *timeOut = std::time(nullptr);
        }
        return;
    }
    m_conventions = batch.decided;
    m_batchStyles.clear();
    for (const std::string& body : batch.styleBodies) {
        m_batchStyles.push_back(m_styles.Add(body));
    }
    for (const SpreadsheetMLBatch::Page& page : batch.pages) {
        const std::int32_t rows = page.rows;
        tagSheetInfo& sheet = sheetFor(rows);
        sheet.columnCount = std::max(sheet.columnCount, batch.columns);
        // The row is resolved against m_rowsWritten before that count moves past the page, and 1
        // is added because SpreadsheetML counts rows from 1.
        resolveMarks(sheet.rows, page.xml, [this](char kind, std::int32_t number) {
            return kind == kRowMark
                       ? m_rowsWritten + number + 1
                       : std::int64_t{m_batchStyles[static_cast<std::size_t>(number)]} +
                             kFirstStyleNumber;
        });
        m_rowsWritten += rows;
        sheet.rowCount = m_rowsWritten;
        // Rows leave memory once a sheet holds 4 MiB of them.
        spillRows(sheet);
        if (timeOut != nullptr) {
            *timeOut = std::time(nullptr);
        }
    }
    // The emptied batch goes back to m_placed, so WriteTable can reuse its strings.
    m_placed.giveBack(std::move(batch));
}

void CSpreadsheetMLWriter::WriteTable(std::int32_t firstPageNumber, bool skipFirstPage,
                                      bool skipLastPage, std::int32_t pageCount,
                                      std::int32_t columnCount, const tagOutputPageInfo* pages,
                                      std::time_t* timeOut, std::int32_t recordCount) {
    // The batch is marked as made under the current m_conventions and carries the decided ones.
    // WriteBatch adopts the decided conventions only once the batch is written.
    tagCellDetectOptions decided = m_conventions;
    if (!LearnConventions(decided, skipFirstPage, skipLastPage, pageCount, pages, recordCount)) {
        return;
    }
    SpreadsheetMLBatch batch = m_placed.take();
    MakeBatch(cellSettings(), m_conventions, decided, firstPageNumber, skipFirstPage, skipLastPage,
              pageCount, columnCount, pages, recordCount, batch);
    WriteBatch(std::move(batch), timeOut);
}

void CSpreadsheetMLWriter::spillRows(tagSheetInfo& sheet, bool always) {
    constexpr std::size_t kSpillBytes = 4 * 1024 * 1024;
    // A sheet's rows are spilled only at 4 MiB or more, unless always is set, and an empty sheet
    // spills nothing.
    if (sheet.rows.empty() || (sheet.rows.size() < kSpillBytes && !always)) {
        return;
    }
    m_spill.Spill(sheet.rows, sheet.spilled);
}

// The workbook's properties and the styles of every cell.
std::string CSpreadsheetMLWriter::workbookHead(const std::tm& created) const {
    std::string text =
        "<?xml version=\"1.0\"?>\r\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:html=\"";
    text += kHtmlNamespace;
    text +=
        "\">\r\n"
        " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\r\n"
        "  <Author>tabulan</Author>\r\n"
        "  <LastAuthor>tabulan</LastAuthor>\r\n"
        "  <Created>";
    text += formatCreated(created);
    text += "</Created>\r\n  <Company>";
    const std::string host = makerHost();
    appendXmlText(text, std::u16string(host.begin(), host.end()));
    text +=
        "</Company>\r\n"
        "  <Version>13.00</Version>\r\n"
        " </DocumentProperties>\r\n"
        " <OfficeDocumentSettings xmlns=\"urn:schemas-microsoft-com:office:office\">\r\n"
        " </OfficeDocumentSettings>\r\n"
        " <ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">\r\n"
        "  <WindowHeight>12945</WindowHeight>\r\n"
        "  <WindowWidth>21435</WindowWidth>\r\n"
        "  <WindowTopX>360</WindowTopX>\r\n"
        "  <WindowTopY>105</WindowTopY>\r\n"
        "  <ProtectStructure>False</ProtectStructure>\r\n"
        "  <ProtectWindows>False</ProtectWindows>\r\n"
        " </ExcelWorkbook>\r\n";
    // This must run after every batch has been placed, since the styles the rows refer to are
    // added while batches are written. The ID of each style, counted from s21, matches its number
    // in the rows.
    if (!m_styles.bodies().empty()) {
        text += "<Styles>\r\n";
        for (std::size_t i = 0; i < m_styles.bodies().size(); ++i) {
            text += "<Style ss:ID=\"" +
                    FormatStyleId(static_cast<std::int32_t>(i) + kFirstStyleNumber) + "\">\r\n";
            text += m_styles.bodies()[i];
            text += "</Style>\r\n";
        }
        text += "</Styles>\r\n";
    }
    return text;
}

void CSpreadsheetMLWriter::WriteWorkbook(const std::function<void(std::string_view)>& sink,
                                         bool rightToLeft, const std::tm& created,
                                         const SpillCopy* copy) const {
    std::string text = workbookHead(created);
    sink(text);
    // A workbook needs a worksheet even when no page produced one.
    static const std::vector<tagSheetInfo> kOneEmptySheet(1);
    // With no sheets, one default tagSheetInfo stands in for the required worksheet.
    const std::vector<tagSheetInfo>& sheets = m_sheets.empty() ? kOneEmptySheet : m_sheets;
    for (std::size_t n = 0; n < sheets.size(); ++n) {
        const tagSheetInfo& sheet = sheets[n];
        text = "<Worksheet ss:Name=\"Sheet";
        appendXmlNumber(text, static_cast<std::int64_t>(n + 1));
        text += "\"";
        if (rightToLeft) {
            text += " ss:RightToLeft=\"1\"";
        }
        text += ">\r\n  <Table ss:ExpandedColumnCount=\"";
        appendXmlNumber(text, sheet.columnCount);
        text += "\"   ss:ExpandedRowCount=\"";
        appendXmlNumber(text, sheet.rowCount);
        text += "\" x:FullColumns=\"1\"\r\n   x:FullRows=\"1\">\r\n";
        for (std::int32_t i = 1; i <= sheet.columnCount; ++i) {
            text += " <Column ss:Index=\"";
            appendXmlNumber(text, i);
            text += "\" ss:AutoFitWidth=\"1\"/>\r\n";
        }
        sink(text);
        // The pieces the jobs wrote go out while the later jobs still run.
        HandOnSpilled(m_spill, m_jobs.get(), sheet.spilled, sheet.jobsInFlight, kSheetPiece, copy,
                      sink);
        for (std::size_t at = 0; at < sheet.rows.size(); at += kSheetPiece) {
            sink(std::string_view(sheet.rows).substr(at, kSheetPiece));
        }
        text =
            "  </Table>\r\n"
            "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">\r\n";
        // Readers that take the sheet's direction from its options alone see it there too.
        if (rightToLeft) {
            text += "   <DisplayRightToLeft/>\r\n";
        }
        text +=
            "   <Selected/>\r\n"
            "   <ProtectObjects>False</ProtectObjects>\r\n"
            "   <ProtectScenarios>False</ProtectScenarios>\r\n"
            "  </WorksheetOptions>\r\n"
            " </Worksheet>\r\n";
        sink(text);
    }
    if (m_jobs) {
        // Any jobs not yet waited for are joined here, and their failure is rethrown, before the
        // workbook is closed.
        m_jobs->Finish();
    }
    sink("\r\n</Workbook>\r\n");
}

}  // namespace paginor
