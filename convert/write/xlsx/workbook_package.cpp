/*
 * Saves the workbook as a zip package. SaveCopyAs finishes every sheet, streams the package
 * through a ZipWriter into a ReplacingFile and drops the workbook afterwards, whether or not the
 * copy was kept. writePackage writes the fixed parts first. Each sheet's part follows as a
 * deflated head, then the sheet's packed pieces read back from the spill file, then a deflated
 * tail, and the drawings and picture files come last. The keep callback held in m_keep is asked
 * before each write to the file and each picture block, so a dropped save stops with SaveDropped
 * between two writes.
 */
#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <utility>

#include "convert/write/xlsx/package_parts.h"
#include "convert/write/xlsx/styles_part.h"
#include "convert/write/xlsx/theme_part.h"
#include "convert/write/xlsx/workbook_internal.h"
#include "convert/write/xlsx/workbook_part.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/sys_error.h"

namespace paginor::xlsx {
namespace {

// Bytes read at a time when a picture is copied; the same figure is handed to ReadBack for a
// sheet's spilled pieces.
constexpr std::size_t kReadBackBytes = 1 << 20;

// The pictures a package holds: those that can be read, each file once.
struct PackagePictures {
    std::map<std::string, std::string> media;  // path -> part name
    // The kinds met in media, each once, for the content types part.
    std::vector<std::string> extensions;
    std::vector<std::vector<SheetPicture>> pictures;  // by sheet
    // Parallel to pictures: the media part name of each picture, in the same order.
    std::vector<std::vector<std::string>> pictureMedia;
    // One number per sheet that kept at least one picture: 1, 2 and so on, in sheet order.
    std::vector<std::int32_t> drawings;
};

// A picture whose kind PictureFileKind does not give is left out of its sheet's list, so such a
// sheet may end with no drawing.
PackagePictures gatherPictures(const std::vector<std::unique_ptr<XlsxSheet>>& sheets) {
    PackagePictures found;
    found.pictures.resize(sheets.size());
    found.pictureMedia.resize(sheets.size());
    auto& [media, extensions, pictures, pictureMedia, drawings] = found;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        for (const SheetPicture& picture : sheets[i]->pictures()) {
            auto it = media.find(picture.path);
            if (it == media.end()) {
                const auto kind = PictureFileKind(picture.path);
                if (!kind) {
                    continue;
                }
                // The number is taken before emplace, so if the first two new files were of kinds
                // png and jpg they would become image1.png and image2.jpg. A path already met
                // reuses its part name, so a file shown on three sheets is stored once.
                it = media
                         .emplace(picture.path,
                                  "image" + std::to_string(media.size() + 1) + "." + *kind)
                         .first;
                if (std::find(extensions.begin(), extensions.end(), *kind) == extensions.end()) {
                    extensions.push_back(*kind);
                }
            }
            pictures[i].push_back(picture);
            pictureMedia[i].push_back(it->second);
        }
        // Numbered by count, so pictures on sheets 1 and 3 give drawings 1 and 2.
        if (!pictures[i].empty()) {
            drawings.push_back(static_cast<std::int32_t>(drawings.size() + 1));
        }
    }
    return found;
}

}  // namespace

// The ZipWriter streams straight to the file, so each part is written whole before the next;
// finish adds the central directory last.
void XlsxApplication::writePackage(ZipWriter& zip) {
    std::vector<std::string> names;
    std::size_t active = 0;
    bool found = false;
    // The first sheet marked active is selected; with none marked, the first sheet is.
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        names.push_back("Sheet" + std::to_string(i + 1));
        if (!found && m_sheets[i]->active()) {
            active = i;
            found = true;
        }
    }
    const PackagePictures gathered = gatherPictures(m_sheets);
    zip.add("[Content_Types].xml",
            ContentTypes(m_sheets.size(), gathered.drawings, gathered.extensions));
    zip.add("_rels/.rels", PackageRelationships());
    zip.add("docProps/app.xml", AppProperties(names));
    zip.add("docProps/core.xml", CoreProperties(std::time(nullptr)));
    zip.add("xl/workbook.xml", WorkbookXml(names, active));
    zip.add("xl/_rels/workbook.xml.rels", WorkbookRelationships(m_sheets.size()));
    zip.add("xl/styles.xml", StylesXml(m_styles));
    zip.add("xl/theme/theme1.xml", ThemeXml());
    DeflatePieces deflate;
    std::int32_t drawing = 0;
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        const XlsxSheet& sheet = *m_sheets[i];
        SheetSettings settings = sheet.settings(i == active);
        // Taken from the gathered list and not from the sheet, so a sheet whose pictures were all
        // unreadable gets no drawing reference.
        settings.drawing = !gathered.pictures[i].empty();
        const std::string head = SheetHead(settings);
        const std::string tail = SheetTail(settings);
        std::string headPiece;
        std::string tailPiece;
        // The head ends on a sync flush and only the tail finishes the stream, so head, the
        // sheet's packed pieces and tail read as one deflate stream.
        deflate.compress(head, headPiece, false);
        deflate.compress(tail, tailPiece, true);
        // The entry's CRC is built without rereading the body: the head's CRC is joined with the
        // sheet's over its length, then with the tail's over its size.
        std::uint32_t crc = Crc32(head);
        crc = Crc32Combine(crc, sheet.crc(), sheet.length());
        crc = Crc32Combine(crc, Crc32(tail), tail.size());
        const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        // Sizes and CRC go in before the bytes because the local header states them; the writer
        // throws if the callback's bytes do not add up to the compressed size given.
        zip.addDeflated(name, headPiece.size() + sheet.compressedSize() + tailPiece.size(),
                        head.size() + sheet.length() + tail.size(), crc,
                        [&](const ZipWriter::Sink& sink) {
                            sink(headPiece);
                            m_spill->ReadBack(sheet.pieces(), kReadBackBytes, sink);
                            sink(tailPiece);
                        });
        if (settings.drawing) {
            // Counted as gatherPictures counts, so the nth sheet with pictures refers to drawingN,
            // the part the loop below writes under that number.
            ++drawing;
        }
        const std::string relationships = SheetRelationships(settings, drawing);
        if (!relationships.empty()) {
            zip.add("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                    relationships);
        }
    }
    // Restarted so that this numbering matches the one the sheets' relationships just used.
    drawing = 0;
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        if (gathered.pictures[i].empty()) {
            continue;
        }
        ++drawing;
        const XlsxSheet& sheet = *m_sheets[i];
        // Only the column widths of these settings are used here, to place the pictures.
        const SheetSettings settings = sheet.settings(false);
        const std::vector<std::pair<std::int32_t, double>> heights(sheet.heights().begin(),
                                                                   sheet.heights().end());
        const std::string number = std::to_string(drawing);
        zip.add("xl/drawings/drawing" + number + ".xml",
                DrawingXml(gathered.pictures[i], settings.widths, heights));
        zip.add("xl/drawings/_rels/drawing" + number + ".xml.rels",
                DrawingRelationships(gathered.pictureMedia[i]));
    }
    // Each distinct file once, in path order, however many sheets show it.
    for (const auto& [path, part] : gathered.media) {
        storePicture(zip, path, "xl/media/" + part);
    }
    zip.finish();
}

// With no callback set, every save is kept; otherwise the callback is asked anew on each call.
void XlsxApplication::checkKept() const {
    if (m_keep && !m_keep()) {
        throw SaveDropped{};
    }
}

// Read twice, block by block, so that a picture of any size passes through a block of memory:
// once for the CRC the entry's header states, once into the package.
void XlsxApplication::storePicture(ZipWriter& zip, const std::string& path,
                                   const std::string& part) {
    ReadOnlyFile file;
    std::string problem;
    if (!file.openRegular(path, problem)) {
        throw AutomationError(problem + ": the picture cannot be read");
    }
    std::string block(kReadBackBytes, '\0');
    const auto pass = [&](const std::function<void(std::string_view)>& take) {
        // Each pass reads from offset 0 again, using its running length as the read offset, into
        // the one shared block.
        std::uint64_t length = 0;
        std::uint32_t crc = 0;
        for (;;) {
            checkKept();
            const std::int64_t n = file.readAt(static_cast<std::int64_t>(length), block.data(),
                                               static_cast<std::int64_t>(block.size()));
            if (n < 0) {
                throw AutomationError(
                    path + ": the picture cannot be read: " + systemErrorText(file.errorNumber()));
            }
            // A read of zero bytes ends the pass, which yields the length and CRC it saw.
            if (n == 0) {
                return std::pair{length, crc};
            }
            const std::string_view piece(block.data(), static_cast<std::size_t>(n));
            crc = Crc32(piece, crc);
            length += piece.size();
            take(piece);
        }
    };
    // The first pass only measures, because a stored entry's header needs the size and CRC before
    // any of its bytes.
    const auto first = pass([](std::string_view) {});
    zip.storeWritten(part, first.first, first.second, [&](const ZipWriter::Sink& sink) {
        const auto copied = pass([&sink](std::string_view piece) { sink(piece); });
        // A file that grew, shrank or changed between the passes would leave the header wrong.
        if (copied != first) {
            throw AutomationError(path + ": the picture changed while it was saved");
        }
    });
}

// Returns true once the copy is committed, and false when keep turned false during the save or the
// commit declined it. Every outcome after the file is created drops the workbook, so a later call
// finds no workbook open.
bool XlsxApplication::SaveCopyAs(const std::string& path, const std::function<bool()>& keep) {
    if (!m_open) {
        throw AutomationError(path + ": no workbook is open");
    }
    ReplacingFile file(path);
    if (!file.create()) {
        throw AutomationFileError(FileProblem(path, file.errorNumber()));
    }
    m_keep = keep;
    try {
        // Counted afresh for this copy; discard leaves it, so LinksLeftOut still reports it
        // afterwards.
        m_linksLeftOut = 0;
        for (const auto& sheet : m_sheets) {
            // finish settles and packs each sheet's remaining rows; after it, the sheet takes no
            // more rows.
            sheet->finish();
            m_linksLeftOut += sheet->linksLeftOut();
        }
        // Every byte of the package passes through here, so keep is asked before each write.
        ZipWriter zip([this, &file, &path](std::string_view data) {
            checkKept();
            if (!file.write(data)) {
                throw AutomationFileError(FileProblem(path, file.errorNumber()));
            }
        });
        writePackage(zip);
    } catch (const SaveDropped&) {
        discard();
        return false;
    } catch (const AutomationError&) {
        discard();
        throw;
    } catch (const std::exception& error) {
        discard();
        throw AutomationError(path + ": " + error.what());
    }
    discard();
    // A commit that fails with no error text is taken as a dropped save, not an error.
    if (!file.commit(keep)) {
        if (file.error().empty()) {
            return false;
        }
        throw AutomationFileError(FileProblem(path, file.errorNumber()));
    }
    return true;
}

}  // namespace paginor::xlsx
