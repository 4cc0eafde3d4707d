// The votes that choose which candidate columns survive.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "convert/layout/column_optimiser.h"
#include "convert/layout/column_scoring.h"

namespace paginor {

namespace {

// Half-width of the window that each anchor position in positionVote adds one vote to, so one vote
// covers 11 positions; an anchor at 40 raises positions 35 to 45.
constexpr std::int32_t kVoteRadius = 5;
// runVote treats a position as one column with a pick when pick - 17 < at <= pick + 17, and clears
// the slots of every column in that group.
constexpr std::int32_t kGroupUnits = 17;
// Only this radius is cleared around each pick, while a hill reaches 15 slots, so nearby slots can
// still be picked; dropPicksWithin merges such picks afterwards.
constexpr std::int32_t kPickRadius = 3;
// The share of a full hill, 12525 per row of the dominant count, that a slot must reach to become
// a column; relaxed mode uses the lower factor below.
constexpr double kPickFactor = 0.7;
constexpr double kRelaxedPickFactor = 0.55;
// Slots per edge kind of the alignment vote; edges beyond it share the last slot.
constexpr std::int64_t kMaxVoteWidth = 65536;

// Each slot's count of edges adds its hill of scores once.
void addHills(std::vector<std::uint64_t>& slots, const std::vector<std::uint32_t>& edges,
              std::int32_t slotsPerKind) {
    // Kind k owns slots [k * slotsPerKind, (k + 1) * slotsPerKind), and AddScoreWindow clamps each
    // hill to that block, so no hill spills into another kind. Scaling one hill by count gives the
    // same sum as count separate hills.
    for (std::size_t kind = 0; kind < 3; ++kind) {
        for (std::int32_t slot = 0; slot < slotsPerKind; ++slot) {
            const std::uint32_t count = edges[kind * slotsPerKind + static_cast<std::size_t>(slot)];
            if (count > 0) {
                AddScoreWindow(slots.data() + kind * slotsPerKind, slot, slotsPerKind, count);
            }
        }
    }
}

// The slots of each edge kind (left, centre, right) with the voters' hills added. The edges are
// counted per slot first, so that each slot's hill is added once.
template <typename Voters, typename SlotOf>
std::vector<std::uint64_t> voteSlots(const Voters& voters, std::int32_t slotsPerKind,
                                     const SlotOf& slotOf) {
    // slots holds the scores and edges the per-slot counts, both laid out as three blocks of
    // slotsPerKind.
    std::vector<std::uint64_t> slots(3 * static_cast<std::size_t>(slotsPerKind), 0);
    std::vector<std::uint32_t> edges(slots.size(), 0);
    for (const auto& v : voters) {
        for (std::size_t kind = 0; kind < 3; ++kind) {
            // Every voter casts one edge of each kind; slotOf must map each edge into [0,
            // slotsPerKind).
            ++edges[kind * slotsPerKind + static_cast<std::size_t>(slotOf(v.at[kind]))];
        }
    }
    addHills(slots, edges, slotsPerKind);
    return slots;
}

// kind is the block a pick came from (0 left, 1 centre, 2 right), and at is its position, the slot
// plus origin.
struct Pick {
    std::int32_t kind;
    std::int32_t at;
};

// Takes the highest slot up to count times while it reaches threshold, clearing the slots around
// each one taken.
std::vector<Pick> pickHighest(std::vector<std::uint64_t>& slots, std::int32_t slotsPerKind,
                              std::int64_t origin, std::int32_t count, double threshold) {
    std::vector<Pick> picks;
    for (std::int32_t p = 0; p < count; ++p) {
        // max_element returns the first of equal maxima, so ties go to the lower kind and then to
        // the lower slot.
        const auto best = std::max_element(slots.begin(), slots.end());
        // The *best < 1 test stops picking on empty slots even when the threshold is zero or
        // below.
        if (*best < 1 || static_cast<double>(*best) < threshold) {
            break;
        }
        const auto slot = static_cast<std::int32_t>(best - slots.begin());
        const std::int32_t kind = slot / slotsPerKind;
        const std::int32_t at = slot % slotsPerKind;
        picks.push_back({kind, static_cast<std::int32_t>(at + origin)});
        std::int32_t lo = 0;
        std::int32_t hi = 0;
        // Only the picked kind's block is cleared; a pick at slot 10 zeroes slots 7 to 13, while
        // the other kinds keep their scores at the same positions.
        GetWindowAround(at, slotsPerKind, kPickRadius, &lo, &hi);
        const auto first = slots.begin() + static_cast<std::ptrdiff_t>(kind) * slotsPerKind;
        std::fill(first + lo, first + hi, 0);
    }
    return picks;
}

// Picks inside the reach of another pick's boxes stand for the same boxes: only the first stays.
template <typename Extent>
void dropPicksWithin(std::vector<Pick>& picks, const Extent& extent) {
    // Each pass rebuilds picks without every other pick whose position lies in [lo, hi] of pick i,
    // of any kind and including earlier picks. moved counts the removals before i, so the loop
    // resumes just after pick i's new index.
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const auto [lo, hi] = extent(picks[i]);
        std::vector<Pick> kept;
        std::size_t moved = i;
        for (std::size_t j = 0; j < picks.size(); ++j) {
            if (j != i && picks[j].at >= lo && picks[j].at <= hi) {
                moved -= j < i ? 1 : 0;
                continue;
            }
            kept.push_back(picks[j]);
        }
        picks = std::move(kept);
        i = moved;
    }
}

}  // namespace

// The left edges, centres and right edges of the boxes of the rows near the dominant count vote
// for the columns; an edge shared by many boxes becomes a column, at the smallest left edge of
// the boxes that share it, and those boxes are planned to move onto it.
// A content cell between the two columns, or on the target, blocks the move; the row's content
// cells are listed in order of column.
bool ColumnOptimiser::moveBlocked(std::int32_t r, std::int32_t from, std::int32_t to) const {
    // The row's content cells are m_cells[m_rowStart[r], m_rowStart[r + 1]), so m_rowStart needs
    // one entry past the last row.
    const auto rowFirst = m_cells.begin() + m_rowStart[r];
    const auto rowLast = m_cells.begin() + m_rowStart[r + 1];
    // Moving right, the search starts past from and finds a cell in (from, to]; moving left, it
    // starts at to and finds one in [to, from). Example: from 2, to 5, cells at 2 and 4: searching
    // from 3 finds 4, which is <= 5, so the move is blocked.
    const auto next = std::lower_bound(
        rowFirst, rowLast, from < to ? from + 1 : to,
        [](const ContentCell& cell, std::int32_t column) { return cell.column < column; });
    return from != to && next != rowLast && (from < to ? next->column <= to : next->column < from);
}

void ColumnOptimiser::alignmentVote(std::int32_t n, std::int32_t rowsOfN) {
    const std::int32_t columns = m_e.m_columnCount;
    const std::int32_t rows = m_e.m_rowCount;
    // columnAt maps a clamped position to a column; emplace keeps the first column when two share
    // a position.
    std::map<std::int32_t, std::int32_t> columnAt;
    // origin and highest both start at 0, so the slot range always includes position 0; origin
    // drops below 0 only for a negative clamped position.
    std::int64_t origin = 0;
    std::int64_t highest = 0;
    for (std::int32_t c = 0; c < columns; ++c) {
        const std::int32_t x = clampPosition(position(c));
        columnAt.emplace(x, c);
        origin = std::min<std::int64_t>(origin, x);
        highest = std::max<std::int64_t>(highest, x);
    }
    struct Voter {
        std::int32_t row;
        std::int32_t column;
        std::array<std::int32_t, 3> at;  // left, centre, right
    };
    std::vector<Voter> voters;
    for (std::int32_t r = 0; r < rows; ++r) {
        // Rows with at least n - 2 occupied cells vote, so rows a little short of the dominant
        // count still count.
        if (m_e.m_rows[r].occupied < n - 2) {
            continue;
        }
        for (std::int32_t k = m_rowStart[r]; k < m_rowStart[r + 1]; ++k) {
            const ContentCell& cell = m_cells[k];
            const std::int32_t c = cell.column;
            if (!cell.hasText) {
                continue;
            }
            const std::int64_t x = clampPosition(position(c));
            // Clamping the width to [0, kMaxVoteWidth] keeps the right edge from lying left of the
            // left edge and keeps the sums in range.
            const std::int64_t width = std::clamp<std::int64_t>(cell.width, 0, kMaxVoteWidth);
            voters.push_back({r,
                              c,
                              {static_cast<std::int32_t>(x), clampPosition(x + width / 2),
                               clampPosition(x + width)}});
            highest = std::max(highest, x + width);
        }
    }
    // The extra kScoreRadius slots make room for the hill right of the highest edge; origin 0 and
    // highest 600 give 616 slots per kind. slotOf clamps edges past the cap into the last slot.
    const auto slotsPerKind =
        static_cast<std::int32_t>(std::min(highest - origin + 1 + kScoreRadius, kMaxVoteWidth));
    auto slotOf = [&](std::int32_t at) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(at - origin, 0, slotsPerKind - 1));
    };

    // Per kind: slots, and the voters by their edge of that kind, in voting order on equal edges.
    std::vector<std::uint64_t> slots = voteSlots(voters, slotsPerKind, slotOf);
    // edgeOf[kind][i] is voter i's edge of that kind, and byEdge[kind] lists voter indices sorted
    // by it, so votersAt can binary-search a range of positions.
    std::array<std::vector<std::int32_t>, 3> edgeOf;
    std::array<std::vector<std::int32_t>, 3> byEdge;
    for (std::size_t kind = 0; kind < 3; ++kind) {
        edgeOf[kind].resize(voters.size());
        for (std::size_t i = 0; i < voters.size(); ++i) {
            edgeOf[kind][i] = voters[i].at[kind];
        }
        byEdge[kind] = OrderByValue(edgeOf[kind]);
    }
    // The voters whose edge of a kind lies in [from, to].
    auto votersAt = [&](std::size_t kind, std::int64_t from, std::int64_t to) {
        // from and to are 64-bit, so pick.at plus or minus kBoundsRadius cannot overflow.
        const std::vector<std::int32_t>& order = byEdge[kind];
        const std::vector<std::int32_t>& edge = edgeOf[kind];
        const auto first =
            std::lower_bound(order.begin(), order.end(), from,
                             [&edge](std::int32_t i, std::int64_t at) { return edge[i] < at; });
        const auto last =
            std::upper_bound(first, order.end(), to,
                             [&edge](std::int64_t at, std::int32_t i) { return at < edge[i]; });
        return std::make_pair(first, last);
    };

    // ColumnScore(0) is 12525, one edge exactly on a slot; rowsOfN 4 with factor 0.7 gives 35070,
    // about 2.8 edges right on it.
    const double threshold =
        (m_relaxed ? kRelaxedPickFactor : kPickFactor) * ColumnScore(0) * rowsOfN;
    // At most 3 * n picks are taken, one per edge kind for each of n columns.
    std::vector<Pick> picks = pickHighest(slots, slotsPerKind, origin, 3 * n, threshold);

    // The boxes aligned within kBoundsRadius of a pick reach from lo to hi: a left edge to the
    // right, a centre both ways, a right edge to the left. Other picks inside that reach stand
    // for the same boxes.
    auto extent = [&](const Pick& pick) {
        // The range starts at the pick itself, so a pick with no voters in reach covers only its
        // own position.
        std::pair<std::int32_t, std::int32_t> range{pick.at, pick.at};
        const auto kind = static_cast<std::size_t>(pick.kind);
        const auto [first, last] = votersAt(kind, std::int64_t{pick.at} - kBoundsRadius,
                                            std::int64_t{pick.at} + kBoundsRadius);
        for (auto i = first; i != last; ++i) {
            const Voter& v = voters[static_cast<std::size_t>(*i)];
            // A left-edge pick's boxes reach right only, so their left edges are skipped; a
            // right-edge pick's boxes reach left only.
            if (kind != 0) {
                range.first = std::min(range.first, v.at[0]);
            }
            if (kind != 2) {
                range.second = std::max(range.second, v.at[2]);
            }
        }
        return range;
    };
    dropPicksWithin(picks, extent);

    for (const Pick& pick : picks) {
        // Columns sit at left edges. A left pick uses its own position, and centre or right picks
        // use their boxes' smallest left edge; without a column exactly there, the pick is
        // dropped.
        const std::int32_t at = pick.kind == 0 ? pick.at : extent(pick).first;
        const auto found = columnAt.find(at);
        if (found == columnAt.end()) {
            continue;
        }
        const std::int32_t k = found->second;
        survive(k);
        // Offsets run 0, -1, 1, -2, 2 and so on up to plus or minus 7, so the boxes whose edge is
        // nearest the pick are planned first.
        for (std::int32_t d = 0; d < 2 * kBoundsRadius + 1; ++d) {
            const std::int32_t offset = d % 2 == 0 ? d / 2 : -(d + 1) / 2;
            const std::int64_t edge = std::int64_t{pick.at} + offset;
            // Only voters of the pick's kind with exactly this edge are taken; a voter in reach of
            // several picks is planned for each.
            const auto [first, last] = votersAt(static_cast<std::size_t>(pick.kind), edge, edge);
            for (auto i = first; i != last; ++i) {
                const std::int32_t r = voters[static_cast<std::size_t>(*i)].row;
                const std::int32_t c0 = voters[static_cast<std::size_t>(*i)].column;
                if (!moveBlocked(r, c0, k)) {
                    planMove(r, c0, k);
                }
            }
        }
    }
}

// Runs of like cells down the columns of the dense rows elect the columns where cells start
// (even slots) or end (odd slots).
bool ColumnOptimiser::runVote(std::int32_t n) {
    const std::int32_t columns = m_e.m_columnCount;
    const std::int32_t rows = m_e.m_rowCount;
    for (std::int32_t r = 0; r < rows; ++r) {
        // work is rebuilt on every call; later steps read it as each row's density.
        m_e.m_rows[r].work = 0;
    }
    auto addRun = [&](std::int32_t first, const SpanRun& run) {
        for (std::int32_t r = first; r <= run.end; ++r) {
            // Every row a run covers gets the run's penalty: 18 for one cell, 28 for two, 43 for
            // three.
            m_e.m_rows[r].work += ColumnPenalty(run.count);
        }
    };
    for (std::int32_t c = 0; c < columns; ++c) {
        for (std::int32_t r = 0; r < rows; ++r) {
            if (startsRun(m_e.at(r, c))) {
                const SpanRun run = FindColumnSpanEnd(c, r, rows);
                addRun(r, run);
                // r jumps to the run's last row, and the loop's ++r resumes below it, so a cell
                // joins at most one run per pass.
                r = run.end;
            }
        }
        for (std::int32_t r = 0; r < rows; ++r) {
            if (GetSpanOwner(r, c) != nullptr) {
                const SpanRun run = FindRowSpanEnd(c, r, rows);
                addRun(r, run);
                r = run.end;
            }
        }
    }
    std::int64_t largest = 0;
    std::int32_t largestOccupied = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        largest = std::max<std::int64_t>(largest, m_e.m_rows[r].work);
        largestOccupied = std::max(largestOccupied, m_e.m_rows[r].occupied);
    }
    // The vote is skipped unless some row's work exceeds 2n * ColumnPenalty(2) = 56n; with n 5 it
    // must exceed 280.
    if (largest <= 2 * static_cast<std::int64_t>(n) * ColumnPenalty(2)) {
        return false;
    }
    std::vector<std::uint8_t> dense(static_cast<std::size_t>(rows));
    std::int32_t denseCount = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        // A row is dense when its work is more than half the largest, and at least half of all
        // rows must be dense.
        dense[r] = 2 * static_cast<std::int64_t>(m_e.m_rows[r].work) > largest ? 1 : 0;
        denseCount += dense[r];
    }
    if (2 * denseCount < rows) {
        return false;
    }

    // Slot 2c scores column c as a place where runs start, and slot 2c + 1 as a place where
    // spanned runs end.
    std::vector<std::int64_t> slots(2 * static_cast<std::size_t>(columns), 0);
    for (std::int32_t b0 = 0; b0 < rows;) {
        if (dense[b0] == 0) {
            ++b0;
            continue;
        }
        std::int32_t b1 = b0;
        // b0..b1 is a maximal band of consecutive dense rows; runs are searched only up to b1 + 1,
        // so they stay inside the band.
        while (b1 + 1 < rows && dense[b1 + 1] != 0) {
            ++b1;
        }
        // A run's score is its height, with the free rows above the band's first run and
        // between a run and the cell that ended it.
        auto score = [&](const tagGridCell& cell, std::int32_t r, const SpanRun& run,
                         std::int32_t c0, std::int32_t c1, bool first) {
            // A single cell scores its row span, at least 1. Example: the band's first run, rows 4
            // to 7 in a band starting at 2 with rows 2 and 3 unblocked, scores 4 + 2 = 6.
            std::int64_t s = run.count > 1 ? run.end - r + 1 : std::max(1, cell.rowSpan);
            if (first && r > b0 && !IsRangeBlocked(cell, b0, r, c0, c1)) {
                s += r - b0;
            }
            if (run.stop > run.end + 1 && !IsRangeBlocked(cell, run.end + 1, run.stop, c0, c1)) {
                s += run.stop - run.end - 1;
            }
            return s;
        };
        for (std::int32_t c = 0; c < columns; ++c) {
            bool first = true;
            for (std::int32_t r = b0; r <= b1; ++r) {
                const tagGridCell& cell = m_e.at(r, c);
                if (startsRun(cell)) {
                    const SpanRun run = FindColumnSpanEnd(c, r, b1 + 1);
                    slots[2 * c] += score(cell, r, run, c, spanEnd(c, cell), first);
                    first = false;
                    r = run.end;
                }
            }
            first = true;
            for (std::int32_t r = b0; r <= b1; ++r) {
                const tagGridCell* owner = GetSpanOwner(r, c);
                if (owner != nullptr) {
                    const SpanRun run = FindRowSpanEnd(c, r, b1 + 1);
                    // For end slots, the blocked check spans from CheckCellType(r, c) up to column
                    // c + 1.
                    slots[2 * c + 1] += score(*owner, r, run, CheckCellType(r, c), c + 1, first);
                    first = false;
                    r = run.end;
                }
            }
        }
        b0 = b1 + 1;
    }

    // Ten dense rows give threshold 7, and largestOccupied 6 allows 8 rounds; a rejected end slot
    // uses up a round too.
    const auto threshold = static_cast<std::int64_t>(0.72 * denseCount);
    const auto picks = static_cast<std::int32_t>(1.34 * largestOccupied);
    auto inGroup = [](std::int32_t at, std::int32_t pick) {
        return at - pick <= kGroupUnits && pick - at < kGroupUnits;
    };
    bool picked = false;
    for (std::int32_t p = 0; p < picks; ++p) {
        const auto best = std::max_element(slots.begin(), slots.end());
        if (*best < threshold || *best <= 0) {
            break;
        }
        const auto slot = static_cast<std::int32_t>(best - slots.begin());
        const std::int32_t c = slot / 2;
        // A start pick keeps column c and zeroes the start slots of its whole group, c included,
        // so the group is not picked again.
        if (slot % 2 == 0) {
            survive(c);
            picked = true;
            for (std::int32_t j = 0; j < columns; ++j) {
                if (inGroup(position(j), position(c))) {
                    slots[2 * j] = 0;
                }
            }
            continue;
        }
        std::int32_t marked = -1;
        // marked is CheckCellType at the first dense row where column c has a span owner, and
        // stays -1 if there is none.
        for (std::int32_t r = 0; r < rows && marked < 0; ++r) {
            if (dense[r] != 0 && GetSpanOwner(r, c) != nullptr) {
                marked = CheckCellType(r, c);
            }
        }
        bool between = false;
        // A slot at the threshold in any column strictly between marked and c rejects this end
        // slot: it is zeroed and skipped.
        for (std::int32_t j = marked + 1; marked >= 0 && j < c && !between; ++j) {
            between = slots[2 * j] >= threshold || slots[2 * j + 1] >= threshold;
        }
        if (marked < 0 || between) {
            *best = 0;
            continue;
        }
        survive(marked);
        picked = true;
        std::vector<std::int32_t> group;
        for (std::int32_t j = 0; j < columns; ++j) {
            // Grouping here compares end positions, position(j + 1) against position(c + 1).
            if (inGroup(position(j + 1), position(c + 1))) {
                slots[2 * j + 1] = 0;
                group.push_back(j);
            }
        }
        for (std::int32_t r = 0; r < rows; ++r) {
            // Only rows whose work exceeds one twentieth of the largest have their cells moved.
            if (20 * static_cast<std::int64_t>(m_e.m_rows[r].work) <= largest) {
                continue;
            }
            for (const std::int32_t j : group) {
                const tagGridCell* owner = GetSpanOwner(r, j);
                if (owner == nullptr) {
                    continue;
                }
                const std::int32_t from = CheckCellType(r, j);
                bool blocked = false;
                // Only content cells strictly between from and marked block the move; the two end
                // columns are not checked.
                for (std::int32_t k = std::min(from, marked) + 1; k < std::max(from, marked); ++k) {
                    blocked = blocked || isContent(m_e.at(r, k));
                }
                if (blocked) {
                    continue;
                }
                planMove(r, from, marked);
                // Rows below that hold covered copies with the same text as the owner move with
                // it; the first row that differs ends the chain.
                for (std::int32_t below = r + 1; below < rows; ++below) {
                    const tagGridCell& copy = m_e.at(below, from);
                    if (copy.kind != kKindCoveredCopy || copy.text != owner->text) {
                        break;
                    }
                    planMove(below, from, marked);
                }
            }
        }
    }
    return picked;
}

void ColumnOptimiser::positionVote(std::int32_t n) {
    const std::int32_t columns = m_e.m_columnCount;
    // votes has one counter per position from 0 to m_width.
    std::vector<std::int32_t> votes(static_cast<std::size_t>(m_width) + 1, 0);
    struct Voter {
        std::int32_t column;
        std::int32_t span;
        std::int32_t at;
    };
    std::vector<Voter> voters;
    for (std::int32_t r = 0; r < m_e.m_rowCount; ++r) {
        if (m_e.m_rows[r].occupied != n) {
            continue;
        }
        for (std::int32_t c = 0; c < columns; ++c) {
            const tagGridCell& cell = m_e.at(r, c);
            // Only content cells whose occupancy is not 2 vote, and only from rows with exactly n
            // occupied cells.
            if (!isContent(cell) || cell.occupancy == 2) {
                continue;
            }
            // after is the column past the cell's span, at most columns, so position must accept
            // columns as an argument. The anchor is the left edge, the midpoint for alignment 2,
            // or the end for alignment 3.
            const std::int32_t after = std::min(columns, c + std::max(1, cell.columnSpan));
            std::int32_t at = position(c);
            if (cell.alignment == 2) {
                at = (position(c) + position(after)) / 2;
            } else if (cell.alignment == 3) {
                at = position(after);
            }
            voters.push_back({c, after - c, at});
            std::int32_t lo = 0;
            std::int32_t hi = 0;
            // Each voter adds 1 to the positions within kVoteRadius, clamped to [0, m_width]; an
            // anchor at 3 raises positions 0 to 8.
            GetWindowAround(at, m_width + 1, kVoteRadius, &lo, &hi);
            for (std::int32_t i = lo; i < hi; ++i) {
                ++votes[i];
            }
        }
    }
    // A round ends the loop when it adds no column. The method returns when no votes remain or
    // when the peak runs would take the survivors past n.
    for (bool added = true; added && m_surviving < n;) {
        added = false;
        const std::int32_t m = *std::max_element(votes.begin(), votes.end());
        if (m < 1) {
            return;
        }
        std::vector<std::pair<std::int32_t, std::int32_t>> runs;
        for (std::int32_t i = 0; i <= m_width; ++i) {
            // runs are the maximal stretches of positions that hold exactly the peak m.
            if (votes[i] == m && (i == 0 || votes[i - 1] != m)) {
                runs.push_back({i, i});
            }
            if (votes[i] == m) {
                runs.back().second = i;
            }
        }
        if (n < static_cast<std::int32_t>(runs.size()) + m_surviving) {
            return;
        }
        for (const auto& [first, last] : runs) {
            std::vector<std::int32_t> score(static_cast<std::size_t>(columns), 0);
            for (const Voter& v : voters) {
                // A voter counts when its window [at - 5, at + 5] overlaps the run. It gives 2 to
                // its own column and 1 to each further column its span covers, so start columns
                // outweigh spanned ones.
                if (v.at + kVoteRadius >= first && v.at - kVoteRadius <= last) {
                    score[v.column] += 2;
                    for (std::int32_t c = v.column + 1; c < v.column + v.span; ++c) {
                        score[c] += 1;
                    }
                }
            }
            const auto best = std::max_element(score.begin(), score.end());
            // Among equal scores the lowest column wins. A column that already survives is not
            // added again, but its votes are still cleared.
            if (*best > 0 && m_survives[best - score.begin()] == 0) {
                survive(static_cast<std::int32_t>(best - score.begin()));
                added = true;
            }
            // The whole nonzero stretch around the run is cleared, so later rounds cannot choose
            // the same hill again.
            std::int32_t lo = first;
            while (lo > 0 && votes[lo - 1] != 0) {
                --lo;
            }
            std::int32_t hi = last;
            while (hi < m_width && votes[hi + 1] != 0) {
                ++hi;
            }
            std::fill(votes.begin() + lo, votes.begin() + hi + 1, 0);
        }
    }
}

}  // namespace paginor
