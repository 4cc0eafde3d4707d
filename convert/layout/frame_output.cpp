// Output records of the frame road: the frames' cells, the pieces around each frame and the
// pieces between the bands, with rows made relative to their pages.

#include <algorithm>

#include "convert/convert_engine.h"
#include "convert/layout/frame_store.h"
#include "convert/layout/layout_tree.h"

namespace paginor {
namespace {

// Packs the width into the high 16 bits and the height into the low 16, each clamped to [0,
// 65535]; width 70000 and height 20 give 0xFFFF0014.
std::uint32_t sizeWord(const tagDivInfo& piece) {
    const auto clamp = [](std::int32_t v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0, 0xFFFF));
    };
    return clamp(piece.width) << 16 | clamp(piece.height);
}

// Copies a piece's text, font fields, kind, packed size and page; the caller sets row, column,
// spans and background.
void takePiece(tagOutputCellInfo& record, const tagDivInfo& piece) {
    record.text = piece.text;
    record.textLength = piece.textLength;
    record.fontColour = piece.fontColour;
    record.bold = piece.bold;
    record.fontName = piece.fontName;
    record.fontSize = piece.fontSize;
    record.kind = piece.kind;
    record.size = sizeWord(piece);
    record.page = piece.page;
}

bool hasText(const tagDivInfo& piece) {
    return piece.text != nullptr && piece.textLength > 0;
}

// The records page by page, in their order within a page, with their frames; sorted keeps the
// memory it had.
void SortByPage(const std::vector<tagOutputCellInfo>& records,
                const std::vector<std::int32_t>& recordFrame,
                std::vector<tagOutputCellInfo>& sorted, std::vector<std::int32_t>& sortedFrame) {
    // The stable sort on page keeps the records of one page in the order they were built.
    std::vector<std::size_t> order(records.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return records[a].page < records[b].page;
    });
    // clear keeps sorted's capacity, and the extra reserved slot holds the empty record appended
    // after sorting. sortedFrame is only appended to, so it must come in empty.
    sorted.clear();
    sorted.reserve(records.size() + 1);
    for (const std::size_t k : order) {
        sorted.push_back(records[k]);
        sortedFrame.push_back(recordFrame[k]);
    }
}

}  // namespace

void CConvertEngine::OutputFramesToRecords(std::int32_t /*columns*/, std::int32_t* recordCount,
                                           tagOutputBatchInfo* batch) {
    FrameStore& frames = *m_frames;
    // Counted exactly: a cell gives one record per piece in it.
    std::size_t count = m_deferredPieces.size();
    // Each cell counts as one, or as its piece count when it has more. Covered and skipped cells
    // count too, so the reservation covers at least the records written.
    for (std::int32_t i = 0; i < frames.frameCount(); ++i) {
        tagFrameInfo& f = frames.GetFrame(i);
        for (const tagFrameCell& cell : f.grid) {
            count += std::max<std::size_t>(cell.pieces.size(), 1);
        }
        count += f.sides[kSideAbove - 1].size();
    }
    trace("bf_GetExcelOutputSpace");
    m_records.clear();
    m_records.reserve(count + 1);
    std::vector<std::int32_t> recordFrame;  // the frame of each record, -1 outside frames
    for (std::int32_t i = 0; i < frames.frameCount(); ++i) {
        tagFrameInfo& f = frames.GetFrame(i);
        // written marks the grid cells that got a record, indexed r * gridColumns + c, for the
        // pass that fills blank cells below.
        std::vector<bool> written(f.grid.size(), false);
        for (std::int32_t r = 0; r < f.gridRows(); ++r) {
            for (std::int32_t c = 0; c < f.gridColumns(); ++c) {
                const tagFrameCell& cell = f.cell(r, c);
                // A covered cell is part of its span owner's record and gets none of its own.
                if (cell.kind == kFrameCellCovered) {
                    continue;
                }
                const auto base = [&] {
                    tagOutputCellInfo record;
                    record.backgroundColour = cell.background;
                    // Only owner cells carry their spans; every other cell is written with spans
                    // of 1.
                    record.rowSpan = cell.kind == kFrameCellOwner ? cell.rowSpan : 1;
                    record.columnSpan = cell.kind == kFrameCellOwner ? cell.columnSpan : 1;
                    record.framed = 1;
                    record.row = f.rowOffset + r;
                    record.column = f.columnOffset + c;
                    record.page = f.page;
                    return record;
                };
                if (cell.pieces.empty()) {
                    // An empty cell gets a bare record only if it owns a span or has a background,
                    // so that span or colour still reaches the output.
                    if (cell.kind != kFrameCellOwner && cell.background == kNoBackground) {
                        continue;
                    }
                    m_records.push_back(base());
                    recordFrame.push_back(i);
                    written[static_cast<std::size_t>(r) * f.gridColumns() + c] = true;
                    continue;
                }
                for (std::size_t k = 0; k < cell.pieces.size(); ++k) {
                    tagOutputCellInfo record = base();
                    takePiece(record, *cell.pieces[k]);
                    // Pieces of one cell share its row and column; the first gets alignment 0 and
                    // each later one alignment 3.
                    record.alignment = k > 0 ? 3 : 0;
                    m_records.push_back(record);
                    recordFrame.push_back(i);
                }
                written[static_cast<std::size_t>(r) * f.gridColumns() + c] = true;
            }
        }
        // Text pieces above the frame become records of their own, placed by the frame's offsets,
        // with spans raised to at least 1.
        for (const tagDivInfo* p : f.sides[kSideAbove - 1]) {
            if (!hasText(*p)) {
                continue;
            }
            tagOutputCellInfo record;
            takePiece(record, *p);
            record.row = f.rowOffset + p->row;
            record.column = f.columnOffset + p->column;
            record.rowSpan = std::max(p->rowSpan, 1);
            record.columnSpan = std::max(p->columnSpan, 1);
            // The colour is looked up at the midpoint of the piece's left and right edges, summed
            // in 64 bits to avoid overflow, with the piece's centre as the second argument.
            record.backgroundColour = frames.GetRegionColour(
                static_cast<std::int32_t>((std::int64_t{p->leftEdge} + p->rightEdge) / 2),
                p->centre);
            m_records.push_back(record);
            recordFrame.push_back(i);
        }
        // For Sml output, each cell still unwritten and not covered gets a blank framed record, so
        // the grid has no holes.
        if (m_outputKind == kOutputRecordsSml) {
            for (std::int32_t r = 0; r < f.gridRows(); ++r) {
                for (std::int32_t c = 0; c < f.gridColumns(); ++c) {
                    if (written[static_cast<std::size_t>(r) * f.gridColumns() + c] ||
                        f.cell(r, c).kind == kFrameCellCovered) {
                        continue;
                    }
                    tagOutputCellInfo record;
                    record.framed = 1;
                    record.row = f.rowOffset + r;
                    record.column = f.columnOffset + c;
                    record.page = f.page;
                    m_records.push_back(record);
                    recordFrame.push_back(i);
                }
            }
        }
    }
    // Deferred pieces lie outside every frame: their row and column are used as they stand, and
    // their frame is -1.
    for (const tagDivInfo* p : m_deferredPieces) {
        if (!hasText(*p)) {
            continue;
        }
        tagOutputCellInfo record;
        takePiece(record, *p);
        record.row = p->row;
        record.column = p->column;
        record.rowSpan = std::max(p->rowSpan, 1);
        record.columnSpan = std::max(p->columnSpan, 1);
        record.backgroundColour = frames.GetRegionColour(
            static_cast<std::int32_t>((std::int64_t{p->leftEdge} + p->rightEdge) / 2), p->centre);
        m_records.push_back(record);
        recordFrame.push_back(-1);
    }

    // Records follow one another page by page; rows become relative to their page.
    std::vector<tagOutputCellInfo> sorted = std::move(m_sortedRecords);
    std::vector<std::int32_t> sortedFrame;
    SortByPage(m_records, recordFrame, sorted, sortedFrame);
    // highest[p] is page p's bottom row in absolute rows, the largest row + rowSpan - 1; pages are
    // clamped into [0, m_pageCount).
    std::vector<std::int32_t> highest(static_cast<std::size_t>(m_pageCount), -1);
    std::vector<std::uint32_t> records(static_cast<std::size_t>(m_pageCount), 0);
    std::vector<std::uint32_t> frameCounts(static_cast<std::size_t>(m_pageCount), 0);
    for (const tagOutputCellInfo& record : sorted) {
        const auto p = static_cast<std::size_t>(std::clamp(record.page, 0, m_pageCount - 1));
        highest[p] = std::max(highest[p], record.row + record.rowSpan - 1);
        ++records[p];
    }
    for (std::int32_t i = 0; i < frames.frameCount(); ++i) {
        const auto p =
            static_cast<std::size_t>(std::clamp(frames.GetFrame(i).page, 0, m_pageCount - 1));
        ++frameCounts[p];
    }
    // A page without records takes the previous page's bottom, or 0 for page 0, so the pages after
    // it shift by the same amount.
    for (std::size_t p = 0; p < highest.size(); ++p) {
        if (highest[p] < 0) {
            highest[p] = p == 0 ? 0 : highest[p - 1];
        }
    }
    // Rows become page-relative by subtracting the previous page's bottom plus one; if page 0 ends
    // at row 39, row 45 of page 1 becomes row 5.
    for (tagOutputCellInfo& record : sorted) {
        const auto p = static_cast<std::size_t>(std::clamp(record.page, 0, m_pageCount - 1));
        if (p > 0) {
            record.row -= highest[p - 1] + 1;
        }
    }
    // Frame row offsets are shifted in place the same way, so after this call they are
    // page-relative too.
    for (std::int32_t i = 0; i < frames.frameCount(); ++i) {
        tagFrameInfo& f = frames.GetFrame(i);
        const auto p = static_cast<std::size_t>(std::clamp(f.page, 0, m_pageCount - 1));
        if (p > 0) {
            f.rowOffset -= highest[p - 1] + 1;
        }
    }
    const std::size_t total = sorted.size();
    // An empty record follows the last one, and total leaves it out. The swap gives the sorted
    // records to m_records and the old m_records vector to m_sortedRecords for the next call.
    sorted.emplace_back();
    m_records.swap(sorted);
    m_sortedRecords = std::move(sorted);
    if (batch != nullptr) {
        batch->frameCount = frames.frameCount();
        if (batch->pages != nullptr) {
            for (std::int32_t p = 0; p < m_pageCount; ++p) {
                const auto k = static_cast<std::size_t>(p);
                // Page row counts come from the absolute bottoms taken before the shift; bottoms
                // 39 and 59 give 40 and 20 rows. Each page entry points at the start of the whole
                // record array.
                const std::int32_t rows =
                    p == 0 ? highest[k] + 1 : std::max(highest[k] - highest[k - 1], 0);
                batch->pages[p] = tagOutputPageInfo{m_records.data(), records[k], frameCounts[k],
                                                    static_cast<std::uint32_t>(rows), 0};
            }
        }
    }
    *recordCount = static_cast<std::int32_t>(total);
}

}  // namespace paginor
