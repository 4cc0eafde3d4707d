/*
 * Drives one export of a loaded report's page range into a delimited, web archive, SpreadsheetML
 * or workbook file. run checks the range, the thread count, the text direction and each page's
 * memory need before any work. It then starts the first slot's engine, picks the output kind,
 * decides number and date conventions for every kind but delimited, and converts the batches, on
 * several slots at once when more than one thread is allowed. Failures go through raise, which
 * stores a code or text in the report and throws ConversionError with the report's text.
 * OutputToExcelFile turns any other std::exception into the same form, tagged with the last step.
 */
#include "convert/conversion_driver.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "convert/batch_slot.h"
#include "convert/conversion_driver_internal.h"
#include "convert/export_conventions.h"
#include "convert/write/excel_writer.h"
#include "convert/write/sheet_direction.h"
#include "core/env_info.h"
#include "core/report_core.h"
#include "platform/process.h"
#include "platform/replacing_file.h"
#include "platform/user_info.h"

namespace paginor {

namespace detail {

namespace {

constexpr std::int32_t kArabicCodePage = 1256;
// Compared with the primary-language bits of the user's default language id in effectiveDirection.
constexpr std::uint16_t kLangArabic = 0x01;

// Delimited text is UTF-8; the mark tells spreadsheet programs so.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A count as a user reads it: 65,530.
std::string groupedDigits(std::int64_t value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, so positions still to the left stay valid: 1234567 has 7
    // digits, a comma goes in at 4 ("1234,567"), then at 1 ("1,234,567"), then the loop ends at
    // -2.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

}  // namespace

void ExcelFileDriver::raise(std::int32_t code, std::string ownText) {
    // -1 means the message is ownText; any other code is stored and the report supplies its text.
    // Either way the thrown error carries the report's own text, so the report and the exception
    // agree.
    if (code == -1) {
        m_report.SetErrorText(std::move(ownText));
    } else {
        m_report.SetErrorCode(code);
    }
    throw ConversionError(code, m_report.GetErrorText());
}

void ExcelFileDriver::raiseReported(std::int32_t code) {
    // The thrown code is the value SetErrorCode hands back for the code it stores.
    throw ConversionError(m_report.SetErrorCode(code), m_report.GetErrorText());
}

void ExcelFileDriver::step(std::string_view name) {
    // Keeps at most stepBufferSize - 1 characters, 511 by default; a null buffer or a size of 0
    // leaves the step unrecorded.
    if (m_options.stepBuffer != nullptr && m_options.stepBufferSize > 0) {
        m_options.stepBuffer->assign(name.substr(0, m_options.stepBufferSize - 1));
    }
}

void ExcelFileDriver::stamp() {
    if (m_options.activityStamp != nullptr) {
        *m_options.activityStamp = std::time(nullptr);
    }
}

// The user's locale stands in for the system's ANSI code page: Arabic means 1256.
TextDirection ExcelFileDriver::effectiveDirection() const {
    // Order of precedence: the report's own direction, then the option, then the user's locale or
    // the report's code page. With none of these the result stays NotStated rather than left to
    // right.
    if (m_report.textDirection() != TextDirection::NotStated) {
        return m_report.textDirection();
    }
    if (m_options.textDirection != TextDirection::NotStated) {
        return m_options.textDirection;
    }
    // The low ten bits of a Windows language id hold its primary language.
    const bool arabicSystem = (userDefaultLangId() & 0x3FF) == kLangArabic;
    return arabicSystem || m_report.codePage() == kArabicCodePage ? TextDirection::RightToLeft
                                                                  : TextDirection::NotStated;
}

void ExcelFileDriver::checkRange() {
    // A state of 0 means no report is loaded.
    if (m_report.state() == 0) {
        raise(kErrReportNotLoaded);
    }
    m_pageCount = static_cast<std::int32_t>(m_report.pageTable().size());
    // Only the upper bounds are checked here: with 40 pages a last page of 41 gives "between 1 and
    // 40". CheckPageRange checks the rest, and its ReportError code is rethrown through the
    // report.
    if (m_options.firstPage > m_pageCount || m_options.lastPage > m_pageCount) {
        raise(-1, "Please input page number between 1 and " + std::to_string(m_pageCount) + " .");
    }
    // A range that yields no batch would end as an empty success.
    try {
        m_report.CheckPageRange(m_options.firstPage, m_options.lastPage);
    } catch (const ReportError& error) {
        raiseReported(error.code());
    }
}

// A page is converted whole: one too large for the memory left is refused before any work,
// instead of meeting the out-of-memory killer when its turn comes.
void ExcelFileDriver::checkPageMemory() {
    const std::vector<tagPageInfo>& table = m_report.pageTable();
    const auto length = [&table](std::int32_t page) {
        return table[static_cast<std::size_t>(page - 1)].length;
    };
    // Ties keep the earlier page, since only a strictly longer page replaces largest.
    std::int32_t largest = m_options.firstPage;
    std::vector<std::int64_t> alone;  // pages longer than a batch, each a batch of its own
    for (std::int32_t page = m_options.firstPage; page <= m_options.lastPage; ++page) {
        largest = length(page) > length(largest) ? page : largest;
        if (length(page) > kMaxBatchBytes) {
            alone.push_back(length(page));
        }
    }
    // Such batches may be converted at once, and the reference pages join every batch.
    std::int64_t text = length(largest);
    const auto together = std::min<std::size_t>(alone.size(), static_cast<std::size_t>(m_threads));
    if (together > 1) {
        std::partial_sort(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(together),
                          alone.end(), std::greater<>());
        text = 0;
        for (std::size_t i = 0; i < together; ++i) {
            text += alone[i];
        }
    }
    // The reference pages are added unless the largest page is itself one of them. A 2 MB largest
    // page plus a 1 MB first page gives 3 MB, needing 48 MB at 16 bytes per byte.
    if (m_carried.useFirstPage != 0 && largest > 1) {
        text += length(1);
    }
    if (m_useLastPage && largest < m_pageCount) {
        text += length(m_pageCount);
    }
    const std::int64_t needed = text * kMemoryPerPageByte;
    const std::int64_t available =
        m_options.availableMemory ? m_options.availableMemory() : availableMemory();
    // A negative amount means unknown memory, and the check passes.
    if (available < 0 || needed <= available) {
        return;
    }
    raise(-1, "Page " + std::to_string(largest) + " is " + groupedDigits(length(largest)) +
                  " bytes long: converting it would need about " + groupedDigits(needed) +
                  " bytes of memory, more than the " + groupedDigits(available) +
                  " bytes available. Export the pages before and after it on their own, or "
                  "free memory and try again.");
}

OutputKind ExcelFileDriver::chooseOutputKind() {
    // These three formats need no workbook application.
    switch (m_options.fileFormat) {
        case ExportFileFormat::Delimited:
            return OutputKind::Delimited;
        case ExportFileFormat::SpreadsheetMl:
            return OutputKind::SpreadsheetMl;
        case ExportFileFormat::ExcelCompatible:
            return OutputKind::WebArchive;
        case ExportFileFormat::AutoSelect:
        case ExportFileFormat::NativeExcel:
        default:
            break;
    }
    if (!IsExcelAppIdRegistered(m_options.excel)) {
        // No workbook application here: Auto Select falls back, Native Excel cannot be had.
        if (m_options.fileFormat == ExportFileFormat::AutoSelect) {
            return OutputKind::SpreadsheetMl;
        }
        raise(-1,
              "Unable to access Microsoft Excel runtime. Please install Microsoft Office on "
              "the server/machine");
    }
    // A launcher that throws is treated like one that returns nothing, so both end in the same
    // message.
    try {
        m_excel = m_options.excel();
    } catch (const std::exception&) {
        m_excel.reset();
    }
    if (!m_excel) {
        RaiseExcelUnavailable();
    }
    return OutputKind::Excel;
}

void ExcelFileDriver::RaiseExcelUnavailable() {
    raise(-1, "Unable to access Microsoft Excel runtime. Please contact " + supportAddress() +
                  " for more information. More info: user name: " + GetWindowsUserName());
}

std::string ExcelFileDriver::bugRequest(std::string_view opening) const {
    // The text is an HTML fragment: a line break, then the report's path in red.
    return std::string(opening) + "<br>Please send the file to " + supportAddress() +
           " :<font color=\"#FF0000\">" + m_report.reportPath() + "</font>";
}

bool ExcelFileDriver::cancelRequested() const {
    return m_options.cancel != nullptr && m_options.cancel->load() != 0;
}

// Before any page is converted: a place where the file cannot be made fails now, not after the
// whole conversion.
void ExcelFileDriver::checkOutputPlace() {
    std::string problem;
    // CanCreateFile fills problem with the reason; the tag is appended to it.
    if (!CanCreateFile(m_outputPath, problem)) {
        raise(-1, problem + " [OtEFOp1]");
    }
}

void ExcelFileDriver::checkCancel() {
    if (cancelRequested()) {
        raise(kErrCancelled);
    }
}

// Every page of the range is read once more, for its cells' conventions, and for the layouts the
// first batches are cut by when they are read ahead.
void ExcelFileDriver::decideConventions() {
    // Layouts are kept only with more than one thread and HTML pages; openLayouts readies the
    // storage keepLayout fills while the pages are read.
    const bool layouts = layoutsAhead();
    if (layouts) {
        openLayouts(m_options.firstPage);
    }
    // Read on the export's threads at once: by offset, apart from the report's file window.
    const auto readPage = [this, layouts](std::int32_t page, std::string& markup) {
        const tagPageInfo& info = m_report.pageTable()[static_cast<std::size_t>(page - 1)];
        // An empty page or a short read yields false for that page.
        if (info.length <= 0) {
            return false;
        }
        markup.resize(static_cast<std::size_t>(info.length));
        if (m_report.ReadFileShared(info.start, markup.data(), info.length) != info.length) {
            return false;
        }
        if (layouts) {
            keepLayout(page, markup);
        }
        return true;
    };
    // The numeric and time locales of the user feed the decision, and m_making receives the result
    // so every worker types cells the same way.
    m_conventions = DecideExportConventions(m_options.firstPage, m_options.lastPage, readPage,
                                            m_options.decimalCommaMode, userLocaleFor("LC_NUMERIC"),
                                            userLocaleFor("LC_TIME"), m_threads);
    m_making.setConventions(m_conventions);
}

void ExcelFileDriver::runBatches(OutputKind kind) {
    // m_source gives the batch cutter each page's length and first-row layout.
    m_source.html = m_html;
    m_source.pageLength = [this](std::int32_t page) {
        return m_report.pageTable()[static_cast<std::size_t>(page - 1)].length;
    };
    m_source.layout = [this](std::int32_t page) { return pageLayout(page); };
    if (m_threads > 1) {
        // run already made one slot; more are added only up to m_threads.
        while (static_cast<std::int32_t>(m_slots.size()) < m_threads) {
            m_slots.push_back(std::make_unique<BatchSlot>());
        }
        convertBatchesAtOnce(kind);
    } else {
        convertBatches(m_options.firstPage, kind);
    }
}

std::int32_t ExcelFileDriver::run() {
    stamp();
    // The out-values are reset first, so values left from an earlier call do not survive a
    // failure.
    if (m_options.savedAs2007 != nullptr) {
        *m_options.savedAs2007 = false;
    }
    if (m_options.notice != nullptr) {
        m_options.notice->clear();
    }
    checkRange();
    m_threads = ConversionThreads(m_options.threads);
    // 0 means the environment variable held no whole number from 1 to kMaxThreads.
    if (m_threads == 0) {
        raise(-1, std::string("The environment variable ") + kThreadsVariable +
                      " must be a whole number from 1 to " + std::to_string(kMaxThreads) + ".");
    }
    m_html = m_report.format() == ReportFormat::Html;
    // The first and last pages join batches as references only when the range reaches them and the
    // export is not page by page.
    m_carried.useFirstPage = m_options.firstPage == 1 && !m_options.pageByPage ? 1 : 0;
    m_useLastPage = m_options.lastPage == m_pageCount && !m_options.pageByPage;
    m_direction = effectiveDirection();
    m_sheetRightToLeft = SheetReadsFromTheRight(m_report, m_options.firstPage,
                                                m_direction == TextDirection::RightToLeft);
    // Needs m_threads, m_carried.useFirstPage and m_useLastPage, so it comes after they are set.
    checkPageMemory();

    // The first slot's engine starts before the output kind is chosen; runBatches adds any further
    // slots.
    m_slots.push_back(std::make_unique<BatchSlot>());
    step("FL_Init_Convert_Engine");
    initEngine(*m_slots.front());

    step("FL_Init_Ole");
    const OutputKind kind = chooseOutputKind();
    m_outputPath = m_options.outputPath;
    // Delimited output skips the extra reading of every page for conventions.
    if (kind != OutputKind::Delimited) {
        decideConventions();
    }
    if (kind == OutputKind::Excel) {
        startExcel();
        try {
            checkOutputPlace();
            runBatches(kind);
            // The last batch's text was read after the last look at the report file.
            checkRange();
            step("FL_Excel2000_Loop_End");
            if (m_options.mainWindowProgress) {
                m_options.mainWindowProgress(0);
            }
            checkCancel();
            saveWorkbook();
        } catch (...) {
            // On any failure the workbook is abandoned before rethrowing, so no partial workbook
            // is kept.
            m_excelWriter->Abandon();
            throw;
        }
        // The notice is set only when links were left out and the caller gave a string; one link
        // reads "1 link was".
        if (const std::int64_t left = m_excelWriter->linksLeftOut();
            left > 0 && m_options.notice != nullptr) {
            *m_options.notice = "The workbook " + m_outputPath + " is written, but " +
                                groupedDigits(left) + (left == 1 ? " link was" : " links were") +
                                " left out: a worksheet holds at most " +
                                groupedDigits(kMaxLinksPerWorksheet) +
                                " links. Their cells keep their texts.";
        }
    } else {
        step("FL_Delimited_Start");
        checkOutputPlace();
        m_file = std::make_unique<ReplacingFile>(m_outputPath);
        if (!m_file->create()) {
            // The file is created under a replacing name, so a failed export does not leave a file
            // under the output name.
            raiseFileProblem(m_file->errorNumber(), "OtEFOp1");
        }
        if (kind == OutputKind::Delimited) {
            // The UTF-8 mark goes in before any batch, so it opens the file.
            writeFile(kUtf8Mark);
        }
        runBatches(kind);
        checkRange();
        step("FL_Convert_Proc1_End");
        finish(kind);
    }
    if (m_options.writtenPath != nullptr) {
        *m_options.writtenPath = m_outputPath;
    }
    // Engines are freed here only on success; a throw skips this loop.
    for (const auto& slot : m_slots) {
        slot->engine.Free();
    }
    // Stores 0 in the report as the final error code and returns it.
    return m_report.SetErrorCode(0);
}

}  // namespace detail

bool WritesWorkbook(ExportFileFormat format, const ExcelLauncher& excel) {
    // Agrees with chooseOutputKind: Auto Select, Native Excel and any unlisted format write a
    // workbook only when the application id is registered, checked without launching it.
    return format != ExportFileFormat::Delimited && format != ExportFileFormat::SpreadsheetMl &&
           format != ExportFileFormat::ExcelCompatible && IsExcelAppIdRegistered(excel);
}

std::string OutputPathWritten(const std::string& outputPath, ExportFileFormat format,
                              const ExcelLauncher& excel) {
    return WritesWorkbook(format, excel) ? WorkbookPath2007(outputPath) : outputPath;
}

std::int32_t OutputToExcelFile(CReportCore& report, const ExcelOutputOptions& options) {
    detail::ExcelFileDriver driver(report, options);
    // ConversionErrors pass through unchanged. Any other std::exception is recorded with the step
    // last written to stepBuffer, the Windows user and their admin status, then thrown again as
    // code -1. Exceptions not derived from std::exception propagate as they are.
    try {
        return driver.run();
    } catch (const ConversionError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string step = options.stepBuffer != nullptr ? *options.stepBuffer : "";
        const std::string tag = "OTEFXL5 (STEP: " + step + "; RunAs " + GetWindowsUserName() + "," +
                                (IsAdministratorUser() ? "Is Admin" : "Not Admin") +
                                ". RunExcelAs: ,IdentityFlag=-1)";
        report.SetExceptionText(error.what(), tag.c_str());
        throw ConversionError(-1, report.GetErrorText());
    }
}

}  // namespace paginor
