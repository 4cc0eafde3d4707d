/*
 * Runs OutputToExcel, SaveReportAs and the frame's export commands on sample reports and hand-made
 * pages. Each test checks the written files, the messages and their icons, what was opened and
 * what was mailed. The ExportCommand fixture routes every outside effect through
 * ExportEnvironment. The setup dialog runs headless over a scripted choice and is kept in
 * m_chosen; opening, progress and the account dialog are recorded, and the test can set the cancel
 * flag. TMPDIR points inside the test's folder. Files are read back with Python, xmllint or
 * LibreOffice, and mail goes to local SMTP test servers.
 */
#include "app/export_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/foliant_doc.h"
#include "app/foliant_view.h"
#include "app/main_frame.h"
#include "app/to_excel_setup.h"
#include "mail/account.h"
#include "platform/settings_store.h"
#include "tests/app/app_fakes.h"
#include "tests/core/temp_dir.h"
#include "tests/mail/mail_test_support.h"
#include "tests/support/libre_office.h"

namespace paginor {
namespace {

namespace fs = std::filesystem;

// Reads a file from the sample report folder as text.
std::string sample(const std::string& name) {
    return readFile(std::string(PAGINOR_SAMPLES_DIR) + "/" + name);
}

// Runs a shell command and returns its standard output. On a nonzero exit, or -1 when popen fails,
// the output gets a "status N: " prefix, so a comparison with the expected text fails and shows
// both.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t got; pipe != nullptr && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return status == 0 ? output : "status " + std::to_string(status) + ": " + output;
}

// The export command on a real report, with the dialog's rules run over scripted choices and
// the opener recorded.
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is saved so TearDown can put it back; an empty saved value is restored as
        // unset.
        m_savedTmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        // Mail-only exports go to the private temporary folder: keep it inside the test's own.
        setenv("TMPDIR", m_dir.path().c_str(), 1);
        // Loads the dialog from the settings, applies the test's choices and runs the dialog's own
        // OK checks. The dialog is then copied into m_chosen so tests can inspect the paths it
        // settled on.
        m_environment.runDialog = [this](ToExcelSetupDlg& dialog) {
            dialog.OnInitDialog(m_settings);
            m_choose(dialog);
            const bool accepted = dialog.OnOK(m_ui, m_settings).accepted;
            m_chosen = dialog;
            return accepted;
        };
        m_environment.open = [this](const std::string& path, std::string&) {
            m_opened.push_back(path);
            return true;
        };
        // Counts runs of the account dialog and answers as if the user closed it without setting
        // up an account.
        m_environment.runAccountDialog = [this] {
            ++m_accountDialogs;
            return false;
        };
        m_environment.progress = [this](int percent) { m_progress.push_back(percent); };
        m_environment.cancel = &m_cancel;
        m_environment.homeFolder = m_dir.path();
        // A fixed clock, so the mail's Date header is the same on every run.
        m_environment.clock = &m_clock;
    }
    void TearDown() override {
        if (m_savedTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
        }
    }

    void load(const std::string& name, const std::string& text) {
        m_reportPath = m_dir.write(name, text);
        // Init returns 0 for a loaded report; the remaining arguments are left empty here.
        ASSERT_EQ(m_report.Init(m_reportPath, nullptr, false, nullptr, nullptr, nullptr), 0);
    }

    void exportWith(std::function<void(ToExcelSetupDlg&)> choose) {
        m_choose = std::move(choose);
        OutputToExcel(m_report, false, m_settings, m_ui, m_environment);
    }

    void storeAccount(int port) {
        EmailAccount account;
        account.address = "me@example.org";
        account.server = "127.0.0.1";
        account.requiresAuthentication = true;
        account.userName = "alice";
        account.password = "secret";
        std::string error;
        ASSERT_TRUE(saveAccount(m_settings, account, error)) << error;
        // Tests that must not send mail use port 1.
        m_environment.smtpPort = port;
    }

    // The sorted file names of a folder, so a test can compare its whole contents regardless of
    // directory order.
    std::vector<std::string> folderEntries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    std::string m_savedTmp;
    CReportCore m_report;
    std::string m_reportPath;
    MemorySettingsStore m_settings;
    RecordingUi m_ui;
    FixedClock m_clock;
    ExportEnvironment m_environment;
    std::function<void(ToExcelSetupDlg&)> m_choose;
    ToExcelSetupDlg m_chosen;
    std::vector<std::string> m_opened;
    std::vector<int> m_progress;
    // Polled by the conversion and mail steps; a nonzero value means Cancel.
    std::atomic<std::int32_t> m_cancel{0};
    int m_accountDialogs = 0;
};

TEST_F(ExportCommand, DelimitedOutputReadsBackAsTabSeparatedRows) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    exportWith([](ToExcelSetupDlg& dialog) {
        // The default first page 1 and the last page 2 make the derived name
        // "sales-summary$1-2.xls", in the report's folder.
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_toPage = 2;
        dialog.DeriveFileName();
    });
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
    // The wait cursor is shown once and removed once.
    EXPECT_EQ(m_ui.waitCursorCalls, (std::vector<bool>{true, false}));
    const std::string output = m_dir.path() + "/sales-summary$1-2.xls";
    EXPECT_EQ(m_opened, std::vector<std::string>{output});
    int status = 0;
    // Python reads the file as TAB-separated UTF-8, allowing a byte-order mark and skipping empty
    // rows. Every row must have 8 cells, the two total rows must appear in order, and a cell
    // holding a double quote must survive as written.
    const std::string read = runPython(
        "import csv, sys\n"
        "rows = [r for r in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\"), "
        "delimiter=\"\\t\") if r]\n"
        "print(sorted(set(len(r) for r in rows)))\n"
        "print([r[0] for r in rows if r[0].startswith(\"Total\")])\n"
        "print([r[2] for r in rows if r[1] == \"PT-4033\"][0])\n",
        output, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read,
              "[8]\n['Total North East Region', 'Total Mid-Atlantic Region']\nRoller Kit 9\"\n");
}

// Auto Select writes a workbook (its name gains an "x"); SpreadsheetML keeps the chosen name.
TEST_F(ExportCommand, WorkbooksAndSpreadsheetMlThatLibreOfficeReads) {
    struct Case {
        ExportFileFormat format;
        const char* written;
        const char* copy;
    } cases[] = {{ExportFileFormat::AutoSelect, "/order-listing$2-2.xlsx", "book.xlsx"},
                 {ExportFileFormat::SpreadsheetMl, "/order-listing$2-2.xls", "book.xml"}};
    load("order-listing.rrph", sample("order-listing.rrph"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        m_opened.clear();
        m_progress.clear();
        exportWith([&](ToExcelSetupDlg& dialog) {
            dialog.m_fromPage = 2;
            dialog.m_toPage = 2;
            dialog.m_fileFormat = c.format;
            dialog.DeriveFileName();
        });
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
        const std::string output = m_dir.path() + c.written;
        ASSERT_EQ(m_opened, std::vector<std::string>{output});
        if (c.format == ExportFileFormat::SpreadsheetMl) {
            // run returns an empty string only when xmllint exits with 0 and prints nothing.
            EXPECT_EQ(run("xmllint --noout '" + output + "' 2>&1"), "");
        }
        // The conversion reported its progress to the window and ended it with 0.
        ASSERT_FALSE(m_progress.empty());
        // Progress reaches 100 during the conversion and is set back to 0 when it ends.
        EXPECT_EQ(m_progress.back(), 0);
        EXPECT_NE(std::find(m_progress.begin(), m_progress.end(), 100), m_progress.end());

        // The file is copied under a name whose extension matches its real content before
        // LibreOffice converts it to CSV.
        const std::string folder = m_dir.path() + "/lo-" + c.copy;
        fs::create_directory(folder);
        fs::copy_file(output, folder + "/" + c.copy);
        std::string failure;
        const std::string converted =
            convertWithLibreOffice(folder + "/" + c.copy, folder, kLibreOfficeCsv, failure);
        ASSERT_FALSE(converted.empty()) << failure;
        const std::string csv = readFile(converted);
        // Only page 2 was exported, so the CSV has "Page 2" and no line ending in "Page 1".
        EXPECT_NE(csv.find("Page 2"), std::string::npos) << csv.substr(0, 400);
        EXPECT_EQ(csv.find("Page 1\n"), std::string::npos);
    }
}

TEST_F(ExportCommand, HtmlTaskWritesWhatThePageRangeOutputWrites) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fromPage = 2;
        dialog.m_toPage = 3;
        dialog.SetTask(kTaskHtml);
    });
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
    const std::string output = m_dir.path() + "/sales-summary$2-3.htm";
    const std::string expected = m_dir.path() + "/expected.htm";
    // The report writes the same pages itself to give the expected file; the two must match byte
    // for byte and not be empty.
    m_report.OutputToHtmlFile(2, 3, expected);
    EXPECT_EQ(readFile(output), readFile(expected));
    EXPECT_FALSE(readFile(output).empty());
    // Only converted files are opened.
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(ExportCommand, OutputOntoTheReportIsRefusedAndTheReportKept) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    // A symlink to the report is one more spelling of the same file.
    const std::string link = m_dir.path() + "/link.xls";
    ASSERT_EQ(::symlink(m_reportPath.c_str(), link.c_str()), 0);
    const std::string before = readFile(m_reportPath);
    struct Case {
        std::int32_t task;
        ExportFileFormat format;
        std::string path;
    };
    // Three spellings of the report's path (the path itself, the symlink and a path through "/./")
    // are tried with both tasks. Mail is chosen as well, to show that the refusal comes before any
    // mail step.
    const Case cases[] = {
        {kTaskExcel, ExportFileFormat::Delimited, m_reportPath},
        {kTaskExcel, ExportFileFormat::AutoSelect, link},
        {kTaskExcel, ExportFileFormat::Delimited, m_dir.path() + "/./" + "sales-summary.htm"},
        {kTaskHtml, ExportFileFormat::AutoSelect, m_reportPath},
        {kTaskHtml, ExportFileFormat::AutoSelect, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_ui.messages.clear();
        exportWith([&](ToExcelSetupDlg& dialog) {
            dialog.m_task = c.task;
            dialog.m_fileFormat = c.format;
            dialog.FileChosen(c.path);
            dialog.m_outputType = kOutputBoth;
            dialog.m_mailTo = "you@example.org";
        });
        // Each case is refused with a Stop box, and the report, the link, the opener and the
        // account dialog are left untouched.
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Please select another file path!"});
        EXPECT_EQ(m_ui.icons.back(), MessageIcon::Stop);
        EXPECT_EQ(readFile(m_reportPath), before);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(m_opened.empty());
        EXPECT_EQ(m_accountDialogs, 0);
    }
    // No output file was made next to them.
    EXPECT_EQ(folderEntries(m_dir.path()),
              (std::vector<std::string>{"link.xls", "sales-summary.htm"}));
}

TEST_F(ExportCommand, HiddenSourceGivesNoHtml) {
    std::string text = sample("sales-summary.htm");
    // The PRINT_DIRECTLY comment in the head hides the report's source, which rules out an HTML
    // export.
    text.insert(text.find("</HEAD>"), "<!--PAGINOR?PRINT_DIRECTLY=YES-->\r\n");
    load("hidden.htm", text);
    ASSERT_FALSE(m_report.sourceMayBeShown());
    exportWith([](ToExcelSetupDlg& dialog) {
        // Opened from outside: the home folder is offered.
        EXPECT_EQ(dialog.m_outputPath, dialog.m_defaultPath);
        dialog.SetTask(kTaskHtml);
    });
    // With false as the second argument, the folder plus the report's name with ".xls" is offered
    // as the default.
    EXPECT_EQ(m_chosen.m_defaultPath, m_dir.path() + "/hidden.xls");
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"The source code is hidden, not permited to be viewed"});
    // The HTML task is refused with a message, and no page-range file is written.
    EXPECT_FALSE(fs::exists(m_dir.path() + "/hidden$1-6.htm"));

    OutputToExcel(m_report, true, m_settings, m_ui, m_environment);
    // Called with true, only the home folder, ending in '/', is offered.
    EXPECT_EQ(m_chosen.m_defaultPath, m_dir.path() + "/");
}

TEST_F(ExportCommand, FailedConversionShowsItsTextAndNeitherMailsNorOpens) {
    // A page whose first table comes after 300 bytes of text has no table head to convert.
    load("no-table.htm", "<html><body><!--9876543210_PageMark_Head--><p>" + std::string(300, 'x') +
                             "</p><table><tr><td>a</td></tr></table>"
                             "<!--9876543210_PageMark_Foot--></body></html>");
    // No server is started for port 1, so a mail attempt could not succeed; the conversion fails
    // before one is made.
    storeAccount(1);
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::NativeExcel;
        dialog.m_outputType = kOutputEmail;
        dialog.m_mailTo = "you@example.org";
    });
    // One Stop box with the conversion's own text; nothing is opened and nothing is mailed.
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_NE(m_ui.messages[0].find("Head of table not found"), std::string::npos)
        << m_ui.messages[0];
    EXPECT_EQ(m_ui.icons[0], MessageIcon::Stop);
    EXPECT_TRUE(m_opened.empty());
    // The temporary file made for the mail went again.
    EXPECT_EQ(folderEntries(m_dir.path() + "/paginor-" + std::to_string(geteuid())),
              std::vector<std::string>{});
}

// An export whose sheet could not hold every link succeeds, says how many were left out, and
// then opens the workbook.
TEST_F(ExportCommand, LinksLeftOutAreToldBeforeTheWorkbookOpens) {
    std::string report =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body><!--9876543210_PageMark_Head-->"
        "<table width=\"200\">";
    // 65,533 links on one page are three more than the 65,530 a worksheet holds, so the message
    // reports 3.
    for (int n = 0; n < 65533; ++n) {
        report += "<tr><td width=\"200\"><a href=\"http://example.com/" + std::to_string(n) +
                  "\">link</a></td></tr>";
    }
    report += "</table><!--9876543210_PageMark_Foot--></body></html>";
    load("links.htm", report);
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::NativeExcel;
        dialog.DeriveFileName();
    });
    // NativeExcel writes a workbook, so the derived name for one page ends in "$1-1.xlsx".
    const std::string output = m_dir.path() + "/links$1-1.xlsx";
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{
                                 "The workbook " + output +
                                 " is written, but 3 links were left out: a worksheet holds at "
                                 "most 65,530 links. Their cells keep their texts."});
    ASSERT_EQ(m_ui.icons.size(), 1u);
    // The box uses the Information icon, not Stop, and the workbook is opened all the same.
    EXPECT_EQ(m_ui.icons[0], MessageIcon::Information);
    EXPECT_EQ(m_opened, std::vector<std::string>{output});
}

TEST_F(ExportCommand, CancelStopsTheConversionAndLeavesNoFile) {
    // More pages than one batch holds: the conversion looks at the flag between batches.
    std::string text = "<html><head><title>T</title></head><body>\r\n";
    for (int page = 1; page <= 240; ++page) {
        text += "<!--9876543210_PageMark_Head--><table width=\"300\"><tr><td width=\"100\">P" +
                std::to_string(page) +
                "</td><td width=\"200\">Item</td></tr></table><!--9876543210_PageMark_Foot-->\r\n";
    }
    load("long.htm", text + "</body></html>\r\n");
    // The first progress report above zero, which comes after the first batch, presses Cancel, so
    // the check before the next batch stops the conversion.
    m_environment.progress = [this](int percent) {
        m_progress.push_back(percent);
        if (percent > 0) {
            m_cancel = 1;
        }
    };
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.DeriveFileName();
    });
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // The cancel is reported with error code 19, and the partly written output is removed, leaving
    // only the report.
    EXPECT_NE(m_ui.messages[0].find("(Error Code:19)"), std::string::npos) << m_ui.messages[0];
    EXPECT_TRUE(m_opened.empty());
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"long.htm"});
}

// A Cancel that comes once the file has taken its name is too late to keep the target, but what
// the export was to do with the file is not done: it is neither opened nor mailed, and the user
// is told.
TEST_F(ExportCommand, ACancelAfterTheFileWasCompleteKeepsItUnopenedAndUnmailed) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    storeAccount(1);
    // The work runs to its end before Cancel is set, so the cancel arrives after the file has its
    // final name.
    m_environment.runWork = [this](const std::function<void()>& work) {
        work();
        m_cancel = 1;
    };
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_outputType = kOutputBoth;
        dialog.m_mailTo = "you@example.org";
    });
    const std::string output = m_dir.path() + "/sales-summary.xls";
    // Port 1 and the single message show that no mail was attempted; the file keeps its content.
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"The file " + output +
                                       " was complete before Cancel took effect; it is kept, but "
                                       "neither opened nor mailed."});
    EXPECT_FALSE(readFile(output).empty());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(ExportCommand, MailGoesOutWithTheFileAttached) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    TempFolder received;
    SmtpTestServer server;
    // The "real" server stores each mail as N.eml and its recipients as N.rcpt in the received
    // folder, numbered from 1.
    ASSERT_TRUE(server.start({"real", received.path()}));
    storeAccount(server.port());
    const std::string privateFolder = m_dir.path() + "/paginor-" + std::to_string(geteuid());
    struct Case {
        std::int32_t type;
        std::int32_t task;
        const char* name;
    };
    int mails = 0;
    // First mail only with the Excel task, then file and mail with the HTML task; in both, the
    // attachment is named after the export's file.
    for (const Case c : {Case{kOutputEmail, kTaskExcel, "sales-summary$1-1.xls"},
                         Case{kOutputBoth, kTaskHtml, "sales-summary$1-1.htm"}}) {
        SCOPED_TRACE(c.type);
        m_opened.clear();
        const auto choose = [&](std::int32_t type) {
            // The inner lambda holds c by reference, which stays valid because it runs within the
            // same turn of the loop.
            return [&c, type](ToExcelSetupDlg& dialog) {
                dialog.m_fileFormat = ExportFileFormat::Delimited;
                dialog.m_toPage = 1;
                dialog.SetTask(c.task);
                dialog.m_outputType = type;
                dialog.m_mailTo = "you@example.org";
            };
        };
        exportWith(choose(c.type));
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
        const std::string output = m_chosen.m_outputPath;
        const std::string mail = received.path() + "/" + std::to_string(++mails) + ".eml";
        int status = 0;
        // Python prints the subject, the first attachment's name and its decoded bytes, so check
        // can be compared with one string.
        const std::string check = runPython(
            "import email, sys\n"
            "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"))\n"
            "print(m[\"Subject\"])\n"
            "parts = [p for p in m.walk() if p.get_filename()]\n"
            "print(parts[0].get_filename())\n"
            "sys.stdout.buffer.write(parts[0].get_payload(decode=True))\n",
            mail, status);
        EXPECT_EQ(status, 0);
        // The Date header comes from the fixed clock.
        EXPECT_NE(readFile(mail).find("Paginor\r\nDate: Tuesday, March 05, 14:03:09"),
                  std::string::npos);
        EXPECT_EQ(readFile(received.path() + "/" + std::to_string(mails) + ".rcpt"),
                  "you@example.org");
        // The attachment is named as the export names the file.
        const std::string file = m_dir.path() + "/" + c.name;
        if (c.type == kOutputEmail) {
            // Nothing is written where "File Path" points, nothing is opened, and the file made
            // for the mail went with it.
            EXPECT_EQ(output.rfind(privateFolder + "/", 0), 0u) << output;
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(m_opened.empty());
            EXPECT_EQ(folderEntries(privateFolder), std::vector<std::string>{});
            // What the attachment holds is what the same export writes into a file.
            exportWith(choose(kOutputFile));
        } else {
            EXPECT_EQ(output, file);
            EXPECT_TRUE(m_opened.empty());
        }
        // For mail only, the file was written into the report's folder by the second export; for
        // file and mail, by the export itself.
        const std::string content = readFile(file);
        EXPECT_FALSE(content.empty());
        EXPECT_EQ(check, "Oracle Report\n" + std::string(c.name) + "\n" + content);
    }
}

// A place that cannot take the file fails before a page is converted, naming the file and why.
TEST_F(ExportCommand, APlaceThatCannotTakeTheFileFailsBeforeConverting) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    struct Case {
        ExportFileFormat format;
        const char* written;
    };
    for (const Case c : {Case{ExportFileFormat::AutoSelect, "/proc/x.xlsx"},
                         Case{ExportFileFormat::Delimited, "/proc/x.xls"},
                         Case{ExportFileFormat::ExcelCompatible, "/proc/x.xls"}}) {
        SCOPED_TRACE(c.written);
        m_ui.messages.clear();
        m_progress.clear();
        // Past the dialog, which asks the same.
        m_environment.runDialog = [&](ToExcelSetupDlg& dialog) {
            dialog.OnInitDialog(m_settings);
            dialog.m_fileFormat = c.format;
            dialog.m_outputPath = "/proc/x.xls";
            return true;
        };
        OutputToExcel(m_report, false, m_settings, m_ui, m_environment);
        // The message names the file as it would have been written, with ".xlsx" for AutoSelect,
        // and gives the system's reason.
        EXPECT_EQ(m_ui.messages,
                  std::vector<std::string>{"The file " + std::string(c.written) +
                                           " cannot be written: files cannot be made in the "
                                           "folder /proc (No such file or directory). [OtEFOp1]"});
        // No progress above zero means no page was converted.
        EXPECT_EQ(std::count_if(m_progress.begin(), m_progress.end(), [](int p) { return p > 0; }),
                  0);
        EXPECT_TRUE(m_opened.empty());
    }
}

// Delimited text under ".xls" opens right in LibreOffice, which splits text at commas and
// semicolons as well as at TABs unless told otherwise: its own defaults are used here.
TEST_F(ExportCommand, DelimitedTextReadsRightInLibreOffice) {
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body>\r\n";
    // Two identical pages whose cells hold commas, a semicolon, a code-page character, named and
    // numeric character references, and double quotes, all of which a split at commas or
    // semicolons would misread.
    for (int page = 1; page <= 2; ++page) {
        html +=
            "<!--9876543210_PageMark_Head--><table width=\"400\"><tr><td width=\"200\">Acme "
            "Products, Inc.</td><td width=\"100\">K\xf6ln; &eacute;t&eacute; &#1046;</td><td "
            "width=\"100\">"
            "12\" &amp; &quot;x&quot;</td></tr></table><!--9876543210_PageMark_Foot-->\r\n";
    }
    load("acme.htm", html + "</body></html>\r\n");
    exportWith([](ToExcelSetupDlg& dialog) { dialog.m_fileFormat = ExportFileFormat::Delimited; });
    ASSERT_EQ(m_ui.messages, std::vector<std::string>{});
    const std::string folder = m_dir.path() + "/lo";
    fs::create_directory(folder);
    fs::copy_file(m_dir.path() + "/acme.xls", folder + "/acme.xls");
    // Separators comma, semicolon and TAB, text in double quotes, the character set guessed:
    // what the text import offers a person first. Written back with '|' between the cells.
    std::string failure;
    const std::string converted = convertWithLibreOffice(
        folder + "/acme.xls", folder, "csv:Text - txt - csv (StarCalc):124,34,76", failure,
        "Text - txt - csv (StarCalc):44/59/9,34,,1");
    ASSERT_FALSE(converted.empty()) << failure;
    // A character of the code page, one it lacks and references of both kinds all come out.
    const std::string row =
        "Acme Products, Inc.|K\xc3\xb6ln; \xc3\xa9t\xc3\xa9 \xd0\x96|\"12\"\" & \"\"x\"\"\"\n";
    // Each page becomes a row with its quotes doubled inside a quoted cell, and the two pages are
    // separated by a row of three empty cells.
    EXPECT_EQ(readFile(converted), row + "||\n" + row);
}

TEST_F(ExportCommand, WithoutAnAccountTheAccountDialogRunsAndTheCommandEnds) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    // No account is stored, so choosing mail brings up the prompt to set one up.
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_outputType = kOutputBoth;
        dialog.m_mailTo = "you@example.org";
    });
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"You have not setup the email account that is used to "
                                       "send mail, Please setup now."});
    EXPECT_EQ(m_ui.icons, std::vector<MessageIcon>{MessageIcon::Information});
    // The account dialog ran once, and since it reports no account, the command ends without
    // opening anything.
    EXPECT_EQ(m_accountDialogs, 1);
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(ExportCommand, MailFailureShowsTheServerAndEnds) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    TempFolder transcript;
    SmtpTestServer server;
    // The scripted server sends these replies in order and then closes the connection, so
    // authentication is refused.
    ASSERT_TRUE(server.start({"scripted", transcript.path() + "/t",
                              "[\"220 hi\\r\\n\",\"250 hi\\r\\n\",\"334 VXNlcm5hbWU6\\r\\n\","
                              "\"334 UGFzc3dvcmQ6\\r\\n\",\"535 Authentication refused\\r\\n\","
                              "\"@close\"]"}));
    storeAccount(server.port());
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_outputType = kOutputBoth;
        dialog.m_mailTo = "you@example.org";
    });
    ASSERT_EQ(m_ui.messages.size(), 1u);
    const std::string& text = m_ui.messages[0];
    // The text starts with the failure, goes on to the server's words and then names the account's
    // server and user name, all within kMaxSendFailureBytes.
    EXPECT_EQ(text.rfind("Failed to send the mail. \r\nError Message: ", 0), 0u) << text;
    EXPECT_NE(text.find(".\r\n\r\n\r\nAccount Settings:\r\nSMTP Server: 127.0.0.1\r\nUser name: "
                        "alice\r\n"),
              std::string::npos)
        << text;
    EXPECT_LE(text.size(), kMaxSendFailureBytes);
    EXPECT_EQ(m_ui.icons[0], MessageIcon::Information);
    EXPECT_TRUE(m_opened.empty());
}

// A report opened from its web address lives under a made-up name in the private temporary
// folder: the export proposes the documents folder and the address's own file name.
TEST_F(ExportCommand, AReportFromItsAddressIsExportedUnderTheAddressName) {
    const std::string address = "http://127.0.0.1:1/reports/sales-summary.htm";
    // The report file has a made-up name, while Init is given the web address the report came
    // from.
    m_reportPath = m_dir.write("pgrz9kArh.htm", sample("sales-summary.htm"));
    ASSERT_EQ(m_report.Init(m_reportPath, address.c_str(), false, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(m_report.fromWebAddress());
    const std::string documents = m_dir.path() + "/Documents";
    ASSERT_TRUE(fs::create_directory(documents));
    m_environment.documentsFolder = documents;
    // The query of the current address is dropped: the name comes from its last path segment, and
    // the documents folder is offered instead of the file's own folder.
    m_environment.reportAddress = [&] { return address + "?session=1"; };
    exportWith([](ToExcelSetupDlg& dialog) { dialog.m_fileFormat = ExportFileFormat::Delimited; });
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
    EXPECT_EQ(m_chosen.m_outputPath, documents + "/sales-summary.xls");
    EXPECT_FALSE(readFile(documents + "/sales-summary.xls").empty());
    EXPECT_EQ(m_opened, std::vector<std::string>{documents + "/sales-summary.xls"});
}

// "Mail TO" takes commas between addresses as the send dialog does: everyone typed gets it.
TEST_F(ExportCommand, MailToReachesEveryAddressTyped) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    TempFolder received;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"real", received.path()}));
    storeAccount(server.port());
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_outputType = kOutputBoth;
        // A comma inside a quoted display name does not split the address; the server receives
        // exactly the two mailboxes, one per line.
        dialog.m_mailTo = "bob@example.org, \"Doe, Jane\" <jane@example.org>";
    });
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{});
    // The server is stopped first so that its recipients file is complete when it is read.
    server.stop();
    EXPECT_EQ(readFile(received.path() + "/1.rcpt"), "bob@example.org\njane@example.org");
}

// When no program opens the converted file, the user learns where it was written.
TEST_F(ExportCommand, AFileNoProgramOpensIsSaidWhereItWasWritten) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    // The opener fails with a reason, which the message passes on together with the file's path;
    // the file stays.
    m_environment.open = [](const std::string&, std::string& error) {
        error = "program not found: xdg-open";
        return false;
    };
    exportWith([](ToExcelSetupDlg& dialog) { dialog.m_fileFormat = ExportFileFormat::Delimited; });
    const std::string output = m_dir.path() + "/sales-summary.xls";
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"The file was written to " + output +
                                       ", but no program opened it: program not found: "
                                       "xdg-open."});
    EXPECT_FALSE(readFile(output).empty());
}

// A mail server that takes the connection and never answers: Cancel ends the mail step, and the
// message says the mail went to no one and where the file is.
TEST_F(ExportCommand, CancelEndsTheMailToASilentServer) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    TempFolder transcript;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"scripted", transcript.path() + "/t", "[\"@stall\"]"}));
    storeAccount(server.port());
    int works = 0;
    // Each work runs on its own thread and is joined, so the export waits just as it would for
    // real work.
    m_environment.runWork = [&](const std::function<void()>& work) {
        std::thread worker(work);
        // The second work is the mail: Cancel is pressed while it waits for the server.
        if (++works == 2) {
            m_cancel = 1;
        }
        worker.join();
    };
    exportWith([](ToExcelSetupDlg& dialog) {
        dialog.m_fileFormat = ExportFileFormat::Delimited;
        dialog.m_outputType = kOutputBoth;
        // Both recipients, the second given with a display name, are listed in the message by
        // address only.
        dialog.m_mailTo = "you@example.org, Them <them@example.org>";
    });
    EXPECT_EQ(works, 2);
    const std::string output = m_dir.path() + "/sales-summary.xls";
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"Sending was cancelled: the mail was not sent to "
                                       "you@example.org, them@example.org.\r\nThe file was "
                                       "written to " +
                                       output + "."});
    EXPECT_FALSE(readFile(output).empty());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(ExportCommand, OtherFailuresAreRuntimeExceptions) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    m_environment.open = [](const std::string&, std::string&) -> bool {
        // The 2000-character exception text is cut to its first 1000 characters after the "Runtime
        // exception[OFS]:" prefix and shown with a Stop icon.
        throw std::runtime_error(std::string(2000, 'x'));
    };
    exportWith([](ToExcelSetupDlg& dialog) { dialog.m_fileFormat = ExportFileFormat::Delimited; });
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], "Runtime exception[OFS]:" + std::string(1000, 'x'));
    EXPECT_EQ(m_ui.icons[0], MessageIcon::Stop);
}

TEST_F(ExportCommand, CancelledDialogDoesNothing) {
    load("sales-summary.htm", sample("sales-summary.htm"));
    // Declining the dialog ends the command at once: no message, no wait cursor and no file.
    m_environment.runDialog = [](ToExcelSetupDlg&) { return false; };
    OutputToExcel(m_report, false, m_settings, m_ui, m_environment);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(m_ui.waitCursorCalls.empty());
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"sales-summary.htm"});
}

TEST(SaveAs, CopiesTheReportAndLeavesItAloneUnderAnyOtherSpelling) {
    TempDir dir;
    const std::string report = dir.write("r.htm", "<html>report</html>");
    const std::string old = dir.write("old.htm", "something much longer than the report");
    ASSERT_EQ(::symlink(report.c_str(), (dir.path() + "/link.htm").c_str()), 0);
    RecordingUi ui;
    for (const std::string& self :
         {report, dir.path() + "/link.htm", dir.path() + "/./r.htm", std::string()}) {
        EXPECT_TRUE(SaveReportAs(report, self, ui));
        EXPECT_EQ(readFile(report), "<html>report</html>");
    }
    // Overwriting a longer file leaves exactly the report's bytes, so the target is truncated.
    EXPECT_TRUE(SaveReportAs(report, old, ui));
    EXPECT_EQ(readFile(old), "<html>report</html>");
    EXPECT_TRUE(SaveReportAs(report, dir.path() + "/new.htm", ui));
    EXPECT_EQ(readFile(dir.path() + "/new.htm"), "<html>report</html>");
    EXPECT_TRUE(ui.messages.empty());

    const std::string nowhere = dir.path() + "/none/x.htm";
    // A missing folder makes the call fail, with the target named at the start of the message.
    EXPECT_FALSE(SaveReportAs(report, nowhere, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("The report could not be saved as " + nowhere + ": ", 0), 0u)
        << ui.messages[0];
}

// A place that takes no file is named with the reason, not the system's bare words.
TEST(SaveAs, APlaceThatTakesNoFileIsNamedWithItsReason) {
    TempDir dir;
    const std::string report = dir.write("r.htm", "<html>report</html>");
    ASSERT_TRUE(fs::create_directory(dir.path() + "/folder"));
    // /proc takes no new file, and a folder with the target's name cannot be replaced. Each reason
    // is spelled out, followed by the system's own words in parentheses.
    const std::pair<std::string, std::string> cases[] = {
        {"/proc/x.htm",
         "The file /proc/x.htm cannot be written: files cannot be made in the "
         "folder /proc (No such file or directory)."},
        {dir.path() + "/folder", "The file " + dir.path() +
                                     "/folder cannot be written: a folder has that name (Is a "
                                     "directory)."},
    };
    for (const auto& [target, reason] : cases) {
        RecordingUi ui;
        EXPECT_FALSE(SaveReportAs(report, target, ui));
        EXPECT_EQ(ui.messages, std::vector<std::string>{"The report could not be saved as " +
                                                        target + ": " + reason});
    }
    EXPECT_EQ(readFile(report), "<html>report</html>");
}

// Save As copies the report that was loaded, never a file rewritten under its name since: the
// change is named and the target is left as it was.
TEST(SaveAs, ARewrittenReportIsNotCopied) {
    TempDir dir;
    const std::string text = sample("sales-summary.htm");
    const std::string report = dir.write("r.htm", text);
    const std::string target = dir.write("copy.htm", "old");
    CReportCore core;
    // This overload copies from the loaded report, whose size was recorded when it was opened.
    core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
    RecordingUi ui;
    ASSERT_TRUE(SaveReportAs(core, target, ui));
    EXPECT_EQ(readFile(target), text);

    dir.write("copy.htm", "old");
    dir.write("r.htm", text + "<!-- the next run -->");
    // The report on disk now holds more bytes than when it was loaded, so the copy is refused with
    // the old size in the message, and the target keeps "old".
    EXPECT_FALSE(SaveReportAs(core, target, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "The report file " + report +
                                  " was changed or cut on disk after it was opened: it no longer "
                                  "holds the " +
                                  std::to_string(text.size()) +
                                  " bytes it held then. Open the report again.");
    EXPECT_EQ(ui.icons[0], MessageIcon::Stop);
    EXPECT_EQ(readFile(target), "old");
}

TEST(FrameExport, NeedsAReportAndOffersHomeOnlyForHiddenReportsFromOutside) {
    TempDir dir;
    std::string text = sample("sales-summary.htm");
    text.insert(text.find("</HEAD>"), "<!--PAGINOR?PRINT_DIRECTLY=YES-->\r\n");
    const std::string report = dir.write("hidden.htm", text);
    CFoliantDoc doc;
    FakeBrowser browser;
    FakeWidgets widgets;
    RecordingUi ui;
    MemorySettingsStore settings;
    CFoliantView view(doc, browser, ui, settings);
    CMainFrame frame(doc, view, widgets, ui, settings);
    std::vector<std::string> offered;
    ExportEnvironment environment;
    environment.homeFolder = "/home/u";
    environment.runDialog = [&](ToExcelSetupDlg& dialog) {
        offered.push_back(dialog.m_defaultPath);
        return false;
    };

    // With no report open, both commands are unavailable; calling them offers no dialog and copies
    // nothing.
    EXPECT_FALSE(frame.CanOutputToExcel());
    EXPECT_FALSE(frame.CanSaveAs());
    frame.OnOutputToExcel(environment);
    frame.OnFileSaveAs(dir.path() + "/copy.htm");
    EXPECT_TRUE(offered.empty());
    EXPECT_FALSE(fs::exists(dir.path() + "/copy.htm"));

    // A report opened by command counts as coming from outside, and its hidden source makes the
    // export offer only the home folder with a trailing '/'.
    ASSERT_EQ(frame.RunCommand("open \"" + report + "\""), 1);
    frame.OnOutputToExcel(environment);
    // While the print dialog is open, the export is unavailable and the call does nothing.
    doc.SetPrintDialogOpen(true);
    EXPECT_FALSE(frame.CanOutputToExcel());
    frame.OnOutputToExcel(environment);
    doc.SetPrintDialogOpen(false);
    widgets.fileToOpen = report;
    // For the report opened through File Open, its folder and name with ".xls" are offered.
    frame.OnFileOpen();
    frame.OnOutputToExcel(environment);
    EXPECT_EQ(offered, (std::vector<std::string>{"/home/u/", dir.path() + "/hidden.xls"}));

    // With a report open, Save As copies it to the target.
    frame.OnFileSaveAs(dir.path() + "/copy.htm");
    EXPECT_EQ(readFile(dir.path() + "/copy.htm"), text);
}

}  // namespace
}  // namespace paginor
