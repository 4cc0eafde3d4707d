#pragma once

// An HTML page without a table (nothing between its marks, a blank paragraph, a picture alone)
// has no rows, but the viewer shows it, so an export takes it as a table of one empty cell that
// holds the page's pictures.

#include <string>
#include <string_view>

namespace paginor {

bool HoldsTable(std::string_view page);

// The table a page without one converts as.
std::string TablelessPageTable(std::string_view page);

}  // namespace paginor
