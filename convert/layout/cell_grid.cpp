/*
 * Builds the grid of cells for a conversion from placed text and image pieces. Each piece is
 * linked into a row line (the pieces of one top, ordered by left) and a column line (the pieces of
 * one left, ordered by top), and both kinds of line are kept sorted by position.
 * PlacePiecesInLines links the pieces and weighs their joins. MergeRowLines then folds joined
 * lines into the texts above them, draws close tops into one row and gives images that share a
 * start point cells of their own. FillGrid turns a range of lines into the engine's grid, and
 * ExtendTallCells stretches tall boxes down over the rows they cover; SpreadTallPieces does that
 * covering on the lines themselves. A piece's top and left locate its lines, so every method that
 * changes them unlinks the piece first and links it again after.
 */
#include "convert/layout/cell_grid.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "convert/convert_engine.h"
#include "convert/convert_errors.h"

namespace paginor {
namespace {

constexpr std::int32_t kReachGap = 9;       // a following line this far below is a new line
constexpr std::int32_t kJoinLookAbove = 5;  // lines this close above may lie between joins
constexpr std::int32_t kJoinRaise = 10;     // a joined text moves up at most this far
constexpr std::int32_t kCloseRun = 7;       // tops this close form one row
constexpr std::int32_t kTightRun = 3;       // a tighter run competes for the boundary
constexpr std::size_t kCodeLength = 10;     // a capital code this long may wrap without a blank

// True when every character is a capital A to Z or a digit; a length of 0 also gives true, so the
// caller checks lengths itself, as JoinDivTexts does.
bool isCodeText(const char* text, std::int32_t length) {
    for (std::int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::int32_t bottomOf(const tagDivInfo& piece) {
    return piece.top + piece.height;
}

// Keeps a size within 0..65535 so that it fits the 16 bits FillGrid packs it into: -5 gives 0 and
// 70000 gives 65535.
std::uint32_t clampSize(std::int32_t value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0, 65535));
}

// Sum of squared distances from the middle top, and the member count without the middle.
struct Spread {
    std::int64_t sum = 0;
    std::int64_t members = 0;
};

// Compares mean spreads without dividing; a run of one line has spread 0.
bool smallerSpread(const Spread& a, const Spread& b) {
    // Example: a = {8, 2} (mean 4) and b = {9, 3} (mean 3) give 8 * 3 = 24 against 9 * 2 = 18, so
    // a is not smaller.
    const std::int64_t left = a.members == 0 ? 0 : a.sum * std::max<std::int64_t>(b.members, 1);
    const std::int64_t right = b.members == 0 ? 0 : b.sum * std::max<std::int64_t>(a.members, 1);
    return left < right;
}

}  // namespace

// regions may be null; FillGrid then gives every cell no background.
CellGrid::CellGrid(CConvertEngine& engine, const RegionColours* regions)
    : m_engine(engine), m_regions(regions) {}

void CellGrid::raise(std::int32_t code) {
    m_engine.raise(code);
}

// Binary search for the row line with exactly this top, -1 when there is none; it relies on the
// row lines staying sorted by top, which GetRowLine keeps by inserting at the lower bound.
std::ptrdiff_t CellGrid::findRowLine(std::int32_t top) const {
    const auto it = std::lower_bound(
        m_rowLines.begin(), m_rowLines.end(), top,
        [](const tagRowLineInfo& line, std::int32_t value) { return line.top < value; });
    return it != m_rowLines.end() && it->top == top ? it - m_rowLines.begin() : -1;
}

// The same search for the column line with exactly this left.
std::ptrdiff_t CellGrid::findColumnLine(std::int32_t left) const {
    const auto it = std::lower_bound(
        m_columnLines.begin(), m_columnLines.end(), left,
        [](const tagColumnLineInfo& line, std::int32_t value) { return line.left < value; });
    return it != m_columnLines.end() && it->left == left ? it - m_columnLines.begin() : -1;
}

// Index of the row line with this top, inserting an empty line in sorted place when none exists.
// An insertion shifts the index of every line below it, so indices and references are taken only
// after this returns; a cached index made stale by an insert or erase only misses, since its top
// is compared first.
std::size_t CellGrid::GetRowLine(std::int32_t top) {
    // Pieces come mostly line by line, so the line found last is tried first; tops are distinct.
    if (m_lastRowLine < m_rowLines.size() && m_rowLines[m_lastRowLine].top == top) {
        return m_lastRowLine;
    }
    const auto it = std::lower_bound(
        m_rowLines.begin(), m_rowLines.end(), top,
        [](const tagRowLineInfo& line, std::int32_t value) { return line.top < value; });
    if (it != m_rowLines.end() && it->top == top) {
        m_lastRowLine = static_cast<std::size_t>(it - m_rowLines.begin());
        return m_lastRowLine;
    }
    tagRowLineInfo line;
    line.top = top;
    const auto inserted = m_rowLines.insert(it, line);
    m_lastRowLine = static_cast<std::size_t>(inserted - m_rowLines.begin());
    return m_lastRowLine;
}

// As GetRowLine, for column lines and without the cached index.
std::size_t CellGrid::GetColumnLine(std::int32_t left) {
    const auto it = std::lower_bound(
        m_columnLines.begin(), m_columnLines.end(), left,
        [](const tagColumnLineInfo& line, std::int32_t value) { return line.left < value; });
    if (it != m_columnLines.end() && it->left == left) {
        return static_cast<std::size_t>(it - m_columnLines.begin());
    }
    tagColumnLineInfo line;
    line.left = left;
    const auto inserted = m_columnLines.insert(it, line);
    return static_cast<std::size_t>(inserted - m_columnLines.begin());
}

// Links a piece into the row line of its top and the column line of its left, creating either line
// if needed. A piece whose left (or top) equals others' goes before them, as each walk stops at
// the first piece not strictly smaller. Old links are cleared here, not followed, so a listed
// piece must be unlinked first, as moveLineTo and MergeRowLines do.
void CellGrid::AddDivToLines(tagDivInfo* piece) {
    piece->previous = piece->next = nullptr;
    piece->previousInColumn = piece->nextInColumn = nullptr;

    // Pieces mostly arrive in reading order, so the tail is tried before the walk.
    tagRowLineInfo& row = m_rowLines[GetRowLine(piece->top)];
    tagDivInfo* before = nullptr;
    tagDivInfo* after = row.first;
    // The tail shortcut applies only when the piece lies strictly right of the last piece;
    // otherwise the walk starts from the first.
    if (row.last != nullptr && row.last->left < piece->left) {
        before = row.last;
        after = nullptr;
    }
    while (after != nullptr && after->left < piece->left) {
        before = after;
        after = after->next;
    }
    piece->previous = before;
    piece->next = after;
    (before != nullptr ? before->next : row.first) = piece;
    (after != nullptr ? after->previous : row.last) = piece;
    // pieceCount is what removeEmptyRowLines and the join checks read, so it must follow every
    // link and unlink.
    ++row.pieceCount;
    // One joined piece marks the whole line as joined; validatePlacedJoins and MergeRowLines
    // decide later whether the join stands.
    if (piece->joinedTo != nullptr) {
        row.joined = 1;
    }

    tagColumnLineInfo& column = m_columnLines[GetColumnLine(piece->left)];
    before = nullptr;
    after = column.first;
    if (column.last != nullptr && column.last->top < piece->top) {
        before = column.last;
        after = nullptr;
    }
    while (after != nullptr && after->top < piece->top) {
        before = after;
        after = after->nextInColumn;
    }
    piece->previousInColumn = before;
    piece->nextInColumn = after;
    (before != nullptr ? before->nextInColumn : column.first) = piece;
    (after != nullptr ? after->previousInColumn : column.last) = piece;
    ++column.pieceCount;
}

// Removes a piece from both its lists; a piece not found in the row list of its top is left as it
// is. The lines are found by the piece's current top and left, so those must not change while it
// is linked: callers unlink first and change them after. A line emptied here stays until
// removeEmptyRowLines.
void CellGrid::UnlinkDiv(tagDivInfo* piece) {
    if (!IsDivListed(piece)) {
        return;
    }
    tagRowLineInfo& row = m_rowLines[static_cast<std::size_t>(findRowLine(piece->top))];
    (piece->previous != nullptr ? piece->previous->next : row.first) = piece->next;
    (piece->next != nullptr ? piece->next->previous : row.last) = piece->previous;
    --row.pieceCount;

    // Without a column line at this left only the column part is skipped; the column links are
    // still cleared below.
    const std::ptrdiff_t c = findColumnLine(piece->left);
    if (c >= 0) {
        tagColumnLineInfo& column = m_columnLines[static_cast<std::size_t>(c)];
        (piece->previousInColumn != nullptr ? piece->previousInColumn->nextInColumn
                                            : column.first) = piece->nextInColumn;
        (piece->nextInColumn != nullptr ? piece->nextInColumn->previousInColumn : column.last) =
            piece->previousInColumn;
        --column.pieceCount;
    }
    piece->previous = piece->next = nullptr;
    piece->previousInColumn = piece->nextInColumn = nullptr;
}

// Walks the row list of the piece's top, so it costs the length of that line; false when no line
// has that top.
bool CellGrid::IsDivListed(const tagDivInfo* piece) const {
    const std::ptrdiff_t r = findRowLine(piece->top);
    if (r < 0) {
        return false;
    }
    for (const tagDivInfo* p = m_rowLines[static_cast<std::size_t>(r)].first; p != nullptr;
         p = p->next) {
        if (p == piece) {
            return true;
        }
    }
    return false;
}

// A snapshot of the line's pieces, so that the caller can unlink and relink them while going
// through them.
std::vector<tagDivInfo*> CellGrid::piecesOf(const tagRowLineInfo& line) {
    std::vector<tagDivInfo*> pieces;
    for (tagDivInfo* p = line.first; p != nullptr; p = p->next) {
        pieces.push_back(p);
    }
    return pieces;
}

// Takes two next-linked lists, either of which may be null, and links every piece into the lines;
// the result is true in each case.
bool CellGrid::PlacePiecesInLines(tagDivInfo* pieces, tagDivInfo* chain) {
    // Placing reuses the next links, so both lists are taken first.
    std::vector<tagDivInfo*> all;
    for (tagDivInfo* list : {pieces, chain}) {
        for (tagDivInfo* p = list; p != nullptr; p = p->next) {
            all.push_back(p);
        }
    }
    for (tagDivInfo* p : all) {
        // An image that an earlier grid moved off a shared cell starts where it is drawn again.
        if (p->kind == kKindImage) {
            // Integer division: a leftEdge of 1234 gives left 123.
            p->left = p->leftEdge / 10;
        }
        AddDivToLines(p);
    }
    // Joins are weighed only once all pieces are placed, since each line is compared with the
    // lines above and below it.
    validatePlacedJoins();
    return true;
}

// Weighs each joined line from the second on. A line keeps its joined flag only when all its
// pieces are joined and it has fewer than 3 pieces or a count unlike the line above's. Otherwise
// the flag is cleared, and the joinedTo links are dropped too unless the line reaches into the
// next line or a piece of the line above reaches into it; links kept that way are weighed again by
// MergeRowLines, which reads the links, not the flag.
void CellGrid::validatePlacedJoins() {
    for (std::size_t i = 1; i < m_rowLines.size(); ++i) {
        tagRowLineInfo& line = m_rowLines[i];
        if (line.joined == 0) {
            continue;
        }
        std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
        bool allJoined = true;
        for (const tagDivInfo* p = line.first; p != nullptr; p = p->next) {
            bottom = std::max(bottom, bottomOf(*p));
            allJoined = allJoined && p->joinedTo != nullptr;
        }
        const tagRowLineInfo& above = m_rowLines[i - 1];
        if (allJoined && (line.pieceCount < 3 || line.pieceCount != above.pieceCount)) {
            continue;
        }
        line.joined = 0;
        // Example: a line at top 100 whose lowest bottom is 115, with the next line at 112: 112 -
        // 100 = 12 is at least kReachGap and 112 < 115, so it reaches. A next line at 105 is less
        // than 9 below and does not count.
        const bool reachesNext = i + 1 < m_rowLines.size() &&
                                 m_rowLines[i + 1].top - line.top >= kReachGap &&
                                 m_rowLines[i + 1].top < bottom;
        bool aboveReaches = false;
        for (const tagDivInfo* p = above.first; p != nullptr; p = p->next) {
            aboveReaches = aboveReaches || bottomOf(*p) > line.top;
        }
        if (!reachesNext && !aboveReaches) {
            for (tagDivInfo* p = line.first; p != nullptr; p = p->next) {
                p->joinedTo = nullptr;
            }
        }
    }
}

// Moves every piece of a line to another top, creating that line if it is new; the emptied line
// stays until removeEmptyRowLines, and a new line shifts the indices below it.
void CellGrid::moveLineTo(std::size_t line, std::int32_t top) {
    for (tagDivInfo* p : piecesOf(m_rowLines[line])) {
        UnlinkDiv(p);
        p->top = top;
        AddDivToLines(p);
    }
}

// Drops row and column lines that hold no piece; every stored line index is stale afterwards.
void CellGrid::removeEmptyRowLines() {
    std::erase_if(m_rowLines, [](const tagRowLineInfo& line) { return line.pieceCount == 0; });
    std::erase_if(m_columnLines,
                  [](const tagColumnLineInfo& line) { return line.pieceCount == 0; });
}

// Three passes. The first drops the join of any piece on the first or last line, whose target's
// line is gone or holds at most one piece, or which is on another page than the first piece of the
// next line, and counts the joins kept per line. The second keeps a line joined only when all its
// pieces kept their joins and it has fewer pieces than the line above. The third folds the texts
// in; close rows are then merged and shared starts separated.
void CellGrid::MergeRowLines() {
    if (m_rowLines.empty()) {
        return;
    }
    const std::size_t lines = m_rowLines.size();
    // kept is indexed by the lines as they stand now; no row line is added or removed before
    // removeEmptyRowLines ends the second pass, because pieces are relinked at their own tops.
    std::vector<std::int32_t> kept(lines, 0);
    for (std::size_t i = 0; i < lines; ++i) {
        const bool last = i + 1 == lines;
        const tagDivInfo* nextFirst = last ? nullptr : m_rowLines[i + 1].first;
        for (tagDivInfo* p = m_rowLines[i].first; p != nullptr; p = p->next) {
            if (p->joinedTo == nullptr) {
                continue;
            }
            // The first line has nothing above it to join.
            const std::ptrdiff_t target = findRowLine(p->joinedTo->top);
            if (i == 0 || last || target < 0 ||
                m_rowLines[static_cast<std::size_t>(target)].pieceCount <= 1 ||
                (nextFirst != nullptr && p->page != nextFirst->page)) {
                p->joinedTo = nullptr;
            } else {
                ++kept[i];
            }
        }
    }
    m_rowLines.front().joined = 0;

    for (std::size_t i = 1; i < lines; ++i) {
        tagRowLineInfo& line = m_rowLines[i];
        const std::vector<tagDivInfo*> pieces = piecesOf(line);
        // Example: a line of 2 pieces, both with kept joins, under a line of 3 takes the join; the
        // same 2 under a line of 2 do not, and both lose their targets.
        if (kept[i] == line.pieceCount && kept[i] < m_rowLines[i - 1].pieceCount) {
            for (tagDivInfo* p : pieces) {
                // Only a target still linked into the row line of its top lends its left; the
                // piece is relinked because its left locates its column line.
                if (IsDivListed(p->joinedTo)) {
                    UnlinkDiv(p);
                    p->left = p->joinedTo->left;
                    AddDivToLines(p);
                }
            }
            m_rowLines[i].joined = 1;
        } else {
            for (tagDivInfo* p : pieces) {
                p->joinedTo = nullptr;
            }
            line.joined = 0;
        }
    }
    removeEmptyRowLines();

    // joinLineTexts moves and removes lines, so after a join the walk resumes at the first line
    // below the joined line's old top, found by upper_bound since the index no longer holds.
    for (std::size_t i = 1; i < m_rowLines.size();) {
        if (m_rowLines[i].joined == 0) {
            ++i;
        } else if (joinsReachTargets(i)) {
            const std::int32_t top = m_rowLines[i].top;
            joinLineTexts(i);
            i = static_cast<std::size_t>(
                std::upper_bound(m_rowLines.begin(), m_rowLines.end(), top,
                                 [](std::int32_t value, const tagRowLineInfo& line) {
                                     return value < line.top;
                                 }) -
                m_rowLines.begin());
        } else {
            // A line whose joins would pass over an unjoined line stays where it is, though its
            // pieces keep their joinedTo.
            m_rowLines[i].joined = 0;
            ++i;
        }
    }
    removeEmptyRowLines();
    mergeCloseRows();
    separateSharedStarts();
}

// True when, for every joined piece, each line between it and its target that lies within
// kJoinLookAbove above the piece is itself joined. Example: a piece at top 200 with its target at
// 185: lines at 198 and 196 lie in the window (down to 195) and must both be joined; a line at 190
// ends the walk.
bool CellGrid::joinsReachTargets(std::size_t line) const {
    for (const tagDivInfo* p = m_rowLines[line].first; p != nullptr; p = p->next) {
        if (p->joinedTo == nullptr) {
            continue;
        }
        // j-- > 0 walks up from line - 1 to 0 without the unsigned index wrapping below zero.
        for (std::size_t j = line; j-- > 0;) {
            const tagRowLineInfo& between = m_rowLines[j];
            if (between.top <= p->joinedTo->top || between.top < p->top - kJoinLookAbove) {
                break;
            }
            if (between.joined == 0) {
                return false;
            }
        }
    }
    return true;
}

// Appends each joined piece's text to the nearest non-image piece above it in its column, else to
// its target, and unlinks the piece; the lines between the raised top and this line then move up
// to it. Example: a line at 120 whose target is at 100: newTop is max(100, 120 - kJoinRaise) =
// 110, so lines at 112 and 115 move to 110 and a line at 105 stays.
void CellGrid::joinLineTexts(std::size_t line) {
    const std::int32_t lineTop = m_rowLines[line].top;
    std::int32_t newTop = lineTop;
    for (tagDivInfo* p : piecesOf(m_rowLines[line])) {
        if (p->joinedTo == nullptr) {
            continue;
        }
        newTop = std::min(newTop, p->joinedTo->top);
        // A wrapped line goes on a text, never an image drawn where that text starts.
        tagDivInfo* into = p->previousInColumn;
        while (into != nullptr && into->kind == kKindImage) {
            into = into->previousInColumn;
        }
        if (into == nullptr) {
            into = p->joinedTo;
        }
        JoinDivTexts(into, p);
        UnlinkDiv(p);
    }
    newTop = std::max(newTop, lineTop - kJoinRaise);
    m_rowLines[line].joined = 0;
    // Moving may insert the line of newTop, so the lines are found again by their tops.
    std::vector<std::int32_t> tops;
    for (std::size_t j = 0; j < line; ++j) {
        if (m_rowLines[j].top > newTop && m_rowLines[j].top < lineTop) {
            tops.push_back(m_rowLines[j].top);
        }
    }
    for (const std::int32_t top : tops) {
        moveLineTo(static_cast<std::size_t>(findRowLine(top)), newTop);
    }
    removeEmptyRowLines();
}

// For each line the run is every following line within kCloseRun of its top, and all lines of the
// run move to the top of its middle line, the upper one of two middles. The tight run around the
// first line after the run can take the run's tail when its mean spread is smaller. Example: tops
// 100, 104, 107, 109: the run is 100..107, the tight run 107 and 109 with spread 4/1 against 25/2,
// so the run ends before 107 and 104 moves to 100; then 109 moves to 107.
void CellGrid::mergeCloseRows() {
    for (std::size_t i = 0; i < m_rowLines.size(); ++i) {
        const std::int32_t start = m_rowLines[i].top;
        std::size_t end = i;
        // Line i is within 0 of itself, so end is at least i + 1 and a run is never empty.
        while (end < m_rowLines.size() && m_rowLines[end].top - start <= kCloseRun) {
            ++end;
        }
        auto spreadOf = [this](std::size_t first, std::size_t last) {
            const std::size_t middle = first + (last - first - 1) / 2;
            Spread s;
            for (std::size_t k = first; k < last; ++k) {
                if (k != middle) {
                    const std::int64_t d = std::int64_t{m_rowLines[k].top} - m_rowLines[middle].top;
                    s.sum += d * d;
                    ++s.members;
                }
            }
            return s;
        };
        if (end < m_rowLines.size()) {
            // The tight run around the next line may claim the tail of this run.
            const std::int32_t next = m_rowLines[end].top;
            std::size_t tightFirst = end;
            // The tight run never takes line i, so the run cut at tightFirst keeps at least one
            // line.
            while (tightFirst - 1 > i && next - m_rowLines[tightFirst - 1].top <= kTightRun) {
                --tightFirst;
            }
            std::size_t tightEnd = end;
            while (tightEnd < m_rowLines.size() &&
                   m_rowLines[tightEnd].top - m_rowLines[tightFirst].top <= kTightRun) {
                ++tightEnd;
            }
            if (tightFirst < end &&
                smallerSpread(spreadOf(tightFirst, tightEnd), spreadOf(i, end))) {
                end = tightFirst;
            }
        }
        const std::int32_t middleTop = m_rowLines[i + (end - i - 1) / 2].top;
        // At the first line empty lines are removed even when nothing moves.
        bool moved = i == 0;
        for (std::size_t k = i; k < end; ++k) {
            if (m_rowLines[k].top != middleTop) {
                // The target top already exists, so moveLineTo inserts no line and the indices up
                // to end hold until the removal below.
                moveLineTo(k, middleTop);
                moved = true;
            }
        }
        // Only a move leaves lines empty: a batch of many lines is not walked for each.
        if (moved) {
            removeEmptyRowLines();
        }
    }
}

// Pieces that start at one point of a row would share a cell. Texts stay and share it (FillGrid
// joins them); every image but one that shares with no text moves, in reading order, to a cell
// of its own in the row (freeLeft). Its edges stay where it is drawn.
void CellGrid::separateSharedStarts() {
    const auto byOrder = [](const tagDivInfo* a, const tagDivInfo* b) {
        return a->order < b->order;
    };
    std::vector<std::int32_t> taken;  // ascending, as the row is linked
    std::vector<tagDivInfo*> moving;
    std::vector<tagDivInfo*> images;
    for (std::size_t i = 0; i < m_rowLines.size(); ++i) {
        taken.clear();
        moving.clear();
        // The row list is ordered by left, so the pieces of one start point lie next to each other
        // and each group is read in one walk.
        for (tagDivInfo* p = m_rowLines[i].first; p != nullptr;) {
            const std::int32_t left = p->left;
            taken.push_back(left);
            images.clear();
            std::size_t shared = 0;
            for (; p != nullptr && p->left == left; p = p->next, ++shared) {
                if (p->kind == kKindImage) {
                    images.push_back(p);
                }
            }
            std::sort(images.begin(), images.end(), byOrder);
            // When only images share the point, the earliest in order stays; when a text is among
            // them, every image moves.
            if (images.size() == shared) {
                images.erase(images.begin());
            }
            moving.insert(moving.end(), images.begin(), images.end());
        }
        // Each new left joins taken, so later images never pick it; the image stays in its row
        // since its top does not change.
        for (tagDivInfo* image : moving) {
            const std::int32_t left = freeLeft(*image, taken);
            UnlinkDiv(image);
            image->left = left;
            AddDivToLines(image);
            taken.insert(std::upper_bound(taken.begin(), taken.end(), left), left);
        }
    }
}

// The first column line inside the image's width at which no piece of its row starts, else the
// first such point right of where it starts: a line of its own between it and the next piece.
std::int32_t CellGrid::freeLeft(const tagDivInfo& image,
                                const std::vector<std::int32_t>& taken) const {
    const auto isTaken = [&](std::int32_t left) {
        return std::binary_search(taken.begin(), taken.end(), left);
    };
    // Summed in 64 bits so left plus width cannot overflow. Example: an image at 50 with width 30,
    // column lines at 50, 60 and 70 and taken {50, 60}: the search starts right of 50 and returns
    // 70; with 70 taken too and no other line before 80, the step gives 51.
    const std::int64_t reach = std::int64_t{image.left} + image.width;
    for (auto line = std::upper_bound(
             m_columnLines.begin(), m_columnLines.end(), image.left,
             [](std::int32_t value, const tagColumnLineInfo&line) { return value < line.left; });
         line != m_columnLines.end() && line->left < reach; ++line) {
        if (!isTaken(line->left)) {
            return line->left;
        }
    }
    std::int32_t left = image.left + 1;
    while (isTaken(left)) {
        ++left;
    }
    return left;
}

// The grid's size, cells and row and column records live in the engine; these accessors pass them
// through.
std::int32_t CellGrid::rowCount() const {
    return m_engine.m_rowCount;
}

std::int32_t CellGrid::columnCount() const {
    return m_engine.m_columnCount;
}

const tagGridCell& CellGrid::cell(std::int32_t row, std::int32_t column) const {
    return m_engine.cell(row, column);
}

const tagGridRowInfo& CellGrid::rowInfo(std::int32_t row) const {
    return m_engine.m_rows[static_cast<std::size_t>(row)];
}

const tagGridColumnInfo& CellGrid::columnInfo(std::int32_t column) const {
    return m_engine.m_columns[static_cast<std::size_t>(column)];
}

tagGridCell& CellGrid::at(std::int32_t row, std::int32_t column) {
    return m_engine.at(row, column);
}

// Builds the engine grid from the row lines from firstRow and column lines from firstColumn,
// numbering them from 0 in gridRow and gridColumn. Each piece goes to the cell of its row and
// column line; a piece whose left has no column line in the range is passed over. Each row records
// its top, page and centre, and each column the rows holding a text, which ExtendTallCells then
// uses to stretch tall cells downward.
void CellGrid::FillGrid(std::int32_t firstRow, std::int32_t rows, std::int32_t firstColumn,
                        std::int32_t columns) {
    // Free positions start covered, so only the placed cells need visiting afterwards.
    tagGridCell freeCell;
    freeCell.occupancy = 2;
    freeCell.columnSpan = kNoSpan;
    freeCell.rowSpan = kNoSpan;
    m_engine.AllocGrid(rows, columns, freeCell);
    // rowStarts[r]..rowStarts[r + 1] is row r's range in placed; a row without pieces gets an
    // empty range.
    std::vector<std::int32_t> rowStarts(static_cast<std::size_t>(rows) + 1, 0);
    // A column is pushed for each piece placed, also when the cell kept its earlier piece, so it
    // can appear twice in a row; the later walks ignore repeats.
    std::vector<std::int32_t> placed;
    std::vector<bool> hasPieces(static_cast<std::size_t>(rows), false);
    std::vector<std::vector<std::int32_t>> textRows(static_cast<std::size_t>(columns));
    for (std::int32_t c = 0; c < columns; ++c) {
        tagColumnLineInfo& line = m_columnLines[static_cast<std::size_t>(firstColumn + c)];
        line.gridColumn = c;
        m_engine.m_columns[static_cast<std::size_t>(c)].left = line.left;
    }
    bool abovePieces = false;
    std::int32_t abovePage = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        tagRowLineInfo& line = m_rowLines[static_cast<std::size_t>(firstRow + r)];
        line.gridRow = r;
        tagGridRowInfo& info = m_engine.m_rows[static_cast<std::size_t>(r)];
        info.top = line.top;
        rowStarts[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(placed.size());
        if (line.first == nullptr) {
            continue;
        }
        info.page = line.first->page;
        // A page must not come before the page of the previous row with pieces; rows without
        // pieces neither check nor reset it.
        if (abovePieces && info.page < abovePage) {
            raise(kErrWrongPage);
        }
        abovePieces = true;
        abovePage = info.page;
        for (tagDivInfo* p = line.first; p != nullptr; p = p->next) {
            const std::ptrdiff_t c = findColumnLine(p->left) - firstColumn;
            if (c < 0 || c >= columns) {
                continue;
            }
            p->row = r;
            p->column = static_cast<std::int32_t>(c);
            placed.push_back(p->column);
            tagGridCell& cell = at(r, p->column);
            // A second piece on a taken cell either leaves the held one or replaces it, carrying
            // both texts when keepsHeldPiece joined them.
            if (cell.piece != nullptr &&
                keepsHeldPiece(*static_cast<const tagDivInfo*>(cell.piece), *p)) {
                continue;
            }
            cell = tagGridCell{};
            cell.occupancy = 1;
            cell.text = p->text;
            cell.textLength = p->textLength;
            cell.width = p->width;
            cell.fontColour = p->fontColour;
            cell.fontName = p->fontName;
            cell.bold = p->bold;
            cell.fontSize = p->fontSize;
            cell.piece = p;
            cell.columnSpan = 1;
            cell.rowSpan = 1;
            cell.kind = static_cast<std::int8_t>(p->kind);
            // The colour is read at the middle of the piece's edges, summed in 64 bits so that it
            // cannot overflow, and at its centre.
            cell.backgroundColour =
                m_regions != nullptr
                    ? m_regions->GetRegionColour(
                          static_cast<std::int32_t>((std::int64_t{p->leftEdge} + p->rightEdge) / 2),
                          p->centre)
                    : kNoBackground;
            // Width goes into the upper 16 bits and height into the lower: width 120 and height 14
            // give 120 * 65536 + 14 = 7864334.
            cell.size = clampSize(p->width) << 16 | clampSize(p->height);
        }
        // A row's centre is the highest centre among the pieces its cells kept.
        std::int32_t centre = std::numeric_limits<std::int32_t>::max();
        const auto first = static_cast<std::size_t>(rowStarts[static_cast<std::size_t>(r)]);
        for (std::size_t i = first; i < placed.size(); ++i) {
            const auto* p = static_cast<const tagDivInfo*>(at(r, placed[i]).piece);
            centre = std::min(centre, p->centre / 10);
        }
        hasPieces[static_cast<std::size_t>(r)] = first < placed.size();
        // A row with no placed piece gets centre 0.
        info.centre = first < placed.size() ? centre : 0;
        for (std::size_t i = first; i < placed.size(); ++i) {
            // Per column, the rows with a text in ascending order, each once; they bound how far a
            // box above may reach.
            std::vector<std::int32_t>& down = textRows[static_cast<std::size_t>(placed[i])];
            if (at(r, placed[i]).text != nullptr && (down.empty() || down.back() != r)) {
                down.push_back(r);
            }
        }
    }
    rowStarts[static_cast<std::size_t>(rows)] = static_cast<std::int32_t>(placed.size());
    ExtendTallCells(rowStarts, placed, hasPieces, textRows);
}

// Two pieces on one cell: neither text may be lost. Equal texts and empty pieces leave one;
// two texts become one in reading order. Returns true when held stays the cell's piece.
bool CellGrid::keepsHeldPiece(const tagDivInfo& held, tagDivInfo& piece) {
    const auto isText = [](const tagDivInfo& d) {
        return d.kind == kKindText || d.kind == kKindLink;
    };
    // A non-text on either side, or an empty held text, gives the cell to the new piece unchanged.
    if (!isText(held) || !isText(piece) || held.textLength <= 0) {
        return false;
    }
    const std::string_view heldText(held.text, static_cast<std::size_t>(held.textLength));
    const std::string_view pieceText(piece.text, static_cast<std::size_t>(piece.textLength));
    // An empty new text or an equal one keeps the held piece, so equal texts show once.
    if (piece.textLength <= 0 || heldText == pieceText) {
        return true;
    }
    // Example: held "Total" with order 3 and piece "12,50" with order 5 give "Total 12,50"
    // whichever reaches the cell first.
    const bool heldFirst = held.order < piece.order;
    std::string joined(heldFirst ? heldText : pieceText);
    joined += ' ';
    joined += heldFirst ? pieceText : heldText;
    // A link is read as the string stored one byte past the end of a link's text; when the new
    // piece is a link its link is taken, else the held piece's.
    const auto linkOf = [](const tagDivInfo& d, std::string_view text) {
        return d.kind == kKindLink ? std::string_view(text.data() + text.size() + 1)
                                   : std::string_view();
    };
    const std::string_view link =
        piece.kind == kKindLink ? linkOf(piece, pieceText) : linkOf(held, heldText);
    // The joined text goes into the new piece, which then replaces the held one in the cell, so
    // returning false keeps both texts.
    piece.text = m_engine.StoreText(joined, link);
    piece.textLength = static_cast<std::int32_t>(joined.size());
    piece.kind = link.empty() ? kKindText : kKindLink;
    piece.width = std::max(piece.width, held.width);
    return false;
}

// The boxes reach down over the rows their height covers, row by row, and the cells are counted
// on the way: a row takes copies only from the rows above it. Only the placed cells and the
// positions under a reaching box can hold a text, so no other position is visited.
void CellGrid::ExtendTallCells(const std::vector<std::int32_t>& rowStarts,
                               const std::vector<std::int32_t>& placed,
                               const std::vector<bool>& hasPieces,
                               const std::vector<std::vector<std::int32_t>>& textRows) {
    const std::int32_t rows = m_engine.m_rowCount;
    const std::int32_t columns = m_engine.m_columnCount;
    // Below a box being extended only the placed texts stand yet: copies come from above it.
    std::vector<std::size_t> nextText(static_cast<std::size_t>(columns), 0);
    for (std::int32_t c = 0; c < columns; ++c) {
        m_engine.m_columns[static_cast<std::size_t>(c)].occupied = 0;
    }
    // reachedTo[c] is the lowest row a box in column c has reached, so those rows are visited for
    // counting though nothing was placed there; visitedIn[c] is the row that last visited c, so a
    // column listed twice is counted once.
    std::vector<std::int32_t> reachedTo(static_cast<std::size_t>(columns), -1);
    std::vector<std::int32_t> visitedIn(static_cast<std::size_t>(columns), -1);
    for (std::int32_t r = 0; r < rows; ++r) {
        std::int32_t occupied = 0;
        const auto visit = [&](std::int32_t c) {
            if (visitedIn[static_cast<std::size_t>(c)] == r) {
                return;
            }
            visitedIn[static_cast<std::size_t>(c)] = r;
            const tagGridCell& cell = at(r, c);
            if (cell.text != nullptr) {
                ++occupied;
                ++m_engine.m_columns[static_cast<std::size_t>(c)].occupied;
            }
            // Only a cell holding its own piece stretches: covered copies and cells without a
            // piece are counted and end here, so copies never reach further.
            if (cell.text == nullptr || cell.kind == kKindCoveredCopy || cell.piece == nullptr) {
                return;
            }
            const std::int32_t bottom = bottomOf(*static_cast<const tagDivInfo*>(cell.piece));
            const std::vector<std::int32_t>& down = textRows[static_cast<std::size_t>(c)];
            std::size_t& next = nextText[static_cast<std::size_t>(c)];
            // Rows are visited in order, so nextText only moves forward and the searches through
            // down stay linear over the grid.
            while (next < down.size() && down[next] <= r) {
                ++next;
            }
            // A box never reaches the next row with a text of its own in this column; without one
            // it may run to the last row.
            const std::int32_t stop = next < down.size() ? down[next] : rows;
            std::int32_t last = r;
            for (std::int32_t below = r + 1; below < stop; ++below) {
                // Rows without pieces are passed over, neither copied into nor ending the walk,
                // yet they lie inside the span.
                if (!hasPieces[static_cast<std::size_t>(below)]) {
                    continue;
                }
                // The walk ends at the first row whose centre is at or below the box's bottom.
                // Example: a box in row 2 with top 100 and height 40 (bottom 140) over rows 3, 4
                // and 5 with centres 115, 130 and 145 is copied into rows 3 and 4 and stops at 5.
                if (m_engine.m_rows[static_cast<std::size_t>(below)].centre >= bottom) {
                    break;
                }
                tagGridCell& copy = at(below, c);
                copy = cell;
                copy.kind = kKindCoveredCopy;
                copy.textLength = 0;
                last = below;
            }
            // Each text cell from r to last spans the rows down to last: in the example row 2 gets
            // 3 and its copies 2 and 1, since a copy keeps the text pointer with a length of 0.
            for (std::int32_t k = r; k <= last; ++k) {
                if (at(k, c).text != nullptr) {
                    at(k, c).rowSpan = last - k + 1;
                }
            }
            reachedTo[static_cast<std::size_t>(c)] = last;
        };
        for (std::int32_t i = rowStarts[static_cast<std::size_t>(r)];
             i < rowStarts[static_cast<std::size_t>(r) + 1]; ++i) {
            visit(placed[static_cast<std::size_t>(i)]);
        }
        for (std::int32_t c = 0; c < columns; ++c) {
            if (reachedTo[static_cast<std::size_t>(c)] >= r) {
                visit(c);
            }
        }
        m_engine.m_rows[static_cast<std::size_t>(r)].occupied = occupied;
    }
}

// Covers tall pieces on the row lines themselves. Rows are numbered by line index, and each piece
// other than a copy gets a copy record on each line below that its bottom passes, until a line
// holds a piece overlapping its edges or the walk passes the line of the next piece in its column.
// newRecord supplies each record, whose own order is kept; rowSpan becomes 1 plus the copies made.
void CellGrid::SpreadTallPieces(const std::function<tagDivInfo*()>& newRecord) {
    std::vector<tagDivInfo*> pieces;
    for (std::size_t i = 0; i < m_rowLines.size(); ++i) {
        m_rowLines[i].gridRow = static_cast<std::int32_t>(i);
        for (tagDivInfo* p = m_rowLines[i].first; p != nullptr; p = p->next) {
            p->row = static_cast<std::int32_t>(i);
            pieces.push_back(p);
        }
    }
    // Pieces are gathered first, so the copies added below are not spread again.
    for (tagDivInfo* piece : pieces) {
        if (piece->kind == kKindCoveredCopy) {
            continue;
        }
        piece->rowSpan = 1;
        // The next piece below in the piece's column bounds the walk.
        std::size_t lowest = m_rowLines.size() - 1;
        if (piece->nextInColumn != nullptr) {
            lowest = static_cast<std::size_t>(piece->nextInColumn->row);
        }
        const std::int32_t bottom = bottomOf(*piece);
        std::vector<std::int32_t> reached;
        for (std::size_t line = static_cast<std::size_t>(piece->row) + 1;
             line <= lowest && line < m_rowLines.size() && m_rowLines[line].top < bottom; ++line) {
            bool overlaps = false;
            for (const tagDivInfo* p = m_rowLines[line].first; p != nullptr && !overlaps;
                 p = p->next) {
                // Edges that only touch do not overlap: 100..200 and 200..300 give 200 < 200,
                // false.
                overlaps = p->leftEdge < piece->rightEdge && piece->leftEdge < p->rightEdge;
            }
            if (overlaps) {
                break;
            }
            reached.push_back(m_rowLines[line].top);
        }
        for (const std::int32_t top : reached) {
            // Copies go onto tops of existing lines, so no line is inserted and the row numbers
            // set above still match the line indices.
            tagDivInfo* copy = newRecord();
            const std::int32_t order = copy->order;
            *copy = *piece;
            copy->order = order;
            copy->kind = kKindCoveredCopy;
            copy->textLength = 0;
            copy->top = top;
            copy->joinedTo = nullptr;
            AddDivToLines(copy);
        }
        piece->rowSpan = 1 + static_cast<std::int32_t>(reached.size());
    }
}

// Appends second's text to first's, storing the result through the engine; an empty or null second
// changes nothing and a null first text counts as empty. Examples: "Total-" and "amount" give
// "Total-amount"; "ABC1234567" and "89" give "ABC123456789", both being codes and the first at
// least kCodeLength long and longer; "net" and "sum" give "net sum".
void CellGrid::JoinDivTexts(tagDivInfo* first, const tagDivInfo* second) {
    if (second->textLength <= 0 || second->text == nullptr) {
        return;
    }
    const std::int32_t firstLength = first->text != nullptr ? first->textLength : 0;
    // No blank after a hyphen, inside a capital code broken over two lines, or after nothing.
    const bool blank = firstLength > 0 && first->text[firstLength - 1] != '-' &&
                       !(static_cast<std::size_t>(firstLength) >= kCodeLength &&
                         firstLength > second->textLength && isCodeText(first->text, firstLength) &&
                         isCodeText(second->text, second->textLength));
    std::string joined(first->text != nullptr ? first->text : "",
                       static_cast<std::size_t>(firstLength));
    if (blank) {
        joined += ' ';
    }
    joined.append(second->text, static_cast<std::size_t>(second->textLength));
    // A link of first, stored one byte past its text, is carried over; second's kind and link are
    // not read.
    const std::string_view link = first->kind == kKindLink && first->text != nullptr
                                      ? std::string_view(first->text + firstLength + 1)
                                      : std::string_view();
    first->text = m_engine.StoreText(joined, link);
    first->textLength = static_cast<std::int32_t>(joined.size());
}

}  // namespace paginor
