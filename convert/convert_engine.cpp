/*
 * Implements the conversion engine, which turns one batch of report pages at a time into delimited
 * text or output records. Init picks the format and, for HTMLCSS, parses the style sheet;
 * GetCSVOutput104 then runs a batch, going through the frame road, the cell-grid road or, for
 * plain HTML, the table reader before writing the result. Cell texts go into pooled buffers that
 * each batch rewinds and overwrites, so a batch's output is only good until the next call or Free.
 * Errors are stored as a code or own message and thrown as ConvertError, with allocation failures
 * reported as an out-of-memory system error. Font names and sizes are counted per batch so the
 * most used ones can be reported.
 */
#include "convert/convert_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "convert/layout/cell_grid.h"
#include "convert/layout/column_optimiser.h"
#include "convert/layout/frame_store.h"
#include "convert/layout/layout_tree.h"
#include "convert/read/box_reader.h"
#include "convert/read/html_scan.h"
#include "convert/read/text_measurer.h"
#include "core/report_core.h"

namespace paginor {

// The limits are kept for the life of the engine and cap the cell-text buffers each batch may use.
CConvertEngine::CConvertEngine(const EngineLimits& limits) : m_limits(limits) {}

CConvertEngine::~CConvertEngine() = default;

// Resets the per-conversion state, including turning the frame road back on; call it before the
// first batch of a conversion.
void CConvertEngine::Init(CReportCore* report, std::int32_t format, const char* head,
                          std::int64_t headLength, bool rightToLeft) {
    m_report = report;
    m_mode = format;
    m_rightToLeft = rightToLeft;
    m_errorCode = 0;
    m_outputColumnCount = 0;
    m_nextTextBuffer = 0;
    m_currentText = nullptr;
    m_colourFlag = false;
    m_fontFlag = false;
    m_headerFooterRemoval = false;
    m_frameEngineAllowed = true;
    m_styles.reset();
    m_frames.reset();
    m_boxReader.reset();
    m_cellGrid.reset();
    // Only HTMLCSS gets a style sheet and frame store; in HTML mode m_styles stays null, which
    // GetCSVOutput104 checks before asking for colour classes.
    if (format == kFormatHtmlCss) {
        m_styles = std::make_unique<StyleSheet>();
        m_frames = std::make_unique<FrameStore>(*this);
        // A null head or a non-positive length parses an empty style sheet.
        const std::string_view text =
            head == nullptr || headLength <= 0
                ? std::string_view()
                : std::string_view(head, static_cast<std::size_t>(headLength));
        m_styles->ParseStyleSheet(*this, defaultTextMeasurer(), text);
    }
}

// Releases all batch storage, buffers included, so the next batch allocates them again; the stored
// error code and the frame-road setting survive.
void CConvertEngine::Free() {
    m_boxReader.reset();
    m_divPool.reset();
    m_cellGrid.reset();
    m_optimiserMemory.reset();
    m_frames.reset();
    m_styles.reset();
    m_pageTops = {};
    m_grid = {};
    m_rows = {};
    m_columns = {};
    m_outputText = {};
    m_records = {};
    m_sortedRecords = {};
    m_textBuffers.clear();
    m_textBufferSizes.clear();
    m_nextTextBuffer = 0;
    m_currentText = nullptr;
    m_columnCount = 0;
    m_rowCount = 0;
}

std::size_t CConvertEngine::textBuffersAllocated() const {
    return m_textBuffers.size();
}

std::int32_t CConvertEngine::SetError(std::int32_t code) {
    m_errorCode = code;
    return code;
}

// The message is cut to kMessageTextSize - 1 bytes (1023), so GetErrorText with its default size
// returns it whole; a 2000-byte message keeps its first 1023.
std::int32_t CConvertEngine::SetOwnError(std::string_view message) {
    m_messageText.assign(message.substr(0, kMessageTextSize - 1));
    m_errorCode = kErrOwnText;
    return kErrOwnText;
}

// The text holds the error number and strerror's wording for it.
std::int32_t CConvertEngine::SetSystemError(int errorNumber) {
    return SetOwnError("Error [M:MEC]: Error (" + std::to_string(errorNumber) +
                       "): " + std::strerror(errorNumber));
}

// The thrown text comes from GetErrorText, so it matches what a caller reading the error later
// would get.
void CConvertEngine::raise(std::int32_t code) {
    SetError(code);
    std::string text;
    GetErrorText(text);
    throw ConvertError(code, std::move(text));
}

void CConvertEngine::raiseOwn(std::string_view message) {
    raise(SetOwnError(message));
}

// Table messages get "(Error Code:N)" appended; own messages do not. A size of 0 empties the text,
// otherwise it is cut to size - 1 bytes, e.g. 9 bytes for a size of 10.
std::int32_t CConvertEngine::GetErrorText(std::string& text, std::size_t size) const {
    text = m_errorCode == kErrOwnText ? m_messageText : errorTableText(m_errorCode);
    if (m_errorCode != kErrOwnText) {
        text += "(Error Code:" + std::to_string(m_errorCode) + ")";
    }
    if (size == 0) {
        text.clear();
    } else if (text.size() > size - 1) {
        text.resize(size - 1);
    }
    return m_errorCode;
}

// Nothing is recorded unless the caller passed a step buffer; at most 511 bytes of the name are
// kept.
void CConvertEngine::trace(const char* step) {
    if (m_stepBuffer != nullptr) {
        m_stepBuffer->assign(step, std::min(std::strlen(step), kStepBufferSize - 1));
    }
}

// Buffer slots are reused across batches: a slot is kept if large enough and replaced by a new
// allocation if smaller. The size is max(65536, needed + 10), e.g. 65536 for 100 bytes and 70010
// for 70000.
void CConvertEngine::NewTextBuffer(std::size_t needed) {
    // Every buffer, even an oversized one, uses one unit of the budget; going past it raises an
    // error.
    if (m_nextTextBuffer >= m_limits.textBuffers) {
        raise(kErrTextBuffers);
    }
    const std::size_t size =
        std::max(kTextBufferBytes, needed + (kTextBufferBytes - kTextBufferFill));
    if (m_nextTextBuffer == m_textBuffers.size()) {
        m_textBuffers.push_back(std::make_unique<char[]>(size));
        m_textBufferSizes.push_back(size);
    } else if (m_textBufferSizes[m_nextTextBuffer] < size) {
        m_textBuffers[m_nextTextBuffer] = std::make_unique<char[]>(size);
        m_textBufferSizes[m_nextTextBuffer] = size;
    }
    m_currentText = m_textBuffers[m_nextTextBuffer].get();
    m_currentTextSize = m_textBufferSizes[m_nextTextBuffer];
    m_textPosition = 0;
    ++m_nextTextBuffer;
}

// needed counts the text and its NUL, plus the link and its NUL when a link is given.
const char* CConvertEngine::StoreText(std::string_view text, std::string_view link) {
    const std::size_t needed = text.size() + 1 + (link.empty() ? 0 : link.size() + 1);
    // For a default 65536-byte buffer fill is 65526; position 65500 with a 30-byte text gives
    // 65531 >= 65526, so a new buffer is started.
    const std::size_t fill = m_currentTextSize - (kTextBufferBytes - kTextBufferFill);
    if (m_currentText == nullptr || m_textPosition + needed >= fill) {
        NewTextBuffer(needed);
    }
    char* start = m_currentText + m_textPosition;
    char* out = std::copy(text.begin(), text.end(), start);
    *out++ = '\0';
    if (!link.empty()) {
        out = std::copy(link.begin(), link.end(), out);
        *out++ = '\0';
    }
    m_textPosition = static_cast<std::size_t>(out - m_currentText);
    // The returned pointer is to the text; the link, when stored, follows its NUL.
    return start;
}

// Negative sizes or a row-by-column product that overflows throw bad_alloc, which GetCSVOutput104
// reports as out of memory.
void CConvertEngine::AllocGrid(std::int32_t rows, std::int32_t columns, const tagGridCell& blank) {
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (rows < 0 || columns < 0 ||
        (columns != 0 && cells / columns != static_cast<std::size_t>(rows))) {
        throw std::bad_alloc();
    }
    m_rowCount = rows;
    m_columnCount = columns;
    AssignLeavingRoom(m_grid, cells, blank);
    m_rows.assign(static_cast<std::size_t>(rows), tagGridRowInfo{});
    // The column table gets one more entry than there are columns.
    m_columns.assign(static_cast<std::size_t>(columns) + 1, tagGridColumnInfo{});
}

// A cell counts as occupied when its text pointer is set, whatever the text holds.
void CConvertEngine::CountRowCells() {
    for (std::int32_t r = 0; r < m_rowCount; ++r) {
        std::int32_t count = 0;
        for (std::int32_t c = 0; c < m_columnCount; ++c) {
            count += at(r, c).text != nullptr ? 1 : 0;
        }
        m_rows[r].occupied = count;
    }
}

// The range starts at the first table tag in the input and ends at the close of the first table on
// the last page that has one. Offsets are still absolute here; GetCSVOutput104 shifts them
// afterwards.
void CConvertEngine::GetInputTableRange(const char* input, std::int64_t length) {
    const char* end = input + length;
    m_rangeStart = FindOpenTag(input, end, "table");
    if (m_rangeStart == nullptr) {
        raise(kErrMissingTableEnd);
    }
    // The last page may hold no table of its own; the last page that has one closes the range.
    for (std::int32_t page = m_pageCount - 1; page >= 0; --page) {
        // A page starting before the first table is searched from the range start, so the range
        // never ends before it begins.
        const char* pageStart = std::max(input + m_pageOffsets[page], m_rangeStart);
        const char* open = FindOpenTag(pageStart, end, "table");
        if (open == nullptr) {
            continue;
        }
        const char* close = FindTableClose(open, end);
        if (close == nullptr) {
            raise(kErrMissingTableEnd);
        }
        m_rangeEnd = close;
        return;
    }
    raise(kErrMissingTableEnd);
}

bool CConvertEngine::GetCSVOutput104(
    const char* input, std::int64_t inputLength, const std::int64_t* pageOffsets,
    std::int32_t pageCount, const void** output, std::int64_t* textLength,
    std::int32_t* outputColumns, std::int32_t* recordCount, std::int32_t outputKind,
    std::uint8_t* colourFlag, bool fontFlag, tagOutputBatchInfo* batch, bool pageBreakLines,
    bool keepFirstPage, bool keepLastPage, std::uint8_t* driverFlag, std::int32_t engineNumber,
    bool headerFooterRemoval, std::int32_t firstPageIndex, bool lastBatch, bool dropEmptyTexts,
    bool /*reserved*/, std::string* stepBuffer) {
    m_stepBuffer = stepBuffer;
    if (m_stepBuffer != nullptr) {
        *m_stepBuffer = "Try_Start";
    }
    // Stale results of an earlier batch must never reach the caller.
    if (output != nullptr) {
        *output = nullptr;
    }
    if (textLength != nullptr) {
        *textLength = 0;
    }
    if (recordCount != nullptr) {
        *recordCount = 0;
    }
    // Results are cleared before anything can throw, so a failed batch leaves no output from the
    // previous one.
    m_outputText.clear();
    m_records.clear();
    m_rowCount = 0;
    m_columnCount = 0;
    m_outputColumnCount = 0;
    m_frameRoadTried = false;
    try {
        trace("GetCSVOutput104_start");
        m_errorCode = 0;
        // Zero selects the engine's own number; any other number returns right after the range is
        // found (rangeFound left at 0).
        m_engineNumber = engineNumber == 0 ? kEngineNumber : engineNumber;
        m_pageCount = pageCount;
        if (input == nullptr || inputLength < 0 || pageCount < 1 || pageOffsets == nullptr) {
            raiseOwn("Error [M:GCO]: the batch has no pages");
        }
        // Offsets must lie in [0, inputLength] and must not decrease; equal offsets, i.e. empty
        // pages, are accepted.
        m_pageOffsets.assign(pageOffsets, pageOffsets + pageCount);
        for (std::int32_t p = 0; p < pageCount; ++p) {
            if (m_pageOffsets[p] < 0 || m_pageOffsets[p] > inputLength ||
                (p > 0 && m_pageOffsets[p] < m_pageOffsets[p - 1])) {
                raiseOwn("Error [M:GCO]: the page offsets do not ascend inside the batch");
            }
        }
        m_input = input;
        m_inputLength = inputLength;
        if (batch != nullptr) {
            batch->rangeFound = 0;
            batch->frameCount = 0;
            batch->fontName = nullptr;
            batch->fontSize = 0;
        }
        m_headerFooterRemoval = headerFooterRemoval;
        m_outputKind = outputKind;
        m_firstPageIndex = firstPageIndex;
        m_lastBatch = lastBatch;
        m_dropEmptyTexts = dropEmptyTexts;
        // Rewinding the buffers overwrites the previous batch's texts, so the caller must be
        // finished with that output first.
        m_nextTextBuffer = 0;
        m_currentText = nullptr;
        // Creates the first buffer up front so StoreText always has a current buffer; it counts
        // against the budget.
        NewTextBuffer(0);

        trace("GetCSVOutput104_start#2");
        m_colourFlag = colourFlag != nullptr && *colourFlag != 0;
        m_fontFlag = fontFlag;
        const bool htmlCss = m_mode == kFormatHtmlCss;
        // Colour is only kept when the style sheet defines colour classes.
        if (htmlCss && (m_styles == nullptr || !m_styles->colourClasses())) {
            m_colourFlag = false;
        }

        trace("GetInputTableRange_start");
        // HTMLCSS takes the whole input as its range; only HTML looks for a table.
        if (htmlCss) {
            m_rangeStart = input;
            m_rangeEnd = input + inputLength;
        } else {
            GetInputTableRange(input, inputLength);
        }
        trace("GetInputTableRange_end");
        if (m_engineNumber != kEngineNumber) {
            return true;
        }
        if (batch != nullptr) {
            batch->rangeFound = 1;
        }
        m_fontNameCount = 0;
        m_fontSizeCount = 0;

        if (htmlCss) {
            trace("detected_REPORT_DESFORMAT_HTMLCSS");
            // A batch with no pieces only writes back the colour flag; output stays null and the
            // counts stay zero.
            if (!ReadBoxes()) {
                if (colourFlag != nullptr) {
                    *colourFlag = m_colourFlag ? 1 : 0;
                }
                return true;
            }
            std::int32_t frameColumns = 0;
            // When the frame road succeeds it writes its output itself and returns, skipping the
            // grid steps and header/footer removal below.
            if (UseFrameRoad(&frameColumns)) {
                m_outputColumnCount = frameColumns;
                if (outputKind == kOutputDelimited) {
                    trace("UseEngine102_start#3");
                    WriteFramesDelimited(pageBreakLines, frameColumns, keepFirstPage, keepLastPage);
                    if (output != nullptr) {
                        *output = m_outputText.c_str();
                    }
                    if (textLength != nullptr) {
                        *textLength = static_cast<std::int64_t>(m_outputText.size());
                    }
                } else {
                    trace("UseEngine102_start#4");
                    std::int32_t count = 0;
                    OutputFramesToRecords(frameColumns, &count, batch);
                    trace("UseEngine102_start#5");
                    if (output != nullptr) {
                        *output = m_records.data();
                    }
                    if (recordCount != nullptr) {
                        *recordCount = count;
                    }
                    GetDominantFont(batch);
                }
                if (outputColumns != nullptr) {
                    *outputColumns = frameColumns;
                }
                if (colourFlag != nullptr) {
                    *colourFlag = m_colourFlag ? 1 : 0;
                }
                trace("UseEngine102_start#6");
                if (driverFlag != nullptr) {
                    *driverFlag = 0;
                }
                trace("UseEngine102_start#7");
                return true;
            }
            BuildCellGrid();
            // driverFlag is cleared only when the side-by-side layout succeeds; otherwise it keeps
            // the caller's value.
            if (!m_frames->strips().empty() && LayOutSideBySide()) {
                if (driverFlag != nullptr) {
                    *driverFlag = 0;
                }
            } else {
                OptimiseColumns(false);
            }
        } else {
            trace("detected_REPORT_DESFORMAT_HTML");
            // Offsets become relative to the table range start, the form the table reader uses.
            const std::int64_t shift = m_rangeStart - input;
            for (auto& offset : m_pageOffsets) {
                offset -= shift;
            }
            ReadHtmlTables();
            FillRowSpans();
            OptimiseColumns(false);
        }
        // Repeated headers and footers are removed after the columns are optimised, so their rows
        // match the final grid.
        if (m_headerFooterRemoval) {
            RemoveRepeatedHeaders();
            RemoveRepeatedFooters();
        }

        // The output points into m_outputText or m_records and stays valid until the next batch or
        // Free.
        if (outputKind == kOutputDelimited) {
            WriteDelimitedText(pageBreakLines, keepFirstPage, keepLastPage);
            if (output != nullptr) {
                *output = m_outputText.c_str();
            }
            if (textLength != nullptr) {
                *textLength = static_cast<std::int64_t>(m_outputText.size());
            }
        } else {
            trace("bf_OutputToExcel_Excel2000");
            std::int32_t count = 0;
            OutputToExcel_Excel2000(&count, batch);
            trace("af_OutputToExcel_Excel2000");
            if (output != nullptr) {
                *output = m_records.data();
            }
            if (recordCount != nullptr) {
                *recordCount = count;
            }
            GetDominantFont(batch);
        }
        if (outputColumns != nullptr) {
            *outputColumns = m_outputColumnCount;
        }
        if (colourFlag != nullptr) {
            *colourFlag = m_colourFlag ? 1 : 0;
        }
        return true;
    } catch (const std::bad_alloc&) {
        raise(SetSystemError(ENOMEM));
    } catch (const std::length_error&) {
        raise(SetSystemError(ENOMEM));
    }
}

// A missing report or a code page of zero or less falls back to 1252.
std::int32_t CConvertEngine::reportCodePage() const {
    return m_report != nullptr && m_report->codePage() > 0 ? m_report->codePage() : 1252;
}

// The frame store and cell grid are cleared and the box reader is rebuilt for each batch, while
// the div pool persists so its records are reused.
bool CConvertEngine::ReadBoxes() {
    m_frames->clear();
    m_cellGrid.reset();
    BoxReaderOptions options;
    options.codePage = reportCodePage();
    options.rightToLeft = m_rightToLeft;
    options.engineNumber = m_engineNumber;
    // The records of the last batch's pieces are handed out again.
    m_boxReader.reset();
    if (m_divPool == nullptr) {
        m_divPool = std::make_unique<DivPool>();
    }
    m_boxReader = std::make_unique<BoxReader>(*this, *m_styles, defaultTextMeasurer(), *m_frames,
                                              options, m_divPool.get());
    m_boxReader->readBoxes(m_input, m_inputLength, m_pageOffsets.data(), m_pageCount);
    m_pageTops = m_boxReader->pageTops();
    return m_boxReader->firstPiece() != nullptr;
}

// Places the pieces in lines, merges the row lines, then fills the grid over all rows and columns.
void CConvertEngine::BuildCellGrid() {
    m_cellGrid = std::make_unique<CellGrid>(*this, m_frames.get());
    m_cellGrid->PlacePiecesInLines(m_boxReader->pieces(), nullptr);
    m_cellGrid->MergeRowLines();
    m_cellGrid->FillGrid(0, static_cast<std::int32_t>(m_cellGrid->rowLines().size()), 0,
                         static_cast<std::int32_t>(m_cellGrid->columnLines().size()));
}

// A null view gives null, while an empty non-null name is interned like any other. Slots restart
// from zero each batch, so a returned pointer can be overwritten by a later batch's name.
const char* CConvertEngine::InternFontName(std::string_view name) {
    if (name.data() == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < m_fontNameCount; ++i) {
        if (m_fontNames[i] == name) {
            ++m_fontNameUses[i];
            return m_fontNames[i].c_str();
        }
    }
    // Once all 128 slots are used, a new name is stored as cell text and never counted, so it can
    // never become the dominant font.
    if (m_fontNameCount == kFontNameCapacity) {
        // A full table hands the name back uncounted; it must outlive the batch's records.
        return StoreText(name, {});
    }
    m_fontNames[m_fontNameCount] = name;
    m_fontNameUses[m_fontNameCount] = 1;
    return m_fontNames[m_fontNameCount++].c_str();
}

// Sizes beyond the 64 distinct ones already held are ignored.
void CConvertEngine::CountFontSize(std::int32_t size) {
    for (std::size_t i = 0; i < m_fontSizeCount; ++i) {
        if (m_fontSizes[i] == size) {
            ++m_fontSizeUses[i];
            return;
        }
    }
    if (m_fontSizeCount < kFontSizeCapacity) {
        m_fontSizes[m_fontSizeCount] = size;
        m_fontSizeUses[m_fontSizeCount++] = 1;
    }
}

// Because the comparison is strictly greater, a tie goes to the earliest entry; with no entries
// the batch gets a null name and size 0.
void CConvertEngine::GetDominantFont(tagOutputBatchInfo* batch) const {
    if (batch == nullptr) {
        return;
    }
    batch->fontName = nullptr;
    batch->fontSize = 0;
    std::int32_t best = 0;
    for (std::size_t i = 0; i < m_fontNameCount; ++i) {
        if (m_fontNameUses[i] > best) {
            best = m_fontNameUses[i];
            batch->fontName = m_fontNames[i].c_str();
        }
    }
    best = 0;
    for (std::size_t i = 0; i < m_fontSizeCount; ++i) {
        if (m_fontSizeUses[i] > best) {
            best = m_fontSizeUses[i];
            batch->fontSize = m_fontSizes[i];
        }
    }
}

}  // namespace paginor
