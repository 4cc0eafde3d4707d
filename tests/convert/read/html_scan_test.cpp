/*
 * Tests the tag scanner that finds an attribute between a tag's start and its closing '>', and the
 * cell parsers built on it. FindAttribute reports the value, the quote character used and whether
 * the quote was closed. ParseCellSpanAlign and ParseWidthAttribute read spans, alignment and width
 * the same way, in single or double quotes.
 */
#include "convert/read/html_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace paginor {
namespace {

// Attributes as HTML reads them: double quotes, single quotes or none; names in any case, with
// blanks around '='; the first of equal names; nothing found inside another attribute's value.
TEST(HtmlScan, AttributeValues) {
    struct Case {
        std::string tag;
        const char* name;
        // Also a value of nullptr when the attribute must not be found.
        const char* value;  // null: absent
        // Zero for an unquoted value.
        char quote;
        // False when the value's opening quote never closes before the tag ends.
        bool closed;
    };
    const Case cases[] = {
        {"<a href=\"x y\">", "href", "x y", '"', true},
        {"<a href='x \"y\"'>", "href", "x \"y\"", '\'', true},
        {"<a href=x'y\" z=1>", "href", "x'y\"", 0, true},
        {"<A HREF = 'x' >", "href", "x", '\'', true},
        {"<a title=\" href=x\" href=\"y\" href=\"z\">", "href", "y", '"', true},
        {"<a data-href=\"x\">", "href", nullptr, 0, true},
        {"<a hreflang=\"en\" href=\"y\">", "href", "y", '"', true},
        {"<a hreflang=\"en\">", "href", nullptr, 0, true},
        {"<a href-x=1 href=2>", "href", "2", 0, true},
        {"<a href='x'title='t'>", "title", "t", '\'', true},
        {"<td nowrap colspan=2>", "colspan", "2", 0, true},
        {"<td nowrap colspan=2>", "nowrap", "", 0, true},
        {"<td/colspan=3/>", "colspan", "3/", 0, true},
        {"<font face='Arial>", "face", "Arial", '\'', false},
        {"<td>", "width", nullptr, 0, true},
    };
    for (const Case& c : cases) {
        const char* start = c.tag.data();
        // The scan ends at the final '>' itself, not one past it.
        const char* end = start + c.tag.size() - 1;  // the final '>'
        TagAttribute attribute;
        const bool found = FindAttribute(start, end, c.name, &attribute);
        EXPECT_EQ(found, c.value != nullptr) << c.tag;
        // An unquoted value runs to the next blank, so colspan=3/ keeps its slash.
        if (found && c.value != nullptr) {
            EXPECT_EQ(attribute.value, c.value) << c.tag;
            EXPECT_EQ(attribute.quote, c.quote) << c.tag;
            EXPECT_EQ(attribute.closed, c.closed) << c.tag;
        }
    }
}

TEST(HtmlScan, SpansAlignAndWidthInEitherQuotes) {
    const std::string tag = "<td align='RIGHT' rowspan='3' colspan=\"2\" width='40%'>";
    const CellSpanAlign s = ParseCellSpanAlign(tag.data(), tag.data() + tag.size() - 1, false);
    EXPECT_EQ(s.rowSpan, 3);
    EXPECT_EQ(s.columnSpan, 2);
    EXPECT_EQ(s.alignment, 3);
    bool percent = false;
    // The width comes back as the bare number 40, with the percent sign reported through the flag.
    EXPECT_EQ(ParseWidthAttribute(tag.data(), tag.data() + tag.size() - 1, &percent), 40);
    EXPECT_TRUE(percent);
}

}  // namespace
}  // namespace paginor
