// Choosing the spreadsheet columns among the grid's candidate columns.

#include <algorithm>
#include <memory>
#include <vector>

#include "convert/layout/column_optimiser.h"
#include "convert/read/box_reader.h"

namespace paginor {

namespace {

// A one-page batch with this many or fewer rows holding a non-copy content cell is handled as
// relaxed: six such rows set it, seven do not.
constexpr std::int32_t kRelaxedContentRows = 6;

}  // namespace

// The flag keeps m_surviving a count of distinct columns, so marking a column twice adds it once.
void ColumnOptimiser::survive(std::int32_t column) {
    if (m_survives[column] == 0) {
        m_survives[column] = 1;
        ++m_surviving;
    }
}

// A row plans at most one move onto each column and one move for each cell, the first planned.
void ColumnOptimiser::planMove(std::int32_t row, std::int32_t from, std::int32_t to) {
    // A row's content cells lie in m_cells from m_rowStart[row] to m_rowStart[row + 1], ordered by
    // column, so a binary search finds the one at from; m_moveTo runs parallel to m_cells.
    const auto first = m_cells.begin() + m_rowStart[row];
    const auto last = m_cells.begin() + m_rowStart[row + 1];
    const auto cell = std::lower_bound(
        first, last, from,
        [](const ContentCell& c, std::int32_t column) { return c.column < column; });
    if (cell == last || cell->column != from) {
        return;
    }
    const auto moves = m_moveTo.begin() + m_rowStart[row];
    const auto movesEnd = m_moveTo.begin() + m_rowStart[row + 1];
    // Some cell of this row already plans to go to this column, so a second move onto it is
    // dropped.
    if (std::find(moves, movesEnd, to) != movesEnd) {
        return;
    }
    std::int32_t& move = moves[cell - first];
    // Only a cell's first planned move is kept.
    if (move < 0) {
        move = to;
    }
}

// Walks down from row to rowLimit, skipping rows with no occupied cell. The run goes on while the
// cell in col is a non-copy content cell with the first cell's column span, font size and
// alignment. Example: from row 3 with limit 8, with row 5 empty, rows 4 and 6 alike and row 7
// different, the result is end 6, count 3 and stop 7. With no break, stop stays rowLimit.
SpanRun ColumnOptimiser::FindColumnSpanEnd(std::int32_t col, std::int32_t row,
                                           std::int32_t rowLimit) const {
    const tagGridCell& first = m_e.at(row, col);
    SpanRun run{row, 1, rowLimit};
    for (std::int32_t r = row + 1; r < rowLimit; ++r) {
        if (m_e.m_rows[r].occupied == 0) {
            continue;
        }
        const tagGridCell& cell = m_e.at(r, col);
        if (!isContent(cell) || cell.kind == kKindCoveredCopy ||
            cell.columnSpan != first.columnSpan || cell.fontSize != first.fontSize ||
            cell.alignment != first.alignment) {
            run.stop = r;
            return run;
        }
        run.end = r;
        ++run.count;
    }
    return run;
}

// Works like FindColumnSpanEnd, but compares the span owners that GetSpanOwner finds, so a cell
// spanning into col also counts. The owner at the start is dereferenced as it is, so GetSpanOwner
// must give a cell there.
SpanRun ColumnOptimiser::FindRowSpanEnd(std::int32_t col, std::int32_t row, std::int32_t rowLimit) {
    const tagGridCell first = *GetSpanOwner(row, col);
    SpanRun run{row, 1, rowLimit};
    for (std::int32_t r = row + 1; r < rowLimit; ++r) {
        if (m_e.m_rows[r].occupied == 0) {
            continue;
        }
        const tagGridCell* owner = GetSpanOwner(r, col);
        if (owner == nullptr || owner->columnSpan != first.columnSpan ||
            owner->fontSize != first.fontSize || owner->alignment != first.alignment) {
            run.stop = r;
            return run;
        }
        run.end = r;
        ++run.count;
    }
    return run;
}

// The right-aligned cell that ends in this column of this row, null when none does.
const tagGridCell* ColumnOptimiser::GetSpanOwner(std::int32_t row, std::int32_t col) {
    const tagGridCell& cell = m_e.at(row, col);
    // Occupancy 1 is a cell of its own. It is accepted only as a non-copy content cell that is one
    // column wide, at most one row tall and has alignment 3.
    if (cell.occupancy == 1) {
        if (cell.kind == kKindCoveredCopy || cell.columnSpan != 1 || cell.rowSpan > 1 ||
            cell.alignment != 3) {
            return nullptr;
        }
        return isContent(cell) ? &cell : nullptr;
    }
    // Occupancy 2 is a position covered by a span, whose rowSpan and columnSpan hold the owner's
    // row and column. Only an owner in this same row counts.
    if (cell.occupancy == 2) {
        if (cell.rowSpan != row) {
            return nullptr;
        }
        const tagGridCell& owner = m_e.at(cell.rowSpan, cell.columnSpan);
        // The owner is accepted only at its last column. With at least seven columns, an owner at
        // column 4 spanning 3 ends at 7 - 1 = 6, so only col 6 qualifies.
        const bool endsHere = spanEnd(cell.columnSpan, owner) - 1 == col;
        return endsHere && isContent(owner) && owner.alignment == 3 ? &owner : nullptr;
    }
    // Occupancies other than 0, 1 and 2 stop the conversion with kErrHtmlSpanOwner.
    if (cell.occupancy != 0) {
        m_e.raise(kErrHtmlSpanOwner);
    }
    return nullptr;
}

// The first grid column of the cell that GetSpanOwner accepted here.
std::int32_t ColumnOptimiser::CheckCellType(std::int32_t row, std::int32_t col) {
    const tagGridCell& cell = m_e.at(row, col);
    // For a covered position, the owner's column is returned, read from columnSpan.
    if (cell.occupancy == 2) {
        return cell.columnSpan;
    }
    // Any other position must be a content cell one column wide with alignment 3, or kErrHtmlCell
    // is raised.
    if (cell.occupancy != 1 || !isContent(cell) || cell.columnSpan != 1 || cell.alignment != 3) {
        m_e.raise(kErrHtmlCell);
    }
    return col;
}

bool ColumnOptimiser::IsRangeBlocked(const tagGridCell& ref, std::int32_t r0, std::int32_t r1,
                                     std::int32_t c0, std::int32_t c1) const {
    for (std::int32_t r = r0; r < r1; ++r) {
        for (std::int32_t c = c0; c < c1; ++c) {
            const tagGridCell& cell = m_e.at(r, c);
            if (cell.occupancy == 1 && isContent(cell)) {
                // A covered copy blocks only when it continues another cell.
                if (cell.kind != kKindCoveredCopy || cell.text != ref.text) {
                    return true;
                }
                continue;
            }
            if (cell.occupancy != 2) {
                continue;
            }
            const tagGridCell& owner = m_e.at(cell.rowSpan, cell.columnSpan);
            // A span entering from the left blocks when its owner has content and either ref's
            // alignment is 0 or 1 or the owner's is 2 or more. A span whose owner starts at or
            // right of c0 blocks only when that owner lies above r0.
            if (cell.columnSpan < c0) {
                if (isContent(owner) && (ref.alignment <= 1 || owner.alignment >= 2)) {
                    return true;
                }
            } else if (cell.rowSpan < r0) {
                return true;
            }
        }
    }
    return false;
}

// A box two rows tall gives up its second row to a taller box that starts there.
void ColumnOptimiser::breakRowSpans() {
    const std::int32_t columns = m_e.m_columnCount;
    // Rows go top down, so row r reads row r + 1 before that row's own two-row spans are cut. A
    // span of 2 there therefore still counts as tall.
    for (std::int32_t r = 0; r + 1 < m_e.m_rowCount; ++r) {
        bool tallBelow = false;
        for (std::int32_t c = 0; c < columns && !tallBelow; ++c) {
            const tagGridCell& below = m_e.at(r + 1, c);
            tallBelow = below.occupancy == 1 && below.rowSpan > 1;
        }
        if (!tallBelow) {
            continue;
        }
        for (std::int32_t c = 0; c < columns; ++c) {
            tagGridCell& cell = m_e.at(r, c);
            // Only spans of exactly 2 are cut; taller spans stay.
            if (isContent(cell) && cell.kind != kKindCoveredCopy && cell.rowSpan == 2) {
                cell.rowSpan = 1;
            }
        }
    }
}

void ColumnOptimiser::thinSpans() {
    const std::int32_t columns = m_e.m_columnCount;
    std::int32_t counted = 0;
    // The last row is left out of the count. With no row counted, nothing is weighed and no
    // division by zero occurs.
    for (std::int32_t r = 0; r + 1 < m_e.m_rowCount; ++r) {
        counted += m_e.m_rows[r].occupied > 0 ? 1 : 0;
    }
    if (counted == 0) {
        return;
    }
    // Thinning the spans of 2 in a column leaves its count of spans of 3 as it was, so every
    // column's counts are taken in one walk first.
    const auto spanned = [](const tagGridCell& cell) {
        return cell.kind != kKindCoveredCopy && (cell.columnSpan == 2 || cell.columnSpan == 3);
    };
    // There are two counters per column, counting the non-copy cells that start there: index 2c
    // for spans of 2 and 2c + 1 for spans of 3.
    std::vector<std::int32_t> spans(2 * static_cast<std::size_t>(columns), 0);
    for (std::int32_t r = 0; r < m_e.m_rowCount; ++r) {
        for (std::int32_t k = m_rowStart[r]; k < m_rowStart[r + 1]; ++k) {
            const std::int32_t c = m_cells[k].column;
            if (const tagGridCell& cell = m_e.at(r, c); spanned(cell)) {
                ++spans[2 * static_cast<std::size_t>(c) + (cell.columnSpan - 2)];
            }
        }
    }
    std::vector<std::uint8_t> thin(spans.size(), 0);
    // A span size in a column is thinned when its cells cover more columns in total than there are
    // counted rows. Example: with 10 rows, 4 spans of 3 give 12 / 10 > 1 and are cut to 1, while 5
    // spans of 2 give exactly 1 and stay. The last column is never thinned.
    for (std::int32_t c = 0; c + 1 < columns; ++c) {
        for (std::int32_t s = 2; s <= 3; ++s) {
            const std::int32_t k = spans[2 * static_cast<std::size_t>(c) + (s - 2)];
            thin[2 * static_cast<std::size_t>(c) + (s - 2)] =
                static_cast<float>(k) * static_cast<float>(s) / static_cast<float>(counted) > 1.0f
                    ? 1
                    : 0;
        }
    }
    for (std::int32_t r = 0; r < m_e.m_rowCount; ++r) {
        for (std::int32_t k = m_rowStart[r]; k < m_rowStart[r + 1]; ++k) {
            const std::int32_t c = m_cells[k].column;
            tagGridCell& cell = m_e.at(r, c);
            if (spanned(cell) &&
                thin[2 * static_cast<std::size_t>(c) + (cell.columnSpan - 2)] != 0) {
                cell.columnSpan = 1;
            }
        }
    }
}

void ColumnOptimiser::run() {
    const std::int32_t columns = m_e.m_columnCount;
    const std::int32_t rows = m_e.m_rowCount;
    // An empty grid stops the conversion here, before the last column is read.
    if (columns == 0 || rows == 0) {
        m_e.raise(kErrEmptyGrid);
    }
    m_width = m_e.m_columns[columns - 1].left + m_e.m_columns[columns - 1].width;
    listCells();
    // A short one-page batch has too few rows for a vote to be trusted.
    if (!m_relaxed && m_e.m_pageCount == 1) {
        std::int32_t contentRows = 0;
        for (std::int32_t r = 0; r < rows; ++r) {
            bool content = false;
            for (std::int32_t c = 0; c < columns && !content; ++c) {
                content = isContent(m_e.at(r, c)) && m_e.at(r, c).kind != kKindCoveredCopy;
            }
            contentRows += content ? 1 : 0;
        }
        m_relaxed = contentRows <= kRelaxedContentRows;
    }
    // The dominant occupied count: the largest n x rows(n), the smallest n on a tie.
    std::vector<std::int32_t> histogram(static_cast<std::size_t>(columns) + 1, 0);
    // Counts of columns or more share the last bin, which the search below never picks.
    for (std::int32_t r = 0; r < rows; ++r) {
        ++histogram[std::min(m_e.m_rows[r].occupied, columns)];
    }
    std::int32_t n = 0;
    std::int64_t best = 0;
    // The strict comparison keeps the smaller n on a tie: 6 rows of 2 and 4 rows of 3 both give
    // 12, so n stays 2. n stays 0 when no row has between 1 and columns - 1 occupied cells.
    for (std::int32_t k = 1; k < columns; ++k) {
        if (static_cast<std::int64_t>(k) * histogram[k] > best) {
            best = static_cast<std::int64_t>(k) * histogram[k];
            n = k;
        }
    }
    m_survives.assign(static_cast<std::size_t>(columns), 0);
    for (std::int32_t c = 0; c < columns; ++c) {
        m_e.m_columns[c].ordinal = -1;
    }
    m_moveTo.assign(m_cells.size(), -1);
    // A vote needs at least two rows with the dominant count. Box layouts vote on alignment; other
    // layouts vote on runs and, when that vote fails, on positions.
    if (n > 0 && histogram[n] >= 2) {
        if (m_e.m_mode == kFormatHtmlCss) {
            alignmentVote(n, histogram[n]);
        } else if (!runVote(n)) {
            positionVote(n);
        }
    }

    // Rows are marked and every grid position starts with no target before placing begins. Match
    // rounds then repeat until matchRound returns false.
    markRows();
    m_target.assign(static_cast<std::size_t>(rows) * columns, -1);
    startPlacing();
    m_used.assign(static_cast<std::size_t>(columns), 0);
    while (matchRound()) {
    }

    std::int32_t ordinal = 0;
    // Surviving columns are numbered left to right without gaps: survival flags 1, 0, 1, 1 give
    // ordinals 0, -1, 1, 2 and an output count of 3.
    for (std::int32_t c = 0; c < columns; ++c) {
        m_e.m_columns[c].ordinal = m_survives[c] != 0 ? ordinal++ : -1;
        if (m_survives[c] != 0) {
            m_e.m_columns[c].width = m_maxWidth[c];
        }
    }
    m_e.m_outputColumnCount = ordinal;
    // The text cells are listed on the way, so that the spans and the check visit only them.
    CConvertEngine::TextCellIndex textCells;
    textCells.rowFrom.reserve(static_cast<std::size_t>(rows) + 1);
    textCells.columns.reserve(m_cells.size());
    textCells.outputColumns.reserve(m_cells.size());
    for (std::int32_t r = 0; r < rows; ++r) {
        textCells.rowFrom.push_back(static_cast<std::int32_t>(textCells.columns.size()));
        for (std::int32_t c = 0; c < columns; ++c) {
            tagGridCell& cell = m_e.at(r, c);
            // m_target is indexed row * columns + column. A position with no target gets output
            // column -1.
            const std::int32_t target = m_target[static_cast<std::size_t>(r) * columns + c];
            cell.outputColumn = target >= 0 ? m_e.m_columns[target].ordinal : -1;
            if (isContent(cell)) {
                textCells.columns.push_back(c);
                textCells.outputColumns.push_back(cell.outputColumn);
            }
        }
    }
    textCells.rowFrom.push_back(static_cast<std::int32_t>(textCells.columns.size()));
    // Span widths are measured on the grid's own positions, not on the kept widths.
    for (std::int32_t c = 0; c < columns; ++c) {
        // Each column is measured up to the next column's left; the last column reaches m_width.
        m_e.m_columns[c].width = position(c + 1) - position(c);
    }
    m_e.MergeSpannedCells(&textCells);
    // Delimited output keeps every span as merged. In box layouts, two-row spans under a taller
    // box are broken before thinning.
    if (m_e.m_outputKind != kOutputDelimited) {
        if (m_e.m_mode == kFormatHtmlCss) {
            breakRowSpans();
        }
        thinSpans();
    }
    for (std::int32_t c = 0; c < columns; ++c) {
        // Columns that do not survive end with width 0.
        m_e.m_columns[c].width = m_survives[c] != 0 ? m_maxWidth[c] : 0;
    }
    m_e.CheckColumnOrdinals(&textCells);
}

// outputColumns is left empty here, so readers take each cell's output column from the grid.
CConvertEngine::TextCellIndex CConvertEngine::ListTextCells() const {
    TextCellIndex index;
    index.rowFrom.reserve(static_cast<std::size_t>(m_rowCount) + 1);
    for (std::int32_t r = 0; r < m_rowCount; ++r) {
        index.rowFrom.push_back(static_cast<std::int32_t>(index.columns.size()));
        for (std::int32_t c = 0; c < m_columnCount; ++c) {
            if (cell(r, c).text != nullptr) {
                index.columns.push_back(c);
            }
        }
    }
    index.rowFrom.push_back(static_cast<std::int32_t>(index.columns.size()));
    return index;
}

void CConvertEngine::MergeSpannedCells(const TextCellIndex* textCells) {
    const std::int32_t columns = m_columnCount;
    if (columns == 0) {
        return;
    }
    TextCellIndex own;
    // Without an index from the caller, one is built from the grid.
    if (textCells == nullptr) {
        own = ListTextCells();
        textCells = &own;
    }
    const std::vector<std::int32_t>& rowFrom = textCells->rowFrom;
    const std::vector<std::int32_t>& textColumns = textCells->columns;
    const std::int32_t width = m_columns[columns - 1].left + m_columns[columns - 1].width;
    auto position = [&](std::int32_t column) {
        return column < columns ? m_columns[column].left : width;
    };
    const bool boxes = m_mode == kFormatHtmlCss;
    // For boxes: the placed columns of each row's content cells, ascending, row r's from
    // placedFrom[r]. Only the spans change below, never what is placed where.
    std::vector<std::int32_t> placedFrom;
    std::vector<std::int32_t> placed;
    if (boxes) {
        placedFrom.reserve(static_cast<std::size_t>(m_rowCount) + 1);
        for (std::int32_t r = 0; r < m_rowCount; ++r) {
            placedFrom.push_back(static_cast<std::int32_t>(placed.size()));
            for (std::int32_t k = rowFrom[r]; k < rowFrom[r + 1]; ++k) {
                // Unplaced cells give -1 and sort first. Since upper_bound finds only columns
                // above own, they never end a span.
                placed.push_back(textCells->outputColumns.empty()
                                     ? at(r, textColumns[k]).outputColumn
                                     : textCells->outputColumns[k]);
            }
            std::sort(placed.begin() + placedFrom.back(), placed.end());
        }
        placedFrom.push_back(static_cast<std::int32_t>(placed.size()));
    }
    for (std::int32_t r = 0; r < m_rowCount; ++r) {
        for (std::int32_t k = rowFrom[r]; k < rowFrom[r + 1]; ++k) {
            const std::int32_t c = textColumns[k];
            tagGridCell& cell = at(r, c);
            // Unplaced cells keep their spans, and so do covered copies in box layouts.
            if (cell.outputColumn < 0 || (boxes && cell.kind == kKindCoveredCopy)) {
                continue;
            }
            const std::int32_t own = cell.outputColumn;
            // Both ends are clipped to the grid, and a span of 0 or less counts as 1.
            const std::int32_t spanEnd = std::min(columns, c + std::max(1, cell.columnSpan));
            const std::int32_t rowEnd = std::min(m_rowCount, r + std::max(1, cell.rowSpan));
            std::int32_t limit = m_outputColumnCount;
            if (boxes) {
                // A box spans only free columns: any cell of its rows placed to its right,
                // wherever it stands in the grid, ends the span.
                cell.columnSpan = 1;
                for (std::int32_t rr = r; rr < rowEnd; ++rr) {
                    const auto last = placed.begin() + placedFrom[rr + 1];
                    const auto right = std::upper_bound(placed.begin() + placedFrom[rr], last, own);
                    if (right != last) {
                        limit = std::min(limit, *right);
                    }
                }
                if (limit - own <= 1) {
                    continue;
                }
            } else {
                // Outside box layouts, the limit is the output column of the first placed text
                // cell to the right in each covered row, in grid order.
                for (std::int32_t rr = r; rr < rowEnd; ++rr) {
                    for (std::int32_t j = c + 1; j < columns; ++j) {
                        const tagGridCell& right = at(rr, j);
                        if (right.text != nullptr && right.outputColumn >= 0) {
                            limit = std::min(limit, right.outputColumn);
                            break;
                        }
                    }
                }
            }
            // The span reaches up to this edge. It is the grid position after the span, or for a
            // box its own right edge.
            std::int64_t rightEdge = position(spanEnd);
            if (boxes) {
                const auto* piece = static_cast<const tagDivInfo*>(cell.piece);
                if (piece == nullptr) {
                    // Without a piece, the width comes from the upper 16 bits of the cell's size.
                    rightEdge = std::int64_t{m_columns[c].left} + (cell.size >> 16);
                } else {
                    // An image moved off a shared cell still ends where it is drawn.
                    const std::int32_t start =
                        piece->kind == kKindImage ? piece->leftEdge / 10 : piece->left;
                    rightEdge = std::int64_t{start} + piece->width;
                }
            }
            std::int32_t last = own;
            // Grid columns to the right are taken while their left lies before the edge. Dropped
            // columns are passed over, and a column at or past the limit stops the walk.
            for (std::int32_t j = c + 1; j < columns && position(j) < rightEdge; ++j) {
                const std::int32_t ordinal = m_columns[j].ordinal;
                if (ordinal < 0) {
                    continue;
                }
                // Outside box layouts, a column joins only when the edge passes its midpoint. With
                // the edge at 100, a column at 80 of width 50 has its middle at 105 and stops the
                // walk, while an edge at 110 would take it.
                if (ordinal >= limit ||
                    (!boxes && position(j) + m_columns[j].width / 2 >= rightEdge)) {
                    break;
                }
                last = std::max(last, ordinal);
            }
            // The span is now counted in output columns, not grid columns.
            cell.columnSpan = last - own + 1;
        }
    }
}

void CConvertEngine::CheckColumnOrdinals(const TextCellIndex* textCells) {
    // Positions without a text neither count nor hold an ordinal that is checked.
    TextCellIndex own;
    if (textCells == nullptr) {
        own = ListTextCells();
        textCells = &own;
    }
    for (std::int32_t r = 0; r < m_rowCount; ++r) {
        if (m_rows[r].occupied == 0) {
            continue;
        }
        std::int32_t previous = -1;
        std::int32_t counted = 0;
        // Output columns must rise strictly along the row and stay below the output count.
        for (std::int32_t k = textCells->rowFrom[r]; k < textCells->rowFrom[r + 1]; ++k) {
            const std::int32_t column = textCells->columns[k];
            const std::int32_t output = textCells->outputColumns.empty()
                                            ? at(r, column).outputColumn
                                            : textCells->outputColumns[k];
            if (output < 0) {
                // An unplaced covered copy still counts toward the row's occupied cells; other
                // unplaced text cells do not.
                counted += at(r, column).kind == kKindCoveredCopy ? 1 : 0;
                continue;
            }
            ++counted;
            if (output <= previous) {
                raise(kErrOrdinalOrder);
            }
            if (output >= m_outputColumnCount) {
                raise(kErrOrdinalLimit);
            }
            previous = output;
        }
        // Placed cells and unplaced copies together must equal the row's occupied count.
        if (counted != m_rows[r].occupied) {
            raise(kErrOrdinalCount);
        }
    }
}

void CConvertEngine::OptimiseColumns(bool relaxed) {
    // The cell list's memory is made once and kept by the engine, so each batch reuses it; the
    // optimiser itself lives only for this run.
    if (m_optimiserMemory == nullptr) {
        m_optimiserMemory = std::make_unique<OptimiserMemory>();
    }
    ColumnOptimiser(*this, relaxed, m_optimiserMemory->cells).run();
}

}  // namespace paginor
