/*
 * Runs the export command. It shows the export dialog, writes the report as a workbook through the
 * conversion driver or as HTML, then mails or opens the written file. OutputToExcel fills and runs
 * the dialog; writeOutput produces the file through runLive so the window's Cancel can reach the
 * work. deliverOutput then checks that the file has content, mails it when recipients are given,
 * and opens a workbook unless the export is mail-only. Exceptions from the conversion, the report
 * or elsewhere become message boxes. SaveReportAs copies the report file to a new name, committing
 * only after every check passes.
 */
#include "app/export_command.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>

#include "app/command_helpers.h"
#include "app/ui_services.h"
#include "convert/conversion_driver.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/replacing_file.h"

namespace paginor {
namespace {

constexpr std::size_t kStepBufferBytes = 512;

// The export's mail messages go to the same message boxes as the rest of the command.
class ExportMailUi : public MailUi {
public:
    // accountDialog is held by reference, so the environment's function must outlive this object,
    // which lives only inside mailOutput.
    ExportMailUi(UiServices& ui, const std::function<bool()>& accountDialog)
        : m_ui(ui), m_accountDialog(accountDialog) {}
    void showMessage(const std::string& text, MailIcon icon) override {
        m_ui.messageBox(text, MessageButtons::Ok,
                        icon == MailIcon::Information ? MessageIcon::Information
                        : icon == MailIcon::Error     ? MessageIcon::Stop
                                                      : MessageIcon::None);
    }
    // A missing account dialog counts as a declined one.
    bool runAccountDialog() override { return m_accountDialog && m_accountDialog(); }

private:
    UiServices& m_ui;
    const std::function<bool()>& m_accountDialog;
};

// A mail-only export writes into a folder of its own that the dialog made; the file lives only
// for the mail.
class TemporaryFolderRemover {
public:
    // An empty folder name removes nothing, and removal errors are ignored.
    explicit TemporaryFolderRemover(std::string folder) : m_folder(std::move(folder)) {}
    ~TemporaryFolderRemover() {
        std::error_code ignored;
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    TemporaryFolderRemover(const TemporaryFolderRemover&) = delete;
    TemporaryFolderRemover& operator=(const TemporaryFolderRemover&) = delete;

private:
    std::string m_folder;
};

// Runs work as the window asks, so that its Cancel reaches it; what the work throws is thrown
// here.
void runLive(const ExportEnvironment& environment, const std::function<void()>& work) {
    std::exception_ptr failure;
    // The exception is caught inside the work so it does not pass through runWork; it is thrown
    // again after runWork returns.
    const std::function<void()> guarded = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (environment.runWork) {
        environment.runWork(guarded);
    } else {
        // Without runWork, the work runs directly on this thread.
        guarded();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool cancelRequested(const ExportEnvironment& environment) {
    // A null cancel pointer means the export cannot be cancelled.
    return environment.cancel != nullptr && environment.cancel->load() != 0;
}

bool hasContent(const std::string& path) {
    // Only a size above 0 counts as content.
    return RegularFileSize(path) > 0;
}

void showReportError(const CReportCore& report, UiServices& ui) {
    ui.messageBox(report.GetErrorText(), MessageButtons::Ok, MessageIcon::Stop);
}

// The options the export dialog's choices make for the conversion.
ExcelOutputOptions conversionOptions(const ToExcelSetupDlg& dialog,
                                     const ExportEnvironment& environment, std::string& stepBuffer,
                                     std::time_t& activityStamp, bool& savedAs2007) {
    ExcelOutputOptions options;
    options.mainWindowProgress = environment.progress;
    options.firstPage = dialog.m_fromPage;
    options.lastPage = dialog.m_toPage;
    options.fileFormat = dialog.m_fileFormat;
    options.rowsPerWorksheet = dialog.m_rowsPerWorksheet;
    // Fields set to constants rather than dialog choices are the same on every export from this
    // command.
    options.engineNumber = 102;
    options.colour = dialog.m_colour;
    options.font = dialog.m_font;
    options.noNumberDetection = dialog.m_noNumberDetection;
    options.outputPath = dialog.m_outputPath;
    options.decimalCommaMode = 0;
    options.textFormatDetection = dialog.m_stringFormatDetection;
    options.markPages = true;
    options.cancel = environment.cancel;
    // The conversion writes through these pointers, so stepBuffer, activityStamp and savedAs2007
    // must live until it ends; writeOutput keeps them on its stack for that reason.
    options.stepBuffer = &stepBuffer;
    options.stepBufferSize = kStepBufferBytes;
    options.images = true;
    options.headerFooterRemoval = false;
    options.mergeSpannedCells = true;
    options.activityStamp = &activityStamp;
    options.rowsDeletedAtTop = 0;
    options.rowsDeletedAtBottom = 0;
    options.pageByPage = false;
    options.savedAs2007 = &savedAs2007;
    options.sameLayoutBatches = true;
    options.textDirection = TextDirection::NotStated;
    return options;
}

// Writes the output file and tells the path written (a workbook's name may gain an "x"); false
// when the command ends here.
bool writeOutput(CReportCore& report, const ToExcelSetupDlg& dialog, UiServices& ui,
                 const ExportEnvironment& environment, std::string& written) {
    const std::string& path = dialog.m_outputPath;
    written = path;
    std::string notice;
    // Writing over the report while it is read would destroy it; a workbook lands on ".xlsx".
    if (IsSameFile(path, report.reportPath()) ||
        (dialog.m_task == kTaskExcel &&
         IsSameFile(OutputPathWritten(path, dialog.m_fileFormat, environment.excel),
                    report.reportPath()))) {
        ui.messageBox("Please select another file path!", MessageButtons::Ok, MessageIcon::Stop);
        return false;
    }
    if (dialog.m_task == kTaskExcel) {
        std::string stepBuffer = "Try_Start";
        std::time_t activityStamp = 0;
        bool savedAs2007 = false;
        ExcelOutputOptions options =
            conversionOptions(dialog, environment, stepBuffer, activityStamp, savedAs2007);
        // Through written, the conversion reports the path it actually used, which may differ from
        // the dialog's. Through notice, it reports what the file could not hold.
        options.writtenPath = &written;
        options.notice = &notice;
        options.excel = environment.excel;
        runLive(environment, [&] { OutputToExcelFile(report, options); });
    } else {
        // An HTML export shows the source, so it is refused when the report's source is hidden.
        if (!report.sourceMayBeShown()) {
            ui.messageBox("The source code is hidden, not permited to be viewed");
            return false;
        }
        runLive(environment, [&] {
            report.OutputToHtmlFile(dialog.m_fromPage, dialog.m_toPage, path, environment.cancel,
                                    environment.progress);
        });
    }
    // Cancel pressed as the file took its name: it is complete, but what was asked is not done.
    if (cancelRequested(environment)) {
        ui.messageBox(dialog.m_outputType == kOutputEmail
                          ? "The file was complete before Cancel took effect; it was not mailed."
                          : "The file " + written +
                                " was complete before Cancel took effect; it is kept, but "
                                "neither opened nor mailed.",
                      MessageButtons::Ok, MessageIcon::Information);
        return false;
    }
    // What the file could not hold is said before it is opened or mailed.
    if (!notice.empty()) {
        ui.messageBox(notice, MessageButtons::Ok, MessageIcon::Information);
    }
    return true;
}

bool mailOutput(const ToExcelSetupDlg& dialog, const std::string& path, SettingsStore& settings,
                UiServices& ui, const ExportEnvironment& environment) {
    // Without a clock from the environment, the system clock dates the mail footer.
    const Clock& clock = environment.clock != nullptr ? *environment.clock : systemClock();
    SendRequest request;
    request.subject = "Oracle Report";
    request.bodyText = formatMailFooter(clock.localNow());
    request.recipients = dialog.m_mailTo;
    request.attachmentPath = path;
    ExportMailUi mailUi(ui, environment.runAccountDialog);
    std::optional<Delivery> delivery = prepareSend(settings, mailUi, request, clock);
    // No delivery means the send was given up, and the command ends without opening the file.
    if (!delivery) {
        return false;
    }
    delivery->port = environment.smtpPort;
    DeliveryResult result;
    // The server may never answer: the window's Cancel must reach the wait.
    if (environment.nameNextWork) {
        environment.nameNextWork("Sending the mail ...");
    }
    runLive(environment, [&] {
        result =
            deliver(*delivery, nullptr, [&environment] { return cancelRequested(environment); });
    });
    if (!result.sent) {
        std::string text = deliveryFailureMessage(*delivery, result);
        // A cancelled send adds where the file is only when the export keeps the file; a mail-only
        // file is removed anyway.
        if (result.cancelled && dialog.m_outputType != kOutputEmail) {
            text += "\r\nThe file was written to " + path + ".";
        }
        ui.messageBox(text, MessageButtons::Ok, MessageIcon::Information);
    }
    return result.sent;
}

void deliverOutput(const ToExcelSetupDlg& dialog, const std::string& path, SettingsStore& settings,
                   UiServices& ui, const ExportEnvironment& environment) {
    // A file that is missing or empty is not mailed or opened as if the export had worked.
    if (!hasContent(path)) {
        ui.messageBox("The output file is missing or empty: " + path, MessageButtons::Ok,
                      MessageIcon::Stop);
        return;
    }
    // A failed mail ends the command here, so the file is not opened either.
    if (!dialog.m_mailTo.empty() && !mailOutput(dialog, path, settings, ui, environment)) {
        return;
    }
    // A mail-only export's file is the mail's: it is not opened.
    if (dialog.m_task == kTaskExcel && dialog.m_outputType != kOutputEmail && environment.open) {
        std::string error;
        // A failure to open is only reported; the written file stays.
        if (!environment.open(path, error)) {
            ui.messageBox(NotOpenedMessage(path, error), MessageButtons::Ok,
                          MessageIcon::Exclamation);
        }
    }
}

}  // namespace

void OutputToExcel(CReportCore& report, bool openedFromOutside, SettingsStore& settings,
                   UiServices& ui, const ExportEnvironment& environment) {
    ToExcelSetupDlg dialog;
    dialog.m_excel = environment.excel;
    dialog.m_reportPath = report.reportPath();
    dialog.m_homeFolder = environment.homeFolder;
    // A downloaded report's own file has a made-up name in the private temporary folder.
    std::string named = report.reportPath();
    if (report.fromWebAddress() && environment.reportAddress &&
        !environment.documentsFolder.empty()) {
        // For example, a report from a web address with a name such as "sales.rpt" gets its
        // default output path from documentsFolder + "/sales.rpt" instead of its temporary file.
        const std::string name = ReportFileNameFromAddress(environment.reportAddress());
        if (!name.empty()) {
            named = environment.documentsFolder + "/" + name;
        }
    }
    try {
        // GetPageCount can throw ReportError, which ends the command with the report's error text
        // before the dialog appears.
        dialog.SetPageInfo(report.GetPageCount(),
                           defaultOutputPath(named, report.sourceMayBeShown(), openedFromOutside,
                                             environment.homeFolder));
    } catch (const ReportError&) {
        showReportError(report, ui);
        return;
    }
    // With no runDialog, or a declined dialog, the command ends with nothing written.
    if (!environment.runDialog || !environment.runDialog(dialog)) {
        return;
    }
    WaitCursor wait(ui);
    // Declared before the work, so the temporary folder is removed after mailing, also when an
    // exception ends the command.
    TemporaryFolderRemover remover(dialog.m_temporaryFolder);
    try {
        std::string written;
        if (writeOutput(report, dialog, ui, environment, written)) {
            deliverOutput(dialog, written, settings, ui, environment);
        }
    } catch (const ConversionError& error) {
        ui.messageBox(error.text(), MessageButtons::Ok, MessageIcon::Stop);
    } catch (const ReportError&) {
        showReportError(report, ui);
    } catch (const std::exception& error) {
        std::string text = std::string("Runtime exception[OFS]:") + error.what();
        // The message is cut to kMaxRuntimeExceptionBytes - 1 characters.
        text.resize(std::min(text.size(), kMaxRuntimeExceptionBytes - 1));
        ui.messageBox(text, MessageButtons::Ok, MessageIcon::Stop);
    }
}

std::string NotOpenedMessage(const std::string& path, const std::string& reason) {
    return "The file was written to " + path + ", but no program opened it: " + reason + ".";
}

namespace {

// changed: empty while the source is the one meant, else why it is not.
bool copyReport(const std::string& reportPath, const std::string& target, UiServices& ui,
                const std::function<std::string()>& changed) {
    // An empty target, or the report's own file, counts as already saved: nothing is copied and no
    // message appears.
    if (target.empty() || IsSameFile(reportPath, target)) {
        return true;
    }
    std::string error;
    ReadOnlyFile source;
    // The copy shows under target only after commit, which runs only when every earlier step
    // succeeded.
    ReplacingFile copy(target);
    bool done = source.open(reportPath, error);
    if (done && !CanCreateFile(target, error)) {
        done = false;
    }
    // The system's words name no folder; the problem does.
    if (done && !copy.create()) {
        error = FileProblem(target, copy.errorNumber());
        done = false;
    }
    std::string chunk(1 << 16, '\0');
    // Copied in 64 KiB chunks; for example, a 150000-byte file takes reads of 65536, 65536 and
    // 18928 bytes. A read of 0 or less ends the loop through done.
    for (std::int64_t offset = 0; done && offset < source.size();) {
        const std::int64_t count =
            source.readAt(offset, chunk.data(), static_cast<std::int64_t>(chunk.size()));
        if (count <= 0) {
            error = reportPath + ": cannot be read";
            done = false;
        } else if (!copy.write(chunk.data(), count)) {
            error = copy.error();
            done = false;
        }
        offset += count;
    }
    // The change check runs after copying and before commit, so a report that changed during the
    // copy is not put under the target name.
    if (done && changed) {
        error = changed();
        done = error.empty();
    }
    if (done && !copy.commit()) {
        error = copy.error();
        done = false;
    }
    if (!done) {
        ui.messageBox("The report could not be saved as " + target + ": " + error,
                      MessageButtons::Ok, MessageIcon::Stop);
    }
    return done;
}

}  // namespace

bool SaveReportAs(const std::string& reportPath, const std::string& target, UiServices& ui) {
    return copyReport(reportPath, target, ui, {});
}

// The report's file is checked for changes before copying and again inside copyReport before
// commit; non-empty change text is shown and stops the save.
bool SaveReportAs(const CReportCore& report, const std::string& target, UiServices& ui) {
    const std::string changed = report.FileChangeText();
    if (!changed.empty()) {
        ui.messageBox(changed, MessageButtons::Ok, MessageIcon::Stop);
        return false;
    }
    return copyReport(report.reportPath(), target, ui,
                      [&report] { return report.FileChangeText(); });
}

}  // namespace paginor
