/*
 * Lays the sheet's pictures into a spreadsheet drawing and lists the images that drawing points
 * to. DrawingXml turns each picture's point size into pixels and walks the sheet's column widths
 * and row heights to find the cell and offset where the picture ends. It then writes one two-cell
 * anchor per picture, whose embed id matches the position DrawingRelationships gives the same
 * picture's media. PictureKind tells an image's extension from its first bytes, and
 * PictureFileKind does the same for a file once its head reads and states a size.
 */
#include "convert/write/xlsx/drawing_part.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "convert/write/xlsx/entry.h"
#include "convert/write/xlsx/model.h"
#include "convert/write/xlsx/part_text.h"

namespace paginor::xlsx {

namespace {

// Row height in points for rows the sheet gives no height.
constexpr double kDefaultRowHeight = 15;
// English Metric Units per pixel: every pixel offset and size is multiplied by this before it is
// written.
constexpr double kEmuPerPixel = 9525;

}  // namespace

// Pixel figures stay as doubles until each is rounded to EMU, so fractional picture sizes keep
// their precision.
std::string DrawingXml(const std::vector<SheetPicture>& pictures,
                       const std::vector<std::pair<std::int32_t, double>>& widths,
                       const std::vector<std::pair<std::int32_t, double>>& heights) {
    // Maps for lookup; if a column or row appears twice, the first pair given wins.
    const std::map<std::int32_t, double> widthOf(widths.begin(), widths.end());
    const std::map<std::int32_t, double> heightOf(heights.begin(), heights.end());
    // Column widths are in characters, turned into pixels; e.g. columnPixels(8) gives 8*7+0.5
    // truncated to 56, plus 5, so 61.
    auto columnWidth = [&](std::int32_t c) {
        const auto it = widthOf.find(c);
        return columnPixels(it == widthOf.end() ? kDefaultColumnWidth : it->second);
    };
    // Row heights are points, turned into pixels at 4/3 and rounded; e.g. 15 pt gives 20.5,
    // truncated to 20 pixels.
    auto rowHeight = [&](std::int32_t r) {
        const auto it = heightOf.find(r);
        return static_cast<std::int32_t>(
            (it == heightOf.end() ? kDefaultRowHeight : it->second) * 4 / 3 + 0.5);
    };
    // The pixel where cell (row, column) starts, and the cell and offset where a length ends.
    auto start = [](std::int32_t first, const auto& size) {
        // Summed in 64 bits, since a far column or row can sum past the 32-bit range.
        std::int64_t at = 0;
        for (std::int32_t i = 0; i < first; ++i) {
            at += size(i);
        }
        return at;
    };
    auto end = [](std::int32_t first, double length, const auto& size, std::int32_t& cell,
                  double& offset) {
        cell = first;
        // A zero-sized cell stops the walk so the remainder stays as an offset in it. E.g. a
        // 100-pixel picture from column 2 with 64-pixel columns passes column 2, leaving 36 in
        // column 3.
        while (length >= size(cell) && size(cell) > 0) {
            length -= size(cell);
            ++cell;
        }
        offset = length;
    };
    std::string out = kXmlDeclaration;
    out +=
        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
        "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const SheetPicture& p = pictures[i];
        // Points at 96 pixels an inch.
        const double width = p.width * 96 / 72;
        // Heights convert the same way, e.g. 72 points become 96 pixels.
        const double height = p.height * 96 / 72;
        std::int32_t toColumn = 0;
        std::int32_t toRow = 0;
        double columnOffset = 0;
        double rowOffset = 0;
        // Only the end cell is searched; the start is the picture's own cell at offset zero.
        end(p.column, width, columnWidth, toColumn, columnOffset);
        end(p.row, height, rowHeight, toRow, rowOffset);
        // The embed id and the picture's name number from 1, matching DrawingRelationships' rId<i
        // + 1>.
        const std::string n = integer(static_cast<std::int64_t>(i + 1));
        // Drawing object ids start at 2, one above the picture's number.
        out += "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>" + integer(p.column) +
               "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + integer(p.row) +
               "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>" +
               integer(toColumn) + "</xdr:col><xdr:colOff>" +
               integer(std::llround(columnOffset * kEmuPerPixel)) + "</xdr:colOff><xdr:row>" +
               integer(toRow) + "</xdr:row><xdr:rowOff>" +
               integer(std::llround(rowOffset * kEmuPerPixel)) +
               "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" +
               integer(static_cast<std::int64_t>(i + 2)) + "\" name=\"Picture " + n + "\" descr=\"";
        // The description is the file name after the last slash, or the whole path when it has
        // none.
        const auto slash = p.path.rfind('/');
        appendAttributeText(out, slash == std::string::npos ? p.path : p.path.substr(slash + 1));
        out +=
            "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
            "<xdr:blipFill><a:blip xmlns:r=\"";
        out += kRelationshipsNamespace;
        // The absolute offset repeats the anchor's start as the summed pixels of the cells before
        // it, and the extent is the picture's own pixel size.
        out += "\" r:embed=\"rId" + n +
               "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off "
               "x=\"" +
               integer(
                   std::llround(static_cast<double>(start(p.column, columnWidth)) * kEmuPerPixel)) +
               "\" y=\"" +
               integer(std::llround(static_cast<double>(start(p.row, rowHeight)) * kEmuPerPixel)) +
               "\"/><a:ext cx=\"" + integer(std::llround(width * kEmuPerPixel)) + "\" cy=\"" +
               integer(std::llround(height * kEmuPerPixel)) +
               "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
               "</xdr:pic><xdr:clientData/></xdr:twoCellAnchor>";
    }
    out += "</xdr:wsDr>";
    return out;
}

// Each name is written after ../media/ unescaped, so names must already be fit for an attribute.
std::string DrawingRelationships(const std::vector<std::string>& media) {
    std::string out = kXmlDeclaration;
    out += "<Relationships xmlns=\"";
    out += kPackageRelationships;
    out += "\">";
    for (std::size_t i = 0; i < media.size(); ++i) {
        out += "<Relationship Id=\"rId" + integer(static_cast<std::int64_t>(i + 1)) + "\" Type=\"" +
               kRelationshipsNamespace + "/image\" Target=\"../media/" + media[i] + "\"/>";
    }
    out += "</Relationships>";
    return out;
}

// Fewer than two bytes can match no kind.
std::optional<std::string> PictureKind(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    // Zeroed so inputs of two or three bytes compare against zeros rather than past their end.
    unsigned char head[4] = {};
    std::memcpy(head, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof head));
    if (std::memcmp(head, "\x89PNG", 4) == 0) {
        return "png";
    }
    if (std::memcmp(head, "GIF", 3) == 0) {
        return "gif";
    }
    if (head[0] == 'B' && head[1] == 'M') {
        return "bmp";
    }
    if (head[0] == 0xFF && head[1] == 0xD8) {
        return "jpeg";
    }
    return std::nullopt;
}

// The size imageSize reads is only a check here; width and height are discarded.
std::optional<std::string> PictureFileKind(const std::string& path) {
    std::string head;
    double width = 0;
    double height = 0;
    // A file that cannot be read, or whose head states no size, is not a picture even if its
    // signature matches.
    if (!readPictureHead(path, head) || !imageSize(head, width, height)) {
        return std::nullopt;
    }
    return PictureKind(head);
}

}  // namespace paginor::xlsx
