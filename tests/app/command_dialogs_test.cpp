/*
 * Drives the application's Qt dialogs and menu commands directly and checks what was stored, shown
 * and opened. The settings live in memory, a RecordingUi collects message texts and answers, and
 * OpenRecord takes the place of the system opener. Buttons are pressed by calling their handlers
 * (OnOK, OnTest) rather than by sending events, except where a window has to be shown. Update
 * checks run against local servers: a SilentListener that never answers, a closed port, or a
 * TestServer whose /define endpoint serves a posted body at a chosen path. The last test spawns
 * the built program itself with private XDG folders.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/auto_update.h"
#include "app/command_helpers.h"
#include "app/foliant_doc.h"
#include "app/qt/main_window.h"
#include "app/qt/menu_commands.h"
#include "app/qt/small_dialogs.h"
#include "platform/http_client.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/app/app_fakes.h"
#include "tests/core/temp_dir.h"
#include "tests/support/gui_waiting.h"
#include "tests/support/http_test_server.h"

// The process environment, copied into the spawned program in AutoUpdateInstance without the
// variables that test replaces.
extern char** environ;

namespace paginor {
namespace {

// Records what would have been opened.
struct OpenRecord {
    // Every path or address handed to the opener, in call order.
    std::vector<std::string> opened;
    // The returned callable captures this, so the OpenRecord must outlive every dialog or command
    // that holds it. It reports success and leaves the error text untouched, so callers take the
    // open as done.
    Opener opener() {
        return [this](const std::string& pathOrUrl, std::string&) {
            opened.push_back(pathOrUrl);
            return true;
        };
    }
};

TEST(KeywordDialog, ShowsTheGroupSavesItAndTellsTheAddOnOnce) {
    TempDir folder;
    const std::string marker = folder.path() + "/addon-calls";
    // The test add-on gets the marker file's path through the environment; the test reads that
    // file to see which calls the add-on received.
    qputenv("PAGINOR_TEST_ADDON_MARKER", QByteArray::fromStdString(marker));
    MemorySettingsStore settings;
    std::string error;
    // The group is stored TAB-separated, here with an empty middle keyword, so the three edits
    // show "x", nothing and "y".
    ASSERT_TRUE(writeStringSetting(settings, kKeywords3Value, "x\t\ty", error));
    RecordingUi ui;
    KeyWordSetup dialog(settings, ui, kKeywords3Value, PAGINOR_TEST_ADDON);
    EXPECT_EQ(dialog.keywordEdit(0)->text(), QStringLiteral("x"));
    EXPECT_EQ(dialog.keywordEdit(1)->text(), QString());
    EXPECT_EQ(dialog.keywordEdit(2)->text(), QStringLiteral("y"));
    // With nothing changed, OK stays disabled and Cancel is the default button; editing a keyword
    // enables OK.
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.cancelButton()->isDefault());
    dialog.keywordEdit(1)->setText(QStringLiteral("report="));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Saving joins the edits with TABs again, the edited middle one included.
    EXPECT_EQ(readStringSetting(settings, kKeywords3Value), "x\treport=\ty");
    // This save writes no print-directly value; the second dialog below writes 1 once its box is
    // checked.
    EXPECT_FALSE(readDwordSetting(settings, kPrintDirectlyValue).has_value());
    EXPECT_EQ(readFile(marker), "ResetKeywords\n");
    EXPECT_TRUE(ui.messages.empty());

    // Without the add-on the keywords are kept and the user is told.
    KeyWordSetup again(settings, ui, kKeywords3Value, folder.path() + "/libnavlet.so");
    again.printDirectlyCheck()->setChecked(true);
    again.OnOK();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(readDwordSetting(settings, kPrintDirectlyValue), 1u);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("libnavlet.so"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(readFile(marker), "ResetKeywords\n");
}

TEST(TestUrlDialog, RefusesThenWritesTheEscapedPageAndOpensIt) {
    MemorySettingsStore settings;
    std::string error;
    ASSERT_TRUE(
        writeStringSetting(settings, kKeywords4Value, "/reports/rwservlet\treport=", error));
    RecordingUi ui;
    OpenRecord record;
    TestURLDlg dialog(settings, ui, &kKeywords4Value, record.opener());
    EXPECT_EQ(dialog.urlEdit()->text().toStdString(), ExampleReportUrl());
    EXPECT_EQ(dialog.urlEdit()->selectionStart(), 7);
    // Two refusals in turn: first a scheme other than http or https, then an address without the
    // group's "report=" keyword. Neither closes the dialog or opens anything.
    dialog.urlEdit()->setText(QStringLiteral("ftp://h/reports/rwservlet?report=a"));
    dialog.OnOK();
    dialog.urlEdit()->setText(QStringLiteral("http://h/reports/rwservlet?desformat=html"));
    dialog.OnOK();
    EXPECT_EQ(ui.messages,
              (std::vector<std::string>{"The URL should start with prefix 'http://' or 'https://'",
                                        "Your URL should include keyword 'report=' "}));
    EXPECT_TRUE(record.opened.empty());
    // Quotes and ampersands in the accepted address must be escaped in the written page: & becomes
    // &amp; and " becomes &quot; inside the href.
    dialog.urlEdit()->setText(QStringLiteral("http://h/reports/rwservlet?report=a&b=\"c\""));
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(record.opened.size(), 1u);
    // The opener receives the local page that was written, not the address itself.
    EXPECT_EQ(std::filesystem::path(record.opened[0]).filename(), "paginor-testurl.htm");
    EXPECT_NE(readFile(record.opened[0])
                  .find("href=\"http://h/reports/rwservlet?report=a&amp;b=&quot;c&quot;\""),
              std::string::npos);
}

TEST(ReportFileName, IsTheAddresssLastSegmentWhenAFolderCanHoldIt) {
    // Worked cases: the query and fragment are dropped, a servlet path gives its last segment, and
    // percent escapes decode as UTF-8 ("Q3%20sales%C3%BC.htm" gives "Q3 sales" plus ü). A '%'
    // without two hex digits after it stays as typed. An empty segment, a bare host, "..", an
    // escape that decodes to '/' or a newline, and a plain local path all give an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/r/sales-summary.htm?x=1#top", "sales-summary.htm"},
        {"http://h:8080/reports/rwservlet?report=a.rdf", "rwservlet"},
        {"http://h/r/Q3%20sales%C3%BC.htm", "Q3 sales\u00fc.htm"},
        {"http://h/r/", ""},
        {"http://h", ""},
        {"http://h/r/..", ""},
        {"http://h/r/a%2Fb.htm", ""},
        {"http://h/r/a%0Ab.htm", ""},
        {"http://h/r/100%.htm", "100%.htm"},
        {"/local/file.htm", ""},
    };
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(ReportFileNameFromAddress(address), name) << address;
    }
}

TEST(AboutDialog, ShowsVersionAndReleaseDateAndOpensTheMakersPage) {
    RecordingUi ui;
    OpenRecord record;
    CAboutDlg dialog(ui, record.opener());
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("Version : 1.4.9"));
    EXPECT_EQ(dialog.releaseDateLabel()->text(), QStringLiteral("Release date: 2021-01-05"));
    // The link label shows a pointing hand; clicking it hands kMakerUrl to the opener exactly
    // once.
    EXPECT_EQ(dialog.linkLabel()->cursor().shape(), Qt::PointingHandCursor);
    dialog.OnLinkClicked();
    EXPECT_EQ(record.opened, std::vector<std::string>{kMakerUrl});
}

TEST(AutoUpdateDialog, WritesNothingWhenCheckingStaysOffAndNeedsAnAddress) {
    MemorySettingsStore settings;
    std::string error;
    ASSERT_TRUE(writeDwordSetting(settings, kUpdateFlagValue, 0u, error));
    // A snapshot of the whole current-user hive; comparing the text later proves that nothing at
    // all was written.
    const std::string before = settings.text(SettingsHive::CurrentUser);
    RecordingUi ui;
    const UpdateEnvironment env{settings, HttpClient::shared(), "/nonexistent"};
    UpdateThreadServices services{ui, nullptr, nullptr, "", {2021, 6, 7}};
    CAutoUpdateDlg dialog(env, services);
    // With the stored flag at 0 the box starts unchecked, and the address and Test controls follow
    // it and are disabled.
    EXPECT_FALSE(dialog.enableCheck()->isChecked());
    EXPECT_FALSE(dialog.addressEdit()->isEnabled());
    EXPECT_FALSE(dialog.testButton()->isEnabled());
    dialog.enableCheck()->click();
    EXPECT_TRUE(dialog.addressEdit()->isEnabled());
    // Turning the box on and off again and then pressing OK must leave the settings as they were.
    dialog.enableCheck()->click();
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings.text(SettingsHive::CurrentUser), before);

    CAutoUpdateDlg second(env, services);
    second.enableCheck()->click();
    // With checking on and the address empty, OK and Test both refuse with the same
    // kNoConfigurationUrl text and write nothing.
    second.addressEdit()->clear();
    second.OnOK();
    second.OnTest();
    EXPECT_EQ(ui.messages, (std::vector<std::string>{kNoConfigurationUrl, kNoConfigurationUrl}));
    EXPECT_EQ(settings.text(SettingsHive::CurrentUser), before);
}

// A port on 127.0.0.1 that takes connections and never answers; closed with the object.
class SilentListener {
public:
    // Binds to port 0 on the loopback address so the kernel picks a free port, which getsockname
    // reads back. If any step fails, m_port stays 0, which callers assert against. The kernel
    // completes up to 8 pending connections, but nothing accepts or reads them, so a client
    // connects and then waits for an answer that never comes.
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentListener() { close(m_fd); }
    // Copying is deleted so the descriptor is closed by one object only.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Test against an update server that never answers: the window stays live, and Cancel, Escape or
// closing it end the test and the window, saying that nothing was downloaded.
TEST(AutoUpdateDialog, CancelEndsATestOfASilentServer) {
    // Each way of ending the dialog runs the whole scenario again, with its own server, settings
    // and folder.
    const std::function<void(CAutoUpdateDlg&)> stops[] = {
        [](CAutoUpdateDlg& dialog) { dialog.reject(); },
        [](CAutoUpdateDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](CAutoUpdateDlg& dialog) { dialog.close(); },
    };
    for (const auto& stop : stops) {
        SilentListener server;
        ASSERT_NE(server.port(), 0);
        MemorySettingsStore settings;
        RecordingUi ui;
        TempDir folder;
        const UpdateEnvironment env{settings, HttpClient::shared(), folder.path()};
        UpdateThreadServices services{ui, nullptr, nullptr, "", {2021, 6, 7}};
        CAutoUpdateDlg dialog(env, services);
        // The spy is attached before the test starts so that an early testFinished cannot be
        // missed.
        QSignalSpy finished(&dialog, &CAutoUpdateDlg::testFinished);
        // The dialog is shown so that Escape and close() act on a visible window and isVisible can
        // be checked afterwards.
        dialog.show();
        dialog.addressEdit()->setText(
            QStringLiteral("http://127.0.0.1:%1/paginor.cfg").arg(server.port()));
        dialog.OnTest();
        // While the request hangs, the dialog reports that it is testing and disables Test and OK,
        // so neither a second test nor a save can start.
        ASSERT_TRUE(dialog.testing());
        EXPECT_FALSE(dialog.testButton()->isEnabled());
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        stop(dialog);
        waitForSignal(finished, "the cancelled test to end");
        // Exactly one message, kUpdateTestCancelled, and an empty download folder show that the
        // cancel took effect before anything was written.
        EXPECT_EQ(ui.messages, std::vector<std::string>{kUpdateTestCancelled});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

class MenuCommandsTest : public ::testing::Test {
protected:
    // The window is built before MenuCommands, which takes it by reference. TearDown destroys the
    // window while the document, UI and settings members it refers to still exist.
    void SetUp() override {
        m_window = std::make_unique<MainWindow>(m_doc, m_ui, m_settings);
        m_commands = new MenuCommands(*m_window, m_doc, m_ui, m_settings);
        m_commands->setOpener(m_record.opener());
    }
    void TearDown() override { m_window.reset(); }

    CFoliantDoc m_doc;
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    OpenRecord m_record;
    std::unique_ptr<MainWindow> m_window;
    MenuCommands* m_commands = nullptr;
};

TEST_F(MenuCommandsTest, TheWindowsActionsFollowTheRules) {
    // With no report open, Exit and the version check are enabled, while Output to Excel and the
    // next-page button are not. While the frame reports updating, Exit and the version check are
    // disabled too.
    m_commands->UpdateCommandStates();
    QAction* exit = m_commands->action(cmd::kExit);
    QAction* check = m_commands->action(cmd::kCheckForNewVersion);
    QAction* output = m_commands->action(cmd::kOutputToExcel);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(check, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(output->isEnabled());
    EXPECT_FALSE(m_window->navigateBar()->button(cmd::kNextPage)->isEnabled());
    m_window->frame().SetUpdating(true);
    m_commands->UpdateCommandStates();
    EXPECT_FALSE(exit->isEnabled());
    EXPECT_FALSE(check->isEnabled());
    // Updating is cleared again so that the commands below are not blocked.
    m_window->frame().SetUpdating(false);

    // Choosing the smallest text size sets zoom 0 and moves the check mark among the exclusive
    // text-size actions.
    EXPECT_TRUE(m_commands->Run(cmd::kTextSmallest));
    EXPECT_EQ(m_window->view().GetZoom(), 0);
    EXPECT_TRUE(m_commands->action(cmd::kTextSmallest)->isChecked());
    EXPECT_FALSE(m_commands->action(cmd::kTextMedium)->isChecked());
    EXPECT_FALSE(m_commands->Run(cmd::kOpen));
}

TEST_F(MenuCommandsTest, GetPdfOutputOpensTheServletAddress) {
    // Without a report address the command only tells the user. With one, the paginor-only
    // parameters are rewritten: "paginorformat=PDF" becomes "format=PDF", and "callpaginor=yes" is
    // dropped together with its '&'.
    m_commands->Run(cmd::kGetPdfOutput);
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Sorry, can not find the original URL"});
    m_commands->setReportAddress(
        [] { return "http://host/reports/rwservlet?a=1&paginorformat=PDF&callpaginor=yes"; });
    m_commands->Run(cmd::kGetPdfOutput);
    EXPECT_EQ(m_record.opened,
              std::vector<std::string>{"http://host/reports/rwservlet?a=1&format=PDF"});
}

TEST_F(MenuCommandsTest, AKeywordGroupAsksToTestAndTestsTheSameGroup) {
    std::string error;
    ASSERT_TRUE(writeStringSetting(m_settings, kKeywords2Value, "rwcgi", error));
    std::vector<std::string> dialogs;
    m_commands->setAddOnLibrary(PAGINOR_TEST_ADDON);
    // The runner stands in for exec(): it fills in each dialog as a user would and returns the
    // dialog's result to the command.
    m_commands->setDialogRunner([&](QDialog& dialog) {
        if (auto* keywords = qobject_cast<KeyWordSetup*>(&dialog)) {
            dialogs.push_back("keywords");
            keywords->keywordEdit(1)->setText(QStringLiteral("report="));
            keywords->OnOK();
        } else if (auto* test = qobject_cast<TestURLDlg*>(&dialog)) {
            dialogs.push_back("test");
            test->urlEdit()->setText(QStringLiteral("http://h/rwcgi?desformat=html"));
            test->OnOK();
        }
        return dialog.result();
    });
    // Once the keyword dialog is accepted, the command asks kKeywordTestQuestion, and
    // RecordingUi's default answer leads on to the test dialog. That dialog refuses an address
    // lacking "report=", the keyword just added to group 2.
    m_commands->Run(cmd::kKeywordGroup2);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"keywords", "test"}));
    EXPECT_EQ(m_ui.messages,
              (std::vector<std::string>{kKeywordTestQuestion,
                                        "Your URL should include keyword 'report=' "}));
    // Answering No runs only the keyword dialog, so one more entry is recorded, three in all.
    m_ui.answer = MessageAnswer::No;
    m_commands->Run(cmd::kKeywordGroup2);
    EXPECT_EQ(dialogs.size(), 3u);
}

// Boxes the update worker asks for come on the user-interface thread.
class ThreadCheckingUi : public RecordingUi {
public:
    MessageAnswer messageBox(const std::string& text, MessageButtons buttons,
                             MessageIcon icon) override {
        // Records whether each box is requested on the application's main thread, then records the
        // box as the base class does.
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        return RecordingUi::messageBox(text, buttons, icon);
    }
    std::vector<bool> onGuiThread;
};

TEST(UpdateWorker, TellsTheUserOnTheUiThreadAndClearsTheUpdatingFlag) {
    CFoliantDoc doc;
    ThreadCheckingUi ui;
    MemorySettingsStore settings;
    std::string error;
    // The update address points at a port nothing listens on, so the download fails quickly.
    ASSERT_TRUE(writeStringSetting(
        settings, kUpdateUrlValue,
        "http://127.0.0.1:" + std::to_string(closedPort()) + "/update.cfg", error));
    MainWindow window(doc, ui, settings);
    auto* commands = new MenuCommands(window, doc, ui, settings);
    commands->Run(cmd::kCheckForNewVersion);
    // The worker runs in the background: the frame reports updating and refuses to close
    // meanwhile, and that refusal is the first message.
    EXPECT_TRUE(window.frame().updating());
    EXPECT_FALSE(window.frame().OnClose());
    waitUntil([&] { return !window.frame().updating(); }, "the update worker to end");
    ASSERT_EQ(ui.messages.size(), 2u);  // the close refusal, then the worker's failure
    // rfind with position 0 checks that the failure text begins with this sentence.
    EXPECT_EQ(ui.messages[1].rfind("Can not get version information from internet.", 0), 0u)
        << ui.messages[1];
    // Both the refusal and the worker's failure box came through the main thread.
    EXPECT_EQ(ui.onGuiThread, (std::vector<bool>{true, true}));
    // A failed check stores no last-check date.
    EXPECT_FALSE(readDwordSetting(settings, kLastUpdateCheckValue).has_value());
}

TEST(UpdateWorker, AWindowClosedWhileTheWorkerAsksDoesNotWaitForIt) {
    TestServer server;
    ASSERT_TRUE(server.start());
    HttpRequest request;
    // The server keeps the posted body and serves it at /closing.cfg: a release date far in the
    // future and a download address that nothing serves.
    request.url = server.http("/define?path=/closing.cfg");
    request.method = HttpMethod::Post;
    request.body = "release-date=2099-01-01\nupdate-file-url=" + server.http("/none") + "\n";
    StringSink sink;
    ASSERT_TRUE(HttpClient::shared().transfer(request, sink).done());
    CFoliantDoc doc;
    ThreadCheckingUi ui;
    MemorySettingsStore settings;
    std::string error;
    ASSERT_TRUE(writeStringSetting(settings, kUpdateUrlValue, server.http("/closing.cfg"), error));
    {
        // The window and its commands are destroyed at the end of this block while the worker may
        // still be about to ask; destruction must not wait for an answer.
        MainWindow window(doc, ui, settings);
        auto* commands = new MenuCommands(window, doc, ui, settings);
        commands->Run(cmd::kCheckForNewVersion);
    }
    // The question was never shown, so the answer was No; the check still counts.
    EXPECT_TRUE(ui.messages.empty());
    // Today's date is still stored as the last check.
    EXPECT_EQ(readDwordSetting(settings, kLastUpdateCheckValue), todayLocal().number());
    server.stop();
}

// The real program as the silent "--auto_update" instance, with private folders.
TEST(AutoUpdateInstance, DownloadsAndStartsTheUpdaterAndStoresTheDate) {
    TestServer server;
    ASSERT_TRUE(server.start());
    TempDir home;
    const std::string marker = home.path() + "/updater-arguments";
    // Posts a body to the server's /define endpoint and returns the address at which the server
    // now serves it.
    auto define = [&](const std::string& path, const std::string& body) {
        HttpRequest request;
        request.url = server.http("/define?path=" + path);
        request.method = HttpMethod::Post;
        request.body = body;
        StringSink sink;
        EXPECT_TRUE(HttpClient::shared().transfer(request, sink).done());
        return server.http(path);
    };
    // The fake updater writes its arguments to a ".part" file and renames it, so the marker
    // appears only once complete and the wait below cannot read half a file.
    const std::string updater =
        define("/instance-updater", "#!/bin/sh\necho \"$@\" > '" + marker + ".part' && mv '" +
                                        marker + ".part' '" + marker + "'\n");
    const std::string config =
        define("/instance.cfg", "release-date=2099-01-01\nupdate-file-url=" + updater + "\n");
    for (const char* folder : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(home.path() + "/" + folder);
    }
    // The private runtime folder is made owner-only (0700).
    std::filesystem::permissions(home.path() + "/runtime", std::filesystem::perms::owner_all);
    FileSettingsStore store(home.path() + "/config/paginor");
    std::string error;
    ASSERT_TRUE(writeStringSetting(store, kUpdateUrlValue, config, error)) << error;

    std::vector<std::string> env;
    // The inherited environment is copied without the XDG variables and ASAN_OPTIONS, which are
    // replaced below.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "XDG_", 4) != 0 &&
            std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            env.emplace_back(*entry);
        }
    }
    // Example: "CONFIG" becomes XDG_CONFIG_HOME=<home>/config, and "RUNTIME" becomes
    // XDG_RUNTIME_DIR=<home>/runtime.
    for (const char* folder : {"CONFIG", "DATA", "CACHE", "RUNTIME"}) {
        std::string name = folder;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        env.push_back(std::string("XDG_") + folder +
                      (std::string(folder) == "RUNTIME" ? "_DIR=" : "_HOME=") + home.path() + "/" +
                      name);
    }
    // The sanitizer build's program: Qt's own allocations are not this test's business.
    env.push_back(
        "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0:alloc_dealloc_mismatch=0");
    // The offscreen platform lets the program start without a display.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    // envp points into the strings of env, so env must not change until the spawn returns.
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = PAGINOR_PROGRAM;
    std::string argument = "--auto_update";
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn does no PATH search, so PAGINOR_PROGRAM must name the file by its path.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The program can exit before the updater it started has written anything, so the marker is
    // awaited separately.
    waitUntil([&] { return std::filesystem::exists(marker); }, "the updater to be started");
    // The updater is passed "--prv_update", the download lands in the private data folder as
    // pgnupdate, and the check date is stored in the private config.
    EXPECT_EQ(readFile(marker), "--prv_update\n");
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/data/paginor/pgnupdate"));
    EXPECT_EQ(readDwordSetting(store, kLastUpdateCheckValue), todayLocal().number());
    server.stop();
}

}  // namespace
}  // namespace paginor
