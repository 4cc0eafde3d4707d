/*
 * Exercises the workbook export end to end: tests drive the writer with hand-built record batches
 * or run OutputToExcelFile on generated HTML reports, then read the saved file back through a
 * Python dump script, inline openpyxl snippets, unzip or a LibreOffice CSV conversion and compare
 * the facts found. The fixture supplies a scratch folder, the files() listing used to prove that
 * no temporary file survives, and two helpers that build options and dump a workbook. Some tests
 * work on ExcelWorksheet directly to check in-sheet entry parsing, the early writing of settled
 * rows and the refusal of late changes. Several tests cover limits: cell text length, cell
 * formats, links per sheet, and a full temporary folder.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert/conversion_driver.h"
#include "convert/write/excel_writer.h"
#include "convert/write/xlsx/part_text.h"
#include "convert/write/xlsx/workbook.h"
#include "core/report_core.h"
#include "tests/convert/convert_harness.h"
#include "tests/convert/report_texts.h"
#include "tests/convert/write/record_batch.h"
#include "tests/support/libre_office.h"
#include "tests/support/scoped_locale.h"

namespace paginor {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::RecordBatch;

// Fixture for workbook tests; m_dir is the scratch folder that every test writes into and that
// files() lists afterwards.
class XlsxWorkbook : public testing::ScratchFolderTest {
protected:
    // A workbook of pages 1 to lastPage written to book.xlsx in the scratch folder.
    ExcelOutputOptions bookOptions(std::int32_t lastPage) const {
        // Only the format, page range and target are set; each test adds the switches it exercises
        // on top of these defaults.
        ExcelOutputOptions o;
        o.fileFormat = ExportFileFormat::NativeExcel;
        o.firstPage = 1;
        o.lastPage = lastPage;
        o.outputPath = (m_dir / "book.xlsx").string();
        return o;
    }

    // The workbook as the dump script reads it through openpyxl, one fact a line.
    std::vector<std::string> dump(const fs::path& book) const {
        // stderr is folded into the output, so a script failure turns up among the dumped lines
        // and in the assertion message rather than being lost.
        const std::string text =
            testing::runCommand("/usr/bin/python3 " + std::string(PAGINOR_TESTS_DIR) +
                                "/convert/write/dump_xlsx.py " + book.string() + " 2>&1");
        // The output is split on newlines into one entry per fact, such as
        // "cell:B1|s|'Sales'|General", so tests can look up exact lines.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// True only on an exact whole-line match; a fragment of a line is not enough, which keeps each
// expected fact precise.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Rebuilds the dump as one newline-terminated text, used both for substring searches and as the
// failure message that shows the whole workbook.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(XlsxWorkbook, OpenpyxlReadsEveryKindOfCell) {
    // A 1x1 PNG.
    testing::runCommand(
        "/usr/bin/python3 -c \"import base64; open('" + (m_dir / "dot.png").string() +
        "', 'wb').write(base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HA"
        "wCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='))\"");
    // Every optional feature is switched on at once so that a single saved workbook carries a fact
    // of each kind: fonts, colours, typed values, page marks, merges, images, links, right-to-left
    // sheets and protection.
    CReportCore report;
    ExcelWriterOptions options;
    options.font = true;
    options.colour = true;
    options.textFormatDetection = true;
    options.markPages = true;
    options.mergeSpannedCells = true;
    options.images = true;
    options.rightToLeft = true;
    options.password = "pw";
    options.html = false;
    options.firstPage = 1;
    options.lastPage = 2;
    // Link targets are resolved against this folder; the image fetch below ignores the name it is
    // asked for and always hands back the PNG written above.
    options.baseFolder = "https://example.org/reports/";
    options.fetchLinkedFile = [this](std::string_view) { return (m_dir / "dot.png").string(); };
    auto application = StartXlsxApplication();
    CExcelWriter writer(report, *application, options);
    // The path asks for .xls; Start rewrites it to .xlsx and reports that through savedAs2007,
    // which the checks after Finish confirm.
    std::string path = (m_dir / "book.xls").string();
    std::int32_t rows = 4;
    bool savedAs2007 = false;
    writer.Start(path, rows, &savedAs2007);

    RecordBatch batch;
    // Two pages, each filled below with cells at rows 0 to 2 only.
    batch.pages({3, 4});
    // A title spanning three columns; with page marks taking column A, report column 0 lands in B,
    // so the span is expected as merge B1:D1.
    auto& title = batch.add(0, 0, 0, "Sales");
    title.columnSpan = 3;
    title.alignment = 2;
    title.bold = 1;
    title.fontSize = 14;
    title.fontName = "Arial";
    // With text detection on, the leading zero keeps this value as text (B2 string), while
    // "1,234.50" next to it becomes the number 1234.5 with a grouped format.
    batch.add(0, 1, 0, "0123");
    batch.add(0, 1, 1, "1,234.50");
    auto& red = batch.add(0, 1, 2, "-42");
    // Colours are stored with red in the low byte, so 0x0000FF reads back as FF0000 and the fill
    // 0xFFCC99 as 99CCFF.
    red.fontColour = 0x0000FF;  // red in the engine's order
    red.backgroundColour = 0xFFCC99;
    red.framed = 1;
    batch.add(0, 2, 0, "=SUM(A1)");
    batch.add(0, 2, 1, "03/25/2004");
    batch.add(0, 2, 2, "1234567890123456");
    // The text and the target share one buffer split by a NUL: "Next" (4 bytes), the NUL, then
    // "page2.htm" (9 bytes), 14 in all; textLength 4 marks the visible part.
    const std::string linkText("Next\0page2.htm", 14);
    auto& link = batch.add(1, 0, 0, linkText);
    link.textLength = 4;
    link.kind = kKindLink;
    // Same layout for the mail link: 4 visible bytes, a NUL, then 12 bytes of target, 17 in all.
    // The dump expects this link to be recorded as the base folder alone.
    const std::string mailText("Mail\0mailto:a@b.c", 17);
    auto& mail = batch.add(1, 0, 1, mailText);
    mail.textLength = 4;
    mail.kind = kKindLink;
    auto& picture = batch.add(1, 1, 0, "logo.png");
    picture.kind = kKindImage;
    // Packs 30 into the high 16 bits and 20 into the low 16 bits, giving 1966100.
    picture.size = (30u << 16) | 20u;
    // Sixty characters in one cell; the checks below expect the dump to show that cell (C3 of the
    // second sheet) as text and a wrap flag somewhere in the workbook.
    batch.add(1, 2, 1, std::string(60, 'w'));
    batch.write(writer, 1, 3);
    writer.Finish(path);

    EXPECT_EQ(path, (m_dir / "book.xlsx").string());
    EXPECT_TRUE(savedAs2007);
    // The row count passed by reference to Start comes back unchanged.
    EXPECT_EQ(rows, 4);
    const auto lines = dump(path);
    const std::string all = joined(lines);
    // Both pages go to sheets of their own, and each sheet starts its cells at A1; the page mark
    // is always a grey C8C8C8 string in column A.
    for (const std::string expected : {
             "sheets:Sheet1,Sheet2",
             "active:Sheet1",
             "sheet:Sheet1 rtl=1 protected=1",
             "sheet:Sheet2 rtl=1 protected=1",
             "merge:B1:D1",
             "cell:A1|s|'Page 1'|General|fill=C8C8C8",
             "cell:B1|s|'Sales'|General|bold|font=Arial|size=14|align=center",
             "cell:B2|s|'0123'|General",
             "cell:C2|n|1234.5|#,##0.00_ ",
             "cell:D2|n|-42|0_ |color=FF0000|fill=99CCFF|border=thin",
             "cell:B3|s|'=SUM(A1)'|General",
             "cell:C3|d|datetime.datetime(2004, 3, 25, 0, 0)|mm/dd/yyyy",
             "cell:D3|s|'1234567890123456'|General",
             "cell:A1|s|'Page 2'|General|fill=C8C8C8",
             "cell:B1|s|'Next'|General|link=https://example.org/reports/page2.htm",
             "cell:C1|s|'Mail'|General|link=https://example.org/reports/",
             "image:B2",
         }) {
        EXPECT_TRUE(contains(lines, expected)) << expected << "\n" << all;
    }
    EXPECT_NE(all.find("cell:C3|s|'wwww"), std::string::npos) << all;
    EXPECT_NE(all.find("|wrap"), std::string::npos) << all;
    // Only the workbook and the input picture remain: the first .xls path never produced a file,
    // and no temporary file was left behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "dot.png"}));
}

// A cell longer than a workbook cell holds is cut at its limit instead of failing the export.
TEST_F(XlsxWorkbook, OverlongTextIsCutAtTheCellLimit) {
    // Default options with no savedAs2007 pointer; Start is expected to accept nullptr there.
    CReportCore report;
    auto application = StartXlsxApplication();
    CExcelWriter writer(report, *application, {});
    std::string path = (m_dir / "long.xlsx").string();
    std::int32_t rows = 0;
    writer.Start(path, rows, nullptr);
    RecordBatch batch;
    batch.pages({2});
    // 40,000 single-byte characters against a limit of 32,767: the check expects exactly 32,767 of
    // the same character and the next row untouched.
    batch.add(0, 0, 0, std::string(40000, '\xE9'));  // e acute in windows-1252
    batch.add(0, 1, 0, "after");
    batch.write(writer, 1, 1);
    writer.Finish(path);
    EXPECT_EQ(testing::runCommand(
                  "/usr/bin/python3 -c \"import openpyxl; s = openpyxl.load_workbook('" + path +
                  "').active; v = s['A1'].value; print(len(v), set(v), "
                  "s['A2'].value)\""),
              "32767 {'\u00e9'} after\n");
}

// The limit counts UTF-16 units as the spreadsheet program does: a text of 20,000 characters
// outside the BMP, from UTF-8 and from references alike, is cut to 16,383 of them.
TEST_F(XlsxWorkbook, CellLimitCountsUtf16Units) {
    std::string faces;
    std::string references;
    // Each face is one code point but two UTF-16 units, so 20,000 of them are 40,000 units. The
    // longest whole-character cut within 32,767 units is 16,383 faces, or 32,766 units; a 16,384th
    // would need 32,768, and no pair is split.
    for (int i = 0; i < 20000; ++i) {
        faces += "\xF0\x9F\x98\x80";  // U+1F600
        references += "&#128512;";
    }
    // The first row holds the headers a, b, c; the long cells sit in the second row, which is why
    // the script reads index 1.
    const fs::path report = m_dir / "report.htm";
    std::ofstream(report, std::ios::binary)
        << "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=utf-8\"></head><body><!--9876543210_PageMark_Head--><table width=\"300\">"
           "<tr><td width=\"100\">a</td><td width=\"100\">b</td><td width=\"100\">c</td></tr>"
           "<tr><td>"
        << faces << "</td><td>" << references
        << "</td><td>after</td></tr></table><!--9876543210_PageMark_Foot-->"
           "</body></html>";
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o = bookOptions(1);
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    // An empty fault text means the package checker found nothing wrong in the saved archive.
    EXPECT_EQ(testing::packageFaults(o.outputPath), "");
    // Prints the character count, the UTF-16 unit count and the content of each cell in row 2;
    // "after" proves that the third cell survives its neighbours being cut.
    EXPECT_EQ(testing::runCommand(
                  "/usr/bin/python3 -c \"import sys, openpyxl\n"
                  "rows = openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True)\n"
                  "row = list(rows)[1]\n"
                  "for v in row: print(len(v), len(v.encode('utf-16-le')) // 2, set(v) if len(v) > "
                  "9 else v)\" '" +
                  o.outputPath + "' 2>&1"),
              "16383 32766 {'\U0001f600'}\n16383 32766 {'\U0001f600'}\n5 5 after\n");
}

TEST_F(XlsxWorkbook, RemovedRowsMoveEverythingBelowThemUp) {
    CReportCore report;
    ExcelWriterOptions options;
    options.markPages = true;
    options.mergeSpannedCells = true;
    // One row is dropped at the top and one at the bottom of each page. The expected cells show
    // that page 1 keeps its top row, so the top deletion applies from page 2 onward.
    options.rowsDeletedAtTop = 1;
    options.rowsDeletedAtBottom = 1;
    options.firstPage = 1;
    options.lastPage = 2;
    auto application = StartXlsxApplication();
    CExcelWriter writer(report, *application, options);
    std::string path = (m_dir / "book.xlsx").string();
    std::int32_t rows = 0;
    writer.Start(path, rows, nullptr);
    RecordBatch batch;
    // Page p holds (p + 1) * 10 + r in rows 0 to 3, so page 1 reads 10 to 13 and page 2 reads 20
    // to 23. Each page also has a two-row span starting at row 1.
    batch.pages({4, 4});
    for (std::int32_t p = 0; p < 2; ++p) {
        for (std::int32_t r = 0; r < 4; ++r) {
            batch.add(p, r, 0, std::to_string((p + 1) * 10 + r));
        }
        auto& wide = batch.add(p, 1, 1, "span");
        wide.rowSpan = 2;
    }
    batch.write(writer, 1, 2);
    writer.Finish(path);
    // After the deletions, page 1 keeps 10, 11 and 12 in B1 to B3 and page 2 keeps 21 and 22 in B4
    // and B5. Each span moves with its rows: C2:C3 on page 1 and C4:C5 on page 2.
    const auto lines = dump(path);
    const std::string all = joined(lines);
    // Page 1 loses its last row; page 2 its first and last.
    for (const std::string expected :
         {"cell:B1|n|10|0_ |align=left", "cell:B2|n|11|0_ |align=left",
          "cell:B3|n|12|0_ |align=left", "cell:B4|n|21|0_ |align=left",
          "cell:B5|n|22|0_ |align=left", "merge:C2:C3", "merge:C4:C5",
          "cell:A2|s|'Page 1'|General|fill=C8C8C8", "cell:A4|s|'Page 2'|General|fill=C8C8C8",
          "break:1", "break:3"}) {
        EXPECT_TRUE(contains(lines, expected)) << expected << "\n" << all;
    }
    // The deleted values must not appear anywhere: 13 is page 1's last row and 20 is page 2's
    // first row.
    EXPECT_EQ(all.find("13"), std::string::npos) << all;
    EXPECT_EQ(all.find("|20|"), std::string::npos) << all;
}

TEST_F(XlsxWorkbook, NativeExcelOfAFixtureReadsBackInLibreOffice) {
    // A user who reads "1,200" as twelve hundred: the report's cells leave it open.
    const testing::ScopedLocale locale("en_US.UTF-8");
    CReportCore core;
    const fs::path report = m_dir / "report.htm";
    fs::copy_file(fs::path(PAGINOR_CONVERT_FIXTURES) / "sales_report.htm", report);
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o;
    o.fileFormat = ExportFileFormat::NativeExcel;
    o.firstPage = 1;
    o.lastPage = 3;
    o.outputPath = (m_dir / "book.xls").string();
    o.textFormatDetection = true;
    std::string written;
    o.writtenPath = &written;
    bool savedAs2007 = false;
    o.savedAs2007 = &savedAs2007;
    std::vector<int> shown;
    // Progress is reported once per page (a third each), then reset to 0 when done, which gives
    // 33, 66, 100, 0.
    o.mainWindowProgress = [&](int percent) { shown.push_back(percent); };
    std::string step = "Try_Start";
    o.stepBuffer = &step;
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    // The step buffer starts at a sentinel and is expected to end at the export loop's last step,
    // showing that each stage ran.
    EXPECT_EQ(step, "FL_Excel2000_Loop_End");
    EXPECT_EQ(written, (m_dir / "book.xlsx").string());
    EXPECT_TRUE(savedAs2007);
    EXPECT_EQ(shown, (std::vector<int>{33, 66, 100, 0}));
    std::string failure;
    // An independent reader must open the workbook; an empty result means the conversion failed,
    // and failure explains why.
    const std::string csv =
        convertWithLibreOffice(written, m_dir.string(), kLibreOfficeCsv, failure);
    ASSERT_FALSE(csv.empty()) << failure;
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
              "Printed by Paginor,,\n");
}

TEST_F(XlsxWorkbook, AutoSelectWritesAWorkbookWithTheBuiltInApplication) {
    CReportCore core;
    const fs::path report = m_dir / "report.htm";
    fs::copy_file(fs::path(PAGINOR_CONVERT_FIXTURES) / "sales_report.htm", report);
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o;
    // AutoSelect picks the built-in workbook application here; the result matches a NativeExcel
    // export, with the .xls request rewritten to .xlsx.
    o.fileFormat = ExportFileFormat::AutoSelect;
    o.firstPage = 1;
    o.lastPage = 3;
    o.outputPath = (m_dir / "book.xls").string();
    std::string written;
    o.writtenPath = &written;
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    EXPECT_EQ(written, (m_dir / "book.xlsx").string());
    EXPECT_EQ(testing::packageFaults(written), "");
    // The target folder ends with only the workbook and the report; nothing temporary is left.
    EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "report.htm"}));
}

// An HTML report whose every page spans cells over rows and columns: a title over two columns, a
// region over two rows, and amounts whose shortest forms differ from 16 digits.
std::string spannedReport(int pages) {
    // Each page is a table of three rows: a title over two columns plus "Total", a region over two
    // rows, and four amounts. On page 3, for example, the last amount is "3.07".
    std::string text =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body>";
    for (int p = 1; p <= pages; ++p) {
        text += "<table width=\"300\"><tr><td width=\"200\" colspan=2>Stock of page " +
                std::to_string(p) +
                "</td><td width=\"100\">Total</td></tr><tr><td width=\"100\" rowspan=2>Region " +
                std::to_string(p) +
                "</td><td width=\"100\">79.99</td><td width=\"100\">0.1</td></tr><tr><td "
                "width=\"100\">67.15</td><td width=\"100\">" +
                std::to_string(p) + ".07</td></tr></table>";
    }
    return text + "</body></html>";
}

// Every spanned cell is one merge of the saved file, its value in its first cell, whether the rows
// were made on one thread or on several, and with rows deleted around them.
TEST_F(XlsxWorkbook, EveryMergeIsInTheSavedFile) {
    // Three hundred pages of three rows make 900 rows, more than one 500-row worksheet holds, so
    // merges must survive a sheet change.
    constexpr int kPages = 300;
    const fs::path report = m_dir / "spanned.htm";
    std::ofstream(report) << spannedReport(kPages);
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ASSERT_EQ(core.pageTable().size(), static_cast<std::size_t>(kPages));
    // The same core is exported twice, once on one thread and once on four; both runs must give
    // the same merge layout.
    for (const std::int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ExcelOutputOptions o = bookOptions(kPages);
        o.mergeSpannedCells = true;
        o.rowsPerWorksheet = 500;
        o.threads = threads;
        std::string written;
        o.writtenPath = &written;
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(testing::packageFaults(written), "");
        // Each page's title over A:B of its first row and region over A of its next two.
        const std::string check = testing::runCommand(
            "/usr/bin/python3 -c \"import openpyxl\n"
            "book = openpyxl.load_workbook('" +
            written +
            "')\n"
            "page = 0\n"
            "bad = []\n"
            "for sheet in book.worksheets:\n"
            "    merges = sorted((m.min_row, m.min_col, m.max_row, m.max_col) for m in "
            "sheet.merged_cells.ranges)\n"
            "    for top in range(1, sheet.max_row + 1, 3):\n"
            "        page += 1\n"
            "        want = [(top, 1, top, 2), (top + 1, 1, top + 2, 1)]\n"
            "        if not set(want) <= set(merges): bad.append(('missing', page, want))\n"
            "        if sheet.cell(top, 1).value != 'Stock of page %d' % page: "
            "bad.append(('title', page))\n"
            "        if sheet.cell(top + 1, 1).value != 'Region %d' % page: "
            "bad.append(('region', page))\n"
            "    if len(merges) != 2 * (sheet.max_row // 3): bad.append(('count', len(merges)))\n"
            "print(page, bad[:5])\"");
        EXPECT_EQ(check, std::to_string(kPages) + " []\n");
    }
}

// A temporary folder that fills up fails the export with the system's words, leaving the target
// as it was and nothing behind. The folder is a small file system of its own when the test may
// mount one, else every file of the process is held to a small size, which the workbook's
// temporary file meets first.
TEST_F(XlsxWorkbook, FullTemporaryFolderFailsTheExport) {
    const fs::path report = m_dir / "report.htm";
    // The report is written before any size limit is set, so only the export's own files run into
    // it.
    std::ofstream(report) << testing::htmlReport(1500);
    const fs::path temporary = m_dir / "tmp";
    fs::create_directory(temporary);
    // Mounting needs privileges; when it fails, the test falls back to a per-process file size
    // limit.
    const bool mounted = ::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "size=64k") == 0;
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // The caller's TMPDIR is kept so that it can be restored or unset afterwards; the export is
    // pointed at the small folder.
    const auto saved = std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    // A prior target with known content; the export must fail without replacing it.
    std::ofstream(m_dir / "book.xlsx") << "old";
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    // Set only after Init has read the report. Ignoring SIGXFSZ makes an oversized write fail with
    // an error the export can report, instead of the signal ending the process.
    if (!mounted) {
        rlimit small = before;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        signal(SIGXFSZ, SIG_IGN);
    }
    ExcelOutputOptions o = bookOptions(static_cast<std::int32_t>(core.pageTable().size()));
    o.threads = 4;
    std::string failure;
    // Only ConversionError is caught; the message is kept so it can be checked after the
    // environment is restored.
    try {
        OutputToExcelFile(core, o);
    } catch (const ConversionError& error) {
        failure = error.text();
    }
    // The mount, the limit, the signal and TMPDIR are all put back before any expectation, so
    // later tests run in a normal environment whatever the outcome.
    if (mounted) {
        ::umount(temporary.c_str());
    } else {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, SIG_DFL);
    }
    if (saved.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", saved.c_str(), 1);
    }
    // The error text must carry the system's own message for the case in force and name the
    // temporary folder that filled up.
    EXPECT_NE(failure.find(mounted ? "No space left on device" : "File too large"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find(temporary.string()), std::string::npos) << failure;
    EXPECT_TRUE(readText(m_dir / "book.xlsx") == "old") << "the target was replaced";
    EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "report.htm", "tmp"}));
    // The temporary folder itself must be left empty, with no partial workbook in it.
    EXPECT_TRUE(fs::is_empty(temporary));
}

// A batch made ahead of its turn with conventions the batches before it changed is made again by
// the writer: the first batch decides that days come first, the second was made before that was
// known, and its date still reads day first. One made with the conventions that hold is placed.
TEST_F(XlsxWorkbook, BatchesMadeWithOtherConventionsAreMadeAgain) {
    CReportCore report;
    ExcelWriterOptions options;
    options.textFormatDetection = true;
    auto application = StartXlsxApplication();
    CExcelWriter writer(report, *application, options);
    std::string path = (m_dir / "book.xlsx").string();
    std::int32_t rows = 0;
    writer.Start(path, rows, nullptr);
    RecordBatch first;
    first.pages({1});
    // Day 25 cannot be a month, so this date fixes the writer's conventions to day first once it
    // is placed.
    first.add(0, 0, 0, "25/03/2004");
    RecordBatch second;
    second.pages({1});
    second.add(0, 0, 0, "03/04/2004");
    RecordBatch third;
    third.pages({1});
    third.add(0, 0, 0, "05/06/2004");
    // The second batch is made ahead of time with the conventions in force at the start, before
    // the first batch is known.
    const tagCellDetectOptions starting = CExcelWriter::StartingConventions(options);
    ExcelMadeBatch early;
    ASSERT_TRUE(CExcelWriter::MakeBatch(*application, report, options, starting, starting, 2, false,
                                        false, second.pageCount(), 1, second.pageTable(),
                                        second.info(), second.recordCount(), early));
    // The third batch is made with the day-first order that will actually hold, so the writer can
    // place it as made.
    tagCellDetectOptions dayFirst;
    dayFirst.dateOrder = 2;
    ExcelMadeBatch known;
    ASSERT_TRUE(CExcelWriter::MakeBatch(*application, report, options, dayFirst, dayFirst, 3, false,
                                        false, third.pageCount(), 1, third.pageTable(),
                                        third.info(), third.recordCount(), known));
    first.write(writer, 1, 1);
    // After the first batch, the writer's conventions read day first (dateOrder 2), which makes
    // the early batch out of date.
    EXPECT_EQ(writer.conventions().dateOrder, 2);
    // The early batch is handed in; because it was made under other conventions, the writer makes
    // it again, so "03/04/2004" reads as 3 April.
    second.write(writer, 2, 1, &early);
    third.write(writer, 3, 1, &known);
    writer.Finish(path);
    const auto lines = dump(path);
    for (const std::string expected :
         {"cell:A1|d|datetime.datetime(2004, 3, 25, 0, 0)|dd/mm/yyyy|align=left",
          "cell:A2|d|datetime.datetime(2004, 4, 3, 0, 0)|dd/mm/yyyy|align=left",
          "cell:A3|d|datetime.datetime(2004, 6, 5, 0, 0)|dd/mm/yyyy|align=left"}) {
        EXPECT_TRUE(contains(lines, expected)) << expected << "\n" << joined(lines);
    }
}

// Numbers go in their shortest form that reads back as the same number.
TEST_F(XlsxWorkbook, NumbersAreWrittenInTheirShortestExactForm) {
    const fs::path report = m_dir / "spanned.htm";
    std::ofstream(report) << spannedReport(3);
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o = bookOptions(3);
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    EXPECT_EQ(testing::packageFaults(o.outputPath), "");
    const std::string sheet =
        testing::runCommand("unzip -p '" + o.outputPath + "' xl/worksheets/sheet1.xml");
    // These values come straight from the spanned report; each must appear in its short form
    // inside a <v> element of the sheet XML.
    for (const char* value : {"<v>79.99</v>", "<v>0.1</v>", "<v>67.15</v>", "<v>3.07</v>"}) {
        EXPECT_NE(sheet.find(value), std::string::npos) << value << "\n" << sheet;
    }
    // Runs of nines or of zeros followed by a one would show a 17-digit rendering leaking through
    // instead of the shortest form.
    EXPECT_EQ(sheet.find("99999999"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("00000001"), std::string::npos) << sheet;

    // Any number reads back as itself, amounts with their few decimals.
    const struct {
        double value;
        const char* text;
    } cases[] = {{79.99, "79.99"},
                 {-0.5, "-0.5"},
                 {1e6, "1000000"},
                 {0.000125, "0.000125"},
                 {1234567.891, "1234567.891"},
                 {123456789012345.0, "123456789012345"}};
    // Fixed cases cover negatives, integers up to 15 digits, and small fractions without exponent
    // notation.
    for (const auto& c : cases) {
        char digits[32];
        const char* end = xlsx::formatNumber(digits, c.value);
        EXPECT_EQ(std::string_view(digits, static_cast<std::size_t>(end - digits)), c.text);
    }
    // An xorshift64 generator with shifts 13, 7 and 17 gives a repeatable sequence, so any failure
    // can be reproduced.
    std::uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 100000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        double value = 0;
        // Even steps reinterpret the raw 64 bits as a double, covering every exponent and
        // subnormals; NaN and infinities are skipped since they cannot round-trip by equality.
        if (i % 2 == 0) {
            std::memcpy(&value, &seed, sizeof value);
            if (!std::isfinite(value)) {
                continue;
            }
        } else {
            // Odd steps build amount-like values: up to eight digits scaled by 10^0 to 10^8, such
            // as 12345678 / 10^3 = 12345.678.
            value =
                static_cast<double>(seed % 100000000) / std::pow(10.0, static_cast<int>(seed % 9));
        }
        char digits[32];
        const char* end = xlsx::formatNumber(digits, value);
        double back = 0;
        // Parsing the written digits back must give the very same double; ASSERT stops at the
        // first mismatch and shows the digits.
        std::from_chars(digits, end, back);
        ASSERT_EQ(back, value) << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
}

// Characters the report's code page lacks arrive as references and go in as themselves.
TEST_F(XlsxWorkbook, CharacterReferencesBecomeTheirCharacters) {
    const fs::path report = m_dir / "report.htm";
    // The byte \xf3 is native to the windows-1250 code page, while the other letters, the euro
    // sign and the Cyrillic letter arrive as decimal or hex character references.
    std::ofstream(report, std::ios::binary)
        << "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=windows-1250\"></head><body><!--9876543210_PageMark_Head-->"
           "<table width=\"400\"><tr><td width=\"200\">&#321;\xf3"
           "d&#378; depot</td><td width=\"200\">&#x20AC; &#1046;</td></tr></table>"
           "<!--9876543210_PageMark_Foot--></body></html>";
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o = bookOptions(1);
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    const std::vector<std::string> lines = dump(m_dir / "book.xlsx");
    // Matches a fragment of any dumped line, since each cell's text sits inside a longer fact
    // line.
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    // The expected texts are UTF-8: references and the native byte alike become real characters,
    // and no "&#" is left in any line.
    EXPECT_TRUE(
        has("\xC5\x81\xC3\xB3"
            "d\xC5\xBA depot"))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("\xE2\x82\xAC \xD0\x96")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has("&#")) << ::testing::PrintToString(lines);
}

TEST_F(XlsxWorkbook, FailedExportLeavesTheTargetAndNoTemporaryFile) {
    CReportCore core;
    const fs::path report = m_dir / "report.htm";
    fs::copy_file(fs::path(PAGINOR_CONVERT_FIXTURES) / "sales_report.htm", report);
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    std::ofstream(m_dir / "book.xlsx") << "old";
    // Cancellation is requested before the export begins, so it has to stop and clean up rather
    // than finish.
    std::atomic<std::int32_t> cancel{1};
    ExcelOutputOptions o;
    o.fileFormat = ExportFileFormat::AutoSelect;
    o.firstPage = 1;
    o.lastPage = 3;
    o.outputPath = (m_dir / "book.xlsx").string();
    o.cancel = &cancel;
    try {
        OutputToExcelFile(core, o);
        FAIL() << "a cancelled export succeeded";
    } catch (const ConversionError& error) {
        // A cancelled export must raise a ConversionError with code 19.
        EXPECT_EQ(error.code(), 19);
    }
    // The earlier "old" file stays as it was and no temporary file is left beside it.
    EXPECT_EQ(readText(m_dir / "book.xlsx"), "old");
    EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "report.htm"}));
}

// Single cells read their text as an en-US user's entry would.
TEST_F(XlsxWorkbook, EnteredTextsBecomeNumbersDatesOrText) {
    // Each case pairs an entered text with its dumped type, value and number format as the
    // worksheet parses it on entry.
    const struct {
        const char* text;
        const char* fact;
    } cases[] = {
        {"1,234.50", "n|1234.5|#,##0.00"},
        {"$1,234", "n|1234|\"$\"#,##0"},
        {"(12)", "n|-12|General"},
        {"-0.5", "n|-0.5|General"},
        {"12%", "n|0.12|0%"},
        {"0123", "n|123|General"},
        {"1,23", "s|'1,23'|General"},
        {"12,345,6", "s|'12,345,6'|General"},
        {"1234567890123456", "s|'1234567890123456'|General"},
        {"123456789012345", "n|123456789012345|General"},
        {"1.5000000000000000", "n|1.5|General"},
        {"=A1+1", "s|'=A1+1'|General"},
        {"1/2/04", "d|datetime.datetime(2004, 1, 2, 0, 0)|m/d/yyyy"},
        {"2/30/2004", "s|'2/30/2004'|General"},
        {"25/03/2004", "s|'25/03/2004'|General"},
        {"12 apples", "s|'12 apples'|General"},
    };
    auto application = StartXlsxApplication();
    ExcelWorkbook& book = application->WorkbooksAdd();
    ExcelWorksheet& sheet = book.WorksheetsItem(1);
    std::int32_t row = 1;
    for (const auto& c : cases) {
        // Texts go straight into column A through CellsItem, so the sheet's own entry parsing
        // decides each type, not the report writer.
        sheet.CellsItem(row++, 1, c.text);
    }
    // Formatting B1 as text ("@") before entry keeps "0123" a string, where A6 above turns it into
    // the number 123.
    sheet.Range("B1")->SetNumberFormat("@");
    sheet.CellsItem(1, 2, "0123");
    const fs::path path = m_dir / "entry.xlsx";
    book.SaveCopyAs(path.string());
    const auto lines = dump(path);
    const std::string all = joined(lines);
    row = 1;
    for (const auto& c : cases) {
        const std::string expected = "cell:A" + std::to_string(row++) + "|" + c.fact;
        EXPECT_TRUE(contains(lines, expected)) << expected << "\n" << all;
    }
    EXPECT_TRUE(contains(lines, "cell:B1|s|'0123'|@")) << all;
}

// The xlsx workbook and SpreadsheetML type the same texts the same way: dates of every form the
// report writes, numbers by the conventions the report shows, and what cannot be read safely as
// text.
TEST_F(XlsxWorkbook, ValuesAreTypedAsInSpreadsheetMl) {
    // Both file formats must give the same facts for each text: dates in any of the written orders
    // become one ISO date, while ambiguous or unsafe texts such as "0123", "12%" or a 16-digit
    // number stay strings.
    const struct {
        const char* text;
        const char* fact;
    } cases[] = {
        {"1,234.50", "n|1234.5"},
        {"12/28/2022", "d|2022-12-28"},
        {"28/12/2022", "d|2022-12-28"},
        {"28-DEC-2022", "d|2022-12-28"},
        {"28-Dec-22", "d|2022-12-28"},
        {"28-dec-2022", "d|2022-12-28"},
        {"2022-12-28", "d|2022-12-28"},
        {"28.12.2022", "d|2022-12-28"},
        {"28-12-2022", "d|2022-12-28"},
        {"2022.12.28", "d|2022-12-28"},
        {"12/28/22", "d|2022-12-28"},
        {"28/12/22", "d|2022-12-28"},
        {"03/04/1850", "s|03/04/1850"},
        {"12,34", "s|12,34"},
        {"$1,234.50", "n|1234.5"},
        {"+42", "n|42.0"},
        {"1.234,56", "s|1.234,56"},
        {"(1,234)", "n|-1234.0"},
        {"-0.5", "n|-0.5"},
        {"0123", "s|0123"},
        {"12%", "s|12%"},
        {"1234567890123456", "s|1234567890123456"},
    };
    // One text per row of a single-column page, so case i lands in cell A(i + 1) of the expected
    // list.
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body><!--9876543210_PageMark_Head-->"
        "<table width=\"200\">";
    for (const auto& c : cases) {
        html += std::string("<tr><td width=\"200\">") + c.text + "</td></tr>";
    }
    html += "</table><!--9876543210_PageMark_Foot--></body></html>";
    const fs::path report = m_dir / "report.htm";
    std::ofstream(report, std::ios::binary) << html;
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    std::string expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expected += "A" + std::to_string(i + 1) + "|" + cases[i].fact + "\n";
    }
    // The same core is exported in both formats, and the one script must print identical lines for
    // each file.
    for (const auto& [format, name] : {std::pair{ExportFileFormat::NativeExcel, "book.xlsx"},
                                       std::pair{ExportFileFormat::SpreadsheetMl, "book.xml"}}) {
        SCOPED_TRACE(name);
        ExcelOutputOptions o;
        o.fileFormat = format;
        o.firstPage = 1;
        o.lastPage = 1;
        o.textFormatDetection = true;
        o.outputPath = (m_dir / name).string();
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(
            testing::runCommand("/usr/bin/python3 " + std::string(PAGINOR_TESTS_DIR) +
                                "/convert/write/workbook_values.py " + o.outputPath + " 2>&1"),
            expected);
    }
}

// A ruled table keeps its rules on every cell, the empty ones and an empty last row included.
TEST_F(XlsxWorkbook, EveryCellOfARuledTableHasItsBorders) {
    // Each box becomes an absolutely placed div with a solid border, in points.
    const auto box = [](int top, int left, int width, int height) {
        return "<div style=\"position:absolute; top:" + std::to_string(top) +
               "pt; left:" + std::to_string(left) + "pt; width:" + std::to_string(width) +
               "pt; height:" + std::to_string(height) + "pt; border-style:solid\"></div>\r\n";
    };
    const auto span = [](int top, int left, const char* text) {
        return "<span class=\"c3\" id=\"c3\" style=\"position:absolute; top:" +
               std::to_string(top) + "pt; left:" + std::to_string(left) + "pt; width:90pt\">" +
               text + "</span>\r\n";
    };
    // An outer 300x60 box at top 70 frames a 3x3 grid of 100x20 boxes, and the title span at top
    // 36 sits outside the grid.
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n<style>#c3 {font:9pt Arial; color:#000000}</style>\r\n"
        "</head>\r\n<body>\r\n<div style=\"position:absolute; top:0pt; left:0pt\">"
        "<!--9876543210_PageMark_Head--></div>\r\n" +
        box(70, 36, 300, 60);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            html += box(70 + 20 * r, 36 + 100 * c, 100, 20);
        }
    }
    // Only some grid cells get text: Qty and the whole last row stay empty, but they must still
    // carry borders.
    html += span(36, 36, "Stock Report") + span(74, 38, "Item") + span(74, 138, "Qty") +
            span(74, 238, "Price") + span(94, 38, "Bolt") + span(94, 238, "0.50");
    html +=
        "<div style=\"position:absolute; top:772pt; left:0pt\"><!--9876543210_PageMark_Foot-->"
        "</div>\r\n</body>\r\n</html>\r\n";
    const fs::path report = m_dir / "report.htm";
    std::ofstream(report, std::ios::binary) << html;
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o = bookOptions(1);
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    const auto lines = dump(o.outputPath);
    std::vector<std::string> bordered;
    for (const std::string& line : lines) {
        // "cell:" is five characters, so the substring from index 5 up to the first '|' is the
        // cell reference, such as "A2".
        if (line.find("|border=thin") != std::string::npos) {
            bordered.push_back(line.substr(5, line.find('|') - 5));
        }
    }
    // The nine grid cells, rows 2 to 4 of columns A to C, must be the only bordered cells; the
    // title row above has none.
    EXPECT_EQ(bordered,
              (std::vector<std::string>{"A2", "B2", "C2", "A3", "B3", "C3", "A4", "B4", "C4"}))
        << joined(lines);
}

// A report with a filled, ruled box of its own colour on each of 66,000 rows asks for more cell
// formats than the 64,000 a workbook holds: the workbook keeps to them, the rows past them taking
// the nearest colour held.
TEST_F(XlsxWorkbook, CellFormatsStayWithinTheWorkbookLimit) {
    constexpr int kRows = 66000;
    constexpr int kRowsPerPage = 100;
    std::string html =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\">\r\n<style>#c3 {font:9pt Arial; color:#000000}</style>\r\n"
        "</head>\r\n<body>\r\n";
    // The product is taken in 32 bits and then reduced mod 2^24. Because 2^24 divides 2^32 and the
    // multiplier is odd, the map is one-to-one for rows below 2^24, and the Python check can
    // repeat it with exact integers.
    const auto colourOf = [](int row) {
        // An odd multiplier: every row a colour of its own.
        return static_cast<std::uint32_t>(row) * 2654435761u % 0x1000000u;
    };
    char colour[8];
    for (int page = 0; page < kRows / kRowsPerPage; ++page) {
        // Six hundred sixty pages, each 1300pt tall, with rows 12pt apart starting 10pt below the
        // head mark and the foot mark at 1250pt.
        const int pageTop = page * 1300;
        html += "<div style=\"position:absolute; top:" + std::to_string(pageTop) +
                "pt; left:0pt\"><!--9876543210_PageMark_Head--></div>\r\n";
        for (int r = 0; r < kRowsPerPage; ++r) {
            const int row = page * kRowsPerPage + r;
            const int top = pageTop + 10 + r * 12;
            // Six hex digits and a terminator fit the eight-byte buffer.
            std::snprintf(colour, sizeof colour, "%06X", colourOf(row));
            html +=
                "<div style=\"position:absolute; top:" + std::to_string(top) +
                "pt; left:36pt; width:100pt; height:12pt; border-style:solid; background-color:#" +
                colour +
                "\"></div>\r\n<span class=\"c3\" id=\"c3\" style=\"position:absolute; top:" +
                std::to_string(top + 1) + "pt; left:38pt; width:90pt\">R" + std::to_string(row) +
                "</span>\r\n";
        }
        html += "<div style=\"position:absolute; top:" + std::to_string(pageTop + 1250) +
                "pt; left:0pt\"><!--9876543210_PageMark_Foot--></div>\r\n";
    }
    html += "</body>\r\n</html>\r\n";
    const fs::path report = m_dir / "filled.htm";
    std::ofstream(report, std::ios::binary) << html;
    CReportCore core;
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    ExcelOutputOptions o = bookOptions(core.GetPageCount());
    // Colour must be on, or the fills and their formats would not be written at all.
    o.colour = true;
    EXPECT_EQ(OutputToExcelFile(core, o), 0);
    EXPECT_EQ(testing::packageFaults(o.outputPath), "");
    // Every row's fill as asked or, past the limit, near it; the formats held, to the limit.
    EXPECT_EQ(testing::runCommand(
                  "/usr/bin/python3 -c \"import sys, re, zipfile, openpyxl\n"
                  "styles = zipfile.ZipFile(sys.argv[1]).read('xl/styles.xml').decode()\n"
                  "print(re.search(r'<cellXfs count=.(\\d+)', styles).group(1))\n"
                  "exact = near = far = 0\n"
                  "for row in openpyxl.load_workbook(sys.argv[1], read_only=True).active.rows:\n"
                  "    for cell in row:\n"
                  "        if not isinstance(cell.value, str): continue\n"
                  "        n = int(cell.value[1:])\n"
                  "        want = n * 2654435761 % 0x1000000\n"
                  "        got = int(str(cell.fill.fgColor.rgb)[-6:], 16)\n"
                  "        d = max(abs((want >> s & 255) - (got >> s & 255)) for s in (16, 8, 0))\n"
                  "        if d == 0: exact += 1\n"
                  "        elif d <= 48: near += 1\n"
                  "        else: far += 1\n"
                  "print(exact > 63000, exact + near, far)\" '" +
                  o.outputPath + "' 2>&1"),
              "64000\nTrue " + std::to_string(kRows) + " 0\n");
}

// A worksheet holds 65,530 links: the links past them on one sheet are left out, their cells
// keeping their texts, and the export that ends says how many; sheets cut shorter keep all.
TEST_F(XlsxWorkbook, LinksPastTheSheetLimitAreLeftOutAndCounted) {
    constexpr int kLinks = 65540;
    constexpr int kRowsPerPage = 1000;
    std::ofstream out(m_dir / "links.htm", std::ios::binary);
    out << "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=windows-1252\"></head><body>";
    // A page of 1,000 one-link rows each, for 66 pages; the last page holds 540.
    for (int first = 0; first < kLinks; first += kRowsPerPage) {
        out << "<!--9876543210_PageMark_Head--><table width=\"200\">";
        for (int n = first; n < std::min(first + kRowsPerPage, kLinks); ++n) {
            out << "<tr><td width=\"200\"><a href=\"http://example.com/" << n << "\">link " << n
                << "</a></td></tr>";
        }
        out << "</table><!--9876543210_PageMark_Foot-->";
    }
    out << "</body></html>";
    out.close();
    CReportCore core;
    core.Init((m_dir / "links.htm").string(), nullptr, false, nullptr, nullptr, nullptr);
    const std::string book = (m_dir / "book.xlsx").string();
    // With no row limit per sheet, all 65,540 links fall on one sheet, so 10 are dropped and the
    // notice says so. With 40,000 rows per sheet, sheet 1 holds 40,000 links and no notice is
    // given.
    for (const auto& [rowsPerWorksheet, notice, held] :
         {std::tuple{0,
                     "The workbook " + book +
                         " is written, but 10 links were left out: a worksheet holds at most "
                         "65,530 links. Their cells keep their texts.",
                     "65530 65540"},
          std::tuple{40000, std::string(), "40000 65540"}}) {
        SCOPED_TRACE(rowsPerWorksheet);
        ExcelOutputOptions o;
        o.fileFormat = ExportFileFormat::NativeExcel;
        o.firstPage = 1;
        o.lastPage = core.GetPageCount();
        o.outputPath = book;
        o.rowsPerWorksheet = rowsPerWorksheet;
        // Starting from a non-empty text proves that the export clears the notice when it has
        // nothing to say.
        std::string told = "not cleared";
        o.notice = &told;
        EXPECT_EQ(OutputToExcelFile(core, o), 0);
        EXPECT_EQ(told, notice);
        EXPECT_EQ(testing::packageFaults(book), "");
        // The first sheet's links, and the texts of all sheets.
        EXPECT_EQ(testing::runCommand(
                      "/usr/bin/python3 -c \"import sys, zipfile, openpyxl\n"
                      "sheet = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml')\n"
                      "book = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                      "texts = [c.value for s in book.worksheets for r in s.rows for c in r]\n"
                      "print(sheet.count(b'<hyperlink '), "
                      "sum(t == 'link %d' % i for i, t in enumerate(texts)))\" '" +
                      book + "' 2>&1"),
                  std::string(held) + "\n");
    }
}

TEST_F(XlsxWorkbook, ApplicationThatCannotStartFailsTheExport) {
    CReportCore core;
    const fs::path report = m_dir / "report.htm";
    fs::copy_file(fs::path(PAGINOR_CONVERT_FIXTURES) / "sales_report.htm", report);
    core.Init(report.string(), nullptr, false, nullptr, nullptr, nullptr);
    for (const ExportFileFormat format :
         {ExportFileFormat::AutoSelect, ExportFileFormat::NativeExcel}) {
        ExcelOutputOptions o;
        o.fileFormat = format;
        o.firstPage = 1;
        o.lastPage = 3;
        o.outputPath = (m_dir / "book.xlsx").string();
        // The factory throws instead of returning an application, which stands for a runtime that
        // cannot start.
        o.excel = []() -> std::unique_ptr<ExcelApplication> {
            throw AutomationError("no display");
        };
        try {
            OutputToExcelFile(core, o);
            FAIL() << "the export succeeded";
        } catch (const ConversionError& error) {
            // Both formats map the start failure to code -1 and the fixed runtime message.
            EXPECT_EQ(error.code(), -1);
            EXPECT_TRUE(error.text().starts_with(
                "Unable to access Microsoft Excel runtime. Please contact "))
                << error.text();
        }
        // A failed start must not create the target or anything else in the folder.
        EXPECT_EQ(files(), (std::vector<std::string>{"report.htm"}));
    }
}

// Three pages of four rows whose last rows are deleted at the end, with merges, links, a bold
// cell, page breaks and fitted widths; settled tells the workbook after each page.
void buildPagedSheet(ExcelApplication& application, const std::string& path, bool settled) {
    ExcelWorkbook& book = application.WorkbooksAdd();
    ExcelWorksheet& sheet = book.WorksheetsItem(1);
    std::vector<ExcelRowBlock> deleted;
    for (std::int32_t page = 0; page < 3; ++page) {
        // Each page takes four rows starting at 1, 5 and 9: a heading, a merged "span" row, an
        // amount with a link, and a "dropped" row.
        const std::int32_t top = page * 4 + 1;
        sheet.CellsItem(top, 1, "Heading of page " + std::to_string(page + 1));
        sheet.Range("A" + std::to_string(top + 1), "B" + std::to_string(top + 1))->Merge();
        sheet.CellsItem(top + 1, 1, "span");
        sheet.CellsItem(top + 2, 2, std::to_string(1000 * (page + 1)) + ".5");
        sheet.HyperlinksAdd("C" + std::to_string(top + 2),
                            "https://example.com/" + std::to_string(page),
                            "link " + std::to_string(page));
        sheet.CellsItem(top + 3, 1, "dropped");
        sheet.Range("B" + std::to_string(top + 3))->SetFontBold(1);
        if (page > 0) {
            sheet.HPageBreaksAdd("A" + std::to_string(top));
        }
        // Promises that the page's last row will be deleted, as one block of one row.
        deleted.push_back({top + 3, 1});
        // With settled set, rows above top + 4 are handed over as finished after each page,
        // together with the promised deletions.
        if (settled) {
            sheet.RowsSettled(top + 4, deleted);
        }
    }
    // Rows 4, 7 and 10 are the original rows 4, 8 and 12: each deletion moves the rows below it up
    // by one, so the second target moves from 8 to 7 and the third from 12 to 10.
    for (std::int32_t i = 0; i < 3; ++i) {
        const std::string row = std::to_string(4 + i * 3);
        sheet.Range("A" + row, "A" + row)->EntireRowDelete(-4162);
    }
    // Column widths are fitted after the deletions so that they reflect only the rows that remain.
    sheet.Range("A1")->EntireColumnAutoFit();
    sheet.Range("B1")->EntireColumnAutoFit();
    book.SaveCopyAs(path);
    book.Close();
    application.Quit();
}

// Rows written out as soon as they are settled make the same workbook as rows written at the end.
TEST_F(XlsxWorkbook, SettledRowsWrittenEarlyMakeTheSameWorkbook) {
    // The same application builds both workbooks, one written early and one written at the end;
    // their dumps must match line for line.
    auto application = StartXlsxApplication();
    const std::string early = (m_dir / "early.xlsx").string();
    const std::string late = (m_dir / "late.xlsx").string();
    buildPagedSheet(*application, early, true);
    buildPagedSheet(*application, late, false);
    const auto lines = dump(early);
    EXPECT_EQ(joined(lines), joined(dump(late)));
    for (const std::string expected :
         {"merge:A2:B2", "merge:A5:B5", "merge:A8:B8", "break:3", "break:6"}) {
        EXPECT_TRUE(contains(lines, expected)) << expected << "\n" << joined(lines);
    }
    EXPECT_EQ(joined(lines).find("dropped"), std::string::npos) << joined(lines);
}

// A row once written takes nothing more: a clear error, never a silently lost value.
TEST_F(XlsxWorkbook, WrittenRowsRefuseLaterChanges) {
    auto application = StartXlsxApplication();
    ExcelWorkbook& book = application->WorkbooksAdd();
    ExcelWorksheet& sheet = book.WorksheetsItem(1);
    sheet.CellsItem(1, 1, "first");
    sheet.CellsItem(2, 1, "second");
    // Rows before row 2 are settled with no deletions promised, so row 1 becomes final while row 2
    // stays open.
    sheet.RowsSettled(2, {});
    // Every kind of change to row 1 (value, font, merge, link) must throw instead of being dropped
    // without a word.
    EXPECT_THROW(sheet.CellsItem(1, 2, "late"), AutomationError);
    EXPECT_THROW(sheet.Range("A1")->SetFontBold(1), AutomationError);
    EXPECT_THROW(sheet.Range("A1:A2")->Merge(), AutomationError);
    EXPECT_THROW(sheet.HyperlinksAdd("A1", "https://example.com", "x"), AutomationError);
    // Row 2 is past the settled point and still accepts values.
    sheet.CellsItem(2, 2, "still open");
    // A deletion of written rows that was not promised cannot be honoured.
    sheet.Range("A1")->EntireRowDelete(-4162);
    // The unpromised deletion of a settled row surfaces at save time as an error, and no file is
    // written.
    EXPECT_THROW(book.SaveCopyAs((m_dir / "book.xlsx").string()), AutomationError);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace paginor
