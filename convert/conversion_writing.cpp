#include "convert/conversion_driver_internal.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>

#include "convert/export_conventions.h"
#include "convert/joined_at_end.h"
#include "platform/user_info.h"

namespace paginor::detail {

namespace {

constexpr std::string_view kXmlFailure =
    "Tabulan failed to generate XML report due to a fatal bug.";

constexpr std::uint16_t kLangSpanish = 0x0A;
constexpr std::uint16_t kLangItalian = 0x10;

}  // namespace

void ExcelFileDriver::writeBatch(BatchSlot& slot, OutputKind kind) {
    const void* const output = slot.output;
    const std::int64_t textLength = slot.textLength;
    const std::int32_t columns = slot.columns;
    const std::int32_t records = slot.records;
    if (kind == OutputKind::Excel) {
        m_excelWriter->WriteBatch(slot.first, slot.firstPrepended, slot.lastAppended,
                                  static_cast<std::int32_t>(slot.outputPages.size()), columns,
                                  slot.outputPages.data(), slot.batchInfo, records,
                                  slot.made.ready ? &slot.made.workbookRows : nullptr);
        // The workbook holds the rows as long as it needs them.
        slot.made.workbookRows = ExcelMadeBatch{};
        return;
    }
    if (kind == OutputKind::Delimited) {
        if (output != nullptr && textLength > 0) {
            writeFile({static_cast<const char*>(output), static_cast<std::size_t>(textLength)});
        }
        return;
    }
    try {
        if (kind == OutputKind::WebArchive) {
            ensureArchive();
            if (slot.made.ready) {
                m_archive->WriteBatch(std::move(slot.made.tables), m_options.activityStamp);
                slot.made.tables = m_archive->TakePlacedBatch();
                return;
            }
            m_archive->WriteSheetTable(slot.firstPrepended, slot.lastAppended,
                                       static_cast<std::int32_t>(slot.outputPages.size()), columns,
                                       slot.batchInfo, m_options.activityStamp, records,
                                       m_options.images);
            return;
        }
        ensureWriter();
        // Rows made with conventions the batches before did not decide are made again.
        if (slot.made.ready && m_writer->Accepts(slot.made.rows)) {
            m_writer->WriteBatch(std::move(slot.made.rows), m_options.activityStamp);
            slot.made.rows = m_writer->TakePlacedBatch();
            return;
        }
        m_writer->WriteTable(slot.first, slot.firstPrepended, slot.lastAppended,
                             static_cast<std::int32_t>(slot.outputPages.size()), columns,
                             slot.outputPages.data(), m_options.activityStamp, records);
    } catch (const SpillFileError& error) {
        raiseSpillProblem(error);
    } catch (const std::exception& error) {
        raise(-1, bugRequest(kXmlFailure) + "<br>Information for vender:" + error.what());
    } catch (...) {
        raise(-1, bugRequest(kXmlFailure) + "Information for vender:Format: Delimited");
    }
}

void ExcelFileDriver::ensureWriter() {
    if (!m_writer) {
        m_writer = std::make_unique<CSpreadsheetMLWriter>(
            m_report.codePage(), m_options.noNumberDetection, m_options.textFormatDetection,
            static_cast<std::int32_t>(m_report.format()));
        m_writer->SetConventions(m_conventions);
        m_writer->PlaceOnThreads(placingThreads());
    }
}

// Placing a batch takes a fraction of converting it: half the threads keep up with the batches,
// and each batch placed holds its text until it is in the temporary file.
std::int32_t ExcelFileDriver::placingThreads() const {
    return m_threads > 1 ? std::max(2, m_threads / 2) : 1;
}

// Once the threads converting the last batches leave cores idle, the batches written from then
// on are placed on them.
void ExcelFileDriver::spreadPlacing(OutputKind kind) {
    const std::int32_t idle = m_threads - m_converting.load();
    if (kind == OutputKind::SpreadsheetMl && m_writer) {
        m_writer->SpreadPlacing(idle);
    } else if (kind == OutputKind::WebArchive && m_archive) {
        m_archive->SpreadPlacing(idle);
    }
}

void ExcelFileDriver::ensureArchive() {
    if (!m_archive) {
        m_archive = std::make_unique<WorkbookArchive>(
            m_report, ArchiveSeparatorMode(m_conventions, m_options.decimalCommaMode),
            m_conventions);
        m_archive->PlaceOnThreads(placingThreads());
    }
}

// The kernel copies the workbook's temporary file into the output, a cancel request heard between
// pieces; the disk writes each stretch while the next is copied, so that the sync at the end finds
// little left to write.
void ExcelFileDriver::copyIntoFile(const ScratchFile& file, std::int64_t offset,
                                   std::int64_t length) {
    constexpr std::int64_t kCopyPiece = std::int64_t{64} << 20;
    // A start of writing to the disk costs as much for a small stretch as for a large one.
    constexpr std::int64_t kWritebackStretch = std::int64_t{32} << 20;
    for (std::int64_t done = 0; done < length;) {
        checkCancel();
        const std::int64_t size = std::min(length - done, kCopyPiece);
        if (!m_file->copyFrom(file, offset + done, size)) {
            raiseFileProblem(m_file->errorNumber(), "OtEFOp2");
        }
        m_copiedSinceWriteback += size;
        if (m_copiedSinceWriteback >= kWritebackStretch) {
            m_file->startWriteback();
            m_copiedSinceWriteback = 0;
        }
        done += size;
    }
}

void ExcelFileDriver::reportProgress(std::int32_t last) {
    const std::int64_t done = std::int64_t{last} - m_options.firstPage + 1;
    const std::int64_t total = std::int64_t{m_options.lastPage} - m_options.firstPage + 1;
    const auto percent = static_cast<std::int32_t>(done * 1000 / total / 10);
    m_highestProgress = std::max(m_highestProgress, percent);
    if (m_options.progress != nullptr) {
        *m_options.progress = m_highestProgress;
    }
    stamp();
    if (m_options.mainWindowProgress) {
        m_options.mainWindowProgress(m_highestProgress);
    }
}

void ExcelFileDriver::writeFile(std::string_view data) {
    // The long final writes of the workbook kinds stop at a cancel request as well.
    checkCancel();
    if (!m_file->write(data)) {
        raiseFileProblem(m_file->errorNumber(), "OtEFOp2");
    }
}

void ExcelFileDriver::raiseFileProblem(int errorNumber, std::string_view tag) {
    raise(-1, FileProblem(m_outputPath, errorNumber) + " [" + std::string(tag) + "]");
}

// The disk failed the workbook's temporary file: no fault of the program or the report.
void ExcelFileDriver::raiseSpillProblem(const SpillFileError& error) {
    raise(-1, std::string(error.what()) + " [OtEFOp2]");
}

// Writes SpreadsheetML or the web archive: a temporary file's failure is the disk's, any other
// failure a bug of the writer.
void ExcelFileDriver::writeXmlWorkbook(const std::function<void()>& write) {
    try {
        write();
    } catch (const ConversionError&) {
        throw;
    } catch (const SpillFileError& error) {
        raiseSpillProblem(error);
    } catch (const std::exception& error) {
        raise(-1, bugRequest(kXmlFailure) + "<br>Information for vender:" + error.what());
    }
}

// What the workbook writer kept goes while the file is made durable; the thread ends with this
// function.
void ExcelFileDriver::finish(OutputKind kind) {
    JoinedAtEnd freeing;
    const bool rightToLeft = m_sheetRightToLeft;
    const SpillCopy copy = [this](const ScratchFile& file, std::int64_t offset,
                                  std::int64_t length) { copyIntoFile(file, offset, length); };
    if (kind == OutputKind::SpreadsheetMl) {
        const std::time_t now = std::time(nullptr);
        std::tm created{};
        localtime_r(&now, &created);
        writeXmlWorkbook([&] {
            ensureWriter();
            m_writer->WriteWorkbook([this](std::string_view piece) { writeFile(piece); },
                                    rightToLeft, created, &copy);
        });
        freeing.free(std::move(m_writer));
    }
    if (kind == OutputKind::WebArchive) {
        writeXmlWorkbook([&] {
            ensureArchive();
            m_archive->SetRightToLeft(rightToLeft);
            m_archive->WriteWorkbook([this](std::string_view piece) { writeFile(piece); },
                                     m_options.password.has_value(), &copy);
        });
        freeing.free(std::move(m_archive));
    }
    if (m_options.mainWindowProgress) {
        m_options.mainWindowProgress(0);
    }
    // Once the file is on the disk is the last moment a cancel request can keep the target as
    // it was.
    if (!m_file->commit([this] { return !cancelRequested(); })) {
        if (m_file->error().empty()) {
            raise(kErrCancelled);
        }
        raiseFileProblem(m_file->errorNumber(), "OtEFOp2");
    }
}

void ExcelFileDriver::startExcel() {
    ExcelWriterOptions writer;
    writer.firstPage = m_options.firstPage;
    writer.lastPage = m_options.lastPage;
    writer.colour = m_options.colour;
    writer.font = m_options.font;
    writer.noNumberDetection = m_options.noNumberDetection;
    writer.textFormatDetection = m_options.textFormatDetection;
    writer.markPages = m_options.markPages;
    writer.images = m_options.images;
    writer.mergeSpannedCells = m_options.mergeSpannedCells;
    writer.decimalCommaMode = m_options.decimalCommaMode;
    const std::uint16_t language = userDefaultLangId() & 0x3FF;
    writer.spanishOrItalian =
        m_options.decimalCommaMode == 0 && (language == kLangSpanish || language == kLangItalian);
    writer.conventions = m_conventions;
    writer.rowsDeletedAtTop = m_options.rowsDeletedAtTop;
    writer.rowsDeletedAtBottom = m_options.rowsDeletedAtBottom;
    writer.password = m_options.password;
    writer.rightToLeft = m_sheetRightToLeft;
    writer.html = m_html;
    writer.baseFolder = m_report.baseFolder();
    writer.cancel = m_options.cancel;
    writer.activityStamp = m_options.activityStamp;
    writer.step = [this](std::string_view name) { step(name); };
    writer.pageWritten = [this](std::int32_t page) { reportProgress(page); };
    writer.fetchLinkedFile = [this](std::string_view link) {
        std::string path;
        try {
            m_report.FetchLinkedFile(link.data(), static_cast<std::int64_t>(link.size()), path);
        } catch (const std::exception&) {
            path.clear();
        }
        return path;
    };
    m_making.setWorkbook(*m_excel, writer);
    m_excel->SetWorkerThreads(m_threads);
    m_excelWriter = std::make_unique<CExcelWriter>(m_report, *m_excel, std::move(writer));
    step("FL_Excel2000_Start");
    std::int32_t rowsPerWorksheet = m_options.rowsPerWorksheet;
    m_excelWriter->Start(m_outputPath, rowsPerWorksheet, m_options.savedAs2007);
}

// A cancel request stops the save, and the workbook takes the target's name only when none
// came meanwhile.
void ExcelFileDriver::saveWorkbook() {
    if (!m_excelWriter->Finish(m_outputPath)) {
        raise(kErrCancelled);
    }
}

}  // namespace paginor::detail
