#pragma once

// Which way a converted sheet reads, so that it shows the page as the browser does.

#include <cstdint>
#include <string_view>

namespace paginor {

class CReportCore;

// Whether the first positioned box of the markup is placed by its distance from the right edge
// (a "right:" without a "left:" in its style), as right-to-left HTMLCSS reports place theirs.
bool BoxesPlacedFromTheRight(std::string_view markup);

// An HTML table of a right-to-left report is laid out from the right, so its cells, written in
// source order, read from the right. HTMLCSS boxes land in columns by their horizontal place:
// measured from the left edge that already is the order the browser shows; measured from the
// right edge it is that order reversed.
bool SheetReadsFromTheRight(bool html, bool rightToLeft, std::string_view firstPageMarkup);
// The same for the loaded report, its range starting at firstPage (1-based).
bool SheetReadsFromTheRight(const CReportCore& report, std::int32_t firstPage, bool rightToLeft);

}  // namespace paginor
