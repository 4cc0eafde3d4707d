/*
 * Tests the dialog that sets up an export to a spreadsheet or HTML file, and the main window's
 * export command that uses it. ExportDialogTest builds a ToExcelSetupWindow over a ToExcelSetupDlg
 * choice record, an in-memory settings store and a RecordingUi that collects messages instead of
 * showing them. It then drives the controls and checks enabled states, derived file names, refused
 * OKs and stored defaults. ExportWindowTest builds a MainWindow and points its export
 * environment's opener, dialog runner, file choosers and SMTP port at test hooks before exporting
 * a sample or generated report. HeldExport pauses the export at its first nonzero progress share
 * so the window's own thread can cancel or close meanwhile. The tests then check that targets keep
 * their old content and that nothing is opened or mailed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/foliant_doc.h"
#include "app/qt/main_window.h"
#include "app/qt/to_excel_setup_window.h"
#include "mail/account.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/app/app_fakes.h"
#include "tests/core/report_fixtures.h"
#include "tests/core/temp_dir.h"
#include "tests/mail/mail_test_support.h"
#include "tests/support/gui_waiting.h"

namespace paginor {
namespace {

// Lets expected paths built as std::string be compared with the QString text of the widgets.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The report has 6 pages and proposes r.xls in the temp folder; the tests expect the To
        // field to show 6 and derived names of the form r$from-to.
        m_choices.SetPageInfo(6, m_dir.path() + "/r.xls");
        std::string error;
        // Seeds the stored style so the dialog opens on list entry 1 (Delimited) with 300 rows; a
        // failed write aborts SetUp before any window exists.
        ASSERT_TRUE(writeStringSetting(m_settings, kStyleValue, "B:1,C:300,", error));
        // Built only after the style is written, so the stored defaults are in place when the
        // dialog reads them.
        m_window = std::make_unique<ToExcelSetupWindow>(m_choices, m_settings, m_ui);
        // Shown so that the visibility and focus checks in the tests have a live window to act on.
        m_window->show();
    }

    // Snapshot of the enabled flag of eight controls; the defaulted operator== lets one EXPECT_EQ
    // compare all of them, and brace-initialised expectations must follow this field order.
    struct States {
        bool format, colour, font, rows, noNumber, stringFormat, path, mailTo;
        bool operator==(const States&) const = default;
    };
    States states() const {
        const ToExcelSetupWindow& w = *m_window;
        return {w.formatList()->isEnabled(),    w.colourCheck()->isEnabled(),
                w.fontCheck()->isEnabled(),     w.rowsEdit()->isEnabled(),
                w.noNumberCheck()->isEnabled(), w.stringFormatCheck()->isEnabled(),
                w.pathEdit()->isEnabled(),      w.mailToEdit()->isEnabled()};
    }

    // The temp folder is declared first, so it is destroyed last, after every file the window may
    // still hold is released.
    TempDir m_dir;
    MemorySettingsStore m_settings;
    RecordingUi m_ui;
    ToExcelSetupDlg m_choices;
    // Declared last, so the window is destroyed before the choices, settings and UI it was built
    // over.
    std::unique_ptr<ToExcelSetupWindow> m_window;
};

TEST_F(ExportDialogTest, ControlsFollowTaskFormatAndOutputType) {
    ToExcelSetupWindow& w = *m_window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Output to Excel or HTML file"));
    // The stored defaults are shown: Delimited, 300 rows.
    EXPECT_EQ(w.formatList()->currentText(), QStringLiteral("Delimited"));
    EXPECT_EQ(w.rowsEdit()->text(), QStringLiteral("300"));
    EXPECT_EQ(w.toEdit()->text(), QStringLiteral("6"));
    EXPECT_TRUE(w.taskExcelButton()->isChecked());
    EXPECT_TRUE(w.typeFileButton()->isChecked());
    EXPECT_EQ(w.pathEdit()->text(), qs(m_dir.path() + "/r.xls"));
    // Under Delimited, only the format list and path are enabled; mail-to stays off because the
    // output goes to a file only.
    EXPECT_EQ(states(), (States{true, false, false, false, false, false, true, false}));

    // Entry 0 turns on colour, font, rows, no-number and string-format, all of which Delimited
    // keeps off.
    w.formatList()->setCurrentIndex(0);
    EXPECT_EQ(states(), (States{true, true, true, true, true, true, true, false}));

    QTest::mouseClick(w.taskHtmlButton(), Qt::LeftButton);
    EXPECT_EQ(states(), (States{false, false, false, false, false, false, true, false}));
    // The HTML task turns r.xls into r$1-6.htm: the base name gets $ plus the page range 1 to 6,
    // and the extension becomes htm.
    EXPECT_EQ(w.pathEdit()->text(), qs(m_dir.path() + "/r$1-6.htm"));

    // Email only disables the path and enables mail-to; Both, clicked next, enables the two
    // together.
    QTest::mouseClick(w.typeEmailButton(), Qt::LeftButton);
    EXPECT_EQ(states(), (States{false, false, false, false, false, false, false, true}));
    QTest::mouseClick(w.typeBothButton(), Qt::LeftButton);
    EXPECT_EQ(states(), (States{false, false, false, false, false, false, true, true}));

    // Auto Select writes a workbook: its name is shown.
    QTest::mouseClick(w.taskExcelButton(), Qt::LeftButton);
    // Back on the spreadsheet task with entry 0 the name keeps the page range but ends in .xlsx.
    EXPECT_EQ(w.pathEdit()->text(), qs(m_dir.path() + "/r$1-6.xlsx"));
    EXPECT_EQ(states(), (States{true, true, true, true, true, true, true, true}));
}

// Help says, for every kind in the list and for the HTML pages, which programs open it.
TEST_F(ExportDialogTest, HelpNamesTheProgramsThatOpenEachKind) {
    ToExcelSetupWindow& w = *m_window;
    QTest::mouseClick(w.helpButton(), Qt::LeftButton);
    // ASSERT because the loop below reads the help text and is meaningless if it was not shown
    // exactly once.
    ASSERT_EQ(m_ui.messages, std::vector<std::string>{kExportKindsHelp});
    EXPECT_EQ(m_ui.icons, std::vector<MessageIcon>{MessageIcon::Information});
    const std::string help = kExportKindsHelp;
    // The HTML task's name is checked together with each entry of the format list.
    std::vector<std::string> kinds{"Get Html Page"};
    for (int i = 0; i < w.formatList()->count(); ++i) {
        kinds.push_back(w.formatList()->itemText(i).toStdString());
    }
    for (const std::string& kind : kinds) {
        const std::size_t at = help.find(kind);
        ASSERT_NE(at, std::string::npos) << kind;
        // The paragraph runs from the kind's first mention to the next blank line; with no blank
        // line after it, find gives npos and substr takes the rest of the text.
        const std::string paragraph = help.substr(at, help.find("\n\n", at) - at);
        EXPECT_NE(paragraph.find("Excel"), std::string::npos) << kind;
        EXPECT_NE(paragraph.find("LibreOffice"), std::string::npos) << kind;
    }
    // The help is only informational: the dialog stays open afterwards.
    EXPECT_TRUE(w.isVisible());
}

// Help says how amounts and dates are read: by the whole export's cells, then the locale, else
// as text.
TEST_F(ExportDialogTest, HelpSaysHowAmountsAndDatesAreRead) {
    const std::string help = kExportKindsHelp;
    // Each phrase only has to appear somewhere in the help text, not in a given paragraph.
    for (const char* part : {"whole export", "LC_NUMERIC", "LC_TIME", "stays text", "\"007\""}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

TEST_F(ExportDialogTest, PageEditsDeriveTheNameOrTakeTheFocusBack) {
    ToExcelSetupWindow& w = *m_window;
    w.fromEdit()->setText(QStringLiteral("2"));
    // Called directly to stand for focus leaving the field; From 2 turns the name into r$2-6.xls.
    w.OnPageFieldLeft(ExportControl::FromPage);
    EXPECT_EQ(w.pathEdit()->text(), qs(m_dir.path() + "/r$2-6.xls"));

    w.toEdit()->setText(QStringLiteral("7"));
    // Page 7 is past the report's 6, so the name is not rederived (still r$2-6.xls) and focus goes
    // back to the To field with its text selected.
    w.OnPageFieldLeft(ExportControl::ToPage);
    EXPECT_EQ(w.pathEdit()->text(), qs(m_dir.path() + "/r$2-6.xls"));
    EXPECT_EQ(w.focusWidget(), w.toEdit());
    EXPECT_EQ(w.toEdit()->selectedText(), QStringLiteral("7"));
}

TEST_F(ExportDialogTest, RefusedOkKeepsTheDialogOpenOnTheField) {
    ToExcelSetupWindow& w = *m_window;
    // Entry 0 is chosen because under Delimited the rows field is disabled and the rows case could
    // not be entered.
    w.formatList()->setCurrentIndex(0);
    struct Case {
        const char* from;
        const char* to;
        const char* rows;
        QRadioButton* type;
        const char* mailTo;
        std::string message;
        QLineEdit* focus;
    };
    // Each case gives the field texts, the output type and mail-to, the single message expected
    // and the field that must get focus back.
    const Case cases[] = {
        {"5", "3", "300", w.typeFileButton(), "",
         "The start page code should lower than end page code", w.fromEdit()},
        {"1", "6", "0", w.typeFileButton(), "", "Please enter an integer between 1 and 65000.",
         w.rowsEdit()},
        // Pages are taken within the report's 6: the dialog stays with its choices.
        {"x", "6", "300", w.typeFileButton(), "", "Please enter an integer between 1 and 6.",
         w.fromEdit()},
        {"0", "6", "300", w.typeFileButton(), "", "Please enter an integer between 1 and 6.",
         w.fromEdit()},
        {"1", "7", "300", w.typeBothButton(), "a@b", "Please enter an integer between 1 and 6.",
         w.toEdit()},
        {"1", "6", "300", w.typeEmailButton(), "@x", "Invalid email address", w.mailToEdit()},
        {"1", "6", "300", w.typeBothButton(), "", "You should input the recipients's email address",
         w.mailToEdit()},
    };
    // All cases run on one dialog; each sets every field again, so what an earlier case left
    // behind does not leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared so each case sees only the message its own OK produced.
        m_ui.messages.clear();
        w.fromEdit()->setText(QString::fromUtf8(c.from));
        w.toEdit()->setText(QString::fromUtf8(c.to));
        w.rowsEdit()->setText(QString::fromUtf8(c.rows));
        QTest::mouseClick(c.type, Qt::LeftButton);
        w.mailToEdit()->setText(QString::fromUtf8(c.mailTo));
        QTest::mouseClick(w.okButton(), Qt::LeftButton);
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.focusWidget(), c.focus);
        // Range messages also select the whole field text, so the user can type over it.
        if (c.message.starts_with("Please enter")) {
            EXPECT_EQ(c.focus->selectedText(), c.focus->text());
        }
        // A refused OK keeps the format, the mail-to text and the chosen output type.
        EXPECT_EQ(w.formatList()->currentIndex(), 0);
        EXPECT_EQ(w.mailToEdit()->text(), QString::fromUtf8(c.mailTo));
        EXPECT_TRUE(c.type->isChecked());
    }
}

TEST_F(ExportDialogTest, OpenChoosesTheFileAndOkStoresTheDefaults) {
    ToExcelSetupWindow& w = *m_window;
    std::vector<std::pair<std::string, bool>> offered;
    const std::string existing = m_dir.write("mine.xls", "old");
    // The chooser receives the proposed file name and whether a spreadsheet is being written, and
    // returns an existing file.
    w.setFileChooser([&](const std::string& name, bool excel) {
        offered.emplace_back(name, excel);
        return existing;
    });
    QTest::mouseClick(w.openButton(), Qt::LeftButton);
    // Only the bare name r.xls is offered, with the spreadsheet flag set.
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, bool>>{{"r.xls", true}}));
    EXPECT_EQ(w.pathEdit()->text(), qs(existing));
    w.colourCheck()->setChecked(false);
    w.setAsDefaultCheck()->setChecked(true);
    QTest::mouseClick(w.okButton(), Qt::LeftButton);
    // The file dialog asked about the existing file already.
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(m_choices.m_outputPath, existing);
    // With Set as default checked, OK rewrites the whole style string with entries A to H; B:1 and
    // C:300 keep the seeded values.
    EXPECT_EQ(readStringSetting(m_settings, kStyleValue), "A:102,B:1,C:300,D:2,E:0,F:1,G:0,H:0,");
}

// The command on the main window: its action, the real dialog, the progress window and the
// opener.
class ExportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window is built over the fixture's document, UI and settings, which are declared
        // before it and so outlive it.
        m_window = std::make_unique<MainWindow>(m_doc, m_ui, m_settings);
        m_window->show();
        // Records each path the export would open and reports success instead of starting a
        // program; the error text is left untouched.
        m_window->exportEnvironment().open = [this](const std::string& path, std::string&) {
            m_opened.push_back(path);
            return true;
        };
    }
    void TearDown() override {
        // Closed and destroyed in TearDown, while the document and settings it uses still exist.
        m_window->close();
        m_window.reset();
    }

    void open(const std::string& path) {
        // The chooser always returns the given path, so OnFileOpen loads it with no dialog; later
        // tests check the report's state is still 1 after an export.
        m_window->setFileChooser([path] { return path; });
        m_window->frame().OnFileOpen();
        ASSERT_EQ(m_doc.report().state(), 1);
    }

    // The dialog runs for real; choose sets its controls before OK is clicked.
    void chooseInDialog(std::function<void(ToExcelSetupWindow&)> choose) {
        // Replaces the dialog runner: a real dialog is built over the export's choices, parented
        // to the main window, set up by choose and OK is clicked. The result tells the export
        // whether OK was accepted.
        m_window->exportEnvironment().runDialog = [this, choose](ToExcelSetupDlg& choices) {
            ToExcelSetupWindow dialog(choices, m_settings, m_ui, m_window.get());
            dialog.show();
            choose(dialog);
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            return dialog.result() == QDialog::Accepted;
        };
    }

    // The export mails through server, which keeps what it receives in received, from an
    // account the settings hold.
    void mailThrough(SmtpTestServer& server, const TempFolder& received) {
        // The ASSERTs here return only from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(server.start({"real", received.path()}));
        EmailAccount account;
        account.address = "me@example.org";
        account.server = "127.0.0.1";
        std::string error;
        ASSERT_TRUE(saveAccount(m_settings, account, error)) << error;
        // Sends the export's mail to the test server's port instead of the default.
        m_window->exportEnvironment().smtpPort = server.port();
    }

    // The dialog saves the file in the format at that place of its list (the pages' HTML when
    // html) and mails it to you@example.org.
    void chooseSavedAndMailed(int format, bool html) {
        chooseInDialog([format, html](ToExcelSetupWindow& dialog) {
            dialog.formatList()->setCurrentIndex(format);
            if (html) {
                QTest::mouseClick(dialog.taskHtmlButton(), Qt::LeftButton);
            }
            // Both, so the export writes the file and also mails it.
            QTest::mouseClick(dialog.typeBothButton(), Qt::LeftButton);
            dialog.mailToEdit()->setText(QStringLiteral("you@example.org"));
        });
    }

    TempDir m_dir;
    CFoliantDoc m_doc;
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    std::unique_ptr<MainWindow> m_window;
    std::vector<std::string> m_opened;
};

TEST_F(ExportWindowTest, ActionsFollowTheReportAndThePrintDialog) {
    // With no report open, Output and Save As are both disabled.
    m_window->updateCommandStates();
    EXPECT_FALSE(m_window->outputAction()->isEnabled());
    EXPECT_FALSE(m_window->saveAsAction()->isEnabled());
    open(std::string(PAGINOR_SAMPLES_DIR) + "/sales-summary.htm");
    m_window->updateCommandStates();
    EXPECT_TRUE(m_window->outputAction()->isEnabled());
    EXPECT_TRUE(m_window->saveAsAction()->isEnabled());
    // An open print dialog disables Output only; Save As stays enabled.
    m_doc.SetPrintDialogOpen(true);
    m_window->updateCommandStates();
    EXPECT_FALSE(m_window->outputAction()->isEnabled());
    EXPECT_TRUE(m_window->saveAsAction()->isEnabled());
}

TEST_F(ExportWindowTest, ExportsThroughTheDialogAndOpensTheFile) {
    // The sample is copied into the temp folder, so the derived output name lands there beside it.
    const std::string report =
        m_dir.write("sales.htm", readFile(std::string(PAGINOR_SAMPLES_DIR) + "/sales-summary.htm"));
    open(report);
    chooseInDialog([](ToExcelSetupWindow& dialog) {
        // Entry 1 is Delimited; leaving To at 2 renames the output sales$1-2.xls.
        dialog.formatList()->setCurrentIndex(1);
        dialog.toEdit()->setText(QStringLiteral("2"));
        dialog.OnPageFieldLeft(ExportControl::ToPage);
    });
    // The window refreshes its actions as it runs.
    m_window->updateCommandStates();
    m_window->outputAction()->trigger();
    // gtest evaluates the streamed front() only when the check fails, that is, when messages is
    // not empty.
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
    const std::string output = m_dir.path() + "/sales$1-2.xls";
    EXPECT_EQ(m_opened, std::vector<std::string>{output});
    // The written file must carry a row label of the sample report.
    EXPECT_NE(readFile(output).find("Total Mid-Atlantic Region"), std::string::npos);
    // The progress window is gone once the export returns.
    EXPECT_EQ(m_window->exportProgress(), nullptr);
}

// A workbook is written under a workbook's name, whatever name was typed, and the dialog shows
// the name written; the other kinds keep the name typed.
TEST_F(ExportWindowTest, TheDialogShowsTheNameTheExportWrites) {
    const std::string report =
        m_dir.write("sales.htm", readFile(std::string(PAGINOR_SAMPLES_DIR) + "/sales-summary.htm"));
    open(report);
    struct Case {
        int typedWith;  // the format chosen when the name is typed
        int format;     // the format at OK
        const char* typed;
        const char* written;
        bool workbook;
    };
    // Formats 0 and 2 write workbooks: r.txt becomes r.txt.xlsx, r.xls becomes r.xlsx. Formats 1
    // and 3 keep the name typed, except that 3 adds .xls to r.txt. Where the format changes before
    // OK, the name follows the format at OK.
    const Case cases[] = {
        {0, 0, "r.txt", "r.txt.xlsx", true}, {2, 2, "r.xls", "r.xlsx", true},
        {0, 0, "r.xlsx", "r.xlsx", true},    {2, 2, "r", "r.xlsx", true},
        {1, 1, "r.txt", "r.txt", false},     {3, 3, "r.xls", "r.xls", false},
        {0, 1, "r.xls", "r.xls", false},     {1, 2, "r.xls", "r.xlsx", true},
        {0, 3, "r.txt", "r.txt.xls", false},
    };
    // Each case runs a whole export; only when the format did not change before OK must the name
    // shown on leaving the path already be the one written.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.typedWith) + "," +
                     std::to_string(c.format));
        m_opened.clear();
        QString shownWhenLeft;
        QString shownAtOk;
        chooseInDialog([&](ToExcelSetupWindow& dialog) {
            dialog.formatList()->setCurrentIndex(c.typedWith);
            dialog.pathEdit()->setText(qs(m_dir.path() + "/" + c.typed));
            // Stands for focus leaving the path field, which is when the typed name is adjusted to
            // the format.
            dialog.OnPathLeft();
            shownWhenLeft = dialog.pathEdit()->text();
            dialog.formatList()->setCurrentIndex(c.format);
            // Reads the path text as OK is clicked, to check the dialog shows the name the export
            // then writes.
            QObject::connect(dialog.okButton(), &QPushButton::clicked,
                             [&] { shownAtOk = dialog.pathEdit()->text(); });
        });
        m_window->OnOutputToExcel();
        const std::string written = m_dir.path() + "/" + c.written;
        EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.front();
        if (c.typedWith == c.format) {
            EXPECT_EQ(shownWhenLeft.toStdString(), written);
        }
        EXPECT_EQ(shownAtOk.toStdString(), written);
        EXPECT_EQ(m_opened, std::vector<std::string>{written});
        // The file's leading bytes must match the case's workbook flag.
        EXPECT_EQ(readFile(written).rfind("PK\x03\x04", 0) == 0, c.workbook);
        if (std::string(c.typed) != c.written) {
            // When the name was adjusted, no file under the typed name may be left behind.
            EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/" + c.typed));
        }
        ::unlink(written.c_str());
        m_ui.messages.clear();
    }
}

// More pages than one conversion batch holds.
std::string longReport() {
    // Each of the 240 pages sits between the head and foot page markers and holds a two-cell table
    // whose first cell names the page.
    std::string text = "<html><head><title>T</title></head><body>\r\n";
    for (int page = 1; page <= 240; ++page) {
        text += "<!--9876543210_PageMark_Head--><table width=\"300\"><tr><td width=\"100\">P" +
                std::to_string(page) +
                "</td><td width=\"200\">Item</td></tr></table><!--9876543210_PageMark_Foot-->\r\n";
    }
    return text + "</body></html>\r\n";
}

// Holds the export's work at its first reported share until the window's own thread has done
// what a test asks there, as a person would while the work runs.
class HeldExport {
public:
    HeldExport(MainWindow& window, std::function<void(ExportProgressWindow&)> whileHeld)
        : m_window(window), m_whileHeld(std::move(whileHeld)) {
        // The previous progress sink is kept so the wrapper can forward to it and the destructor
        // can restore it.
        ExportEnvironment& environment = m_window.exportEnvironment();
        m_shown = environment.progress;
        // Runs on whichever thread reports progress. Only the first nonzero share blocks, because
        // exchange lets a single caller see false. It waits until the timer's callback has run
        // whileHeld on the window's thread.
        environment.progress = [this](int percent) {
            reported.push_back(percent);
            m_shown(percent);
            if (percent > 0 && !m_held.exchange(true)) {
                std::unique_lock<std::mutex> guard(m_lock);
                m_doneChanged.wait(guard, [this] { return m_done; });
                doneWhileHeld = true;
            }
        };
        // Polls every 5 ms on the window's thread and does nothing until the work is held and a
        // progress window exists. It then stops itself so whileHeld runs once, and releases the
        // held thread.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ExportProgressWindow* progress = m_window.exportProgress();
            if (!m_held || progress == nullptr) {
                return;
            }
            m_timer.stop();
            m_whileHeld(*progress);
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
            m_doneChanged.notify_all();
        });
        m_timer.start(5);
    }
    // Puts back the sink the environment had before, so later exports report progress normally.
    ~HeldExport() { m_window.exportEnvironment().progress = m_shown; }
    // Not copyable: the sink and timer lambdas capture this.
    HeldExport(const HeldExport&) = delete;
    HeldExport& operator=(const HeldExport&) = delete;

    // Set only after the wait returns, so it proves whileHeld ran while the work was paused.
    bool doneWhileHeld = false;
    // Filled on the reporting thread and read only after OnOutputToExcel returns.
    std::vector<int> reported;

private:
    MainWindow& m_window;
    std::function<void(ExportProgressWindow&)> m_whileHeld;
    ProgressSink m_shown;
    std::mutex m_lock;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    // Atomic because the reporting thread sets it while the timer on the window's thread reads it.
    std::atomic<bool> m_held{false};
    QTimer m_timer;
};

// Cancel is clicked in the progress window on the window's own thread, as a person clicks it,
// while the conversion waits at its first reported share: a conversion that ran on that thread
// would never see the click. The target keeps what it held, nothing is opened or mailed, and the
// user is told; the conversion stops before its end.
TEST_F(ExportWindowTest, CancelInTheProgressWindowStopsEveryKind) {
    // The 240-page report makes the work report a share before it ends, giving the hold a chance
    // to catch it.
    open(m_dir.write("long.htm", longReport()));
    TempFolder received;
    SmtpTestServer server;
    ASSERT_NO_FATAL_FAILURE(mailThrough(server, received));
    struct Case {
        const char* kind;
        bool html;
        int format;
        bool workbookApplication;
        const char* target;
    };
    const Case cases[] = {
        {"xlsx", false, 0, true, "long.xlsx"},       {"SpreadsheetML", false, 0, false, "long.xls"},
        {"web archive", false, 3, true, "long.xls"}, {"delimited text", false, 1, true, "long.xls"},
        {"HTML", true, 0, true, "long$1-240.htm"},
    };
    ExportEnvironment& environment = m_window->exportEnvironment();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each target is pre-filled with "old" to check the cancelled export leaves it unchanged.
        const std::string target = m_dir.write(c.target, "old");
        m_ui.messages.clear();
        // Without a workbook application, format 0 writes long.xls (SpreadsheetML) rather than
        // long.xlsx.
        environment.excel = c.workbookApplication ? ExcelLauncher(StartXlsxApplication) : nullptr;
        chooseSavedAndMailed(c.format, c.html);
        bool windowShown = false;
        bool onlyProgressTakesInput = false;
        HeldExport held(*m_window, [&](ExportProgressWindow& progress) {
            windowShown = progress.isVisible();
            // Nothing else of the program can be reached while the work uses the report.
            onlyProgressTakesInput = !m_window->isEnabled() && progress.isEnabled() &&
                                     QApplication::activeModalWidget() == nullptr;
            QTest::mouseClick(progress.cancelButton(), Qt::LeftButton);
        });
        m_window->OnOutputToExcel();

        EXPECT_TRUE(held.doneWhileHeld);
        EXPECT_TRUE(windowShown);
        EXPECT_TRUE(onlyProgressTakesInput);
        ASSERT_FALSE(m_ui.messages.empty());
        EXPECT_EQ(m_ui.messages.back(), "Cancel by server administrator/user(Error Code:19)");
        EXPECT_TRUE(m_opened.empty());
        EXPECT_EQ(readFile(target), "old");
        // 100 is never reported, so the conversion stopped before its end.
        EXPECT_EQ(std::find(held.reported.begin(), held.reported.end(), 100), held.reported.end());
        // The server would keep a mail as 1.eml; none may arrive.
        EXPECT_FALSE(std::filesystem::exists(received.path() + "/1.eml"));
        std::vector<std::string> names;
        // Only the report and the untouched target may remain in the folder: no partial or
        // temporary file is left.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::vector<std::string> expected{"long.htm", c.target};
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        ::unlink(target.c_str());
        EXPECT_EQ(m_window->exportProgress(), nullptr);
    }
}

// A mail server that takes the connection and never answers: the progress window says the mail
// is being sent, and its Cancel ends the wait; the file stays and the user is told the mail went
// to no one.
TEST_F(ExportWindowTest, CancelInTheProgressWindowEndsTheMailToASilentServer) {
    open(m_dir.write("sales.htm", longReport()));
    TempFolder transcript;
    SmtpTestServer server;
    // Scripted mode with a stall step: the server accepts the connection and never replies.
    ASSERT_TRUE(server.start({"scripted", transcript.path() + "/t", "[\"@stall\"]"}));
    EmailAccount account;
    account.address = "me@example.org";
    account.server = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(saveAccount(m_settings, account, error)) << error;
    m_window->exportEnvironment().smtpPort = server.port();
    chooseSavedAndMailed(1, false);
    QString shown;
    QTimer look;
    // Polls the progress window until it reports the mail stage, then clicks Cancel once and stops
    // polling.
    QObject::connect(&look, &QTimer::timeout, [&] {
        ExportProgressWindow* progress = m_window->exportProgress();
        if (progress != nullptr && progress->workName() == QStringLiteral("Sending the mail ...")) {
            look.stop();
            shown = progress->workName();
            QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
        }
    });
    look.start(5);
    m_window->OnOutputToExcel();
    EXPECT_EQ(shown, QStringLiteral("Sending the mail ..."));
    const std::string output = m_dir.path() + "/sales.xls";
    ASSERT_FALSE(m_ui.messages.empty());
    // The message names both the recipient that got nothing and the path of the file already
    // written.
    EXPECT_EQ(m_ui.messages.back(),
              "Sending was cancelled: the mail was not sent to you@example.org.\r\nThe file was "
              "written to " +
                  output + ".");
    // The file written before the mail stage is kept.
    EXPECT_FALSE(readFile(output).empty());
    EXPECT_TRUE(m_opened.empty());
    EXPECT_EQ(m_window->exportProgress(), nullptr);
    // Cancelling the mail gives input back to the main window.
    EXPECT_TRUE(m_window->isEnabled());
}

// Closing the window while the export's work uses the report stops the export; the window
// stays until the work has ended, and its buttons do nothing meanwhile.
TEST_F(ExportWindowTest, ClosingTheWindowDuringAnExportStopsIt) {
    open(m_dir.write("long.htm", longReport()));
    const std::string target = m_dir.write("long.xls", "old");
    // Entry 1 writes long.xls, which already exists, so the overwrite question is the first
    // message.
    chooseInDialog([](ToExcelSetupWindow& dialog) { dialog.formatList()->setCurrentIndex(1); });
    int chosen = 0;
    // Counts calls: it must stay at 0, proving the Open click below reached nothing.
    m_window->setFileChooser([&chosen] {
        ++chosen;
        return std::string();
    });
    bool closed = true;
    HeldExport held(*m_window, [&](ExportProgressWindow&) {
        // A click on "Open" comes from the window system, as a person's does.
        QToolBar* bar = m_window->bigToolBar();
        QWidget* button = bar->widgetForAction(bar->actions().front());
        // Sent through the window handle at the button's centre, mapped into window coordinates,
        // so it arrives by the window system's route.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(m_window.get(), button->rect().center()));
        // close() must report false while the work runs, and the window stays.
        closed = m_window->close();
    });
    m_window->OnOutputToExcel();
    EXPECT_TRUE(held.doneWhileHeld);
    EXPECT_FALSE(closed);
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_ui.messages,
              (std::vector<std::string>{target + "\nThe file exists! Overwrite ?",
                                        "Cancel by server administrator/user(Error Code:19)"}));
    // The existing target keeps its content even though the overwrite question had been asked.
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(m_window->exportProgress(), nullptr);
    // The report stays loaded after the stopped export.
    EXPECT_EQ(m_doc.report().state(), 1);
}

// The title bar's close button and a window manager's close (WM_DELETE_WINDOW) reach the program
// through the window system's queue, not through close(): the export stops as with Cancel,
// nothing is opened or mailed, and keys and clicks still reach nothing but the progress window.
TEST_F(ExportWindowTest, TheWindowSystemsCloseDuringAnExportDoesWhatCancelDoes) {
    open(m_dir.write("long.htm", longReport()));
    TempFolder received;
    SmtpTestServer server;
    ASSERT_NO_FATAL_FAILURE(mailThrough(server, received));
    int chosen = 0;
    m_window->setFileChooser([&chosen] {
        ++chosen;
        return std::string();
    });
    struct Case {
        const char* kind;
        bool html;
        int format;
        const char* target;
    };
    const Case cases[] = {
        {"xlsx", false, 0, "long.xlsx"},
        {"web archive", false, 3, "long.xls"},
        {"delimited text", false, 1, "long.xls"},
        {"HTML", true, 0, "long$1-240.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string target = m_dir.write(c.target, "old");
        m_ui.messages.clear();
        chooseSavedAndMailed(c.format, c.html);
        bool closeAccepted = true;
        bool cancelShown = false;
        bool mainWindowActive = false;
        HeldExport held(*m_window, [&](ExportProgressWindow& progress) {
            // A click on the main window's frame makes it the active window; its shortcuts still
            // do nothing.
            m_window->activateWindow();
            // Pumps events until the main window is active, so the shortcut below goes to an
            // active window.
            waitUntil([&] { return m_window->isActiveWindow(); },
                      "the main window to become active");
            mainWindowActive = m_window->isActiveWindow();
            // Ctrl+O must not reach the file chooser while the export runs; chosen stays 0.
            QTest::keyClick(m_window->windowHandle(), Qt::Key_O, Qt::ControlModifier);
            // Synchronous delivery runs the close handling now and returns whether the close was
            // accepted.
            closeAccepted = QWindowSystemInterface::handleCloseEvent<
                QWindowSystemInterface::SynchronousDelivery>(m_window->windowHandle());
            // A disabled Cancel button shows the close acted as a Cancel click.
            cancelShown = !progress.cancelButton()->isEnabled();
        });
        m_window->OnOutputToExcel();

        EXPECT_TRUE(held.doneWhileHeld);
        EXPECT_TRUE(mainWindowActive);
        EXPECT_FALSE(closeAccepted);
        EXPECT_TRUE(cancelShown);
        EXPECT_EQ(chosen, 0);
        EXPECT_TRUE(m_window->isVisible());
        ASSERT_FALSE(m_ui.messages.empty());
        EXPECT_EQ(m_ui.messages.back(), "Cancel by server administrator/user(Error Code:19)");
        EXPECT_TRUE(m_opened.empty());
        const std::string kept = readFile(target);
        // On failure the size is printed instead of the whole file.
        EXPECT_TRUE(kept == "old") << kept.size() << " bytes";
        EXPECT_EQ(std::find(held.reported.begin(), held.reported.end(), 100), held.reported.end());
        EXPECT_FALSE(std::filesystem::exists(received.path() + "/1.eml"));
        EXPECT_EQ(m_window->exportProgress(), nullptr);
        // Once the export has ended the window takes input again.
        EXPECT_TRUE(m_window->isEnabled());
        ::unlink(target.c_str());
    }
    // The report is still loaded after every case.
    EXPECT_EQ(m_doc.report().state(), 1);
}

TEST_F(ExportWindowTest, SaveAsCopiesButNeverOntoTheReport) {
    const std::string text = fixtures::markedHtmlReport(2);
    const std::string report = m_dir.write("r.htm", text);
    open(report);
    const std::string link = m_dir.path() + "/link.htm";
    // The link resolves to the report itself, so saving onto it would write onto the report.
    ASSERT_EQ(::symlink(report.c_str(), link.c_str()), 0);
    // The link is tried first, then a plain new file; each target must read the report's text
    // afterwards.
    for (const std::string& target : {link, m_dir.path() + "/copy.htm"}) {
        m_window->setSaveAsChooser([target] { return target; });
        m_window->OnFileSaveAs();
        EXPECT_EQ(readFile(target), text);
    }
    // The report keeps its text, and no message is shown for either target.
    EXPECT_EQ(readFile(report), text);
    EXPECT_TRUE(m_ui.messages.empty());
}

}  // namespace
}  // namespace paginor
