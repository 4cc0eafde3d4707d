/*
 * Checks how CReportCore turns page ranges of a loaded report into documents, files and runs,
 * using fixture and generated reports written to a temporary folder. Each expected document is
 * built here as the core's head, the page texts joined with nothing between them, and the trailer;
 * the result of GetPage or OutputToHtmlFile is compared with it. outcomeOf turns a thrown
 * ReportError into its code and the text the core stored, so many failing calls can be checked in
 * one loop. folderEntries after file output shows that no other file is left in the folder. The
 * PageBlocks tests share one 70000-page report, which is written and loaded once for the suite.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/report_core.h"
#include "platform/file.h"
#include "platform/sys_error.h"
#include "report_fixtures.h"
#include "temp_dir.h"
#include "tests/support/report_generator.h"

namespace paginor {
namespace {

using fixtures::kFootMark;
using fixtures::kHeadMark;
using Runs = std::vector<tagPageRun>;

// A code of 0 with an empty message means the call returned without throwing.
struct Outcome {
    std::int32_t code = 0;
    std::string message;
};

// Only ReportError is caught, so any other exception still fails the test. The message is read
// from the core after the throw, so it checks the text the core stored for the failure.
Outcome outcomeOf(CReportCore& core, const std::function<void()>& call) {
    try {
        call();
    } catch (const ReportError& error) {
        return {error.code(), core.GetErrorText()};
    }
    return {};
}

::testing::AssertionResult loaded(CReportCore& core, const std::string& path) {
    // Returning an AssertionResult lets ASSERT_TRUE(loaded(...)) print the core's own error text
    // when Init throws.
    try {
        core.Init(path, nullptr, true, nullptr, nullptr, nullptr);
    } catch (const ReportError&) {
        return ::testing::AssertionFailure() << core.GetErrorText();
    }
    return ::testing::AssertionSuccess();
}

// Entries that cannot be read give an empty list. "." and ".." are dropped and the names are
// sorted, so a whole folder can be compared with one fixed, sorted vector.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A failed read is recorded as a non-fatal expectation carrying the error, and the test goes on
// with whatever text holds.
std::string fileText(const std::string& path) {
    std::string text;
    std::string error;
    EXPECT_TRUE(readWholeFile(path, text, error)) << error;
    return text;
}

// A fixture page as the report holds it: from its first '<' to the '>' that ends it.
std::string pageText(const std::string& fixturePage) {
    // Drops the fixture page's last two characters, which follow its closing '>'.
    return fixturePage.substr(0, fixturePage.size() - 2);
}

// The core's head comes first, then each page's text with nothing between pages, then kTrailer.
std::string documentOf(const CReportCore& core, const std::vector<std::string>& pages) {
    std::string document = core.head();
    for (const std::string& page : pages) {
        document += page;
    }
    return document + CReportCore::kTrailer;
}

// Pages p1..p2, both included, are taken as the fixture gives them. For example, 2..3 gives head +
// page 2 + page 3 + trailer. HTML pages are never rebased, unlike HTMLCSS pages.
std::string htmlDocument(const CReportCore& core, int p1, int p2) {
    std::vector<std::string> pages;
    for (int p = p1; p <= p2; ++p) {
        pages.push_back(pageText(fixtures::markedHtmlPage(p)));
    }
    return documentOf(core, pages);
}

// A positioned box; an empty top leaves the TOP out.
std::string box(const std::string& tag, const std::string& top, const std::string& inner,
                const std::string& extra = "") {
    // For example, box("span", "20", "Row") gives <span style="position:absolute; top:20pt;
    // left:0pt">Row</span>. extra goes inside the style after left:0pt, so "; width:10pt" yields
    // "left:0pt; width:10pt".
    const std::string place = top.empty() ? "" : "top:" + top + "pt; ";
    return "<" + tag + " style=\"position:absolute; " + place + "left:0pt" + extra + "\">" + inner +
           "</" + tag + ">";
}

// A marked page: the head-mark div, one row, the foot-mark div, with these TOP texts.
std::string cssPage(const std::vector<std::string>& tops, const std::string& footExtra = "") {
    // tops must hold three texts: for the head-mark div, the row span and the foot-mark div, in
    // that order. footExtra reaches only the foot-mark div. CRLF separates the three boxes.
    return box("div", tops[0], kHeadMark) + "\r\n" + box("span", tops[1], "Row") + "\r\n" +
           box("div", tops[2], kFootMark, footExtra);
}

std::string cssReport(const std::vector<std::string>& pages) {
    // Every page is followed by CRLF, and the closing body and html tags end the report.
    std::string text = fixtures::cssPrologue();
    for (const std::string& page : pages) {
        text += page + "\r\n";
    }
    return text + "</body>\r\n</html>\r\n";
}

// Pages 20000 TOP units apart, page i ending lastOffsets[i] below its top.
std::string tallCssReport(const std::vector<int>& lastOffsets) {
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < lastOffsets.size(); ++i) {
        // Page i has its head at i*20000, its row 20 below that and its foot lastOffsets[i] below.
        // For example, with offsets {15000, 15000}, page 2 gets the TOPs 20000, 20020 and 35000.
        const int top = static_cast<int>(i) * 20000;
        pages.push_back(cssPage(
            {std::to_string(top), std::to_string(top + 20), std::to_string(top + lastOffsets[i])}));
    }
    return cssReport(pages);
}

// Bytes 33..127 outside tags.
std::int32_t visibleBytes(const std::string& text) {
    // A '<' starts a tag and a '>' ends it, so bytes inside tags are skipped, including the
    // brackets and whole comments. Spaces, CR, LF and bytes of 128 and above are not counted
    // anywhere.
    std::int32_t count = 0;
    bool inTag = false;
    for (char c : text) {
        if (c == '<' || c == '>') {
            inTag = c == '<';
        } else if (!inTag && static_cast<unsigned char>(c) >= 33 &&
                   static_cast<unsigned char>(c) <= 127) {
            ++count;
        }
    }
    return count;
}

// The text every bad range gives on the three-page reports. The upper page number in it is the
// report's page count.
const std::string kRangeText =
    "Page number should between 1 and 3 , and the first one should less than the second one";

// Each range operation must throw -1 with kRangeText for every bad range, on both an HTML and an
// HTMLCSS report. On a core that was never loaded, it must throw 5.
TEST(PageRange, RefusesBadRangesAndUnloadedReports) {
    TempDir dir;
    const std::string out = dir.path() + "/out.htm";
    // name feeds SCOPED_TRACE. call runs one operation on the given core and range.
    struct Operation {
        const char* name;
        std::function<void(CReportCore&, int, int)> call;
    };
    const std::vector<Operation> operations = {
        {"GetPage",
         [](CReportCore& core, int p1, int p2) {
             std::string document;
             core.GetPage(p1, p2, document, false);
         }},
        {"SplitPageRange",
         [](CReportCore& core, int p1, int p2) {
             Runs runs;
             core.SplitPageRange(p1, p2, runs);
         }},
        {"SplitRunByHeight",
         [](CReportCore& core, int p1, int p2) {
             Runs runs;
             core.SplitRunByHeight(p1, p2, runs);
         }},
        {"GetPagesInRanges",
         [](CReportCore& core, int p1, int p2) { core.GetPagesInRanges(p1, p2); }},
        {"OutputToHtmlFile",
         [&out](CReportCore& core, int p1, int p2) { core.OutputToHtmlFile(p1, p2, out); }},
        {"CheckPageRange", [](CReportCore& core, int p1, int p2) { core.CheckPageRange(p1, p2); }},
    };
    // The cases are reversed, a first page of 0, a last page past page 3, reversed inside the
    // report, and both pages negative.
    const std::vector<std::pair<int, int>> badRanges = {{10, 5}, {0, 2}, {2, 4}, {3, 2}, {-3, -1}};

    CReportCore unloaded;
    CReportCore html;
    CReportCore css;
    ASSERT_TRUE(loaded(html, dir.write("r.htm", fixtures::markedHtmlReport(3))));
    ASSERT_TRUE(loaded(css, dir.write("c.htm", fixtures::markedCssReport(3))));
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        // The range 1..1 would be valid on a loaded report, so the 5 can only come from the
        // missing load.
        EXPECT_EQ(outcomeOf(unloaded, [&] { operation.call(unloaded, 1, 1); }).code, 5);
        for (CReportCore* core : {&html, &css}) {
            for (auto [p1, p2] : badRanges) {
                Outcome result = outcomeOf(*core, [&] { operation.call(*core, p1, p2); });
                EXPECT_EQ(result.code, -1) << p1 << ".." << p2;
                EXPECT_EQ(result.message, kRangeText) << p1 << ".." << p2;
            }
        }
    }
    // Only the two reports remain: no refused OutputToHtmlFile left out.htm or any other file
    // behind.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"c.htm", "r.htm"}));
}

TEST(PageRange, HtmlDocumentIsHeadPagesAndTrailer) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("r.htm", fixtures::markedHtmlReport(3))));
    // The buffer starts filled with 70000 'x'. Each GetPage must replace its whole content rather
    // than append to it, and the capacity check shows the buffer is not shrunk.
    std::string document(70000, 'x');
    const std::size_t capacity = document.capacity();
    for (auto [p1, p2] : {std::pair{1, 3}, {2, 2}, {3, 3}, {1, 1}}) {
        EXPECT_EQ(core.GetPage(p1, p2, document, false), 0);
        EXPECT_EQ(document, htmlDocument(core, p1, p2)) << p1 << ".." << p2;
        EXPECT_GE(document.capacity(), capacity);
    }
}

// A run that starts at page 1 keeps the fixture's TOP values unchanged.
TEST(PageRange, CssRunFromPageOneKeepsItsTops) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("c.htm", fixtures::markedCssReport(3))));
    std::string document;
    EXPECT_EQ(core.GetPage(1, 3, document, false), 0);
    EXPECT_EQ(document, documentOf(core, {pageText(fixtures::markedCssPage(1)),
                                          pageText(fixtures::markedCssPage(2)),
                                          pageText(fixtures::markedCssPage(3))}));
}

// The file written for a range must hold exactly what GetPage returns for the same range, for both
// formats and for runs that start at page 1 or page 2.
TEST(PageRange, FileHoldsTheDocumentOfTheRange) {
    TempDir dir;
    struct Case {
        std::string report;
        int p1;
        int p2;
    };
    const std::vector<Case> cases = {
        {fixtures::markedHtmlReport(3), 1, 3},
        {fixtures::markedHtmlReport(3), 2, 3},
        {fixtures::markedCssReport(3), 1, 3},
        {fixtures::markedCssReport(3), 2, 3},
    };
    // The target already holds 100000 bytes, more than any document here. Equal text afterwards
    // shows the file is replaced as a whole, with no old bytes left at its tail.
    const std::string out = dir.write("out.htm", std::string(100000, 'o'));
    for (const Case& c : cases) {
        CReportCore core;
        ASSERT_TRUE(loaded(core, dir.write("r.htm", c.report)));
        EXPECT_EQ(core.OutputToHtmlFile(c.p1, c.p2, out), 0);
        std::string document;
        core.GetPage(c.p1, c.p2, document, false);
        EXPECT_EQ(fileText(out), document) << c.p1 << ".." << c.p2;
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"out.htm", "r.htm"}));
    }
}

// The target is either a directory (EISDIR) or lies in a folder that does not exist (ENOENT).
// Either way the error text names the step, the target and the system's text for that errno.
TEST(PageRange, FailedFileOutputLeavesNothingBehind) {
    TempDir dir;
    const std::string report = dir.write("r.htm", fixtures::markedHtmlReport(3));
    const std::string folder = dir.path() + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    CReportCore core;
    ASSERT_TRUE(loaded(core, report));

    for (auto [target, error] :
         {std::pair{folder, EISDIR}, {dir.path() + "/none/out.htm", ENOENT}}) {
        Outcome result = outcomeOf(core, [&] { core.OutputToHtmlFile(1, 3, target); });
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.message,
                  "Runtime exception[FLC][OTHFOp]:" + target + ": " + systemErrorText(error));
    }
    // Nothing was created beside the report, and nothing was created inside the directory that was
    // given as the target.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder", "r.htm"}));
    EXPECT_TRUE(folderEntries(folder).empty());

    // The report shrinks under the loaded object: page 3 can no longer be read, and the file is
    // named as the cause, for the page shown as for the file written.
    const std::string out = dir.write("out.htm", "old");
    const std::int64_t size = static_cast<std::int64_t>(fileText(report).size());
    // pageTable()[2] is page 3. Cutting the file 10 bytes past that page's start leaves pages 1
    // and 2 whole but page 3 short. The expected text quotes the size the file had when it was
    // loaded.
    ASSERT_EQ(truncate(report.c_str(), core.pageTable()[2].start + 10), 0);
    const std::string cut = "The report file " + report +
                            " was changed or cut on disk after it was opened: it no longer holds "
                            "the " +
                            std::to_string(size) + " bytes it held then. Open the report again.";
    std::string page;
    for (const Outcome& result : {outcomeOf(core, [&] { core.OutputToHtmlFile(1, 3, out); }),
                                  outcomeOf(core, [&] { core.GetPage(3, 3, page, false); })}) {
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.message, cut);
    }
    // The failed output left the existing out.htm with its old content.
    EXPECT_EQ(fileText(out), "old");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder", "out.htm", "r.htm"}));
}

// Moves a file's modification time one second on, as a later write would.
void touchLater(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A report rewritten on disk after it was loaded is not shown, whole or mixed: the page table
// holds offsets of the text that was loaded. A size, a modification time or a file under the
// name that differs tells it.
TEST(PageRange, AnyChangeOfTheReportFileIsNoticedBeforeAPageIsShown) {
    // other replaces "inner" with "outer", five characters for five, so its size equals text's.
    // Only the modification time can show that it changed. The fixture must contain "inner".
    const std::string text = fixtures::markedHtmlReport(3);
    std::string other = text;
    other.replace(other.find("inner"), 5, "outer");
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& folder)> change;
        std::string why;
    } cases[] = {
        {"rewritten at the same size",
         [&](const std::string& path, const std::string&) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
             touchLater(path);
         },
         "it was written again since"},
        {"grown by the next run",
         [&](const std::string& path, const std::string&) {
             // Appending a second copy doubles the size, and the message still quotes the size
             // seen at load.
             std::ofstream(path, std::ios::binary | std::ios::app) << text;
         },
         "it no longer holds the " + std::to_string(text.size()) + " bytes it held then"},
        {"replaced by another file of the same size",
         [&](const std::string& path, const std::string& folder) {
             // The fresh file has the same size as the report and is renamed over it. The message
             // names this as another file standing under the report's name.
             const std::string fresh = folder + "/fresh.htm";
             std::ofstream(fresh, std::ios::binary) << text;
             ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
         },
         "another file now stands under its name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string report = dir.write("r.htm", text);
        CReportCore core;
        ASSERT_TRUE(loaded(core, report));
        std::string page;
        // A page read before the change succeeds, so the later failures come from the change and
        // not from the load.
        ASSERT_EQ(outcomeOf(core, [&] { core.GetPage(1, 1, page, false); }).code, 0);
        c.change(report, dir.path());
        const std::string expected = "The report file " + report +
                                     " was changed or cut on disk after it was opened: " + c.why +
                                     ". Open the report again.";
        // FileChangeText gives the reason without any page being asked for.
        EXPECT_EQ(core.FileChangeText(), expected);
        // GetPage, OutputToHtmlFile and CheckPageRange must all refuse with the same text once the
        // file has changed.
        for (const Outcome& result :
             {outcomeOf(core, [&] { core.GetPage(2, 2, page, false); }),
              outcomeOf(core, [&] { core.OutputToHtmlFile(1, 3, dir.path() + "/out.htm"); }),
              outcomeOf(core, [&] { core.CheckPageRange(1, 3); })}) {
            EXPECT_EQ(result.code, -1);
            EXPECT_EQ(result.message, expected);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.htm"));
    }
}

// The pages' progress reaches the caller, and a cancel request stops the writing between pages
// or before the file takes its name, the target left as it was.
TEST(PageRange, FileOutputReportsProgressAndStopsWhenCancelled) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("r.htm", fixtures::markedHtmlReport(4))));
    const std::string out = dir.path() + "/out.htm";
    // The core reads this flag while writing, and the progress callback sets it from inside
    // OutputToHtmlFile.
    std::atomic<std::int32_t> cancel = 0;
    std::vector<int> shown;
    EXPECT_EQ(core.OutputToHtmlFile(1, 4, out, &cancel, [&](int p) { shown.push_back(p); }), 0);
    // With four pages, progress reaches the callback as 25, 50, 75 and 100 percent, then 0 once
    // the output is done.
    EXPECT_EQ(shown, (std::vector<int>{25, 50, 75, 100, 0}));
    // Cancelling at 50 stops after page 2 of 4. Cancelling at 0 comes after every page is written,
    // before the file takes its name.
    for (const int at : {50, 0}) {
        SCOPED_TRACE(at);
        dir.write("out.htm", "old");
        cancel = 0;
        shown.clear();
        const Outcome result = outcomeOf(core, [&] {
            core.OutputToHtmlFile(1, 4, out, &cancel, [&](int p) {
                shown.push_back(p);
                // Sets the flag once, when the chosen value is shown, and keeps it as it was at
                // every other call.
                cancel = p == at ? 1 : cancel.load();
            });
        });
        EXPECT_EQ(result.code, 19);
        EXPECT_EQ(result.message, "Cancel by server administrator/user(Error Code:19)");
        // The last progress value is the one that set the flag, so no further value was reported
        // after the cancel.
        EXPECT_EQ(shown.back(), at);
        // The target keeps its old content, and the folder check shows no partly written file was
        // left.
        EXPECT_EQ(fileText(out), "old");
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"out.htm", "r.htm"}));
    }
}

// Page 2 is read alone. Its TOPs are shifted by the start of its run and padded with spaces to
// their old width, so the page text keeps its length. Both GetPage and OutputToHtmlFile must give
// that document.
TEST(PageRange, StartingTopOfARun) {
    struct Case {
        const char* name;
        std::string previous;
        std::vector<std::string> tops;
        std::vector<std::string> rebased;
    };
    // The first case starts below the previous foot at 700, that is at 701: 792-701=91,
    // 812-701=111 and 1492-701=791. The second and third cases start at the page's own first TOP,
    // 792: 792→0, 812→20 and 1492→700. The fourth case has no first TOP to shift, and its others
    // move by 701 as in the first. In the fifth case, a first TOP of 0 leaves the whole page
    // unchanged.
    const std::vector<Case> cases = {
        {"previous page ends with a placed div far above",
         cssPage({"0", "20", "700"}),
         {"792", "812", "1492"},
         {" 91", "111", " 791"}},
        {"previous page ends with a div that is not fully placed",
         cssPage({"0", "20", "700"}, "; width:10pt"),
         {"792", "812", "1492"},
         {"  0", " 20", " 700"}},
        {"previous page ends just above",
         cssPage({"0", "20", "790"}),
         {"792", "812", "1492"},
         {"  0", " 20", " 700"}},
        {"first element without TOP",
         cssPage({"0", "20", "700"}),
         {"", "812", "1492"},
         {"", "111", " 791"}},
        {"first element at TOP 0",
         cssPage({"0", "20", "700"}),
         {"0", "812", "1492"},
         {"0", "812", "1492"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReportCore core;
        ASSERT_TRUE(loaded(core, dir.write("c.htm", cssReport({c.previous, cssPage(c.tops)}))));
        std::string document;
        EXPECT_EQ(core.GetPage(2, 2, document, false), 0);
        EXPECT_EQ(document, documentOf(core, {cssPage(c.rebased)}));
        const std::string out = dir.path() + "/out.htm";
        EXPECT_EQ(core.OutputToHtmlFile(2, 2, out), 0);
        EXPECT_EQ(fileText(out), document);
    }
}

// Unmarked HTMLCSS pages of the pair layout begin with a box at the page's TOP and end with its
// pair one point below: every page then shows from its top, as page 1 does.
TEST(PageRange, PairLayoutPagesBeginAtTheirTop) {
    // Generated unmarked HTMLCSS reports with 1 and 50 rows per page. For every page read alone,
    // the first TOP after the head must read as 0.
    TempDir dir;
    for (int rows : {1, 50}) {
        SCOPED_TRACE(rows);
        ReportSpec spec;
        spec.format = GeneratedFormat::HtmlCss;
        spec.pages = 3;
        spec.rowsPerPage = rows;
        const std::string path = dir.path() + "/r.htm";
        std::vector<GeneratedPage> pages;
        std::string error;
        ASSERT_TRUE(writeReport(path, spec, pages, error)) << error;
        CReportCore core;
        ASSERT_TRUE(loaded(core, path));
        ASSERT_EQ(core.GetPageCount(), 3);
        for (std::int32_t page : {1, 2, 3}) {
            std::string document;
            ASSERT_EQ(core.GetPage(page, page, document, false), 0);
            const std::size_t top = document.find("top:", core.head().size());
            ASSERT_NE(top, std::string::npos);
            // std::stoi skips leading spaces, so a rebased value padded as "  0" still reads as 0.
            EXPECT_EQ(std::stoi(document.substr(top + 4)), 0) << "page " << page;
        }
    }
}

// With the print flag set, each page is preceded by kPrintPageMark, and its empty foot-mark div is
// hidden as a comment. textCharCount must equal the visible bytes of the whole expected document.
TEST(PageRange, PrintedDocumentsHideEmptyLastDivsAndCountText) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("c.htm", cssReport({cssPage({"0", "20", "700"}),
                                                           cssPage({"792", "812", "1492"})}))));
    // The foot-mark div holds nothing but the mark: it becomes a comment of the same length.
    auto hidden = [](std::string element) {
        std::replace(element.begin(), element.end(), '<', '(');
        std::replace(element.begin(), element.end(), '>', ')');
        // The brackets become parentheses, then the first four characters become "<!--" and the
        // last three become "-->". The length stays the same, and the whole element reads as one
        // comment.
        return element.replace(0, 4, "<!--").replace(element.size() - 3, 3, "-->");
    };
    // Each page of the print form begins with the mark that gives it a sheet of its own.
    auto printed = [&](const std::vector<std::string>& tops) {
        return CReportCore::kPrintPageMark + box("div", tops[0], kHeadMark) + "\r\n" +
               box("span", tops[1], "Row") + "\r\n" + hidden(box("div", tops[2], kFootMark));
    };
    struct Case {
        int p1;
        int p2;
        std::vector<std::string> pages;
    };
    const std::vector<Case> cases = {
        {1, 2, {printed({"0", "20", "700"}), printed({"792", "812", "1492"})}},
        {2, 2, {printed({" 91", "111", " 791"})}},
    };
    for (const Case& c : cases) {
        const std::string expected = documentOf(core, c.pages);
        std::string document;
        EXPECT_EQ(core.GetPage(c.p1, c.p2, document, true), 0);
        EXPECT_EQ(document, expected) << c.p1 << ".." << c.p2;
        // The hidden foot-mark sits inside a comment, so its text is not counted.
        EXPECT_EQ(core.textCharCount(), visibleBytes(expected)) << c.p1 << ".." << c.p2;
    }
}

// The count covers page text only. For 1..3 it runs from the first head mark to the end of the
// last foot mark, without the head or the trailer.
TEST(PageRange, CheckPageRangeCountsTheBytesOfTheRange) {
    TempDir dir;
    const std::string text = fixtures::markedHtmlReport(3);
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("r.htm", text)));
    const auto onePage = static_cast<std::int64_t>(pageText(fixtures::markedHtmlPage(2)).size());
    // A last page of -1 gives the same count as the range 2..2.
    EXPECT_EQ(core.CheckPageRange(2, -1), onePage);
    EXPECT_EQ(core.CheckPageRange(2, 2), onePage);
    const auto all =
        static_cast<std::int64_t>(text.rfind(kFootMark) + kFootMark.size() - text.find(kHeadMark));
    EXPECT_EQ(core.CheckPageRange(1, 3), all);
}

// SplitRange cuts p1..p2 into runs of the chunk size. The runs start at p1, and the last run takes
// the remainder. It also works on a core that was never loaded.
TEST(PageRange, SplitRangeCutsChunks) {
    struct Case {
        int chunk;
        int p1;
        int p2;
        Runs runs;
    };
    // A chunk of 0 or below gives single-page runs. A reversed range gives no run and still
    // returns 0. The last case ends at the int maximum, and the split must stop there as one run.
    const std::vector<Case> cases = {
        {3, 1, 10, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
        {1, 4, 6, {{4, 4}, {5, 5}, {6, 6}}},
        {10, 5, 7, {{5, 7}}},
        {0, 1, 2, {{1, 1}, {2, 2}}},
        {-4, 7, 8, {{7, 7}, {8, 8}}},
        {3, 5, 4, {}},
        {2, 2147483646, 2147483647, {{2147483646, 2147483647}}},
    };
    CReportCore core;
    for (const Case& c : cases) {
        core.setPagesPerPrintChunk(c.chunk);
        // The run list is pre-filled, so each case shows SplitRange clears it first.
        Runs runs = {{99, 99}};
        EXPECT_EQ(core.SplitRange(c.p1, c.p2, runs), 0);
        EXPECT_EQ(runs, c.runs) << "chunk " << c.chunk << ", " << c.p1 << ".." << c.p2;
    }

    TempDir dir;
    ASSERT_TRUE(loaded(core, dir.write("r.htm", fixtures::markedHtmlReport(10))));
    core.setPagesPerPrintChunk(3);
    Runs runs;
    // On a loaded 10-page report, SplitPageRange gives the same runs as SplitRange with chunk 3.
    EXPECT_EQ(core.SplitPageRange(1, 10, runs), 0);
    EXPECT_EQ(runs, cases[0].runs);
}

// The chunk allows 10 pages, but the height limit cuts each run to 6. A range that is too tall
// makes GetPage throw 4.
TEST(PageRange, RunsShrinkToTheHeightLimit) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("c.htm", tallCssReport(std::vector<int>(20, 15000)))));
    core.setPagesPerPrintChunk(10);
    // Six pages span 5 x 20000 + 15000 = 115000 units, seven 20000 more: over the limit.
    const Runs expected = {{1, 6}, {7, 12}, {13, 18}, {19, 20}};
    Runs runs;
    EXPECT_EQ(core.SplitRunByHeight(1, 20, runs), 0);
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(core.SplitPageRange(1, 20, runs), 0);
    EXPECT_EQ(runs, expected);

    std::string document;
    EXPECT_EQ(core.GetPage(1, 6, document, false), 0);
    EXPECT_EQ(outcomeOf(core, [&] { core.GetPage(1, 7, document, false); }).code, 4);
    // The failed call leaves the buffer empty, not holding the earlier 1..6 document.
    EXPECT_TRUE(document.empty());
}

// Page 2 is rebased by 100001: 100020 becomes 19 and 200000 becomes 99999, padded to the old
// widths. Its height of 99999 fits the limit, which its raw TOP of 200000 would exceed:
// RunsShrinkToTheHeightLimit shows 135000 is already over.
TEST(PageRange, HeightIsMeasuredFromTheStartingTop) {
    // Page 2's first element has no TOP, so its run starts below the last element of page 1.
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("c.htm", cssReport({cssPage({"0", "20", "100000"}),
                                                           cssPage({"", "100020", "200000"})}))));
    Runs runs;
    EXPECT_EQ(core.SplitRunByHeight(2, 2, runs), 0);
    EXPECT_EQ(runs, (Runs{{2, 2}}));
    std::string document;
    EXPECT_EQ(core.GetPage(2, 2, document, false), 0);
    EXPECT_EQ(document, documentOf(core, {cssPage({"", "    19", " 99999"})}));
}

// Page 3's foot lies 140000 below its top, above the height limit. Measuring a range that holds
// page 3 throws 2, and building page 3 throws 4.
TEST(PageRange, PageTallerThanTheLimitStopsTheCheck) {
    TempDir dir;
    CReportCore core;
    ASSERT_TRUE(loaded(core, dir.write("c.htm", tallCssReport({15000, 15000, 140000, 15000}))));
    Runs runs;
    EXPECT_EQ(outcomeOf(core, [&] { core.SplitRunByHeight(3, 4, runs); }).code, 2);
    std::string document;
    EXPECT_EQ(outcomeOf(core, [&] { core.GetPage(3, 3, document, false); }).code, 4);
    // Only the first run of a block is measured, so the walk meets page 3 when it builds it.
    EXPECT_EQ(core.SplitPageRange(1, 4, runs), 0);
    EXPECT_EQ(runs, (Runs{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    // GetPagesInRanges(1, 2) succeeds because it never reaches page 3.
    EXPECT_EQ(core.GetPagesInRanges(1, 2), 0);
    EXPECT_EQ(outcomeOf(core, [&] { core.GetPagesInRanges(1, 4); }).code, 4);
}

// Before any load, GetInfo appends a notice to what the string already holds. After a load, it
// gives the format, the file's byte count and the page count. The same core is loaded again for
// the second report.
TEST(PageRange, InformationPage) {
    const std::string open = "<html>\n<body bgcolor=\"#000000\" text=\"#FFFF00\">\n";
    CReportCore core;
    std::string page = "before";
    EXPECT_EQ(core.GetInfo(page), 0);
    EXPECT_EQ(page, "before" + open + "<p>You have not open any file </body>\n</html>");

    TempDir dir;
    for (auto [report, format] : {std::pair{fixtures::markedHtmlReport(3), "HTML"},
                                  {fixtures::markedCssReport(3), "HTMLCSS"}}) {
        ASSERT_TRUE(loaded(core, dir.write("r.htm", report)));
        page.clear();
        EXPECT_EQ(core.GetInfo(page), 0);
        EXPECT_EQ(page, open + "<p>Report Format : " + format +
                            "</p><p>File size : <font color=\"#FF0000\"> " +
                            std::to_string(report.size()) +
                            " </font>bytes</p>\n<p>Pages num : <font color=\"#FF0000\"> 3 "
                            "</font>pages </body>\n</html>");
    }
}

// For each format, with and without page marks, 300 generated pages are split with chunk 7: 42
// runs of seven cover 294 pages, and a 43rd run takes pages 295..300. The ranges, the document for
// pages 2..300 and the file output must all agree.
TEST(PageRange, EveryKindOfReportGivesItsRanges) {
    TempDir dir;
    for (GeneratedFormat format : {GeneratedFormat::Html, GeneratedFormat::HtmlCss}) {
        for (bool marks : {true, false}) {
            SCOPED_TRACE(std::string(format == GeneratedFormat::Html ? "HTML" : "HTMLCSS") +
                         (marks ? ", marked" : ", unmarked"));
            ReportSpec spec;
            spec.format = format;
            spec.pageMarks = marks;
            spec.pages = 300;
            const std::string path = dir.path() + "/r.htm";
            std::vector<GeneratedPage> pages;
            std::string error;
            ASSERT_TRUE(writeReport(path, spec, pages, error)) << error;
            CReportCore core;
            ASSERT_TRUE(loaded(core, path));
            ASSERT_EQ(core.GetPageCount(), 300);
            core.setPagesPerPrintChunk(7);
            Runs runs;
            EXPECT_EQ(core.SplitPageRange(1, 300, runs), 0);
            EXPECT_EQ(runs.size(), 43u);
            EXPECT_EQ(runs.back(), (tagPageRun{295, 300}));
            EXPECT_EQ(core.GetPagesInRanges(1, 300), 0);
            std::string document;
            EXPECT_EQ(core.GetPage(2, 300, document, false), 0);
            const std::string out = dir.path() + "/out.htm";
            EXPECT_EQ(core.OutputToHtmlFile(2, 300, out), 0);
            EXPECT_EQ(fileText(out), document);
            // HTML pages are not rebased, so pages 2..300 must equal the generated file's bytes at
            // the offsets the generator gave. Index 1 of pages is page 2.
            if (format == GeneratedFormat::Html) {
                const std::string text = fileText(path);
                std::vector<std::string> texts;
                for (std::size_t i = 1; i < pages.size(); ++i) {
                    texts.push_back(text.substr(static_cast<std::size_t>(pages[i].start),
                                                static_cast<std::size_t>(pages[i].length)));
                }
                EXPECT_EQ(document, documentOf(core, texts));
            }
        }
    }
}

// 70000 marked HTMLCSS pages: the generator restarts the TOP values on pages 65536 and 65537.
class PageBlocks : public ::testing::Test {
protected:
    // The report is written and loaded once, because 70000 pages are costly to build again for
    // each test.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        ReportSpec spec;
        spec.format = GeneratedFormat::HtmlCss;
        spec.pageMarks = true;
        spec.pages = 70000;
        spec.rowsPerPage = 1;
        s_path = s_dir->path() + "/blocks.htm";
        std::string error;
        ASSERT_TRUE(writeReport(s_path, spec, s_pages, error)) << error;
        ASSERT_TRUE(readWholeFile(s_path, s_text, error)) << error;
        s_core = std::make_unique<CReportCore>();
        ASSERT_TRUE(loaded(*s_core, s_path));
    }
    // The core is dropped before the folder that holds its report is removed.
    static void TearDownTestSuite() {
        s_core.reset();
        s_text.clear();
        s_dir.reset();
    }
    // A fatal failure in SetUpTestSuite leaves no loaded core. These checks then fail each test
    // instead of letting it use one. The chunk is set back to 1 because tests change it on the
    // shared core.
    void SetUp() override {
        ASSERT_NE(s_core, nullptr);
        ASSERT_EQ(s_core->state(), 1);
        s_core->setPagesPerPrintChunk(1);
    }

    // Expected document built from the raw file bytes at the generator's page offsets, with no TOP
    // changed.
    static std::string document(int p1, int p2) {
        std::vector<std::string> pages;
        for (int p = p1; p <= p2; ++p) {
            const GeneratedPage& page = s_pages[static_cast<std::size_t>(p - 1)];
            pages.push_back(s_text.substr(static_cast<std::size_t>(page.start),
                                          static_cast<std::size_t>(page.length)));
        }
        return documentOf(*s_core, pages);
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::string s_path;
    static std::string s_text;
    static std::vector<GeneratedPage> s_pages;
    static std::unique_ptr<CReportCore> s_core;
};

std::unique_ptr<TempDir> PageBlocks::s_dir;
std::string PageBlocks::s_path;
std::string PageBlocks::s_text;
std::vector<GeneratedPage> PageBlocks::s_pages;
std::unique_ptr<CReportCore> PageBlocks::s_core;

// A range that runs from before page 65536 into it throws 6. A range from 65536 to 65537 throws 7.
// GetPage and SplitRunByHeight give the same codes.
TEST_F(PageBlocks, NoRunCrossesABlock) {
    CReportCore& core = *s_core;
    std::string text;
    for (auto [p1, p2, code] :
         {std::tuple{65535, 65536, 6}, {65534, 65537, 6}, {65536, 65537, 7}}) {
        EXPECT_EQ(outcomeOf(core, [&] { core.GetPage(p1, p2, text, false); }).code, code)
            << p1 << ".." << p2;
        Runs runs;
        EXPECT_EQ(outcomeOf(core, [&] { core.SplitRunByHeight(p1, p2, runs); }).code, code)
            << p1 << ".." << p2;
    }
}

// Page 65536 alone, a range that starts at 65537, and pages 1..2 all come back exactly as the file
// holds them.
TEST_F(PageBlocks, BlockPagesKeepTheirTops) {
    std::string text;
    for (auto [p1, p2] : {std::pair{65536, 65536}, {65537, 65540}, {1, 2}}) {
        EXPECT_EQ(s_core->GetPage(p1, p2, text, false), 0);
        EXPECT_EQ(text, document(p1, p2)) << p1 << ".." << p2;
    }
}

TEST_F(PageBlocks, SplitPageRangeHonoursBlocks) {
    struct Case {
        int chunk;
        Runs runs;
    };
    // Runs are cut before page 65536, that page stands alone, and the chunk count starts again at
    // 65537. For example, with chunk 3: 65530..65532, 65533..65535, 65536, 65537..65539, 65540.
    const std::vector<Case> cases = {
        {10, {{65530, 65535}, {65536, 65536}, {65537, 65540}}},
        {3, {{65530, 65532}, {65533, 65535}, {65536, 65536}, {65537, 65539}, {65540, 65540}}},
        {1,
         {{65530, 65530},
          {65531, 65531},
          {65532, 65532},
          {65533, 65533},
          {65534, 65534},
          {65535, 65535},
          {65536, 65536},
          {65537, 65537},
          {65538, 65538},
          {65539, 65539},
          {65540, 65540}}},
    };
    for (const Case& c : cases) {
        s_core->setPagesPerPrintChunk(c.chunk);
        Runs runs;
        EXPECT_EQ(s_core->SplitPageRange(65530, 65540, runs), 0);
        EXPECT_EQ(runs, c.runs) << "chunk " << c.chunk;
    }
    Runs runs;
    EXPECT_EQ(s_core->SplitRunByHeight(65536, 65536, runs), 0);
    EXPECT_EQ(runs, (Runs{{65536, 65536}}));
}

TEST_F(PageBlocks, EveryRunOfTheReportCanBeBuilt) {
    s_core->setPagesPerPrintChunk(10);
    Runs runs;
    EXPECT_EQ(s_core->SplitPageRange(1, 70000, runs), 0);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, 1);
    EXPECT_EQ(runs.back().last, 70000);
    // Every run stays inside one 65536-page block. A run that starts on a multiple of 65536 holds
    // that page alone. Each run starts right after the previous one ends.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].first / 65536, runs[i].last / 65536) << i;
        EXPECT_TRUE(runs[i].first % 65536 != 0 || runs[i].last == runs[i].first) << i;
        if (i > 0) {
            EXPECT_EQ(runs[i].first, runs[i - 1].last + 1) << i;
        }
    }
    EXPECT_EQ(s_core->GetPagesInRanges(1, 70000), 0);

    const std::string out = s_dir->path() + "/out.htm";
    EXPECT_EQ(s_core->OutputToHtmlFile(65530, 65535, out), 0);
    std::string document;
    EXPECT_EQ(s_core->GetPage(65530, 65535, document, false), 0);
    EXPECT_EQ(fileText(out), document);
    // Removes the file so that FileOutputStopsAtTheFirstBlock finds only the report in the shared
    // folder.
    EXPECT_EQ(unlink(out.c_str()), 0);
}

TEST_F(PageBlocks, FileOutputStopsAtTheFirstBlock) {
    const std::string out = s_dir->path() + "/out.htm";
    // Any range that reaches page 65536 or a later page is refused with -1, even a range that
    // starts below it. No file is created.
    for (auto [p1, p2] : {std::pair{65536, 65536}, {65535, 65536}, {65537, 65540}}) {
        Outcome result = outcomeOf(*s_core, [&] { s_core->OutputToHtmlFile(p1, p2, out); });
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.message, "Only support output up to page 65536!");
    }
    EXPECT_EQ(folderEntries(s_dir->path()), (std::vector<std::string>{"blocks.htm"}));
}

}  // namespace
}  // namespace paginor
