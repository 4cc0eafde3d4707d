/*
 * Tests the print layout helpers: margin text parsed as inches, paper found by exact name or by
 * the first name a text begins, a note when a page would print too small, margin texts turned into
 * a page layout bounded by the hardware margins, and header and footer codes expanded. Each test
 * runs a table of cases through one free function and tags a failure with its input. The fake
 * standard destination lists A4, Letter, Legal and A3 at indices 0 to 3.
 */
#include "app/print/print_layout.h"

#include <gtest/gtest.h>

#include "tests/support/fake_printer_system.h"

namespace paginor {
namespace {

TEST(PrintLayoutTest, ParsesMarginsInInches) {
    // A comma works as the decimal point, spaces around the number are trimmed and a leading point
    // is accepted; negatives, units, exponents and a second point all read as 0.
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {"1,5", 1.5}, {"0", 0},   {"", 0},      {" 2 ", 2},    {"-1", 0},
        {"1.5in", 0}, {"abc", 0},   {"1e3", 0}, {"1.2.3", 0}, {".25", 0.25},
    };
    for (const auto& [text, inches] : cases)
        EXPECT_DOUBLE_EQ(ParseInches(text), inches) << '"' << text << '"';
}

TEST(PrintLayoutTest, FindsMediaByAnyOfItsNamesIgnoringCase) {
    const std::vector<PrinterMedia> media = FakePrinterSystem::standardDestination().media;
    // A name must match whole, so "A" finds nothing here although it finds A4 as a prefix; -1
    // means no paper.
    const std::pair<const char*, int> cases[] = {
        {"A4", 0},    {"a4", 0}, {"ISO_A4_210x297mm", 0}, {"us letter", 1}, {"Letter", 1},
        {"LEGAL", 2}, {"A3", 3}, {"Tabloid", -1},         {"", -1},         {"A", -1},
    };
    for (const auto& [paper, index] : cases)
        EXPECT_EQ(FindMedia(media, paper), index) << paper;
    EXPECT_EQ(MediaShortName(media[1]), "Letter");
}

// A4 without hardware margins is 794 pixels across upright and 1123 turned: a page prints at a
// readable size when it keeps 60 % of its width.
TEST(PrintLayoutTest, AWidePageIsNamedWithTheOrientationThatHoldsIt) {
    // Sizes are in hundredths of a millimetre. 1700 wide: Portrait keeps 794/1700 = 46 % and
    // Landscape 1123/1700 = 66 %; with one-inch margins Portrait keeps (794 - 2 × 96)/1700 = 35 %,
    // and Landscape, at 1123 - 192 = 931 pixels, reaches only 54 %.
    const PrinterMedia a4{"iso_a4_210x297mm", "A4", "A4", 21000, 29700, 0, 0, 0, 0};
    const struct {
        double width;
        int orientation;
        const char* margins;
        std::string note;
        int better;
    } cases[] = {
        {0, 0, "0", "", -1},
        {1300, 0, "0", "", -1},
        {1700, 1, "0", "", -1},
        {1700, 0, "0",
         "This page is 1700 pixels wide: on A4 Portrait it prints at 46 % of its size, too small "
         "to read well. Landscape holds it at 66 %.",
         1},
        {1700, 0, "1",
         "This page is 1700 pixels wide: on A4 Portrait it prints at 35 % of its size, too small "
         "to read well. Neither orientation of this paper holds it at 60 % or more: a larger "
         "paper does.",
         -1},
        {3000, 1, "0",
         "This page is 3000 pixels wide: on A4 Landscape it prints at 37 % of its size, too small "
         "to read well. Neither orientation of this paper holds it at 60 % or more: a larger "
         "paper does.",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Starts at 7 so every case shows the call overwrites it, with -1 even when no note is
        // given.
        int better = 7;
        const MarginTexts margins{c.margins, c.margins, c.margins, c.margins};
        EXPECT_EQ(ReadableScaleNote(c.width, a4, c.orientation, margins, false, false, better),
                  c.note);
        EXPECT_EQ(better, c.better);
    }
}

// Ties go to list order: "A" takes A4 and "le" takes Letter before Legal.
TEST(PrintLayoutTest, APaperTextTakesTheFirstPaperItBegins) {
    const std::vector<PrinterMedia> media = FakePrinterSystem::standardDestination().media;
    const std::pair<const char*, int> cases[] = {
        {"A", 0},        {"a3", 3},       {"Let", 1}, {"us", 1}, {"US Legal", 2},
        {"le", 1},       {"legal", 2},    {"Lx", -1}, {"", -1},  {"iso_a3_297x420mm", 3},
        {"A4 wide", -1}, {"Tabloid", -1},
    };
    for (const auto& [text, index] : cases)
        EXPECT_EQ(FindMediaByPrefix(media, text), index) << text;
    // A paper with no short names is called by its full name.
    EXPECT_EQ(MediaShortName({"custom_x_1x2in", "", "", 1, 2, 0, 0, 0, 0}), "custom_x_1x2in");
}

TEST(PrintLayoutTest, MarginsNeverFallInsideTheHardwareMargins) {
    const PrinterMedia a4 = FakePrinterSystem::standardDestination().media[0];
    // Texts run left, right, top, bottom: "0" and "-2" fall back to the 4.23 mm hardware margin,
    // "1" gives 25.4 mm and "0,5" gives 12.7 mm.
    PdfPageLayout layout = MakePageLayout(a4, false, {"0", "1", "0,5", "-2"});
    EXPECT_DOUBLE_EQ(layout.width, 210);
    EXPECT_DOUBLE_EQ(layout.height, 297);
    EXPECT_DOUBLE_EQ(layout.left, 4.23);
    EXPECT_DOUBLE_EQ(layout.right, 25.4);
    EXPECT_DOUBLE_EQ(layout.top, 12.7);
    EXPECT_DOUBLE_EQ(layout.bottom, 4.23);

    layout = MakePageLayout(a4, true, {"1", "1", "1", "1"});
    EXPECT_TRUE(layout.landscape);
    EXPECT_DOUBLE_EQ(layout.width, 297);
    EXPECT_DOUBLE_EQ(layout.height, 210);

    // A header or footer keeps room for its line beyond the hardware margin.
    layout = MakePageLayout(a4, false, {"0", "0", "0", "1"}, true, true);
    // The header line needs 6.35 mm past the hardware margin, while a one-inch bottom already
    // clears the footer.
    EXPECT_NEAR(layout.top, 4.23 + 6.35, 1e-9);
    EXPECT_DOUBLE_EQ(layout.bottom, 25.4);
    EXPECT_DOUBLE_EQ(layout.hardTop, 4.23);
    EXPECT_DOUBLE_EQ(layout.hardBottom, 4.23);
    layout = MakePageLayout(a4, false, {"0", "0", "0", "0"}, true, false);
    // With no footer the bottom falls back to the hardware margin.
    EXPECT_DOUBLE_EQ(layout.bottom, 4.23);

    // Margins wider than the paper leave an inch to print on.
    layout = MakePageLayout(a4, false, {"20", "20", "0", "0"});
    // Two 20-inch margins leave 25.4 mm, split evenly between the sides.
    EXPECT_NEAR(210 - layout.left - layout.right, 25.4, 1e-9);
    EXPECT_NEAR(layout.left, layout.right, 1e-9);
}

TEST(PrintLayoutTest, ExpandsTheBrowsersHeaderAndFooterCodes) {
    HeaderFooterFields fields;
    fields.title = "Sales";
    fields.address = "http://example.com/r";
    fields.shortDate = "12/10/26";
    fields.longDate = "Thursday, December 10, 2026";
    fields.time = "16:12:00";
    fields.time24 = "16:12";
    fields.page = 3;
    fields.pages = 7;
    struct Case {
        const char* text;
        HeaderFooterLine line;
    };
    // &b moves on to the next of the left, centre and right parts; && gives a literal &, and an
    // unknown code or a trailing & stays as written.
    const Case cases[] = {
        {"&w&bPage &p of &P", {"Sales", "Page 3 of 7", ""}},
        {"&u", {"http://example.com/r", "", ""}},
        {"&d &D", {"12/10/26 Thursday, December 10, 2026", "", ""}},
        {"&t|&T", {"16:12:00|16:12", "", ""}},
        {"a&bb&bc", {"a", "b", "c"}},
        {"&b&b&p", {"", "", "3"}},
        {"R&&D &x&", {"R&D &x&", "", ""}},
        {"", {"", "", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandHeaderFooter(c.text, fields), c.line) << c.text;
}

}  // namespace
}  // namespace paginor
