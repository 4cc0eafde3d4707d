/*
 * Drives the report view's browser. WriteHtml loads page HTML in the report's code page and
 * carries the right-to-left direction across loads, while the header, footer and margin strings
 * come from the settings at construction or from SetMyPageSetup. Printing is a small state
 * machine: PrintHtml or SetPrintCommand arm a task, giving it a fresh m_printSerial and a
 * time-out, and OnDocumentComplete then starts DoPrint through the driver. finishPrint ends the
 * task, called from the driver's callback, the time-out, a renderer loss or DisarmPrint. The
 * serial lets late callbacks and timers see that their print is over, so an armed task reaches its
 * dialog through OnTaskDone at most once.
 */
#include "app/foliant_view.h"

#include <algorithm>

#include "app/foliant_doc.h"
#include "app/print/web_browser_print.h"
#include "platform/settings_table.h"

namespace paginor {

CFoliantView::CFoliantView(CFoliantDoc& doc, BrowserControl& browser, UiServices& ui,
                           SettingsStore& settings)
    : m_doc(doc), m_browser(browser), m_ui(ui), m_settings(settings) {
    // Read at once, so the header, footer and margins hold the stored values, or the empty texts
    // and "0" margins, before any print.
    LoadMyPageSetup();
}

bool CFoliantView::WriteHtml(std::string& html, bool print, bool rightToLeft) {
    // While a print is armed nothing is loaded, because the browser's document is the one that
    // print is waiting for.
    if (m_printPending) {
        m_ui.messageBox("previous print task is not finished ,please try again later");
        return false;
    }
    // Set before loadHtml, so OnDocumentComplete sees the print as armed however soon the load
    // completes.
    if (print) {
        m_printPending = true;
    }
    m_browser.loadHtml(std::move(html), m_doc.report().codePage());
    // A print load ignores rightToLeft and only repeats an RTL direction already shown. A view
    // load calls setDirection only when the new or the old page is RTL. For example, with RTL
    // shown and an LTR page loaded, setDirection(false) runs and m_rightToLeftShown becomes false;
    // two LTR pages in a row make no call.
    if (print) {
        // Every load is a new document: keep the direction of the page shown before.
        if (m_rightToLeftShown) {
            m_browser.setDirection(true);
        }
    } else if (rightToLeft || m_rightToLeftShown) {
        m_browser.setDirection(rightToLeft);
        m_rightToLeftShown = rightToLeft;
    }
    return true;
}

void CFoliantView::GetSetScrollPos(int& top, int& left, bool read) {
    if (read) {
        m_browser.scrollPosition(top, left);
    } else {
        m_browser.setScrollPosition(top, left);
    }
}

bool CFoliantView::LoadMyPageSetup() {
    // A missing settings key keeps the current values and counts as success.
    if (!keyExists(m_settings, kPageSetupKey)) {
        return true;
    }
    // Pairs each settings value with the member it fills, so one loop reads all six.
    struct Field {
        const SettingValue& value;
        std::string& member;
    };
    const Field fields[] = {
        {kHeaderValue, m_header},
        {kFooterValue, m_footer},
        {kMarginBottomValue, m_marginBottom},
        {kMarginLeftValue, m_marginLeft},
        {kMarginRightValue, m_marginRight},
        {kMarginTopValue, m_marginTop},
    };
    for (const Field& field : fields) {
        std::optional<std::string> text = readStringSetting(m_settings, field.value);
        // The first value that cannot be read stops the loop; fields read before it keep their new
        // text.
        if (!text) {
            m_ui.messageBox("Failed to get My Page Setup variable");
            return false;
        }
        field.member = *text;
    }
    return true;
}

}  // namespace paginor

namespace paginor {

namespace {

constexpr char kPreviousPrintPending[] =
    "previous print task is not finished ,please try again later";

}  // namespace

// Either may be null; both are checked before use, and without a driver CanPrint is false and
// DoPrint refuses.
void CFoliantView::SetPrinting(CWebBrowserPrint* driver, PrintUi* window) {
    m_driver = driver;
    m_printUi = window;
}

void CFoliantView::SetMyPageSetup(std::string header, std::string footer, std::string left,
                                  std::string right, std::string top, std::string bottom) {
    m_header = std::move(header);
    m_footer = std::move(footer);
    m_marginLeft = std::move(left);
    m_marginRight = std::move(right);
    m_marginTop = std::move(top);
    m_marginBottom = std::move(bottom);
}

// Shared by both arming paths. It records the task, cuts the command to kMaxPrintCommand
// characters and clears m_printing because the driver has not started yet. It then starts the
// time-out under a new serial, which turns any timer of an earlier task into a no-op.
bool CFoliantView::arm(const std::string& command, PrintTaskReceiver* dialog, int firstPage,
                       int pageCount) {
    m_printPending = true;
    m_sPrintCmd = command.substr(0, kMaxPrintCommand);
    m_pPrintDlg = dialog;
    m_firstPage = firstPage;
    m_pageCount = pageCount;
    m_printing = false;
    startPrintTimer(++m_printSerial);
    return true;
}

void CFoliantView::startPrintTimer(unsigned serial) {
    // Without a print window there is no time-out: the task waits for its document or for
    // DisarmPrint.
    if (!m_printUi)
        return;
    m_printUi->startPrintTimer(kPrintTimeoutMs, [this, serial] {
        // A timer from an earlier task, or one that fires after this task ended, does nothing.
        if (serial != m_printSerial || !m_printPending)
            return;
        // A job the printer has taken already is waited for: it prints, so it is no failure.
        if (!abandonDriverPrint()) {
            // The same serial is rearmed, so the wait repeats every kPrintTimeoutMs until the
            // driver finishes or the job can be given up.
            startPrintTimer(serial);
            return;
        }
        finishPrint(false, "The page to print did not come within 120 seconds");
    });
}

bool CFoliantView::abandonDriverPrint() {
    // True when there is nothing to give up (no print started yet, or no driver); otherwise the
    // driver's AbandonPrint decides.
    return !m_printing || m_driver == nullptr || m_driver->AbandonPrint();
}

bool CFoliantView::PrintHtml(std::string& html, const std::string& command,
                             PrintTaskReceiver* dialog, int firstPage, int pageCount) {
    if (m_printPending) {
        m_ui.messageBox(kPreviousPrintPending);
        return false;
    }
    // WriteHtml arms m_printPending itself; if it refuses, the flag is cleared again so that no
    // task stays armed without a timer.
    if (!WriteHtml(html, true, false)) {
        m_printPending = false;
        return false;
    }
    return arm(command, dialog, firstPage, pageCount);
}

bool CFoliantView::SetPrintCommand(const std::string& command, PrintTaskReceiver* dialog,
                                   int firstPage, int pageCount) {
    if (m_printPending) {
        m_ui.messageBox(kPreviousPrintPending);
        return false;
    }
    return arm(command, dialog, firstPage, pageCount);
}

void CFoliantView::OnDocumentComplete(const std::string&, bool ok) {
    // Only the first completion of an armed task prints. Ordinary page loads (not armed) and
    // completions after DoPrint set m_printing are ignored.
    if (!m_printPending || m_printing)
        return;
    if (!ok) {
        finishPrint(false, "The page to print could not be loaded");
        return;
    }
    DoPrint();
}

void CFoliantView::OnRenderProcessGone() {
    // A job the printer has taken already still reports when its submission ends.
    if (m_printPending && abandonDriverPrint())
        finishPrint(false, "The page renderer ended while printing");
}

void CFoliantView::DisarmPrint(PrintTaskReceiver* dialog) {
    // Only the dialog the task reports to can disarm it. The dialog is forgotten first, so
    // finishPrint reports to nobody.
    if (!m_printPending || m_pPrintDlg != dialog)
        return;
    m_pPrintDlg = nullptr;
    abandonDriverPrint();
    finishPrint(false, "The print was cancelled");
}

void CFoliantView::finishPrint(bool printed, const std::string& error, int jobId) {
    // A second call for the same task returns here, which keeps the report to a single one.
    if (!m_printPending)
        return;
    m_printPending = false;
    m_printing = false;
    // A new serial makes the pending timer and any later driver callback of this task do nothing.
    ++m_printSerial;
    // A success clears the error and keeps the job number; a failure keeps the error and records
    // job 0.
    m_lastPrintError = printed ? std::string() : error;
    m_lastPrintJob = printed ? jobId : 0;
    if (m_printUi)
        m_printUi->stopPrintTimer();
    PrintTaskReceiver* dialog = m_pPrintDlg;
    // Cleared before OnTaskDone, so the dialog's reaction meets a view with no task armed.
    m_pPrintDlg = nullptr;
    if (dialog)
        dialog->OnTaskDone(m_sPrintCmd, printed, m_pageCount);
}

bool CFoliantView::DoPrint() {
    if (m_pPrintDlg == nullptr) {
        m_ui.messageBox("Exception,m_sPrintCmd==NULL||m_pPrintDlg==NULL(for programmer only");
        finishPrint(false, "No print-task dialog to report to");
        return false;
    }
    if (m_driver == nullptr) {
        m_ui.messageBox("Exception! Failed to print");
        finishPrint(false, "Printing is not set up");
        return false;
    }
    // The report's margin directives, the header and the footer reach the driver before the job
    // starts.
    ApplyIEPageSetup();
    m_printing = true;
    // Captured so the driver's callback can tell whether this task is still the armed one when it
    // reports.
    const unsigned serial = m_printSerial;
    // &P counts the report's pages; a document printed without a loaded report counts its own.
    CReportCore& report = m_doc.report();
    // A pageCount of 0 counts as one page. The last page passed is the larger of the report's page
    // count and the task's own last page: firstPage 3 with 2 pages and a loaded 10-page report
    // gives 3..10, and with report state 0 it gives 3..4.
    const int count = std::max(m_pageCount, 1);
    const int reportPages = report.state() != 0 ? report.GetPageCount() : 0;
    m_driver->PrintWithoutPrompt(m_pageAddress, m_firstPage,
                                 std::max(reportPages, m_firstPage + count - 1),
                                 [this, serial](bool printed, int jobId, const std::string& error) {
                                     // A print that timed out or was disarmed has been reported
                                     // already.
                                     if (serial == m_printSerial)
                                         finishPrint(printed, error, jobId);
                                 });
    return true;
}

bool CFoliantView::ApplyIEPageSetup() {
    // The report's margin directives are taken into the view's margin strings, then everything is
    // handed to the driver when there is one; the result is always true.
    m_doc.report().GetMarginDirectives(m_marginLeft, m_marginRight, m_marginTop, m_marginBottom);
    if (m_driver) {
        m_driver->SetPageSetup(
            {m_header, m_footer, {m_marginLeft, m_marginRight, m_marginTop, m_marginBottom}});
    }
    return true;
}

std::string CFoliantView::printSetupError() const {
    return m_driver != nullptr ? m_driver->lastError() : "Printing is not set up";
}

std::string CFoliantView::printPaper() const {
    return m_driver != nullptr ? m_driver->paper() : std::string();
}

bool CFoliantView::CanPrint() const {
    // A page still loading is no obstacle: a print task loads its own document, and the view
    // prints once that one is complete.
    return m_driver != nullptr && !m_driver->printing();
}

bool CFoliantView::ShowPageSetupDialog() {
    if (m_driver == nullptr || m_printUi == nullptr)
        return false;
    // The report's margins come first, so that the dialog shows what would print.
    ApplyIEPageSetup();
    MarginTexts margins{m_marginLeft, m_marginRight, m_marginTop, m_marginBottom};
    // A cancelled dialog leaves the margins as ApplyIEPageSetup set them; OK copies the dialog's
    // edits back into the view.
    if (!m_printUi->showPageSetupDialog(*m_driver, margins))
        return false;
    m_marginLeft = margins.left;
    m_marginRight = margins.right;
    m_marginTop = margins.top;
    m_marginBottom = margins.bottom;
    return true;
}

std::string CFoliantView::ReadableScaleNote(int& better) {
    // The note stays empty and better stays -1 when the driver, its media list or the current
    // paper within that list is missing. Otherwise the margins are refreshed from the report and
    // the shown document's width is measured against that paper.
    better = -1;
    if (m_driver == nullptr)
        return {};
    std::vector<PrinterMedia> media;
    std::string error;
    if (!m_driver->CurrentMedia(media, error))
        return {};
    const int index = FindMedia(media, m_driver->paper());
    if (index < 0)
        return {};
    m_doc.report().GetMarginDirectives(m_marginLeft, m_marginRight, m_marginTop, m_marginBottom);
    return paginor::ReadableScaleNote(
        m_browser.documentWidth(), media[static_cast<std::size_t>(index)], m_driver->orientation(),
        {m_marginLeft, m_marginRight, m_marginTop, m_marginBottom}, !m_header.empty(),
        !m_footer.empty(), better);
}

PrinterChoice CFoliantView::CurrentPrinterChoice() {
    PrinterChoice choice;
    choice.margins = {m_marginLeft, m_marginRight, m_marginTop, m_marginBottom};
    std::string orientationText, list;
    if (!CallGetPageSetup(choice.printer, choice.paper, choice.orientation, orientationText, list))
        choice.printer.clear();
    return choice;
}

bool CFoliantView::SelectPrinterChoice(const PrinterChoice& choice) {
    if (m_driver == nullptr)
        return false;
    m_marginLeft = choice.margins.left;
    m_marginRight = choice.margins.right;
    m_marginTop = choice.margins.top;
    m_marginBottom = choice.margins.bottom;
    std::string printerOut, paperOut, list;
    int orientation = choice.orientation;
    bool printerSet = false, paperSet = false, dialogNeeded = false;
    // The paper the driver holds already stays as it is, whatever papers begin with its name.
    const std::string paper = choice.paper == m_driver->paper() ? std::string() : choice.paper;
    // True only when the driver both ran the setup and took the printer; the printer, paper,
    // orientation and list it reports back go unused here.
    return CallPrintSetup(paper, choice.printer, printerOut, paperOut, orientation, printerSet,
                          paperSet, dialogNeeded, list) &&
           printerSet;
}

bool CFoliantView::CallPrintSetup(const std::string& paper, const std::string& printer,
                                  std::string& printerOut, std::string& paperOut, int& orientation,
                                  bool& printerSet, bool& paperSet, bool& printDialogNeeded,
                                  std::string& printerList) {
    if (m_driver == nullptr)
        return false;
    // The print window's title names the pending call while the driver works and is restored
    // afterwards, whatever the call returned.
    const std::string title = m_printUi ? m_printUi->printWindowTitle() : std::string();
    if (m_printUi)
        m_printUi->setPrintWindowTitle("Calling  PrintSetup...");
    const bool done = m_driver->PrintSetup(paper, printer, printerOut, paperOut, orientation,
                                           printerSet, paperSet, printDialogNeeded, printerList);
    if (m_printUi)
        m_printUi->setPrintWindowTitle(title);
    return done;
}

bool CFoliantView::CallGetPageSetup(std::string& printer, std::string& paper, int& orientation,
                                    std::string& orientationText, std::string& printerList) {
    if (m_driver == nullptr)
        return false;
    // Same title handling as CallPrintSetup.
    const std::string title = m_printUi ? m_printUi->printWindowTitle() : std::string();
    if (m_printUi)
        m_printUi->setPrintWindowTitle("Calling  GetPageSetup ...");
    const bool done =
        m_driver->GetPageSetup(printer, paper, orientation, orientationText, printerList);
    if (m_printUi)
        m_printUi->setPrintWindowTitle(title);
    return done;
}

}  // namespace paginor
