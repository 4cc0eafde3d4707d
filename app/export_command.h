#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/to_excel_setup.h"
#include "core/report_core.h"
#include "mail/mail_clock.h"
#include "mail/send_flow.h"

namespace paginor {

class SettingsStore;
class UiServices;

// What the export command asks of the window around it.
struct ExportEnvironment {
    // Runs the export dialog over the prepared choices; true when it closed with OK.
    std::function<bool(ToExcelSetupDlg&)> runDialog;
    // Opens a converted file with its program; false with the reason.
    std::function<bool(const std::string& path, std::string& error)> open;
    // The e-mail account dialog; true when it was saved.
    std::function<bool()> runAccountDialog;
    // Receives the conversion's percentage, 0 at the end; called from the thread runWork runs
    // the work on.
    ProgressSink progress;
    // Non-zero stops the conversion.
    const std::atomic<std::int32_t>* cancel = nullptr;
    // Runs the work (the conversion, or the writing of the pages) so that the window stays live
    // and its Cancel reaches the work, and returns once the work ended; empty runs it here.
    std::function<void(const std::function<void()>& work)> runWork;
    // Names the work that runWork runs next when it is not the conversion ("Sending the mail").
    std::function<void(const std::string& what)> nameNextWork;
    // Starts the workbook application; empty stands for a machine without one.
    ExcelLauncher excel = StartXlsxApplication;
    // Where reports whose source may not be shown are exported by default.
    std::string homeFolder;
    // Where a report opened from its web address is exported by default, under the address's
    // file name; empty: beside the downloaded file.
    std::string documentsFolder;
    // The web address the open report came from; empty or unset for a local file.
    std::function<std::string()> reportAddress;
    int smtpPort = kSmtpPort;
    const Clock* clock = nullptr;  // the system clock when null
};

inline constexpr std::size_t kMaxRuntimeExceptionBytes = 1024;

// What the user is told when no program opened an exported file: where it is, and why.
std::string NotOpenedMessage(const std::string& path, const std::string& reason);

// The export command: the dialog, then the conversion or the HTML of the pages, the mail and the
// opening of the converted file.
void OutputToExcel(CReportCore& report, bool openedFromOutside, SettingsStore& settings,
                   UiServices& ui, const ExportEnvironment& environment);

// Save As: copies the report to target, replacing what is there; a target that is the report
// itself is left alone. A failure is shown; false then.
bool SaveReportAs(const std::string& reportPath, const std::string& target, UiServices& ui);
// The same for the loaded report, refused with the report's message when its file changed on disk
// since it was loaded (before the copy or while it was made).
bool SaveReportAs(const CReportCore& report, const std::string& target, UiServices& ui);

}  // namespace paginor
