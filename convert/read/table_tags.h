#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace paginor {

struct CellTag {
    const char* tagStart = nullptr;
    const char* tagEnd = nullptr;  // its '>'
    const char* contentEnd = nullptr;
};

struct PageTable {
    const char* tagStart = nullptr;
    const char* tagEnd = nullptr;
    std::int32_t width = -1;  // the table's absolute width attribute
    std::size_t firstRow = 0;
    std::size_t rowCount = 0;
};

struct PageColumn {
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t global = 0;
};

// The tags of a batch's tables in flat lists: a list per row or page would cost an allocation
// each and, on a fresh worker, a heap grown in small steps.
struct HtmlTableTags {
    std::vector<CellTag> cells;
    std::vector<std::size_t> rowCells;  // each row's first cell; its cells run to the next row's
    std::vector<PageTable> pages;
    std::vector<PageColumn> columns;
    std::vector<std::size_t> pageColumns;  // each page's first column, and one past the last
    std::vector<std::uint8_t> covered;     // the grid positions spans cover, of the page read last

    std::span<const CellTag> row(std::size_t r) const {
        const std::size_t end = r + 1 < rowCells.size() ? rowCells[r + 1] : cells.size();
        return {cells.data() + rowCells[r], end - rowCells[r]};
    }
    std::span<PageColumn> pageColumnsOf(std::size_t page) {
        return {columns.data() + pageColumns[page], pageColumns[page + 1] - pageColumns[page]};
    }
};

}  // namespace paginor
