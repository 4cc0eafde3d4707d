/*
 * Makes a converted batch's output on a worker, for the writer to place, as SpreadsheetML rows,
 * web archive tables or workbook rows, and marks it ready only when nothing but placing is left.
 * All three makers share one conventions chain: setWorkbook or setConventions starts it, each
 * batch tells it the conventions its own cells decide, and the batch is made with what the chain
 * gives for the batches before it. When the chain gives nothing, a spreadsheet or archive build
 * throws, or archive tables need images, ready is not set.
 */
#include "convert/worker_making.h"

#include "convert/export_conventions.h"

namespace paginor {

void WorkerMaking::setWorkbook(ExcelApplication& application, const ExcelWriterOptions& options) {
    m_excel = &application;
    m_excelOptions = options;
    // The copy drops the writer's callbacks, leaving them to the writer alone; the chain then
    // starts from the conventions these options imply.
    m_excelOptions.activityStamp = nullptr;
    m_excelOptions.step = nullptr;
    m_excelOptions.pageWritten = nullptr;
    m_excelOptions.fetchLinkedFile = nullptr;
    m_chain.start(CExcelWriter::StartingConventions(m_excelOptions));
}

void WorkerMaking::setConventions(const tagCellDetectOptions& decided) {
    m_conventions = decided;
    m_chain.start(decided);
}

void WorkerMaking::unmade(const ConvertedBatch& batch) {
    m_chain.untold(batch.ordinal);
}

// The batch learns the number and date conventions from its own records, exactly as the writer
// would, and is made with those the batches before it decided.
void WorkerMaking::makeSpreadsheetRows(const ConvertedBatch& batch, MadeOutput& made) {
    const auto pages = static_cast<std::int32_t>(batch.pages->size());
    // Learning works on a copy, so m_conventions stays as setConventions left it for every batch.
    tagCellDetectOptions own = m_conventions;
    CSpreadsheetMLWriter::LearnConventions(own, batch.firstPrepended, batch.lastAppended, pages,
                                           batch.pages->data(), batch.records);
    // Told before asking, so the chain holds this batch's conventions even when the batch itself
    // is left unmade below.
    m_chain.tell(batch.ordinal, own);
    const std::optional<tagCellDetectOptions> before = m_chain.before(batch.ordinal);
    if (!before) {
        return;
    }
    const SpreadsheetMLCellSettings settings{m_report.codePage(), m_options.noNumberDetection,
                                             m_options.textFormatDetection,
                                             static_cast<std::int32_t>(m_report.format())};
    try {
        // Made with both the conventions before the batch and those holding after it, folded from
        // this batch's own.
        CSpreadsheetMLWriter::MakeBatch(settings, *before, FoldConventions(*before, own),
                                        batch.first, batch.firstPrepended, batch.lastAppended,
                                        pages, batch.columns, batch.pages->data(), batch.records,
                                        made.rows);
        made.ready = true;
    } catch (...) {
        // A failed build drops partial rows and does not set ready, so the writer makes the batch
        // itself.
        made.rows = SpreadsheetMLBatch{};
    }
}

// Tables whose images are to be fetched are left to the writer, which alone may download.
void WorkerMaking::makeArchiveTables(const ConvertedBatch& batch, MadeOutput& made) {
    const ArchiveCellSettings settings{
        m_report.codePage(), ArchiveSeparatorMode(m_conventions, m_options.decimalCommaMode),
        m_conventions, m_options.images, m_report.baseFolder()};
    const auto pages = static_cast<std::int32_t>(batch.pages->size());
    if (WorkbookArchive::NeedsImages(settings, batch.firstPrepended, batch.lastAppended, pages,
                                     *batch.info, batch.records)) {
        return;
    }
    try {
        WorkbookArchive::MakeBatch(settings, batch.firstPrepended, batch.lastAppended, pages,
                                   batch.columns, *batch.info, batch.records, nullptr, made.tables);
        made.ready = true;
    } catch (...) {
        made.tables = ArchiveBatch{};
    }
}

// The batch learns the number and date conventions from its own records, as the writer would,
// and is made with those the batches before it decided.
void WorkerMaking::makeWorkbookRows(const ConvertedBatch& batch, MadeOutput& made) {
    const auto pages = static_cast<std::int32_t>(batch.pages->size());
    // Unlike the SpreadsheetML path, learning starts from the workbook writer's starting
    // conventions, not from m_conventions.
    const tagCellDetectOptions own = CExcelWriter::LearnConventions(
        CExcelWriter::StartingConventions(m_excelOptions), batch.firstPrepended, batch.lastAppended,
        pages, batch.pages->data(), batch.records);
    m_chain.tell(batch.ordinal, own);
    const std::optional<tagCellDetectOptions> before = m_chain.before(batch.ordinal);
    // MakeBatch runs only when the chain gave conventions for the earlier batches; its result
    // decides ready.
    made.ready = before && CExcelWriter::MakeBatch(*m_excel, m_report, m_excelOptions, *before,
                                                   FoldConventions(*before, own), batch.first,
                                                   batch.firstPrepended, batch.lastAppended, pages,
                                                   batch.columns, batch.pages->data(), *batch.info,
                                                   batch.records, made.workbookRows);
}

}  // namespace paginor
