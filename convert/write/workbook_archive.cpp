/*
 * Writes a report's pages as one workbook in a MIME multipart/related archive: a frameset part
 * that names every sheet, a stylesheet part holding the style classes, one quoted-printable HTML
 * part per sheet, then one base64 part per embedded picture. Each batch passes through MakeBatch,
 * which builds one table per page with batch-local style marks and touches no archive state, and
 * then through WriteBatch, whose placePages maps those marks to archive-wide class numbers and
 * assigns the pages to sheets. The tables are then quoted-printable encoded on the calling thread
 * into the sheet's text, which is spilled to a file past 1 MiB, or by SpillJobs on other threads,
 * whose pieces are recorded on the sheet. WriteWorkbook comes last: it streams every part to the
 * sink, waits for jobs sheet by sheet and clears the sheets.
 */
#include "convert/write/workbook_archive.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "convert/convert_errors.h"
#include "convert/read/character_references.h"
#include "convert/write/link_target.h"
#include "convert/write/number_text.h"
#include "convert/write/page_grid.h"
#include "convert/write/xlsx/drawing_part.h"
#include "core/mime_table.h"
#include "core/report_core.h"
#include "core/text_format.h"
#include "mail/base64.h"
#include "mail/quoted_printable.h"
#include "platform/code_page_convert.h"
#include "platform/file.h"
#include "platform/sys_error.h"

namespace paginor {

namespace {

// Sheet text stays in memory below this many bytes; spill moves it to the spill file once it
// reaches this size.
constexpr std::size_t kSpillBytes = 1024 * 1024;
// In-memory sheet text goes to the sink in slices of this size, and HandOnSpilled is given it as
// its block size.
constexpr std::size_t kSheetBlock = 1 << 20;
// 1026 is a multiple of 3, so every full block encodes to whole base64 groups with no padding
// between blocks.
constexpr std::size_t kImageBlock = 1026;  // 18 full lines of base64
// Size of the buffer WriteFilePart uses to read a picture through before its part begins.
constexpr std::size_t kProbeBlock = 65536;
// Pictures whose height in points is below this get no height attribute.
constexpr std::int32_t kMinImageHeight = 16;
constexpr const char kCharset[] = "us-ascii";

// Opening of every HTML part, the frameset and the sheets alike, declaring the namespaces that the
// o: and x: elements use.
constexpr const char kHtmlOpening[] =
    "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
    "xmlns=\"http://www.w3.org/TR/REC-html40\">\r\n";

// to_chars ignores the locale; 24 chars hold any int64 with its sign.
void appendNumber(std::string& out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

// "sheet%03d.htm".
std::string sheetLocation(std::int32_t number) {
    // Pads the number to three digits: 7 gives "sheet007.htm" and 42 gives "sheet042.htm", while
    // 1234 gives "sheet1234.htm" with no padding.
    std::string name = "sheet";
    std::string digits;
    appendNumber(digits, number);
    name.append(digits.size() < 3 ? 3 - digits.size() : 0, '0');
    return name + digits + ".htm";
}

// The maker's web host: the domain of the support address.
std::string makerHost() {
    const std::string& address = supportAddress();
    const auto at = address.find('@');
    // An address without '@' is returned whole.
    return at == std::string::npos ? address : address.substr(at + 1);
}

// HTML has no place for control characters but TAB, LF and CR; a reference to one from U+0080 up
// would even be read as a Windows-1252 character.
bool isHtmlControl(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

// UTF-16 as 7-bit HTML: markup characters as entities, one decimal reference per code point
// from 127 up, control characters HTML forbids dropped; lineBreaks turns each line feed into
// "<br>".
void appendHtml(std::string& out, std::u16string_view text, bool lineBreaks) {
    // nextCodePoint advances i itself, which is why the loop has no increment.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        // Controls are dropped before AppendMarkupEntity is asked; it returns true once it has
        // written an entity, and then the character is done.
        if (isHtmlControl(c) || AppendMarkupEntity(out, c)) {
            continue;
        }
        if (c == '\n') {
            out += lineBreaks ? "<br>" : "\n";
        } else if (c < 127) {
            out += static_cast<char>(c);
        } else {
            // For example U+00E9 becomes "&#233;"; DEL and 0x80–0x9F never reach this branch.
            out += "&#";
            appendNumber(out, static_cast<std::int64_t>(c));
            out += ';';
        }
    }
}

// An image source as it goes into both the img tag and the part's Content-Location: bytes that
// cannot stand in a header line or an attribute are percent-encoded.
std::string imageLocation(std::string_view source) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is escaped on its own, so "my pic.png" becomes "my%20pic.png"; '%' itself passes
    // through unchanged.
    for (const char ch : source) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '&') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// The text of any kind of record: an image record's is its source.
std::string_view rawText(const tagOutputCellInfo& cell) {
    // A null text or a non-positive length gives an empty view, which callers treat as no content.
    if (cell.text == nullptr || cell.textLength <= 0) {
        return {};
    }
    return {cell.text, static_cast<std::size_t>(cell.textLength)};
}

void writePartHeader(const WorkbookArchive::Sink& sink, std::string_view location,
                     std::string_view encoding, std::string_view type) {
    // Each part begins with the boundary line and ends its headers with a blank line; the body
    // follows through the part's own encoder.
    std::string header = "--";
    header += WorkbookArchive::kBoundary;
    header += "\r\nContent-Location: ";
    header += location;
    header += "\r\nContent-Transfer-Encoding: ";
    header += encoding;
    header += "\r\nContent-Type: ";
    header += type;
    header += "\r\n\r\n";
    sink(header);
}

}  // namespace

// Leaves m_conventions at its defaults; the other constructor takes the export's decided
// conventions, which readCell uses for every cell.
WorkbookArchive::WorkbookArchive(CReportCore& report, std::int32_t separatorMode)
    : m_report(report), m_separatorMode(separatorMode) {}

WorkbookArchive::WorkbookArchive(CReportCore& report, std::int32_t separatorMode,
                                 const tagCellDetectOptions& conventions)
    : m_report(report), m_separatorMode(separatorMode), m_conventions(conventions) {}

WorkbookArchive::~WorkbookArchive() = default;

void WorkbookArchive::WriteTextAsAscii(std::string& out, std::string_view text) const {
    // Converts from the report's code page to UTF-16 first; line feeds stay line feeds here.
    appendHtml(out, m_report.ToUnicode(text), false);
}

namespace {

// The class style of a record, empty for none; fontTag tells that the font name cannot stand in
// the style and goes into a font tag.
std::string styleText(const tagOutputCellInfo& cell, bool& fontTag) {
    // Reset first, so an empty return leaves it false.
    fontTag = false;
    const bool hasName = cell.fontName != nullptr && cell.fontName[0] != '\0';
    // A cell with no font name, no bold, colour 0 and size 0 has no style and so gets no class.
    if (!hasName && cell.bold == 0 && cell.fontColour == 0 && cell.fontSize == 0) {
        return {};
    }
    // Every slot is filled even when unset (four spaces for weight or size, three for the name),
    // so bold 12-point Arial gives "{font: bold 12pt Arial; color:" followed by the colour and
    // ";}", and cells with the same attributes produce one identical body.
    std::string style = "{font: ";
    style += cell.bold != 0 ? "bold" : "    ";
    style += ' ';
    if (cell.fontSize != 0) {
        appendNumber(style, cell.fontSize);
        style += "pt";
    } else {
        style += "    ";
    }
    style += ' ';
    std::string_view name = hasName ? std::string_view(cell.fontName) : std::string_view();
    // A name with any byte outside 32–126 cannot stand in the CSS text; three spaces take its
    // place there, and the name goes into a font tag converted from the code page.
    fontTag = std::any_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 32 || c >= 127;
    });
    style += hasName && !fontTag ? name : std::string_view("   ");
    style += "; color:";
    // A colour of 0 writes #000000.
    style += cell.fontColour != 0 ? FormatHtmlColor(cell.fontColour) : "#000000";
    style += ";}";
    return style;
}

// How a spreadsheet program is to take a text of digits and the marks around numbers and dates,
// which it would otherwise read its own way ("007" as 7, "3/4" as a date, "2,007" as 2007): as
// the number the export reads, or as text when the export reads neither a number nor a date.
struct CellReading {
    bool keepAsText = false;
    std::string number;  // the value, when the export's decision reads one
};

CellReading readCell(std::string_view text, const tagCellDetectOptions& conventions) {
    // The characters a text may consist of for it to be read as a value at all.
    constexpr std::string_view kNumberLike = "0123456789.,-+/:() %$Ee";
    CellReading cell;
    // Text without a digit, or with any character outside kNumberLike, is left to the spreadsheet:
    // "abc" or "12 kg" get neither attribute.
    if (text.find_first_of("0123456789") == std::string_view::npos ||
        text.find_first_not_of(kNumberLike) != std::string_view::npos) {
        return cell;
    }
    tagCellDetectResult reading;
    ReadCellValue(text, conventions, reading);
    // Number-like text that the export reads as neither a number nor a date, or reads to an empty
    // value, is marked as text.
    if (reading.value.empty() ||
        (reading.kind != kCellKindNumber && reading.kind != kCellKindDate)) {
        cell.keepAsText = true;
    } else if (reading.kind == kCellKindNumber && conventions.decided) {
        cell.number = reading.value;
    }
    return cell;
}

// Text of the code page as 7-bit HTML, line feeds as "<br>".
void appendCellHtml(std::string& out, std::string_view text, std::int32_t codePage) {
    // The plain path is tried first; when AppendPlainMarkupText declines the text, it goes through
    // UTF-16 and appendHtml.
    if (!AppendPlainMarkupText(out, text, codePage, "<br>")) {
        appendHtml(out, CellTextToUnicode(text, codePage), true);
    }
}

// The records of each written page, in their order.
std::vector<std::vector<const tagOutputCellInfo*>> recordsByPage(const tagOutputPageInfo* pages,
                                                                 std::int32_t pageCount,
                                                                 std::int32_t first,
                                                                 std::int32_t end,
                                                                 std::int32_t recordCount) {
    // Each page's records in one pass over the batch: the first ones carrying its index, as
    // many as its entry counts.
    std::vector<std::vector<const tagOutputCellInfo*>> byPage(
        static_cast<std::size_t>(std::max(end, 0)));
    // Every page entry points at the batch's first record.
    const tagOutputCellInfo* records = nullptr;
    // The first page entry with a non-null records pointer gives the batch's record array; when
    // there is none, every list stays empty.
    for (std::int32_t p = 0; p < pageCount && records == nullptr; ++p) {
        records = pages[p].records;
    }
    for (std::int32_t i = 0; records != nullptr && i < recordCount; ++i) {
        const tagOutputCellInfo& record = records[i];
        // Only pages in [first, end) collect records, so skipped reference pages get empty lists;
        // byPage is sized to end, and a negative end gives an empty vector.
        if (record.page >= first && record.page < end) {
            auto& list = byPage[static_cast<std::size_t>(record.page)];
            // A page takes at most its entry's recordCount records, the first ones in array order;
            // later records carrying its index are dropped.
            if (list.size() < pages[record.page].recordCount) {
                list.push_back(&record);
            }
        }
    }
    return byPage;
}

// Makes one batch's tables.
class TableMaker {
public:
    // Holds references only: settings, images and made must outlive the maker.
    TableMaker(const ArchiveCellSettings& settings, const WorkbookArchive::ImageLocation* images,
               ArchiveBatch& made)
        : m_settings(settings), m_images(images), m_made(made) {}

    void page(MarkedText& out, std::int32_t rows,
              const std::vector<const tagOutputCellInfo*>& records, std::int32_t columns);
    // Call this after the last page: the style bodies move out, numbered by first use in the
    // batch, which is the number each page's marks carry.
    void finish() { m_made.styles = std::move(m_styles); }

private:
    // The picture of an image cell, with the height it asks for; empty when it is left out.
    std::string imageContent(const tagOutputCellInfo& cell, std::string_view text,
                             std::string& height) const;
    void cell(MarkedText& marked, const tagOutputCellInfo* cell, std::string_view text,
              std::int32_t rowSpan, std::int32_t columnSpan);
    std::int32_t styleNumber(const std::string& style);

    const ArchiveCellSettings& m_settings;
    const WorkbookArchive::ImageLocation* m_images;
    ArchiveBatch& m_made;
    std::vector<std::string> m_styles;
    std::unordered_map<std::string, std::int32_t> m_styleNumbers;
};

// Numbering is local to the batch: a new body gets the next index, and a repeated body gets its
// first number.
std::int32_t TableMaker::styleNumber(const std::string& style) {
    const auto [entry, added] =
        m_styleNumbers.try_emplace(style, static_cast<std::int32_t>(m_styles.size()));
    if (added) {
        m_styles.push_back(style);
    }
    return entry->second;
}

void TableMaker::page(MarkedText& marked, std::int32_t rows,
                      const std::vector<const tagOutputCellInfo*>& records, std::int32_t columns) {
    std::string& out = marked.text;
    out += "<TABLE>\r\n";
    // A page with no rows or no columns still writes an empty table.
    if (rows > 0 && columns > 0) {
        PageGrid grid(rows, columns);
        // Every record is placed before any row is written; the grid then gives each slot its cell
        // and its spans.
        for (const tagOutputCellInfo* record : records) {
            grid.place(*record);
        }
        for (std::int32_t r = 0; r < rows; ++r) {
            out += "<tr>\r\n";
            for (std::int32_t c = 0; c < columns; ++c) {
                const PageGridSlot& slot = grid.at(r, c);
                // Slots with a row span of 0 write no td at all; an image cell takes its raw
                // source text, and any other cell takes SlotText.
                if (slot.rowSpan > 0) {
                    const std::string_view text =
                        slot.cell != nullptr && slot.cell->kind == kKindImage ? rawText(*slot.cell)
                                                                              : SlotText(slot);
                    cell(marked, slot.cell, text, slot.rowSpan, slot.columnSpan);
                }
            }
            out += "</tr>\r\n";
        }
    }
    out += "</TABLE>\r\n";
}

std::string TableMaker::imageContent(const tagOutputCellInfo& cell, std::string_view text,
                                     std::string& height) const {
    // With pictures off or no callback, an image cell becomes an empty td.
    if (!m_settings.images || m_images == nullptr) {
        return {};
    }
    // The callback gives the picture's location in the archive, or empty when the picture is left
    // out.
    const std::string location = (*m_images)(text);
    if (location.empty()) {
        return {};
    }
    // The low 16 bits of size give the height; from kMinImageHeight up it becomes points / 3 * 4
    // by integer division, so 30 gives height="40" and 16 gives "20".
    const std::int32_t points = static_cast<std::int32_t>(cell.size & 0xFFFF);
    if (points >= kMinImageHeight) {
        height = " height=\"";
        appendNumber(height, points / 3 * 4);
        height += "\"";
    }
    // The height is also returned through the parameter, and cell writes it on the td as well.
    return "<img src=\"" + location + "\" " + height + ">";
}

void TableMaker::cell(MarkedText& marked, const tagOutputCellInfo* cell, std::string_view text,
                      std::int32_t rowSpan, std::int32_t columnSpan) {
    std::string& out = marked.text;
    // An empty slot writes an empty td.
    if (cell == nullptr) {
        out += " <td></td>\r\n";
        return;
    }
    std::string height;
    std::int32_t styleClass = -1;
    std::string content;
    CellReading reading;
    // ScanCellText runs only in separator mode 0: code 1 counts as a comma-decimal number and code
    // 2 as a point-decimal number for BuildSheetHead, and it may shorten the text to length.
    if (!text.empty() && m_settings.separatorMode == 0) {
        bool isNumber = false;
        bool isPlainInteger = false;
        std::size_t length = text.size();
        const std::int32_t code = ScanCellText(text.data(), isNumber, isPlainInteger, length);
        m_made.commaDecimals += code == 1 ? 1 : 0;
        m_made.pointDecimals += code == 2 ? 1 : 0;
        text = text.substr(0, length);
    }
    // Only text and link cells get a style, a font tag, a link and number reading; image cells
    // take the next branch, and other kinds get an empty td with their attributes.
    if (!text.empty() && (cell->kind == kKindText || cell->kind == kKindLink)) {
        bool fontTag = false;
        const std::string style = styleText(*cell, fontTag);
        if (!style.empty()) {
            styleClass = styleNumber(style);
        }
        if (fontTag) {
            content += "<font face=\"";
            appendHtml(content, CReportCore::ToUnicode(cell->fontName, m_settings.codePage), false);
            content += "\">";
        }
        // A link's target is read from one byte past the end of the text and resolved against the
        // base folder; an empty target writes the text without an anchor.
        const std::string target =
            cell->kind == kKindLink && cell->text != nullptr
                ? LinkTarget(cell->text + cell->textLength + 1, m_settings.baseFolder)
                : std::string();
        const bool link = !target.empty();
        if (link) {
            content += "<a href=\"";
            // The target's bytes are widened one by one to UTF-16 before escaping.
            appendHtml(content, std::u16string(target.begin(), target.end()), false);
            content += "\">";
        }
        appendCellHtml(content, text, m_settings.codePage);
        // Reads the scanned text, after any shortening above.
        reading = readCell(text, m_settings.conventions);
        if (link) {
            content += "</a>";
        }
        if (fontTag) {
            content += "</font>";
        }
    } else if (!text.empty() && cell->kind == kKindImage) {
        content = imageContent(*cell, text, height);
    }
    // Attribute order: height, then number format or value, then spans, class, colour and
    // alignment.
    out += " <td";
    out += height;
    // Excel reads the text format from the style and the value from x:num, LibreOffice both from
    // its own attributes.
    if (reading.keepAsText) {
        out += " style='mso-number-format:\"\\@\"' sdnum=\"1033;0;@\"";
    } else if (!reading.number.empty()) {
        out += " x:num=\"" + reading.number + "\" sdval=\"" + reading.number +
               "\" sdnum=\"1033;0;General\"";
    }
    // Spans of 1 are the default and are left out.
    if (rowSpan >= 2) {
        out += " rowspan=\"";
        appendNumber(out, rowSpan);
        out += "\"";
    }
    if (columnSpan >= 2) {
        out += " colspan=\"";
        appendNumber(out, columnSpan);
        out += "\"";
    }
    if (styleClass >= 0) {
        // The class is "tbz" followed by a mark holding the batch-local number; encodeTables
        // replaces the mark with the archive-wide number, giving for example "tbz3".
        out += " class=tbz";
        marked.appendMark(kStyleMark, styleClass);
        out += " ";
    }
    // Cells with kNoBackground get no bgcolor.
    if (cell->backgroundColour != kNoBackground) {
        out += " bgcolor=\"" + FormatHtmlColor(cell->backgroundColour) + "\" ";
    }
    // Alignments 1, 2 and 3 are left, center and right; any other value writes none.
    switch (cell->alignment) {
        case 1:
            out += " align=\"left\" ";
            break;
        case 2:
            out += " align=\"center\" ";
            break;
        case 3:
            out += " align=\"right\" ";
            break;
        default:
            break;
    }
    out += ">";
    out += content;
    out += "</td>\r\n";
}

}  // namespace

// Numbers bodies in the same table placePages fills, so a body gets one class number whichever way
// it is added, and BuildStyleSheet writes ".tbz<n>" for it: the fourth distinct body gets "tbz3".
std::string WorkbookArchive::GetStyleClass(const tagOutputCellInfo& cell, bool& fontTag) {
    const std::string style = styleText(cell, fontTag);
    if (style.empty()) {
        return {};
    }
    const auto [entry, added] =
        m_styleClasses.try_emplace(style, static_cast<std::int32_t>(m_styles.size()));
    if (added) {
        m_styles.push_back(style);
    }
    std::string className = "tbz";
    appendNumber(className, entry->second);
    return className;
}

// A copy of what MakeBatch needs from the report and the archive, so that making a batch reads
// neither of them apart from the image callback.
ArchiveCellSettings WorkbookArchive::cellSettings(bool images) const {
    ArchiveCellSettings settings;
    settings.codePage = m_report.codePage();
    settings.separatorMode = m_separatorMode;
    settings.conventions = m_conventions;
    settings.images = images;
    settings.baseFolder = m_report.baseFolder();
    return settings;
}

bool WorkbookArchive::NeedsImages(const ArchiveCellSettings& settings, bool skipFirstPage,
                                  bool skipLastPage, std::int32_t pageCount,
                                  const tagOutputBatchInfo& batch, std::int32_t recordCount) {
    // Returns false when pictures are off, there is no page array or there are no pages.
    if (!settings.images || batch.pages == nullptr || pageCount <= 0) {
        return false;
    }
    // Uses the same page range as MakeBatch, so the skipped reference pages count for nothing.
    const std::int32_t first = skipFirstPage ? 1 : 0;
    const std::int32_t end = pageCount - (skipLastPage ? 1 : 0);
    for (const auto& records : recordsByPage(batch.pages, pageCount, first, end, recordCount)) {
        for (const tagOutputCellInfo* record : records) {
            if (record->kind == kKindImage && !rawText(*record).empty()) {
                return true;
            }
        }
    }
    return false;
}

void WorkbookArchive::MakeBatch(const ArchiveCellSettings& settings, bool skipFirstPage,
                                bool skipLastPage, std::int32_t pageCount, std::int32_t columnCount,
                                const tagOutputBatchInfo& batch, std::int32_t recordCount,
                                const ImageLocation* imageLocation, ArchiveBatch& made) {
    // The pages vector is kept, with table strings that reusedPage can reuse, while every other
    // field is reset.
    std::vector<ArchiveBatch::Page> kept = std::move(made.pages);
    made = ArchiveBatch{};
    made.pages = std::move(kept);
    const tagOutputPageInfo* pages = batch.pages;
    // With no pages the batch is left empty, with no styles and no counts.
    if (pages == nullptr || pageCount <= 0) {
        made.pages.clear();
        return;
    }
    const std::int32_t first = skipFirstPage ? 1 : 0;
    const std::int32_t end = pageCount - (skipLastPage ? 1 : 0);
    const auto byPage = recordsByPage(pages, pageCount, first, end, recordCount);
    const std::int32_t columns = std::max(columnCount, 0);
    TableMaker maker(settings, imageLocation, made);
    std::size_t used = 0;
    for (std::int32_t p = first; p < end; ++p) {
        ArchiveBatch::Page& page = reusedPage(made.pages, used, &ArchiveBatch::Page::table);
        // rowCount is read as unsigned and capped at INT32_MAX / 2, so any count above 1073741823
        // becomes that value and the int32 stays positive.
        page.rows = static_cast<std::int32_t>(
            std::min<std::uint32_t>(pages[p].rowCount, static_cast<std::uint32_t>(INT32_MAX / 2)));
        maker.page(page.table, page.rows, byPage[static_cast<std::size_t>(p)], columns);
    }
    // Drops the recycled pages this batch did not use.
    made.pages.resize(used);
    // Called after the last page, so made.styles holds every body the marks number.
    maker.finish();
}

namespace {

// The pages' tables with their style classes in place, quoted-printable encoded as the sheet's
// part holds them.
void encodeTables(std::string& encoded, const ArchiveBatch& made, std::size_t firstPage,
                  std::size_t endPage, const std::vector<std::int32_t>& classes) {
    // One encoder runs over all the pages and is finished once, so the output equals encoding the
    // pages' tables joined together.
    QuotedPrintableEncoder encoder(encoded);
    std::string table;
    for (std::size_t p = firstPage; p < endPage; ++p) {
        table.clear();
        // Each mark's number is the batch-local style number; classes turns it into the
        // archive-wide class.
        resolveMarks(table, made.pages[p].table, [&classes](char, std::int32_t number) {
            return std::int64_t{classes[static_cast<std::size_t>(number)]};
        });
        encoder.Append(table);
    }
    encoder.Finish();
}

}  // namespace

void WorkbookArchive::PlaceOnThreads(std::int32_t threads) {
    // Only the first call with more than one thread takes effect; later calls keep the first
    // thread count and jobs.
    if (threads > 1 && !m_jobs) {
        m_placingThreads = threads;
        m_jobs = std::make_unique<SpillJobs>(m_spill, threads);
        // The recycler keeps as many batches as there are threads.
        m_placed.setLimit(static_cast<std::size_t>(threads));
    }
}

void WorkbookArchive::SpreadPlacing(std::int32_t parts, std::size_t leastBytes) {
    // Without jobs nothing changes: placing on the calling thread is never split.
    if (m_jobs) {
        // Parts below 1 count as 1; the job limit is the larger of the thread count and the number
        // of parts.
        m_jobParts = static_cast<std::size_t>(std::max(parts, 1));
        m_leastJobBytes = leastBytes;
        m_jobs->SetLimit(std::max(m_placingThreads, static_cast<std::int32_t>(m_jobParts)));
    }
}

// Gives every style its class and every page its sheet: the runs of pages that share a sheet.
std::vector<WorkbookArchive::Share> WorkbookArchive::placePages(const ArchiveBatch& made) {
    // The decimal counts add up over all batches for BuildSheetHead.
    m_commaDecimals += made.commaDecimals;
    m_pointDecimals += made.pointDecimals;
    // m_batchStyles[i] is the archive-wide class of the batch's style i; it is rebuilt for each
    // batch.
    m_batchStyles.clear();
    for (const std::string& style : made.styles) {
        const auto [entry, added] =
            m_styleClasses.try_emplace(style, static_cast<std::int32_t>(m_styles.size()));
        if (added) {
            m_styles.push_back(style);
        }
        m_batchStyles.push_back(entry->second);
    }
    std::vector<Share> shares;
    for (std::size_t p = 0; p < made.pages.size(); ++p) {
        const ArchiveBatch::Page& page = made.pages[p];
        // A new sheet begins when the current one has rows and the page would take it past
        // SheetRowLimit; a page that is over the limit on its own still goes onto an empty sheet.
        if (!m_sheets.empty() && m_sheetRows > 0 && m_sheetRows + page.rows > SheetRowLimit) {
            m_sheets.emplace_back();
            m_sheetRows = 0;
        }
        // The archive's first page opens the first sheet.
        if (m_sheets.empty()) {
            m_sheets.emplace_back();
        }
        // A share is a run of consecutive pages on one sheet; a new share starts only when the
        // sheet changes, so a batch crossing a sheet break gives two shares.
        if (shares.empty() || shares.back().sheet != m_sheets.size() - 1) {
            shares.push_back(Share{m_sheets.size() - 1, p, p});
        }
        shares.back().endPage = p + 1;
        // m_sheetRows counts the rows of the last sheet only.
        m_sheetRows += page.rows;
    }
    return shares;
}

void WorkbookArchive::WriteBatch(ArchiveBatch made, std::time_t* activityStamp) {
    // Placing happens on the calling thread, in batch order, before any encoding, so class numbers
    // and sheets follow batch order whichever thread encodes.
    const std::vector<Share> shares = placePages(made);
    if (m_jobs) {
        // The last job to encode the batch's tables hands it back.
        const std::shared_ptr<const ArchiveBatch> batch = std::shared_ptr<ArchiveBatch>(
            new ArchiveBatch(std::move(made)), [this](ArchiveBatch* placed) {
                const std::unique_ptr<ArchiveBatch> owned(placed);
                m_placed.giveBack(std::move(*owned));
            });
        // A copy, because the next batch rebuilds m_batchStyles while these jobs may still run.
        const auto classes = std::make_shared<const std::vector<std::int32_t>>(m_batchStyles);
        for (const Share& share : shares) {
            Sheet& sheet = m_sheets[share.sheet];
            // Text placed on the calling thread before stays ahead of the job's.
            if (!sheet.text.empty()) {
                // Spilling the sheet's text first keeps it ahead of the jobs' pieces in
                // sheet.spilled.
                m_spill.Spill(sheet.text, sheet.spilled);
            }
            // Each table ends a line, so the tables encode apart as they do in one run; the
            // batch's jobs share the cores the batches leave idle.
            const std::vector<std::size_t> ends = SplitIntoRuns(
                [&made = *batch](std::size_t p) { return made.pages[p].table.text.size(); },
                share.firstPage, share.endPage, m_jobParts, m_leastJobBytes);
            // Walks the runs SplitIntoRuns gave, cut by table text size into about m_jobParts runs
            // of at least m_leastJobBytes except the last; each job takes pages from first up to
            // its end.
            std::size_t first = share.firstPage;
            for (const std::size_t end : ends) {
                m_jobs->Run(
                    [batch, classes, first, end](std::string& encoded) {
                        encodeTables(encoded, *batch, first, end, *classes);
                    },
                    [this, sheet = share.sheet](const SpilledPiece& piece) {
                        m_sheets[sheet].spilled.push_back(piece);
                        --m_sheets[sheet].jobsInFlight;
                    });
                // Counted once per job, so WriteWorkbook knows how many pieces are still to come.
                ++sheet.jobsInFlight;
                first = end;
            }
        }
    } else {
        for (const Share& share : shares) {
            Sheet& sheet = m_sheets[share.sheet];
            // Without jobs the encoded tables go straight onto the sheet's text, which spill moves
            // to the file once it reaches kSpillBytes; the batch is then recycled at once.
            encodeTables(sheet.text, made, share.firstPage, share.endPage, m_batchStyles);
            spill(sheet);
        }
        m_placed.giveBack(std::move(made));
    }
    // The caller's stamp is set to the time the batch was placed.
    if (activityStamp != nullptr) {
        *activityStamp = std::time(nullptr);
    }
}

void WorkbookArchive::WriteSheetTable(bool skipFirstPage, bool skipLastPage, std::int32_t pageCount,
                                      std::int32_t columnCount, const tagOutputBatchInfo& batch,
                                      std::time_t* activityStamp, std::int32_t recordCount,
                                      bool images) {
    // Images are listed on the calling thread while the batch is made, so m_images holds them in
    // the order they are met.
    const ImageLocation location = [this](std::string_view source) { return listImage(source); };
    // A recycled batch, when there is one, lends the storage of its page strings.
    ArchiveBatch made = m_placed.take();
    MakeBatch(cellSettings(images), skipFirstPage, skipLastPage, pageCount, columnCount, batch,
              recordCount, &location, made);
    WriteBatch(std::move(made), activityStamp);
}

std::string WorkbookArchive::listImage(std::string_view source) {
    std::string local;
    // FetchLinkedFile gives the local path to read the picture from, or empty when there is none.
    m_report.FetchLinkedFile(source.data(), static_cast<std::int64_t>(source.size()), local);
    // A local report's images are named, not fetched: any file the report names could be meant.
    // Only a picture by its content is embedded; anything else, like a missing picture, has no
    // cell content.
    if (local.empty() || !xlsx::PictureFileKind(local)) {
        return {};
    }
    std::string location = imageLocation(source);
    // Each location is listed once, with the local path of its first source; m_images keeps them
    // in order for WriteWorkbook.
    if (m_imageIndex.try_emplace(location, m_images.size()).second) {
        m_images.emplace_back(location, local);
    }
    return location;
}

void WorkbookArchive::spill(Sheet& sheet) {
    // Below kSpillBytes the text stays in memory and is written out from there at the end.
    if (sheet.text.size() < kSpillBytes) {
        return;
    }
    m_spill.Spill(sheet.text, sheet.spilled);
}

void WorkbookArchive::WriteArchiveHeader(const Sink& sink) {
    // Declares the boundary every part begins with; the text after the headers is the MIME
    // preamble.
    std::string header =
        "MIME-Version: 1.0\r\n"
        "X-Document-Type: Workbook\r\n"
        "Content-Type: multipart/related; boundary=\"";
    header += kBoundary;
    header +=
        "\"\r\n"
        "\r\n"
        "This document is a Single File Web Page, also known as a Web Archive file.  If you are "
        "seeing this message, your browser or editor doesn't support Web Archive files.  Please "
        "download a browser that supports Web Archive, such as Microsoft Internet Explorer.\r\n"
        "\r\n";
    sink(header);
}

std::string WorkbookArchive::BuildFrameset() const {
    std::string text = kHtmlOpening;
    text +=
        "<head>\r\n"
        "<meta name=\"Excel Workbook Frameset\">\r\n"
        "<meta http-equiv=Content-Type content=\"text/html; charset=us-ascii\">\r\n"
        "<meta name=ProgId content=Excel.Sheet>\r\n"
        "<meta name=Generator content=\"Tabulan\">\r\n"
        "<!--[if gte mso 9]><xml>\r\n"
        " <o:DocumentProperties>\r\n"
        "  <o:Author>Tabulan, web site: ";
    // The host goes through appendHtml, so any character beyond ASCII becomes a reference.
    const std::string host = makerHost();
    appendHtml(text, std::u16string(host.begin(), host.end()), false);
    text +=
        "</o:Author>\r\n"
        "  <o:Version>11.5606</o:Version>\r\n"
        " </o:DocumentProperties>\r\n"
        "</xml><![endif]-->\r\n"
        "<!--[if gte mso 9]><xml>\r\n"
        " <x:ExcelWorkbook>\r\n"
        "  <x:ExcelWorksheets>\r\n";
    // Sheets are named Sheet1, Sheet2 and so on, and point at sheet001.htm, sheet002.htm and so
    // on, the names WriteWorkbook gives their parts.
    for (std::int32_t n = 1; n <= sheetCount(); ++n) {
        text += "   <x:ExcelWorksheet>\r\n    <x:Name>Sheet";
        appendNumber(text, n);
        text += "</x:Name> \r\n <x:WorksheetSource HRef=\"" + sheetLocation(n) +
                "\"/>\r\n   </x:ExcelWorksheet>\r\n";
    }
    text +=
        "  </x:ExcelWorksheets>\r\n"
        "  <x:Stylesheet HRef=\"stylesheet.css\"/>\r\n"
        "  <x:ActiveSheet>0</x:ActiveSheet>\r\n"
        " </x:ExcelWorkbook>\r\n"
        "</xml><![endif]-->\r\n"
        "</head>\r\n"
        "</html>\r\n\r\n";
    return text;
}

std::string WorkbookArchive::BuildStyleSheet() const {
    std::string text;
    // Index i is the class number GetStyleClass and placePages gave, so ".tbz0" is the first body
    // met.
    for (std::size_t i = 0; i < m_styles.size(); ++i) {
        text += "  .tbz";
        appendNumber(text, static_cast<std::int64_t>(i));
        text += m_styles[i];
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

std::string WorkbookArchive::BuildSheetHead(bool protect) const {
    // Without a decided number the point stays: the comma needs comma-decimal numbers to win.
    bool comma = m_separatorMode == 1;
    // Mode 1 forces the comma and mode 0 lets the counts decide; any other mode keeps the point.
    if (m_separatorMode == 0 && m_commaDecimals > 0) {
        // With no point-decimal numbers, any comma-decimal number wins; otherwise the commas must
        // outnumber the points more than eightfold: 9 to 1 gives the comma, 8 to 1 the point.
        comma = m_pointDecimals == 0 ||
                static_cast<double>(m_commaDecimals) / static_cast<double>(m_pointDecimals) > 8;
    }
    const char* decimal = comma ? "," : ".";
    // The thousands mark is always the other of the two.
    const char* thousands = comma ? "." : ",";
    const char* locked = protect ? "True" : "False";
    std::string text = kHtmlOpening;
    text +=
        "<head>\r\n"
        "<meta http-equiv=Content-Type content=\"text/html; charset=us-ascii\">\r\n"
        "<meta name=ProgId content=Excel.Sheet>\r\n"
        "<meta name=Generator content=\"Microsoft Excel 11\">\r\n"
        "<link rel=Stylesheet href=stylesheet.css>\r\n"
        "<style>\r\n"
        "<!--table\r\n"
        "\t{mso-displayed-decimal-separator:\"\\";
    text += decimal;
    text += "\";\r\n\tmso-displayed-thousand-separator:\"\\";
    text += thousands;
    text +=
        "\";}\r\n"
        "@page\r\n"
        "\t{margin:1.0in .75in 1.0in .75in;\r\n"
        "\tmso-header-margin:.5in;\r\n"
        "\tmso-footer-margin:.5in;}\r\n"
        "-->\r\n"
        "</style>\r\n"
        "<!--[if gte mso 9]><xml>\r\n"
        " <x:WorksheetOptions>\r\n"
        "  <x:Panes>\r\n"
        "   <x:Pane>\r\n"
        "    <x:Number>3</x:Number>\r\n"
        "    <x:ActiveRow>0</x:ActiveRow>\r\n"
        "    <x:ActiveCol>0</x:ActiveCol>\r\n"
        "   </x:Pane>\r\n"
        "  </x:Panes>\r\n";
    if (m_rightToLeft) {
        text += "  <x:DisplayRightToLeft/>\r\n";
    }
    // protect sets all three protections to True or all three to False.
    for (const char* element : {"ProtectContents", "ProtectObjects", "ProtectScenarios"}) {
        text += std::string("  <x:") + element + ">" + locked + "</x:" + element + ">\r\n";
    }
    text +=
        " </x:WorksheetOptions>\r\n"
        "</xml><![endif]-->\r\n"
        "</head>\r\n";
    // Readers of the page that know no worksheet options lay its tables out from the right too.
    text += m_rightToLeft ? "<body link=blue vlink=purple dir=rtl>\r\n"
                          : "<body link=blue vlink=purple>\r\n";
    return text;
}

void WorkbookArchive::WriteQuotedPrintable(const Sink& sink, QuotedPrintableEncoder& body,
                                           std::string_view bytes, const char* location,
                                           std::string_view charset) {
    // With a location, the part header goes to sink before any body; without one, the bytes
    // continue the part already begun.
    if (location != nullptr) {
        writePartHeader(sink, location, "quoted-printable",
                        "text/html; charset=\"" + std::string(charset) + "\"");
    }
    // The bytes go through the encoder rather than straight to sink, so they are encoded along
    // with the rest of the part's text.
    body.Append(bytes);
}

void WorkbookArchive::WriteQuotedPrintableText(const Sink& sink, QuotedPrintableEncoder& body,
                                               const std::string& text, const char* location,
                                               std::string_view charset) {
    WriteQuotedPrintable(sink, body, text, location, charset);
}

void WorkbookArchive::WriteSheetHead(const Sink& sink, QuotedPrintableEncoder& body,
                                     bool protect) const {
    // No location is given: the head continues the part WriteWorkbook began.
    WriteQuotedPrintableText(sink, body, BuildSheetHead(protect), nullptr, kCharset);
}

void WorkbookArchive::WriteSheetEnd(const Sink& sink, QuotedPrintableEncoder& body) {
    WriteQuotedPrintableText(sink, body, "\r\n</body>\r\n</html>\r\n\r\n", nullptr, kCharset);
}

void WorkbookArchive::WriteBase64PartHeader(const Sink& sink, std::string_view location) {
    // The extension after the name's last dot, so that ".jpeg" is known as well as ".jpg".
    const std::size_t slash = location.find_last_of('/');
    const std::size_t dot = location.find_last_of('.');
    // "pic.jpeg" gives "jpeg", but "a.b/photo" gives none, because its dot comes before the last
    // slash.
    const std::string_view extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash)
            ? location.substr(dot + 1)
            : std::string_view();
    std::string_view type = ContentTypeFromExtension(extension);
    // Unknown extensions go out as application/octet-stream.
    if (type.empty()) {
        type = "application/octet-stream";
    }
    writePartHeader(sink, location, "base64", type);
}

void WorkbookArchive::WriteWorkbook(const Sink& sink, bool protect, const SpillCopy* copy) {
    // A workbook needs a sheet even when no page reached one.
    if (m_sheets.empty()) {
        m_sheets.emplace_back();
    }
    // Parts follow in this order: archive header, frameset, stylesheet, each sheet, pictures,
    // closing boundary.
    WriteArchiveHeader(sink);
    QuotedPrintableEncoder frameset(sink);
    WriteQuotedPrintableText(sink, frameset, BuildFrameset(), "tabulan-xls.htm", kCharset);
    frameset.Finish();
    // The stylesheet part is written only when at least one cell had a style.
    if (!m_styles.empty()) {
        QuotedPrintableEncoder styles(sink);
        WriteQuotedPrintableText(sink, styles, BuildStyleSheet(), "stylesheet.css", kCharset);
        styles.Finish();
    }
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        Sheet& sheet = m_sheets[i];
        const std::string location = sheetLocation(static_cast<std::int32_t>(i + 1));
        // The head ends a line, as every table does: the tables' encoding follows on as it is.
        QuotedPrintableEncoder head(sink);
        // Each sheet's part is written by three encoders in turn: the header and head, then the
        // already encoded tables, then the end.
        WriteQuotedPrintable(sink, head, {}, location.c_str(), kCharset);
        WriteSheetHead(sink, head, protect);
        head.Finish();
        // The pieces the jobs wrote go out while the later jobs still run.
        HandOnSpilled(m_spill, m_jobs.get(), sheet.spilled, sheet.jobsInFlight, kSheetBlock, copy,
                      sink);
        // The in-memory text was placed after every spilled piece, so it follows them; it is
        // already quoted-printable and goes to sink as it is, in kSheetBlock slices.
        for (std::size_t at = 0; at < sheet.text.size(); at += kSheetBlock) {
            sink(std::string_view(sheet.text).substr(at, kSheetBlock));
        }
        // Frees the sheet's text as soon as it is written.
        sheet = Sheet{};
        QuotedPrintableEncoder end(sink);
        WriteSheetEnd(sink, end);
        end.Finish();
    }
    // With the sheets and row count cleared, the next batch placed starts a new first sheet.
    m_sheets.clear();
    m_sheetRows = 0;
    // Waits for any remaining jobs before the pictures; HandOnSpilled has already waited for each
    // sheet's pieces.
    if (m_jobs) {
        m_jobs->Finish();
    }
    // Pictures go out in the order listImage met them.
    for (const auto& [location, path] : m_images) {
        WriteFilePart(sink, location, path);
    }
    // The closing boundary ends with "--".
    std::string end = "--";
    end += kBoundary;
    end += "--";
    sink(end);
}

void WorkbookArchive::WriteFilePart(const Sink& sink, const std::string& location,
                                    const std::string& path) {
    ReadOnlyFile file;
    std::string problem;
    // A file that is not a picture, or that cannot be opened, gets no part.
    if (!xlsx::PictureFileKind(path) || !file.openRegular(path, problem)) {
        return;
    }
    // Read through once before the part begins: a picture that cannot be read to its end is
    // left out as a missing one is.
    std::string probe(kProbeBlock, '\0');
    // Reads through to the end; a read error here returns before anything is written.
    for (std::int64_t offset = 0;;) {
        const std::int64_t got =
            file.readAt(offset, probe.data(), static_cast<std::int64_t>(probe.size()));
        if (got < 0) {
            return;
        }
        if (got == 0) {
            break;
        }
        offset += got;
    }
    WriteBase64PartHeader(sink, location);
    CBase64 base64;
    std::array<char, kImageBlock> block{};
    for (std::int64_t offset = 0;;) {
        const std::int64_t got = file.readAt(offset, block.data(), block.size());
        // Once the header has gone out, the part cannot be left out, so a read failure now stops
        // the conversion with an error.
        if (got < 0) {
            m_report.SetErrorText("The picture " + path +
                                  " could not be read while the web archive was written: " +
                                  systemErrorText(file.errorNumber()));
            throw ConversionError(-1, m_report.GetErrorText());
        }
        if (got > 0) {
            sink(base64.EncodeWrapped(block.data(), static_cast<std::size_t>(got)));
        }
        // A short read marks the end; a file whose size is a multiple of the block ends on an
        // extra read of 0 bytes, which writes nothing.
        if (got < static_cast<std::int64_t>(block.size())) {
            break;
        }
        offset += got;
    }
    // Ends the part's last base64 line before the next boundary.
    sink("\r\n");
}

}  // namespace paginor
