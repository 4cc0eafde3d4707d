/*
 * Tests printing from end to end. Reports are loaded into a real main window and printed through
 * the view's PrintHtml to a shared private CUPS test server, and each job's PDF is checked with
 * pdfinfo, pdftotext and pdffonts, plus fontconfig's fc-match and fc-list. printPages is the
 * common path: it notes the server's job ids, prints, waits for the receiver's report and for
 * exactly one new job, then saves that job's PDF into the test's temp dir. Small helpers turn tool
 * output into page counts, word boxes, word heights, font names and per-row counts, which the
 * tests compare with sheet sizes, scales and header texts. A second fixture drives the My Page
 * Setup dialog on its own against a fake browser and in-memory settings, checking validation,
 * cutting, font coverage messages and saved defaults.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "app/foliant_doc.h"
#include "app/print/web_browser_print.h"
#include "app/qt/main_window.h"
#include "app/qt/my_page_setup.h"
#include "app/qt/print_support.h"
#include "app/qt/report_browser.h"
#include "cups_test_server.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "print_test_support.h"
#include "tests/app/app_fakes.h"
#include "tests/core/report_fixtures.h"
#include "tests/core/temp_dir.h"
#include "tests/support/gui_waiting.h"

namespace paginor {
namespace {

// Runs the shell command with stderr folded into stdout, so a tool's error text reaches the
// assertion messages that print this result and is parsed like normal output.
std::string run(const std::string& command) {
    return commandOutput(command + " 2>&1");
}

// Extracts the text of one sheet only: -f and -l both take the same 1-based sheet number, and the
// trailing '-' sends pdftotext's output to stdout rather than to a file.
std::string sheetText(const std::string& pdf, int sheet) {
    const std::string page = std::to_string(sheet);
    return run("pdftotext -f " + page + " -l " + page + " '" + pdf + "' -");
}

// Collects each finished print task as "command|printed|count" or "command|failed|count", so a
// test compares one string per task with what it expects, e.g. "print 2 3|printed|2".
class RecordingReceiver : public PrintTaskReceiver {
public:
    bool OnTaskDone(const std::string& command, bool printed, int pageCount) override {
        reports.push_back(command + "|" + (printed ? "printed" : "failed") + "|" +
                          std::to_string(pageCount));
        return true;
    }
    std::vector<std::string> reports;
};

// A report whose pages each start a new sheet, as reports laid out for paper do.
std::string paperSizedReport(int pages) {
    std::string text = fixtures::htmlPrologue();
    // Each page sits between the head and foot marks with page-break-before set, so
    // paperSizedReport(3) yields three pages whose texts read Page 1, Page 2 and Page 3 for the
    // tests to find.
    for (int page = 1; page <= pages; ++page) {
        text += fixtures::kHeadMark + "<table style=\"page-break-before: always\"><tr><td>Page " +
                std::to_string(page) + "</td></tr></table>" + fixtures::kFootMark + "\r\n";
    }
    return text + "</body>\r\n</html>\r\n";
}

// Prints from the main window's real view and web engine to the private CUPS server.
class PrintEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_server = sharedCupsTestServer(error);
        // A fatal failure here makes gtest skip the test body, so no test runs without a server;
        // the error text says why it could not start.
        ASSERT_NE(m_server, nullptr) << error;
        // The window is created and shown on the same document, UI and settings members the report
        // is then loaded into.
        m_window = std::make_unique<MainWindow>(m_doc, m_ui, m_settings);
        m_window->show();
        // Three pages, so tests can print pages 2 and 3 and check that page 1 is left out.
        const std::string report = m_dir.write("report.htm", paperSizedReport(3));
        std::string trace = "Try_Start";
        m_doc.report().Init(report, nullptr, true, &trace, nullptr, nullptr);
    }

    void TearDown() override {
        if (m_window) {
            // Closes the window before releasing it, so it leaves the screen through its normal
            // close path before the unique_ptr destroys it.
            m_window->close();
            m_window.reset();
        }
    }

    // Prints pages 2 and 3 and returns the PDF the printer received, saved as a file.
    std::string printPagesTwoAndThree() { return printPages(2, 3); }

    void loadReport(const std::string& text) {
        std::string trace = "Try_Start";
        // Every load writes fit.htm in the temp dir, so style sheets a test writes beside it, such
        // as print.css or page.css, sit in the same folder as the report.
        try {
            m_doc.report().Init(m_dir.write("fit.htm", text), nullptr, true, &trace, nullptr,
                                nullptr);
        } catch (const ReportError&) {
            // A parse error fails the test with the report's own error text instead of letting the
            // exception escape the test.
            FAIL() << m_doc.report().GetErrorText();
        }
    }

    // Prints the pages as one task and returns the PDF the printer received, saved as a file.
    std::string printPages(int first, int last) {
        // Job ids already on the shared server, from this or earlier tests, are noted first so the
        // job this call sends can be told apart from them.
        const std::vector<int> before = m_server->receivedJobs();
        std::string html;
        // GetPage fills html with report pages first..last; the count passed to PrintHtml is last
        // - first + 1, e.g. 2 for pages 2 and 3.
        m_doc.report().GetPage(first, last, html, true);
        RecordingReceiver receiver;
        const std::string command = "print " + std::to_string(first) + " " + std::to_string(last);
        EXPECT_TRUE(m_window->view().PrintHtml(html, command, &receiver, first, last - first + 1));
        // Waits for the receiver's first report, which comes when the print task ends.
        waitUntil([&] { return !receiver.reports.empty(); }, "the print task to be reported");
        // Exactly one report is expected, marked printed and carrying the page count; on a
        // mismatch the view's last print error is shown.
        EXPECT_EQ(receiver.reports, std::vector<std::string>{command + "|printed|" +
                                                             std::to_string(last - first + 1)})
            << m_window->view().lastPrintError();
        std::vector<int> after;
        // The report can come before the server has the job, so a second wait polls receivedJobs
        // until the list grows.
        waitUntil(
            [&] {
                after = m_server->receivedJobs();
                return after.size() > before.size();
            },
            "the printer to receive the job");
        // Ids not in the earlier snapshot are new; exactly one must be, so a print that sent two
        // jobs fails here.
        const std::set<int> old(before.begin(), before.end());
        std::vector<int> fresh;
        for (int id : after) {
            if (!old.count(id))
                fresh.push_back(id);
        }
        EXPECT_EQ(fresh.size(), 1u);
        // Returns an empty path when no new job came, which each caller's
        // ASSERT_FALSE(pdf.empty()) turns into a stop.
        if (fresh.empty())
            return {};
        const CupsTestJob job = m_server->waitForJob(fresh[0]);
        // The job must carry the title about:blank.
        EXPECT_EQ(job.title, "about:blank");
        // Every call writes job.pdf under the same name, so read a returned PDF before printing
        // again.
        return m_dir.write("job.pdf", job.pdf);
    }

    TempDir m_dir;
    CFoliantDoc m_doc;
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    // Held by pointer so TearDown can close and destroy the window before the document and
    // settings it was built on.
    std::unique_ptr<MainWindow> m_window;
    // Shared across tests rather than owned, so jobs from earlier tests stay on it; printPages
    // tells them apart by id.
    CupsTestServer* m_server = nullptr;
};

TEST_F(PrintEndToEndTest, PrintsTwoPagesOnA4) {
    const std::string pdf = printPagesTwoAndThree();
    ASSERT_FALSE(pdf.empty());
    const std::string info = run("pdfinfo '" + pdf + "'");
    // pdfinfo pads the Pages line with spaces; this exact form means the job holds two sheets, one
    // per report page printed.
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    double width = 0, height = 0;
    const auto size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
    // 595.3 x 841.9 points is A4 portrait; 1.5 points of slack absorbs rounding in pdfinfo's
    // output.
    EXPECT_NEAR(width, 595.3, 1.5);
    EXPECT_NEAR(height, 841.9, 1.5);
    const std::string text = run("pdftotext '" + pdf + "' -");
    const auto two = text.find("Page 2");
    const auto three = text.find("Page 3");
    EXPECT_NE(two, std::string::npos) << text;
    EXPECT_NE(three, std::string::npos) << text;
    // Page 2 must come before Page 3, and Page 1, which was not asked for, must be absent.
    EXPECT_LT(two, three);
    EXPECT_EQ(text.find("Page 1"), std::string::npos) << text;
    // The second sheet carries Page 3, so each report page starts a sheet of its own.
    EXPECT_NE(sheetText(pdf, 2).find("Page 3"), std::string::npos);
}

TEST_F(PrintEndToEndTest, PrintsLandscapeWithHeader) {
    std::string printerOut, paperOut, list;
    int orientation = 1;
    bool printerSet = false, paperSet = false, dialogNeeded = true;
    // Chooses A4 on the second queue with orientation 1; the sheet sizes below come out swapped,
    // so 1 gives landscape here. The flags confirm printer and paper were both taken, and list
    // holds the queue names separated by a tab.
    ASSERT_TRUE(m_window->view().CallPrintSetup("a4", CupsTestServer::kSecondQueue, printerOut,
                                                paperOut, orientation, printerSet, paperSet,
                                                dialogNeeded, list));
    EXPECT_TRUE(printerSet);
    EXPECT_TRUE(paperSet);
    EXPECT_EQ(list, "PaginorTest\tPaginorTest2");
    // Sets the header with an empty footer and four margins of 0.5; &b splits the header into
    // parts.
    m_window->view().SetMyPageSetup("&w&bPage &p of &P", "", "0.5", "0.5", "0.5", "0.5");

    const std::string pdf = printPagesTwoAndThree();
    ASSERT_FALSE(pdf.empty());
    const std::string info = run("pdfinfo '" + pdf + "'");
    double width = 0, height = 0;
    const auto size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
    // Width and height are A4's swapped: the sheets are landscape.
    EXPECT_NEAR(width, 841.9, 1.5);
    EXPECT_NEAR(height, 595.3, 1.5);
    // &p and &P are the report's page and page count.
    const std::string first = sheetText(pdf, 1);
    // Sheet 1 shows Page 2 of 3, not 1 of 2: the header counts report pages, not the sheets of
    // this job.
    EXPECT_NE(first.find("Page 2 of 3"), std::string::npos) << first;
    const std::string second = sheetText(pdf, 2);
    EXPECT_NE(second.find("Page 3 of 3"), std::string::npos) << second;
}

// A header and footer in any script print as typed, in fonts embedded as subsets.
TEST_F(PrintEndToEndTest, HeadersInAnyScriptPrintAsTyped) {
    // Multi-byte UTF-8 texts in several scripts; they are matched byte for byte in the extracted
    // text below.
    const std::string line =
        "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xd0\xb7\xd0\xb0 "
        "\xd0\xba\xd0\xb2\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0\xd0\xbb "
        "\xe6\x97\xa5\xe6\x9c\xac \xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1";
    const std::string arabic =
        "\xd8\xa7\xd9\x84\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 "
        "\xd8\xa7\xd9\x84\xd8\xb3\xd9\x86\xd9\x88\xd9\x8a";
    // The two texts go into the header with &b&b between them, and the footer holds further
    // multi-byte text followed by &p/&P.
    m_window->view().SetMyPageSetup(line + "&b&b" + arabic, "Ums\xc3\xa4tze \xe2\x82\xac &p/&P",
                                    "0.5", "0.5", "0.5", "0.5");
    const std::string pdf = printPagesTwoAndThree();
    ASSERT_FALSE(pdf.empty());
    for (int sheet = 1; sheet <= 2; ++sheet) {
        SCOPED_TRACE(sheet);
        // -layout keeps each line's physical layout, so a header part comes out as one run of
        // bytes that find can match.
        const std::string text = run("pdftotext -layout -f " + std::to_string(sheet) + " -l " +
                                     std::to_string(sheet) + " '" + pdf + "' -");
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(text.find(arabic), std::string::npos) << text;
        // Sheet 1 holds report page 2 and sheet 2 holds page 3, so the footer's number is sheet +
        // 1, out of 3 pages.
        EXPECT_NE(text.find("Ums\xc3\xa4tze \xe2\x82\xac " + std::to_string(sheet + 1) + "/3"),
                  std::string::npos)
            << text;
        // A question mark anywhere on the sheet would mean a character printed as a replacement;
        // none of the texts contain one.
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
    }
    int fonts = 0;
    // An empty string means every font was embedded as a subset; fonts receives how many were
    // checked, and at least two must be.
    EXPECT_EQ(fontsNotEmbeddedAsSubsets(pdf, fonts), "");
    EXPECT_GE(fonts, 2);
}

// The PostScript names of the fonts pdffonts lists for the PDF, without their subset tags.
std::set<std::string> fontNames(const std::string& pdf) {
    const std::string listing = run("pdffonts '" + pdf + "'");
    std::set<std::string> names;
    // pdffonts prints a header, a line of dashes, then one font per line starting with its name;
    // parsing begins after the dashed line.
    std::size_t start = listing.find("\n---");
    // Without the dashed line start becomes the listing's size and the loop never runs, giving an
    // empty set; otherwise start is the newline that ends the dashed line.
    start = start == std::string::npos ? listing.size() : listing.find('\n', start + 1);
    while (start != std::string::npos && start + 1 < listing.size()) {
        const std::size_t end = listing.find('\n', start + 1);
        // The name runs from the line's start to its first space.
        std::string name = listing.substr(start + 1, listing.find(' ', start + 1) - start - 1);
        start = end;
        // A subset name carries a six-letter tag and a plus, as in ABCDEF+Name, which is cut off
        // so the same face compares equal to fontconfig's name.
        if (name.size() > 7 && name[6] == '+')
            name.erase(0, 7);
        // Blank lines give empty names, which are skipped; a face listed twice counts once in the
        // set.
        if (!name.empty())
            names.insert(name);
    }
    return names;
}

// Header text is drawn in the face fontconfig offers first for Helvetica's look, and a script
// that face lacks in the first face that holds it: pdffonts names them, not just the text.
TEST_F(PrintEndToEndTest, HeadersAreDrawnInTheFontsFontconfigOffersFirst) {
    // Asks fontconfig for its sorted matches for Helvetica with sans-serif as fallback and keeps
    // the PostScript name of the first TrueType face; awk exits after printing that one.
    const std::string sans =
        run("fc-match -s -f '%{fontformat} %{postscriptname}\\n' "
            "'Helvetica,sans-serif' | awk '$1==\"TrueType\"{print $2; exit}'");
    const std::string face = sans.substr(0, sans.find('\n'));
    ASSERT_FALSE(face.empty());
    // Lists the PostScript name of each installed face whose charset holds that code point; any
    // second font in the job must appear in this listing.
    const std::string holders = run("fc-list ':charset=65e5' postscriptname");
    // A page without text of its own: every font in the job is the header's.
    loadReport(fixtures::htmlPrologue() + fixtures::kHeadMark +
               "<table><tr><td style=\"width:200px;height:50px;background:#ccc\"></td></tr>"
               "</table>" +
               fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n");
    // The first header is plain ASCII and must print in one face; the second adds multi-byte
    // characters, and exactly two fonts are expected: the first face and one from the holders'
    // listing.
    const struct {
        const char* header;
        std::size_t fonts;
    } cases[] = {{"Quarterly sales&bPage &p of &P", 1},
                 {"Quarterly sales \xe6\x97\xa5\xe6\x9c\xac&bPage &p", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        m_window->view().SetMyPageSetup(c.header, "", "0.5", "0.5", "0.5", "0.5");
        // A one-page report, so each case prints one sheet.
        const std::string pdf = printPages(1, 1);
        ASSERT_FALSE(pdf.empty());
        const std::set<std::string> names = fontNames(pdf);
        EXPECT_EQ(names.size(), c.fonts) << run("pdffonts '" + pdf + "'");
        // The face fontconfig offered first must be among them, whatever else was used.
        EXPECT_EQ(names.count(face), 1u) << run("pdffonts '" + pdf + "'");
        for (const std::string& name : names) {
            if (name != face) {
                // Any other font must be a holder; the = and newline around the name keep it from
                // matching part of a longer name.
                EXPECT_NE(holders.find("=" + name + "\n"), std::string::npos) << name;
            }
        }
    }
}

int pdfPages(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'");
    const auto at = info.find("Pages:");
    // atoi skips the spaces after Pages: and reads the count; -1 stands for output with no Pages
    // line, such as pdfinfo's error on a file it cannot read.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The height in points of the first word on a sheet of the PDF that is exactly word.
double wordHeight(const std::string& pdf, int sheet, const std::string& word) {
    const std::string page = std::to_string(sheet);
    const std::string boxes =
        run("pdftotext -bbox -f " + page + " -l " + page + " '" + pdf + "' -");
    // Matching >word</word> takes the whole word, so Size1 does not match inside Size10; the first
    // such word on the sheet wins.
    const auto end = boxes.find(">" + word + "</word>");
    // The word's opening tag is the last <word before its text, and its attributes hold the box in
    // points.
    const auto start = boxes.rfind("<word", end);
    // -1 stands for a word not found or a box that could not be read; callers guard the reference
    // height with ASSERT_GT before dividing by it.
    if (end == std::string::npos || start == std::string::npos)
        return -1;
    double xMin, yMin, xMax, yMax;
    if (std::sscanf(boxes.c_str() + start,
                    "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin,
                    &xMax, &yMax) != 4)
        return -1;
    // The box's vertical extent follows the size the word printed at, so the ratio of two heights
    // gives the scale between them.
    return yMax - yMin;
}

// Each report page begins a sheet of its own. One that can be read at 60 % of its size or more
// is scaled down onto one sheet, its aspect kept, never enlarged; a longer one prints at the
// scale that fits its width, over further sheets.
TEST_F(PrintEndToEndTest, EachPageFitsOneSheetWhileItCanBeRead) {
    // A4 portrait within the queue's 12-point hardware margins holds 759 x 1088 pixels.
    struct Case {
        // Page size in CSS pixels, the scale its word must print at relative to an unscaled page,
        // and the sheets the page takes.
        int width;
        int height;
        double scale;
        int sheets;
    };
    // At 759 x 1088 pixels a sheet: 300x200 and 700x1000 fit at 1; 400x1700 needs 1088/1700 =
    // 0.64, still readable, so one sheet; 400x2176 would need 0.5, below 0.6, so it prints at 1
    // over 2 sheets; 1518 wide fits only at 759/1518 = 0.5, where 4352 high becomes 2176, two
    // sheets.
    const Case cases[] = {{300, 200, 1, 1},    {400, 1700, 0.64, 1}, {400, 2176, 1, 2},
                          {1518, 300, 0.5, 1}, {1518, 4352, 0.5, 2}, {700, 1000, 1, 1}};
    std::string text = fixtures::htmlPrologue();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each page is a table of exactly that size that breaks after itself, with its label
        // Size1, Size2 and so on in 40px type at the top left.
        text += fixtures::kHeadMark +
                "<table cellspacing=0 cellpadding=0 style=\"page-break-after:always;width:" +
                std::to_string(cases[i].width) + "px;height:" + std::to_string(cases[i].height) +
                "px\"><tr><td valign=top style=\"padding:0\"><span style=\"font:40px "
                "Arial\">Size" +
                std::to_string(i + 1) + "</span></td></tr></table>" + fixtures::kFootMark + "\r\n";
    }
    loadReport(text + "</body>\r\n</html>\r\n");
    // All six pages print as one job, so sheets are counted across the whole PDF.
    const std::string pdf = printPages(1, static_cast<int>(std::size(cases)));
    ASSERT_FALSE(pdf.empty());
    int sheets = 0;
    for (const Case& c : cases)
        sheets += c.sheets;
    EXPECT_EQ(pdfPages(pdf), sheets);
    // The first page prints unscaled, so its label's height is the reference for the other pages'
    // scales.
    const double unscaled = wordHeight(pdf, 1, "Size1");
    ASSERT_GT(unscaled, 20);
    int sheet = 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i + 1);
        const std::string word = "Size" + std::to_string(i + 1);
        // The label sits at the top of its page, so it lands on that page's first sheet; the ratio
        // must be within 0.03 of the case's scale.
        EXPECT_NEAR(wordHeight(pdf, sheet, word) / unscaled, cases[i].scale, 0.03);
        const std::string text = sheetText(pdf, sheet);
        // First and last match agree only if Size appears at most once: no other page shares this
        // sheet.
        EXPECT_EQ(text.find("Size"), text.rfind("Size")) << text;
        // Skips the sheets a longer page takes, landing on the next page's first sheet.
        sheet += cases[i].sheets;
    }
}

// The rows of a page scaled onto its sheet keep their spacing: printing inserts no gap where the
// unscaled page would have reached the sheet's end.
TEST_F(PrintEndToEndTest, AScaledPageKeepsItsRowsEvenlySpaced) {
    std::string rows;
    // 60 rows of 24px make 1440px; 1088/1440 is about 0.76, readable, so the page is scaled onto
    // one sheet.
    for (int row = 1; row <= 60; ++row)
        rows += "<tr><td style=\"height:24px\">R" + std::to_string(row) + "</td></tr>";
    // A second short page follows, so the job has two sheets and the first holds only the rows.
    loadReport(fixtures::htmlPrologue() + fixtures::kHeadMark + "<table cellspacing=0>" + rows +
               "</table>" + fixtures::kFootMark + "\r\n" + fixtures::kHeadMark +
               "<table><tr><td>Second</td></tr></table>" + fixtures::kFootMark +
               "\r\n</body>\r\n</html>\r\n");
    const std::string pdf = printPages(1, 2);
    ASSERT_FALSE(pdf.empty());
    ASSERT_EQ(pdfPages(pdf), 2);
    const std::string boxes = run("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -");
    std::vector<double> tops;
    for (int row = 1; row <= 60; ++row) {
        // Finds each label R1..R60 as a whole word and collects the top of its box, in row order.
        const auto end = boxes.find(">R" + std::to_string(row) + "</word>");
        ASSERT_NE(end, std::string::npos) << row;
        double xMin, yMin;
        ASSERT_EQ(std::sscanf(boxes.c_str() + boxes.rfind("<word", end),
                              "<word xMin=\"%lf\" yMin=\"%lf\"", &xMin, &yMin),
                  2);
        tops.push_back(yMin);
    }
    // Mean gap over the 59 gaps between 60 rows; 24px is 18pt at 0.75pt per CSS pixel, so a mean
    // below 80 % of that shows the rows were scaled.
    const double step = (tops.back() - tops.front()) / 59;
    EXPECT_LT(step, 24 * 0.75 * 0.8);  // scaled down
    for (std::size_t i = 1; i < tops.size(); ++i)
        EXPECT_NEAR(tops[i] - tops[i - 1], step, 0.5) << "row " << i + 1;
}

// Positioned pages, laid one below the other in the task's document, get a sheet each too.
TEST_F(PrintEndToEndTest, EachPositionedPageFitsOneSheet) {
    std::string text = fixtures::cssPrologue();
    for (int page = 1; page <= 3; ++page) {
        // Each page's boxes start 1600 after the previous page's, with End 900 and the foot mark
        // 990 below its top, so three pages are stacked in one document with space between.
        const int top = (page - 1) * 1600;
        text += fixtures::positionedDiv(top, fixtures::kHeadMark + "Top" + std::to_string(page)) +
                fixtures::positionedDiv(top + 900, "End" + std::to_string(page)) +
                fixtures::positionedDiv(top + 990, fixtures::kFootMark);
    }
    loadReport(text + "</body>\r\n</html>\r\n");
    // The marks split the stacked boxes into three report pages before anything is printed.
    ASSERT_EQ(m_doc.report().GetPageCount(), 3);
    const std::string pdf = printPages(1, 3);
    ASSERT_FALSE(pdf.empty());
    ASSERT_EQ(pdfPages(pdf), 3);
    for (int sheet = 1; sheet <= 3; ++sheet) {
        const std::string text = sheetText(pdf, sheet);
        const std::string own = std::to_string(sheet);
        EXPECT_NE(text.find("Top" + own), std::string::npos) << text;
        EXPECT_NE(text.find("End" + own), std::string::npos) << text;
        // At most one Top per sheet: no neighbouring page spills onto it.
        EXPECT_EQ(text.find("Top"), text.rfind("Top")) << text;
    }
}

// How often each of the words "R1" .. "R<rows>" stands in the whole PDF, as "R1:1 R2:1 ...".
std::string rowCounts(const std::string& pdf, int rows) {
    // Spaces added at both ends let the checks below read the characters before and after any
    // match without going out of range.
    const std::string text = " " + run("pdftotext '" + pdf + "' -") + " ";
    std::string counts;
    for (int row = 1; row <= rows; ++row) {
        const std::string word = "R" + std::to_string(row);
        int count = 0;
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + 1)) {
            // Only matches flanked by non-alphanumerics count, so R1 inside R10 or R100 is
            // ignored; e.g. the text "R1 R10" gives R1:1.
            const char before = text[at - 1];
            const char after = text[at + word.size()];
            if (!std::isalnum(static_cast<unsigned char>(before)) &&
                !std::isalnum(static_cast<unsigned char>(after)))
                ++count;
        }
        // Joins the counts with single spaces, matching the strings the tests build with ":1" for
        // every row.
        counts += (row > 1 ? " " : "") + word + ":" + std::to_string(count);
    }
    return counts;
}

// A page of 200 rows would be unreadable on one sheet: it prints at its own size over as many
// sheets as it takes, every row whole on one of them, and each sheet's header names its report
// page. Rows in a table and rows of boxes placed on the page alike.
TEST_F(PrintEndToEndTest, ALongPageGoesOnOverFurtherSheetsAtAReadableSize) {
    // 200 rows of 24px make 4800px, far taller than a sheet holds even at 0.6 scale, so the page
    // must print at its own size over several sheets.
    constexpr int kRows = 200;
    std::string table = "<table cellspacing=0>";
    std::string boxes;
    for (int row = 1; row <= kRows; ++row) {
        table += "<tr><td style=\"height:24px;font:16px Arial\">R" + std::to_string(row) +
                 "</td><td style=\"font:16px Arial\">value " + std::to_string(row * 7) +
                 "</td></tr>";
        // The same rows as absolutely placed spans 18pt apart, for the second case.
        boxes += "<span style=\"position:absolute;top:" + std::to_string(20 + row * 18) +
                 "pt;left:36pt;font:16px Arial\">R" + std::to_string(row) + "</span>\r\n";
    }
    const std::string second = "<span style=\"font:16px Arial\">Second</span>";
    struct Case {
        const char* name;
        std::string report;
    };
    // The table case and the placed-box case each make two report pages: the 200 rows, then a
    // short page reading Second.
    const Case cases[] = {
        {"table", fixtures::htmlPrologue() + fixtures::kHeadMark + table + "</table>" +
                      fixtures::kFootMark + "\r\n" + fixtures::kHeadMark + second +
                      fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n"},
        {"placed boxes",
         fixtures::cssPrologue() + fixtures::positionedDiv(0, fixtures::kHeadMark) + boxes +
             fixtures::positionedDiv(20 + kRows * 18 + 30, fixtures::kFootMark) +
             fixtures::positionedDiv(4000, fixtures::kHeadMark + second) +
             fixtures::positionedDiv(4100, fixtures::kFootMark) + "</body>\r\n</html>\r\n"},
    };
    m_window->view().SetMyPageSetup("Page &p of &P", "", "0.5", "0.5", "0.5", "0.5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadReport(c.report);
        // The marks must split each report into exactly two pages before printing.
        ASSERT_EQ(m_doc.report().GetPageCount(), 2);
        const std::string pdf = printPages(1, 2);
        ASSERT_FALSE(pdf.empty());
        const int sheets = pdfPages(pdf);
        // A range of sheets rather than one count: the long page takes several and Second takes
        // the last.
        EXPECT_GE(sheets, 5);
        EXPECT_LE(sheets, 7);
        std::string all;
        for (int row = 1; row <= kRows; ++row)
            all += (row > 1 ? " R" : "R") + std::to_string(row) + ":1";
        // Every row appears exactly once: none cut in half and repeated, none lost at a sheet
        // boundary.
        EXPECT_EQ(rowCounts(pdf, kRows), all);
        // As large as on a page that fits its sheet unscaled.
        const double full = wordHeight(pdf, sheets, "Second");
        ASSERT_GT(full, 5);
        EXPECT_NEAR(wordHeight(pdf, 1, "R1") / full, 1, 0.03);
        for (int sheet = 1; sheet < sheets; ++sheet) {
            const std::string text = sheetText(pdf, sheet);
            // Every sheet of the long page names report page 1 of 2 in its header and none carries
            // the second page.
            EXPECT_NE(text.find("Page 1 of 2"), std::string::npos) << sheet << ": " << text;
            EXPECT_EQ(text.find("Second"), std::string::npos) << sheet;
        }
        EXPECT_NE(sheetText(pdf, sheets).find("Page 2 of 2"), std::string::npos);
    }
}

// A page that would take more sheets than a print is given is not printed, and the print says
// why instead of failing later.
TEST_F(PrintEndToEndTest, APageTooLargeToPrintIsSaidSo) {
    // One row 240000px tall; at about 1088px a sheet that comes to roughly 220 sheets, over the
    // 200 one print takes, so the error begins "about 2".
    loadReport(fixtures::htmlPrologue() + fixtures::kHeadMark +
               "<table><tr><td>Top</td></tr><tr><td style=\"height:240000px\">Tall</td></tr>"
               "</table>" +
               fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n");
    const std::vector<int> before = m_server->receivedJobs();
    std::string html;
    m_doc.report().GetPage(1, 1, html, true);
    RecordingReceiver receiver;
    // PrintHtml still accepts the task; the refusal arrives through the receiver as failed, with
    // the page count 1.
    ASSERT_TRUE(m_window->view().PrintHtml(html, "print 1 1", &receiver, 1, 1));
    waitUntil([&] { return !receiver.reports.empty(); }, "the print task to be reported");
    EXPECT_EQ(receiver.reports, std::vector<std::string>{"print 1 1|failed|1"});
    const std::string error = m_window->view().lastPrintError();
    // rfind at position 0 checks that the error starts with this text.
    EXPECT_EQ(error.rfind("Page 1 is too large to print: it would take about 2", 0), 0u) << error;
    EXPECT_NE(error.find(" sheets, and one print takes at most 200"), std::string::npos) << error;
    // No job may have reached the server.
    EXPECT_EQ(m_server->receivedJobs(), before);
}

// A page of many rows far beyond what one print takes is refused, named with the sheets it
// would take.
TEST_F(PrintEndToEndTest, APageOfTooManyRowsIsRefusedNamingItsSheets) {
    // 9000 rows of 40px make 360000px, far beyond 200 sheets.
    constexpr int kRows = 9000;
    std::string table = "<table style=\"width:300px\">";
    for (int row = 1; row <= kRows; ++row) {
        table += "<tr><td style=\"height:40px\">Region " + std::to_string(row) + "</td><td>" +
                 std::to_string(row * 7) + ".00</td></tr>";
    }
    // A list of one report, run through the same steps by the loop below.
    const std::string reports[] = {
        fixtures::htmlPrologue() + fixtures::kHeadMark + table + "</table>" + fixtures::kFootMark +
            "\r\n</body>\r\n</html>\r\n",
    };
    for (const std::string& report : reports) {
        loadReport(report);
        const std::vector<int> before = m_server->receivedJobs();
        std::string html;
        m_doc.report().GetPage(1, 1, html, true);
        RecordingReceiver receiver;
        ASSERT_TRUE(m_window->view().PrintHtml(html, "print 1 1", &receiver, 1, 1));
        waitUntil([&] { return !receiver.reports.empty(); }, "the print task to be reported");
        EXPECT_EQ(receiver.reports, std::vector<std::string>{"print 1 1|failed|1"});
        const std::string error = m_window->view().lastPrintError();
        int sheets = 0;
        // sscanf reads the sheet count out of the message; it must be a number above the limit of
        // 200.
        EXPECT_EQ(std::sscanf(error.c_str(), "Page 1 is too large to print: it would take about %d",
                              &sheets),
                  1)
            << error;
        EXPECT_GT(sheets, 200) << error;
        EXPECT_NE(error.find(" sheets, and one print takes at most 200"), std::string::npos)
            << error;
        EXPECT_EQ(m_server->receivedJobs(), before);
    }
}

// A report's own print style sheet decides how its pages are measured: a page whose print font
// is larger prints whole, exactly as the same page with that font on the screen.
TEST_F(PrintEndToEndTest, PagesAreMeasuredWithTheReportsPrintStyles) {
    std::string rows;
    for (int row = 1; row <= 32; ++row)
        rows += "<tr><td>R" + std::to_string(row) + "</td><td>" + std::to_string(row * 130) +
                ".00</td></tr>";
    // Builds the same page with head inserted before </head>: 32 numbered rows, a Region/total row
    // and an End of report paragraph.
    const auto report = [&](const std::string& head) {
        std::string prologue = fixtures::htmlPrologue();
        prologue.insert(prologue.find("</head>"), head);
        return prologue + fixtures::kHeadMark + "<table>" + rows +
               "<tr><td>Region</td><td>total</td></tr></table><p>End of report</p>" +
               fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n";
    };
    const std::string screen = "td, p { font: 10pt Arial } td { padding: 6px }";
    const std::string large = "td, p { font: 16pt Arial } td { padding: 6px }";
    // Linked sheet for the third case, written beside fit.htm, with the large font for print only.
    m_dir.write("print.css", screen + " @media print { " + large + " }");
    struct Case {
        const char* name;
        std::string head;
    };
    // The first three give the large font only for print; the fourth gives it to all media and
    // overrides it for screen. Each must print like the baseline.
    const Case cases[] = {
        {"media rule", "<style>" + screen + " @media print { " + large + " }</style>"},
        {"print style element",
         "<style>" + screen + "</style><style media=\"print\">" + large + "</style>"},
        {"linked sheet", "<link rel=\"stylesheet\" type=\"text/css\" href=\"print.css\">"},
        {"screen-only style",
         "<style>" + large + "</style><style media=\"screen\">" + screen + "</style>"},
    };
    // Baseline: the large font for every medium, whose sheet count and row height the cases must
    // match.
    loadReport(report("<style>" + large + "</style>"));
    const std::string same = printPages(1, 1);
    ASSERT_FALSE(same.empty());
    const int sheets = pdfPages(same);
    // Read before the loop, since each later printPages writes job.pdf again.
    const double height = wordHeight(same, 1, "R1");
    ASSERT_GT(height, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadReport(report(c.head));
        const std::string pdf = printPages(1, 1);
        ASSERT_FALSE(pdf.empty());
        EXPECT_EQ(pdfPages(pdf), sheets);
        std::string all;
        for (int row = 1; row <= 32; ++row)
            all += (row > 1 ? " R" : "R") + std::to_string(row) + ":1";
        // Each row once, with total and End of report present: the page was measured in print
        // fonts and nothing was cut off its end.
        EXPECT_EQ(rowCounts(pdf, 32), all);
        const std::string text = run("pdftotext '" + pdf + "' -");
        EXPECT_NE(text.find("total"), std::string::npos) << text;
        EXPECT_NE(text.find("End of report"), std::string::npos) << text;
        // R1 within 2 % of the baseline height: the same print size as the baseline.
        EXPECT_NEAR(wordHeight(pdf, 1, "R1") / height, 1, 0.02);
    }
}

TEST_F(PrintEndToEndTest, ShowingAPageWhileAPrintIsArmedIsRefused) {
    std::string html;
    m_doc.report().GetPage(2, 3, html, true);
    RecordingReceiver receiver;
    // A task for pages 2 and 3 is started; a show command right after must be refused while it is
    // armed.
    ASSERT_TRUE(m_window->view().PrintHtml(html, "print 2 3", &receiver, 2, 2));
    // RunCommand returns 1 and the user is shown the message below.
    EXPECT_EQ(m_window->frame().RunCommand("show 1"), 1);
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{
                                 "previous print task is not finished ,please try again later"});
    // Waits for the task to end so it finishes before the fixture closes the window.
    waitUntil([&] { return !receiver.reports.empty(); }, "the print task to be reported");
}

// The page setup shows the current paper, orientation and margins, and what is chosen there is
// what the print takes.
TEST_F(PrintEndToEndTest, PageSetupDialogShowsTheCurrentChoiceAndKeepsIt) {
    std::string printerOut, paperOut, list;
    int orientation = 1;
    bool printerSet, paperSet, dialogNeeded;
    // Sets Legal with orientation 1 on the default printer; landscape is what the dialog must then
    // show.
    ASSERT_TRUE(m_window->view().CallPrintSetup("Legal", "", printerOut, paperOut, orientation,
                                                printerSet, paperSet, dialogNeeded, list));
    // Margins go left, right, top, bottom; 0,25 with a comma is shown as 0.25.
    m_window->view().SetMyPageSetup("", "", "0.5", "0,25", "0", "1");
    QString shownPaper;
    bool shownLandscape = false;
    std::vector<double> shownMargins;
    // ShowPageSetupDialog runs the dialog modally and blocks, so this zero-delay timer runs inside
    // its event loop to read and change the dialog; an ASSERT in it leaves only the lambda.
    QTimer::singleShot(0, [&] {
        waitUntil([] { return QApplication::activeModalWidget() != nullptr; },
                  "the page setup dialog to open");
        auto* dialog = qobject_cast<PrintSettingDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownPaper = dialog->paperBox()->currentText();
        shownLandscape = dialog->landscapeButton()->isChecked();
        for (int i = 0; i < 4; ++i)
            shownMargins.push_back(dialog->marginBox(i)->value());
        // Picks A3 and a left margin of 1.18, then accepts.
        dialog->paperBox()->setCurrentIndex(dialog->paperBox()->findText("A3"));
        dialog->marginBox(0)->setValue(1.18);
        dialog->accept();
    });
    EXPECT_TRUE(m_window->view().ShowPageSetupDialog());
    EXPECT_EQ(shownPaper, QStringLiteral("Legal"));
    EXPECT_TRUE(shownLandscape);
    EXPECT_EQ(shownMargins, (std::vector<double>{0.5, 0.25, 0, 1}));
    // The dialog's paper reached the print driver and the orientation stayed; in the view only the
    // left margin changed.
    EXPECT_EQ(m_window->printDriver().paper(), "A3");
    EXPECT_EQ(m_window->printDriver().orientation(), 1);
    EXPECT_EQ(m_window->view().marginLeft(), "1.18");
    EXPECT_EQ(m_window->view().marginRight(), "0.25");
}

// A page wider than the sheet prints zoomed to the sheet's width over as many sheets as its rows
// fill: every row once, and no sheet without one, however long the page.
TEST_F(PrintEndToEndTest, AZoomedLongPageEndsOnItsLastRow) {
    m_window->view().SetMyPageSetup("Page &p of &P", "", "0.5", "0.5", "0.5", "0.5");
    // 940px is wider than the sheet, so the page prints zoomed to width; 200 and 1500 rows check
    // that its end is found however long it is.
    for (const int rows : {200, 1500}) {
        SCOPED_TRACE(rows);
        std::string table = "<table cellspacing=0 style=\"width:940px\">";
        for (int row = 1; row <= rows; ++row)
            table += "<tr><td style=\"font:13px Arial\">R" + std::to_string(row) +
                     "</td><td style=\"font:13px Arial\">" + std::to_string(row * 13) +
                     ".00</td></tr>";
        loadReport(fixtures::htmlPrologue() + fixtures::kHeadMark + table + "</table>" +
                   fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n");
        const std::string pdf = printPages(1, 1);
        ASSERT_FALSE(pdf.empty());
        std::string all;
        for (int row = 1; row <= rows; ++row)
            all += (row > 1 ? " R" : "R") + std::to_string(row) + ":1";
        EXPECT_EQ(rowCounts(pdf, rows), all);
        const int sheets = pdfPages(pdf);
        EXPECT_GE(sheets, 2);
        for (int sheet = 1; sheet <= sheets; ++sheet) {
            const std::string text = sheetText(pdf, sheet);
            // Each sheet carries some amount ending .00, so no sheet is blank or holds only the
            // header.
            EXPECT_NE(text.find(".00"), std::string::npos) << "sheet " << sheet << ": " << text;
        }
    }
}

// Lines placed a little closer than their boxes are tall are cut between lines, never through
// one, and the title stays on the first sheet with the first lines.
TEST_F(PrintEndToEndTest, OverlappingPlacedLinesAreCutBetweenLines) {
    constexpr int kLines = 180;
    struct Case {
        const char* name;
        double pitchPt;
        double boxPx;
    };
    // 10.4 pt is 13.87 px: boxes 0.7 px taller than the pitch, as tall, and shorter.
    const Case cases[] = {
        {"overlapping", 10.4, 14.57}, {"touching", 10.4, 13.87}, {"apart", 10.4, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The title sits above the lines at 12pt; line n is placed at 40 + n * 10.4 pt with the
        // case's line height.
        std::string text = fixtures::cssPrologue() +
                           fixtures::positionedDiv(0, fixtures::kHeadMark) +
                           "<span style=\"position:absolute;top:12pt;left:36pt;font:bold 14pt "
                           "Arial\">Quarterly sales</span>\r\n";
        char style[160];
        for (int line = 1; line <= kLines; ++line) {
            std::snprintf(style, sizeof style,
                          "position:absolute;top:%.2fpt;left:36pt;font:10pt Arial;"
                          "line-height:%.2fpx",
                          40 + line * c.pitchPt, c.boxPx);
            text += "<span style=\"" + std::string(style) + "\">R" + std::to_string(line) +
                    " amount " + std::to_string(line * 37) + ".25</span>\r\n";
        }
        // The foot mark goes below the last line at 60 + 180 * 10.4, cast to 1932.
        loadReport(text +
                   fixtures::positionedDiv(static_cast<int>(60 + kLines * c.pitchPt),
                                           fixtures::kFootMark) +
                   "</body>\r\n</html>\r\n");
        const std::string pdf = printPages(1, 1);
        ASSERT_FALSE(pdf.empty());
        EXPECT_GE(pdfPages(pdf), 2);
        std::string all;
        for (int line = 1; line <= kLines; ++line)
            all += (line > 1 ? " R" : "R") + std::to_string(line) + ":1";
        // Each R label once: no line was cut through and printed on two sheets.
        EXPECT_EQ(rowCounts(pdf, kLines), all);
        const std::string whole = run("pdftotext '" + pdf + "' -");
        for (int line = 1; line <= kLines; ++line) {
            const std::string amount = "amount " + std::to_string(line * 37) + ".25";
            const auto at = whole.find(amount);
            EXPECT_NE(at, std::string::npos) << amount;
            // Each amount, unique to its line, appears exactly once in the whole PDF.
            EXPECT_EQ(at, whole.rfind(amount)) << amount;
        }
        const std::string first = sheetText(pdf, 1);
        EXPECT_NE(first.find("Quarterly sales"), std::string::npos) << first;
        EXPECT_NE(first.find("R1 "), std::string::npos) << first;
        // R1, R40 and the title on the first sheet: it holds at least the first 40 lines; the
        // trailing space keeps R1 from matching R10 and the like.
        EXPECT_NE(first.find("R40 "), std::string::npos) << first;
    }
}

// A report's own page size and margins do not change the paper: its pages print on the sheet the
// user chose, the one the printer is given, each measured for it.
TEST_F(PrintEndToEndTest, AReportsPageRuleLeavesTheChosenSheet) {
    // Linked sheet for the fourth rule, asking for A3 landscape with 30mm margins.
    m_dir.write("page.css", "@page { size: A3 landscape; margin: 30mm }");
    // Each rule asks for another size or orientation; the printed sheets must still be the default
    // queue's A4 portrait.
    const std::string rules[] = {
        "<style>@page { size: landscape }</style>",
        "<style>@page { size: A3 landscape; margin: 30mm }</style>",
        "<style>@media print { @page { size: 200mm 100mm !important } }</style>",
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"page.css\">",
    };
    std::string rows;
    for (int row = 1; row <= 40; ++row)
        rows += "<tr><td>R" + std::to_string(row) + "</td><td>" + std::to_string(row * 11) +
                ".00</td></tr>";
    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule);
        std::string prologue = fixtures::htmlPrologue();
        prologue.insert(prologue.find("</head>"), rule);
        std::string text = prologue;
        // Two identical pages of 40 rows, 700px wide.
        for (int page = 1; page <= 2; ++page)
            text += fixtures::kHeadMark + "<table style=\"width:700px\">" + rows + "</table>" +
                    fixtures::kFootMark + "\r\n";
        loadReport(text + "</body>\r\n</html>\r\n");
        const std::string pdf = printPages(1, 2);
        ASSERT_FALSE(pdf.empty());
        const std::string info = run("pdfinfo '" + pdf + "'");
        EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
        double width = 0, height = 0;
        const auto size = info.find("Page size:");
        ASSERT_NE(size, std::string::npos) << info;
        ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
        EXPECT_NEAR(width, 595.3, 1.5);
        EXPECT_NEAR(height, 841.9, 1.5);
        for (int sheet = 1; sheet <= 2; ++sheet) {
            const std::string own = sheetText(pdf, sheet);
            // R40, the last row, on each sheet: each page was measured for A4 and fits its own
            // sheet.
            EXPECT_NE(own.find("R40"), std::string::npos) << sheet << ": " << own;
        }
    }
}

// One word from pdftotext -bbox with the corners of its box in points.
struct WordBox {
    std::string word;
    double xMin, yMin, xMax, yMax;
};

// The words pdftotext finds on a sheet with their boxes, in its reading order.
std::vector<WordBox> wordBoxes(const std::string& pdf, int sheet) {
    const std::string page = std::to_string(sheet);
    const std::string boxes =
        run("pdftotext -bbox -f " + page + " -l " + page + " '" + pdf + "' -");
    std::vector<WordBox> words;
    // Visits every <word tag on the sheet in output order; a tag whose box can't be parsed is
    // skipped.
    for (auto at = boxes.find("<word "); at != std::string::npos;
         at = boxes.find("<word ", at + 1)) {
        WordBox w{};
        if (std::sscanf(boxes.c_str() + at,
                        "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.xMin,
                        &w.yMin, &w.xMax, &w.yMax) != 4)
            continue;
        // The text runs from after the tag's > to the next </word>.
        const auto open = boxes.find('>', at) + 1;
        w.word = boxes.substr(open, boxes.find("</word>", open) - open);
        words.push_back(w);
    }
    return words;
}

// Header parts longer than their room are shortened with an ellipsis: none covers another or
// the page number, and every one stays between the margins.
TEST_F(PrintEndToEndTest, HeaderPartsKeepToTheirRoom) {
    // 30 words, each Region plus a number, far longer than any header part's room.
    std::string longText;
    for (int word = 1; word <= 30; ++word)
        longText += "Region" + std::to_string(word) + " ";
    // Long texts in the left, middle or right part, or across parts, with and without the page
    // number.
    const std::string headers[] = {
        longText + "&bPage &p of &P&b" + longText,
        longText + "&b&bPage &p of &P",
        "Page &p of &P&b&b" + longText,
        longText + "&b" + longText + "&bPage &p of &P",
        longText + longText,
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        m_window->view().SetMyPageSetup(header, "", "0.5", "0.5", "0.5", "0.5");
        const std::string pdf = printPagesTwoAndThree();
        ASSERT_FALSE(pdf.empty());
        std::vector<WordBox> line;
        for (const WordBox& w : wordBoxes(pdf, 1)) {
            // Words whose box ends above 40pt are the header line at the top of the sheet.
            if (w.yMax < 40)
                line.push_back(w);
        }
        ASSERT_FALSE(line.empty());
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i].word + " ";
            // 36pt on each side is the room left by the 0.5 margins, with a point of slack for
            // rounding.
            EXPECT_GE(line[i].xMin, 36 - 1) << line[i].word;
            EXPECT_LE(line[i].xMax, 595.3 - 36 + 1) << line[i].word;
            for (std::size_t j = 0; j < i; ++j) {
                // No two words may overlap by more than half a point across the line.
                EXPECT_TRUE(line[i].xMin >= line[j].xMax - 0.5 ||
                            line[j].xMin >= line[i].xMax - 0.5)
                    << line[j].word << " and " << line[i].word;
            }
        }
        if (header.find("&p") != std::string::npos) {
            EXPECT_NE(text.find("Page 2 of 3"), std::string::npos) << text;
        }
        // Each header is too long for its room, so the shortening mark must appear.
        EXPECT_NE(text.find("\xe2\x80\xa6"), std::string::npos) << text;
        // Shortening keeps a part's start, so the first word stays.
        EXPECT_NE(text.find("Region1 "), std::string::npos) << text;
    }
}

// My Page Setup on its own.
class MyPageSetupTest : public ::testing::Test {
protected:
    CFoliantDoc m_doc;
    FakeBrowser m_browser;
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    // Declared last, so it is constructed after the document, browser, UI and settings it is
    // given; reordering the members would hand it members not yet constructed.
    CFoliantView m_view{m_doc, m_browser, m_ui, m_settings};
};

TEST_F(MyPageSetupTest, NumbersPassAndTheValuesGoToTheView) {
    // OnOK checks and applies the fields; no message and an Accepted result mean all of them
    // passed.
    MyPageSetup dialog(m_view, m_settings, m_ui);
    dialog.show();
    dialog.headerEdit()->setText("&w&bPage &p of &P");
    dialog.marginEdit(0)->setText("1.5");
    dialog.marginEdit(3)->setText("0,25");
    dialog.OnOK();
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(m_view.header(), "&w&bPage &p of &P");
    EXPECT_EQ(m_view.marginLeft(), "1.5");
    // A decimal comma is accepted and stored as typed; the untouched top margin reads 0.
    EXPECT_EQ(m_view.marginBottom(), "0,25");
    EXPECT_EQ(m_view.marginTop(), "0");
}

// Characters that no installed font holds are named when the header or footer is set, instead
// of printing as U+FFFD without a word.
TEST_F(MyPageSetupTest, CharactersNoFontHoldsAreNamed) {
    // No message when every character has a font; otherwise one message naming each missing
    // character with its code point, each only once, in order of first use.
    const struct {
        QString header;
        QString footer;
        std::vector<std::string> messages;
    } cases[] = {
        {QStringLiteral("&w&bPage &p of &P"),
         QStringLiteral("Ums\u00e4tze \u20ac \u65e5\u672c"),
         {}},
        {QStringLiteral("Sales \u0378&bPage &p"),
         QString(),
         {"No installed font holds these characters of the header or footer, which print as "
          "\xef\xbf\xbd: \xcd\xb8 (U+0378)"}},
        {QStringLiteral("A\u0378B\u0378"),
         QStringLiteral("&d ") + QString::fromUcs4(U"\U0010FFFD"),
         {"No installed font holds these characters of the header or footer, which print as "
          "\xef\xbf\xbd: \xcd\xb8 (U+0378), \xf4\x8f\xbf\xbd (U+10FFFD)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        m_ui.messages.clear();
        MyPageSetup dialog(m_view, m_settings, m_ui);
        dialog.show();
        dialog.headerEdit()->setText(c.header);
        dialog.footerEdit()->setText(c.footer);
        // The dialog accepts even when it warns, and the header is set as typed.
        dialog.OnOK();
        EXPECT_EQ(m_ui.messages, c.messages);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(m_view.header(), c.header.toStdString());
    }
}

TEST_F(MyPageSetupTest, LongTextsAreCutBetweenCharacters) {
    MyPageSetup dialog(m_view, m_settings, m_ui);
    dialog.show();
    // 239 characters of two bytes each: the 239 bytes the text may hold end inside one.
    dialog.headerEdit()->setText(QString(239, QChar(0xE9)));
    // The footer is one ASCII byte and 120 three-byte characters: 1 + 79 * 3 = 238 bytes fit and
    // an 80th would reach 241; the header keeps 119 * 2 = 238, since a 120th would end at 240.
    dialog.footerEdit()->setText(QStringLiteral("a") + QString(120, QChar(0x20AC)));
    dialog.OnOK();
    std::string e;
    for (int i = 0; i < 119; ++i)
        e += "\xc3\xa9";
    EXPECT_EQ(m_view.header(), e);
    std::string euros = "a";
    for (int i = 0; i < 79; ++i)
        euros += "\xe2\x82\xac";
    EXPECT_EQ(m_view.footer(), euros);
    // Saving as default stores the header already cut.
    dialog.saveAsDefaultButton()->click();
    EXPECT_EQ(readStringSetting(m_settings, kHeaderValue), e);
}

TEST_F(MyPageSetupTest, AMarginThatIsNoNumberIsRefusedWithFocusAndSelection) {
    MyPageSetup dialog(m_view, m_settings, m_ui);
    dialog.show();
    // Making the dialog the active window lets focusWidget report the field OnOK focuses.
    QApplication::setActiveWindow(&dialog);
    dialog.marginEdit(2)->setText("1.5in");
    dialog.OnOK();
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Please input number"});
    // A refused margin keeps the dialog open and the view's top margin unchanged.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), dialog.marginEdit(2));
    EXPECT_EQ(dialog.marginEdit(2)->selectedText(), QStringLiteral("1.5in"));
    EXPECT_EQ(m_view.marginTop(), "0");
}

TEST_F(MyPageSetupTest, AMarginOutsideASheetIsRefused) {
    // Right margins from 0 to 4 are taken, with comma or point; below 0 or above 4 is refused with
    // the range message.
    const std::pair<const char*, bool> cases[] = {
        {"-1", false}, {"99", false}, {"4,5", false}, {"-0.1", false},
        {"4", true},   {"0", true},   {"3,75", true},
    };
    for (const auto& [text, taken] : cases) {
        SCOPED_TRACE(text);
        m_ui.messages.clear();
        MyPageSetup dialog(m_view, m_settings, m_ui);
        dialog.show();
        dialog.marginEdit(1)->setText(QString::fromLatin1(text));
        dialog.OnOK();
        EXPECT_EQ(m_ui.messages, taken
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{MyPageSetup::kMarginRangeMessage});
        EXPECT_EQ(dialog.isVisible(), !taken);
        EXPECT_EQ(m_view.marginRight(), taken ? text : "0");
        // Resets the view so the next case's right margin starts at 0 again.
        m_view.SetMyPageSetup("", "", "0", "0", "0", "0");
    }
}

TEST_F(MyPageSetupTest, SaveAsDefaultStoresWhatLoadMyPageSetupReads) {
    MyPageSetup dialog(m_view, m_settings, m_ui);
    dialog.show();
    dialog.headerEdit()->setText("&u");
    dialog.footerEdit()->setText("&d &t");
    const char* margins[] = {"0.1", "0.2", "0.3", "0.4"};
    for (int i = 0; i < 4; ++i)
        dialog.marginEdit(i)->setText(margins[i]);
    // Save as default writes settings but keeps the dialog open and leaves the view's current
    // header empty.
    dialog.saveAsDefaultButton()->click();
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(m_view.header(), "");

    // A fresh view built on the same settings reads the saved values when constructed.
    CFoliantView fresh(m_doc, m_browser, m_ui, m_settings);
    EXPECT_EQ(fresh.header(), "&u");
    EXPECT_EQ(fresh.footer(), "&d &t");
    EXPECT_EQ(fresh.marginLeft(), "0.1");
    EXPECT_EQ(fresh.marginRight(), "0.2");
    EXPECT_EQ(fresh.marginTop(), "0.3");
    EXPECT_EQ(fresh.marginBottom(), "0.4");
}

TEST_F(MyPageSetupTest, AFailedSaveSaysSoAndTheDialogStays) {
    // Every settings write now fails with the given text.
    m_settings.failWrites("disk full");
    MyPageSetup dialog(m_view, m_settings, m_ui);
    dialog.show();
    dialog.saveAsDefaultButton()->click();
    // The failure shows this message, and the dialog stays open for another try.
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Failed to modify My Page Setup properties"});
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace paginor
