/*
 * Tests that read HTML report pages into positioned pieces and compare each result with an
 * expected printed dump. A Reading parses the head into a StyleSheet, then gives the page text and
 * its page-mark offsets to a BoxReader. Frame calls go to a RecordingCollector that only logs
 * them, so the order of those calls can be checked as one string. dumpPieces walks the reader's
 * linked pieces and prints one line per piece, so a whole reading is compared at once. A
 * ConvertError thrown while reading is caught and kept as the engine's error text, and the failure
 * cases compare that text.
 */
#include "convert/read/box_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert_engine.h"
#include "convert/read/text_measurer.h"
#include "tests/convert/convert_harness.h"

namespace paginor {
namespace {

// Records what the reader hands to the frame engine; takes no box into a frame.
class RecordingCollector final : public FrameCollector {
public:
    // Returned by frameCount; no test here changes it from zero.
    std::int32_t frames = 0;
    // The answer insideColouredRegion gives for every box; it stays false in these tests.
    bool inRegion = false;
    // One line per call, in the order of the calls, so a test can compare the whole sequence as a
    // single string.
    std::vector<std::string> calls;

    std::int32_t frameCount() const override { return frames; }
    bool insideColouredRegion(const tagDivRectInfo&) const override { return inRegion; }
    // Refuses every box by returning false. In the sales report each place call is then followed
    // by a strip call for the same box, and the offers come after.
    bool placeBox(const tagDivRectInfo& box, std::int32_t page) override {
        calls.push_back("place p" + std::to_string(page) + " " + describe(box));
        return false;
    }
    void offerWaitingBox(const tagDivRectInfo& box, std::int32_t page) override {
        calls.push_back("offer p" + std::to_string(page) + " " + describe(box));
    }
    void addStrips(const tagDivRectInfo& box) override {
        calls.push_back("strip " + describe(box));
    }

    // Prints the box's edges, size and background, the background in hex; snprintf truncates
    // anything longer than the 160-byte buffer and keeps it terminated.
    static std::string describe(const tagDivRectInfo& b) {
        char line[160];
        std::snprintf(line, sizeof line, "T%d L%d B%d R%d W%d H%d bg%X", b.top, b.left, b.bottom,
                      b.right, b.width, b.height, b.background);
        return line;
    }
};

// Reads the fixture whole in binary mode, so its line endings stay as written; if the file cannot
// be opened the result is an empty string.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(PAGINOR_CONVERT_FIXTURES) + "/htmlcss/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text is cut by textLength, because a link keeps more data after its text in the same buffer.
std::string pieceText(const tagDivInfo& p) {
    return std::string(p.text, static_cast<std::size_t>(p.textLength));
}

std::string dumpPieces(const BoxReader& reader) {
    std::string out;
    for (const tagDivInfo* p = reader.firstPiece(); p != nullptr; p = p->next) {
        char line[256];
        // Edges and centre print ten times the pixel values: L72 with W71 gives E720-1430, that is
        // 72*10 to (72+71)*10.
        std::snprintf(line, sizeof line, "p%d k%d L%d T%d W%d H%d E%d-%d C%d #%06X %s b%d s%d",
                      p->page, p->kind, p->left, p->top, p->width, p->height, p->leftEdge,
                      p->rightEdge, p->centre, p->fontColour,
                      p->fontName != nullptr ? p->fontName : "-", p->bold, p->fontSize);
        out += line;
        out += " \"" + pieceText(*p) + "\"";
        if (p->kind == kKindLink) {
            // A link's target follows its text past one separator byte and is read up to its
            // terminating null.
            out += " -> " + std::string(p->text + p->textLength + 1);
        }
        // joinedTo points at the earlier piece that this one continues as a wrapped line, as in
        // the sales report's second line.
        if (p->joinedTo != nullptr) {
            out += " joins \"" + pieceText(*p->joinedTo) + "\"";
        }
        out += "\n";
    }
    return out;
}

// A report read as the driver hands it: the head, then pages that start at each page mark.
struct Reading {
    CConvertEngine engine;
    StyleSheet styles;
    RecordingCollector frames;
    std::string report;
    testing::CssReport css;  // the pieces point into it
    // Declared after css and frames, so it is destroyed first, before the text and collector its
    // pieces and calls refer to.
    std::unique_ptr<BoxReader> reader;

    // The error text is taken from the engine, not from the exception, and stays empty when
    // reading succeeds.
    explicit Reading(const std::string& text, bool rightToLeft = false, DivPool* pool = nullptr)
        : report(text) {
        try {
            run(rightToLeft, pool);
        } catch (const ConvertError&) {
            engine.GetErrorText(error);
        }
    }

    std::string error;

    // The head must be parsed before the reader is built, because the reader takes the finished
    // style sheet.
    void run(bool rightToLeft, DivPool* pool) {
        css = testing::splitCssReport(report);
        styles.ParseStyleSheet(engine, defaultTextMeasurer(), css.head);
        BoxReaderOptions options;
        options.rightToLeft = rightToLeft;
        reader = std::make_unique<BoxReader>(engine, styles, defaultTextMeasurer(), frames, options,
                                             pool);
        reader->readBoxes(css.batch.html.data(), static_cast<std::int64_t>(css.batch.html.size()),
                          css.batch.offsets.data(),
                          static_cast<std::int32_t>(css.batch.offsets.size()));
    }
};

// Wraps one page after an empty head and keeps only the error text, for the failure cases.
std::string errorOf(const std::string& page) {
    return Reading("<head></head><!--PAGE-->" + page).error;
}

TEST(StyleClass, ClassesOfTheHead) {
    const std::string head =
        "<head><style type=\"text/css\">div{position:absolute;}</style>\n"
        "<style>#f0 {font:bold 9pt \"Courier New\"; color:#0000FF}</style>\n"
        "<style> #f1{font:normal 8pt/normal Arial Narrow;}</style>\n"
        "<style>#f2 {font:italic 12px Verdana; color:#000000}</style>\n"
        "<style>p {margin:0}</style></head>";
    CConvertEngine engine;
    StyleSheet styles;
    styles.ParseStyleSheet(engine, defaultTextMeasurer(), head);
    // The head's rules set absolute positioning and colour classes, so the built-in class is not
    // used.
    EXPECT_TRUE(styles.positionsAbsolute());
    EXPECT_TRUE(styles.colourClasses());
    EXPECT_FALSE(styles.builtIn());
    std::string dump;
    for (const tagStyleClassInfo& s : styles.classes()) {
        dump += s.className + "|" + s.fontName + "|" + std::to_string(s.fontSize) + "|" +
                std::to_string(s.bold) + "|" + std::to_string(s.fontColour) + "|" +
                std::to_string(s.referenceWidth) + "x" + std::to_string(s.referenceHeight) + "\n";
    }
    // #f2 is given as 12px and is stored as 9, three quarters of the pixel count; the same factor
    // turns top:40px into T30 below.
    EXPECT_EQ(dump,
              "f0|Courier New|9|1|16711680|7x14\n"
              "f1|Arial Narrow|8|0|0|6x11\n"
              "f2|Verdana|9|0|0|7x14\n");
    // Lookup ignores case: F1 finds the class f1.
    ASSERT_NE(styles.find("F1"), nullptr);
    EXPECT_EQ(styles.find("F1")->fontName, "Arial Narrow");
    EXPECT_EQ(styles.find("nope"), nullptr);
}

// With no class in the head, find returns the built-in class for any name at all.
TEST(StyleClass, BuiltInClassWithoutClasses) {
    CConvertEngine engine;
    StyleSheet styles;
    styles.ParseStyleSheet(engine, defaultTextMeasurer(), "<head><title>x</title></head>");
    ASSERT_TRUE(styles.builtIn());
    const tagStyleClassInfo* s = styles.find("anything");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->className, "PreDefined");
    EXPECT_EQ(s->fontName, "Arial");
    EXPECT_EQ(s->fontSize, 10);
    EXPECT_EQ(s->bold, 0);
}

TEST(StyleClass, MalformedClassesFail) {
    const std::pair<const char*, const char*> cases[] = {
        {"<style>#a {font:10pt \"Arial}</style>",
         "Syntax Error in HTML Style, Fail to recognize font name"},
        {"<style>#a {font:10pt Arial; color:#12XY56}</style>",
         "Fail to recognize the color value 12XY56"},
    };
    for (const auto& [head, message] : cases) {
        CConvertEngine engine;
        StyleSheet styles;
        try {
            styles.ParseStyleSheet(engine, defaultTextMeasurer(), head);
            ADD_FAILURE() << "no error for " << head;
        } catch (const ConvertError& error) {
            // Each failure arrives twice with the same message: as the thrown ConvertError and as
            // the text the engine keeps.
            EXPECT_EQ(error.code(), kErrOwnText);
            EXPECT_EQ(error.what(), std::string(message));
        }
        std::string text;
        EXPECT_EQ(engine.GetErrorText(text), kErrOwnText);
        EXPECT_EQ(text, message);
    }
}

TEST(BoxReader, ReadsTheSalesReport) {
    Reading r(readFixture("sales_boxes.htm"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(
        dumpPieces(*r.reader),
        "p0 k0 L72 T36 W71 H11 E720-1430 C416 #800000 Arial b1 s10 \"Quarterly Sales\"\n"
        "p0 k0 L40 T64 W54 H10 E400-940 C692 #000000 Times New Roman b0 s9 \"Region & Area\"\n"
        "p0 k0 L351 T64 W29 H10 E3510-3800 C692 #000000 Times New Roman b0 s9 \"Amount\"\n"
        "p0 k0 L40 T80 W87 H10 E400-1270 C852 #000000 Times New Roman b0 s9 "
        "\"The northern region sold\"\n"
        "p0 k0 L40 T91 W65 H10 E400-1050 C962 #000000 Times New Roman b0 s9 "
        "\"more than planned\" joins \"The northern region sold\"\n"
        "p0 k0 L40 T110 W18 H10 E400-580 C1152 #000000 Times New Roman b0 s9 \"1200\"\n"
        "p0 k0 L40 T121 W18 H10 E400-580 C1262 #000000 Times New Roman b0 s9 \"1300\"\n"
        "p0 k0 L45 T105 W40 H8 E450-850 C1091 #000000 Courier New b0 s8 \"In pixels\"\n"
        "p0 k1 L40 T200 W72 H36 E400-1120 C2180 #000000 - b0 s0 \"logo.gif\"\n"
        "p0 k3 L40 T230 W24 H10 E400-640 C2352 #000000 Times New Roman b0 s9 \"Details\" -> "
        "http://example.com/q3\n"
        "p1 k0 L40 T960 W17 H10 E400-570 C9652 #000000 Times New Roman b0 s9 \"Kept\"\n"
        "p1 k0 L40 T1000 W40 H10 E400-800 C10052 #000000 Times New Roman b0 s9 "
        "\"01/02/2024\"\n"
        "p1 k0 L40 T1011 W40 H10 E400-800 C10162 #000000 Times New Roman b0 s9 "
        "\"03/04/2024\"\n");
    std::string calls;
    for (const std::string& c : r.frames.calls) {
        calls += c + "\n";
    }
    // Each placed box gets its strips at once; the offers for a page follow only after all places
    // of that page.
    EXPECT_EQ(calls,
              "place p0 T600 L360 B2600 R5760 W5400 H2000 bg1000000\n"
              "strip T600 L360 B2600 R5760 W5400 H2000 bg1000000\n"
              "offer p0 T600 L360 B2600 R5760 W5400 H2000 bg1000000\n"
              "place p1 T8300 L300 B9300 R1300 W1000 H1000 bgC0C0C0\n"
              "strip T8300 L300 B9300 R1300 W1000 H1000 bgC0C0C0\n"
              "place p1 T9600 L300 B10600 R1300 W1000 H1000 bg1000000\n"
              "strip T9600 L300 B10600 R1300 W1000 H1000 bg1000000\n"
              "offer p1 T8300 L300 B9300 R1300 W1000 H1000 bgC0C0C0\n"
              "offer p1 T9600 L300 B10600 R1300 W1000 H1000 bg1000000\n");
    // One top is recorded per page mark; here there are two pages.
    ASSERT_EQ(r.reader->pageTops().size(), 2u);
    EXPECT_EQ(r.reader->pageTops()[0], 36);
    EXPECT_EQ(r.reader->pageTops()[1], 836);
}

// A pool handed from reading to reading gives each its records zeroed and numbered afresh,
// whatever an earlier reading, across several blocks, left in them.
TEST(BoxReader, AReusedPoolReadsAsAFreshOne) {
    // Adds each piece's order number, which the dump leaves out, so that renumbering is checked as
    // well.
    const auto described = [](const Reading& r) {
        std::string out = dumpPieces(*r.reader);
        for (const tagDivInfo* p = r.reader->firstPiece(); p != nullptr; p = p->next) {
            out += std::to_string(p->order) + " ";
        }
        return out;
    };
    const std::string sales = readFixture("sales_boxes.htm");
    const Reading alone(sales);
    ASSERT_EQ(alone.error, "");
    std::string many = "<head></head>";
    // Three pages of 1500 link pieces, 4500 in all. i % 700 keeps the tops on the page, and the
    // left edge moves 200pt every 700 pieces, so i = 1400 sits at 405pt.
    for (int page = 0; page < 3; ++page) {
        many += "<!--PAGE-->";
        for (int i = 0; i < 1500; ++i) {
            many += "<div style=\"position:absolute;top:" + std::to_string(i % 700) +
                    "pt;left:" + std::to_string(5 + i / 700 * 200) + "pt\"><a href=\"x\"><b>w" +
                    std::to_string(i) + "</b></a></div>";
        }
    }
    DivPool pool;
    const Reading first(sales, false, &pool);
    // Reading through a fresh pool must give the same dump and orders as reading without one.
    EXPECT_EQ(described(first), described(alone));
    const Reading large(many, false, &pool);
    ASSERT_EQ(large.error, "");
    std::int32_t count = 0;
    for (const tagDivInfo* p = large.reader->firstPiece(); p != nullptr; p = p->next) {
        EXPECT_EQ(p->kind, kKindLink);
        // Orders run from 1 without a gap across all three pages, whatever the first reading
        // numbered.
        EXPECT_EQ(p->order, ++count);
    }
    EXPECT_EQ(count, 4500);
    // The pool counts only this reading's 4500 records, not those of the earlier one.
    EXPECT_EQ(pool.used(), 4500u);
    const Reading again(sales, false, &pool);
    // After the large reading has filled more blocks, the sales report must still read exactly as
    // it did alone.
    EXPECT_EQ(described(again), described(alone));
}

TEST(BoxReader, BadPiecesFail) {
    const std::pair<const char*, const char*> cases[] = {
        {"<div style=\"position:absolute;left:5pt\">a</div>",
         "Failed to recognize the TOP value inside html code, no TOP tag found"},
        {"<div style=\"position:absolute;top:abc;left:5pt\">a</div>",
         "Failed to recognize the TOP value inside html code, non-number character was found"},
        {"<div style=\"position:absolute;top:5pt;left:x1\">a</div>",
         "Failed to recognize the LEFT value inside html code, non-number character was found: "
         "x1.Len=2, RTL=0. "},
        {"<div style=\"position:absolute;top:5pt\">a</div>",
         "Failed to recognize the LEFT value inside html code, non-number character was found: "
         "*Empty*.Len=0, RTL=0. "},
        {"<div title=\"open style=\"position:absolute\">a</div>", "Expected \" not found "},
        {"<div title='open style=\"position:absolute\">a</div>", "Expected ' not found "},
        {"<div style=\"position:absolute;top:5pt;left:5pt\"",
         "Failed to find the expected character '>'."},
    };
    for (const auto& [page, message] : cases) {
        // Only the leading part of each message is compared, so any text after it is not checked.
        EXPECT_EQ(errorOf(page).substr(0, std::string(message).size()), message) << page;
    }
}

// Lengths in points or pixels, with a decimal point or comma, signed, or with more digits or
// points than a plain number has: read as the C library reads the number, then truncated.
TEST(BoxReader, LengthsReadAsTheLibraryReadsThem) {
    // 7,9pt reads as 7, because the comma ends the number; 40px becomes 30. Huge values come out
    // as 100000000. 2.9999999999999999 already rounds to 3.0 as a double, while 2.99999999999999
    // stays below it and truncates to 2. The last pair must fail.
    const std::pair<const char*, const char*> cases[] = {
        {"top:20pt;left:36pt", "L36 T20"},
        {"top: 20.5pt ;left:36.99PT", "L36 T20"},
        {"top:7,9pt;left:-7,5pt", "L-7 T7"},
        {"top:40px;left:0.75px", "L0 T30"},
        {"top:.5;left:5.", "L5 T0"},
        {"top:12.5.7pt;left:9.9.9", "L9 T12"},
        {"top:-0pt;left:000000000000000000012pt", "L12 T0"},
        {"top:1234567890123456pt;left:99999999999999.99999pt", "L100000000 T100000000"},
        {"top:2.99999999999999pt;left:2.9999999999999999pt", "L3 T2"},
        {"top:3.3333333333333333333333pt;left:0.1e1pt", ""},
    };
    for (const auto& [style, expected] : cases) {
        Reading r(std::string("<head></head><!--PAGE--><span style=\"position:absolute;") + style +
                  "\">x</span>");
        if (std::string(expected).empty()) {
            EXPECT_NE(r.error, "") << style;
            continue;
        }
        ASSERT_EQ(r.error, "") << style;
        const std::string pieces = dumpPieces(*r.reader);
        // The first 'L' of a dump starts the left field, so the expected text is compared from
        // there.
        EXPECT_EQ(pieces.substr(pieces.find('L'), std::string(expected).size()), expected) << style;
    }
}

TEST(BoxReader, UnknownStyleIdFails) {
    Reading r(
        "<head><style>#a {font:10pt Arial}</style></head><!--PAGE-->"
        "<div id=\"xyz\" style=\"position:absolute;top:5pt;left:5pt\">a</div>");
    EXPECT_EQ(r.error, "Fail to recognize the style ID : xyz");
}

// The class comes from the tag's first id, else its first class, read as attributes are read
// everywhere: a name that starts with '=' or holds a '/' ends where that reading says.
TEST(BoxReader, TheClassIsTheFirstIdOrClassOfTheTag) {
    // The font size shows which class was chosen: 11, 12 and 13 for c1 to c3, 10 for the built-in
    // class. An id with no value still wins over a class. Only the positioned tag counts, never a
    // span inside it.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"<span class=\"c1\" style=\"S\">x</span>", 11},
        {"<span CLASS=c2 class=\"c1\" style=\"S\">x</span>", 12},
        {"<span class=\"c1\" ID='c3' id=\"c2\" style=\"S\">x</span>", 13},
        {"<span class=\"c1\" id style=\"S\">x</span>", 10},
        {"<span =\"x class=c3\" class=\"c1\" style=\"S\">x</span>", 13},
        {"<span a/class=\"c2\" class=\"c1\" style=\"S\">x</span>", 12},
        {"<span style=\"S\" / class=\"c3\" class=\"c1\">x</span>", 13},
        {"<div id=\"c2\" style=\"S\"><span class=\"c1\">x</span></div>", 12},
        {"<div style=\"S\" class=\"c2\"><span class=\"c3\">x</span></div>", 13},
        {"<span\nclass=\"c2\" style=\"S\">x</span><span class=\"c3\">y</span>", 10},
    };
    for (const auto& [page, size] : cases) {
        std::string text = page;
        // Puts the absolute position in place of S so that the cases stay short.
        text.replace(text.find("\"S\""), 3, "\"position:absolute;top:5pt;left:5pt\"");
        Reading r(
            "<head><style>#c1 {font:11pt Arial}</style><style>#c2 {font:12pt Arial}</style>"
            "<style>#c3 {font:13pt Arial}</style></head><!--PAGE-->" +
            text);
        ASSERT_EQ(r.error, "") << page;
        ASSERT_NE(r.reader->firstPiece(), nullptr) << page;
        EXPECT_EQ(r.reader->firstPiece()->fontSize, size) << page;
    }
}

TEST(BoxReader, TextsWithoutAClassTakeTheBuiltInClass) {
    const std::string pages =
        "<!--PAGE--><span style=\"position:absolute;top:30pt;left:9pt\">1</span>"
        "<span style=\"position:absolute;top:30pt;left:60pt\">Total</span>"
        "<div style=\"position:absolute;top:50pt;left:0pt\"><!--mark--></div>"
        "<span id=\"c0\" style=\"position:absolute;top:70pt;left:9pt\">Named</span>";
    const std::string unclassed =
        "p0 k0 L9 T30 W5 H11 E90-140 C356 #000000 Arial b0 s10 \"1\"\n"
        "p0 k0 L60 T30 W21 H11 E600-810 C356 #000000 Arial b0 s10 \"Total\"\n";
    // Without classes in the head every element is a piece; the empty mark too.
    Reading plain("<head></head>" + pages.substr(0, pages.find("<span id")));
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(dumpPieces(*plain.reader),
              unclassed + "p0 k0 L0 T50 W5 H11 E0-50 C556 #000000 Arial b0 s10 \"\"\n");
    Reading styled(
        "<head><style>#c0{font-family:Arial; font-size:13pt; color:#000080}</style></head>" +
        pages);
    ASSERT_EQ(styled.error, "");
    // A class set through font-family and font-size separately prints an empty font name and size
    // 10.
    EXPECT_EQ(dumpPieces(*styled.reader),
              unclassed + "p0 k0 L9 T70 W30 H11 E90-390 C756 #800000  b0 s10 \"Named\"\n");
}

TEST(BoxReader, RightToLeftReport) {
    // The same reading, with rightToLeft on.
    Reading r(readFixture("right_to_left.htm"), true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(dumpPieces(*r.reader),
              "p0 k0 L82 T20 W48 H11 E820-1300 C256 #0000FF Tahoma b0 s10 \"Left in RTL\"\n"
              "p0 k0 L30 T40 W25 H11 E300-550 C456 #0000FF Tahoma b0 s10 \"Stays\"\n");
}

// Texts of a class as small as an image's missing font size: a caption under an image is no
// second line of it.
TEST(BoxReader, AWrappedLineNeverContinuesAnImage) {
    Reading r(
        "<head><style>#f1 {font:1px Arial}</style></head><!--PAGE-->"
        "<div id=\"f1\" style=\"position:absolute;top:10pt;left:10pt\"><img src=\"logo.gif\" "
        "width=\"40\" height=\"40\"></div>"
        "<div id=\"f1\" style=\"position:absolute;top:40pt;left:10pt\">Caption</div>");
    ASSERT_EQ(r.error, "");
    const tagDivInfo* caption = r.reader->firstPiece()->next;
    ASSERT_NE(caption, nullptr);
    // The caption's class is as small as the image's missing font size, yet it is not joined to
    // the image.
    EXPECT_EQ(caption->joinedTo, nullptr) << dumpPieces(*r.reader);
}

}  // namespace
}  // namespace paginor
