/*
 * Tests header and footer removal on converted pages. Each test builds pages either as marked HTML
 * tables or as absolutely placed HTMLCSS text pieces, runs them as one batch with headerFooter
 * set, and compares the delimited dump with the rows that must stay. firstPageIndex says where the
 * batch starts in the report, and lastBatch says whether it ends the report. Together they decide
 * whether the report's first page keeps its header and its last page its footer. The cases pin
 * down which rows count as repeated: equal text, text that differs only in one written number, and
 * HTMLCSS pieces at the same height or aligned edge on their pages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/convert/convert_harness.h"

namespace paginor {
namespace {

using testing::batchFromFixture;
using testing::dumpText;
using testing::makeBatch;
using testing::runHtml;
using testing::RunOptions;

// Head mark that starts every HTML table page built here; page() and htmlPage() both put it in
// front of the table, while the HTMLCSS builders start their pages with their own comment instead.
const char* const kMark = "<!--9876543210_PageMark_Head-->";

// Builds one HTML page of one-cell rows: the head mark, then a table whose row per text holds a
// single 100-wide cell. {"a", "b"} gives two rows, dumped as r0|a| and r1|b| when nothing is
// removed.
std::string page(const std::vector<std::string>& texts) {
    std::string html = std::string(kMark) + "<table>";
    for (const auto& t : texts) {
        html += "<tr><td width=\"100\">" + t + "</td></tr>";
    }
    return html + "</table>";
}

// Runs the three-page fixture with the default batch options apart from headerFooter. The expected
// dump keeps page 1's title and headings and page 3's footer, drops the other pages' copies, and
// leaves the blank rows r4 and r8 between pages.
TEST(HeaderFooter, RemovesExactlyTheRepeatedRows) {
    RunOptions o;
    o.headerFooter = true;
    // First and last report pages are the batch's reference pages: the first keeps its header,
    // the last its footer.
    EXPECT_EQ(dumpText(runHtml(batchFromFixture("sales_report.htm"), o).text),
              "r0|Sales Report||Page 1 of 3|\nr1|Region|Product|Amount|\nr2|North|Bolt|12|\n"
              "r3|North|Nut & Washer|7|\nr4||||\nr5|South|Bolt M8|15|\nr6|||-3|\n"
              "r7|South|Total|12|\nr8||||\nr9|West|Screw pack|1,200|\n"
              "r10|Printed by Paginor|||\n");
}

// Each case is a small batch whose expected dump pins down a single rule. Each page goes through
// page(), so every row has exactly one cell and the dump lines read rN|text|.
TEST(HeaderFooter, Cases) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        std::int32_t firstPageIndex;
        std::string expected;
    };
    // firstPageIndex 4 puts the batch inside the report, so with lastBatch false no page is a
    // reference page and a repeated row goes from every page. "Total" against "Total 5,000", and
    // rows that are only a number, differ by more than a page number does, so they stay. "Page
    // 5"/"Page 6" and "End" go. In the last case "a" goes from both pages while "b", each page's
    // last row, stays although it repeats.
    const Case cases[] = {
        {"one page keeps all", {{"Head", "Bolt", "Foot"}}, 0, "r0|Head|\nr1|Bolt|\nr2|Foot|\n"},
        {"a prefix is not equal",
         {{"Total", "Bolt"}, {"Total 5,000", "Nut"}},
         4,
         "r0|Total|\nr1|Bolt|\nr2|Total 5,000|\nr3|Nut|\n"},
        {"different numbers are data",
         {{"12", "x"}, {"15", "y"}},
         4,
         "r0|12|\nr1|x|\nr2|15|\nr3|y|\n"},
        {"page numbers are removed from every page from page five",
         {{"Page 5", "a", "End"}, {"Page 6", "b", "End"}},
         4,
         "r0|a|\nr1|b|\n"},
        {"a page keeps its last content row", {{"a", "b"}, {"a", "b"}}, 4, "r0|b|\nr1|b|\n"},
    };
    // Each case builds fresh pages and options, so nothing carries over between cases.
    for (const Case& c : cases) {
        std::vector<std::string> pages;
        for (const auto& p : c.pages) {
            pages.push_back(page(p));
        }
        RunOptions o;
        o.headerFooter = true;
        // The case's start page is the only option that changes between cases; headerFooter and
        // lastBatch are the same for all.
        o.firstPageIndex = c.firstPageIndex;
        // lastBatch false means no page of the batch is the report's last, so none keeps a footer.
        o.lastBatch = false;
        std::string text = dumpText(runHtml(makeBatch(pages), o).text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// A difference made of one written number of any length or form still counts as a repeat: group
// separators, a decimal part, a minus sign or a closed pair of parentheses all belong to the one
// number. In the first case the batch is the last one, so only the last page's "Page total: -7.30"
// survives, as r4. Words that differ (EUR against USD) or an unclosed parenthesis keep the rows.
TEST(HeaderFooter, AWrittenNumberIsOneRunHoweverLong) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        bool lastBatch;
        std::string expected;
    };
    const Case cases[] = {
        {"page totals of every magnitude: the last page keeps its footer",
         {{"a", "Page total: 26,584,211.30"},
          {"b", "Page total: 584,211.30"},
          {"c", "Page total: (1,211.30)"},
          {"d", "Page total: -7.30"}},
         true,
         "r0|a|\nr1|b|\nr2|c|\nr3|d|\nr4|Page total: -7.30|\n"},
        {"carried totals in the header",
         {{"Brought forward 1.000,00", "a"}, {"Brought forward 12.500,00", "b"}},
         false,
         "r0|a|\nr1|b|\n"},
        {"the words around the number still count",
         {{"a", "Total 1,200 EUR"}, {"b", "Total 31,200 USD"}},
         false,
         "r0|a|\nr1|Total 1,200 EUR|\nr2|b|\nr3|Total 31,200 USD|\n"},
        {"an unclosed parenthesis is text",
         {{"a", "Net (1,200"}, {"b", "Net 31,200"}},
         false,
         "r0|a|\nr1|Net (1,200|\nr2|b|\nr3|Net 31,200|\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pages;
        for (const auto& p : c.pages) {
            pages.push_back(page(p));
        }
        RunOptions o;
        o.headerFooter = true;
        // Starting at index 4 means the batch never holds the report's first page, so no page
        // keeps its header; only lastBatch can let a footer stay.
        o.firstPageIndex = 4;
        o.lastBatch = c.lastBatch;
        EXPECT_EQ(dumpText(runHtml(makeBatch(pages), o).text), c.expected) << c.name;
    }
}

using Row = std::vector<std::string>;

// Formats n into a 32-byte buffer, cutting the text short if it is longer. For example,
// numbered("S%05d", 7) gives S00007.
std::string numbered(const char* format, int n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// Pages of rows of cells, as an HTML table of 100-point columns or as HTMLCSS pieces 100 points
// apart on pages 800 points apart.
std::string htmlPage(const std::vector<Row>& rows) {
    std::string html = std::string(kMark) + "<table>";
    for (const Row& row : rows) {
        html += "<tr>";
        for (const std::string& text : row) {
            html += "<td width=\"100\">" + text + "</td>";
        }
        html += "</tr>";
    }
    return html + "</table>";
}

// Each cell becomes a d1 piece at top page * 800 + 30 + 15 * r and left 36 + 100 * c points. For
// example, page 1, row 2, column 1 lands at top 860, left 136. Because pages are 800 points apart,
// the same row sits at the same height below its page's top on every page.
std::string htmlCssPage(const std::vector<Row>& rows, int page) {
    std::string html = "<!--PAGE-->";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            html += "<div id=\"d1\" style=\"top:" + std::to_string(page * 800 + 30 + 15 * r) +
                    "pt;left:" + std::to_string(36 + 100 * c) + "pt\">" + rows[r][c] + "</div>";
        }
    }
    return html;
}

// Dumps rows in the rN|cell|...| form the expected strings of this file use, one line per row, so
// the result can be compared directly with dumpText output.
std::string dumpRows(const std::vector<Row>& rows) {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        text += "r" + std::to_string(r) + "|";
        for (const std::string& cell : rows[r]) {
            text += cell + "|";
        }
        text += "\n";
    }
    return text;
}

// The pages in either format, as delimited text after the removal.
std::string removed(const std::vector<std::vector<Row>>& pages, bool htmlCss,
                    std::int32_t firstPageIndex, bool lastBatch) {
    // Each call builds its own options and, for HTMLCSS, its own engine, so no state carries over
    // between runs. Page p of the HTMLCSS form is placed p * 800 points down.
    RunOptions o;
    o.headerFooter = true;
    o.firstPageIndex = firstPageIndex;
    o.lastBatch = lastBatch;
    std::vector<std::string> texts;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        texts.push_back(htmlCss ? htmlCssPage(pages[p], static_cast<int>(p)) : htmlPage(pages[p]));
    }
    if (!htmlCss) {
        return dumpText(runHtml(makeBatch(texts), o).text);
    }
    // The styles the d1 pieces rely on: absolute placing for every div and a 9pt font for id d1.
    // The engine takes them as its head before any page.
    const std::string head =
        "<style type=\"text/css\">div{position:absolute;}</style>"
        "<style>#d1 {font:9pt \"Arial\"; color:#000000}</style>";
    CConvertEngine engine;
    engine.Init(nullptr, kFormatHtmlCss, head.data(), static_cast<std::int64_t>(head.size()),
                false);
    return dumpText(testing::run(engine, makeBatch(texts), o).text);
}

// A list whose key counts down the pages differs from page to page only in its digits, as page
// numbers do; none of its rows is a header or a footer, whichever page the batch starts at.
TEST(HeaderFooter, ListsCountingDownThePagesKeepEveryRow) {
    // Each case makes row n of a list whose key, and in one case a second column too, counts up
    // with n. Page to page, these rows differ only in their digits.
    struct Case {
        const char* name;
        Row (*row)(int n);
    };
    const Case cases[] = {
        {"a key column",
         [](int n) {
             return Row{numbered("S%05d", n), "v"};
         }},
        {"a key column alone", [](int n) { return Row{numbered("S%05d", n)}; }},
        {"two varying columns",
         [](int n) {
             return Row{numbered("K%05d", n), numbered("link %d", n)};
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Row>> pages(3);
        std::vector<Row> all;
        // Fifteen rows, five per page. (n - 1) / 5 sends rows 1-5 to page 0, 6-10 to page 1 and
        // 11-15 to page 2, while all keeps every row in order for the expected dump.
        for (int n = 1; n <= 15; ++n) {
            pages[static_cast<std::size_t>((n - 1) / 5)].push_back(c.row(n));
            all.push_back(c.row(n));
        }
        for (const bool htmlCss : {false, true}) {
            for (const std::int32_t first : {0, 4}) {
                SCOPED_TRACE(std::string(c.name) + (htmlCss ? ", HTMLCSS" : ", HTML") +
                             ", batch from page " + std::to_string(first + 1));
                // A batch from page 1 is also run as the last batch, so both reference pages are
                // in it; a batch from page 5 is neither. In all four runs per case every row must
                // stay.
                EXPECT_EQ(removed(pages, htmlCss, first, first == 0), dumpRows(all));
            }
        }
    }
}

// Pages of one record each, between a title, headings and a footer: the record of every page
// stays however little it differs from the others, the repeated rows go but where kept.
TEST(HeaderFooter, OneRecordPagesKeepTheirRecords) {
    // Each run covers five pages of title, headings, one record and footer. The title and headings
    // are expected only from page 1, and only when the batch starts at the report's first page.
    // The footer is expected once, at the end, because lastBatch is true.
    for (const bool htmlCss : {false, true}) {
        for (const std::int32_t first : {0, 4}) {
            SCOPED_TRACE(std::string(htmlCss ? "HTMLCSS" : "HTML") + ", batch from page " +
                         std::to_string(first + 1));
            std::vector<std::vector<Row>> pages;
            std::vector<Row> kept;
            for (int p = 1; p <= 5; ++p) {
                const Row record = {numbered("S%05d", p), "v"};
                pages.push_back(
                    {{"Stock report", "Paginor"}, {"Item", "Quantity"}, record, {"Printed", "by"}});
                if (p == 1 && first == 0) {
                    kept.push_back(pages.back()[0]);
                    kept.push_back(pages.back()[1]);
                }
                kept.push_back(record);
            }
            kept.push_back({"Printed", "by"});
            // The rows with text, in order; a removed footer may leave a blank line.
            std::string rows;
            // Blank lines are dropped and the rest numbered again. line.substr(line.find('|'))
            // keeps the cells with their bars, so a line such as r3||| leaves only bars and is
            // skipped.
            std::istringstream dump(removed(pages, htmlCss, first, true));
            int n = 0;
            for (std::string line; std::getline(dump, line);) {
                const std::string cells = line.substr(line.find('|'));
                if (cells.find_first_not_of('|') != std::string::npos) {
                    rows += "r" + std::to_string(n++) + cells + "\n";
                }
            }
            EXPECT_EQ(rows, dumpRows(kept));
        }
    }
}

// Page numbers and print times in the headers and footers of such a list still go: the report's
// first page keeps its header, its last page its footer.
TEST(HeaderFooter, PageNumbersAndPrintTimesAroundAListAreRemoved) {
    // Two header rows whose only differences from page to page are digits: the page number and the
    // last digit of the print time.
    const auto header = [](int page) {
        return std::vector<Row>{{"Order list", "Page " + std::to_string(page) + " of 3"},
                                {"Printed 17-MAY-2024 09:4" + std::to_string(page), "Paginor"}};
    };
    // atTop puts these rows above the list as a header, otherwise below it as a footer. The page
    // that keeps them is then page 1 or page 3.
    for (const bool atTop : {true, false}) {
        std::vector<std::vector<Row>> pages;
        std::vector<Row> kept;
        for (int p = 1; p <= 3; ++p) {
            std::vector<Row> list;
            for (int r = 1; r <= 5; ++r) {
                list.push_back({numbered("S%05d", 5 * (p - 1) + r), "v"});
            }
            const std::vector<Row> head = header(p);
            std::vector<Row> rows = atTop ? head : list;
            const std::vector<Row>& rest = atTop ? list : head;
            rows.insert(rows.end(), rest.begin(), rest.end());
            pages.push_back(rows);
            const bool keeps = atTop ? p == 1 : p == 3;
            for (const Row& row : rows) {
                // List rows carry "v" in their second cell, so any two-cell row without it is one
                // of the header rows, expected only on the keeping page.
                const bool repeated = row.size() == 2 && row[1] != "v";
                if (!repeated || keeps) {
                    kept.push_back(row);
                }
            }
        }
        for (const bool htmlCss : {false, true}) {
            SCOPED_TRACE(std::string(atTop ? "headers" : "footers") +
                         (htmlCss ? ", HTMLCSS" : ", HTML"));
            EXPECT_EQ(removed(pages, htmlCss, 0, true), dumpRows(kept));
        }
    }
}

// HTMLCSS pages of one text piece per row: its top in points and its text, in document order.
std::string cssPage(const std::vector<std::pair<std::int32_t, std::string>>& pieces) {
    // Every piece is placed at left 36 with the given top, one piece per row, in the order given.
    std::string html = "<!--PAGE-->";
    for (const auto& [top, text] : pieces) {
        html += "<div id=\"d1\" style=\"top:" + std::to_string(top) + "pt;left:36pt\">" + text +
                "</div>";
    }
    return html;
}

// HTMLCSS rows repeat only at the same height below their page's top, the top of the page's
// first text in the document.
TEST(HeaderFooter, HtmlCssRowsRepeatAtTheSameHeightOnTheirPages) {
    // The first page's pieces sit at 30, 60 and 300, so its top is 30 and they lie 0, 30 and 270
    // below it. In the first case the second page's top is 830, and Title, b and Page 2 lie at the
    // same 0, 30 and 270: Title goes from page 2 and Page 1 from page 1. In the second case b
    // comes first, so the top is 860. Title then lies at -30 and Page 2 at 240, nothing matches,
    // and every piece stays.
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::string>> second;
        std::string expected;
    };
    const Case cases[] = {
        {"same heights",
         {{830, "Title"}, {860, "b"}, {1100, "Page 2"}},
         "r0|Title|\nr1|a|\nr2|b|\nr3|Page 2|\n"},
        {"the page's top lies lower",
         {{860, "b"}, {830, "Title"}, {1100, "Page 2"}},
         "r0|Title|\nr1|a|\nr2|Page 1|\nr3|Title|\nr4|b|\nr5|Page 2|\n"},
    };
    const std::string head =
        "<style type=\"text/css\">div{position:absolute;}</style>"
        "<style>#d1 {font:9pt \"Arial\"; color:#000000}</style>";
    // A fresh engine per case, initialised with the styles the d1 pieces need.
    for (const Case& c : cases) {
        CConvertEngine engine;
        engine.Init(nullptr, kFormatHtmlCss, head.data(), static_cast<std::int64_t>(head.size()),
                    false);
        RunOptions o;
        o.headerFooter = true;
        const auto r = testing::run(
            engine,
            makeBatch({cssPage({{30, "Title"}, {60, "a"}, {300, "Page 1"}}), cssPage(c.second)}),
            o);
        EXPECT_EQ(dumpText(r.text), c.expected) << c.name;
    }
}

// A right-aligned page number moves left as it gains a digit; it still repeats as long as one of
// its edges or its centre stays in place.
TEST(HeaderFooter, HtmlCssCellsRepeatAtTheirAlignedEdge) {
    // The page number box is 300 points wide and right aligned, so on page 9 it spans 36 to 336.
    // With secondLeft 36, page 10's box spans the same and its right edge stays. With secondLeft
    // 90 it spans 90 to 390: left edge, right edge and centre (240 against 186) all move, and
    // every row stays.
    struct Case {
        const char* name;
        int secondLeft;  // of the second page's page number box
        std::string expected;
    };
    const Case cases[] = {
        {"right edges in place", 36, "r0|a||\nr1|b||\n"},
        {"no edge in place", 90,
         "r0|Stock list|Page 9||\nr1|a|||\nr2|Stock list||Page 10|\nr3|b|||\n"},
    };
    const std::string head =
        "<style type=\"text/css\">div{position:absolute;}</style>"
        "<style>#d1 {font:9pt \"Arial\"; color:#000000}</style>";
    // Builds one HTMLCSS page: the title and the page-number span share the line at top, and the
    // data text lies 30 points below.
    const auto page = [](int top, int numberLeft, const std::string& number,
                         const std::string& text) {
        const auto at = [&](int y) { return "top:" + std::to_string(top + y) + "pt;"; };
        return "<!--PAGE--><div id=\"d1\" style=\"" + at(0) + "left:36pt\">Stock list</div>" +
               "<span class=\"d1\" style=\"" + at(0) + "left:" + std::to_string(numberLeft) +
               "pt;width:300pt;text-align:right\">" + number + "</span><div id=\"d1\" style=\"" +
               at(30) + "left:36pt\">" + text + "</div>";
    };
    // firstPageIndex 8 with lastBatch false leaves no reference page, so a repeated row goes from
    // both pages.
    for (const Case& c : cases) {
        CConvertEngine engine;
        engine.Init(nullptr, kFormatHtmlCss, head.data(), static_cast<std::int64_t>(head.size()),
                    false);
        RunOptions o;
        o.headerFooter = true;
        o.firstPageIndex = 8;
        o.lastBatch = false;
        const auto r = testing::run(
            engine,
            makeBatch({page(0, 36, "Page 9", "a"), page(800, c.secondLeft, "Page 10", "b")}), o);
        EXPECT_EQ(dumpText(r.text), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace paginor
