#pragma once

// The driver of one conversion, shared by the files that hold its parts: the export's entry and
// checks, the batch scheduler, and the writing of each output kind.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/batch_slot.h"
#include "convert/conversion_driver.h"
#include "convert/convert_engine.h"
#include "convert/joined_at_end.h"
#include "convert/worker_making.h"
#include "convert/write/cell_value.h"
#include "convert/write/excel_writer.h"
#include "convert/write/spill_file.h"
#include "convert/write/spreadsheet_ml.h"
#include "convert/write/workbook_archive.h"
#include "core/report_core.h"
#include "platform/replacing_file.h"
#include "platform/scratch_file.h"

namespace paginor::detail {

enum class OutputKind { Excel, Delimited, WebArchive, SpreadsheetMl };

// A batch cut ahead of its start, with the cutting state before it.
struct CutBatch {
    std::int32_t first = 0;
    std::int32_t size = 0;
    BatchLayoutState before;
    FirstRowLayout layout;
};

// One conversion: the batch loop over the page range and everything it keeps across batches.
class ExcelFileDriver {
public:
    ExcelFileDriver(CReportCore& report, const ExcelOutputOptions& options)
        : m_report(report), m_options(options), m_making(report, options) {}
    ExcelFileDriver(const ExcelFileDriver&) = delete;
    ExcelFileDriver& operator=(const ExcelFileDriver&) = delete;
    ~ExcelFileDriver() { m_making.close(); }

    std::int32_t run();

private:
    [[noreturn]] void raise(std::int32_t code, std::string ownText = {});
    [[noreturn]] void raiseReported(std::int32_t code);
    void step(std::string_view name);
    void stamp();
    TextDirection effectiveDirection() const;
    void checkRange();
    void checkPageMemory();
    OutputKind chooseOutputKind();
    [[noreturn]] void RaiseExcelUnavailable();
    FirstRowLayout GetPageFirstRowWidths(std::int32_t page);
    [[noreturn]] void raiseLayoutFailure(std::int32_t page, std::int32_t code, bool cut);
    bool pageHoldsTable(const tagPageInfo& info) const;
    FirstRowLayout pageLayout(std::int32_t page);
    void readLayoutsAhead(std::int32_t first);
    std::int32_t openLayouts(std::int32_t first);
    bool layoutsAhead() const { return m_threads > 1 && m_html; }
    void keepLayout(std::int32_t page, std::string_view text);
    const FirstRowLayout& cachedLayout(std::int32_t page, std::optional<FirstRowLayout>& cache);
    bool joinsBatch(std::int32_t page, std::optional<FirstRowLayout>& cache, const BatchSlot& slot);
    void listBatchPages(BatchSlot& slot);
    bool sizeBatchText(BatchSlot& slot) const;
    void GatherBatchText(BatchSlot& slot);
    void appendPage(BatchSlot& slot, std::int32_t page);
    void placePage(BatchSlot& slot, std::string_view text) const;
    void keepFirstPageText(BatchSlot& slot);
    bool readBatchText(BatchSlot& slot) const;
    bool cancelRequested() const;
    void initEngine(BatchSlot& slot);
    void startBatch(BatchSlot& slot, std::int32_t first, std::int32_t size,
                    const CarriedState& from);
    void runEngine(BatchSlot& slot, OutputKind kind, std::string* steps);
    void convertOnWorker(BatchSlot& slot, OutputKind kind, std::string* steps);

    [[noreturn]] void raiseBatchFailure(BatchSlot& slot);
    void convertBatch(BatchSlot& slot, OutputKind kind);
    void convertBatches(std::int32_t first, OutputKind kind);
    void convertBatchesAtOnce(OutputKind kind);
    void cutBatchesAhead(std::deque<CutBatch>& cut, std::int32_t& first, std::size_t room,
                         bool& planned, bool& stalled);
    void writeInTurn(BatchSlot& slot, OutputKind kind, const std::function<void()>& stopAll);
    std::int64_t pageBytes(std::int32_t first, std::int32_t count) const;
    void writeXmlWorkbook(const std::function<void()>& write);
    void finishBatch(BatchSlot& slot, OutputKind kind);
    void writeBatch(BatchSlot& slot, OutputKind kind);
    void ensureWriter();
    void ensureArchive();
    void spreadPlacing(OutputKind kind);
    std::unique_ptr<BatchSlot> takeSlot(BatchSlot& slot);
    // The engines and texts of finished batches go on a thread of their own.
    void releaseInBackground(std::vector<std::unique_ptr<BatchSlot>> slots);
    bool readySlot(BatchSlot& slot, const CutBatch& next);
    void launchWorker(BatchSlot& slot, OutputKind kind, std::string* steps);
    bool waitForOldest(const BatchSlot& oldest, std::size_t running);
    BatchSlot& idleSlot(std::vector<BatchSlot*>& idle);
    std::int32_t placingThreads() const;
    void copyIntoFile(const ScratchFile& file, std::int64_t offset, std::int64_t length);
    void reportProgress(std::int32_t last);
    [[noreturn]] void raiseEngineFailure(const CConvertEngine& engine, const ConvertError& error,
                                         std::int32_t first, std::int32_t last);
    std::string bugRequest(std::string_view opening) const;
    void writeFile(std::string_view data);
    [[noreturn]] void raiseFileProblem(int errorNumber, std::string_view tag);
    [[noreturn]] void raiseSpillProblem(const SpillFileError& error);
    void checkOutputPlace();
    void checkCancel();
    void finish(OutputKind kind);
    void startExcel();
    void saveWorkbook();
    void runBatches(OutputKind kind);
    void decideConventions();

    CReportCore& m_report;
    const ExcelOutputOptions& m_options;
    bool m_html = true;
    std::int32_t m_pageCount = 0;
    TextDirection m_direction = TextDirection::NotStated;
    bool m_sheetRightToLeft = false;
    std::unique_ptr<ReplacingFile> m_file;
    std::unique_ptr<CSpreadsheetMLWriter> m_writer;
    std::unique_ptr<WorkbookArchive> m_archive;
    std::unique_ptr<ExcelApplication> m_excel;
    std::unique_ptr<CExcelWriter> m_excelWriter;
    std::string m_outputPath;
    // The number and date conventions of the whole export, decided before any cell is typed.
    tagCellDetectOptions m_conventions;

    BatchSource m_source;
    BatchLayoutState m_layoutState;
    CarriedState m_carried;
    bool m_useLastPage = false;
    std::optional<FirstRowLayout> m_firstPageLayout;
    std::optional<FirstRowLayout> m_lastPageLayout;
    std::optional<std::string> m_firstPageText;
    std::int32_t m_highestProgress = 2;
    std::int64_t m_copiedSinceWriteback = 0;  // into the output since the disk was last asked
    std::int32_t m_threads = 1;
    std::atomic<std::int32_t> m_converting{0};  // workers still converting their batch
    // A worker ending its batch: m_converting falls and the slot is marked converted under it.
    std::mutex m_endMutex;
    std::condition_variable m_workerEnded;
    // First-row layouts read ahead on several threads, from m_layoutsFrom on; an empty one is
    // read again in its turn, which meets any failure in its place.
    std::int32_t m_layoutsFrom = 0;
    std::vector<std::optional<FirstRowLayout>> m_layouts;
    WorkerMaking m_making;
    // Declared last: their workers are joined before anything they read goes away.
    std::vector<std::unique_ptr<BatchSlot>> m_slots;
    // Frees the slots no batch needs any more; joined first.
    JoinedAtEnd m_releasing;
};

}  // namespace paginor::detail
