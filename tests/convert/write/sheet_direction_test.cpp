/*
 * Checks whether a sheet is laid out from the right. BoxesPlacedFromTheRight looks for the first
 * box that has a horizontal place and answers whether that place is right. Tags and properties
 * match in any case, margins and paddings are no place, and an unclosed tag counts for nothing.
 * SheetReadsFromTheRight follows that scan when its first argument is false. When its first
 * argument is true, the second argument alone decides and the markup is ignored.
 */
#include <gtest/gtest.h>

#include "convert/write/sheet_direction.h"

namespace paginor {
namespace {

TEST(SheetDirection, TheFirstPositionedBoxTellsWhichEdgeMeasures) {
    struct Case {
        const char* markup;
        bool fromTheRight;
    };
    // One style naming both right and left counts as left.
    const Case cases[] = {
        {"<span style=\"position:absolute;top:20pt;right:30pt\">A</span>", true},
        {"<DIV STYLE=\"POSITION:ABSOLUTE; TOP:0PT; RIGHT:0PT\">A</DIV>", true},
        {"<span style=\"position:absolute;top:20pt;left:30pt\">A</span>", false},
        {"<span style=\"position:absolute;right:5pt;top:20pt;left:30pt\">A</span>", false},
        {"<span style=\"top:20pt; margin-right:4pt; left:30pt\">A</span>", false},
        {"<span style=\"top:20pt; padding-left:4pt; right:30pt\">A</span>", true},
        // Boxes without a horizontal place say nothing; the first that has one decides.
        {"<div style=\"top:1pt\"><span style=\"top:2pt;right:3pt\">A</span>"
         "<span style=\"top:2pt;left:3pt\">B</span></div>",
         true},
        {"<p style=\"right:3pt\">A</p><span style=\"left:3pt\">B</span>", false},
        {"<table><tr><td>A</td></tr></table>", false},
        {"<span style=\"top:2pt;right:3pt\"", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(BoxesPlacedFromTheRight(c.markup), c.fromTheRight);
        EXPECT_EQ(SheetReadsFromTheRight(false, true, c.markup), c.fromTheRight);
        EXPECT_EQ(SheetReadsFromTheRight(false, false, c.markup), c.fromTheRight);
    }
}

// With the first argument true, the answer is the second argument, even over right-placed boxes or
// no markup at all.
TEST(SheetDirection, AnHtmlTableReadsAsTheReportsDirection) {
    const char* const boxes = "<span style=\"top:2pt;right:3pt\">A</span>";
    EXPECT_TRUE(SheetReadsFromTheRight(true, true, ""));
    EXPECT_TRUE(SheetReadsFromTheRight(true, true, "<table><tr><td>A</td></tr></table>"));
    EXPECT_FALSE(SheetReadsFromTheRight(true, false, boxes));
    EXPECT_FALSE(SheetReadsFromTheRight(true, false, ""));
}

}  // namespace
}  // namespace paginor
