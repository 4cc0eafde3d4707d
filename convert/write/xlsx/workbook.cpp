/*
 * Writes worksheet rows into compressed pieces as their final positions become known. Rows arrive
 * either held by the sheet itself or placed from batch sheets. RowsSettled or finish then settles
 * every row below a limit through a RowMap from original to final rows after deletions. Settling
 * numbers the styles the cells use in the workbook's table, moves merges, links, pictures and
 * widths to final rows, and queues pack jobs. drain takes jobs strictly in queue order, appending
 * each to the spill file and combining CRCs and bounds. The application hands out reusable batch
 * sheets and finishes each sheet as the next is added.
 */
#include "convert/write/xlsx/workbook.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "convert/read/link_address.h"
#include "convert/write/xlsx/workbook_internal.h"
#include "core/text_scan.h"

namespace paginor::xlsx {
namespace {

constexpr std::size_t kMaxUrlLength = 2079;
// Page breaks past this count are dropped when the sheet finishes.
constexpr std::size_t kMaxBreaks = 1023;
// A piece of a sheet's rows packed at once holds whole pages of at least this many cells.
constexpr std::size_t kPieceCells = 32768;
// At most this many given-back batch sheets are kept for reuse; the rest are deleted.
constexpr std::size_t kSpareBatchSheets = 16;
// Marks a style that has no workbook number yet.
constexpr std::uint32_t kUnnumbered = UINT32_MAX;

// A link the workbook can hold: web and mail addresses, and local files as file addresses;
// nullopt for what it cannot hold.
std::optional<std::string> workbookLink(const std::string& address) {
    // Addresses over this length are refused whatever their form.
    if (address.size() > kMaxUrlLength) {
        return std::nullopt;
    }
    for (const char* scheme : {"http://", "https://", "ftp://", "ftps://", "mailto:"}) {
        // A scheme with nothing after it is refused; the match ignores case.
        if (address.size() > std::strlen(scheme) && startsWithNoCase(address, scheme)) {
            return EscapeUriBytes(address);
        }
    }
    if (startsWithNoCase(address, "file://")) {
        return EscapeUriBytes(address);
    }
    // An absolute path becomes a file address; relative paths and other schemes are refused.
    if (address.starts_with('/')) {
        return "file://" + EscapeUriBytes(address);
    }
    return std::nullopt;
}

// The cells that show a link's text, by row, then column, as the piece writes its rows.
void sortLinks(PackJob& job) {
    // Stable, so two links in one cell keep the order they were added.
    std::stable_sort(job.links.begin(), job.links.end(), [](const auto& a, const auto& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
}

}  // namespace

// Placements must come in rising, non-overlapping row order. Each one only records the batch, its
// first row zero-based, the count and the target row; its cells are read when the rows settle.
void XlsxSheet::PlaceMadeRows(const std::shared_ptr<ExcelWorksheet>& made, std::int32_t first,
                              std::int32_t count, std::int32_t at, const ExcelFontFill& fill) {
    // Only batch sheets from this application carry rows that can be placed.
    auto batch = std::dynamic_pointer_cast<XlsxBatchSheet>(made);
    if (!batch) {
        throw AutomationError("rows made by another application cannot be placed");
    }
    // at is one-based, and the block's last row, at + count - 1, may not pass the sheet's last
    // row.
    if (first < 1 || count < 0 || at < 1 || static_cast<std::int64_t>(at) + count - 1 > kMaxRows) {
        throw AutomationError("rows out of the sheet");
    }
    const std::int32_t start = at - 1;
    Work& w = work();
    // The target must lie after the rows held, after the settled rows, and after the end of the
    // last placement.
    if (start < w.rows.base() || start < w.settled ||
        (!w.placed.empty() && start < w.placed.back().at + w.placed.back().count)) {
        throw AutomationError("row " + std::to_string(at) + " is already written");
    }
    // Held rows that are all empty, with no cells and no height, may still be dropped for placed
    // rows.
    for (std::int32_t r = w.rows.base(); r < w.rows.end(); ++r) {
        const Row* row = w.rows.row(r);
        if (!row->cells.empty() || row->height >= 0) {
            throw AutomationError("rows written here and rows placed cannot mix");
        }
    }
    // Nothing may be written where these rows go.
    std::vector<Rect> merges;
    std::vector<Link> links;
    std::vector<Picture> pictures;
    std::vector<ColumnWidth> widths;
    // Lets go of the held rows up to the placement's end; whatever they kept is discarded.
    w.rows.release(start + count, merges, links, pictures, widths);
    w.placed.push_back({std::move(batch), first - 1, count, start, fill});
}

void XlsxSheet::RowsSettled(std::int32_t row, const std::vector<ExcelRowBlock>& deleted) {
    Work& w = work();
    // row is one-based and its rows above are final, so the limit is the zero-based count of final
    // rows. E.g. row 101 gives 100, settling rows 0 to 99.
    const std::int32_t limit = std::min(row, kMaxRows + 1) - 1;
    bool inOrder = true;
    for (const ExcelRowBlock& block : deleted) {
        // Only deletions within the settled rows are kept now; later ones come with a later call
        // or with finish.
        if (block.first >= 1 && block.count > 0 && block.first - 1 < limit) {
            // A block already known is overwritten, and then added is false.
            const auto [it, added] =
                w.settledDeletions.insert_or_assign(block.first - 1, block.count);
            // Blocks come page after page: most only extend the map.
            if (added && block.first - 1 > w.settledMap.last() && inOrder) {
                w.settledMap.add(block.first - 1, block.count);
            } else {
                inOrder = false;
            }
        }
    }
    // Once one block comes out of order, the map is rebuilt from every settled deletion.
    if (!inOrder) {
        w.settledMap = RowMap(w.settledDeletions);
    }
    settleTo(limit, w.settledMap);
}

void XlsxSheet::settleTo(std::int32_t limit, const RowMap& map) {
    Work& w = work();
    // Placed blocks settle first and in order, each only once it lies wholly below the limit.
    while (!w.placed.empty() && w.placed.front().at + w.placed.front().count <= limit) {
        settlePlaced(w.placed.front(), map);
        w.placed.pop_front();
    }
    // The pending piece goes out before the held rows, so pieces keep row order.
    if (w.rows.end() > w.rows.base() && w.rows.base() < limit) {
        submitPending();
        settleOwnRows(limit, map);
    }
    // settled never moves back, even for a lower limit.
    w.settled = std::max(w.settled, limit);
}

void XlsxSheet::place(const Rect& rect, std::int32_t offset, const RowMap& map) {
    // Rows of the merge are shifted to sheet rows and then mapped past deletions; a negative
    // result drops the merge.
    const std::int32_t first = map.keptFrom(rect.firstRow + offset, rect.lastRow + offset);
    const std::int32_t last = map.keptUpTo(rect.lastRow + offset, rect.firstRow + offset);
    // A merge reduced to one cell is not kept.
    if (first < 0 || last < 0 || (first == last && rect.firstColumn == rect.lastColumn)) {
        return;
    }
    m_merges.push_back({first, rect.firstColumn, last, rect.lastColumn});
}

void XlsxSheet::placePicture(const Picture& picture, std::int32_t final, const SheetRows& rows) {
    // A negative final row is a deleted row, whose picture is dropped.
    if (final < 0) {
        return;
    }
    m_pictures.push_back({final, picture.column, picture.path, picture.height, picture.width});
    // The picture's row height, when the rows gave one, is kept for its final row.
    if (const Row* row = rows.row(picture.row); row != nullptr && row->height >= 0) {
        m_heights[final] = row->height;
    }
}

// Each call interns the link style into the workbook's styles and returns its attribute text.
std::string XlsxSheet::linkStyle() {
    CellStyle link;
    link.link = 1;
    return CellXml::styleAttribute(m_application.styles().intern(link));
}

std::optional<std::string> XlsxSheet::acceptLink(const std::string& address) {
    std::optional<std::string> link = workbookLink(address);
    // Past the links a sheet holds the text stays, without its link, and the export says so.
    if (link && static_cast<std::int64_t>(m_links.size()) >= kMaxLinksPerWorksheet) {
        // Counted only for addresses that could be held, not for ones workbookLink refused.
        ++m_linksLeftOut;
        return std::nullopt;
    }
    return link;
}

void XlsxSheet::settlePlaced(const Placed& placed, const RowMap& map) {
    const SheetRows& rows = placed.made->rows();
    Work& w = work();
    // A new batch, or the same batch with another fill, starts a new piece and new numbering.
    if (placed.made != w.made || placed.fill.firstColumn != w.madeFill.firstColumn ||
        placed.fill.lastColumn != w.madeFill.lastColumn || placed.fill.name != w.madeFill.name ||
        placed.fill.size != w.madeFill.size) {
        submitPending();
        w.made = placed.made;
        w.madeFill = placed.fill;
        // Numbered as cells use them: the styles a batch only passed through on the way to its
        // cells' take none of the workbook's formats.
        const std::uint32_t local = rows.styles().size();
        const bool filled = placed.fill.firstColumn <= placed.fill.lastColumn;
        // Ids below local are the batch's styles, those from local to 2*local - 1 their fill
        // versions, and 2*local the empty place's. E.g. local 10 gives 21 slots.
        w.madeNumbers.assign(filled ? 2 * local + 1 : local, kUnnumbered);
        if (filled) {
            numberMade(2 * local);
        }
        // Link indices are sorted by row so each page finds its first link by binary search.
        w.madeLinks.resize(rows.links().size());
        for (std::size_t i = 0; i < w.madeLinks.size(); ++i) {
            w.madeLinks[i] = i;
        }
        std::stable_sort(w.madeLinks.begin(), w.madeLinks.end(), [&](std::size_t a, std::size_t b) {
            return rows.links()[a].row < rows.links()[b].row;
        });
    }
    if (!w.pending) {
        w.pending = std::make_shared<PackJob>();
        w.pending->rows = &rows;
        // The piece holds the batch so its rows outlive the placement.
        w.pending->keep = placed.made;
        if (placed.fill.firstColumn <= placed.fill.lastColumn) {
            w.pending->fillBase = rows.styles().size();
            w.pending->fillFirst = placed.fill.firstColumn - 1;
            w.pending->fillLast = placed.fill.lastColumn - 1;
        }
    }
    PackJob& job = *w.pending;
    // Batch rows plus offset are sheet rows: batch rows from 0, placed at 100, give offset 100.
    const std::int32_t offset = placed.at - placed.first;
    job.pages.push_back({placed.first, placed.count});
    const std::uint32_t fillBase = rows.styles().size();
    for (std::int32_t r = placed.first; r < placed.first + placed.count; ++r) {
        // Each row's final position after deletions; negative ones are deleted.
        job.finalRows.push_back(map(r + offset));
        if (const Row* row = rows.row(r)) {
            job.cells += row->cells.size();
            for (const Cell& c : row->cells) {
                numberMade(c.style);
                // Cells in the fill's columns also need the fill version of their style, at
                // fillBase plus the style.
                if (c.column >= job.fillFirst && c.column <= job.fillLast) {
                    numberMade(fillBase + c.style);
                }
            }
        }
    }
    const std::int32_t end = placed.first + placed.count;
    auto rowOf = [&](std::int32_t r) { return map(r + offset); };
    for (const Rect& rect : rows.merges()) {
        if (rect.firstRow >= placed.first && rect.firstRow < end) {
            place(rect, offset, map);
        }
    }
    const auto& links = rows.links();
    // The first of this batch's links at or after the page's first row; the loop stops at the
    // page's end.
    auto at = std::lower_bound(w.madeLinks.begin(), w.madeLinks.end(), placed.first,
                               [&](std::size_t i, std::int32_t r) { return links[i].row < r; });
    for (; at != w.madeLinks.end() && links[*at].row < end; ++at) {
        const Link& link = links[*at];
        const std::int32_t final = rowOf(link.row);
        // Links in deleted rows are dropped.
        if (final < 0) {
            continue;
        }
        if (const auto target = acceptLink(link.address)) {
            m_links.push_back({final, link.column, *target});
            job.links.push_back({link.row, link.column, link.text});
            if (job.linkStyle.empty()) {
                job.linkStyle = linkStyle();
            }
        }
    }
    for (const Picture& picture : rows.pictures()) {
        if (picture.row >= placed.first && picture.row < end) {
            placePicture(picture, rowOf(picture.row), rows);
        }
    }
    // A later width for the same column replaces an earlier one.
    for (const ColumnWidth& width : rows.widths()) {
        if (width.row >= placed.first && width.row < end) {
            m_widths[width.column] = width.width;
        }
    }
    // A piece is sent once it holds enough cells, so pieces end on whole pages.
    if (job.cells >= kPieceCells) {
        submitPending();
    }
}

void XlsxSheet::settleOwnRows(std::int32_t limit, const RowMap& map) {
    StyleTable& workbook = m_application.styles();
    Work& w = work();
    const std::int32_t from = w.rows.base();
    // Held rows past the limit stay for a later settle.
    const std::int32_t to = std::min(limit, w.rows.end());
    // Only the styles the rows' cells use take a number of the workbook.
    w.ownNumbers.resize(w.ownStyles.size(), kUnnumbered);
    for (std::int32_t r = from; r < to; ++r) {
        for (const Cell& c : w.rows.row(r)->cells) {
            // Each style is numbered once and the number reused by later cells.
            if (w.ownNumbers[c.style] == kUnnumbered) {
                w.ownNumbers[c.style] = w.ownStyles.internIn(workbook, c.style);
            }
        }
    }
    auto job = std::make_shared<PackJob>();
    job->rows = &w.rows;
    job->styles = w.ownNumbers;
    job->ownFits = &w.ownFits;
    job->pages.push_back({from, to - from});
    for (std::int32_t r = from; r < to; ++r) {
        job->finalRows.push_back(map(r));
        // Heights of deleted rows are not kept.
        if (const Row* row = w.rows.row(r); row != nullptr && row->height >= 0 && map(r) >= 0) {
            m_heights[map(r)] = row->height;
        }
    }
    for (const Link& link : w.rows.links()) {
        // Links at or past the settled rows wait for a later call.
        if (link.row < to && map(link.row) >= 0) {
            if (const auto target = acceptLink(link.address)) {
                m_links.push_back({map(link.row), link.column, *target});
                job->links.push_back({link.row, link.column, link.text});
                if (job->linkStyle.empty()) {
                    job->linkStyle = linkStyle();
                }
            }
        }
    }
    // The cells' links must be in the order the piece writes its rows.
    sortLinks(*job);
    // Written here and now: the rows change as soon as they are let go.
    m_application.packHere(*job);
    // The job no longer reads the rows, which the release below changes.
    job->rows = nullptr;
    std::vector<Rect> merges;
    std::vector<Link> links;
    std::vector<Picture> pictures;
    std::vector<ColumnWidth> widths;
    // Merges and pictures of the rows let go come back here to be moved to final rows.
    w.rows.release(limit, merges, links, pictures, widths);
    for (const Rect& rect : merges) {
        place(rect, 0, map);
    }
    for (const Picture& picture : pictures) {
        if (map(picture.row) >= 0) {
            m_pictures.push_back(
                {map(picture.row), picture.column, picture.path, picture.height, picture.width});
        }
    }
    // Queued after being packed here, so it drains in order with the pieces sent before it.
    submit(std::move(job));
}

// Returns the workbook number for a batch style id, numbering it on first use and keeping it in
// madeNumbers.
std::uint32_t XlsxSheet::numberMade(std::uint32_t id) {
    Work& w = work();
    std::uint32_t& number = w.madeNumbers[id];
    if (number != kUnnumbered) {
        return number;
    }
    // Fill ids are numbered by first numbering their base style, and the rest by the batch table.
    const StyleTable& local = w.made->rows().styles();
    StyleTable& workbook = m_application.styles();
    if (id < local.size()) {
        number = local.internIn(workbook, id);
        return number;
    }
    // The fill's columns: the style with the fill's font, and last an empty place's.
    CellStyle style =
        id < 2 * local.size() ? workbook.style(numberMade(id - local.size())) : CellStyle{};
    if (!w.madeFill.name.empty()) {
        style.fontName = workbook.nameId(w.madeFill.name);
    }
    if (w.madeFill.size != 0) {
        style.fontSize = w.madeFill.size;
    }
    // The fill's font name and size replace the base style's only when the fill sets them.
    number = workbook.intern(style);
    return number;
}

void XlsxSheet::submitPending() {
    Work& w = work();
    if (w.pending) {
        // Every style the piece's cells use is numbered by now.
        w.pending->styles = w.madeNumbers;
        sortLinks(*w.pending);
        // Queued even when the piece holds no cells, so its pages still settle in order.
        submit(std::move(w.pending));
        w.pending.reset();
    }
}

void XlsxSheet::submit(std::shared_ptr<PackJob> job) {
    // A job already done is only queued; any other is handed to the application to pack.
    if (!job->done.load(std::memory_order_acquire)) {
        m_application.pack(job);
    }
    work().jobs.push_back(std::move(job));
    drain(false);
}

void XlsxSheet::drain(bool all) {
    Work& w = work();
    // Only the front job is taken, so pieces go into the spill file in row order.
    while (!w.jobs.empty()) {
        PackJob& job = *w.jobs.front();
        if (!job.done.load(std::memory_order_acquire) && !all &&
            w.jobs.size() <= m_application.piecesInFlight()) {
            return;
        }
        // Waits for the front job even when it is not done, whenever all are asked for or too many
        // are in flight.
        m_application.wait(job);
        // A packing failure comes out as an AutomationError carrying the same message.
        if (job.failure) {
            try {
                std::rethrow_exception(job.failure);
            } catch (const std::exception& error) {
                throw AutomationError(error.what());
            }
        }
        try {
            // The spill file keeps the compressed bytes and adds to the sheet's piece list.
            m_application.spill().Append(job.compressed, m_pieces);
        } catch (const std::exception& error) {
            throw AutomationError(error.what());
        }
        // The CRC and length of the uncompressed stream grow piece by piece.
        m_crc = Crc32Combine(m_crc, job.crc, job.length);
        m_length += job.length;
        m_compressedSize += job.compressed.size();
        // Column fits from placed rows keep the widest seen in any piece.
        if (w.madeFits.size() < job.fits.size()) {
            w.madeFits.resize(job.fits.size());
        }
        for (std::size_t c = 0; c < job.fits.size(); ++c) {
            w.madeFits[c].widest = std::max(w.madeFits[c].widest, job.fits[c].widest);
        }
        // The sheet's bounds take each piece's used rows and columns.
        m_firstRow = std::min(m_firstRow, job.firstRow);
        m_lastRow = std::max(m_lastRow, job.lastRow);
        m_firstColumn = std::min(m_firstColumn, job.firstColumn);
        m_lastColumn = std::max(m_lastColumn, job.lastColumn);
        w.jobs.pop_front();
    }
}

void XlsxSheet::autoFitColumn(std::int32_t column) {
    // All pieces must be done so every measured fit is in before the held rows are added.
    submitPending();
    drain(true);
    // The rows written so far were measured in order; those held go on from there.
    Work& w = work();
    // A column never measured starts from an empty fit.
    Fit fit = static_cast<std::size_t>(column) < w.ownFits.size()
                  ? w.ownFits[static_cast<std::size_t>(column)]
                  : Fit{};
    FitMeasure measure(w.ownStyles);
    for (std::int32_t r = w.rows.base(); r < w.rows.end(); ++r) {
        const auto& cells = w.rows.row(r)->cells;
        // Binary search: each row's cells must be sorted by column.
        const auto it =
            std::lower_bound(cells.begin(), cells.end(), column,
                             [](const Cell& a, std::int32_t b) { return a.column < b; });
        if (it != cells.end() && it->column == column) {
            w.rows.fitCell(fit, r, *it, measure);
        }
    }
    double widest = fit.widest;
    if (static_cast<std::size_t>(column) < w.madeFits.size()) {
        widest = std::max(widest, w.madeFits[static_cast<std::size_t>(column)].widest);
    }
    if (widest > 0) {
        // A column with nothing measured keeps its width. Otherwise padding is added and 255 caps
        // it, e.g. 10 becomes 10.71.
        m_widths[column] = std::min(widest + 0.71, 255.0);
    }
}

void XlsxSheet::deleteRows(std::int32_t first, std::int32_t count) {
    // first counts the rows that are left: find the original row it names. Deletions mostly come
    // top to bottom, after every block deleted so far.
    Work& w = work();
    // Blocks are kept in the map by original start row with their counts.
    const auto last = w.deleted.empty() ? w.deleted.end() : std::prev(w.deleted.end());
    // The fast guess: past every block, the original row is first plus all rows deleted so far.
    std::int64_t original = std::int64_t{first} + w.deletedCount;
    // The guess fails if it lands before the last block's end; the walk then adds each block
    // starting at or before the row. E.g. with {5: 3}, first 5 names original 8.
    if (last != w.deleted.end() && original < std::int64_t{last->first} + last->second) {
        original = first;
        for (const auto& [start, n] : w.deleted) {
            if (start > original) {
                break;
            }
            original += n;
        }
    }
    // The deletion runs through gaps between earlier blocks, skipping rows already gone.
    std::int64_t remaining = count;
    while (remaining > 0) {
        // next is the first existing block at or after the current original row.
        const auto next = w.deleted.lower_bound(static_cast<std::int32_t>(original));
        const std::int64_t gap = next == w.deleted.end() ? remaining : next->first - original;
        const std::int64_t take = std::min(gap, remaining);
        if (take > 0) {
            // Adjacent blocks are not merged. E.g. with {5: 3}, deleting four from original 3 adds
            // {3: 2} and {8: 2}.
            w.deleted[static_cast<std::int32_t>(original)] = static_cast<std::int32_t>(take);
            w.deletedCount += take;
        }
        remaining -= take;
        original += take;
        // Skips the rows of the block reached, which are already deleted.
        if (remaining > 0 && next != w.deleted.end()) {
            original += next->second;
        }
    }
}

void XlsxSheet::finish() {
    if (!m_work) {
        return;
    }
    Work& w = *m_work;
    // The rows written already took the deletions promised for them, and only those.
    auto within = [&w](const std::map<std::int32_t, std::int32_t>& blocks,
                       const std::map<std::int32_t, std::int32_t>& others) {
        // Blocks starting after the settled rows may still differ.
        for (const auto& [start, count] : blocks) {
            if (start >= w.settled) {
                break;
            }
            const auto it = others.find(start);
            if (it == others.end() || it->second != count) {
                return false;
            }
        }
        return true;
    };
    // Both maps must agree both ways on every block in the rows already written.
    if (!within(w.deleted, w.settledDeletions) || !within(w.settledDeletions, w.deleted)) {
        throw AutomationError("rows were deleted after they were written");
    }
    // Every row left settles now, against all the deletions.
    settleTo(INT32_MAX, RowMap(w.deleted));
    submitPending();
    drain(true);
    // Page breaks are in original rows and move with deletions like cells do.
    const RowMap map(w.deleted);
    std::vector<std::int32_t> breaks;
    for (const std::int32_t before : m_breaks) {
        const std::int32_t row = map(before);
        // Breaks on deleted rows, and on row zero, are dropped.
        if (row > 0 && breaks.size() < kMaxBreaks) {
            breaks.push_back(row);
        }
    }
    m_breaks.swap(breaks);
    // The working state is freed; a second finish then does nothing.
    m_work.reset();
}

SheetSettings XlsxSheet::settings(bool selected) const {
    SheetSettings s;
    // With no cell written, the dimension stays at its default.
    if (m_lastRow >= 0 && m_lastColumn >= 0) {
        s.dimension.clear();
        appendCellReference(s.dimension, m_firstRow, m_firstColumn);
        // A lone cell is written alone; a range joins its corners, as A1:C5.
        if (m_firstRow != m_lastRow || m_firstColumn != m_lastColumn) {
            s.dimension += ':';
            appendCellReference(s.dimension, m_lastRow, m_lastColumn);
        }
    }
    s.rightToLeft = m_rightToLeft;
    s.selected = selected;
    // Widths come out in column order from the map.
    s.widths.assign(m_widths.begin(), m_widths.end());
    s.password = m_password;
    s.merges = m_merges;
    s.links = m_links;
    s.breaks = m_breaks;
    return s;
}

// Reuses a spare sheet when the pool has one, clearing it first, and otherwise makes a new one.
std::shared_ptr<ExcelWorksheet> XlsxApplication::NewBatchSheet() {
    std::unique_ptr<XlsxBatchSheet> sheet;
    {
        const std::lock_guard lock(m_batchSheets->mutex);
        if (!m_batchSheets->spare.empty()) {
            sheet = std::move(m_batchSheets->spare.back());
            m_batchSheets->spare.pop_back();
        }
    }
    if (!sheet) {
        sheet = std::make_unique<XlsxBatchSheet>();
    }
    sheet->clear();
    // A sheet given back keeps the room its rows took, for the next batch.
    return std::shared_ptr<XlsxBatchSheet>(sheet.release(),
                                           [pool = m_batchSheets](XlsxBatchSheet* given) {
                                               const std::lock_guard lock(pool->mutex);
                                               // A sheet given back goes to the pool while it is
                                               // short of its limit, and otherwise is deleted.
                                               if (pool->spare.size() < kSpareBatchSheets) {
                                                   pool->spare.emplace_back(given);
                                               } else {
                                                   delete given;
                                               }
                                           });
}

ExcelWorkbook& XlsxApplication::WorkbooksAdd() {
    // Any workbook already open is discarded before the new one starts.
    discard();
    m_open = true;
    m_spill = std::make_unique<SpillFile>("sheets");
    // A packing pool is made only for more than one thread.
    if (m_threads > 1) {
        m_pool = std::make_unique<PackPool>(m_threads);
    }
    WorksheetsAddAfterLast();
    return *this;
}

void XlsxApplication::WorksheetsAddAfterLast() {
    if (!m_open) {
        throw AutomationError("no workbook is open");
    }
    // The sheets before are not written again: each is finished as the next one comes.
    if (!m_sheets.empty()) {
        // Finishing settles every row left and packs the last pieces, so sheets are written one
        // after another.
        m_sheets.back()->finish();
    }
    m_sheets.push_back(std::make_unique<XlsxSheet>(*this));
}

}  // namespace paginor::xlsx

namespace paginor {

// Starts a new application that writes xlsx workbooks.
std::unique_ptr<ExcelApplication> StartXlsxApplication() {
    return std::make_unique<xlsx::XlsxApplication>();
}

}  // namespace paginor
