/*
 * Tests how a page range is cut into batches and the helpers that decide the cuts. batchesOf
 * builds fake pages: each has a byte length and a first-row width list, and HTML or HTMLCSS can be
 * chosen. It then calls GetNextBatchSize, feeding each returned size back as the next start page
 * until it returns 0. The other tests check page-block limits and first-row width parsing, both of
 * a whole page and of a page's start. They also cover column-layout comparison, reading comma
 * lists, and blanking of inner tables.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion_driver.h"

namespace paginor {
namespace {

// Batches of a range over synthetic pages: byte lengths and first-row width lists.
std::vector<std::int32_t> batchesOf(std::int32_t first, std::int32_t last, bool html,
                                    const std::map<std::int32_t, std::string>& widths,
                                    const std::map<std::int32_t, std::int64_t>& lengths,
                                    bool pageByPage = false, bool sameLayout = false) {
    BatchSource source;
    source.html = html;
    // Pages not named in lengths count 1000 bytes, so only the pages listed there push a batch
    // toward kMaxBatchBytes.
    source.pageLength = [&](std::int32_t p) {
        const auto it = lengths.find(p);
        return it == lengths.end() ? std::int64_t{1000} : it->second;
    };
    // A width list holds from its page on: upper_bound then prev finds the greatest key not above
    // p. So {7: "120,50,"} gives pages 7 and after that list, and pages before 7 the default
    // 100,50.
    source.layout = [&](std::int32_t p) {
        const auto it = widths.upper_bound(p);
        const std::string list = it == widths.begin() ? "100,50," : std::prev(it)->second;
        std::string page = "<table border=0><tr>";
        // Each comma-ended entry becomes one cell of that width, and the page built this way goes
        // through ParseFirstRowWidths as a real page would.
        for (std::size_t at = 0, end; at < list.size(); at = end + 1) {
            end = list.find(',', at);
            page += "<td width=" + list.substr(at, end - at) + ">x</td>";
        }
        return ParseFirstRowWidths(page + "</tr></table>");
    };
    std::vector<std::int32_t> sizes;
    // One state object serves every call over the range, so whatever GetNextBatchSize keeps in it
    // between batches carries over.
    BatchLayoutState state;
    for (std::int32_t next = first;;) {
        const std::int32_t size =
            GetNextBatchSize(source, last, next, state, pageByPage, sameLayout);
        // A size of 0 means the range is used up.
        if (size == 0) {
            return sizes;
        }
        sizes.push_back(size);
        next += size;
    }
}

TEST(Batch, Sizes) {
    using Sizes = std::vector<std::int32_t>;
    // 238 pages fit one batch; 239 come out as 119 and 120 rather than 238 and 1.
    EXPECT_EQ(batchesOf(1, 239, true, {}, {}), (Sizes{119, 120}));
    EXPECT_EQ(batchesOf(1, 238, true, {}, {}), (Sizes{238}));
    EXPECT_EQ(batchesOf(1, 239, false, {}, {}), (Sizes{119, 120}));
    // pageByPage makes each page its own batch, here pages 3, 4 and 5.
    EXPECT_EQ(batchesOf(3, 5, true, {}, {}, true), (Sizes{1, 1, 1}));
    // Pages 1 to 3 take 3000 bytes, and a page 4 of kMaxBatchBytes still closes the first batch at
    // page 4. A page over the limit makes a batch of one.
    EXPECT_EQ(batchesOf(1, 10, true, {}, {{4, kMaxBatchBytes}}), (Sizes{4, 6}));
    EXPECT_EQ(batchesOf(1, 3, true, {}, {{1, kMaxBatchBytes + 1}}), (Sizes{1, 2}));
    // A new layout at page 7 cuts the batch before it: 6 then 4. With sameLayout, the list 150,
    // counts as the same as 100,50, so all 10 pages stay together.
    EXPECT_EQ(batchesOf(1, 10, true, {{7, "120,50,"}}, {}), (Sizes{6, 4}));
    EXPECT_EQ(batchesOf(1, 10, true, {{4, "150,"}}, {}, false, true), (Sizes{10}));
}

// HTMLCSS batches end with their page block, and a page whose number is a multiple of 65536 is a
// batch of its own; HTML pages know no blocks.
TEST(Batch, HtmlCssBatchesKeepToTheirPageBlock) {
    using Sizes = std::vector<std::int32_t>;
    struct Case {
        std::int32_t first;
        std::int32_t last;
        bool html;
        Sizes sizes;
    };
    // 65300 to 65780 gives 65300..65535, which is 236 pages, then 65536 alone, then 244 pages.
    // Being over 238, those split into 122 and 122.
    const Case cases[] = {
        {65530, 65540, false, {6, 1, 4}},     {65536, 65536, false, {1}},
        {65536, 65540, false, {1, 4}},        {65300, 65780, false, {236, 1, 122, 122}},
        {131000, 131100, false, {72, 1, 28}}, {65530, 65540, true, {11}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batchesOf(c.first, c.last, c.html, {}, {}), c.sizes)
            << c.first << ".." << c.last << (c.html ? " HTML" : " HTMLCSS");
    }
    // 65536 shares a block only with itself, so the blocks run 1..65535 and 65537..131071.
    EXPECT_TRUE(InSamePageBlock(1, 65535));
    EXPECT_TRUE(InSamePageBlock(65537, 131071));
    EXPECT_TRUE(InSamePageBlock(65536, 65536));
    EXPECT_FALSE(InSamePageBlock(65535, 65536));
    EXPECT_FALSE(InSamePageBlock(65536, 65537));
    EXPECT_FALSE(InSamePageBlock(1, 70000));
}

TEST(Batch, FirstRowWidths) {
    // columnCount is 3 from the three cells. Only the two cells with a width enter the list and
    // its sum, and the table's own width=9 is not counted.
    const FirstRowLayout layout = ParseFirstRowWidths(
        "<TABLE width=9><tr><td width=\"40\">a</td><td colspan=2 width=60>b</td><td>c</td></tr>");
    EXPECT_EQ(layout.widthSum, 100);
    EXPECT_EQ(layout.columnCount, 3);
    EXPECT_EQ(layout.widths, "40,60,");
    // A second <tr> ends the first row when its end tag is missing.
    const FirstRowLayout unended = ParseFirstRowWidths("<table ><tr><td width=5><tr>");
    EXPECT_EQ(unended.widths, "5,");
    struct Case {
        const char* text;
        std::int32_t code;
    };
    const Case cases[] = {{"<p>no table</p>", kErrNoTable},
                          {"<table border=1", kErrNoTableTagEnd},
                          {"<table ><td>", kErrNoRow},
                          {"<table ><tr><td width=5>", kErrNoRowEnd}};
    for (const auto& c : cases) {
        try {
            ParseFirstRowWidths(c.text);
            ADD_FAILURE() << c.text;
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.code(), c.code) << c.text;
            EXPECT_FALSE(error.text().empty());
        }
    }
}

// A page's start gives a layout only where the whole page gives the same one, whatever follows:
// every start of each text is tried, against the text and the text with more behind it.
TEST(Batch, FirstRowWidthsOfAPagesStart) {
    const std::string padding(300, ' ');
    const std::string texts[] = {
        "<TABLE width=9><tr><td width=\"40\">a</td><td colspan=2 width=60>b</td><td>c</td></tr>"
        "<tr><td width=7>d</td></tr>",
        "<p>title</p><table border=0>\r\n<TR><TD WIDTH=10>1</TD><td width=20>2</TD></Tr>",
        // The row's end tag only after a second row's start: the rest of the page decides.
        "<table ><tr><td width=5><tr><td width=6></td></tr>",
        "<table ><tr><td width=5>" + std::string(200, 'x') + "</tr",
        "<table border=1",
        "<table ><td>",
        // A table tag too far from the page's start counts as none.
        padding + "<table ><tr><td width=5></td></tr>",
        "<table><tr><td width=1></td></tr>",
    };
    // Counts layouts found before the whole text was read.
    std::size_t early = 0;
    for (const std::string& text : texts) {
        // Each text is also checked with another row and table behind it, so a layout taken from a
        // start must not be changed by what follows.
        for (const std::string& whole : {text, text + "</tr><table ><tr><td width=99></td></tr>"}) {
            std::optional<FirstRowLayout> expected;
            try {
                expected = ParseFirstRowWidths(whole);
            } catch (const ConversionError&) {
            }
            // Every prefix length from 0 to the full text is tried. A prefix with no layout is
            // fine, but one that gives a layout must match the whole text's parse, and the whole
            // must parse.
            for (std::size_t length = 0; length <= text.size(); ++length) {
                const std::optional<FirstRowLayout> layout =
                    ParseFirstRowWidthsOfStart(std::string_view(text).substr(0, length));
                if (!layout) {
                    continue;
                }
                SCOPED_TRACE(whole + " from its first " + std::to_string(length) + " bytes");
                ASSERT_TRUE(expected.has_value());
                EXPECT_EQ(layout->widths, expected->widths);
                EXPECT_EQ(layout->widthSum, expected->widthSum);
                EXPECT_EQ(layout->columnCount, expected->columnCount);
                early += length < text.size() ? 1 : 0;
            }
        }
    }
    // The start up to the row's end tag is enough.
    EXPECT_GT(early, 0U);
    const std::string row = "<table width=9><tr><td width=40>a</td></tr>";
    EXPECT_TRUE(ParseFirstRowWidthsOfStart(row));
    // Cutting the last > of </tr> leaves no layout.
    EXPECT_FALSE(ParseFirstRowWidthsOfStart(row.substr(0, row.size() - 1)));
}

TEST(Batch, SameColumnLayout) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The true cases are those where each running total of one list is also a running total of the
    // other. 100,50, ends columns at 100 and 150 and 150, ends at 150, while 50,100, ends at 50,
    // which 100,50, lacks. A width too large for 64 bits makes the layouts differ.
    const Case cases[] = {{"100,50,", "100,50,", true},
                          {"100,50,", "150,", true},
                          {"100,50,", "50,100,", false},
                          {"60,40,50,", "100,50,", true},
                          {"60,40,50,", "50,100,", false},
                          {"100,", "100,50,", true},
                          {"100,50,", "120,", false},
                          {"", "", true},
                          {"111111111111111111111111111111111,", "1,", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameColumnLayout(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
    // position moves past each number and its comma, and the call returns false once the list is
    // read.
    std::size_t position = 0;
    std::int64_t value = 0;
    EXPECT_TRUE(ReadNextListNumber("12,34", position, value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(ReadNextListNumber("12,34", position, value));
    EXPECT_EQ(value, 34);
    EXPECT_FALSE(ReadNextListNumber("12,34", position, value));
}

TEST(Batch, ScanTablesBlanksInnerTables) {
    std::string text = "<table a><tr><td>x<TABLE b><tr><td>y</td></tr></table></td></tr></table>";
    // The inner table's tags, 9, 8 and 18 bytes, become spaces while its text y stays, and the
    // outer table is untouched. The text therefore keeps its length.
    const std::string expected = "<table a><tr><td>x" + std::string(9, ' ') + std::string(8, ' ') +
                                 "y" + std::string(5 + 5 + 8, ' ') + "</td></tr></table>";
    ScanTables(text.data(), text.size());
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace paginor
