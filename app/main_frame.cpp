/*
 * Runs the main window's commands over the report. RunCommand parses a text command (show, print,
 * about, check, nextpage, prevpage, open or navigate2), and the page buttons, the page fields and
 * the print queue go through it too. m_firstPage and m_lastPage hold the range being worked on,
 * and m_shownFirst and m_shownLast hold what the reader has on screen. Shown pages are read from
 * the report core and written into the view with the scroll position kept, then mirrored in the
 * page fields and list. Printing runs a print-task queue whose dialog sends print commands back to
 * RunCommand, and a ReportError from the core is caught in guarded and shown with the core's error
 * text.
 */
#include "app/main_frame.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

#include "app/export_command.h"
#include "app/foliant_doc.h"
#include "app/foliant_view.h"
#include "core/text_scan.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/replacing_file.h"
#include "platform/settings_table.h"
#include "platform/sys_error.h"

namespace paginor {

namespace {

constexpr char kNotUnderstood[] = "Sorry ,i can not understand what you mean";
constexpr char kInputInteger[] = "please input integer";
constexpr char kInputPagecode[] = "please input pagecode";

// A page number: digits only, at most kMaxPageDigits of them, within 32 bits.
bool parsePageNumber(const char* text, int length, std::int32_t& number) {
    // Zero is accepted. Reading into 64 bits first means a digit string within the digit limit but
    // above INT32_MAX is refused instead of wrapping.
    if (length <= 0 || static_cast<std::size_t>(length) > CMainFrame::kMaxPageDigits ||
        !IsAllDigits(text, length)) {
        return false;
    }
    std::int64_t value = 0;
    std::from_chars(text, text + length, value);
    if (value > INT32_MAX) {
        return false;
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

// The leading decimal number of a field's text, 0 when it has none.
std::int32_t fieldNumber(const std::string& text) {
    // The text is cut to kMaxFieldChars and leading spaces are skipped. from_chars stops at the
    // first non-digit and leaves 0 when nothing reads, so " 42abc" gives 42 and "abc" gives 0. A
    // minus sign is read, and values beyond 32 bits but within 64 are clamped.
    std::string cut = text.substr(0, CMainFrame::kMaxFieldChars);
    const char* p = cut.c_str();
    while (*p == ' ') {
        ++p;
    }
    std::int64_t value = 0;
    std::from_chars(p, cut.c_str() + cut.size(), value);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Printer names joined by TAB.
std::vector<std::string> splitPrinterList(const std::string& list) {
    // Empty pieces are skipped, so "A\t\tB\t" yields A and B; min turns a missing tab into the end
    // of the list so the last name is taken too.
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t tab = std::min(list.find('\t', at), list.size());
        if (tab > at) {
            names.push_back(list.substr(at, tab - at));
        }
        at = tab + 1;
    }
    return names;
}

std::string fileNameOf(const std::string& path) {
    // Only '/' separates; a path without one is its own file name.
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The view's print driver as the printing directives set it.
class ViewPrinterSetup : public PrinterSetupTarget {
public:
    explicit ViewPrinterSetup(CFoliantView& view) : m_view(view) {}
    bool PrintSetup(const std::string& paper, const std::string& printer, std::string& printerOut,
                    std::string& paperOut, std::int32_t& orientation, bool& printerSet,
                    bool& paperSet, std::string& paperNow) override {
        // Adapts the view's CallPrintSetup to the directive interface. Orientation goes through an
        // int copy and is written back only on success; the dialog flag and printer list are
        // dropped, and paperNow gets the driver's paper after the setup.
        bool dialogNeeded = false;
        std::string list;
        int turned = orientation;
        if (!m_view.CallPrintSetup(paper, printer, printerOut, paperOut, turned, printerSet,
                                   paperSet, dialogNeeded, list)) {
            return false;
        }
        orientation = turned;
        paperNow = m_view.printPaper();
        return true;
    }

private:
    CFoliantView& m_view;
};

// The frame as the print-task queue sees it.
class FrameQueueHost : public PrintQueueHost {
public:
    explicit FrameQueueHost(CMainFrame& frame) : m_frame(frame) {}
    int RunCommand(const std::string& command) override { return m_frame.RunCommand(command); }
    void setTaskRunning(bool running) override { m_frame.setTaskRunning(running); }
    void setPrintDialogOpen(bool open) override { m_frame.m_doc.SetPrintDialogOpen(open); }
    std::string pageAddress() const override { return m_frame.pageAddress(); }
    bool bufferToFile() const override { return m_frame.bufferToFile(); }
    // Disarms the print armed for the dialog of the running PrintPages call.
    void disarmPrint() override { m_frame.m_view.DisarmPrint(m_frame.m_runningPrintDlg); }
    std::string lastPrintError() const override { return m_frame.m_view.lastPrintError(); }
    int lastPrintJob() const override { return m_frame.m_view.lastPrintJob(); }

private:
    CMainFrame& m_frame;
};

CMainFrame::CMainFrame(CFoliantDoc& doc, CFoliantView& view, FrameWidgets& widgets, UiServices& ui,
                       SettingsStore& settings)
    : m_doc(doc), m_view(view), m_widgets(widgets), m_ui(ui), m_settings(settings) {}

CMainFrame::~CMainFrame() {
    // The temporary page file made by OnBufferToFile lives as long as the frame.
    if (!m_tempPagePath.empty()) {
        RemoveFile(m_tempPagePath);
    }
}

bool CMainFrame::reportLoaded() const {
    // Only state 1 counts as a loaded report for the frame's commands.
    return m_doc.report().state() == 1;
}

template <typename Fn>
int CMainFrame::guarded(Fn fn) {
    // Returns fn's result, or 0 after showing the core's error text when a ReportError escapes;
    // other exceptions pass through.
    try {
        return fn();
    } catch (const ReportError&) {
        char text[kMaxShownErrorText];
        m_doc.report().GetErrorText(text, sizeof text);
        m_ui.messageBox(text, MessageButtons::Ok, MessageIcon::Stop);
        return 0;
    }
}

bool CMainFrame::parsePageNumbers(const char* text, const char* end, bool reportMissing) {
    // Reads one or two page numbers between text and end, where end is the last character and is
    // included. A single number sets both ends, so "show 5" gives 5..5 and "show 5 9" gives 5..9;
    // no order between the two is enforced. A missing first number is reported only with
    // reportMissing, while a bad number is always reported. A bad second number leaves both
    // members at the first number.
    const char* tokenStart = nullptr;
    char delimiter = 0;
    const char* p = text;
    int length = p <= end ? FindTokenInRange(p, &tokenStart, &delimiter, "", end) : 0;
    if (length == 0 || tokenStart == nullptr || tokenStart > end) {
        if (reportMissing) {
            m_ui.messageBox(kInputPagecode);
        }
        return false;
    }
    std::int32_t first = 0;
    if (!parsePageNumber(tokenStart, length, first)) {
        m_ui.messageBox(kInputInteger);
        return false;
    }
    m_firstPage = first;
    m_lastPage = first;
    p = tokenStart + length;
    // Nothing follows the first number: a one-page range.
    if (p > end) {
        return true;
    }
    const char* secondStart = nullptr;
    length = FindTokenInRange(p, &secondStart, &delimiter, "", end);
    if (length == 0 || secondStart == nullptr || secondStart > end) {
        return true;
    }
    std::int32_t last = 0;
    if (!parsePageNumber(secondStart, length, last)) {
        m_ui.messageBox(kInputInteger);
        return false;
    }
    m_lastPage = last;
    return true;
}

int CMainFrame::RunCommand(const std::string& command) {
    // Nothing runs while m_taskRunning is set; the print queue switches the flag through
    // setTaskRunning.
    if (m_taskRunning) {
        return 0;
    }
    // Cut to kMaxCommandBytes and at the first carriage return; end then points at the last
    // character, as the token scanners take an inclusive end.
    std::string text = command.substr(0, kMaxCommandBytes);
    text = text.substr(0, text.find('\r'));
    if (text.empty()) {
        m_ui.messageBox(kNotUnderstood);
        return 0;
    }
    const char* start = text.c_str();
    const char* end = start + text.size() - 1;

    // The position after keyword when MatchTokenAt finds it from the start of the command, else
    // null.
    auto keywordEnd = [&](const char* keyword) -> const char* {
        const char* at = MatchTokenAt(start, keyword, "", end);
        return at != nullptr ? at + std::strlen(keyword) : nullptr;
    };
    // Reads the address or path of "open" and "navigate2": quoted up to the next quote, else
    // the next token. Empty when there is none or the quote is not closed.
    auto operand = [&](const char* from, bool& refused) -> std::string {
        refused = false;
        const char* p = from;
        while (p <= end && IsBlank(*p)) {
            ++p;
        }
        if (p > end) {
            return {};
        }
        if (*p == '"') {
            const char* quote = FindCharInRange(p + 1, '"', end);
            if (quote == nullptr) {
                m_ui.messageBox("Expecting \" at the end of cmmand line ", MessageButtons::Ok,
                                MessageIcon::Stop);
                refused = true;
                return {};
            }
            return std::string(p + 1, quote);
        }
        const char* q = p;
        while (q <= end && !IsBlank(*q)) {
            ++q;
        }
        return std::string(p, q);
    };

    // A failed show puts the previous range back.
    if (const char* rest = keywordEnd("show")) {
        const std::int32_t oldFirst = m_firstPage;
        const std::int32_t oldLast = m_lastPage;
        if (!parsePageNumbers(rest, end, true)) {
            return 0;
        }
        int result = guarded([&] {
            ShowPages(m_firstPage, m_lastPage);
            return 1;
        });
        if (result == 0) {
            m_firstPage = oldFirst;
            m_lastPage = oldLast;
        }
        return result;
    }
    if (const char* word = MatchWordAt(start, "print", end)) {
        // 5 is the length of "print".
        if (!parsePageNumbers(word + 5, end, true)) {
            return 0;
        }
        // Inside a running print dialog a print command is one task of its queue; outside, it
        // opens the dialog for that range with one copy, collated.
        if (m_runningPrintDlg != nullptr) {
            return printTask(text);
        }
        return PrintPages(m_firstPage, m_lastPage, 1, true);
    }
    if (keywordEnd("about") != nullptr) {
        // The report's information page replaces the shown page without changing the page range.
        return guarded([&] {
            std::string page;
            m_doc.report().GetInfo(page);
            m_view.WriteHtml(page, false, false);
            return 1;
        });
    }
    if (const char* rest = keywordEnd("check")) {
        // A missing page number ends the command with 0 and no message.
        if (!parsePageNumbers(rest, end, false)) {
            return 0;
        }
        return guarded([&] {
            m_doc.report().GetPagesInRanges(m_firstPage, m_lastPage);
            return 1;
        });
    }
    // Stepping wraps around: with 10 pages, nextpage from 10..10 shows 1 and prevpage from 1..1
    // shows 10. A range steps from its ends, so 3..5 gives 6 for nextpage and 2 for prevpage. The
    // old range is restored when showing fails.
    const bool next = keywordEnd("nextpage") != nullptr;
    if (next || keywordEnd("prevpage") != nullptr) {
        if (!reportLoaded()) {
            return 0;
        }
        const std::int32_t count = m_doc.report().GetPageCount();
        std::int32_t page = 0;
        if (next) {
            page = m_lastPage < count ? m_lastPage + 1 : 1;
        } else {
            page = m_firstPage < 2 ? count : m_firstPage - 1;
        }
        const std::int32_t oldFirst = m_firstPage;
        const std::int32_t oldLast = m_lastPage;
        m_firstPage = m_lastPage = page;
        int result = guarded([&] {
            ShowPages(page, page);
            return 1;
        });
        if (result == 0) {
            m_firstPage = oldFirst;
            m_lastPage = oldLast;
        }
        return result;
    }
    if (const char* rest = keywordEnd("open")) {
        bool refused = false;
        std::string path = operand(rest, refused);
        // An empty operand, from a missing operand or an unclosed quote, ends the command with 0;
        // the unclosed quote was already reported.
        if (path.empty()) {
            return 0;
        }
        return openReport(path) ? 1 : 0;
    }
    if (const char* rest = keywordEnd("navigate2")) {
        bool refused = false;
        std::string address = operand(rest, refused);
        if (address.empty()) {
            return 0;
        }
        m_view.Navigate2(address);
        return 1;
    }
    m_ui.messageBox(kNotUnderstood);
    return 0;
}

bool CMainFrame::openReport(const std::string& path) {
    // True when Init succeeded; no page is shown here. On failure the core's error text is shown
    // and clearShownReport empties the view and fields.
    std::string trace = "Try_Start";
    try {
        m_doc.report().Init(path, nullptr, true, &trace, nullptr, nullptr);
        return true;
    } catch (const ReportError&) {
        char text[kMaxShownErrorText];
        m_doc.report().GetErrorText(text, sizeof text);
        m_ui.messageBox(text, MessageButtons::Ok, MessageIcon::Stop);
        clearShownReport();
        return false;
    }
}

void CMainFrame::clearShownReport() {
    // The failed load left nothing to show: the old pages must not stay on screen.
    m_firstPage = 0;
    m_lastPage = 0;
    m_shownFirst = 0;
    m_shownLast = 0;
    m_widgets.fillPageList(0);
    m_widgets.setPageFieldText(PageField::First, "");
    m_widgets.setPageFieldText(PageField::Last, "");
    m_view.Navigate2("about:blank");
}

void CMainFrame::ShowPages(std::int32_t first, std::int32_t last) {
    // The scroll position is read before the new page is written and restored after it, so moving
    // between pages keeps the reader's place. The shown range changes only when the view took the
    // page (it refuses while a print is armed); the page fields are updated either way.
    CReportCore& report = m_doc.report();
    std::string html;
    report.GetPage(first, last, html, false);
    int top = 0;
    int left = 0;
    m_view.GetSetScrollPos(top, left, true);
    if (m_view.WriteHtml(html, false, report.IsRightToLeft())) {
        m_view.GetSetScrollPos(top, left, false);
        m_shownFirst = first;
        m_shownLast = last;
    }
    UpdatePageFields(first, last);
}

int CMainFrame::PrintPages(std::int32_t first, std::int32_t last, int mode, bool flag) {
    // The range is stored first, even when printing is refused below.
    m_firstPage = first;
    m_lastPage = last;
    m_runningPrintDlg = nullptr;
    if (m_print == nullptr || !m_view.CanPrint()) {
        m_ui.messageBox("The print function doesn't work well now!");
        return 0;
    }
    if (m_printerChoice.printer.empty()) {
        m_ui.messageBox("The printer name has not been initialed");
        return 0;
    }
    // The driver's current paper and orientation and the view's margins are merged with the
    // frame's printer name and set on the driver before the dialog opens.
    handOnPrinterChoice();
    FrameQueueHost host(*this);
    CPrintDlg dialog(m_printerChoice.printer,
                     PrintQueueServices{host, m_print->spool, m_print->lock, m_print->store, m_ui,
                                        supportAddress()});
    ReportTaskSource source(m_doc.report());
    // The interpreter passes one copy, collated; the print options pass the user's choice.
    dialog.SetPrintInfo(first, last, source, flag, mode);
    // These flags bracket the queue run and are cleared when it returns. m_printCounter counts the
    // tasks printTask sent, so showAfterPrinting can tell whether the view's page was replaced.
    m_printDialogOpen = true;
    m_runningPrintDlg = &dialog;
    m_taskRunning = true;
    m_printCounter = 0;
    int top = 0;
    int left = 0;
    // The scroll position of the page shown now, restored by showAfterPrinting.
    m_view.GetSetScrollPos(top, left, true);
    m_print->dialogs.RunPrintQueue(dialog);
    dialog.OnDestroy();
    m_runningPrintDlg = nullptr;
    m_printDialogOpen = false;
    m_taskRunning = false;
    showAfterPrinting(first, last, top, left);
    // 1 only when the dialog's outcome is Done.
    return dialog.outcome() == CPrintDlg::Outcome::Done ? 1 : 0;
}

void CMainFrame::showAfterPrinting(std::int32_t first, std::int32_t last, int top, int left) {
    if (m_shownFirst <= 0 || !reportLoaded()) {
        // Nothing was shown before: the view holds the last task printed, if any.
        if (m_printCounter > 0) {
            UpdatePageFields(m_firstPage, m_lastPage);
        } else {
            UpdatePageFields(first, last);
        }
        return;
    }
    // The print tasks went through the view: the pages the reader had are shown again, and the
    // page fields and the list name them.
    m_firstPage = m_shownFirst;
    m_lastPage = m_shownLast;
    // No task went through the view: the reader's page is still there and only the fields need
    // setting.
    if (m_printCounter == 0) {
        UpdatePageFields(m_firstPage, m_lastPage);
        return;
    }
    guarded([&] {
        ShowPages(m_firstPage, m_lastPage);
        m_view.GetSetScrollPos(top, left, false);
        return 1;
    });
}

void CMainFrame::UpdatePageFields(std::int32_t first, std::int32_t last) {
    m_widgets.setPageFieldText(PageField::First, std::to_string(first));
    m_widgets.setPageFieldText(PageField::Last, std::to_string(last));
    // The list is zero-based: page 1 is entry 0.
    SelectPageInList(first - 1);
}

void CMainFrame::FillPageList() {
    m_widgets.fillPageList(reportLoaded() ? m_doc.report().GetPageCount() : 0);
    // A page may already be shown: the new list marks it too.
    if (m_firstPage > 0) {
        SelectPageInList(m_firstPage - 1);
    }
}

void CMainFrame::SelectPageInList(std::int32_t index) {
    m_widgets.selectPageListEntry(index);
}

// An empty field keeps the caller's value, and a reversed pair is swapped, so fields 9 and 3 give
// 3..9. Always true.
bool CMainFrame::GetPageRangeFields(std::int32_t& first, std::int32_t& last) {
    const std::string firstText = m_widgets.pageFieldText(PageField::First);
    const std::string lastText = m_widgets.pageFieldText(PageField::Last);
    if (!firstText.empty()) {
        first = fieldNumber(firstText);
    }
    if (!lastText.empty()) {
        last = fieldNumber(lastText);
    }
    if (first > last) {
        std::swap(first, last);
    }
    return true;
}

void CMainFrame::ShowPage(std::int32_t page) {
    // These page actions go through RunCommand, so they get its parsing, its refusal during a
    // print task and its restore on failure.
    RunCommand("show " + std::to_string(page));
}

void CMainFrame::OnFirstPage() {
    if (reportLoaded()) {
        RunCommand("show 1");
    }
}

void CMainFrame::OnLastPage() {
    if (reportLoaded()) {
        RunCommand("show " + std::to_string(m_doc.report().GetPageCount()));
    }
}

void CMainFrame::OnReportDetail() {
    RunCommand("about");
}

void CMainFrame::OnFromPageEnter() {
    if (!reportLoaded()) {
        return;
    }
    const std::int32_t page = fieldNumber(m_widgets.pageFieldText(PageField::First));
    // A page outside 1..count is ignored without a message; the field is selected again either
    // way.
    if (page >= 1 && page <= m_doc.report().GetPageCount()) {
        RunCommand("show " + std::to_string(page));
    }
    m_widgets.selectPageField(PageField::First);
}

void CMainFrame::OnToPageEnter() {
    if (!reportLoaded()) {
        return;
    }
    // Both ends stay 1 when their field is empty.
    std::int32_t first = 1;
    std::int32_t last = 1;
    GetPageRangeFields(first, last);
    RunCommand("show " + std::to_string(first) + " " + std::to_string(last));
    m_widgets.selectPageField(PageField::Last);
}

void CMainFrame::OnFileOpen() {
    if (m_taskRunning) {
        return;
    }
    const std::string path = m_widgets.chooseReportFile();
    if (path.empty()) {
        return;
    }
    // A file opened here came from no web address.
    if (m_forgetReportAddress) {
        m_forgetReportAddress();
    }
    m_openedFromOutside = false;
    WaitCursor wait(m_ui);
    const std::string savedTitle = m_widgets.windowTitle();
    m_widgets.setWindowTitle("Initializing Report " + path);
    std::string trace = "Try_Start";
    // On failure the saved title comes back only long enough for the message; the title then says
    // the program is not initialised, and the view and fields are cleared.
    try {
        m_doc.report().Init(path, nullptr, true, &trace, nullptr, nullptr);
    } catch (const ReportError&) {
        m_widgets.setWindowTitle(savedTitle);
        char text[kMaxShownErrorText];
        m_doc.report().GetErrorText(text, sizeof text);
        m_ui.messageBox(text, MessageButtons::Ok, MessageIcon::Stop);
        m_widgets.setWindowTitle("This program is Not Initialed");
        clearShownReport();
        SetProgress(0);
        return;
    }
    m_widgets.setWindowTitle(savedTitle);
    // The first page is shown before the title names the file; then the page setup is reread, the
    // page list refilled and the fields set to 1..1.
    RunCommand("show 1");
    m_widgets.setWindowTitle(fileNameOf(path) + " -- Paginor");
    m_view.LoadMyPageSetup();
    FillPageList();
    UpdatePageFields(1, 1);
    SetProgress(0);
}

void CMainFrame::OnOutputToExcel(const ExportEnvironment& environment) {
    if (!CanOutputToExcel()) {
        return;
    }
    OutputToExcel(m_doc.report(), m_openedFromOutside, m_settings, m_ui, environment);
}

bool CMainFrame::CanOutputToExcel() const {
    return reportLoaded() && !m_doc.IsPrintDialogOpen();
}

void CMainFrame::OnFileSaveAs(const std::string& target) {
    if (reportLoaded()) {
        SaveReportAs(m_doc.report(), target, m_ui);
    }
}

std::int32_t CMainFrame::OnCreateClient() {
    m_leftBarWidth = kDefaultLeftBarWidth;
    // A stored width of 101 or more falls back to kDefaultLeftBarWidth, as does a missing value.
    if (std::optional<std::uint32_t> width = readDwordSetting(m_settings, kLeftBarWidthValue)) {
        m_leftBarWidth = *width >= 101 ? kDefaultLeftBarWidth : static_cast<std::int32_t>(*width);
    }
    return m_leftBarWidth;
}

bool CMainFrame::OnClose() {
    if (m_updating) {
        m_ui.messageBox("Hey, I am updating myself, Please wait ... ");
        return false;
    }
    return true;
}

void CMainFrame::OnDestroy() {
    const std::int32_t width = m_widgets.leftPaneWidth();
    // Written only when the width changed and the program's settings key exists, so this never
    // creates the key.
    if (width != m_leftBarWidth && keyExists(m_settings, kPaginorKey)) {
        writeDwordSetting(m_settings, kLeftBarWidthValue, static_cast<std::uint32_t>(width));
    }
}

// Runs one task of the running print dialog over the current range. When buffering to file, the
// task is armed first, the pages are written to the temporary file and the browser is sent there,
// and the view prints when that load completes. A failed write disarms the task, which ends it
// without a report to the dialog, and 0 is returned. Otherwise the pages' print HTML goes straight
// to the view.
int CMainFrame::printTask(const std::string& command) {
    ++m_printCounter;
    const std::int32_t first = m_firstPage;
    const std::int32_t last = m_lastPage;
    // The task's page count: 4..6 gives 3.
    const std::int32_t pages = last - first + 1;
    m_view.SetPageAddress(pageAddress());
    if (m_bufferToFile) {
        if (!m_view.SetPrintCommand(command, m_runningPrintDlg, first, pages)) {
            return 0;
        }
        const int written = guarded([&] {
            writePageFile(first, last);
            return 1;
        });
        if (written == 0) {
            m_view.DisarmPrint(m_runningPrintDlg);
            return 0;
        }
        m_view.Navigate2(m_pageFileAddress);
        return 1;
    }
    std::string html;
    if (guarded([&] {
            m_doc.report().GetPage(first, last, html, true);
            return 1;
        }) == 0) {
        return 0;
    }
    // A view that refused the print has printed nothing: the task failed. The page loads
    // asynchronously; the view prints when the browser reports it complete.
    return m_view.PrintHtml(html, command, m_runningPrintDlg, first, pages) ? 1 : 0;
}

void CMainFrame::handOnPrinterChoice() {
    // Keeps the frame's printer name but takes the driver's current paper and orientation and the
    // view's margins, then sets all of it on the driver.
    PrinterChoice choice = m_view.CurrentPrinterChoice();
    choice.printer = m_printerChoice.printer;
    m_printerChoice = choice;
    m_view.SelectPrinterChoice(m_printerChoice);
}

void CMainFrame::writePageFile(std::int32_t first, std::int32_t last) {
    std::string html;
    m_doc.report().GetPage(first, last, html, true);
    ReplacingFile file(m_tempPagePath);
    // A failed create, write or commit becomes the core's exception text and a ReportError, which
    // the guarded call in printTask shows.
    if (!file.create() || !file.write(html) || !file.commit()) {
        m_doc.report().SetExceptionText(file.error(), "SPWF");
        throw ReportError(-1, m_doc.report().GetErrorText());
    }
    UpdatePageFields(first, last);
}

// Toggles sending print pages through a temporary file, and does nothing during a print task.
// Turning buffering off keeps the file, which the destructor removes; turning it on creates the
// file once and reuses it afterwards.
void CMainFrame::OnBufferToFile() {
    if (m_taskRunning) {
        return;
    }
    if (m_bufferToFile) {
        m_bufferToFile = false;
        m_pageFileAddress.clear();
        return;
    }
    if (m_tempPagePath.empty()) {
        // A name of its own in the user's private folder: two instances never share it.
        std::string problem;
        const std::string folder = privateTempFolder(problem);
        std::string name;
        if (folder.empty() || !CreateUniqueFile(folder, "foliant", ".html", name)) {
            m_ui.messageBox("Cannot create the temporary page file: " +
                                (folder.empty() ? problem : systemErrorText(FileSystemError())),
                            MessageButtons::Ok, MessageIcon::Stop);
            return;
        }
        m_tempPagePath = name;
    }
    m_bufferToFile = true;
    m_pageFileAddress = "file://" + m_tempPagePath;
}

// The address the view prints as the job's title. It is the temporary file while buffering and
// about:blank without a loaded report. Otherwise it is the report's web address when the report
// came from one and that address is known, else a file address of the report's absolute path.
std::string CMainFrame::pageAddress() const {
    if (m_bufferToFile) {
        return m_pageFileAddress;
    }
    if (!reportLoaded()) {
        return "about:blank";
    }
    const CReportCore& report = m_doc.report();
    if (report.fromWebAddress() && m_print != nullptr && m_print->reportAddress) {
        std::string address = m_print->reportAddress();
        if (!address.empty()) {
            return address;
        }
    }
    // A path relative to the working folder would read as a host name in the address.
    return "file://" + absolutePath(report.reportPath());
}

bool CMainFrame::ApplyPrintDirectives(bool ask, std::string& printer, std::string& paper,
                                      std::int32_t& orientation) {
    // orientation is 0 unless the directives set it.
    orientation = 0;
    CReportCore& report = m_doc.report();
    if (!report.printerPaperPending()) {
        return true;
    }
    // Cleared before anything else, so each set of pending directives is applied at most once: a
    // later call returns true with nothing done, even when this one failed.
    report.clearPrinterPaperPending();
    if (m_print == nullptr) {
        return false;
    }
    PrintDirectiveInput input;
    input.printer = report.printerDirective();
    input.paper = report.paperSizeDirective();
    input.orientation = report.orientationDirective();
    input.pageHeight = report.pageHeight();
    input.reportAddress = m_print->reportAddress ? m_print->reportAddress() : std::string();
    PrintDirectiveResult result;
    ViewPrinterSetup driver(m_view);
    const bool ok = paginor::ApplyPrintDirectives(input, ask, m_print->store, driver, m_ui, result);
    if (!ok) {
        return false;
    }
    printer = result.printer;
    paper = result.paper;
    orientation = result.orientation;
    setPrinterName(printer);
    // True only when, after setPrinterName, the frame holds a printer name.
    return !m_printerChoice.printer.empty();
}

// Gathers the report's page count and page height and the driver's current printer, paper and
// printer list inside guarded, then runs the setup dialog. The dialog's OK handler decides whether
// to print; a print uses the chosen range, copies and collation, with the chosen pages per chunk.
void CMainFrame::OpenPrintSetup(bool applyDirectives) {
    if (m_print == nullptr) {
        m_ui.messageBox("The print function doesn't work well now!");
        return;
    }
    std::string printer;
    std::string paper;
    std::int32_t orientation = 0;
    if (applyDirectives) {
        ApplyPrintDirectives(false, printer, paper, orientation);
    }
    PrintSetup setup;
    std::int32_t pageHeight = 0;
    std::string unavailable;
    const int ready = guarded([&] {
        CReportCore& report = m_doc.report();
        const std::int32_t count = report.GetPageCount();
        pageHeight = report.pageHeight();
        const bool shown = m_firstPage > 0;
        // The printers are read afresh each time: some may have come or gone since.
        std::string current;
        std::string currentPaper;
        std::string orientationText;
        std::string list;
        int turned = orientation;
        if (!m_view.CallGetPageSetup(current, currentPaper, turned, orientationText, list)) {
            unavailable = m_view.printSetupError();
            return 0;
        }
        // Directives that gave no printer or no paper are replaced by the driver's current
        // printer, paper and orientation; when both were given, the directives' orientation stays.
        if (printer.empty() || paper.empty()) {
            printer = current;
            paper = currentPaper;
            orientation = turned;
        }
        m_printerList = splitPrinterList(list);
        // With a page shown, the dialog's range starts as the current range; otherwise it covers
        // the whole report, 1..count.
        setup.SetInfo(count, shown ? m_firstPage : 1, shown ? m_lastPage : count, m_firstPage,
                      m_lastPage, printer, paper, orientation);
        setup.OnInitDialog(pageHeight);
        return 1;
    });
    if (ready == 0) {
        // Nothing can be chosen: the print system is away or knows no printer.
        if (!unavailable.empty()) {
            m_ui.messageBox(unavailable, MessageButtons::Ok, MessageIcon::Stop);
        }
        return;
    }
    bool print = false;
    m_print->dialogs.RunPrintSetup(setup, m_printerList, pageHeight,
                                   [&](const PrintSetup::Choice& choice) {
                                       const PrintSetup::OkResult result =
                                           setup.OnOK(choice, pageHeight, m_print->store, m_ui,
                                                      supportAddress(), m_printerChoice.printer);
                                       print = result == PrintSetup::OkResult::Print;
                                       return result;
                                   });
    if (print) {
        m_doc.report().setPagesPerPrintChunk(setup.pagesPerTask());
        // copies() goes in as PrintPages' mode and collate() as its flag.
        PrintPages(setup.from(), setup.to(), setup.copies(), setup.collate());
    }
}

}  // namespace paginor
