#pragma once

// The decimal mark and the date order of a whole export, decided once from the cells of every
// page before any cell is typed, so that a cell's value does not depend on the pages around it,
// on the batches or on the kind of file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "convert/write/cell_value.h"

namespace paginor {

// What the cells of an export show of their conventions.
struct ConventionEvidence {
    // Weighed amounts: one that shows both marks ("1.234,56") counts more than one that shows a
    // decimal mark alone ("12,50"); one that reads both ways ("1.500") counts nothing.
    std::int64_t decimalComma = 0;
    std::int64_t decimalPoint = 0;
    // Dates with '/' whose first or second part is above 12.
    std::int64_t dayFirst = 0;
    std::int64_t monthFirst = 0;

    // One cell text, as it stands between the markup.
    void AddCell(std::string_view text);
    // Every text of a page's markup, less style sheets, scripts and comments.
    void AddPage(std::string_view markup);

    // The evidence is counts alone: parts of the pages added up in any order give the evidence
    // of all of them.
    ConventionEvidence& operator+=(const ConventionEvidence& other);
};

// Reads a page's markup (false: the page is skipped). Called from several threads at once when
// the evidence is gathered on more than one.
using ConventionPageReader = std::function<bool(std::int32_t page, std::string& markup)>;

// The evidence of the pages first..last, read on up to `threads` threads. A page reader that
// throws ends the gathering with what it threw for the first such page, as one pass would.
ConventionEvidence GatherConventionEvidence(std::int32_t first, std::int32_t last,
                                            const ConventionPageReader& readPage,
                                            std::int32_t threads);

// The conventions a locale name ("de_DE.UTF-8") reads numbers or dates by; 0 for a locale that
// says nothing (empty, "C", "POSIX" or unknown).
std::int32_t LocaleNumberStyle(std::string_view locale);
std::int32_t LocaleDateOrder(std::string_view locale);

// The export's decision: what most of the cells show, else what the locales say, else undecided,
// which keeps a text that reads both ways as text. The result is final: no cell changes it.
tagCellDetectOptions DecideConventions(const ConventionEvidence& evidence,
                                       std::string_view numericLocale, std::string_view timeLocale);

// The decision for the pages first..last, each read by readPage on up to `threads` threads.
// decimalCommaMode 1 or 2 is the user's own choice of the decimal comma or point.
tagCellDetectOptions DecideExportConventions(std::int32_t first, std::int32_t last,
                                             const ConventionPageReader& readPage,
                                             std::int32_t decimalCommaMode,
                                             std::string_view numericLocale,
                                             std::string_view timeLocale, std::int32_t threads = 1);

// The web archive's separator mode for a decision (1 decimal comma, 2 decimal point); without one,
// the user's decimal-comma mode.
std::int32_t ArchiveSeparatorMode(const tagCellDetectOptions& conventions,
                                  std::int32_t decimalCommaMode);

}  // namespace paginor
