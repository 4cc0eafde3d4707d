// Header and footer lines drawn into a finished PDF with libqpdf: the page's own content is kept
// as it is, wrapped in a saved graphics state, and the lines follow it. The text is drawn in
// fonts that fontconfig finds, each embedded as a subset (Type0 over CIDFontType2, Identity-H)
// with a ToUnicode map, so any script prints and a reader gets the text back.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "app/print/pdf_replace.h"
#include "app/print/stamp_fonts.h"
#include "app/print/web_browser_print.h"
#include "platform/code_page_convert.h"

namespace paginor {

namespace {

// The size in points used for laying out, for the Tf operator, for the gap between parts and for
// the baseline offset of a third of it.
constexpr double kFontSize = 9;
constexpr double kPointsPerMm = 72.0 / 25.4;
// A font's resource name is this prefix followed by its face index, such as /PaginorHF0. drawLines
// and the page's /Font dictionary build the same name.
constexpr char kFontPrefix[] = "/PaginorHF";
constexpr char kEllipsis[] = "\xe2\x80\xa6";
// A ToUnicode CMap lists at most this many codes in one bfchar block.
constexpr std::size_t kCMapBlock = 100;

// PDF numbers never take the process locale's decimal comma.
std::string number(double value) {
    // to_chars writes no terminator, so the string is built up to the returned end. Fixed notation
    // with two decimals turns 28.3465 into "28.35".
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2).ptr;
    return std::string(digits, end);
}

std::string hex4(unsigned value) {
    char digits[8];
    // Only the low 16 bits are kept, as four uppercase hex digits, so 65 gives "0041".
    std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFF);
    return digits;
}

std::string utf16Hex(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        // A character above the first plane becomes a surrogate pair. For U+1F600, subtracting
        // 0x10000 gives 0xF600; shifting it right by 10 gives 0x3D, so D83D; masking it with 0x3FF
        // gives 0x200, so DE00.
        if (c >= 0x10000) {
            out += hex4(0xD800 + ((c - 0x10000) >> 10));
            out += hex4(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += hex4(c);
        }
    }
    return out;
}

int perMille(int units, int unitsPerEm) {
    // Converts font units to thousandths of an em, rounding halves away from zero. 1100 units at
    // 2048 per em gives 537.1, which becomes 537.
    return static_cast<int>(units * 1000.0 / unitsPerEm + (units < 0 ? -0.5 : 0.5));
}

// A line laid out and where it stands on its sheet.
struct PlacedLine {
    StampLine line;
    double x = 0;
    double y = 0;
};

// The longest beginning of text, cut between characters and followed by an ellipsis, that lays
// out within room; the ellipsis alone when nothing more fits.
StampLine shortened(StampFonts& fonts, const std::string& text, double room) {
    // Records the byte offset where each UTF-8 character begins, skipping bytes of the form
    // 10xxxxxx, so a cut never splits a character.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    // Binary search over how many characters to keep. low is a count known to fit, starting at 0
    // for the ellipsis alone, and high is the most that might fit. This relies on the width
    // growing as more characters are kept.
    std::size_t low = 0, high = starts.size();
    StampLine best = fonts.LayOut(kEllipsis, kFontSize);
    while (low < high) {
        // Rounding mid up keeps the search moving when low becomes mid.
        const std::size_t mid = (low + high + 1) / 2;
        // Keeping mid characters means cutting where character mid begins; mid equal to the count
        // keeps the whole text. For "abc", starts is {0,1,2}, and mid 2 lays out "ab" with the
        // ellipsis.
        const std::size_t end = mid < starts.size() ? starts[mid] : text.size();
        StampLine line = fonts.LayOut(text.substr(0, end) + kEllipsis, kFontSize);
        // A fit raises low to mid; otherwise high drops below mid. The loop ends when the two
        // meet.
        if (line.width <= room) {
            best = std::move(line);
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

// Each part of a line keeps to its room, shortened with an ellipsis when it is longer: the part
// that shows the page number keeps its length, the others share what is left, a centred part
// never more than a third of the line.
void placeLine(StampFonts& fonts, const HeaderFooterLine& text, int pagePart, double left,
               double centre, double right, double y, std::vector<PlacedLine>& placed) {
    // Index 0 is left, 1 is centre and 2 is right, matching both pagePart and align below.
    const std::string* parts[] = {&text.left, &text.center, &text.right};
    StampLine lines[3];
    for (int i = 0; i < 3; ++i)
        lines[i] = fonts.LayOut(*parts[i], kFontSize);
    const double width = right - left;
    // A part counts as present by its text, not its width; a part that is not present is never
    // shortened or placed.
    const bool present[] = {!text.left.empty(), !text.center.empty(), !text.right.empty()};
    // A gap of one font size separates neighbouring parts.
    const double gap = kFontSize;
    const auto fit = [&](int i, double room) {
        // Shortens only a present part that is too wide. Negative room is clamped to 0, which
        // leaves the ellipsis alone.
        if (present[i] && lines[i].width > room)
            lines[i] = shortened(fonts, *parts[i], std::max(room, 0.0));
    };
    if (present[1]) {
        // The sides each keep a third when they have text; the centred part what stays.
        const bool sides = present[0] || present[2];
        // Unless the centre shows the page number, it is first cut to a third of the line when a
        // side has text. The next fit still caps it at the full width.
        if (pagePart != 1)
            fit(1, sides ? width / 3 : width);
        fit(1, width);
        // The sides' rooms run from each margin to the centred part's final edge, less the gap. So
        // they depend on how wide the centre turned out after shortening.
        const double half = lines[1].width / 2;
        fit(0, centre - half - gap - left);
        fit(2, right - (centre + half + gap));
    } else if (present[0] && present[2]) {
        // This branch has left and right text and no centre. The side showing the page number
        // keeps up to the full width and the other side gets the rest less the gap; a pagePart of
        // 1 or -1 favours neither side.
        const int keep = pagePart == 2 ? 2 : pagePart == 0 ? 0 : -1;
        if (keep >= 0) {
            fit(keep, width);
            fit(2 - keep, width - lines[keep].width - gap);
        } else if (lines[0].width + lines[2].width + gap > width) {
            const double half = (width - gap) / 2;
            const int shorter = lines[0].width <= lines[2].width ? 0 : 2;
            fit(shorter, half);
            fit(2 - shorter, width - lines[shorter].width - gap);
        }
    } else {
        // Only one side has text, so it may use the whole width. With no part present, fit does
        // nothing.
        fit(present[0] ? 0 : 2, width);
    }
    for (int align = 0; align < 3; ++align) {
        // A part that laid out to no glyphs is skipped, as well as absent ones.
        if (!present[align] || lines[align].glyphs.empty())
            continue;
        PlacedLine line{std::move(lines[align]), 0, y};
        // A left part starts at left, a centred part is centred on centre, and a right part ends
        // at right.
        line.x = align == 0   ? left
                 : align == 1 ? centre - line.line.width / 2
                              : right - line.line.width;
        placed.push_back(std::move(line));
    }
}

// Which part of a header or footer text (0 left, 1 centre, 2 right) shows the page number or
// the page count; -1 when none does.
int pageNumberPart(const std::string& text) {
    int part = 0;
    // Because of i + 1 < size, an ampersand in the last byte has no code. An &b moves on to the
    // next part, capped at 2, and &p or &P returns the current part, so "&bPage &p" gives 1.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        const char code = text[++i];
        if (code == 'p' || code == 'P')
            return part;
        if (code == 'b')
            part = std::min(part + 1, 2);
    }
    return -1;
}

// A subset tag of six capitals that differs with the glyphs the subset holds.
std::string subsetTag(const StampFace& face) {
    // FNV-1a, run over the font's file name and then the glyph ids in glyphText order.
    std::uint32_t hash = 2166136261u;
    const auto mix = [&](unsigned value) { hash = (hash ^ value) * 16777619u; };
    for (char c : face.file())
        mix(static_cast<unsigned char>(c));
    for (const auto& [glyph, text] : face.glyphText())
        mix(glyph);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        // Takes base-26 digits with the lowest first; a remainder of 0 gives 'A'.
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

std::string toUnicodeCMap(const StampFace& face, const std::map<unsigned, unsigned>& newGlyphs) {
    // Glyphs without text get no entry, and the rest are listed under their new subset number. at
    // throws if a glyph has no new number.
    std::vector<std::pair<unsigned, const std::u32string*>> entries;
    for (const auto& [glyph, text] : face.glyphText()) {
        if (!text.empty())
            entries.emplace_back(newGlyphs.at(glyph), &text);
    }
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Splits the entries into blocks of kCMapBlock; 250 entries give blocks of 100, 100 and 50.
    for (std::size_t i = 0; i < entries.size(); i += kCMapBlock) {
        const std::size_t end = std::min(entries.size(), i + kCMapBlock);
        cmap += std::to_string(end - i) + " beginbfchar\n";
        for (std::size_t k = i; k < end; ++k)
            cmap += "<" + hex4(entries[k].first) + "> <" + utf16Hex(*entries[k].second) + ">\n";
        cmap += "endbfchar\n";
    }
    return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The Type0 font that draws face's glyphs, numbered as newGlyphs says.
QPDFObjectHandle embedFont(QPDF& pdf, const StampFace& face, const std::string& program,
                           const std::map<unsigned, unsigned>& newGlyphs) {
    const StampFace::Metrics& m = face.metrics();
    // The tag, a plus sign and the PostScript name, such as "/ABCDEF+Name". The same name serves
    // as FontName and as both BaseFont entries.
    const std::string name = "/" + subsetTag(face) + "+" + face.postScriptName();
    QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, program);
    // Length1 gives the byte size of the TrueType program held in the FontFile2 stream.
    file.getDict().replaceKey("/Length1",
                              QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
    QPDFObjectHandle descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName " + name + " /Flags 4 /FontBBox [" +
        std::to_string(perMille(m.box[0], m.unitsPerEm)) + " " +
        std::to_string(perMille(m.box[1], m.unitsPerEm)) + " " +
        std::to_string(perMille(m.box[2], m.unitsPerEm)) + " " +
        std::to_string(perMille(m.box[3], m.unitsPerEm)) + "] /ItalicAngle 0 /Ascent " +
        std::to_string(perMille(m.ascender, m.unitsPerEm)) + " /Descent " +
        std::to_string(perMille(m.descender, m.unitsPerEm)) + " /CapHeight " +
        std::to_string(perMille(m.capHeight, m.unitsPerEm)) + " /StemV 80 >>");
    descriptor.replaceKey("/FontFile2", pdf.makeIndirectObject(file));
    // Widths are keyed by new glyph number, which is the CID under the Identity CIDToGIDMap, so /W
    // lists them in ascending order as "cid [width]".
    std::map<unsigned, int> widths;
    for (const auto& [glyph, to] : newGlyphs)
        widths[to] = perMille(face.advance(glyph), m.unitsPerEm);
    std::string w = "[";
    for (const auto& [glyph, width] : widths)
        w += std::to_string(glyph) + " [" + std::to_string(width) + "] ";
    // The bracket opened for /W is closed here; /DW 1000 covers any CID not listed.
    QPDFObjectHandle cidFont = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
        " /DW 1000 /W " +
        w + "] /CIDToGIDMap /Identity >>");
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " +
                                                    name + " /Encoding /Identity-H >>");
    font.replaceKey("/DescendantFonts",
                    QPDFObjectHandle::newArray({pdf.makeIndirectObject(cidFont)}));
    // The ToUnicode map lets a reader get the drawn text back from the glyph codes.
    font.replaceKey("/ToUnicode", pdf.makeIndirectObject(QPDFObjectHandle::newStream(
                                      &pdf, toUnicodeCMap(face, newGlyphs))));
    return pdf.makeIndirectObject(font);
}

std::string drawLines(const std::vector<PlacedLine>& lines,
                      const std::vector<std::map<unsigned, unsigned>>& newGlyphs,
                      std::set<std::size_t>& facesUsed) {
    std::string text;
    for (const PlacedLine& placed : lines) {
        text += "BT\n";
        // -1 matches no face, so the first glyph of each line always selects its font.
        std::size_t current = static_cast<std::size_t>(-1);
        for (const StampGlyph& glyph : placed.line.glyphs) {
            // Tf is written only when the face changes, and each face is recorded so the page's
            // resources can name it.
            if (glyph.face != current) {
                current = glyph.face;
                facesUsed.insert(current);
                text += kFontPrefix + std::to_string(current) + " " + number(kFontSize) + " Tf\n";
            }
            // Each glyph is placed absolutely with an unscaled Tm, at the line's origin plus the
            // glyph's offset. It is written as its four-digit new number, the two-byte code
            // Identity-H reads; at throws for a glyph the subset lacks.
            text += "1 0 0 1 " + number(placed.x + glyph.x) + " " + number(placed.y + glyph.y) +
                    " Tm <" + hex4(newGlyphs[glyph.face].at(glyph.glyph)) + "> Tj\n";
        }
        text += "ET\n";
    }
    return text;
}

}  // namespace

std::string UndrawableCharactersText(const std::string& text) {
    // If the fonts cannot be opened, this returns an empty string, the same answer as when nothing
    // is missing.
    StampFonts fonts;
    std::string error;
    if (!fonts.Open(error))
        return {};
    // Expands with empty fields and joins the three parts with spaces, so only the characters that
    // would actually print are checked.
    const HeaderFooterLine parts = ExpandHeaderFooter(text, HeaderFooterFields{});
    const std::u32string missing =
        fonts.MissingCharacters(parts.left + " " + parts.center + " " + parts.right);
    if (missing.empty())
        return {};
    std::string list;
    for (char32_t c : missing) {
        char code[16];
        // Writes the code point with at least four hex digits. Each entry is listed as the
        // character itself followed by its code in brackets.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        std::string utf8;
        appendUtf8(utf8, c);
        list += (list.empty() ? "" : ", ") + utf8 + " (" + code + ")";
    }
    return "No installed font holds these characters of the header or footer, which print as "
           "\xef\xbf\xbd: " +
           list;
}

bool StampHeaderFooter(const std::string& path, const std::string& header,
                       const std::string& footer, HeaderFooterFields fields,
                       const std::vector<int>& sheetPages, const PdfPageLayout& layout,
                       std::string& error) {
    try {
        QPDF pdf;
        // processFile throws on a file it cannot read or parse; the handler below turns that into
        // the error.
        pdf.processFile(path.c_str());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        StampFonts fonts;
        std::string fontError;
        if (!fonts.Open(fontError)) {
            error = "Cannot draw the header and footer: " + fontError;
            return false;
        }
        // Every sheet is laid out first, so that each font is cut down once to all it draws.
        std::vector<std::vector<PlacedLine>> sheets(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Sheet i shows sheetPages[i]; past the end of the list it repeats the last entry, and
            // with no list it shows i + 1. So {1,1,2} across 5 sheets gives 1, 1, 2, 2, 2.
            fields.page = i < sheetPages.size() ? sheetPages[i]
                          : sheetPages.empty()  ? static_cast<int>(i) + 1
                                                : sheetPages.back();
            const QPDFObjectHandle::Rectangle box = pages[i].getMediaBox().getArrayAsRectangle();
            // The margins are in millimetres and are turned into points measured inward from the
            // media box.
            const double left = box.llx + layout.left * kPointsPerMm;
            const double right = box.urx - layout.right * kPointsPerMm;
            const double centre = (box.llx + box.urx) / 2;
            // Each line sits in the middle of the printable part of its margin.
            const double headerY =
                box.ury - (layout.hardTop + layout.top) / 2 * kPointsPerMm - kFontSize / 3;
            const double footerY =
                box.lly + (layout.hardBottom + layout.bottom) / 2 * kPointsPerMm - kFontSize / 3;
            placeLine(fonts, ExpandHeaderFooter(header, fields), pageNumberPart(header), left,
                      centre, right, headerY, sheets[i]);
            placeLine(fonts, ExpandHeaderFooter(footer, fields), pageNumberPart(footer), left,
                      centre, right, footerY, sheets[i]);
        }
        std::vector<QPDFObjectHandle> fontObjects(fonts.faceCount());
        std::vector<std::map<unsigned, unsigned>> newGlyphs(fonts.faceCount());
        // usedFace gives null for faces no sheet drew; such faces get no font object and no glyph
        // map.
        for (std::size_t f = 0; f < fonts.faceCount(); ++f) {
            const StampFace* face = fonts.usedFace(f);
            if (face == nullptr)
                continue;
            std::string program;
            // Subset fills the program and newGlyphs[f]. Any failure stops before the PDF is
            // written.
            if (!face->Subset(program, newGlyphs[f], fontError)) {
                error = "Cannot draw the header and footer: " + fontError;
                return false;
            }
            fontObjects[f] = embedFont(pdf, *face, program, newGlyphs[f]);
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFPageObjectHelper& page = pages[i];
            std::set<std::size_t> facesUsed;
            const std::string text = drawLines(sheets[i], newGlyphs, facesUsed);
            // A sheet with nothing to draw keeps its content and resources as they are.
            if (text.empty())
                continue;
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            // A page whose resources are missing or are not a dictionary gets a new one.
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.getObjectHandle().replaceKey("/Resources", resources);
            }
            QPDFObjectHandle fontResources = resources.getKey("/Font");
            if (!fontResources.isDictionary()) {
                fontResources = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/Font", fontResources);
            }
            // Only the faces this page draws are added, and an existing entry of the same name is
            // overwritten.
            for (std::size_t f : facesUsed)
                fontResources.replaceKey(kFontPrefix + std::to_string(f), fontObjects[f]);
            // A "q" stream goes before the page's content and a "Q" stream after it. This way any
            // graphics state the page leaves set is undone before the lines are drawn in black
            // fill. The leading newline keeps the Q apart from the last token of the stream before
            // it.
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n0 g\n" + text), false);
        }
        // The stamped document takes the place of the plain one whole or not at all.
        return ReplacePdf(pdf, path, error);
    } catch (const std::exception& e) {
        // Any std::exception thrown in the steps above, by qpdf or by at, ends as false with this
        // message.
        error = std::string("Cannot draw the header and footer: ") + e.what();
        return false;
    }
}

}  // namespace paginor
