/*
 * Finds whether an HTML page has a table, matching tag names without regard to case, and for a
 * page without one builds a one-cell table that holds the page's image tags, each copied verbatim
 * up to its closing '>'.
 */
#include "convert/tableless_page.h"

#include <algorithm>
#include <cctype>

namespace paginor {
namespace {

std::size_t findNoCase(std::string_view text, std::string_view word, std::size_t from) {
    const auto at = std::search(
        text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), word.begin(), word.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

}  // namespace

bool HoldsTable(std::string_view page) {
    return findNoCase(page, "<table", 0) != std::string_view::npos;
}

std::string TablelessPageTable(std::string_view page) {
    std::string table = "<table width=\"1\"><tr><td width=\"1\">";
    for (std::size_t at = findNoCase(page, "<img", 0); at != std::string_view::npos;
         at = findNoCase(page, "<img", at + 4)) {
        const std::size_t end = page.find('>', at);
        if (end == std::string_view::npos) {
            break;
        }
        table.append(page.substr(at, end + 1 - at));
    }
    return table + "</td></tr></table>";
}

}  // namespace paginor
