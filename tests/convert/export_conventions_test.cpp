#include "convert/export_conventions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace paginor {
namespace {

// What a page's cells decide, with the locales that speak when they decide nothing.
TEST(ExportConventions, CellsThenLocaleThenNothing) {
    struct Case {
        const char* name;
        std::vector<const char*> cells;
        const char* numeric;
        const char* time;
        std::int32_t numberStyle;
        std::int32_t dateOrder;
    };
    const Case cases[] = {
        {"whole quantities, German",
         {"1.500", "25.000", "750"},
         "de_DE.UTF-8",
         "de_DE.UTF-8",
         1,
         2},
        {"whole quantities, Swiss German", {"1.500"}, "de_CH.UTF-8", "de_CH.UTF-8", 2, 2},
        {"whole quantities, Mexican", {"1.500"}, "es_MX", "es_MX", 2, 2},
        {"whole quantities, no locale", {"1.500", "25.000"}, "C", "POSIX", 0, 0},
        {"unknown locale", {"2,007"}, "xx_YY", "C.UTF-8", 0, 0},
        {"section numbers are outweighed",
         {"1.1", "1.2", "2.10", "1.234,56", "12,50", "-7,25"},
         "en_US.UTF-8",
         "en_US.UTF-8",
         1,
         1},
        {"a few contrary cells", {"1,5", "12.50", "1,234.56", "(3.25)"}, "de_DE", "de_DE", 2, 2},
        {"a tie goes to the locale", {"1,5", "2.5"}, "fr_FR.UTF-8", "fr_FR.UTF-8", 1, 2},
        {"dollar amounts", {"$ 1,234.56", "$12.5"}, "de_DE", "de_DE", 2, 2},
        {"identifiers decide nothing", {"007", "0012345678901234", "1E5"}, "", "", 0, 0},
        {"day first by the cells", {"25/12/2021", "05/06/2022"}, "", "en_US.UTF-8", 0, 2},
        {"month first by the cells", {"12/25/2021", "01/13/2022", "31/01/2022"}, "", "en_GB", 0, 1},
        {"UK days all 12 or less", {"05/06/2022", "01/12/2021"}, "", "en_GB.UTF-8", 0, 2},
        {"US days all 12 or less", {"05/06/2022"}, "", "en_US.UTF-8", 0, 1},
        {"year first locale", {"05/06/2022"}, "", "ja_JP.UTF-8", 0, 0},
        {"German dates", {"05/06/2022"}, "", "de_DE@euro", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConventionEvidence evidence;
        for (const char* cell : c.cells) {
            evidence.AddCell(cell);
        }
        const tagCellDetectOptions decided = DecideConventions(evidence, c.numeric, c.time);
        EXPECT_TRUE(decided.decided);
        EXPECT_EQ(decided.numberStyle, c.numberStyle);
        EXPECT_EQ(decided.dateOrder, c.dateOrder);
    }
}

// The cells are the texts between the markup, however a no-break space pads them; style sheets,
// scripts and comments hold none.
TEST(ExportConventions, PagesGiveTheirCellTexts) {
    ConventionEvidence evidence;
    evidence.AddPage(
        "<style>td { width: 12.5pt; margin: 1,5 }</style><SCRIPT>var a = '2.5';</SCRIPT>"
        "<!-- 3.5 --><table><tr><td>&#160;1.234,56&#160;</td><td>&nbsp;12,50</td>"
        "<td>\xC2\xA0-7,25</td><td><font>Total</font></td></tr></table>");
    EXPECT_EQ(evidence.decimalComma, 3 + 1 + 1);
    EXPECT_EQ(evidence.decimalPoint, 0);
}

// An amount of digits around one mark counts as the cell value detector reads its marks.
TEST(ExportConventions, SimpleAmountsCountAsTheDetectorReadsThem) {
    for (const char* text : {"0.500", "0,500", "00.5", "1.500", "12,000", "1234.567", "1234,567",
                             "12.50", "7,25", "999.999", "0.5", ".5", "5.", "1.2.3", "1,234"}) {
        ConventionEvidence evidence;
        evidence.AddCell(text);
        const std::int32_t code = CCellValueDetector::DetectNumberFormat(text);
        EXPECT_EQ(evidence.decimalPoint, code == 2 ? 1 : 0) << text;
        EXPECT_EQ(evidence.decimalComma, code == 1 || code == 3 ? 1 : 0) << text;
    }
}

// The user's own choice of the decimal mark holds over what the cells show; the pages of the
// range alone are read.
TEST(ExportConventions, TheUsersChoiceAndTheRange) {
    const std::vector<std::string> pages = {"<td>1.234,56</td>", "<td>12.50</td>",
                                            "<td>1,234.56</td>"};
    std::vector<std::int32_t> read;
    const auto readPage = [&](std::int32_t page, std::string& markup) {
        read.push_back(page);
        markup = pages[static_cast<std::size_t>(page - 1)];
        return true;
    };
    EXPECT_EQ(DecideExportConventions(1, 1, readPage, 0, "", "").numberStyle, 1);
    EXPECT_EQ(read, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(DecideExportConventions(2, 3, readPage, 0, "", "").numberStyle, 2);
    EXPECT_EQ(DecideExportConventions(2, 3, readPage, 1, "", "").numberStyle, 1);
    EXPECT_EQ(DecideExportConventions(1, 1, readPage, 2, "", "").numberStyle, 2);
}

// Pages whose cells lean different ways, so that a part left out, counted twice or cut at a run's
// edge changes the sums; a page the reader skips gives nothing.
std::vector<std::string> mixedPages(std::int32_t count) {
    const char* const cells[] = {"1.234,56",  "12.50", "7,25", "25/12/2021", "12/25/2021",
                                 "&nbsp;3,5", "1,500", "0.25", "$ 1,234.56", "05/06/2022"};
    std::vector<std::string> pages;
    for (std::int32_t page = 1; page <= count; ++page) {
        std::string markup = "<style>td { width: 1.5pt }</style><table><tr>";
        for (std::int32_t cell = 0; cell < page % 7 + 1; ++cell) {
            markup += "<td>";
            markup += cells[(page * 3 + cell) % 10];
            markup += "</td>";
        }
        markup += "</tr></table>";
        pages.push_back(markup);
    }
    return pages;
}

// The evidence gathered on several threads is the sum of every page's, as one pass finds it.
TEST(ExportConventions, ThreadsGatherWhatOnePassDoes) {
    const std::vector<std::string> pages = mixedPages(203);
    const auto readPage = [&](std::int32_t page, std::string& markup) {
        if (page % 11 == 0) {
            return false;
        }
        markup = pages[static_cast<std::size_t>(page - 1)];
        return true;
    };
    for (const auto& [first, last] : {std::pair{1, 203}, std::pair{17, 33}, std::pair{5, 5},
                                      std::pair{100, 99}, std::pair{2, 190}}) {
        ConventionEvidence serial;
        for (std::int32_t page = first; page <= last; ++page) {
            if (page % 11 != 0) {
                serial.AddPage(pages[static_cast<std::size_t>(page - 1)]);
            }
        }
        for (const std::int32_t threads : {1, 2, 3, 8, 64}) {
            SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last) + " on " +
                         std::to_string(threads));
            const ConventionEvidence gathered =
                GatherConventionEvidence(first, last, readPage, threads);
            EXPECT_EQ(gathered.decimalComma, serial.decimalComma);
            EXPECT_EQ(gathered.decimalPoint, serial.decimalPoint);
            EXPECT_EQ(gathered.dayFirst, serial.dayFirst);
            EXPECT_EQ(gathered.monthFirst, serial.monthFirst);
            EXPECT_EQ(DecideExportConventions(first, last, readPage, 0, "", "", threads),
                      DecideExportConventions(first, last, readPage, 0, "", "", 1));
        }
    }
}

// A reader that fails ends the gathering with the failure of the first page that fails, as one
// pass meets it, however many threads read.
TEST(ExportConventions, TheFirstFailingPageIsTheOneReported) {
    const std::vector<std::string> pages = mixedPages(120);
    for (const std::int32_t threads : {1, 2, 8}) {
        for (const std::int32_t failing : {1, 16, 17, 64, 120}) {
            const auto readPage = [&](std::int32_t page, std::string& markup) {
                if (page == failing || page == failing + 1 || page == 119) {
                    throw std::runtime_error("page " + std::to_string(page));
                }
                markup = pages[static_cast<std::size_t>(page - 1)];
                return true;
            };
            try {
                GatherConventionEvidence(1, 120, readPage, threads);
                ADD_FAILURE() << "no failure on " << threads << " threads";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), "page " + std::to_string(std::min(failing, 119)))
                    << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace paginor
