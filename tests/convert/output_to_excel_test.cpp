/*
 * Exports marked HTML and HTMLCSS reports through OutputToExcelFile into each file kind, then
 * reads the results back to check cells, types, conventions, references, links, errors and
 * cancellation. The read-back goes through a parser for the tab-delimited text, xmllint, Python
 * helper scripts and LibreOffice. The OutputToExcel fixture writes each report into its scratch
 * folder, where load() initialises a CReportCore on it, and builds options aimed at out.dat in
 * that folder. A test then changes fields such as format, threads, pages or callbacks before each
 * call. Failures come back as ConversionError exceptions carrying a code and a text, and several
 * failing cases also check that the target and the folder's listing are unchanged.
 */
#include <gtest/gtest.h>

#include "tests/convert/convert_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "convert/conversion_driver.h"
#include "core/report_core.h"
#include "tests/convert/write/fake_excel.h"
#include "tests/support/libre_office.h"
#include "tests/support/report_generator.h"
#include "tests/support/scoped_locale.h"

namespace paginor {
namespace {

namespace fs = std::filesystem;
using testing::readText;

// Marks around each page of the reports built here: the head mark before the page's content, the
// foot mark after it. The tests expect one page-table entry per marked page.
constexpr const char kHeadMark[] = "<!--9876543210_PageMark_Head-->";
constexpr const char kFootMark[] = "<!--9876543210_PageMark_Foot-->";

// Writes the text byte for byte, replacing any existing file. Binary mode keeps the CRLF line ends
// the reports use.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A marked HTML report whose cells are known: page p has a head row "P<p>|Item|Amount" and rows
// "R<p>.<r>|Item <r>|<p*1000+r>". Pages in narrow have a narrower first column.
struct MarkedReport {
    // The whole document, declared windows-1252, with CRLF line ends.
    std::string html;
    std::vector<std::vector<std::string>> rows;  // every page's rows, in page order
};

// Page p's table gets a head row whose first cell is 120 wide, or 100 when p is in narrow, so the
// listed pages have a different width sum; rowsPerPage data rows follow. rows collects the same
// cells in the same order, 1 + rowsPerPage per page, so a page range maps straight onto a slice of
// it.
MarkedReport makeMarkedReport(int pages, int rowsPerPage, const std::vector<int>& narrow = {}) {
    MarkedReport report;
    report.html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n<title>T</title>\r\n</head>\r\n<body>\r\n";
    for (int p = 1; p <= pages; ++p) {
        // narrow holds 1-based page numbers.
        const bool isNarrow = std::find(narrow.begin(), narrow.end(), p) != narrow.end();
        const std::string head = "P" + std::to_string(p);
        report.html += std::string(kHeadMark) +
                       "<table width=\"440\" border=\"0\">\r\n<tr><td width=\"" +
                       (isNarrow ? "100" : "120") + "\">" + head + "</td><td width=\"" +
                       "200\">Item</td><td width=\"120\" align=\"right\">Amount</td></tr>\r\n";
        // The head row is the page's first row both in the table and in rows.
        report.rows.push_back({head, "Item", "Amount"});
        for (int r = 1; r <= rowsPerPage; ++r) {
            const std::vector<std::string> cells = {
                "R" + std::to_string(p) + "." + std::to_string(r), "Item " + std::to_string(r),
                std::to_string(p * 1000 + r)};
            report.html += "<tr><td>" + cells[0] + "</td><td>" + cells[1] +
                           "</td><td align=\"right\">" + cells[2] + "</td></tr>\r\n";
            report.rows.push_back(cells);
        }
        report.html += "</table>" + std::string(kFootMark) + "\r\n";
    }
    report.html += "</body>\r\n</html>\r\n";
    return report;
}

// The byte-order mark that delimited output starts with.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A quoted field's text: the quotes around it gone and the doubled ones single.
std::string unquoted(const std::string& field) {
    // A field without a quote at both ends is returned as it is, so a bare text keeps any quote
    // inside it.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') {
        return field;
    }
    std::string text;
    // Inside the quotes a doubled quote is kept once. For "x""y" the loop keeps x, keeps the quote
    // at i = 2, steps over i = 3 and keeps y, giving x"y.
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
        text.push_back(field[i]);
        i += field[i] == '"' ? 1 : 0;
    }
    return text;
}

// A delimited file as rows of cells; it begins with the UTF-8 mark.
std::vector<std::vector<std::string>> cellsOf(std::string text) {
    // The mark is expected, but a file without it is still parsed whole, so the row comparison
    // also reports.
    EXPECT_TRUE(text.starts_with(kUtf8Mark)) << text.substr(0, 10);
    if (text.starts_with(kUtf8Mark)) {
        text.erase(0, kUtf8Mark.size());
    }
    std::vector<std::vector<std::string>> rows;
    // Rows end at CRLF, and any text after the last CRLF is not taken as a row.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        std::vector<std::string> cells;
        const std::string line = text.substr(start, end - start);
        // Cells are split on tabs. A line without a tab gives one cell, and an empty line one
        // empty cell.
        for (std::size_t at = 0, tab;; at = tab + 1) {
            tab = line.find('\t', at);
            cells.push_back(unquoted(line.substr(at, tab == std::string::npos ? tab : tab - at)));
            if (tab == std::string::npos) {
                break;
            }
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Tests share one scratch folder, m_dir, whose listing files() gives; load() and options() tie
// every run to it.
class OutputToExcel : public testing::ScratchFolderTest {
protected:
    // Writes the report as report.htm in the folder and loads it from there, so tests that later
    // rewrite or remove that file act on the file the core opened.
    void load(CReportCore& core, const std::string& html) {
        writeText(m_dir / "report.htm", html);
        core.Init((m_dir / "report.htm").string(), nullptr, false, nullptr, nullptr, nullptr);
    }

    // Options for pages first to last in the given format, written to out.dat. A test that wants a
    // workbook application sets excel itself.
    ExcelOutputOptions options(ExportFileFormat format, std::int32_t first, std::int32_t last) {
        ExcelOutputOptions o;
        // No workbook application, as on a machine without one.
        o.excel = nullptr;
        o.fileFormat = format;
        o.firstPage = first;
        o.lastPage = last;
        o.outputPath = target().string();
        return o;
    }

    // out.dat, the file the failing cases fill with old before a run.
    fs::path target() const { return m_dir / "out.dat"; }
};

// Each case pins the delimited rows of a page range against the generated cells, across batching
// and layout changes.
TEST_F(OutputToExcel, DelimitedCellsMatchThePagesOfTheRange) {
    struct Case {
        const char* name;
        int pages;
        std::int32_t first;
        std::int32_t last;
        bool pageByPage;
        bool sameLayout;
        std::vector<int> narrow;
    };
    // 240 pages take two batches, the second with page 1 and the first with page 240 as
    // reference pages; a change of the width sum ends a batch and keeps the reference pages
    // of the other layout out.
    const Case cases[] = {
        {"two batches with reference pages", 240, 1, 240, false, false, {}},
        {"inner range without reference pages", 240, 2, 239, false, false, {}},
        {"page by page", 5, 1, 5, true, false, {}},
        {"layout changes", 12, 1, 12, false, true, {1, 5, 6, 12}},
        {"one page", 3, 2, 2, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twenty data rows per page, so each page gives 21 rows including its head row.
        const MarkedReport report = makeMarkedReport(c.pages, 20, c.narrow);
        CReportCore core;
        load(core, report.html);
        ExcelOutputOptions o = options(ExportFileFormat::Delimited, c.first, c.last);
        o.pageByPage = c.pageByPage;
        o.sameLayoutBatches = c.sameLayout;
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        // The expected cells of pages first..last start at row (first - 1) * 21 and span (last -
        // first + 1) * 21 rows. For pages 2-239 that means starting at row 21 and taking 238 * 21
        // = 4998 rows.
        const auto first = report.rows.begin() + (c.first - 1) * 21;
        const std::vector<std::vector<std::string>> expected(first,
                                                             first + (c.last - c.first + 1) * 21);
        EXPECT_EQ(cellsOf(readText(target())), expected);
        // Only the target and the report remain: no part or temporary files are left behind.
        EXPECT_EQ(files(), (std::vector<std::string>{"out.dat", "report.htm"}));
    }
}

// Progress, step and stamp reported by a successful two-batch export of 240 pages.
TEST_F(OutputToExcel, ProgressStepAndStampOfASuccessfulConversion) {
    CReportCore core;
    load(core, makeMarkedReport(240, 2).html);
    ExcelOutputOptions o = options(ExportFileFormat::SpreadsheetMl, 1, 240);
    std::vector<int> shown;
    o.mainWindowProgress = [&](int percent) { shown.push_back(percent); };
    std::int32_t progress = -1;
    o.progress = &progress;
    std::string step = "Try_Start";
    o.stepBuffer = &step;
    std::time_t stamp = 0;
    o.activityStamp = &stamp;
    // savedAs2007 starts true, so the false read afterwards shows the export wrote it.
    bool savedAs2007 = true;
    o.savedAs2007 = &savedAs2007;
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    // 240 pages give two batches: the main window sees 50 after the first, 100 after the second
    // and 0 at the end. The shared progress counter stays at 100.
    EXPECT_EQ(shown, (std::vector<int>{50, 100, 0}));
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(step, "FL_Convert_Proc1_End");
    EXPECT_NE(stamp, 0);
    EXPECT_FALSE(savedAs2007);
    EXPECT_EQ(core.errorCode(), 0);
}

// A many-batch SpreadsheetML export must stay one well-formed document.
TEST_F(OutputToExcel, SpreadsheetMlOfManyBatchesIsWellFormed) {
    CReportCore core;
    load(core, makeMarkedReport(240, 3).html);
    // With no workbook application, AutoSelect writes SpreadsheetML here, which the XML checks
    // below rely on.
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::AutoSelect, 1, 240)), 0);
    EXPECT_EQ(testing::runCommand("xmllint --noout " + target().string() + " 2>&1"), "");
    const std::string xml = readText(target());
    std::size_t rows = 0;
    for (std::size_t at = xml.find("<Row "); at != std::string::npos;
         at = xml.find("<Row ", at + 1)) {
        ++rows;
    }
    // 240 pages of a head row and three data rows make 960 Row elements. The last page's last cell
    // R240.3 must be present, and no sheet is set to read right to left.
    EXPECT_EQ(rows, 240u * 4);
    EXPECT_NE(xml.find(">R240.3<"), std::string::npos);
    EXPECT_EQ(xml.find("ss:RightToLeft"), std::string::npos);
}

// A decimal-comma, day-first list of pages 350 points wide, after a cover page of another width
// when cover is set: the cover is a batch of its own and decides nothing. Pages without dates
// come first when datesFrom is above 1.
std::string conventionReport(bool cover, int pages, int datesFrom = 1) {
    // Amounts with a decimal comma and a point for thousands. 2,007 and 1.000 read either way; the
    // other amounts reveal the convention.
    static const char* const kAmounts[] = {"1.234,56", "2,007", "12,50",
                                           "1.000",    "-7,25", "10.200,00"};
    // Day-first dates. 17/06/2022 can only be day first, while the others read both ways.
    static const char* const kDates[] = {"05/06/2022", "17/06/2022", "05/06/2022",
                                         "01/02/2022", "05/06/2022", "01/02/2022"};
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n</head>\r\n<body>\r\n";
    if (cover) {
        // The cover's table is 500 wide against the list's 350, so its width sum differs. Its two
        // rows come before the list in the sheet.
        html += std::string(kHeadMark) +
                "<table width=\"500\">\r\n<tr><td width=\"500\">Annual statement</td></tr>\r\n"
                "<tr><td>Prepared for the board</td></tr>\r\n</table>" +
                kFootMark + "\r\n";
    }
    for (int p = 1; p <= pages; ++p) {
        html += std::string(kHeadMark) + "<table width=\"350\">\r\n";
        // Six rows per page, row r using kAmounts[r] and kDates[r]. Only row 0 carries widths
        // (100, 150 and 100, making 350). Pages before datesFrom show "-" instead of a date.
        for (int r = 0; r < 6; ++r) {
            const std::string width = r == 0 ? " width=\"100\"" : "";
            html += "<tr><td" + width + ">Item " + std::to_string(p) + "." + std::to_string(r) +
                    "</td><td" + (r == 0 ? " width=\"150\"" : "") + " align=\"right\">" +
                    kAmounts[r] + "</td><td" + width + ">" + (p >= datesFrom ? kDates[r] : "-") +
                    "</td></tr>\r\n";
        }
        html += "</table>" + std::string(kFootMark) + "\r\n";
    }
    return html + "</body>\r\n</html>\r\n";
}

// The cells of the first sheet as openpyxl (xlsx) or an XML parser (SpreadsheetML) read them,
// "column|type|value", in sheet order; from is the first row taken.
std::vector<std::string> sheetValues(const std::string& book, int from = 1) {
    // Runs workbook_values.py on the book, with stderr merged, and parses its lines.
    std::vector<std::string> values;
    std::istringstream in(testing::runCommand("/usr/bin/python3 " + std::string(PAGINOR_TESTS_DIR) +
                                              "/convert/write/workbook_values.py " + book +
                                              " 2>&1"));
    for (std::string line; std::getline(in, line);) {
        // A line such as B12|n|1234.56 splits at its first digit and its first bar. The row number
        // 12 is compared with from, and the kept value is B|n|1234.56. A line without such a
        // prefix, such as a Python error, is kept marked unreadable so that it shows up in the
        // comparison.
        const std::size_t digits = line.find_first_of("0123456789");
        const std::size_t bar = line.find('|');
        if (digits == std::string::npos || bar == std::string::npos || digits > bar) {
            values.push_back("unreadable: " + line);
        } else if (std::stoi(line.substr(digits, bar - digits)) >= from) {
            values.push_back(line.substr(0, digits) + line.substr(bar));
        }
    }
    return values;
}

// The conventions are decided by the first cell that reveals them, whichever batch holds it: a
// cover page that is a batch of its own and decides nothing changes no value of the pages after
// it, in either workbook kind, on one thread or on eight.
TEST_F(OutputToExcel, ConventionsComeFromTheFirstCellThatRevealsThem) {
    // The same 39-page list, once alone and once after a cover page, each read from its own file.
    CReportCore plain;
    CReportCore covered;
    writeText(m_dir / "plain.htm", conventionReport(false, 39));
    writeText(m_dir / "covered.htm", conventionReport(true, 39));
    plain.Init((m_dir / "plain.htm").string(), nullptr, false, nullptr, nullptr, nullptr);
    covered.Init((m_dir / "covered.htm").string(), nullptr, false, nullptr, nullptr, nullptr);
    // 39 list pages plus the cover make 40 entries.
    ASSERT_EQ(covered.pageTable().size(), 40u);
    // Column B as read for the six rows of a page: the decimal comma and the point for thousands
    // give 1234.56, 2.007 and 1000.0.
    const std::vector<std::string> amounts = {"n|1234.56", "n|2.007", "n|12.5",
                                              "n|1000.0",  "n|-7.25", "n|10200.0"};
    const std::vector<std::string> dates = {"d|2022-06-05", "d|2022-06-17", "d|2022-06-05",
                                            "d|2022-02-01", "d|2022-06-05", "d|2022-02-01"};
    // Without detection the dates stay text exactly as written.
    const std::vector<std::string> texts = {"s|05/06/2022", "s|17/06/2022", "s|05/06/2022",
                                            "s|01/02/2022", "s|05/06/2022", "s|01/02/2022"};
    for (const bool dateDetection : {false, true}) {
        for (const auto& [format, name] :
             {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
              std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
            for (const std::int32_t threads : {1, 8}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads" +
                             (dateDetection ? ", dates" : ""));
                std::vector<std::vector<std::string>> read;
                for (CReportCore* core : {&plain, &covered}) {
                    // The covered report has one more page, its cover, so both exports cover the
                    // same 39 list pages.
                    ExcelOutputOptions o = options(format, 1, core == &plain ? 39 : 40);
                    o.excel = StartXlsxApplication;
                    o.outputPath = (m_dir / name).string();
                    o.threads = threads;
                    o.textFormatDetection = dateDetection;
                    ASSERT_EQ(OutputToExcelFile(*core, o), 0);
                    // The cover's two rows come first.
                    read.push_back(sheetValues(o.outputPath, core == &plain ? 1 : 3));
                }
                // Both exports, with the cover rows skipped, must read the same. 39 pages of 6
                // rows of 3 cells give 702 values; the first page's row r has its A, B and C cells
                // at r * 3, r * 3 + 1 and r * 3 + 2.
                EXPECT_EQ(read[0], read[1]);
                ASSERT_EQ(read[1].size(), 39u * 6 * 3);
                for (std::size_t r = 0; r < 6; ++r) {
                    EXPECT_EQ(read[1][r * 3 + 1], "B|" + amounts[r]);
                    EXPECT_EQ(read[1][r * 3 + 2], "C|" + (dateDetection ? dates[r] : texts[r]));
                }
            }
        }
    }
}

// A day-first report whose first date is on page 151, in the second batch: every date of the
// pages after it reads day first.
TEST_F(OutputToExcel, ADateOrderRevealedInALaterBatchHolds) {
    // The day-first order is first shown on page 151, which lies in the second batch.
    CReportCore core;
    load(core, conventionReport(false, 300, 151));
    for (const auto& [format, name] : {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
                                       std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
        for (const std::int32_t threads : {1, 8}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads");
            ExcelOutputOptions o = options(format, 1, 300);
            o.excel = StartXlsxApplication;
            o.outputPath = (m_dir / name).string();
            o.threads = threads;
            o.textFormatDetection = true;
            ASSERT_EQ(OutputToExcelFile(core, o), 0);
            std::map<std::string, int> dates;
            for (const std::string& value : sheetValues(o.outputPath)) {
                // Every column-C value counts once under its four-character prefix. Column A and B
                // values only create keys with count 0, so an A or B value of any other type would
                // add an unexpected key. Dates also count by value: pages 151-300 give 900 dates,
                // per page three 05/06 (450), one 17/06 (150) and two 01/02 (300), while pages
                // 1-150 give 900 "-" texts.
                dates[value.substr(0, 4)] += value.starts_with("C|") ? 1 : 0;
                if (value.starts_with("C|d|")) {
                    ++dates[value];
                }
            }
            EXPECT_EQ(dates, (std::map<std::string, int>{{"A|s|", 0},
                                                         {"B|n|", 0},
                                                         {"C|d|", 900},
                                                         {"C|d|2022-06-05", 450},
                                                         {"C|d|2022-06-17", 150},
                                                         {"C|d|2022-02-01", 300},
                                                         {"C|s|", 900}}));
        }
    }
}

// The sheet of a web archive as LibreOffice's HTML import reads it, as comma-separated text.
std::string archiveSheetAsLibreOfficeReads(const std::string& archive, const fs::path& folder) {
    // web_archive_check.py splits the archive into its parts in the parts folder. LibreOffice then
    // imports sheet001.htm with its HTML filter and writes CSV.
    const fs::path parts = folder / "parts";
    fs::create_directories(parts);
    testing::runCommand("/usr/bin/python3 " PAGINOR_TESTS_DIR
                        "/convert/write/web_archive_check.py '" +
                        archive + "' '" + parts.string() + "'");
    std::string failure;
    const std::string csv =
        convertWithLibreOffice((parts / "sheet001.htm").string(), folder.string(), kLibreOfficeCsv,
                               failure, "HTML (StarCalc)");
    // The parts folder is removed so the next call can create it again. An empty CSV path returns
    // the failure text, so a comparison shows why the import failed.
    fs::remove_all(parts);
    return csv.empty() ? failure : readText(csv);
}

// A report of one two-column table a page: a label and one value a row.
std::string valueReport(const std::vector<std::vector<std::string>>& pages) {
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n</head>\r\n<body>\r\n";
    for (std::size_t p = 0; p < pages.size(); ++p) {
        html += std::string(kHeadMark) + "<table width=\"300\">\r\n";
        for (std::size_t r = 0; r < pages[p].size(); ++r) {
            // Row r is labelled Line r+1. Only the first row carries the widths, 100 and 200, of
            // the 300-wide table.
            html += std::string("<tr><td") + (r == 0 ? " width=\"100\"" : "") + ">Line " +
                    std::to_string(r + 1) + "</td><td" + (r == 0 ? " width=\"200\"" : "") +
                    " align=\"right\">" + pages[p][r] + "</td></tr>\r\n";
        }
        html += "</table>" + std::string(kFootMark) + "\r\n";
    }
    return html + "</body>\r\n</html>\r\n";
}

// The values of column B, in sheet order.
std::vector<std::string> columnB(const std::string& book) {
    // Reads the whole first sheet through sheetValues, from row 1.
    std::vector<std::string> values;
    for (const std::string& value : sheetValues(book)) {
        if (value.starts_with("B|")) {
            // Drops the B| prefix, leaving type|value such as n|12.5.
            values.push_back(value.substr(2));
        }
    }
    return values;
}

// The decimal mark and the date order are those most of the export's unambiguous cells show,
// else the user's locale's, else an amount that reads both ways stays text; one cell ahead of
// the others decides nothing. Alike in both workbook kinds, on one thread or on eight.
TEST_F(OutputToExcel, AmountsReadAsTheWholeExportShowsThem) {
    // The quantities use a point for thousands. Only 750 is a number in any convention; 1.500,
    // 25.000, 2.000 and 12.000 depend on how the point is read.
    const std::vector<std::string> quantities = {"1.500", "25.000", "2.000", "750", "12.000"};
    const std::vector<std::string> amounts = {"1.234,56", "2,007", "12,50", "1.000", "-7,25"};
    const std::vector<std::string> german = {"n|1234.56", "n|2.007", "n|12.5", "n|1000.0",
                                             "n|-7.25"};
    const std::vector<std::string> dates = {"05/06/2022", "01/12/2021", "12/01/2022"};
    struct Case {
        const char* name;
        const char* locale;
        std::vector<std::vector<std::string>> pages;
        std::vector<std::string> values;  // of the last page
    };
    // In locales that write a point for thousands, the quantities are whole numbers; without a
    // locale they stay text, except 750. A contents page of 1.1, 1.2, 2.10, or a page holding only
    // 3.5, comes before the German amounts and is outnumbered by them. The US list overrules a
    // German locale through its unambiguous cells. Ambiguous dates follow the locale, or the
    // day-first cells when any exist.
    const std::vector<Case> cases = {
        {"quantities, German",
         "de_DE.UTF-8",
         {quantities},
         {"n|1500.0", "n|25000.0", "n|2000.0", "n|750.0", "n|12000.0"}},
        {"quantities, French",
         "fr_FR.UTF-8",
         {quantities},
         {"n|1500.0", "n|25000.0", "n|2000.0", "n|750.0", "n|12000.0"}},
        {"quantities, Italian",
         "it_IT.UTF-8",
         {quantities},
         {"n|1500.0", "n|25000.0", "n|2000.0", "n|750.0", "n|12000.0"}},
        {"quantities, Spanish",
         "es_ES.UTF-8",
         {quantities},
         {"n|1500.0", "n|25000.0", "n|2000.0", "n|750.0", "n|12000.0"}},
        {"quantities, no locale",
         "C.UTF-8",
         {quantities},
         {"s|1.500", "s|25.000", "s|2.000", "n|750.0", "s|12.000"}},
        {"contents page first", "C.UTF-8", {{"1.1", "1.2", "2.10"}, amounts}, german},
        {"one point ahead", "C.UTF-8", {{"3.5"}, amounts}, german},
        {"a US list ahead",
         "de_DE.UTF-8",
         {{"1,5"}, {"1,234", "2,500", "1,000", "12.50", "1,234.56"}},
         {"n|1234.0", "n|2500.0", "n|1000.0", "n|12.5", "n|1234.56"}},
        {"UK dates", "en_GB.UTF-8", {dates}, {"d|2022-06-05", "d|2021-12-01", "d|2022-01-12"}},
        {"US dates", "en_US.UTF-8", {dates}, {"d|2022-05-06", "d|2021-01-12", "d|2022-12-01"}},
        {"dates, no locale", "C", {dates}, {"s|05/06/2022", "s|01/12/2021", "s|12/01/2022"}},
        {"dates the cells order",
         "en_US.UTF-8",
         {{"25/12/2021", "31/01/2022"}, dates},
         {"d|2022-06-05", "d|2021-12-01", "d|2022-01-12"}},
    };
    for (const Case& c : cases) {
        // The locale holds for this case only, and is set before the report is loaded and
        // exported.
        const testing::ScopedLocale locale(c.locale);
        CReportCore core;
        load(core, valueReport(c.pages));
        const auto pages = static_cast<std::int32_t>(c.pages.size());
        for (const auto& [format, name] :
             {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
              std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
            for (const std::int32_t threads : {1, 8}) {
                SCOPED_TRACE(std::string(c.name) + ", " + name + ", " + std::to_string(threads) +
                             " threads");
                ExcelOutputOptions o = options(format, 1, pages);
                o.excel = StartXlsxApplication;
                o.outputPath = (m_dir / name).string();
                o.threads = threads;
                o.textFormatDetection = true;
                ASSERT_EQ(OutputToExcelFile(core, o), 0);
                std::vector<std::string> values = columnB(o.outputPath);
                ASSERT_GE(values.size(), c.values.size());
                // Only the last page's values are compared: the last c.values.size() values of
                // column B.
                values.erase(values.begin(),
                             values.end() - static_cast<std::ptrdiff_t>(c.values.size()));
                EXPECT_EQ(values, c.values);
            }
        }
    }
}

// A no-break space pads an amount alike however the report writes it.
TEST_F(OutputToExcel, NoBreakSpacesPadAmountsAlike) {
    // In the German locale 12,50 reads 12.5.
    const testing::ScopedLocale locale("de_DE.UTF-8");
    CReportCore core;
    // &nbsp;, &#160; and &#xA0; all write the same no-break space. The last cell holds nothing
    // else and gives no value, so three values come back.
    load(core, valueReport({{"&nbsp;12,50&nbsp;", "&#160;12,50&#160;", "&#xA0;-7,25", "&#160;"}}));
    for (const auto& [format, name] : {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
                                       std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
        SCOPED_TRACE(name);
        ExcelOutputOptions o = options(format, 1, 1);
        o.excel = StartXlsxApplication;
        o.outputPath = (m_dir / name).string();
        ASSERT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(columnB(o.outputPath), (std::vector<std::string>{"n|12.5", "n|12.5", "n|-7.25"}));
    }
}

// Pages without a table between pages of data convert as pages without rows, in every kind, in
// one batch or page by page: nothing between the marks, a blank paragraph, a picture alone.
TEST_F(OutputToExcel, PagesWithoutATableConvertWithoutRows) {
    // Five pages of values; pages 2, 3 and 4 then lose their tables.
    std::string html = valueReport({{"12", "7"}, {"5"}, {"9"}, {"3"}, {"4"}});
    const std::vector<std::string> bodies = {
        "", "<p>&nbsp;</p>", "<p><IMG src=\"logo.gif\" width=\"10\" height=\"10\"></p>"};
    // Pages 2, 3 and 4 lose their tables, the last first.
    for (std::size_t page = 4; page >= 2; --page) {
        // After page rounds of find, head stands just past the page-th head mark, and everything
        // up to that page's foot mark is replaced. Page 4 gets the picture, page 3 the blank
        // paragraph and page 2 nothing at all.
        std::size_t head = 0;
        for (std::size_t p = 0; p < page; ++p) {
            head = html.find(kHeadMark, head) + std::string_view(kHeadMark).size();
        }
        const std::size_t foot = html.find(kFootMark, head);
        html.replace(head, foot - head, bodies[page - 2]);
    }
    CReportCore core;
    load(core, html);
    ASSERT_EQ(core.pageTable().size(), 5u);
    for (const bool pageByPage : {false, true}) {
        for (const auto& [format, name] : {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
                                           std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"},
                                           std::pair{ExportFileFormat::ExcelCompatible, "book.mht"},
                                           std::pair{ExportFileFormat::Delimited, "book.txt"}}) {
            SCOPED_TRACE(std::string(name) + (pageByPage ? ", page by page" : ""));
            ExcelOutputOptions o = options(format, 1, 5);
            o.excel = StartXlsxApplication;
            o.outputPath = (m_dir / name).string();
            o.pageByPage = pageByPage;
            ASSERT_EQ(OutputToExcelFile(core, o), 0);
            // Only pages 1 and 5 keep cells: 12 and 7, then 4. In the CSV LibreOffice writes, the
            // numbers come quoted.
            if (format == ExportFileFormat::Delimited) {
                const std::string text = readText(o.outputPath);
                EXPECT_NE(text.find("Line 1\t12\r\nLine 2\t7\r\n"), std::string::npos) << text;
                EXPECT_NE(text.find("Line 1\t4\r\n"), std::string::npos) << text;
            } else if (format == ExportFileFormat::ExcelCompatible) {
                const std::string read = archiveSheetAsLibreOfficeReads(o.outputPath, m_dir);
                EXPECT_NE(read.find("Line 1,\"12\"\nLine 2,\"7\"\n"), std::string::npos) << read;
                EXPECT_NE(read.find("Line 1,\"4\"\n"), std::string::npos) << read;
            } else {
                EXPECT_EQ(columnB(o.outputPath),
                          (std::vector<std::string>{"n|12.0", "n|7.0", "n|4.0"}));
            }
        }
    }
}

// A page the engine cannot convert stops the export with the pages it was converting named, and
// what the user can do.
TEST_F(OutputToExcel, AnEngineFailureNamesItsPages) {
    std::string html = valueReport({{"1"}, {"2"}, {"3"}});
    // Cutting the last </table> leaves page 3's table unclosed. In one batch the error names the
    // batch's pages 1 to 3; page by page it names only page 3.
    const std::size_t end = html.rfind("</table>");
    html.erase(end, std::string_view("</table>").size());
    CReportCore core;
    load(core, html);
    for (const bool pageByPage : {false, true}) {
        ExcelOutputOptions o = options(ExportFileFormat::SpreadsheetMl, 1, 3);
        o.pageByPage = pageByPage;
        try {
            OutputToExcelFile(core, o);
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.text(),
                      std::string(pageByPage ? "Page 3" : "Pages 1 to 3") +
                          " cannot be converted: Failed to find the expected string "
                          "'&lt;/table>'(Error Code:9) Leave the page that fails out of the "
                          "range, or export the pages page by page.");
        }
    }
}

// The one amount that decides is on page 200 of 300: every page reads by it, whichever range
// the user picks and however the batches fall.
TEST_F(OutputToExcel, TheRangeDoesNotChangeAValue) {
    // C.UTF-8 gives no locale convention, so only the 1.234,56 on page 200 can decide. Then 2,007
    // reads as 2.007 and 1.000 as 1000 on every page, including the pages before 200.
    const testing::ScopedLocale locale("C.UTF-8");
    // Every page holds the two ambiguous amounts; page 200 (index 199) gets the deciding third.
    std::vector<std::vector<std::string>> pages(300, {"2,007", "1.000"});
    pages[199].push_back("1.234,56");
    CReportCore core;
    load(core, valueReport(pages));
    // Two ranges one page apart, both holding page 200, so that the batches can fall differently
    // while the counts stay the same.
    for (const std::int32_t last : {238, 239}) {
        for (const auto& [format, name] :
             {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
              std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
            for (const std::int32_t threads : {1, 8}) {
                SCOPED_TRACE("pages 1-" + std::to_string(last) + ", " + name + ", " +
                             std::to_string(threads) + " threads");
                ExcelOutputOptions o = options(format, 1, last);
                o.excel = StartXlsxApplication;
                o.outputPath = (m_dir / name).string();
                o.threads = threads;
                std::map<std::string, int> counts;
                ASSERT_EQ(OutputToExcelFile(core, o), 0);
                for (const std::string& value : columnB(o.outputPath)) {
                    ++counts[value];
                }
                // Each exported page adds one of each ambiguous amount, and the deciding amount
                // appears once.
                EXPECT_EQ(counts, (std::map<std::string, int>{
                                      {"n|2.007", last}, {"n|1000.0", last}, {"n|1234.56", 1}}));
            }
        }
    }
}

// Identifiers in the web archive open as the report shows them, and amounts as the export reads
// them, in LibreOffice's import of the sheet.
TEST_F(OutputToExcel, TheWebArchiveOpensAsTheExportReadsItsCells) {
    struct Case {
        const char* name;
        const char* locale;
        std::vector<std::vector<std::string>> pages;
        const char* read;  // the last page's
    };
    // In the CSV LibreOffice writes here, numbers come quoted and texts bare. Identifiers such as
    // 007, 1E5 or 3/4 must stay text, while 12.50, -3 and 1,234.56 arrive as numbers. Without a
    // locale, 1.500 and 25.000 stay text and 750 is a number.
    const Case cases[] = {
        {"identifiers",
         "en_US.UTF-8",
         {{"007", "0012345678901234", "12345678901234567890", "1E5", "3/4", "12.50", "-3",
           "1,234.56"}},
         "Line 1,007\nLine 2,0012345678901234\nLine 3,12345678901234567890\nLine 4,1E5\n"
         "Line 5,3/4\nLine 6,\"12.5\"\nLine 7,\"-3\"\nLine 8,\"1234.56\"\n"},
        {"German amounts after a contents page",
         "C.UTF-8",
         {{"1.1", "1.2", "2.10"}, {"1.234,56", "2,007", "12,50", "1.000", "-7,25"}},
         "Line 1,\"1234.56\"\nLine 2,\"2.007\"\nLine 3,\"12.5\"\nLine 4,\"1000\"\n"
         "Line 5,\"-7.25\"\n"},
        {"quantities, no locale",
         "C.UTF-8",
         {{"1.500", "25.000", "750"}},
         "Line 1,1.500\nLine 2,25.000\nLine 3,\"750\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScopedLocale locale(c.locale);
        CReportCore core;
        load(core, valueReport(c.pages));
        ExcelOutputOptions o = options(ExportFileFormat::ExcelCompatible, 1,
                                       static_cast<std::int32_t>(c.pages.size()));
        o.outputPath = (m_dir / "book.mht").string();
        ASSERT_EQ(OutputToExcelFile(core, o), 0);
        const std::string read = archiveSheetAsLibreOfficeReads(o.outputPath, m_dir);
        // Only the end is compared, since it holds the last page's rows.
        EXPECT_TRUE(read.ends_with(c.read)) << read;
    }
}

// A list of 70,000 rows whose key and link count down pages of 1,000 rows, under a header with
// the page number and over a footer with the print time: the header and the footer go, every
// row of the list stays.
TEST_F(OutputToExcel, HeaderAndFooterRemovalKeepsEveryRowOfAList) {
    // 70 pages of 1,000 rows each.
    constexpr int kPages = 70;
    constexpr int kRows = 1000;
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n</head>\r\n<body>\r\n";
    // Each page has a header row with its page number, 1,000 list rows whose key and link count up
    // across pages, and a footer row with the print time.
    for (int p = 1; p <= kPages; ++p) {
        html += std::string(kHeadMark) +
                "<table width=\"300\">\r\n<tr><td width=\"100\">Stock list</td><td "
                "width=\"200\">Page " +
                std::to_string(p) + " of " + std::to_string(kPages) + "</td></tr>\r\n";
        for (int r = 1; r <= kRows; ++r) {
            char key[16];
            // Keys run K00001 to K70000 and fit the 16-byte buffer.
            std::snprintf(key, sizeof key, "K%05d", (p - 1) * kRows + r);
            html += std::string("<tr><td>") + key + "</td><td><a href=\"http://ex.com/" + key +
                    "\">link " + std::to_string((p - 1) * kRows + r) + "</a></td></tr>\r\n";
        }
        html += "<tr><td>Printed 17-MAY-2024 09:41</td><td>Paginor</td></tr>\r\n</table>" +
                std::string(kFootMark) + "\r\n";
    }
    CReportCore core;
    load(core, html + "</body>\r\n</html>\r\n");
    ExcelOutputOptions o = options(ExportFileFormat::NativeExcel, 1, kPages);
    o.excel = StartXlsxApplication;
    o.outputPath = (m_dir / "book.xlsx").string();
    // The header and footer rows of the pages between go; 70 * 1000 list rows plus the first
    // header and the last footer make the 70002 non-empty rows expected, with keys K00001 to
    // K70000 in between.
    o.headerFooterRemoval = true;
    ASSERT_EQ(OutputToExcelFile(core, o), 0);
    // Rows as openpyxl reads them: the first page's header, the list, the last page's footer.
    EXPECT_EQ(testing::runCommand(
                  "/usr/bin/python3 -c \"import openpyxl, sys\n"
                  "rows = [[c.value for c in r] for r in openpyxl.load_workbook(sys.argv[1], "
                  "read_only=True).worksheets[0].iter_rows() if any(c.value for c in r)]\n"
                  "keys = [r[0] for r in rows[1:-1]]\n"
                  "print(len(rows), rows[0][1], keys == ['K%05d' % n for n in range(1, 70001)], "
                  "rows[-1][0])\" " +
                  o.outputPath + " 2>&1"),
              "70002 Page 1 of 70 True Printed 17-MAY-2024 09:41\n");
}

TEST_F(OutputToExcel, LibreOfficeReadsTheSpreadsheetMlOfAFixture) {
    // A user who reads "1,200" as twelve hundred: the report's cells leave it open.
    const testing::ScopedLocale locale("en_US.UTF-8");
    // Takes the fixture as HTML text so that a row can be added before loading.
    std::string html = readText(fs::path(PAGINOR_CONVERT_FIXTURES) / "sales_report.htm");
    // An empty merged cell before the amount: the amount keeps its column.
    const std::string west = "<td align=\"right\">1,200</td></tr>";
    ASSERT_NE(html.find(west), std::string::npos);
    // An extra row follows the West row: an empty cell merged over two columns, then 9 under the
    // amounts. The written MergeAcross cell must be followed by the amount cell, so the 9 stays in
    // column C.
    html.insert(html.find(west) + west.size(),
                "<tr><td colspan=\"2\"></td><td align=\"right\">9</td></tr>");
    CReportCore core;
    load(core, html);
    ExcelOutputOptions o = options(ExportFileFormat::SpreadsheetMl, 1, 3);
    o.outputPath = (m_dir / "book.xml").string();
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    EXPECT_EQ(testing::runCommand("xmllint --noout " + o.outputPath + " 2>&1"), "");
    EXPECT_NE(readText(o.outputPath)
                  .find("<Cell ss:MergeAcross=\"1\" ss:StyleID=\"s29\"/>\r\n"
                        " <Cell ss:StyleID="),
              std::string::npos);
    std::string failure;
    const std::string csv =
        convertWithLibreOffice(o.outputPath, m_dir.string(), kLibreOfficeCsv, failure);
    ASSERT_FALSE(csv.empty()) << failure;
    // Without removal, every page keeps its header and footer. Amounts come quoted as numbers, and
    // 1,200 reads as 1200.
    EXPECT_EQ(readText(csv),
              "Sales Report,,Page 1 of 3\n"
              "Region,Product,Amount\n"
              "North,Bolt,\"12\"\n"
              "North,Nut & Washer,\"7\"\n"
              "Printed by Paginor,,\n"
              "Sales Report,,Page 2 of 3\n"
              "Region,Product,Amount\n"
              "South,Bolt M8,\"15\"\n"
              ",,\"-3\"\n"
              "South,Total,\"12\"\n"
              "Printed by Paginor,,\n"
              "Sales Report,,Page 3 of 3\n"
              "Region,Product,Amount\n"
              "West,Screw pack,\"1200\"\n"
              ",,\"9\"\n"
              "Printed by Paginor,,\n");
}

// A report whose tables are drawn as ruled boxes keeps each table's cells on its own rules.
TEST_F(OutputToExcel, LibreOfficeReadsAFramedReport) {
    CReportCore core;
    // The two-page ruled fixture, read as the report text.
    load(core, readText(fs::path(PAGINOR_CONVERT_FIXTURES) / "htmlcss" / "framed_report.rrph"));
    ExcelOutputOptions o = options(ExportFileFormat::SpreadsheetMl, 1, 2);
    o.outputPath = (m_dir / "framed.xml").string();
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    EXPECT_EQ(testing::runCommand("xmllint --noout " + o.outputPath + " 2>&1"), "");
    std::string failure;
    const std::string csv =
        convertWithLibreOffice(o.outputPath, m_dir.string(), kLibreOfficeCsv, failure);
    ASSERT_FALSE(csv.empty()) << failure;
    EXPECT_EQ(readText(csv),
              "Stock Report,,Page 1 of 2\n"
              "Item,Qty,Price\n"
              "Bolt,\"12\",\"0.5\"\n"
              "Nut,\"7\",\"0.2\"\n"
              ",,\n"
              ",,Total\n"
              "Stock Report,,Page 2 of 2\n"
              "Item,Qty,Price\n"
              "Washer,\"30\",\"0.05\"\n"
              "Pin,\"4\",\"1.1\"\n"
              ",,Total\n");
}

// Characters outside the report's code page arrive as numeric references.
TEST_F(OutputToExcel, CharacterReferencesBecomeTheirCharacters) {
    // A windows-1250 page: one raw byte of that code page among numeric references, decimal and
    // hexadecimal.
    const std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1250\">\r\n</head>\r\n<body>\r\n" +
        std::string(kHeadMark) +
        "<table width=\"400\">\r\n<tr><td width=\"200\">&#321;\xf3"
        "d&#378; depot</td>"
        "<td width=\"200\">&#x20AC; &#1046;</td></tr>\r\n</table>" +
        kFootMark + "\r\n</body>\r\n</html>\r\n";
    CReportCore core;
    load(core, html);
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, 1, 1)), 0);
    // Delimited text is UTF-8: the Windows-1250 bytes and every reference become characters.
    EXPECT_EQ(readText(target()),
              std::string(kUtf8Mark) + "\u0141\u00f3d\u017a depot\t\u20ac \u0416\r\n");
    // The same page into SpreadsheetML, into the same target.
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::SpreadsheetMl, 1, 1)), 0);
    const std::string xml = readText(target());
    // SpreadsheetML writes every character outside ASCII as a numeric reference, the raw byte's
    // included, and never escapes a reference's ampersand a second time.
    EXPECT_NE(xml.find(">&#321;&#243;d&#378; depot<"), std::string::npos);
    EXPECT_NE(xml.find(">&#8364; &#1046;<"), std::string::npos);
    EXPECT_EQ(xml.find("&amp;#"), std::string::npos);
}

// Named references become their characters in every kind.
TEST_F(OutputToExcel, NamedReferencesBecomeTheirCharacters) {
    // A windows-1252 page of named references; &amp;amp; is an escaped &amp;, so the text shows
    // &amp;.
    const std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n</head>\r\n<body>\r\n" +
        std::string(kHeadMark) +
        "<table width=\"400\">\r\n<tr><td width=\"200\">&eacute;t&eacute; &euro;5</td>"
        "<td width=\"200\">&mdash; &Omega; &amp;amp;</td></tr>\r\n</table>" +
        kFootMark + "\r\n</body>\r\n</html>\r\n";
    CReportCore core;
    load(core, html);
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, 1, 1)), 0);
    // Delimited text is UTF-8: every named character has its place; the cell holding a ';' is
    // quoted.
    EXPECT_EQ(readText(target()), std::string(kUtf8Mark) +
                                      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"
                                      "5\t\"\xe2\x80\x94 \xce\xa9 &amp;\"\r\n");
    // SpreadsheetML and the web archive write the named characters as numeric references. The
    // shown &amp; keeps one level of escaping.
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::SpreadsheetMl, 1, 1)), 0);
    const std::string xml = readText(target());
    EXPECT_NE(xml.find(">&#233;t&#233; &#8364;5<"), std::string::npos) << xml;
    EXPECT_NE(xml.find(">&#8212; &#937; &amp;amp;<"), std::string::npos) << xml;
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::ExcelCompatible, 1, 1)), 0);
    const std::string archive = readText(target());
    EXPECT_NE(archive.find(">&#233;t&#233; &#8364;5<"), std::string::npos) << archive;
    EXPECT_NE(archive.find(">&#8212; &#937; &amp;amp;<"), std::string::npos) << archive;
    // The native workbook is written through the xlsx application to its own file.
    ExcelOutputOptions o = options(ExportFileFormat::NativeExcel, 1, 1);
    o.excel = StartXlsxApplication;
    o.outputPath = (m_dir / "book.xlsx").string();
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    // openpyxl reads the same two texts from A1 and B1 as the delimited file holds.
    EXPECT_EQ(testing::runCommand("/usr/bin/python3 -c \"import openpyxl; s = "
                                  "openpyxl.load_workbook('" +
                                  o.outputPath +
                                  "').active; print(s['A1'].value + '|' + s['B1'].value)\""),
              "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"
              "5|\xe2\x80\x94 \xce\xa9 &amp;\n");
}

// A windows-1252 report of one page whose rows hold one cell each, written as given.
std::string oneColumnReport(const std::vector<std::string>& cells) {
    // Every cell is 400 wide and placed in the table without escaping, so the markup in a case
    // reaches the report as written.
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n</head>\r\n<body>\r\n" +
        std::string(kHeadMark) + "<table width=\"400\">\r\n";
    for (const std::string& cell : cells) {
        html += "<tr><td width=\"400\">" + cell + "</td></tr>\r\n";
    }
    return html + "</table>" + kFootMark + "\r\n</body>\r\n</html>\r\n";
}

// The cells of the converted file as its kind's outside reader gives them, one line each.
std::vector<std::string> cellTexts(const std::string& kind, const fs::path& path) {
    // Runs cell_texts.py for the kind, with stderr merged, and splits its output at newlines; a
    // final line without one is dropped.
    const std::string out =
        testing::runCommand("/usr/bin/python3 " PAGINOR_TESTS_DIR "/convert/write/cell_texts.py " +
                            kind + " " + path.string() + " 2>&1");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(out.substr(at, end - at));
    }
    return lines;
}

// One export kind: its format, the name cell_texts.py knows it by, and the file name written.
struct KindRun {
    ExportFileFormat format;
    const char* kind;  // for cell_texts.py
    const char* name;
};

// Every kind in a fixed order. LinksLeadWhereTheReportSays takes elements 0 and 2, the workbook
// and the web archive.
constexpr KindRun kEveryKind[] = {{ExportFileFormat::NativeExcel, "xlsx", "book.xlsx"},
                                  {ExportFileFormat::SpreadsheetMl, "xml", "book.xml"},
                                  {ExportFileFormat::ExcelCompatible, "mht", "book.mht"},
                                  {ExportFileFormat::Delimited, "txt", "book.txt"}};

// Page 1 converted into kind's file in folder, its cells as the kind's outside reader gives them.
std::vector<std::string> firstPageCells(CReportCore& core, const KindRun& kind,
                                        const fs::path& folder) {
    // Options start from their defaults rather than from options(): the target is the kind's file
    // in folder, and only the native workbook gets an application.
    ExcelOutputOptions o;
    o.fileFormat = kind.format;
    o.firstPage = 1;
    o.lastPage = 1;
    o.outputPath = (folder / kind.name).string();
    if (kind.format == ExportFileFormat::NativeExcel) {
        o.excel = StartXlsxApplication;
    }
    EXPECT_EQ(OutputToExcelFile(core, o), 0) << core.GetErrorText();
    return cellTexts(kind.kind, o.outputPath);
}

// Every kind shows what a browser shows: each reference decoded once, by HTML's rules.
TEST_F(OutputToExcel, EveryKindDecodesEachReferenceOnce) {
    // Each cell is decoded once, as a browser would. &amp;eacute; shows &eacute;. References from
    // 128 to 159 take their windows-1252 characters, and invalid code points give the replacement
    // character. A reference split by a tag is not joined, a name or number without its semicolon
    // is still read before a tag, and an & followed by no known name stays.
    const struct {
        std::string cell;
        std::string shown;
    } cases[] = {
        {"&amp;eacute;", "&eacute;"},
        {"&amp;#233;", "&#233;"},
        {"&amp;#x41;", "&#x41;"},
        {"R&amp;D &amp;copy; 2024", "R&D &copy; 2024"},
        {"&amp;amp; &amp;lt;b&amp;gt;", "&amp; &lt;b&gt;"},
        {"&eacute;t&eacute; &#x141; &lt;b&gt;", "\u00e9t\u00e9 \u0141 <b>"},
        {"&#150; &#128; &#x9F; &#153;", "\u2013 \u20ac \u0178 \u2122"},
        {"&#0;/&#xD800;/&#1114112;", "\ufffd/\ufffd/\ufffd"},
        {"&amp;<b>eacute;</b>", "&eacute;"},
        {"&copy<b>2024</b> &#65<i>5</i>", "\u00a92024 A5"},
        {"AT&T &amp; R&D", "AT&T & R&D"},
    };
    std::vector<std::string> cells;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        cells.push_back(c.cell);
        // Expected lines read A<row>|text, with the row counted from 1.
        expected.push_back("A" + std::to_string(cells.size()) + "|" + c.shown);
    }
    CReportCore core;
    load(core, oneColumnReport(cells));
    for (const KindRun& kind : kEveryKind) {
        SCOPED_TRACE(kind.kind);
        EXPECT_EQ(firstPageCells(core, kind, m_dir), expected);
    }
}

// Both kinds that hold links read the address as HTML does and lead only to web addresses and
// to the report's folder.
TEST_F(OutputToExcel, LinksLeadWhereTheReportSays) {
    // The report's folder as a file URL with a closing slash, where relative links resolve and
    // refused addresses lead.
    const std::string folder = "file://" + m_dir.string() + "/";
    // The attribute is read as HTML reads it: quotes removed, references decoded, spaces and
    // non-ASCII characters escaped, surrounding blanks and line ends trimmed. In the query,
    // characters take the page's code page, a character it cannot hold goes as an escaped numeric
    // reference, and &copy followed by = stays as written. A relative address resolves against the
    // folder.
    const struct {
        std::string href;
        std::string target;
    } cases[] = {
        {"'http://ex.com/single'", "http://ex.com/single"},
        {"\"http://ex.com/a b\"", "http://ex.com/a%20b"},
        {"http://ex.com/u?a=1&amp;b=2", "http://ex.com/u?a=1&b=2"},
        {"\"http://ex.com/caf&eacute;/&#x41;?q=caf&eacute;&amp;r=&#x141;#t&eacute;\"",
         "http://ex.com/caf%C3%A9/A?q=caf%E9&r=%26%23321%3B#t%C3%A9"},
        {"\"http://ex.com/caf\xe9\"", "http://ex.com/caf%C3%A9"},
        {"\"http://ex.com/?a=1&copy=2&not\"", "http://ex.com/?a=1&copy=2%AC"},
        {"\"http://ex.com/&not;x\"", "http://ex.com/%C2%ACx"},
        {"\" HTTPS://EX.COM/x\r\n\"", "HTTPS://EX.COM/x"},
        {"\"detail.htm?id=7\"", folder + "detail.htm?id=7"},
        {"\"javascript:alert(1)\"", folder},
        {"\"java&#x9;script:alert(1)\"", folder},
        {"'vbscript:msgbox(1)'", folder},
        {"\"data:text/html;base64,PGI+\"", folder},
        {"\"file:///etc/passwd\"", folder},
        {"\"ms-excel:ofe|u|http://ex.com/x.xls\"", folder},
    };
    // Any address with a scheme other than http or https leads to the report's folder, even one
    // whose scheme is broken by a tab reference.
    std::vector<std::string> cells;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Each anchor's title contains text that looks like an href, so only the real attribute
        // may be read. The expected line adds the link target after the cell text.
        cells.push_back("<a title=\" href=http://wrong/\" href=" + c.href + ">Go</a>");
        expected.push_back("A" + std::to_string(cells.size()) + "|Go|" + c.target);
    }
    CReportCore core;
    load(core, oneColumnReport(cells));
    // Only these two kinds hold links.
    for (const KindRun& kind : {kEveryKind[0], kEveryKind[2]}) {
        SCOPED_TRACE(kind.kind);
        EXPECT_EQ(firstPageCells(core, kind, m_dir), expected);
    }
}

// LibreOffice's text import, evaluating formulas and trimming blanks, opens every text that it
// or another spreadsheet would take for a formula as text; amounts stay numbers.
TEST_F(OutputToExcel, DelimitedFormulasOpenAsTextInLibreOffice) {
    CReportCore core;
    // Formula-like texts, written plainly or behind references or a leading tab, together with
    // signed amounts and two texts that need no guard.
    load(core, oneColumnReport({"=1+2", "=HYPERLINK(&quot;http://ex.com/&quot;,&quot;x&quot;)",
                                "=cmd|' /C calc'!A0", "&#61;2*3", "@SUM(1,2)", "+1+2", "-A1",
                                "&#9;=4+5", "-7.25", "+42", "-1,234.50", "-", "a=b"}));
    ExcelOutputOptions o = options(ExportFileFormat::Delimited, 1, 1);
    // The delimited file gets an .xls name for LibreOffice to import.
    o.outputPath = (m_dir / "book.xls").string();
    ASSERT_EQ(OutputToExcelFile(core, o), 0) << core.GetErrorText();
    const std::string dir = m_dir.string();
    // LibreOffice converts the delimited file to xlsx through its text filter, in its own profile
    // under the folder, into lo/.
    testing::runCommand("cd " + dir + " && soffice -env:UserInstallation=file://" + dir +
                        "/profile --headless --norestore --infilter=\"Text - txt - csv "
                        "(StarCalc)\":9,34,76,1,,1033,false,true,false,false,true,false,true "
                        "--convert-to xlsx --outdir " +
                        dir + "/lo " + o.outputPath + " > /dev/null 2>&1");
    // openpyxl prints each row's first-cell type and value. Every formula-like text arrives as
    // text with a leading apostrophe, while -7.25, +42 and -1,234.50 stay numbers and - and a=b
    // arrive unchanged.
    EXPECT_EQ(testing::runCommand("/usr/bin/python3 -c \"import openpyxl\n"
                                  "for row in openpyxl.load_workbook('" +
                                  dir +
                                  "/lo/book.xlsx').active.iter_rows():\n"
                                  "    print(row[0].data_type, row[0].value)\""),
              "s '=1+2\n"
              "s '=HYPERLINK(\"http://ex.com/\",\"x\")\n"
              "s '=cmd|' /C calc'!A0\n"
              "s '=2*3\n"
              "s '@SUM(1,2)\n"
              "s '+1+2\n"
              "s '-A1\n"
              "s ' =4+5\n"
              "n -7.25\n"
              "n 42\n"
              "n -1234.5\n"
              "s -\n"
              "s a=b\n");
}

// The cells of ruled boxes are guarded alike.
TEST_F(OutputToExcel, DelimitedFormulasOfRuledBoxesAreText) {
    // The ruled fixture's Bolt and Washer cells become formula-like texts before the report is
    // loaded.
    std::string html =
        readText(fs::path(PAGINOR_CONVERT_FIXTURES) / "htmlcss" / "framed_report.rrph");
    for (const auto& [from, to] : {std::pair{">Bolt<", ">=1+2<"}, std::pair{">Washer<", ">-A1<"}}) {
        ASSERT_NE(html.find(from), std::string::npos);
        html.replace(html.find(from), std::string(from).size(), to);
    }
    CReportCore core;
    load(core, html);
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, 1, 2)), 0);
    // Both texts are expected as first cells with a leading apostrophe.
    const auto rows = cellsOf(readText(target()));
    std::vector<std::string> firsts;
    for (const auto& row : rows) {
        firsts.push_back(row.empty() ? "" : row[0]);
    }
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), "'=1+2"), firsts.end());
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), "'-A1"), firsts.end());
}

// Texts without a class in a report whose head defines classes.
TEST_F(OutputToExcel, PositionedTextsWithoutAClassAreConverted) {
    // The head defines #c0, while the page spans have inline styles only and no class.
    std::string html =
        "<html>\r\n<head>\r\n<style>#c0{font-family:Arial; font-size:13pt; "
        "color:#000080}</style>\r\n</head>\r\n<body>\r\n";
    for (int page = 0; page < 2; ++page) {
        // Each page gives one row, its number at left 9 and its item at left 90, both 30 points
        // below the page's top.
        const std::string top = std::to_string(page * 800);
        html +=
            "<div style=\"position:absolute;top:" + top + "pt;left:0pt\">" +
            std::string(kHeadMark) +
            "</div>\r\n<span style=\"position:absolute;top:" + std::to_string(page * 800 + 30) +
            "pt;left:9pt\">" + std::to_string(page + 1) +
            "</span>\r\n<span style=\"position:absolute;top:" + std::to_string(page * 800 + 30) +
            "pt;left:90pt\">Item " + std::to_string(page + 1) +
            "</span>\r\n<div style=\"position:absolute;top:" + std::to_string(page * 800 + 790) +
            "pt;left:0pt\">" + std::string(kFootMark) + "</div>\r\n";
    }
    html += "</body>\r\n</html>\r\n";
    CReportCore core;
    load(core, html);
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, 1, 2)), 0);
    EXPECT_EQ(cellsOf(readText(target())),
              (std::vector<std::vector<std::string>>{{"1", "Item 1"}, {"2", "Item 2"}}));
}

// A failed conversion names its cause and leaves the target as it was, without leftovers.
TEST_F(OutputToExcel, FailuresLeaveTheTargetUnchanged) {
    struct Case {
        const char* name;
        std::string html;  // empty: no report loaded
        ExportFileFormat format;
        std::int32_t first;
        std::int32_t last;
        std::int32_t code;
        std::string text;
    };
    // A three-page marked report with two rows per page, for the range and format cases.
    const std::string marked = makeMarkedReport(3, 2).html;
    std::vector<GeneratedPage> pages;
    ReportSpec css;
    css.format = GeneratedFormat::HtmlCss;
    css.pageMarks = true;
    css.pages = 2;
    // An HTMLCSS report of two marked pages, generated in memory.
    std::string brokenTop = makeReport(css, pages);
    const std::size_t span = brokenTop.find("<span class=\"c1\" style=\"position:absolute; top:");
    ASSERT_NE(span, std::string::npos);
    // An x goes in straight after top: of the first c1 span, so that piece's top is no number.
    brokenTop.insert(brokenTop.find("top:", span) + 4, "x");
    // A two-page generated report with the spec's other fields left at their defaults; its case
    // expects the width error.
    ReportSpec widthless;
    widthless.pages = 2;
    // Range errors name the page count, 3. Native Excel and an unknown format both fail because
    // excel stays null. The unloaded core gives code 5, a page whose table is not at its start
    // gives 18, and every other case gives -1.
    const Case cases[] = {
        {"not loaded", "", ExportFileFormat::Delimited, 1, 1, 5, "Report Object is not initialed"},
        {"last page beyond the count", marked, ExportFileFormat::Delimited, 1, 4, -1,
         "Please input page number between 1 and 3 ."},
        {"first page beyond the count", marked, ExportFileFormat::SpreadsheetMl, 4, 3, -1,
         "Please input page number between 1 and 3 ."},
        {"first page after the last", marked, ExportFileFormat::Delimited, 3, 2, -1,
         "Page number should between 1 and 3"},
        {"first page 0", marked, ExportFileFormat::Delimited, 0, 2, -1,
         "Page number should between 1 and 3"},
        {"native Excel", marked, ExportFileFormat::NativeExcel, 1, 3, -1,
         "Unable to access Microsoft Excel runtime"},
        {"unknown format", marked, static_cast<ExportFileFormat>(9), 1, 3, -1,
         "Unable to access Microsoft Excel runtime"},
        {"web archive beyond the count", marked, ExportFileFormat::ExcelCompatible, 1, 4, -1,
         "Please input page number between 1 and 3 ."},
        {"HTMLCSS piece without a top", brokenTop, ExportFileFormat::SpreadsheetMl, 1, 2, -1,
         "Failed to recognize the TOP value inside html code, non-number character was found"},
        {"cells without widths", makeReport(widthless, pages), ExportFileFormat::Delimited, 1, 2,
         -1, "Fail to get the Width of TD"},
        {"no table on the page",
         "<html><body>" + std::string(kHeadMark) + "<p>" + std::string(300, 'x') +
             "</p><table><tr><td>a</td></tr>"
             "</table>" +
             kFootMark + "</body></html>",
         ExportFileFormat::Delimited, 1, 1, 18,
         "Page 1 cannot be converted: Head of table not found at its beginning. Leave the page "
         "out of the range, or export the pages before and after it on their own. (Error "
         "Code:18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target holds old before each case, so any write would show.
        writeText(target(), "old");
        CReportCore core;
        if (!c.html.empty()) {
            load(core, c.html);
        }
        try {
            OutputToExcelFile(core, options(c.format, c.first, c.last));
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_NE(error.text().find(c.text), std::string::npos) << error.text();
            EXPECT_EQ(core.errorCode(), c.code);
        }
        EXPECT_EQ(readText(target()), "old");
        // report.htm is removed after each case, so only out.dat may remain. The not-loaded case
        // never wrote it.
        fs::remove(m_dir / "report.htm");
        EXPECT_EQ(files(), (std::vector<std::string>{"out.dat"}));
    }
}

// A report rewritten on disk after it was loaded is not converted, whether the change comes
// before the export or between its batches: the page table holds offsets of the text loaded.
TEST_F(OutputToExcel, AReportFileChangedOnDiskIsNotConverted) {
    const std::string html = makeMarkedReport(240, 2).html;
    std::string other = html;
    // Item X has the length of Item 1, so the file keeps its size; only its contents and write
    // time differ.
    other.replace(other.find("Item 1"), 6, "Item X");
    const fs::path report = m_dir / "report.htm";
    // Rewrites the report and moves its write time on by a second, so the time differs from the
    // one loaded even where the file system keeps coarse times.
    const auto rewrite = [&] {
        writeText(report, other);
        const auto later = fs::last_write_time(report) + std::chrono::seconds(1);
        fs::last_write_time(report, later);
    };
    const std::string expected = "The report file " + report.string() +
                                 " was changed or cut on disk after it was opened: it was "
                                 "written again since. Open the report again.";
    for (const bool betweenBatches : {false, true}) {
        for (const ExportFileFormat format :
             {ExportFileFormat::Delimited, ExportFileFormat::SpreadsheetMl,
              ExportFileFormat::ExcelCompatible}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) +
                         (betweenBatches ? " between batches" : " before"));
            writeText(target(), "old");
            CReportCore core;
            load(core, html);
            ExcelOutputOptions o = options(format, 1, 240);
            // One thread keeps the batches in order, so the rewrite in the progress callback falls
            // after the first batch.
            o.threads = 1;
            bool rewritten = false;
            if (betweenBatches) {
                // The first progress above 0 comes once a batch is done. The file is rewritten
                // then, and only once.
                o.mainWindowProgress = [&](int percent) {
                    if (percent > 0 && !rewritten) {
                        rewrite();
                        rewritten = true;
                    }
                };
            } else {
                rewrite();
            }
            try {
                OutputToExcelFile(core, o);
                ADD_FAILURE() << "no failure";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error.code(), -1);
                EXPECT_EQ(error.text(), expected);
            }
            // The target is still old and no leftovers remain, in every format and at either
            // point.
            EXPECT_EQ(readText(target()), "old");
            EXPECT_EQ(files(), (std::vector<std::string>{"out.dat", "report.htm"}));
        }
    }
}

// A page too large for the memory left is refused before any page is converted, with the page,
// its size and the memory it would take; with that much memory it converts.
TEST_F(OutputToExcel, APageTooLargeForTheMemoryLeftIsRefusedBeforeConverting) {
    CReportCore core;
    load(core, makeMarkedReport(3, 40).html);
    // Page 2's length from the page table, times kMemoryPerPageByte, is the memory the message
    // names.
    const std::int64_t length = core.pageTable()[1].length;
    const std::int64_t needed = length * kMemoryPerPageByte;
    // Groups digits in threes from the right. For 1234567, commas go in at 4 and then at 1, giving
    // 1,234,567; three digits or fewer stay as they are.
    const auto grouped = [](std::int64_t value) {
        std::string digits = std::to_string(value);
        for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
            digits.insert(static_cast<std::size_t>(at), 1, ',');
        }
        return digits;
    };
    for (const ExportFileFormat format :
         {ExportFileFormat::Delimited, ExportFileFormat::SpreadsheetMl,
          ExportFileFormat::ExcelCompatible, ExportFileFormat::AutoSelect}) {
        SCOPED_TRACE(static_cast<int>(format));
        writeText(target(), "old");
        ExcelOutputOptions o = options(format, 2, 2);
        o.excel = StartXlsxApplication;
        std::int32_t progress = 0;
        o.progress = &progress;
        // One byte short: the export must refuse before converting anything, so progress stays 0
        // and the target stays old.
        o.availableMemory = [&] { return needed - 1; };
        try {
            OutputToExcelFile(core, o);
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.code(), -1);
            EXPECT_EQ(error.text(), "Page 2 is " + grouped(length) +
                                        " bytes long: converting it would need about " +
                                        grouped(needed) + " bytes of memory, more than the " +
                                        grouped(needed - 1) +
                                        " bytes available. Export the pages before and after it "
                                        "on their own, or free memory and try again.");
        }
        // The refusal happened before any page was converted.
        EXPECT_EQ(progress, 0);
        EXPECT_EQ(readText(target()), "old");

        // Exactly the memory needed is enough, and the same options then convert the page.
        o.availableMemory = [&] { return needed; };
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(progress, 100);
    }
}

// Found by fuzzing: boxes placed near the end of the TOP or LEFT range convert in both formats.
TEST_F(OutputToExcel, ABoxAtAHugePlaceConverts) {
    for (const char* fixture : {"box-top-times-ten.htm", "box-left-times-ten.htm"}) {
        CReportCore core;
        load(core, readText(fs::path(PAGINOR_CONVERT_FIXTURES) / "../fuzz" / fixture));
        for (ExportFileFormat format :
             {ExportFileFormat::Delimited, ExportFileFormat::SpreadsheetMl}) {
            // Each format must return 0 and leave a target file.
            EXPECT_EQ(OutputToExcelFile(core, options(format, 1, 1)), 0) << fixture;
            EXPECT_TRUE(fs::exists(target())) << fixture;
        }
    }
}

// Control bytes and texts that look like the writers' own marks convert in every kind; none of
// them reaches the markup outputs.
TEST_F(OutputToExcel, ControlBytesInTextsConvertToEveryKind) {
    for (const char* fixture : {"control-bytes.htm", "control-bytes-css.htm"}) {
        SCOPED_TRACE(fixture);
        CReportCore core;
        load(core, readText(fs::path(PAGINOR_CONVERT_FIXTURES) / "../fuzz" / fixture));
        for (ExportFileFormat format :
             {ExportFileFormat::Delimited, ExportFileFormat::NativeExcel,
              ExportFileFormat::ExcelCompatible, ExportFileFormat::SpreadsheetMl}) {
            ExcelOutputOptions o = options(format, 1, 2);
            o.excel = StartXlsxApplication;
            o.images = true;
            o.font = true;
            o.textFormatDetection = true;
            // Every kind writes to out.xlsx, so each output is read back from the same path.
            o.outputPath = (m_dir / "out.xlsx").string();
            EXPECT_EQ(OutputToExcelFile(core, o), 0);
            const std::string written = readText(o.outputPath);
            // The web archive must hold no quoted-printable control bytes, yet the texts aS0z and
            // S99 must come through.
            if (format == ExportFileFormat::ExcelCompatible) {
                // Quoted-printable writes a control byte as "=01" and so on.
                EXPECT_EQ(written.find("=01"), std::string::npos);
                EXPECT_EQ(written.find("=02"), std::string::npos);
                EXPECT_NE(written.find("aS0z"), std::string::npos);
                EXPECT_NE(written.find("S99"), std::string::npos);
            } else if (format == ExportFileFormat::SpreadsheetMl) {
                EXPECT_EQ(written.find('\x01'), std::string::npos);
                EXPECT_NE(written.find(">aS0z<"), std::string::npos);
                EXPECT_EQ(testing::runCommand("xmllint --noout " + o.outputPath + " 2>&1"), "");
            } else if (format == ExportFileFormat::NativeExcel) {
                EXPECT_EQ(testing::packageFaults(o.outputPath), "");
            }
        }
    }
}

// A 1x1 GIF.
constexpr unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                                  0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x3B};

// A report's pictures may name anything: a FIFO, whose open would wait for a writer for ever, and
// folders are left out as a missing picture is, and the picture beside them goes in; on one
// thread and on four, into the workbook and the web archive.
TEST_F(OutputToExcel, PicturesThatAreNoRegularFilesAreLeftOut) {
    // logo.gif is the only real picture. pipe.gif is a FIFO, . and images/ are folders, and
    // missing.gif does not exist.
    std::ofstream(m_dir / "logo.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(kGif), sizeof kGif);
    ASSERT_EQ(mkfifo((m_dir / "pipe.gif").c_str(), 0600), 0);
    fs::create_directory(m_dir / "images");
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body>" +
        std::string(kHeadMark) + "<table width=\"500\"><tr><td width=\"100\">Pictures</td>";
    for (const char* source : {"pipe.gif", ".", "images/", "logo.gif", "missing.gif"}) {
        html += std::string("<td width=\"100\"><img src=\"") + source +
                "\" width=\"20\" height=\"20\"></td>";
    }
    html += "</tr></table>" + std::string(kFootMark) + "</body></html>";
    CReportCore core;
    load(core, html);
    for (const ExportFileFormat format :
         {ExportFileFormat::NativeExcel, ExportFileFormat::ExcelCompatible}) {
        for (const std::int32_t threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " on " +
                         std::to_string(threads));
            ExcelOutputOptions o = options(format, 1, 1);
            o.excel = StartXlsxApplication;
            o.images = true;
            o.threads = threads;
            o.outputPath = (m_dir / "out.xlsx").string();
            // The export runs on its own thread so that the test can bound its wait.
            auto done = std::async(std::launch::async, [&] { return OutputToExcelFile(core, o); });
            if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
                // A writer lets the waiting open go, so that the test can end.
                ::close(::open((m_dir / "pipe.gif").c_str(), O_WRONLY | O_CLOEXEC));
                ADD_FAILURE() << "the export waits on the FIFO";
            }
            EXPECT_EQ(done.get(), 0);
            if (format == ExportFileFormat::NativeExcel) {
                EXPECT_EQ(testing::packageFaults(o.outputPath), "");
                // Only logo.gif reaches the workbook, as its single media part.
                EXPECT_EQ(testing::runCommand("unzip -Z1 '" + o.outputPath + "' 'xl/media/*'"),
                          "xl/media/image1.gif\n");
            } else {
                const fs::path parts = m_dir / "parts";
                fs::create_directory(parts);
                // The archive holds three quoted-printable HTML parts and the picture.
                EXPECT_EQ(testing::runCommand("/usr/bin/python3 " PAGINOR_TESTS_DIR
                                              "/convert/write/web_archive_check.py '" +
                                              o.outputPath + "' '" + parts.string() + "'"),
                          "part tabulan-xls.htm quoted-printable text/html us-ascii\n"
                          "part stylesheet.css quoted-printable text/html us-ascii\n"
                          "part sheet001.htm quoted-printable text/html us-ascii\n"
                          "part logo.gif base64 image/gif -\n");
                // Only logo.gif's cell shows an img; the FIFO, folder and missing-file cells are
                // empty.
                EXPECT_EQ(readText(parts / "sheet001.htm.cells"),
                          "table\n row\n  [class=tbz0] Pictures\n  [] \n  [] \n  [] \n  "
                          "[] <img logo.gif ->\n  [] \n");
                fs::remove_all(parts);
            }
        }
    }
}

// Pages whose layout cannot be taken fail the export with what is wrong with which page, before
// any file is left: a row past the 16,384 columns a worksheet holds, and a first row that does
// not end where the column widths are read; each keeps its error code.
TEST_F(OutputToExcel, PagesThatCannotBeLaidOutSaySo) {
    const auto page = [](const std::string& table) {
        return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
               "charset=windows-1252\"></head><body>" +
               std::string(kHeadMark) + table + kFootMark + "</body></html>";
    };
    // 16390 columns of 10 points under a title spanning them all: six more than the 16384 a
    // worksheet holds.
    std::string wide =
        "<table width=\"163900\"><tr><td width=\"163900\" colspan=\"16390\">Title"
        "</td></tr><tr>";
    for (int c = 0; c < 16390; ++c) {
        wide += "<td width=\"10\">" + std::to_string(c) + "</td>";
    }
    wide += "</tr></table>";
    // A first row of 17000 bytes, longer than the 16384 bytes read to find column widths.
    const std::string longRow = "<table width=\"100\"><tr><td width=\"100\">" +
                                std::string(17000, 'x') + "</td></tr></table>";
    struct Case {
        const char* name;
        std::string report;
        ExportFileFormat format;
        std::int32_t code;
        const char* text;
    };
    // Each case fails with its own code and full text, on one thread and on four.
    const Case cases[] = {
        {"too many columns", page(wide), ExportFileFormat::NativeExcel, -1,
         "Page 1 has 16390 columns, more than the 16384 columns a worksheet holds."},
        {"a first row longer than what is read", page(longRow), ExportFileFormat::NativeExcel, 28,
         "Page 1 cannot be converted: the first row of its table has no end within the first "
         "16384 bytes of the page, which are read to find its column widths."
         " Leave the page out of the range, or export the pages before and after it on their own."
         " (Error Code:28)"},
        {"the same into delimited text", page(longRow), ExportFileFormat::Delimited, 28,
         "Page 1 cannot be converted: the first row of its table has no end within the first "
         "16384 bytes of the page, which are read to find its column widths."
         " Leave the page out of the range, or export the pages before and after it on their own."
         " (Error Code:28)"},
        {"a first row without an end",
         page("<table width=\"100\"><tr><td width=\"100\">x</td></table>"),
         ExportFileFormat::SpreadsheetMl, 28,
         "Page 1 cannot be converted: the first row of its table has no end."
         " Leave the page out of the range, or export the pages before and after it on their own."
         " (Error Code:28)"},
        {"a table without a row", page("<table width=\"100\"></table>"),
         ExportFileFormat::NativeExcel, 27,
         "Page 1 cannot be converted: its table has no row."
         " Leave the page out of the range, or export the pages before and after it on their own."
         " (Error Code:27)"},
    };
    for (const Case& c : cases) {
        CReportCore core;
        load(core, c.report);
        for (const std::int32_t threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
            ExcelOutputOptions o = options(c.format, 1, 1);
            o.excel = StartXlsxApplication;
            o.threads = threads;
            o.outputPath = (m_dir / "out.xlsx").string();
            try {
                OutputToExcelFile(core, o);
                ADD_FAILURE() << "no failure";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error.code(), c.code);
                EXPECT_EQ(error.text(), c.text);
            }
            // No target is left behind, not even an empty one.
            EXPECT_EQ(files(), std::vector<std::string>{"report.htm"});
        }
    }
}

// Which way the first sheet reads and its first row, as sheet_reading.py prints them.
std::vector<std::string> sheetReading(const std::string& book) {
    // Runs sheet_reading.py on the book and returns its output lines.
    std::vector<std::string> lines;
    std::istringstream in(testing::runCommand("/usr/bin/python3 " + std::string(PAGINOR_TESTS_DIR) +
                                              "/convert/write/sheet_reading.py " + book + " 2>&1"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One page of three texts, "First" at the start of the reading direction: an HTML table in
// source order, or HTMLCSS boxes placed from the left or from the right edge.
std::string directionReport(const std::string& htmlDir, const char* boxSide) {
    std::string html = "<html" + htmlDir + ">\r\n<head>\r\n</head>\r\n<body>\r\n";
    // Without boxSide the page is a table in source order. With it, each text is placed from that
    // side at 10, 110 and 210 points, so from the right First lies at the right edge.
    if (boxSide == nullptr) {
        return html + kHeadMark +
               "<table width=\"300\">\r\n<tr><td width=\"100\">First</td><td width=\"100\">"
               "Second</td><td width=\"100\">Third</td></tr>\r\n</table>" +
               kFootMark + "\r\n</body>\r\n</html>\r\n";
    }
    const std::string side = boxSide;
    // The head and foot marks sit in their own boxes at the page's top and at 790 points.
    html += "<div style=\"position:absolute;top:0pt;" + side + ":0pt\">" + kHeadMark + "</div>\r\n";
    const char* const texts[] = {"First", "Second", "Third"};
    for (int i = 0; i < 3; ++i) {
        html += "<span style=\"position:absolute;top:30pt;" + side + ":" +
                std::to_string(10 + i * 100) + "pt;width:80pt\">" + texts[i] + "</span>\r\n";
    }
    return html + "<div style=\"position:absolute;top:790pt;" + side + ":0pt\">" + kFootMark +
           "</div>\r\n</body>\r\n</html>\r\n";
}

// Every kind shows the page as the browser does: the cells in reading order from A, and the
// sheet read from the right exactly when the browser starts at the right edge.
TEST_F(OutputToExcel, EveryKindReadsThePageTheWayTheBrowserShowsIt) {
    struct Case {
        const char* name;
        std::string html;
        bool fromTheRight;
    };
    // The sheet reads from the right only when the page starts at the right edge: an rtl table, or
    // rtl boxes placed from the right. Rtl boxes placed from the left still read left to right.
    const Case cases[] = {
        {"HTML table, right to left", directionReport(" dir=\"rtl\"", nullptr), true},
        {"HTML table, left to right", directionReport("", nullptr), false},
        {"HTMLCSS boxes from the left, right to left", directionReport(" dir=\"rtl\"", "left"),
         false},
        {"HTMLCSS boxes from the right, right to left", directionReport(" dir=\"rtl\"", "right"),
         true},
        {"HTMLCSS boxes from the left, left to right", directionReport("", "left"), false},
    };
    for (const Case& c : cases) {
        CReportCore core;
        load(core, c.html);
        ASSERT_EQ(core.pageTable().size(), 1u) << c.name;
        for (const auto& [format, name] :
             {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
              std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"},
              std::pair{ExportFileFormat::ExcelCompatible, "book.mht"}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            ExcelOutputOptions o = options(format, 1, 1);
            o.excel = StartXlsxApplication;
            o.outputPath = (m_dir / name).string();
            ASSERT_EQ(OutputToExcelFile(core, o), 0) << core.errorText();
            // The script prints rtl|yes or rtl|no, then the first row's cells from column A.
            EXPECT_EQ(sheetReading(o.outputPath),
                      (std::vector<std::string>{c.fromTheRight ? "rtl|yes" : "rtl|no", "A|First",
                                                "B|Second", "C|Third"}));
        }
    }
}

// A generated HTMLCSS report of 3 pages of 5 rows gives 15 delimited rows of two cells: a
// non-empty first cell and a second holding a point.
TEST_F(OutputToExcel, HtmlCssPagesBecomeRowsOfTwoCells) {
    ReportSpec spec;
    spec.format = GeneratedFormat::HtmlCss;
    spec.pageMarks = true;
    spec.pages = 3;
    spec.rowsPerPage = 5;
    std::vector<GeneratedPage> pages;
    CReportCore core;
    load(core, makeReport(spec, pages));
    EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, 1, 3)), 0);
    const auto rows = cellsOf(readText(target()));
    ASSERT_EQ(rows.size(), 15u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_FALSE(row[0].empty());
        EXPECT_NE(row[1].find('.'), std::string::npos) << row[1];
    }
}

// 70000 HTMLCSS pages of one row: the TOP values start again on pages 65536 and 65537, so no
// batch may hold pages of two blocks, and the report's first and last page may only be reference
// pages in their own block. Every page's title and row come out once, in page order.
TEST_F(OutputToExcel, HtmlCssPagesOfEveryPageBlockConvert) {
    // writeReport writes the 70000 pages straight to disk, and the core opens that file.
    ReportSpec spec;
    spec.format = GeneratedFormat::HtmlCss;
    spec.pages = 70000;
    spec.rowsPerPage = 1;
    std::vector<GeneratedPage> pages;
    std::string error;
    ASSERT_TRUE(writeReport((m_dir / "report.htm").string(), spec, pages, error)) << error;
    CReportCore core;
    core.Init((m_dir / "report.htm").string(), nullptr, false, nullptr, nullptr, nullptr);
    ASSERT_EQ(core.GetPageCount(), 70000);
    // Three ranges: one around pages 65536 and 65537, one from there to the end, and the whole
    // report.
    for (auto [first, last] : {std::pair{65530, 65540}, {65300, 70000}, {1, 70000}}) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        EXPECT_EQ(OutputToExcelFile(core, options(ExportFileFormat::Delimited, first, last)), 0);
        const auto rows = cellsOf(readText(target()));
        // Each page gives two rows of four cells: a title row naming the page and its number, then
        // a data row.
        ASSERT_EQ(rows.size(), 2u * static_cast<std::size_t>(last - first + 1));
        for (std::size_t i = 0; i < rows.size(); i += 2) {
            const std::string page = std::to_string(first + static_cast<int>(i / 2));
            ASSERT_EQ(rows[i].size(), 4u) << "page " << page;
            EXPECT_EQ(rows[i][0], "Sales by region, page " + page);
            EXPECT_EQ(rows[i][3], "Page " + page);
            ASSERT_EQ(rows[i + 1].size(), 4u) << "page " << page;
            EXPECT_FALSE(rows[i + 1][1].empty()) << "page " << page;
            EXPECT_NE(rows[i + 1][2].find('.'), std::string::npos) << "page " << page;
        }
    }
}

// The bundled HTMLCSS sample: 150 order lines over 5 pages, each with its quantity, unit price
// and amount in their own columns, the title only once and the page totals under the amounts.
TEST_F(OutputToExcel, BundledHtmlCssSampleKeepsItsColumns) {
    CReportCore core;
    load(core, readText(fs::path(PAGINOR_SAMPLES_DIR) / "order-listing.rrph"));
    ExcelOutputOptions o = options(ExportFileFormat::Delimited, 1, 5);
    o.headerFooterRemoval = true;
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    // True for a non-empty text made only of digits and the characters in also.
    const auto digits = [](std::string_view text, std::string_view also) {
        return !text.empty() &&
               text.find_first_not_of("0123456789" + std::string(also)) == std::string_view::npos;
    };
    const auto isQuantity = [&](const std::string& text) { return digits(text, ""); };
    // An amount has two decimals after a point, with digits and optional commas before it. For
    // 1,234.50 the point is at 5, with 1,234 before and 50 after; texts of fewer than four
    // characters never pass.
    const auto isAmount = [&](const std::string& text) {
        const std::size_t point = text.size() >= 3 ? text.size() - 3 : 0;
        return text.size() >= 4 && text[point] == '.' && digits(text.substr(0, point), ",") &&
               digits(text.substr(point + 1), "");
    };
    int lines = 0;
    int titles = 0;
    int totals = 0;
    for (const auto& row : cellsOf(readText(target()))) {
        SCOPED_TRACE(row[0] + "|" + (row.size() > 4 ? row[4] : ""));
        ASSERT_EQ(row.size(), 9u);
        // The title must appear once, since removal leaves it only on the first page.
        titles += row[0] == "Order Listing by Order Number" ? 1 : 0;
        if (row[5] == "Page Total") {
            ++totals;
            EXPECT_TRUE(isAmount(row[8])) << row[8];
        }
        // A line row has a text in column E other than the Item heading; its quantity, unit price
        // and amount then sit in columns G, H and I.
        if (!row[4].empty() && row[4] != "Item") {
            ++lines;
            EXPECT_TRUE(isQuantity(row[6])) << row[6];
            EXPECT_TRUE(isAmount(row[7])) << row[7];
            EXPECT_TRUE(isAmount(row[8])) << row[8];
        }
    }
    // 150 order lines, one title, and one page total for each of the 5 pages.
    EXPECT_EQ(lines, 150);
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(totals, 5);
}

// The texts of every page of a generated report, in the order they were written.
std::vector<std::vector<std::string>> spanTextsByPage(const std::string& html) {
    // For each head mark, collects the texts of the spans between it and the next mark; for the
    // last page next is npos, so the spans run to the end. Each text runs from the > that ends the
    // span's tag to the following </span>.
    std::vector<std::vector<std::string>> pages;
    for (std::size_t at = html.find(kHeadMark); at != std::string::npos;) {
        const std::size_t next = html.find(kHeadMark, at + 1);
        std::vector<std::string>& texts = pages.emplace_back();
        for (std::size_t span = html.find("<span ", at); span < next;
             span = html.find("<span ", span + 1)) {
            const std::size_t start = html.find('>', span) + 1;
            texts.push_back(html.substr(start, html.find("</span>", start) - start));
        }
        at = next;
    }
    return pages;
}

// Ruled reports on the frame road with header and footer removal: the title line is left only
// on the first page and the footer line only on the last, whatever the report's page count
// (its page numbers gaining digits, batches with reference pages) and width.
TEST_F(OutputToExcel, RuledReportsKeepTheirTitleAndFooterOnce) {
    struct Case {
        int pages;
        int columns;
        int rows;
    };
    // Page counts of one, two and three digits, with 2 or 4 ruled columns and 2 to 5 rows.
    const Case cases[] = {{3, 2, 5}, {5, 2, 5}, {5, 4, 3}, {20, 2, 5}, {20, 4, 5}, {240, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages of " + std::to_string(c.columns) +
                     " columns");
        ReportSpec spec;
        spec.format = GeneratedFormat::HtmlCss;
        spec.pageMarks = true;
        spec.pages = c.pages;
        spec.rowsPerPage = c.rows;
        spec.ruledColumns = c.columns;
        std::vector<GeneratedPage> generated;
        const std::string html = makeReport(spec, generated);
        std::vector<std::vector<std::string>> expected;
        const auto line = [&](std::vector<std::string> cells) {
            cells.resize(static_cast<std::size_t>(c.columns));
            expected.push_back(std::move(cells));
        };
        const auto pageTexts = spanTextsByPage(html);
        ASSERT_EQ(pageTexts.size(), static_cast<std::size_t>(c.pages));
        for (int p = 0; p < c.pages; ++p) {
            const std::vector<std::string>& texts = pageTexts[static_cast<std::size_t>(p)];
            // A page's texts are the title and page number at 0 and 1, then the heading row and
            // c.rows rows of c.columns cells from 2, with the footer last. That makes 3 + (rows +
            // 1) * columns in all; for 5 rows of 2 columns, 3 + 6 * 2 = 15.
            ASSERT_EQ(texts.size(), static_cast<std::size_t>(3 + (c.rows + 1) * c.columns));
            // Only page 1 keeps the title line, with its title in the first column and its page
            // number in the last.
            if (p == 0) {
                std::vector<std::string> title(static_cast<std::size_t>(c.columns));
                title.front() = texts[0];
                title.back() = texts[1];
                line(title);
            }
            for (int r = 0; r <= c.rows; ++r) {
                const auto first = texts.begin() + 2 + r * c.columns;
                line({first, first + c.columns});
            }
            // Only the last page keeps the footer, in the first column.
            if (p + 1 == c.pages) {
                line({texts.back()});
            }
        }
        CReportCore core;
        load(core, html);
        ExcelOutputOptions o = options(ExportFileFormat::Delimited, 1, c.pages);
        o.headerFooterRemoval = true;
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(cellsOf(readText(target())), expected);

        o.fileFormat = ExportFileFormat::SpreadsheetMl;
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        const std::string xml = readText(target());
        // Counts the non-overlapping-start occurrences of text in the SpreadsheetML.
        const auto count = [&](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = xml.find(text); at != std::string::npos;
                 at = xml.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        // The title, a page number and the footer each appear once, while the Amount 1 heading
        // appears once per page.
        EXPECT_EQ(count("String\">Sales by region<"), 1u);
        EXPECT_EQ(count("String\">Page "), 1u);
        EXPECT_EQ(count("String\">Printed by Paginor, page "), 1u);
        EXPECT_EQ(count("String\">Amount 1<"), static_cast<std::size_t>(c.pages));
    }
}

// Unwritable targets: a path in a missing folder, and a path that names a folder.
TEST_F(OutputToExcel, OutputThatCannotBeWrittenIsAFailure) {
    CReportCore core;
    load(core, makeMarkedReport(2, 2).html);
    struct Case {
        const char* name;
        fs::path path;
        const char* tag;
    };
    // A folder at the second case's target path.
    fs::create_directory(m_dir / "folder");
    // Both are found before any page is converted, and said in words.
    const Case cases[] = {{"missing folder", m_dir / "none" / "out.txt",
                           "/none does not exist (No such file or directory). [OtEFOp1]"},
                          {"target is a folder", m_dir / "folder",
                           "/folder cannot be written: a folder has that name (Is a directory). "
                           "[OtEFOp1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcelOutputOptions o = options(ExportFileFormat::Delimited, 1, 2);
        o.outputPath = c.path.string();
        try {
            OutputToExcelFile(core, o);
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.code(), -1);
            EXPECT_NE(error.text().find(c.tag), std::string::npos) << error.text();
        }
        // Nothing is created, and the folder named as target stays empty.
        EXPECT_EQ(files(), (std::vector<std::string>{"folder", "report.htm"}));
        EXPECT_TRUE(fs::is_empty(m_dir / "folder"));
    }
}

// A cancel request ends the export with code 19 and leaves the target untouched.
TEST_F(OutputToExcel, CancelEndsWithErrorNineteen) {
    CReportCore core;
    load(core, makeMarkedReport(240, 2).html);
    for (const bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart ? "before the start" : "after the first batch");
        writeText(target(), "old");
        // Set from the start, cancel stops the export before any batch. Otherwise the first
        // progress callback, 50 after the first batch, sets it.
        std::atomic<std::int32_t> cancel = beforeStart ? 1 : 0;
        ExcelOutputOptions o = options(ExportFileFormat::SpreadsheetMl, 1, 240);
        o.cancel = &cancel;
        std::vector<int> shown;
        o.mainWindowProgress = [&](int percent) {
            shown.push_back(percent);
            cancel = 1;
        };
        try {
            OutputToExcelFile(core, o);
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.code(), 19);
            EXPECT_EQ(error.text(), "Cancel by server administrator/user(Error Code:19)");
        }
        // Before the start no progress is shown; otherwise only the 50 of the first batch is.
        EXPECT_EQ(shown, beforeStart ? std::vector<int>{} : std::vector<int>{50});
        EXPECT_EQ(readText(target()), "old");
        EXPECT_EQ(files(), (std::vector<std::string>{"out.dat", "report.htm"}));
    }
}

// A request while the last batch is written or the file is saved still keeps the target as it
// was: the long final writes look at it, and nothing is committed after it.
TEST_F(OutputToExcel, CancelAtTheEndKeepsTheTarget) {
    // A cancel request at the end of the export must also leave the target untouched.
    CReportCore core;
    load(core, makeMarkedReport(240, 2).html);
    struct Case {
        ExportFileFormat format;
        bool workbook;
    };
    const Case kinds[] = {{ExportFileFormat::Delimited, false},
                          {ExportFileFormat::SpreadsheetMl, false},
                          {ExportFileFormat::ExcelCompatible, false},
                          {ExportFileFormat::NativeExcel, true}};
    for (const Case& kind : kinds) {
        // 100 comes with the last batch, 0 once everything is converted.
        for (const int at : {100, 0}) {
            for (const std::int32_t threads : {1, 4}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(kind.format)) + " at " +
                             std::to_string(at) + " on " + std::to_string(threads));
                writeText(target(), "old");
                std::atomic<std::int32_t> cancel = 0;
                ExcelOutputOptions o = options(kind.format, 1, 240);
                // Although out.xls is asked for, the workbook is checked under out.xlsx, so that
                // file is filled with old first. out.dat also holds old, which makes three files.
                if (kind.workbook) {
                    o.excel = StartXlsxApplication;
                    o.outputPath = (m_dir / "out.xls").string();
                    writeText(m_dir / "out.xlsx", "old");
                }
                o.threads = threads;
                o.cancel = &cancel;
                // Cancel is requested at 100, with the last batch, or at 0, once everything is
                // converted.
                o.mainWindowProgress = [&](int percent) {
                    if (percent == at) {
                        cancel = 1;
                    }
                };
                try {
                    OutputToExcelFile(core, o);
                    ADD_FAILURE() << "no failure";
                } catch (const ConversionError& error) {
                    EXPECT_EQ(error.code(), 19) << error.text();
                }
                // The target, or the workbook's .xlsx file, still holds old.
                EXPECT_TRUE(readText(kind.workbook ? m_dir / "out.xlsx" : target()) == "old");
                // No file is added beyond those written before the run.
                EXPECT_EQ(files().size(), kind.workbook ? 3u : 2u);
            }
        }
    }
}

// Saving a workbook cannot be stopped part way: it is saved under a hidden name, and takes the
// target's name only when no cancel request came while it was saved.
TEST_F(OutputToExcel, CancelWhileTheWorkbookIsSavedKeepsTheTarget) {
    // Three pages, saved through a fake application whose save hook drives the cancel.
    CReportCore core;
    load(core, makeMarkedReport(3, 2).html);
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled while saved" : "saved");
        const fs::path target = m_dir / "out.xlsx";
        writeText(target, "old");
        std::atomic<std::int32_t> cancel = 0;
        testing::FakeExcelLog log;
        testing::FakeExcelSettings settings;
        // The fake save writes new to the path it is given, then sets cancel when the case asks,
        // so the request arrives during the save.
        settings.onSave = [&](const std::string& path) {
            writeText(path, "new");
            cancel = cancelled ? 1 : 0;
        };
        ExcelOutputOptions o = options(ExportFileFormat::NativeExcel, 1, 3);
        o.outputPath = (m_dir / "out.xls").string();
        // Each export gets a fresh fake application sharing the log and the settings.
        o.excel = [&] { return std::make_unique<testing::FakeExcel>(log, settings); };
        o.cancel = &cancel;
        std::int32_t code = 0;
        try {
            OutputToExcelFile(core, o);
        } catch (const ConversionError& error) {
            code = error.code();
        }
        // A cancelled save gives 19 and keeps old; a completed one gives 0 and new. Either way the
        // hidden file is gone, leaving only the target and the report.
        EXPECT_EQ(code, cancelled ? 19 : 0);
        EXPECT_EQ(readText(target), cancelled ? "old" : "new");
        EXPECT_EQ(files(), (std::vector<std::string>{"out.xlsx", "report.htm"}));
    }
}

}  // namespace
}  // namespace paginor
