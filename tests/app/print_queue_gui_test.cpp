/*
 * Tests printing end to end. A main window on a CFoliantDoc prints a generated report through the
 * queue dialog, the web view and a shared CUPS test server, and the PDFs the server received are
 * read back with pdftotext and pdfinfo. The helpers build reports whose pages each start a new
 * sheet labelled "Sheet N", pick out the jobs made since a list of earlier job numbers, and turn
 * each job's PDF into the sheet numbers or header page numbers it shows. QueueEndToEnd drives the
 * frame's PrintPages and OpenPrintSetup, hooking the queue and setup dialogs through callbacks
 * that click buttons, read status lines or cancel. ProgramRun starts the program as a separate
 * process with its own XDG folders and the same CUPS server, and checks what it printed.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/foliant_doc.h"
#include "app/print/page_setup_store.h"
#include "app/qt/main_window.h"
#include "app/qt/print_queue_wiring.h"
#include "app/qt/print_support.h"
#include "app/qt/report_browser.h"
#include "cups_test_server.h"
#include "http_test_server.h"
#include "platform/file.h"
#include "platform/printer_system.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/app/app_fakes.h"
#include "tests/core/report_fixtures.h"
#include "tests/core/temp_dir.h"
#include "tests/support/gui_waiting.h"

namespace paginor {
namespace {

// Runs the command through the shell with standard error merged into standard output, and returns
// everything it printed. The output is read in 4096-byte chunks until end of stream, and pclose
// waits for the command to finish. The exit status is dropped, so callers judge by the output
// alone; if popen fails, the result is empty.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    return output;
}

// A report whose pages each start a new sheet; head adds directives before page 1.
std::string sheetReport(int pages, const std::string& head = {}) {
    // Each page is wrapped in the fixture's head and foot marks, with a page break before its
    // table, so page N prints as its own sheet reading "Sheet N". For pages = 2 the body holds two
    // marked blocks, "Sheet 1" and "Sheet 2".
    std::string text = fixtures::htmlPrologue() + head;
    for (int page = 1; page <= pages; ++page) {
        text += fixtures::kHeadMark + "<table style=\"page-break-before: always\"><tr><td>Sheet " +
                std::to_string(page) + "</td></tr></table>" + fixtures::kFootMark + "\r\n";
    }
    return text + "</body>\r\n</html>\r\n";
}

// The jobs the printers received after the ones in before, in the order they were made.
std::vector<CupsTestJob> newJobs(const CupsTestServer& server, const std::vector<int>& before) {
    // Earlier ids go into a set for lookup. New ids are sorted ascending, and the function then
    // waits for each job in turn until the server has it.
    const std::set<int> old(before.begin(), before.end());
    std::vector<int> ids;
    for (int id : server.receivedJobs()) {
        if (!old.count(id)) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    std::vector<CupsTestJob> jobs;
    for (int id : ids) {
        jobs.push_back(server.waitForJob(id));
    }
    return jobs;
}

// The sheets a job's PDF holds, as "1 2".
std::string sheetsOf(const TempDir& dir, const CupsTestJob& job) {
    // Writes the PDF to a file named after the job id, extracts its text and collects the digits
    // after each "Sheet ". Adding 6 skips the six characters of "Sheet ", and find_first_not_of
    // finds the end of the digits. A PDF with Sheet 2 and then Sheet 3 gives "2 3".
    const std::string path = dir.write("job" + std::to_string(job.id) + ".pdf", job.pdf);
    const std::string text = run("pdftotext '" + path + "' -");
    std::string sheets;
    for (std::size_t at = text.find("Sheet "); at != std::string::npos;
         at = text.find("Sheet ", at + 6)) {
        sheets += (sheets.empty() ? "" : " ") +
                  text.substr(at + 6, text.find_first_not_of("0123456789", at + 6) - at - 6);
    }
    return sheets;
}

// The page numbers in the headers of a job's sheets, as "5/6 6/6".
std::string headerPagesOf(const TempDir& dir, const CupsTestJob& job) {
    const std::string path = dir.write("job" + std::to_string(job.id) + ".pdf", job.pdf);
    const std::string info = run("pdfinfo '" + path + "'");
    const auto count = info.find("Pages:");
    // A missing "Pages:" line is read as zero sheets, which gives an empty string.
    const int sheets = count == std::string::npos ? 0 : std::atoi(info.c_str() + count + 6);
    std::string pages;
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        // Each sheet's text is extracted alone, with -f and -l equal, so each header is matched to
        // its own sheet.
        const std::string text = run("pdftotext -f " + std::to_string(sheet) + " -l " +
                                     std::to_string(sheet) + " '" + path + "' -");
        int page = 0;
        int of = 0;
        const auto at = text.find("Page ");
        // A sheet without a readable "Page p of P" shows as "0/0". A missing header then fails the
        // comparison instead of shortening the list.
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, "Page %d of %d", &page, &of) != 2) {
            page = of = 0;
        }
        pages += (pages.empty() ? "" : " ") + std::to_string(page) + "/" + std::to_string(of);
    }
    return pages;
}

// The main window's frame prints through the real queue dialog, view, web engine and CUPS.
class QueueEndToEnd : public ::testing::Test {
protected:
    // Takes the one CUPS server shared by all tests and loads the page setup from this test's
    // folder. It then opens the window, loads a four-sheet report, shows page 1 and waits for the
    // browser to finish loading, so the first print starts on a loaded page. Last, it points the
    // frame at the test queue.
    void SetUp() override {
        std::string error;
        m_server = sharedCupsTestServer(error);
        ASSERT_NE(m_server, nullptr) << error;
        m_doc.GetPageSetupStore()->Load(m_dir.path() + "/pagesetup.dat");
        m_window = std::make_unique<MainWindow>(m_doc, m_ui, m_settings);
        m_window->show();
        std::string trace = "Try_Start";
        m_reportPath = m_dir.write("report.htm", sheetReport(4));
        m_doc.report().Init(m_reportPath, nullptr, true, &trace, nullptr, nullptr);
        ASSERT_EQ(m_window->frame().RunCommand("show 1"), 1);
        waitUntil([&] { return !m_window->browser()->loading(); }, "page 1 to load");
        m_window->frame().setPrinterName(CupsTestServer::kQueue);
    }

    // Closes the window first, then undoes any server state a test may have left: new jobs are no
    // longer held and the slow gate is open, so the shared server is ready for the next test.
    void TearDown() override {
        if (m_window) {
            m_window->close();
            m_window.reset();
        }
        if (m_server != nullptr) {
            m_server->holdNewJobs(CupsTestServer::kQueue, false);
            m_server->openSlowGate();
        }
    }

    // Prints the range with this many pages per task and gives what read finds in each job:
    // its sheets unless told otherwise.
    std::vector<std::string> print(
        std::int32_t from, std::int32_t to, std::int32_t perTask, std::int32_t copies = 1,
        bool collate = true,
        const std::function<std::string(const TempDir&, const CupsTestJob&)>& read = sheetsOf) {
        // before holds the job ids already received, so only this call's jobs are read back.
        // perTask sets how many report pages one print task carries.
        const std::vector<int> before = m_server->receivedJobs();
        m_doc.report().setPagesPerPrintChunk(perTask);
        // A print before shows the reader's page again: the view prints once it has loaded.
        waitUntil([&] { return !m_window->browser()->loading(); }, "the shown page to load");
        // The modal queue ends by itself.
        EXPECT_EQ(m_window->frame().PrintPages(from, to, copies, collate), 1)
            << (m_ui.messages.empty() ? std::string() : m_ui.messages.back());
        std::vector<std::string> sheets;
        for (const CupsTestJob& job : newJobs(*m_server, before)) {
            // Titled with the report's address, by which the queue counts its jobs.
            EXPECT_EQ(job.title, "file://" + m_reportPath);
            sheets.push_back(read(m_dir, job));
        }
        return sheets;
    }

    // m_dir is declared first, so it is destroyed last, after the document and window that use
    // files in it. m_server points at the shared server and is not deleted here.
    TempDir m_dir;
    std::string m_reportPath;
    CFoliantDoc m_doc;
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    std::unique_ptr<MainWindow> m_window;
    CupsTestServer* m_server = nullptr;
};

// With one job of its own allowed in the printer's queue, the queue waits while the job it sent
// is held there, and goes on once the job has printed.
TEST_F(QueueEndToEnd, TheQueueSeesItsOwnJobsWaiting) {
    // New jobs are held in the test queue, so the first task's job stays there and the queue sees
    // its own job waiting.
    ASSERT_TRUE(m_server->holdNewJobs(CupsTestServer::kQueue, true));
    std::string waiting;
    QTimer watch;
    m_window->queuePrinting().dialogs().onQueueDialog = [&](CPrintDlgWindow& window) {
        window.delayButton()->click();
        // The QPointer becomes null if the dialog is destroyed, so a timer tick after the queue
        // closes does not touch a dead window.
        QPointer<CPrintDlgWindow> dialog(&window);
        QObject::connect(&watch, &QTimer::timeout, [&, dialog] {
            const std::string status =
                dialog ? dialog->statusLine()->text().toStdString() : std::string();
            // The callback acts once. When the status line first reports one task waiting, it
            // records that line, stops holding new jobs, and releases each held job, which must be
            // the single job titled with the report's address.
            if (!waiting.empty() ||
                status.rfind("1 print tasks in print queue ,waiting ", 0) != 0) {
                return;
            }
            waiting = status;
            EXPECT_TRUE(m_server->holdNewJobs(CupsTestServer::kQueue, false));
            CupsPrinterSystem printers;
            std::vector<PrinterJob> jobs;
            std::string error;
            EXPECT_TRUE(printers.activeJobs(CupsTestServer::kQueue, jobs, error)) << error;
            EXPECT_EQ(jobs.size(), 1u);
            for (const PrinterJob& job : jobs) {
                EXPECT_EQ(job.title, "file://" + m_reportPath);
                EXPECT_TRUE(m_server->release(job.id));
            }
        });
        // The timer polls every 50 ms while the modal queue runs.
        watch.start(50);
    };
    // Pages 1 to 3, one per task, give three jobs in page order; the queue goes on only after the
    // held job is released.
    EXPECT_EQ(print(1, 3, 1), (std::vector<std::string>{"1", "2", "3"}));
    watch.stop();
    m_window->queuePrinting().dialogs().onQueueDialog = nullptr;
    EXPECT_FALSE(waiting.empty());
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

// The jobs a print has sent to a slow printer still wait there when the user cancels the print:
// Cancel offers to withdraw them, they leave CUPS, and none of them prints.
TEST_F(QueueEndToEnd, CancelWithdrawsTheJobsWaitingAtASlowPrinter) {
    const std::string slow = "PaginorSlow";
    // Jobs sent to this queue stay waiting in CUPS while the slow gate is closed.
    ASSERT_TRUE(m_server->addQueue(slow, true));
    ASSERT_TRUE(m_server->closeSlowGate());
    m_window->frame().setPrinterName(slow);
    // One page per task, so pages 1 to 4 would make four jobs.
    m_doc.report().setPagesPerPrintChunk(1);
    const std::vector<int> before = m_server->receivedJobs();
    CupsPrinterSystem printers;
    std::vector<PrinterJob> waiting;
    QTimer watch;
    m_window->queuePrinting().dialogs().onQueueDialog = [&](CPrintDlgWindow& window) {
        // Two jobs of its own in the queue hold the next task back.
        window.noDelayButton()->click();
        QPointer<CPrintDlgWindow> dialog(&window);
        QObject::connect(&watch, &QTimer::timeout, [&, dialog] {
            // When the status reports two tasks waiting, the waiting jobs are listed and Cancel is
            // clicked. The guards make this happen once, and only while the dialog exists.
            if (!dialog || !waiting.empty() ||
                dialog->statusLine()->text().toStdString().rfind(
                    "2 print tasks in print queue ,waiting ", 0) != 0) {
                return;
            }
            std::string error;
            EXPECT_TRUE(printers.activeJobs(slow, waiting, error)) << error;
            dialog->cancelButton()->click();
        });
        watch.start(50);
    };
    // A cancelled print returns 0.
    EXPECT_EQ(m_window->frame().PrintPages(1, 4, 1, true), 0);
    watch.stop();
    m_window->queuePrinting().dialogs().onQueueDialog = nullptr;
    EXPECT_EQ(waiting.size(), 2u);
    // The user is asked twice: first to confirm cancelling, then whether to withdraw the two jobs
    // already sent, which are named by their page range 1-2.
    EXPECT_EQ(m_ui.messages, (std::vector<std::string>{
                                 "Are you realy want to cancel all tasks?",
                                 "2 print jobs of this print still wait in the queue of "
                                 "PaginorSlow (pages 1-2).\nWithdraw them from the printer?"}));
    std::vector<PrinterJob> left;
    std::string error;
    EXPECT_TRUE(printers.activeJobs(slow, left, error)) << error;
    EXPECT_TRUE(left.empty());
    // A job sent after them prints once the printer goes on; the withdrawn ones never do.
    ASSERT_TRUE(m_server->openSlowGate());
    int later = 0;
    // A minimal PDF sent after the gate opens is the only new job to complete; the withdrawn jobs
    // never reach the received list.
    ASSERT_TRUE(printers.submitPdf(slow, "later", m_dir.write("later.pdf", "%PDF-1.4\n%%EOF\n"), {},
                                   later, error))
        << error;
    m_server->waitForJob(later);
    const std::vector<CupsTestJob> printed = newJobs(*m_server, before);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].title, "later");
    // The slow queue is removed, so the shared server's printer list is back to the two names the
    // options test expects.
    EXPECT_TRUE(m_server->removeQueue(slow));
}

// What the print options show each time they open.
struct ShownOptions {
    // printers holds every entry of the printer box in order, selected holds the box's current
    // text, and printer holds the printer field's text.
    std::vector<std::string> printers;
    std::string selected;
    std::string printer;
};

// The print options read the printers each time they open: one added since is offered, one
// removed since is not, and the printer it was set to gives way to the default one.
TEST_F(QueueEndToEnd, ThePrintOptionsReadThePrintersEachTimeTheyOpen) {
    std::vector<ShownOptions> shown;
    // The hook records what the options show, then rejects through a zero-delay timer, so the
    // dialog opens before it is closed.
    m_window->queuePrinting().dialogs().onSetupDialog = [&](PrintSetupDialog& dialog) {
        ShownOptions options;
        for (int i = 0; i < dialog.printerBox()->count(); ++i)
            options.printers.push_back(dialog.printerBox()->itemText(i).toStdString());
        options.selected = dialog.printerBox()->currentText().toStdString();
        options.printer = dialog.printerEdit()->text().toStdString();
        shown.push_back(options);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
    };
    const std::string later = "PaginorLater";
    m_window->frame().OpenPrintSetup(false);
    ASSERT_TRUE(m_server->addQueue(later));
    // The options are opened four times: before the new queue is added, after it is added, after
    // CallPrintSetup has made it the view's printer, and after it is removed.
    m_window->frame().OpenPrintSetup(false);
    std::string printerOut, paperOut, list;
    int orientation = 2;
    bool printerSet = false, paperSet = false, dialogNeeded = false;
    // printerSet reports that the named queue was taken as the view's printer.
    ASSERT_TRUE(m_window->view().CallPrintSetup("", later, printerOut, paperOut, orientation,
                                                printerSet, paperSet, dialogNeeded, list));
    ASSERT_TRUE(printerSet);
    m_window->frame().OpenPrintSetup(false);
    ASSERT_TRUE(m_server->removeQueue(later));
    m_window->frame().OpenPrintSetup(false);
    m_window->queuePrinting().dialogs().onSetupDialog = nullptr;

    // The expected lists are in name order, so the added queue comes first.
    const std::vector<std::string> two = {"PaginorTest", "PaginorTest2"};
    const std::vector<std::string> three = {"PaginorLater", "PaginorTest", "PaginorTest2"};
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].printers, two);
    EXPECT_EQ(shown[1].printers, three);
    EXPECT_EQ(shown[2].printers, three);
    EXPECT_EQ(shown[2].printer, later);
    EXPECT_EQ(shown[2].selected, later);
    EXPECT_EQ(shown[3].printers, two);
    // Once the chosen printer is gone, both the field and the box fall back to the test queue.
    EXPECT_EQ(shown[3].printer, "PaginorTest");
    EXPECT_EQ(shown[3].selected, "PaginorTest");
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

// "Print Setting ..." sets up the printer chosen in the print options, also when the printer
// set before has gone, and the paper, orientation and margins chosen there are the job's.
TEST_F(QueueEndToEnd, PrintSettingChoicesReachTheJob) {
    // A queue is added, made the view's printer through CallPrintSetup, and then removed, so the
    // stored printer no longer exists when the options open.
    const std::string gone = "PaginorGone";
    ASSERT_TRUE(m_server->addQueue(gone));
    std::string printerOut, paperOut, list;
    int orientation = 2;
    bool printerSet = false, paperSet = false, dialogNeeded = false;
    ASSERT_TRUE(m_window->view().CallPrintSetup("", gone, printerOut, paperOut, orientation,
                                                printerSet, paperSet, dialogNeeded, list));
    ASSERT_TRUE(m_server->removeQueue(gone));
    std::string settingFor;
    m_window->queuePrinting().dialogs().onSetupDialog = [&](PrintSetupDialog& dialog) {
        // The outer zero-delay timer runs once the setup dialog is shown. The inner one is queued
        // before the Print Setting button is clicked, so it fires inside that modal dialog. There
        // it finds the dialog as the active modal widget, sets Letter, landscape and the first
        // margin, and accepts.
        QTimer::singleShot(0, &dialog, [&] {
            QTimer::singleShot(0, [&] {
                auto* setting =
                    qobject_cast<PrintSettingDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(setting, nullptr);
                settingFor = setting->windowTitle().toStdString();
                setting->paperBox()->setCurrentIndex(setting->paperBox()->findText("Letter"));
                setting->landscapeButton()->setChecked(true);
                setting->marginBox(0)->setValue(1.18);  // 30 mm
                setting->accept();
            });
            dialog.printSettingButton()->click();
            // After the setting dialog closes, the options show the chosen paper and orientation,
            // and only page 2 is then printed.
            EXPECT_EQ(dialog.paperEdit()->text().toStdString(), "Letter");
            EXPECT_EQ(dialog.orientationEdit()->text().toStdString(), "Landscape");
            dialog.pagesButton()->setChecked(true);
            dialog.fromEdit()->setText("2");
            dialog.toEdit()->setText("2");
            dialog.printButton()->click();
        });
    };
    const std::vector<int> before = m_server->receivedJobs();
    m_window->frame().OpenPrintSetup(false);
    m_window->queuePrinting().dialogs().onSetupDialog = nullptr;
    // The setting dialog opened under its own title even though the stored printer had gone.
    EXPECT_EQ(settingFor, "Print Setting");
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
    const std::vector<CupsTestJob> jobs = newJobs(*m_server, before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(sheetsOf(m_dir, jobs[0]), "2");
    const std::string path = m_dir.write("setting.pdf", jobs[0].pdf);
    const std::string info = run("pdfinfo '" + path + "'");
    double width = 0, height = 0;
    const auto size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
    // Letter in landscape is 792 by 612 points; the 1.5-point slack allows for rounding.
    EXPECT_NEAR(width, 792, 1.5);
    EXPECT_NEAR(height, 612, 1.5);
    const std::string boxes = run("pdftotext -bbox '" + path + "' -");
    const auto word = boxes.find(">Sheet</word>");
    ASSERT_NE(word, std::string::npos) << boxes;
    double xMin = 0;
    // Searching back from the word to its "<word" tag gives that box's xMin, the left edge of
    // "Sheet" in points.
    ASSERT_EQ(std::sscanf(boxes.c_str() + boxes.rfind("<word", word), "<word xMin=\"%lf\"", &xMin),
              1);
    // A 30 mm margin is 30 × 72 / 25.4 ≈ 85.0 points. The text must start no more than half a
    // point before that, and less than 20 points after it.
    EXPECT_GE(xMin, 30 * 72 / 25.4 - 0.5);
    EXPECT_LT(xMin, 30 * 72 / 25.4 + 20);
}

// Pages 2 to 3 with two per task give one job, "2 3"; with one per task they give two jobs.
// printCounter then equals the two print calls, not the three jobs.
TEST_F(QueueEndToEnd, TwoPagesPerTaskMakeOneJobOfBothPages) {
    EXPECT_EQ(print(2, 3, 2), (std::vector<std::string>{"2 3"}));
    EXPECT_EQ(print(2, 3, 1), (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
    EXPECT_EQ(m_window->frame().printCounter(), 2);
}

TEST_F(QueueEndToEnd, BufferedPagesPrintFromTheirFile) {
    m_window->frame().OnBufferToFile();
    const std::string address = m_window->frame().pageAddress();
    ASSERT_EQ(address.rfind("file://", 0), 0u);
    const std::vector<int> before = m_server->receivedJobs();
    m_doc.report().setPagesPerPrintChunk(2);
    EXPECT_EQ(m_window->frame().PrintPages(3, 4, 1, true), 1);
    const std::vector<CupsTestJob> jobs = newJobs(*m_server, before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, address);
    EXPECT_EQ(sheetsOf(m_dir, jobs[0]), "3 4");
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

// &p is the report page on the sheet and &P the report's page count, however the range is cut
// into tasks.
TEST_F(QueueEndToEnd, HeadersNumberTheReportsPages) {
    std::string trace = "Try_Start";
    m_reportPath = m_dir.write("six.htm", sheetReport(6));
    m_doc.report().Init(m_reportPath, nullptr, true, &trace, nullptr, nullptr);
    ASSERT_EQ(m_window->frame().RunCommand("show 1"), 1);
    // The header asks for the page number and the page count on each sheet.
    m_window->view().SetMyPageSetup("Page &p of &P", "", "0.5", "0.5", "0.5", "0.5");
    struct Case {
        std::int32_t from;
        std::int32_t to;
        std::int32_t perTask;
        std::vector<std::string> jobs;
    };
    // For example, 1-6 by 4 is cut into pages 1-4 and 5-6, and 2-4 by 2 into 2-3 and 4; the count
    // stays 6 in every job.
    const Case cases[] = {
        {5, 6, 1, {"5/6", "6/6"}},
        {5, 6, 4, {"5/6 6/6"}},
        {1, 6, 4, {"1/6 2/6 3/6 4/6", "5/6 6/6"}},
        {2, 4, 2, {"2/6 3/6", "4/6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to) + " by " +
                     std::to_string(c.perTask));
        EXPECT_EQ(print(c.from, c.to, c.perTask, 1, true, headerPagesOf), c.jobs);
    }
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

// Print while the shown page is still loading prints the range, instead of saying that printing
// does not work.
TEST_F(QueueEndToEnd, PrintWhileThePageLoadsPrintsTheRange) {
    const std::vector<int> before = m_server->receivedJobs();
    m_doc.report().setPagesPerPrintChunk(2);
    // Showing page 2 starts a load that is still running when PrintPages is called, yet pages 1
    // and 2 must go out as one job.
    ASSERT_EQ(m_window->frame().RunCommand("show 2"), 1);
    ASSERT_TRUE(m_window->browser()->loading());
    EXPECT_EQ(m_window->frame().PrintPages(1, 2, 1, true), 1)
        << (m_ui.messages.empty() ? std::string() : m_ui.messages.back());
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
    std::vector<std::string> sheets;
    for (const CupsTestJob& job : newJobs(*m_server, before))
        sheets.push_back(sheetsOf(m_dir, job));
    EXPECT_EQ(sheets, std::vector<std::string>{"1 2"});
}

// A page too wide to be read on the chosen paper is named in the print options with the scale
// it would print at, and the orientation that holds it is offered; taking it prints on it.
TEST_F(QueueEndToEnd, AWidePageOffersTheOrientationThatHoldsIt) {
    std::string row;
    // Seventeen 96-pixel cells in a table set to 1700 pixels make a page too wide for A4 portrait.
    for (int column = 1; column <= 17; ++column)
        row += "<td style=\"width:96px\">C" + std::to_string(column) + "</td>";
    std::string trace = "Try_Start";
    m_reportPath = m_dir.write(
        "wide.htm", fixtures::htmlPrologue() + fixtures::kHeadMark +
                        "<table cellspacing=0 cellpadding=2 style=\"width:1700px\"><tr>" + row +
                        "</tr></table>" + fixtures::kFootMark + "\r\n</body>\r\n</html>\r\n");
    m_doc.report().Init(m_reportPath, nullptr, true, &trace, nullptr, nullptr);
    ASSERT_EQ(m_window->frame().RunCommand("show 1"), 1);
    waitUntil([&] { return !m_window->browser()->loading(); }, "the wide page to load");
    // The wait for a non-zero width lets the setup dialog work out the scale.
    waitUntil([&] { return m_window->browser()->documentWidth() > 0; }, "its width");
    const std::vector<int> before = m_server->receivedJobs();
    struct Shown {
        std::string note;
        bool turnOffered = false;
        std::string turn;
        std::string orientation;
    };
    std::vector<Shown> shown;
    m_window->queuePrinting().dialogs().onSetupDialog = [&](PrintSetupDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            // look records the note, whether the turn button shows, its text and the orientation.
            // It runs before and after the click, and then Print sends the job.
            const auto look = [&] {
                shown.push_back({dialog.readableNoteLabel()->text().toStdString(),
                                 dialog.turnButton()->isVisible(),
                                 dialog.turnButton()->text().toStdString(),
                                 dialog.orientationEdit()->text().toStdString()});
            };
            look();
            dialog.turnButton()->click();
            look();
            dialog.printButton()->click();
        });
    };
    m_window->frame().OpenPrintSetup(false);
    m_window->queuePrinting().dialogs().onSetupDialog = nullptr;
    ASSERT_EQ(shown.size(), 2u);
    // The note is checked only by its start and by the landscape scale inside it.
    EXPECT_EQ(
        shown[0].note.rfind("This page is 1700 pixels wide: on A4 Portrait it prints at 4", 0), 0u)
        << shown[0].note;
    EXPECT_NE(shown[0].note.find("Landscape holds it at 6"), std::string::npos) << shown[0].note;
    EXPECT_TRUE(shown[0].turnOffered);
    EXPECT_EQ(shown[0].turn, "Print in Landscape");
    EXPECT_EQ(shown[0].orientation, "Portrait");
    EXPECT_EQ(shown[1].note, "");
    EXPECT_FALSE(shown[1].turnOffered);
    EXPECT_EQ(shown[1].orientation, "Landscape");
    const std::vector<CupsTestJob> jobs = newJobs(*m_server, before);
    ASSERT_EQ(jobs.size(), 1u);
    const std::string pdf = m_dir.write("wide.pdf", jobs[0].pdf);
    const std::string info = run("pdfinfo '" + pdf + "'");
    double width = 0, height = 0;
    const auto size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
    // A4 landscape is about 841.9 by 595.3 points, and the last column's text, C17, must be on the
    // sheet.
    EXPECT_NEAR(width, 841.9, 1.5);
    EXPECT_NEAR(height, 595.3, 1.5);
    const std::string text = run("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("C17"), std::string::npos) << text;
}

// A report opened by a path relative to the working folder is known by its whole path: the
// job's title and the header's &u name the file, not a host.
TEST_F(QueueEndToEnd, AReportOpenedByARelativePathIsTitledWithItsWholePath) {
    std::string trace = "Try_Start";
    m_reportPath = m_dir.write("sales-summary.htm", sheetReport(2));
    // The working folder is saved, changed to the report's folder so Init gets a bare file name,
    // and restored after the print.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    m_doc.report().Init("sales-summary.htm", nullptr, true, &trace, nullptr, nullptr);
    ASSERT_EQ(m_window->frame().RunCommand("show 1"), 1);
    m_window->view().SetMyPageSetup("&u", "", "0.5", "0.5", "0.5", "0.5");
    const auto address = [](const TempDir& dir, const CupsTestJob& job) {
        const std::string path = dir.write("job" + std::to_string(job.id) + ".pdf", job.pdf);
        const std::string text = run("pdftotext -f 1 -l 1 '" + path + "' -");
        // The first line of page 1's text is the header, where &u is printed.
        return text.substr(0, text.find('\n'));
    };
    const std::vector<std::string> headers = print(1, 2, 2, 1, true, address);
    EXPECT_EQ(chdir(before), 0);
    EXPECT_EQ(headers, std::vector<std::string>{"file://" + m_reportPath});
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
}

TEST_F(QueueEndToEnd, CollatedCopiesArriveInTurn) {
    // Two collated copies of pages 1-2, one page per task, give the jobs 1, 2, 1, 2.
    EXPECT_EQ(print(1, 2, 1, 2, true), (std::vector<std::string>{"1", "2", "1", "2"}));
}

// The program itself, started as the desktop or the browser add-on would start it.
class ProgramRun : public ::testing::Test {
protected:
    // Makes the four XDG folders with mode 700 and runs the program's --install in them, so each
    // test starts with the program set up in this folder. mkdir prints nothing on success, so any
    // output fails the setup.
    void SetUp() override {
        std::string error;
        m_server = sharedCupsTestServer(error);
        ASSERT_NE(m_server, nullptr) << error;
        for (const char* folder : {"config", "data", "cache", "runtime"}) {
            ASSERT_EQ(run("mkdir -m 700 -p '" + m_dir.path() + "/" + folder + "'"), "");
        }
        ASSERT_EQ(paginor({"--install"}), 0);
    }

    // Runs the program with this test's folders and CUPS server; its exit status.
    int paginor(const std::vector<std::string>& arguments) {
        // Beyond the inherited environment, the program gets this test's XDG folders, the
        // offscreen Qt platform, the web engine's GPU turned off, leak checks turned off for
        // sanitizer builds, and this test's CUPS server.
        std::string command = "env XDG_CONFIG_HOME='" + m_dir.path() + "/config' XDG_DATA_HOME='" +
                              m_dir.path() + "/data' XDG_CACHE_HOME='" + m_dir.path() +
                              "/cache' XDG_RUNTIME_DIR='" + m_dir.path() +
                              "/runtime' QT_QPA_PLATFORM=offscreen "
                              "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "
                              "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0:"
                              "alloc_dealloc_mismatch=0 CUPS_SERVER=" +
                              m_server->server() + " " PAGINOR_PROGRAM;
        for (const std::string& argument : arguments) {
            // Each argument is single-quoted, so a path with spaces passes as one word.
            command += " '" + argument + "'";
        }
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        // A death by signal gives -1, which fails the expected 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> jobsSince(const std::vector<int>& before) {
        std::vector<std::string> sheets;
        for (const CupsTestJob& job : newJobs(*m_server, before)) {
            sheets.push_back(sheetsOf(m_dir, job));
        }
        return sheets;
    }

    TempDir m_dir;
    CupsTestServer* m_server = nullptr;
};

TEST_F(ProgramRun, AReportThatAsksToBePrintedDirectlyGoesToItsPrinter) {
    // Two directives ahead of page 1 ask for direct printing to the second queue; running the
    // program on this file should give two one-sheet jobs.
    const std::string report =
        m_dir.write("direct.htm", sheetReport(2,
                                              "<!--PAGINOR?print_directly=yes-->\r\n"
                                              "<!--PAGINOR?printer=PaginorTest2-->\r\n"));
    const std::vector<int> before = m_server->receivedJobs();
    EXPECT_EQ(paginor({report}), 0);
    EXPECT_EQ(jobsSince(before), (std::vector<std::string>{"1", "2"}));
    // The server is the test program's: earlier tests' jobs went to the default queue.
    const std::string jobs = run("lpstat -h " + m_server->server() + " -W completed -o");
    for (int id : m_server->receivedJobs()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            const std::string suffix = "-" + std::to_string(id) + " ";
            EXPECT_NE(jobs.find(std::string(CupsTestServer::kSecondQueue) + suffix),
                      std::string::npos)
                << jobs;
            EXPECT_EQ(jobs.find(std::string(CupsTestServer::kQueue) + suffix), std::string::npos)
                << jobs;
        }
    }
}

// The sample report, asked to be printed directly, gives one A4 landscape sheet per page.
TEST_F(ProgramRun, TheSampleReportPrintsEachPageOnOneSheet) {
    std::string sample;
    std::string error;
    ASSERT_TRUE(readWholeFile(PAGINOR_SAMPLES_DIR "/sales-summary.htm", sample, error)) << error;
    const std::string directive = "<!--PAGINOR?orientation=landscape-->";
    const auto at = sample.find(directive);
    ASSERT_NE(at, std::string::npos);
    // A print-directly directive is inserted right after the sample's orientation directive,
    // separated by CRLF.
    sample.insert(at + directive.size(), "\r\n<!--PAGINOR?print_directly=yes-->");
    const std::string report = m_dir.write("sales-summary.htm", sample);
    const std::vector<int> before = m_server->receivedJobs();
    EXPECT_EQ(paginor({report}), 0);
    int sheets = 0;
    std::string pages;
    for (const CupsTestJob& job : newJobs(*m_server, before)) {
        EXPECT_EQ(job.title, "file://" + report);
        const std::string path = m_dir.write("job" + std::to_string(job.id) + ".pdf", job.pdf);
        const std::string info = run("pdfinfo '" + path + "'");
        const auto count = info.find("Pages:");
        ASSERT_NE(count, std::string::npos) << info;
        // Sheets are counted per job from pdfinfo and must add up to six.
        const int jobSheets = std::atoi(info.c_str() + count + 6);
        sheets += jobSheets;
        for (int sheet = 1; sheet <= jobSheets; ++sheet) {
            const std::string text = run("pdftotext -f " + std::to_string(sheet) + " -l " +
                                         std::to_string(sheet) + " '" + path + "' -");
            // Each sheet holds its page whole, from the page header to the page footer.
            const auto page = text.find("Page ");
            ASSERT_NE(page, std::string::npos) << text;
            pages += text.substr(page, text.find('\n', page) - page) + ";";
            EXPECT_NE(text.find("Company Confidential"), std::string::npos) << text;
        }
        double width = 0;
        double height = 0;
        const auto size = info.find("Page size:");
        ASSERT_NE(size, std::string::npos) << info;
        ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
        EXPECT_NEAR(width, 841.9, 1.5);
        EXPECT_NEAR(height, 595.3, 1.5);
    }
    EXPECT_EQ(sheets, 6);
    EXPECT_EQ(pages, "Page 1 of 6;Page 2 of 6;Page 3 of 6;Page 4 of 6;Page 5 of 6;Page 6 of 6;");
}

// A text file downloaded to be printed directly goes to the current printer.
TEST_F(ProgramRun, ADownloadedTextFileToPrintGoesToTheCurrentPrinter) {
    // Print directly is switched on in the settings file the program reads, and the page setup
    // file names the second queue as current.
    TestServer http;
    ASSERT_TRUE(http.start());
    FileSettingsStore settings(m_dir.path() + "/config/paginor");
    ASSERT_TRUE(writeDwordSetting(settings, kPrintDirectlyValue, 1));
    ASSERT_TRUE(writeDwordSetting(settings, kOpenFlagTxtValue, 4));  // the notices were shown
    PageSetupStore store;
    ASSERT_EQ(run("mkdir -p '" + m_dir.path() + "/data/paginor'"), "");
    store.Load(m_dir.path() + "/data/paginor/pagesetup.dat");
    store.SetCurrent("A4", CupsTestServer::kSecondQueue, 0);
    std::string error;
    ASSERT_TRUE(store.Save(error)) << error;
    const std::vector<int> before = m_server->receivedJobs();
    // --url: followed by an address makes the program fetch that address and print it.
    EXPECT_EQ(paginor({"--url:" + http.http("/plain-charset")}), 0);
    const std::vector<CupsTestJob> jobs = newJobs(*m_server, before);
    ASSERT_EQ(jobs.size(), 1u);
    // The job's data is the text itself; the pdf field holds whatever the server received.
    EXPECT_EQ(jobs[0].pdf, "plain text\n");
    EXPECT_EQ(jobs[0].title, http.http("/plain-charset"));
    const std::string done = run("lpstat -h " + m_server->server() + " -W completed -o");
    EXPECT_NE(
        done.find(std::string(CupsTestServer::kSecondQueue) + "-" + std::to_string(jobs[0].id)),
        std::string::npos)
        << done;
}

TEST_F(ProgramRun, ThePrintDirectlySettingPrintsToTheStoredPrinter) {
    // With print directly set and the first queue stored as current, a report with no directives
    // prints its three sheets as three jobs.
    FileSettingsStore settings(m_dir.path() + "/config/paginor");
    ASSERT_TRUE(writeDwordSetting(settings, kPrintDirectlyValue, 1));
    PageSetupStore store;
    ASSERT_EQ(run("mkdir -p '" + m_dir.path() + "/data/paginor'"), "");
    store.Load(m_dir.path() + "/data/paginor/pagesetup.dat");
    store.SetCurrent("A4", CupsTestServer::kQueue, 0);
    std::string error;
    ASSERT_TRUE(store.Save(error)) << error;
    const std::vector<int> before = m_server->receivedJobs();
    EXPECT_EQ(paginor({m_dir.write("plain.htm", sheetReport(3))}), 0);
    EXPECT_EQ(jobsSince(before), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace paginor
