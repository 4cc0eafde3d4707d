#include "convert/conversion_driver_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "convert/tableless_page.h"
#include "platform/program_thread.h"

namespace paginor::detail {

namespace {

std::size_t CountLarge(const std::deque<BatchSlot*>& slots) {
    return static_cast<std::size_t>(std::count_if(
        slots.begin(), slots.end(), [](const BatchSlot* slot) { return slot->large; }));
}

constexpr std::size_t kLayoutScanBytes = 16384;  // of a page, read for its first-row layout
// Most first rows end within this start of the page: the rest is read only for the others.
constexpr std::int64_t kLayoutStartBytes = 4096;
constexpr std::int64_t kBufferStep = 262144;
constexpr std::int64_t kMemoryPageBytes = 4096;

// A batch cut ahead of its start, with the cutting state from before it, which a failure before
// the batch starts goes back to.
// What a user can do about pages that stop an export.
constexpr const char* kLeaveOutAdvice =
    " Leave the page out of the range, or export the pages before and after it on their own.";

}  // namespace

FirstRowLayout ExcelFileDriver::GetPageFirstRowWidths(std::int32_t page) {
    const tagPageInfo& info = m_report.pageTable()[static_cast<std::size_t>(page - 1)];
    std::int64_t length = std::min<std::int64_t>(info.length, kLayoutScanBytes);
    if (length <= 0) {
        return ParseFirstRowWidths(TablelessPageTable({}));
    }
    try {
        m_report.CopyToStringBuffer(info.start, '\0', length);
        return ParseFirstRowWidths(
            std::string_view(m_report.tagBuffer(), static_cast<std::size_t>(length)));
    } catch (const ReportError& error) {
        raiseReported(error.code());
    } catch (const ConversionError& error) {
        if (error.code() == kErrNoTable && !pageHoldsTable(info)) {
            return ParseFirstRowWidths(TablelessPageTable({}));
        }
        raiseLayoutFailure(page, error.code(), info.length > length);
    }
}

bool ExcelFileDriver::pageHoldsTable(const tagPageInfo& info) const {
    std::string text(static_cast<std::size_t>(info.length), '\0');
    return m_report.ReadFileShared(info.start, text.data(), info.length) != info.length ||
           HoldsTable(text);
}

// The table texts of a first row that cannot be read ("tr tag not found") tell a user nothing:
// name the page and what is missing, that only the page's start is read, and what to do.
void ExcelFileDriver::raiseLayoutFailure(std::int32_t page, std::int32_t code, bool cut) {
    const char* missing = code == kErrNoRow           ? "its table has no row"
                          : code == kErrNoRowEnd      ? "the first row of its table has no end"
                          : code == kErrNoTableTagEnd ? "its table tag has no end"
                          : code == kErrNoTable       ? "Head of table not found at its beginning"
                                                      : nullptr;
    if (missing == nullptr) {
        raise(code);
    }
    std::string text = "Page " + std::to_string(page) + " cannot be converted: " + missing;
    if (cut && code != kErrNoTable) {
        text += " within the first " + std::to_string(kLayoutScanBytes) +
                " bytes of the page, which are read to find its column widths";
    }
    text += ".";
    text += kLeaveOutAdvice;
    text += " (Error Code:" + std::to_string(code) + ")";
    m_report.SetErrorCode(code);
    throw ConversionError(code, text);
}

FirstRowLayout ExcelFileDriver::pageLayout(std::int32_t page) {
    if (!layoutsAhead()) {
        return GetPageFirstRowWidths(page);
    }
    if (page < m_layoutsFrom ||
        page >= m_layoutsFrom + static_cast<std::int32_t>(m_layouts.size())) {
        readLayoutsAhead(page);
    }
    const std::optional<FirstRowLayout>& layout =
        m_layouts[static_cast<std::size_t>(page - m_layoutsFrom)];
    return layout ? *layout : GetPageFirstRowWidths(page);
}

// Batches are cut by the layouts of the pages ahead, all read before the first batch starts:
// the threads read them by offset, apart from the report's file window.
void ExcelFileDriver::readLayoutsAhead(std::int32_t first) {
    const std::int32_t count = openLayouts(first);
    // In a file as it was loaded every page is there whole; else each is looked at.
    const bool unchanged = m_report.FileChangeText().empty();
    const auto readEvery = [this, first, count, unchanged](std::int32_t start, std::int32_t step) {
        std::vector<char> text(kLayoutScanBytes);
        for (std::int32_t i = start; i < count; i += step) {
            const tagPageInfo& info = m_report.pageTable()[static_cast<std::size_t>(first + i - 1)];
            const std::int64_t length = std::min<std::int64_t>(info.length, kLayoutScanBytes);
            const std::int64_t head = std::min(length, kLayoutStartBytes);
            if (length <= 0 || m_report.ReadFileShared(info.start, text.data(), head) != head) {
                continue;
            }
            if (head < length) {
                // A page cut short within the scanned part is left to pageLayout, as a read of all
                // of it leaves it.
                char last = '\0';
                if (!unchanged && m_report.ReadFileShared(info.start + length - 1, &last, 1) != 1) {
                    continue;
                }
                std::optional<FirstRowLayout> layout = ParseFirstRowWidthsOfStart(
                    std::string_view(text.data(), static_cast<std::size_t>(head)));
                if (layout) {
                    m_layouts[static_cast<std::size_t>(i)] = std::move(layout);
                    continue;
                }
                if (m_report.ReadFileShared(info.start + head, text.data() + head, length - head) !=
                    length - head) {
                    continue;
                }
            }
            keepLayout(first + i, std::string_view(text.data(), static_cast<std::size_t>(length)));
        }
    };
    std::vector<std::thread> readers;
    for (std::int32_t t = 1; t < m_threads; ++t) {
        readers.push_back(StartThread(readEvery, t, m_threads));
    }
    readEvery(0, m_threads);
    for (std::thread& reader : readers) {
        reader.join();
    }
}

// Makes room for the layouts of the pages from first on, none read yet; their count.
std::int32_t ExcelFileDriver::openLayouts(std::int32_t first) {
    constexpr std::int32_t kLayoutsAhead = 32768;
    const std::int32_t count = std::max(std::min(kLayoutsAhead, m_options.lastPage - first + 1), 0);
    m_layoutsFrom = first;
    m_layouts.assign(static_cast<std::size_t>(count), std::nullopt);
    return count;
}

// Keeps the layout of a page read from its start, if it has room; one that cannot be parsed is
// left to pageLayout, which names what is wrong. Safe from several threads for different pages.
void ExcelFileDriver::keepLayout(std::int32_t page, std::string_view text) {
    if (page < m_layoutsFrom ||
        page - m_layoutsFrom >= static_cast<std::int64_t>(m_layouts.size())) {
        return;
    }
    try {
        m_layouts[static_cast<std::size_t>(page - m_layoutsFrom)] =
            ParseFirstRowWidths(text.substr(0, std::min(text.size(), kLayoutScanBytes)));
    } catch (const ConversionError&) {
    }
}

const FirstRowLayout& ExcelFileDriver::cachedLayout(std::int32_t page,
                                                    std::optional<FirstRowLayout>& cache) {
    if (!cache) {
        cache = GetPageFirstRowWidths(page);
    }
    return *cache;
}

// A reference page joins a batch of an HTML report only when it has the batch's layout, one of
// an HTMLCSS report only in its page block.
bool ExcelFileDriver::joinsBatch(std::int32_t page, std::optional<FirstRowLayout>& cache,
                                 const BatchSlot& slot) {
    if (!m_html) {
        return InSamePageBlock(page, slot.first);
    }
    const FirstRowLayout& batchLayout = slot.layout;
    const FirstRowLayout& layout = cachedLayout(page, cache);
    return layout.widthSum == batchLayout.widthSum &&
           IsSameColumnLayout(layout.widths, batchLayout.widths);
}

void ExcelFileDriver::listBatchPages(BatchSlot& slot) {
    slot.pageList.clear();
    slot.firstPrepended =
        slot.useFirstPage != 0 && slot.first > 1 && joinsBatch(1, m_firstPageLayout, slot);
    if (slot.firstPrepended) {
        slot.pageList.push_back(1);
    }
    for (std::int32_t p = slot.first; p <= slot.last; ++p) {
        slot.pageList.push_back(p);
    }
    slot.lastAppended =
        m_useLastPage && slot.last < m_pageCount && joinsBatch(m_pageCount, m_lastPageLayout, slot);
    if (slot.lastAppended) {
        slot.pageList.push_back(m_pageCount);
    }
}

// Room for the listed pages' text; false when there is no memory for it.
bool ExcelFileDriver::sizeBatchText(BatchSlot& slot) const {
    slot.pageOffsets.clear();
    slot.batchLength = 0;
    std::int64_t needed = 0;
    for (const std::int32_t p : slot.pageList) {
        needed += m_report.pageTable()[static_cast<std::size_t>(p - 1)].length;
    }
    if (needed > static_cast<std::int64_t>(slot.buffer.size())) {
        try {
            BatchText().swap(slot.buffer);
            slot.buffer.resize(
                static_cast<std::size_t>((needed + kBufferStep - 1) / kBufferStep * kBufferStep));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

void ExcelFileDriver::GatherBatchText(BatchSlot& slot) {
    listBatchPages(slot);
    if (!sizeBatchText(slot)) {
        m_report.SetSystemErrorText("OTEFGA1", ENOMEM);
        raiseReported(-1);
    }
    for (const std::int32_t p : slot.pageList) {
        appendPage(slot, p);
    }
}

void ExcelFileDriver::appendPage(BatchSlot& slot, std::int32_t page) {
    if (page == 1 && m_firstPageText) {
        placePage(slot, *m_firstPageText);
        return;
    }
    const tagPageInfo& info = m_report.pageTable()[static_cast<std::size_t>(page - 1)];
    std::int64_t length = info.length;
    try {
        m_report.CopyToStringBuffer(info.start, '\0', length);
    } catch (const ReportError& error) {
        raiseReported(error.code());
    }
    const std::string_view text(m_report.tagBuffer(), static_cast<std::size_t>(length));
    if (page == 1 && slot.useFirstPage != 0 && m_options.lastPage > 1) {
        m_firstPageText.emplace(text);
    }
    placePage(slot, text);
}

// Puts a page's text at the end of the batch's text, in the form the engine reads. The text may
// already have been read there.
void ExcelFileDriver::placePage(BatchSlot& slot, std::string_view text) const {
    std::string tableless;
    if (m_html && !HoldsTable(text)) {
        tableless = TablelessPageTable(text);
        text = tableless;
    }
    if (text.data() != slot.buffer.data() + slot.batchLength) {
        // A page without a table may grow past the room its own length took.
        const auto needed = static_cast<std::size_t>(slot.batchLength) + text.size();
        if (needed > slot.buffer.size()) {
            slot.buffer.resize(needed);
        }
        std::memcpy(slot.buffer.data() + slot.batchLength, text.data(), text.size());
    }
    if (m_html && m_report.nestedTable()) {
        ScanTables(slot.buffer.data() + slot.batchLength, text.size());
    }
    slot.pageOffsets.push_back(slot.batchLength);
    slot.batchLength += static_cast<std::int64_t>(text.size());
}

// Page 1 is read once, on the calling thread, and kept for every batch it joins; the workers
// only read what is kept.
void ExcelFileDriver::keepFirstPageText(BatchSlot& slot) {
    const bool holdsPageOne = slot.firstPrepended || slot.first == 1;
    if (holdsPageOne && !m_firstPageText && slot.useFirstPage != 0 && m_options.lastPage > 1) {
        const tagPageInfo& info = m_report.pageTable().front();
        std::int64_t length = info.length;
        m_report.CopyToStringBuffer(info.start, '\0', length);
        m_firstPageText.emplace(m_report.tagBuffer(), static_cast<std::size_t>(length));
    }
    slot.firstPageText = m_firstPageText ? &*m_firstPageText : nullptr;
}

// Runs on the batch's worker: reads the listed pages by offset straight into the batch's text,
// touching nothing of the report but its page table. False when a page cannot be read so; the
// calling thread then gathers the batch as one batch after the other does.
bool ExcelFileDriver::readBatchText(BatchSlot& slot) const {
    try {
        if (!sizeBatchText(slot)) {
            return false;
        }
        for (const std::int32_t page : slot.pageList) {
            if (page == 1 && slot.firstPageText != nullptr) {
                placePage(slot, *slot.firstPageText);
                continue;
            }
            const tagPageInfo& info = m_report.pageTable()[static_cast<std::size_t>(page - 1)];
            if (info.length <= 0) {
                return false;
            }
            const auto needed = static_cast<std::size_t>(slot.batchLength + info.length);
            if (needed > slot.buffer.size()) {
                slot.buffer.resize(needed);
            }
            char* destination = slot.buffer.data() + slot.batchLength;
            // Memory this thread touches first itself is mapped for it alone; first touched
            // inside the read, it waits on every other thread that maps or unmaps memory.
            for (std::int64_t at = 0; at < info.length; at += kMemoryPageBytes) {
                destination[at] = '\0';
            }
            destination[info.length - 1] = '\0';
            if (m_report.ReadFileShared(info.start, destination, info.length) != info.length) {
                return false;
            }
            placePage(slot, std::string_view(destination, static_cast<std::size_t>(info.length)));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void ExcelFileDriver::raiseEngineFailure(const CConvertEngine& engine, const ConvertError& error,
                                         std::int32_t first, std::int32_t last) {
    if (m_options.mainWindowProgress) {
        m_options.mainWindowProgress(0);
    }
    const std::int32_t code = error.code();
    if (code >= 1 && code <= 4) {
        raise(-1, bugRequest("Tabulan failed to convert your report because of a bug (#" +
                             std::to_string(code) + ") of conversion engine."));
    }
    if (code == 0) {
        raise(-1, m_report.GetErrorText());
    }
    std::string text;
    engine.GetErrorText(text);
    const std::string pages =
        first == last ? "Page " + std::to_string(first)
                      : "Pages " + std::to_string(first) + " to " + std::to_string(last);
    raise(-1, pages + " cannot be converted: " + text +
                  " Leave the page that fails out of the range, or export the pages page by "
                  "page.");
}

void ExcelFileDriver::initEngine(BatchSlot& slot) {
    if (slot.engineReady) {
        return;
    }
    try {
        const std::string& head = m_report.head();
        slot.engine.Init(&m_report, static_cast<std::int32_t>(m_report.format()), head.data(),
                         static_cast<std::int64_t>(head.size()),
                         m_direction == TextDirection::RightToLeft);
    } catch (const ConvertError&) {
        std::string text;
        slot.engine.GetErrorText(text);
        raise(-1, text);
    }
    slot.engineReady = true;
}

void ExcelFileDriver::startBatch(BatchSlot& slot, std::int32_t first, std::int32_t size,
                                 const CarriedState& from) {
    slot.first = first;
    slot.last = first + size - 1;
    slot.layout = m_layoutState.first;
    slot.useFirstPage = from.useFirstPage;
    slot.frameEngineAllowed = from.frameEngineAllowed;
    slot.failure = nullptr;
    slot.cancelled = false;
    slot.regather = false;
    slot.steps.clear();
    slot.made.ready = false;
}

// Runs on the batch's worker when batches are converted at once: it touches nothing but the
// slot and reads the options.
void ExcelFileDriver::runEngine(BatchSlot& slot, OutputKind kind, std::string* steps) {
    slot.output = nullptr;
    slot.textLength = 0;
    slot.columns = 0;
    slot.records = 0;
    const bool delimited = kind == OutputKind::Delimited;
    const bool excel = kind == OutputKind::Excel;
    slot.outputPages.assign(slot.pageList.size(), tagOutputPageInfo{});
    slot.batchInfo = tagOutputBatchInfo{};
    slot.batchInfo.pages = slot.outputPages.data();
    std::uint8_t colour = excel ? (m_options.colour ? 1 : 0) : (delimited ? 0 : 1);
    const bool lastBatch = slot.last == m_pageCount;
    slot.driverFlag = slot.useFirstPage;
    slot.engine.setFrameEngineAllowed(slot.frameEngineAllowed);
    slot.engine.GetCSVOutput104(
        slot.buffer.data(), slot.batchLength, slot.pageOffsets.data(),
        static_cast<std::int32_t>(slot.pageOffsets.size()), &slot.output, &slot.textLength,
        &slot.columns, &slot.records,
        delimited                                    ? kOutputDelimited
        : kind == OutputKind::SpreadsheetMl || excel ? kOutputRecordsSml
                                                     : kOutputRecords,
        &colour, delimited || excel ? m_options.font : true, &slot.batchInfo, m_options.markPages,
        !delimited || !slot.firstPrepended, !delimited || !slot.lastAppended, &slot.driverFlag,
        m_options.engineNumber, m_options.headerFooterRemoval, slot.first - 1, lastBatch,
        slot.first == 1 && lastBatch && !slot.firstPrepended && !slot.lastAppended, false, steps);
}

void ExcelFileDriver::convertOnWorker(BatchSlot& slot, OutputKind kind, std::string* steps) {
    if (cancelRequested()) {
        slot.cancelled = true;
    } else if (!readBatchText(slot)) {
        slot.regather = true;
    } else if (cancelRequested()) {
        slot.cancelled = true;
    } else {
        try {
            runEngine(slot, kind, steps);
        } catch (...) {
            slot.failure = std::current_exception();
        }
    }
    // A request that came while the engine ran spares the rest of the batch's work.
    slot.cancelled = slot.cancelled || cancelRequested();
    const ConvertedBatch batch{slot.first,        slot.firstPrepended, slot.lastAppended,
                               &slot.outputPages, &slot.batchInfo,     slot.columns,
                               slot.records,      slot.ordinal};
    if (slot.cancelled || slot.failure || slot.regather) {
        m_making.unmade(batch);
    } else if (kind == OutputKind::SpreadsheetMl) {
        m_making.makeSpreadsheetRows(batch, slot.made);
    } else if (kind == OutputKind::WebArchive) {
        m_making.makeArchiveTables(batch, slot.made);
    } else if (kind == OutputKind::Excel) {
        m_making.makeWorkbookRows(batch, slot.made);
    }
}

// Turns the failure in flight into the conversion's failure.
void ExcelFileDriver::raiseBatchFailure(BatchSlot& slot) {
    try {
        throw;
    } catch (const ConversionError&) {
        throw;
    } catch (const ConvertError& error) {
        raiseEngineFailure(slot.engine, error, slot.first, slot.last);
    } catch (const ReportError& error) {
        raiseReported(error.code());
    } catch (const std::exception& error) {
        raise(-1, bugRequest("Tabulan failed to convert your report because of a bug of "
                             "conversion engine.") +
                      "<br>Information for vender:" + error.what());
    } catch (...) {
        raise(-1, bugRequest("Tabulan failed to convert your report because of a bug of "
                             "conversion engine.") +
                      "Information for vender:Format: Delimited");
    }
}

void ExcelFileDriver::convertBatch(BatchSlot& slot, OutputKind kind) {
    try {
        m_report.CheckPageRange(slot.first, slot.last);
        GatherBatchText(slot);
        if (cancelRequested()) {
            raise(kErrCancelled);
        }
        step("FL_Convert_GetCSVOutput104");
        step("FL1)Please send the file to " + supportAddress() + ": " + m_report.reportPath());
        runEngine(slot, kind, m_options.stepBuffer);
    } catch (...) {
        raiseBatchFailure(slot);
    }
    finishBatch(slot, kind);
}

// Writes a converted batch and passes its state on to the next batch.
void ExcelFileDriver::finishBatch(BatchSlot& slot, OutputKind kind) {
    writeBatch(slot, kind);
    // A batch can only turn either off. One converted from a state that proved too open, whose
    // result did not depend on it, must not turn it on again.
    m_carried.useFirstPage = std::min(m_carried.useFirstPage, slot.driverFlag);
    m_carried.frameEngineAllowed = m_carried.frameEngineAllowed && slot.engine.frameEngineAllowed();
    // The workbook writer reports each page it wrote.
    if (kind != OutputKind::Excel) {
        reportProgress(slot.last);
    }
}

// One batch after the other, from first on.
void ExcelFileDriver::convertBatches(std::int32_t first, OutputKind kind) {
    BatchSlot& slot = *m_slots.front();
    for (;;) {
        if (kind == OutputKind::Excel) {
            step("FL_Excel2000_Loop_Start");
        }
        const std::int32_t size =
            GetNextBatchSize(m_source, m_options.lastPage, first, m_layoutState,
                             m_options.pageByPage, m_options.sameLayoutBatches);
        if (size == 0) {
            return;
        }
        startBatch(slot, first, size, m_carried);
        convertBatch(slot, kind);
        first = slot.last + 1;
    }
}

std::int64_t ExcelFileDriver::pageBytes(std::int32_t first, std::int32_t count) const {
    std::int64_t bytes = 0;
    for (std::int32_t p = first; p < first + count; ++p) {
        bytes += m_report.pageTable()[static_cast<std::size_t>(p - 1)].length;
    }
    return bytes;
}

// Cuts the batches ahead, at most room of them in all, until the range is planned or cutting
// fails; a failure leaves the state as it was before that batch.
void ExcelFileDriver::cutBatchesAhead(std::deque<CutBatch>& cut, std::int32_t& first,
                                      std::size_t room, bool& planned, bool& stalled) {
    while (cut.size() < room) {
        CutBatch next{first, 0, m_layoutState, {}};
        try {
            next.size = GetNextBatchSize(m_source, m_options.lastPage, first, m_layoutState,
                                         m_options.pageByPage, m_options.sameLayoutBatches);
        } catch (...) {
            m_layoutState = next.before;
            stalled = true;
            return;
        }
        if (next.size == 0) {
            planned = true;
            return;
        }
        next.layout = m_layoutState.first;
        first += next.size;
        cut.push_back(std::move(next));
    }
}

// Writes a batch converted on a worker in its turn, or converts it again here when the state it
// assumed proved wrong and mattered; stopAll ends the other workers before a failure leaves.
void ExcelFileDriver::writeInTurn(BatchSlot& slot, OutputKind kind,
                                  const std::function<void()>& stopAll) {
    const bool pageOneDiffers = slot.useFirstPage != m_carried.useFirstPage;
    const bool frameRoadDiffers = slot.frameEngineAllowed != m_carried.frameEngineAllowed;
    if (slot.regather || (pageOneDiffers && slot.firstPrepended) ||
        (frameRoadDiffers && (slot.failure || slot.engine.frameRoadTried()))) {
        // The layout the batch was cut with still holds: only the carried state changes.
        const FirstRowLayout layout = slot.layout;
        startBatch(slot, slot.first, slot.last - slot.first + 1, m_carried);
        slot.layout = layout;
        try {
            convertBatch(slot, kind);
        } catch (...) {
            stopAll();
            throw;
        }
        return;
    }
    step("FL_Convert_GetCSVOutput104");
    step("FL1)Please send the file to " + supportAddress() + ": " + m_report.reportPath());
    if (m_options.stepBuffer != nullptr) {
        *m_options.stepBuffer = slot.steps;
    }
    if (slot.failure) {
        try {
            std::rethrow_exception(slot.failure);
        } catch (...) {
            stopAll();
            raiseBatchFailure(slot);
        }
    }
    finishBatch(slot, kind);
}

std::unique_ptr<BatchSlot> ExcelFileDriver::takeSlot(BatchSlot& slot) {
    const auto it = std::find_if(m_slots.begin(), m_slots.end(),
                                 [&slot](const auto& held) { return held.get() == &slot; });
    std::unique_ptr<BatchSlot> taken = std::move(*it);
    m_slots.erase(it);
    return taken;
}

void ExcelFileDriver::releaseInBackground(std::vector<std::unique_ptr<BatchSlot>> slots) {
    if (!slots.empty()) {
        m_releasing.free(std::move(slots));
    }
}

// A slot made ready for a cut batch; false when something failed on the way.
bool ExcelFileDriver::readySlot(BatchSlot& slot, const CutBatch& next) {
    try {
        initEngine(slot);
        // The batches ahead may still change the state: assume they do not.
        startBatch(slot, next.first, next.size, m_carried);
        slot.layout = next.layout;
        m_report.CheckPageRange(slot.first, slot.last);
        listBatchPages(slot);
        keepFirstPageText(slot);
        return true;
    } catch (...) {
        return false;
    }
}

// Until the oldest batch in flight is converted, or until fewer than running workers convert
// when another batch could start; true when the oldest is converted.
bool ExcelFileDriver::waitForOldest(const BatchSlot& oldest, std::size_t running) {
    std::unique_lock lock(m_endMutex);
    m_workerEnded.wait(lock, [&] {
        return oldest.converted || static_cast<std::size_t>(m_converting.load()) < running;
    });
    return oldest.converted;
}

// A slot for the next batch: the last one idle, else a new one.
BatchSlot& ExcelFileDriver::idleSlot(std::vector<BatchSlot*>& idle) {
    if (idle.empty()) {
        m_slots.push_back(std::make_unique<BatchSlot>());
        idle.push_back(m_slots.back().get());
    }
    return *idle.back();
}

void ExcelFileDriver::launchWorker(BatchSlot& slot, OutputKind kind, std::string* steps) {
    m_converting.fetch_add(1);
    {
        const std::lock_guard lock(m_endMutex);
        slot.converted = false;
    }
    try {
        slot.worker = StartThread([this, &slot, kind, steps] {
            convertOnWorker(slot, kind, steps != nullptr ? &slot.steps : nullptr);
            const std::lock_guard lock(m_endMutex);
            m_converting.fetch_sub(1);
            slot.converted = true;
            m_workerEnded.notify_all();
        });
    } catch (...) {
        m_converting.fetch_sub(1);
        throw;
    }
}

// Several batches at once, each on a worker and an engine of its own; the writer takes them in
// batch order. The calling thread cuts the batches and each worker gathers its own batch's text.
// A core whose batch is done starts the next one while an older batch still converts, so that
// one slow batch does not leave the others' cores idle until it is written.
// A batch converted before the batch ahead of it was done assumed that batch's state (page 1 as
// a reference page, the frame road): when the assumption proves wrong and mattered, the batch is
// converted again from the right state. A failure while cutting or starting a batch waits for
// the batches ahead, then the one-by-one loop meets it again in its place; a batch its worker
// could not gather is gathered again in its turn. Batches longer than a batch run at most one a
// thread, as the memory left was weighed for.
void ExcelFileDriver::convertBatchesAtOnce(OutputKind kind) {
    const auto threads = static_cast<std::size_t>(m_threads);
    // Once every batch left can start, they all start, up to a quarter more than there are
    // threads: a last round of few batches shares every core instead of running alone for a
    // whole batch; each batch beyond the threads costs an engine's memory anew.
    const std::size_t mostAtOnce = threads + std::max<std::size_t>(threads / 4, 1);
    // Batches converted and waiting for their turn to be written keep their engine's memory, a
    // workbook's batches their sheet rows too: no more of those are held than run at once.
    const std::size_t mostHeld = std::max(mostAtOnce, threads + threads / 2);
    std::deque<CutBatch> cut;
    std::deque<BatchSlot*> inFlight;
    std::vector<BatchSlot*> idle(m_slots.size());
    std::transform(m_slots.rbegin(), m_slots.rend(), idle.begin(),
                   [](const auto& slot) { return slot.get(); });
    std::vector<std::unique_ptr<BatchSlot>> released;
    std::string* const steps = m_options.stepBuffer;
    const std::function<void()> stopAll = [&] {
        m_making.close();
        for (BatchSlot* slot : inFlight) {
            slot->wait();
        }
    };
    std::int32_t first = m_options.firstPage;  // of the next batch to cut
    std::int32_t ordinal = 0;
    bool planned = false;
    bool stalled = false;
    for (;;) {
        if (!planned && !stalled) {
            cutBatchesAhead(cut, first, mostHeld - std::min(mostHeld, inFlight.size()), planned,
                            stalled);
        }
        const auto running = static_cast<std::size_t>(planned ? mostAtOnce : threads);
        const std::size_t held = kind == OutputKind::Excel ? running : mostHeld;
        bool largeWaits = false;
        while (!cut.empty() && inFlight.size() < held &&
               static_cast<std::size_t>(m_converting.load()) < running) {
            const CutBatch& next = cut.front();
            const bool large = pageBytes(next.first, next.size) > kMaxBatchBytes;
            if (large && CountLarge(inFlight) >= threads) {
                largeWaits = true;
                break;
            }
            BatchSlot& slot = idleSlot(idle);
            if (!readySlot(slot, next)) {
                // As if the cutting had stopped here.
                m_layoutState = next.before;
                first = next.first;
                cut.clear();
                stalled = true;
                break;
            }
            if (cancelRequested()) {
                stopAll();
                raise(kErrCancelled);
            }
            cut.pop_front();
            slot.large = large;
            idle.pop_back();
            inFlight.push_back(&slot);
            slot.ordinal = ordinal++;
            launchWorker(slot, kind, steps);
        }
        if (inFlight.empty()) {
            break;
        }
        BatchSlot& slot = *inFlight.front();
        const bool moreToStart = !stalled && !largeWaits && (!cut.empty() || !planned);
        if (!waitForOldest(slot, moreToStart && inFlight.size() < held ? running : 0)) {
            continue;
        }
        slot.wait();
        inFlight.pop_front();
        // The one-by-one loop looks at the cancel request before every batch.
        if (slot.cancelled || cancelRequested()) {
            stopAll();
            raise(kErrCancelled);
        }
        if (kind == OutputKind::Excel) {
            step("FL_Excel2000_Loop_Start");
        }
        if (planned && cut.empty()) {
            spreadPlacing(kind);
        }
        writeInTurn(slot, kind, stopAll);
        // No batch starts any more: the slot's memory goes while the writing ends. The workbook
        // writer may still read what a slot holds.
        if (planned && cut.empty() && !stalled && kind != OutputKind::Excel) {
            released.push_back(takeSlot(slot));
        } else {
            idle.push_back(&slot);
        }
    }
    m_making.close();
    releaseInBackground(std::move(released));
    if (stalled) {
        convertBatches(first, kind);
    } else if (kind == OutputKind::Excel) {
        step("FL_Excel2000_Loop_Start");
    }
}

}  // namespace paginor::detail
