#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace paginor {

inline constexpr std::int32_t kScoreRadius = 15;
inline constexpr std::int32_t kBoundsRadius = 7;

// The window of radius r around pos, clamped to [0, limit): lo inclusive, hi exclusive.
inline void GetWindowAround(std::int32_t pos, std::int32_t limit, std::int32_t r, std::int32_t* lo,
                            std::int32_t* hi) {
    *lo = std::max(pos - r, 0);
    *hi = std::min(pos + r + 1, limit);
}

// What a box edge adds to a slot d units away: a steep hill, 12525 on the edge, 0 from 15 on.
inline std::uint32_t ColumnScore(std::uint32_t d) {
    if (d > static_cast<std::uint32_t>(kScoreRadius)) {
        return 0;
    }
    const std::uint32_t e = kScoreRadius - d;
    return ((3 * e + 10) * e + 10) * e;
}

// Adds the hill of an edge at pos to the slots [0, limit) of array, edges times.
inline void AddScoreWindow(std::uint64_t* array, std::int32_t pos, std::int32_t limit,
                           std::uint64_t edges = 1) {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    GetWindowAround(pos, limit, kScoreRadius, &lo, &hi);
    for (std::int32_t i = lo; i < hi; ++i) {
        array[i] += edges * ColumnScore(static_cast<std::uint32_t>(i > pos ? i - pos : pos - i));
    }
}

// The indices of values by ascending value, equal values in index order. Values of a narrow
// range are counted into place, others sorted.
inline std::vector<std::int32_t> OrderByValue(const std::vector<std::int32_t>& values) {
    std::vector<std::int32_t> order(values.size());
    if (values.empty()) {
        return order;
    }
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    const std::int64_t low = *lowest;
    const std::int64_t range = std::int64_t{*highest} - low + 1;
    if (range <= 4 * static_cast<std::int64_t>(values.size()) + 4096) {
        std::vector<std::int32_t> start(static_cast<std::size_t>(range) + 1, 0);
        for (const std::int32_t v : values) {
            ++start[static_cast<std::size_t>(v - low + 1)];
        }
        for (std::size_t i = 1; i < start.size(); ++i) {
            start[i] += start[i - 1];
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            order[static_cast<std::size_t>(start[static_cast<std::size_t>(values[i] - low)]++)] =
                static_cast<std::int32_t>(i);
        }
        return order;
    }
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&values](std::int32_t a, std::int32_t b) { return values[a] < values[b]; });
    return order;
}

// What a run of n like cells in one column adds to the score of each of its rows.
inline std::int32_t ColumnPenalty(std::int32_t n) {
    return 10 * n + (n < 3 ? 8 : 13);
}

}  // namespace paginor
