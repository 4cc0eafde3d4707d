/*
 * Tests the main frame's print command, which drives a print queue through the report view and the
 * web-browser print driver, with fakes standing in for the printer system, browser, widgets,
 * spool, printer lock and page-setup store. FakeDialogs takes the place of the modal dialogs: it
 * steps a queue by timer ticks, completes the browser's loads, and answers the print options with
 * a scripted choice. The fixture wires document, view, driver and frame together in SetUp, and
 * each test first loads a marked HTML report through the frame's command interpreter. The tests
 * then check the submitted jobs, the page the browser shows, the page fields and the messages the
 * user saw.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/foliant_doc.h"
#include "app/foliant_view.h"
#include "app/main_frame.h"
#include "app/print/web_browser_print.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/settings_store.h"
#include "tests/app/app_fakes.h"
#include "tests/app/print_fakes.h"
#include "tests/core/report_fixtures.h"
#include "tests/core/temp_dir.h"
#include "tests/print/print_test_support.h"
#include "tests/support/fake_printer_system.h"

namespace paginor {
namespace {

// Runs the queue to its end by ticks; the print options answer with a scripted choice.
class FakeDialogs : public PrintDialogs {
public:
    // Notes whether the frame counts its print dialog as open while the queue runs; if
    // OnInitDialog refuses, the queue gets no ticks at all.
    void RunPrintQueue(CPrintDlg& queue) override {
        ++queues;
        framePrintDialogOpen = frame->printDialogOpen();
        if (!queue.OnInitDialog(view)) {
            return;
        }
        // Read only after a successful init, so this flag shows the document's state while the
        // queue is live.
        docPrintDialogOpen = doc->IsPrintDialogOpen();
        if (beforeTicks) {
            beforeTicks(queue);
        }
        // The 1000-tick bound keeps a queue that never finishes from hanging the test; a nonzero
        // view.ended or a finished queue stops it sooner.
        for (int i = 0; i < 1000 && view.ended == 0 && !queue.finished(); ++i) {
            queue.OnTimer();
            // The browser has loaded the page written for printing.
            if (completeLoads && reportView->printPending()) {
                reportView->OnDocumentComplete("paginor-mem:page", true);
            }
            // Runs after any load completion in the same tick, so a hook sees whether a print is
            // still pending once the load has had its chance.
            if (afterTick) {
                afterTick(queue);
            }
        }
    }
    // Keeps a copy of what the options dialog would display, then answers at once with the
    // scripted choice and stores the result for the checks.
    void RunPrintSetup(
        PrintSetup& setup, const std::vector<std::string>& printers, std::int32_t pageHeight,
        const std::function<PrintSetup::OkResult(const PrintSetup::Choice&)>& onOk) override {
        ++setups;
        shownPrinters = printers;
        shownPrinter = setup.printer();
        shownPaper = setup.paper();
        shownFrom = setup.from();
        shownTo = setup.to();
        shownHeight = pageHeight;
        okResult = onOk(choice);
    }

    // These three pointers are set in the fixture's SetUp and are not owned here.
    CMainFrame* frame = nullptr;
    CFoliantDoc* doc = nullptr;
    CFoliantView* reportView = nullptr;
    // When false, no load ever completes, so a print armed in the view stays pending until the
    // queue stops.
    bool completeLoads = true;
    std::function<void(CPrintDlg&)> afterTick;
    std::function<void(CPrintDlg&)> beforeTicks;
    // Tests assign a fresh FakePrintDlgView before another print, because a nonzero ended left
    // from an earlier queue would stop the tick loop before its first tick.
    FakePrintDlgView view;
    int queues = 0;
    int setups = 0;
    bool framePrintDialogOpen = false;
    bool docPrintDialogOpen = false;
    PrintSetup::Choice choice;
    // Stays Stay unless a setup dialog has run.
    PrintSetup::OkResult okResult = PrintSetup::OkResult::Stay;
    Texts shownPrinters;
    std::string shownPrinter;
    std::string shownPaper;
    std::int32_t shownFrom = 0;
    std::int32_t shownTo = 0;
    // -1 marks that no setup dialog has been shown.
    std::int32_t shownHeight = -1;
};

class FramePrintTest : public ::testing::Test {
protected:
    // The order matters: printers are registered before the driver lists them, the view is built
    // and handed the driver before the frame is built over it, and the dialogs get their pointers
    // only once the frame exists.
    void SetUp() override {
        m_printers.addDestination("Office", FakePrinterSystem::standardDestination());
        m_printers.addDestination("Lab", FakePrinterSystem::standardDestination());
        m_driver.SetBrowser(&m_renderer);
        m_view = std::make_unique<CFoliantView>(m_doc, m_browser, m_ui, m_settings);
        m_view->SetPrinting(&m_driver, nullptr);
        m_frame = std::make_unique<CMainFrame>(m_doc, *m_view, m_widgets, m_ui, m_settings);
        m_dialogs.frame = m_frame.get();
        m_dialogs.doc = &m_doc;
        m_dialogs.reportView = m_view.get();
        m_frame->SetPrintEnvironment(&m_environment);
        // WaitDotCounter returns a writable counter, reset here so a count left by an earlier test
        // does not carry into this one.
        CPrintDlg::WaitDotCounter() = 0;
    }

    // Both commands must return 1; messages from opening are cleared so each test sees only what
    // its own steps produced.
    void loadReport(int pages, const std::string& prologue = fixtures::htmlPrologue()) {
        const std::string path =
            m_dir.write("report.htm", fixtures::markedHtmlReport(pages, prologue));
        m_reportUrl = "file://" + path;
        ASSERT_EQ(m_frame->RunCommand("open \"" + path + "\""), 1);
        ASSERT_EQ(m_frame->RunCommand("nextpage"), 1);
        m_ui.messages.clear();
    }

    // Matches the per-page marker cell, e.g. page 2 looks for "<td>Page 2</td>"; the closing tag
    // keeps page 1 from matching page 10.
    static bool holdsPage(const std::string& html, int page) {
        return html.find("<td>Page " + std::to_string(page) + "</td>") != std::string::npos;
    }

    TempDir m_dir;
    CFoliantDoc m_doc;
    RecordingUi m_ui;
    FakeBrowser m_browser;
    FakeWidgets m_widgets;
    MemorySettingsStore m_settings;
    FakePrinterSystem m_printers;
    InlineRunner m_runner;
    FakeRenderer m_renderer;
    // Declared after m_printers and m_runner, so both exist when the driver is constructed from
    // them.
    CWebBrowserPrint m_driver{m_printers, m_runner};
    FakeSpool m_spool;
    FakePrinterLock m_lock;
    FakePageSetup m_store;
    FakeDialogs m_dialogs;
    std::string m_address;
    std::string m_reportUrl;
    // The lambda reads m_address on each call, so a test that sets m_address later changes the
    // address the environment reports.
    PrintEnvironment m_environment{m_spool, m_lock, m_store, m_dialogs,
                                   [this] { return m_address; }};
    // Declared last, so the frame and then the view are destroyed before the fakes they hold
    // references to.
    std::unique_ptr<CFoliantView> m_view;
    std::unique_ptr<CMainFrame> m_frame;
};

// The browser's loaded pages hold these pages of the report.
Texts submittedTitles(const FakePrinterSystem& printers) {
    // Each entry joins destination and title with a space, in submission order; a job to Lab
    // titled with the report URL gives "Lab " followed by that URL.
    Texts titles;
    for (const FakePrinterSystem::Submission& job : printers.submissions()) {
        titles.push_back(job.destination + " " + job.title);
    }
    return titles;
}

// A print needs both a printer name and a print driver in the view; each missing one fails the
// command with its own message and no queue is run.
TEST_F(FramePrintTest, NothingPrintsWithoutAPrinterOrAWorkingView) {
    loadReport(3);
    EXPECT_EQ(m_frame->RunCommand("print 1 3"), 0);
    EXPECT_EQ(m_ui.messages, (Texts{"The printer name has not been initialed"}));
    m_frame->setPrinterName("Office");
    m_view->SetPrinting(nullptr, nullptr);
    EXPECT_EQ(m_frame->RunCommand("print 1 3"), 0);
    EXPECT_EQ(m_ui.messages.back(), "The print function doesn't work well now!");
    EXPECT_EQ(m_dialogs.queues, 0);
}

TEST_F(FramePrintTest, PrintRunsTheQueueThroughTheView) {
    loadReport(4);
    m_frame->setPrinterName("Lab");
    // Counting loads from zero makes the figure below cover only the print: two task loads plus
    // one to restore the page shown before.
    m_browser.loads = 0;
    EXPECT_EQ(m_frame->RunCommand("print 2 3"), 1);
    EXPECT_EQ(m_dialogs.queues, 1);
    EXPECT_TRUE(m_dialogs.framePrintDialogOpen);
    EXPECT_TRUE(m_dialogs.docPrintDialogOpen);
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
    // One job per page, titled with the page address, to the frame's printer.
    EXPECT_EQ(submittedTitles(m_printers), (Texts{"Lab " + m_reportUrl, "Lab " + m_reportUrl}));
    // Both tasks went through the view; then the page shown before came back.
    EXPECT_EQ(m_browser.loads, 3);
    EXPECT_TRUE(holdsPage(m_browser.shown, 1));
    EXPECT_FALSE(holdsPage(m_browser.shown, 3));
    EXPECT_EQ(m_frame->printCounter(), 2);
    // The lock name is "PAGINOR" followed by the printer name, and it must be released once the
    // queue ends.
    EXPECT_EQ(m_lock.names, (Texts{"PAGINORLab"}));
    EXPECT_FALSE(m_lock.held);
    EXPECT_FALSE(m_frame->printDialogOpen());
    EXPECT_FALSE(m_doc.IsPrintDialogOpen());
    EXPECT_FALSE(m_frame->taskRunning());
    EXPECT_EQ(m_frame->runningPrintDlg(), nullptr);
    EXPECT_EQ(m_widgets.firstField + "-" + m_widgets.lastField, "1-1");
    // The interpreter takes commands again.
    EXPECT_EQ(m_frame->RunCommand("show 4"), 1);
}

// The printer choice is one value: the frame's printer with the paper, orientation and margins
// current when the queue starts is the queue's and the driver's before any task runs, and a
// printer's name is kept to one length wherever it is held.
TEST_F(FramePrintTest, TheQueueAndTheDriverTakeTheFramesPrinterChoiceAtOnce) {
    loadReport(2);
    std::string printerOut, paperOut, list;
    int orientation = 1;
    bool printerSet = false, paperSet = false, dialogNeeded = false;
    ASSERT_TRUE(m_view->CallPrintSetup("A3", "Office", printerOut, paperOut, orientation,
                                       printerSet, paperSet, dialogNeeded, list));
    // The four margin values given here reappear in the expected PrinterChoice below.
    m_view->SetMyPageSetup("", "", "0.5", "0.25", "1", "0");
    m_frame->setPrinterName("Lab");
    std::vector<std::string> atStart;
    // Captured before the first tick, so it shows the choice the queue and driver hold before any
    // task runs.
    m_dialogs.beforeTicks = [&](CPrintDlg& queue) {
        atStart = {queue.printerName(), m_driver.printer(), m_driver.paper(),
                   std::to_string(m_driver.orientation())};
    };
    EXPECT_EQ(m_frame->RunCommand("print 1 2"), 1);
    // The driver holds Lab even though CallPrintSetup above named Office: the frame's printer wins
    // at queue start, while the paper A3 and the orientation carry over.
    EXPECT_EQ(atStart, (Texts{"Lab", "Lab", "A3", "1"}));
    const PrinterChoice expected{"Lab", "A3", 1, {"0.5", "0.25", "1", "0"}};
    EXPECT_EQ(m_frame->printerChoice(), expected);
    EXPECT_EQ(submittedTitles(m_printers), (Texts{"Lab " + m_reportUrl, "Lab " + m_reportUrl}));

    // A 200-byte name is cut to PrintSetup::kMaxNameBytes when the frame stores it.
    const std::string longName(200, 'p');
    m_frame->setPrinterName(longName);
    EXPECT_EQ(m_frame->printerName(), longName.substr(0, PrintSetup::kMaxNameBytes));
}

// However a print ends, the view, the page fields and the page list name the same pages: the
// ones the reader had.
TEST_F(FramePrintTest, AfterPrintingTheViewAndTheFieldsAgree) {
    // The loads follow from the range 1 to 3: printing all three pages gives three task loads plus
    // one restore, 4; one task then cancel gives 1 plus 1, 2; a cancel before any task loads
    // nothing.
    struct Case {
        const char* what;
        int printsBeforeCancel;  // -1: none, it runs to its end
        int loads;               // of the browser, from the print on
    };
    const Case cases[] = {
        {"printed", -1, 4},
        {"cancelled after a task", 1, 2},
        {"cancelled before any task", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same report is reloaded each round, so every case starts from the same pages and
        // scroll position.
        loadReport(6);
        m_frame->setPrinterName("Office");
        ASSERT_EQ(m_frame->RunCommand("show 5 6"), 1);
        m_browser.scrollTop = 120;
        m_dialogs.view = FakePrintDlgView();
        // Submissions pile up across the cases, so jobs are counted from this baseline.
        const std::size_t before = m_printers.submissions().size();
        m_dialogs.afterTick = [&](CPrintDlg& queue) {
            // A page written for printing shows from its top.
            if (m_view->printPending()) {
                m_browser.scrollTop = 0;
            }
            const auto printed = static_cast<int>(m_printers.submissions().size() - before);
            // Cancelling only while no print is pending puts the cancel between tasks, never in
            // the middle of one.
            if (printed == c.printsBeforeCancel && !m_view->printPending()) {
                queue.OnCancel();
            }
        };
        m_browser.loads = 0;
        m_frame->RunCommand("print 1 3");
        m_dialogs.afterTick = nullptr;
        EXPECT_EQ(m_browser.loads, c.loads);
        EXPECT_TRUE(holdsPage(m_browser.shown, 5));
        EXPECT_TRUE(holdsPage(m_browser.shown, 6));
        EXPECT_FALSE(holdsPage(m_browser.shown, 1));
        EXPECT_EQ(m_widgets.firstField + "-" + m_widgets.lastField, "5-6");
        EXPECT_EQ(m_widgets.listSelection, 4);
        EXPECT_EQ(m_frame->firstPage(), 5);
        EXPECT_EQ(m_frame->lastPage(), 6);
        // The reader keeps the place on the page.
        EXPECT_EQ(m_browser.scrollTop, 120);
        // The interpreter still takes commands after the print, and the next page after pages 5 to
        // 6 of six is page 1 again.
        EXPECT_EQ(m_frame->RunCommand("nextpage"), 1);
        EXPECT_TRUE(holdsPage(m_browser.shown, 1));
    }
}

// Jobs are titled with the address the report came from, which the queue counts its jobs by.
TEST_F(FramePrintTest, JobsCarryTheReportsAddress) {
    // With no report loaded, the frame's address is about:blank.
    EXPECT_EQ(m_frame->pageAddress(), "about:blank");
    m_frame->setPrinterName("Office");
    const std::string path = m_dir.write("got.htm", fixtures::markedHtmlReport(2));
    m_address = "http://reports.example.com/run?report=sales&page=all";
    std::string trace = "Try_Start";
    // The report is registered with m_address as its source, so its jobs take that address as
    // their title, not the file path.
    m_doc.report().Init(path, m_address.c_str(), true, &trace, nullptr, nullptr);
    ASSERT_EQ(m_frame->RunCommand("show 1"), 1);
    EXPECT_EQ(m_frame->pageAddress(), m_address);
    EXPECT_EQ(m_frame->RunCommand("print 2 2"), 1);
    // A report opened from a file afterwards is titled with its file.
    loadReport(2);
    EXPECT_EQ(m_frame->pageAddress(), m_reportUrl);
    m_dialogs.view = FakePrintDlgView();
    EXPECT_EQ(m_frame->RunCommand("print 1 1"), 1);
    // One job per print, in order: first titled with the remote address, then with the file's URL.
    EXPECT_EQ(submittedTitles(m_printers), (Texts{"Office " + m_address, "Office " + m_reportUrl}));
}

TEST_F(FramePrintTest, ARefusedPrintFailsTheTask) {
    loadReport(2);
    m_frame->setPrinterName("Office");
    // A renderer that refuses makes the task fail; the message joins its lines with newlines and
    // names the printer that got no page.
    m_renderer.succeed = false;
    EXPECT_EQ(m_frame->RunCommand("print 1 2"), 0);
    EXPECT_EQ(m_ui.messages.back(),
              "Something wrong, print jobs cannot finish, please try later\nThe page could not be "
              "rendered for printing\nno page was sent to Office");
    EXPECT_TRUE(m_printers.submissions().empty());
}

TEST_F(FramePrintTest, BufferedPrintingGoesThroughAPrivatePageFile) {
    loadReport(3);
    m_frame->setPrinterName("Office");
    EXPECT_EQ(m_frame->pageAddress(), m_reportUrl);
    // Switching buffering on moves the page address to a file under the private temp folder.
    m_frame->OnBufferToFile();
    ASSERT_TRUE(m_frame->bufferToFile());
    const std::string path = m_frame->tempPagePath();
    // rfind with position 0 is a starts-with test on the folder prefix.
    EXPECT_EQ(path.rfind(privateTempFolder() + "/", 0), 0u);
    EXPECT_EQ(m_frame->pageAddress(), "file://" + path);

    // The page file is written before the view navigates to it; here no load ever completes.
    m_dialogs.completeLoads = false;
    m_browser.navigated.clear();
    // With no completed load, the print returns 0, yet the page file has already been written and
    // navigated to, holding page 2 but not page 3.
    EXPECT_EQ(m_frame->RunCommand("print 2 3"), 0);
    EXPECT_EQ(m_browser.navigated, (Texts{"file://" + path}));
    std::string written;
    std::string error;
    ASSERT_TRUE(readWholeFile(path, written, error)) << error;
    EXPECT_TRUE(holdsPage(written, 2));
    EXPECT_FALSE(holdsPage(written, 3));
    // The queue ended with the print armed: the view let it go.
    EXPECT_FALSE(m_view->printPending());

    m_dialogs.completeLoads = true;
    m_dialogs.view = FakePrintDlgView();
    // With loads completing, the same range prints as two jobs titled with the page file's URL.
    EXPECT_EQ(m_frame->RunCommand("print 2 3"), 1);
    EXPECT_EQ(submittedTitles(m_printers),
              (Texts{"Office file://" + path, "Office file://" + path}));

    // Switching buffering off puts the report's own address back.
    m_frame->OnBufferToFile();
    EXPECT_EQ(m_frame->pageAddress(), m_reportUrl);
    // Destroying the frame removes the page file, so stat on its path must fail.
    m_frame.reset();
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(FramePrintTest, BufferToFileWaitsWhileATaskRuns) {
    // While a task runs, the toggle leaves buffering off and creates no page file.
    m_frame->setTaskRunning(true);
    m_frame->OnBufferToFile();
    EXPECT_FALSE(m_frame->bufferToFile());
    EXPECT_TRUE(m_frame->tempPagePath().empty());
}

TEST_F(FramePrintTest, DirectivesNameThePrinterOnce) {
    // Each directive is an HTML comment in the report's prologue; landscape becomes orientation 1.
    loadReport(2, fixtures::htmlPrologue() +
                      "<!--PAGINOR?printer=Lab-->\r\n"
                      "<!--PAGINOR?papersize=Letter-->\r\n"
                      "<!--PAGINOR?orientation=landscape-->\r\n");
    std::string printer;
    std::string paper;
    std::int32_t orientation = 0;
    EXPECT_TRUE(m_frame->ApplyPrintDirectives(true, printer, paper, orientation));
    EXPECT_EQ(printer, "Lab");
    EXPECT_EQ(paper, "Letter");
    EXPECT_EQ(orientation, 1);
    EXPECT_EQ(m_frame->printerName(), "Lab");
    EXPECT_EQ(m_driver.printer(), "Lab");
    EXPECT_EQ(m_driver.orientation(), 1);
    bool printerSet = false;
    bool paperSet = false;
    bool dialogNeeded = false;
    std::string list;
    // Moving the driver to Office here shows whether a second call applies the directives again.
    m_driver.PrintSetup("", "Office", printer, paper, orientation, printerSet, paperSet,
                        dialogNeeded, list);
    // Applied once per load.
    EXPECT_TRUE(m_frame->ApplyPrintDirectives(true, printer, paper, orientation));
    EXPECT_EQ(m_driver.printer(), "Office");
}

TEST_F(FramePrintTest, AMissingDirectedPrinterIsSaid) {
    loadReport(2, fixtures::htmlPrologue() + "<!--PAGINOR?printer=Gone-->\r\n");
    // The user answers No to continuing, so the call returns false after exactly one message
    // naming both printers.
    m_ui.answer = MessageAnswer::No;
    std::string printer;
    std::string paper;
    std::int32_t orientation = 0;
    EXPECT_FALSE(m_frame->ApplyPrintDirectives(true, printer, paper, orientation));
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0],
              "Error:\nFail to setup up printer as \"Gone\", Current selected printer is "
              "\"Office\" \nContinue printing?");
}

TEST_F(FramePrintTest, PrintOptionsChooseAndPrint) {
    loadReport(6);
    ASSERT_EQ(m_frame->RunCommand("show 2 3"), 1);
    // A given range with two pages per task: pages 2 and 3 fit in one task, so a single job goes
    // to Lab.
    m_dialogs.choice.range = PrintSetup::Range::Given;
    m_dialogs.choice.printer = "Lab";
    m_dialogs.choice.pagesPerTask = 2;
    m_frame->OnPrintCommand();
    // The dialog opens on the first printer and A4, with its range taken from the pages shown.
    EXPECT_EQ(m_dialogs.shownPrinter, "Office");
    EXPECT_EQ(m_dialogs.shownPaper, "A4");
    EXPECT_EQ(m_dialogs.shownPrinters, (Texts{"Office", "Lab"}));
    EXPECT_EQ(m_dialogs.shownFrom, 2);
    EXPECT_EQ(m_dialogs.shownTo, 3);
    EXPECT_EQ(m_dialogs.okResult, PrintSetup::OkResult::Print);
    EXPECT_EQ(m_frame->printerName(), "Lab");
    // Exactly one page-setup call is made, and it sets the current setup.
    ASSERT_EQ(m_store.calls.size(), 1u);
    EXPECT_EQ(m_store.calls[0].rfind("SetCurrent ", 0), 0u);
    EXPECT_EQ(m_doc.report().pagesPerPrintChunk(), 2);
    EXPECT_EQ(submittedTitles(m_printers), (Texts{"Lab " + m_reportUrl}));
    EXPECT_EQ(m_spool.printers.back(), "Lab");
}

TEST_F(FramePrintTest, PrintOptionsWithoutAnyPrinterPrintNothing) {
    // A printer system with no destinations: the options stop with a message before any dialog or
    // queue opens.
    FakePrinterSystem none;
    CWebBrowserPrint driver(none, m_runner);
    m_view->SetPrinting(&driver, nullptr);
    loadReport(2);
    m_frame->OnPrintCommand();
    EXPECT_EQ(m_ui.messages, (Texts{"No printer is set up"}));
    EXPECT_EQ(m_dialogs.setups, 0);
    EXPECT_EQ(m_dialogs.queues, 0);
}

// The directives name printer and paper: the options still open with every printer listed.
TEST_F(FramePrintTest, PrintOptionsOpenWithThePrinterList) {
    loadReport(2, fixtures::htmlPrologue() +
                      "<!--PAGINOR?printer=Lab-->\r\n<!--PAGINOR?papersize=Let-->\r\n");
    // With the whole range chosen, the options still open listing every printer, with the directed
    // printer selected.
    m_dialogs.choice.range = PrintSetup::Range::All;
    m_frame->OnPrintCommand();
    EXPECT_EQ(m_dialogs.setups, 1);
    EXPECT_EQ(m_dialogs.shownPrinters, (Texts{"Office", "Lab"}));
    EXPECT_EQ(m_dialogs.shownPrinter, "Lab");
    // The paper the directive began is shown by its name.
    EXPECT_EQ(m_dialogs.shownPaper, "Letter");
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

// A print system that cannot be reached is named once, with its own words, and nothing opens.
TEST_F(FramePrintTest, APrintSystemThatIsAwayIsNamedOnce) {
    loadReport(2, fixtures::htmlPrologue() + "<!--PAGINOR?printer=Lab-->\r\n");
    const std::string away =
        "The print system (CUPS) at 127.0.0.1:9 cannot be reached: Bad file descriptor";
    // Every printer query now fails with this text.
    m_printers.failWith(away);
    std::string printer;
    std::string paper;
    std::int32_t orientation = 0;
    // The directives fail without a message; the message comes once, from OpenPrintSetup, and no
    // dialog or queue opens.
    EXPECT_FALSE(m_frame->ApplyPrintDirectives(true, printer, paper, orientation));
    EXPECT_TRUE(m_ui.messages.empty());
    m_frame->OpenPrintSetup(false);
    EXPECT_EQ(m_ui.messages, (Texts{away}));
    EXPECT_EQ(m_dialogs.setups, 0);
    EXPECT_EQ(m_dialogs.queues, 0);
}

}  // namespace
}  // namespace paginor
