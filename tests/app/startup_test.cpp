/*
 * Tests command-line parsing, link-file reading, the update-date rule and the whole RunStartup
 * sequence. RecordingActions implements StartupActions by appending one string per call to its
 * log, and a few public fields steer what its fakes return. StartupFixture wires a
 * MemorySettingsStore, a RecordingUi and those actions into a StartupContext fixed at 2024-06-01
 * 10:00:00. Most startup tests seed settings, call RunStartup, then compare the action log and the
 * UI messages with exact expected sequences. The link-file map is a function-local static, so
 * entries added by one test stay visible to later tests in the same process.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/ui_services.h"
#include "app_fakes.h"
#include "core/report_core.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/support/fifo_writers.h"

namespace paginor {
namespace {

// One table row: the command-line text, the expected CommandLine fields, and a name used to label
// failures.
struct ParseCase {
    const char* name;
    std::string text;
    ArgumentKind kind;
    std::string path;
    std::string address;
    bool hasCookie;
    std::string cookie;
};

// Keyed by the path that ParseCommandLine passes to fakeRead; the value is the link file's whole
// text.
std::map<std::string, std::string>& linkFiles() {
    static std::map<std::string, std::string> files;
    return files;
}

bool fakeRead(const std::string& path, std::string& content, std::size_t maxBytes) {
    auto it = linkFiles().find(path);
    if (it == linkFiles().end())
        return false;
    content = it->second.substr(0, maxBytes);
    return true;
}

TEST(CommandLineTest, TableOfArguments) {
    // Registered before the table is built so the "link file" row finds its text; the cookie after
    // the address shows that a link file carries a cookie too.
    linkFiles()["/tmp/a.palk"] = "http://h/r.htm --cookie:x=1";
    const std::vector<ParseCase> cases = {
        {"empty", "", ArgumentKind::Empty, "", "", false, ""},
        {"install", "--install", ArgumentKind::Install, "", "", false, ""},
        {"short install", "-install", ArgumentKind::Install, "", "", false, ""},
        {"capital install is a path", "--INSTALL", ArgumentKind::LocalPath, "--INSTALL", "", false,
         ""},
        {"uninstall", "--uninstall", ArgumentKind::Uninstall, "", "", false, ""},
        {"auto update any case", "--AUTO_UPDATE x", ArgumentKind::AutoUpdate, "", "", false, ""},
        {"quoted path", "\"/tmp/my report.htm\"", ArgumentKind::LocalPath, "/tmp/my report.htm", "",
         false, ""},
        {"unclosed quote keeps the last character", "\"/tmp/r.htm", ArgumentKind::LocalPath,
         "/tmp/r.htm", "", false, ""},
        {"url", "--URL:http://h/r.htm", ArgumentKind::Url, "", "http://h/r.htm", false, ""},
        {"url with cookie", "--url:http://h/r.htm   --Cookie:a=1; b=2", ArgumentKind::Url, "",
         "http://h/r.htm", true, "a=1; b=2"},
        {"quoted cookie", "--url:http://h/r \"--cookie:a=1\"", ArgumentKind::Url, "", "http://h/r",
         true, "a=1"},
        {"no cookie after blanks", "--url:http://h/r other", ArgumentKind::Url, "", "http://h/r",
         false, ""},
        {"slashes collapsed before the query", "--url:http://h//a//b?x=//y", ArgumentKind::Url, "",
         "http://h/a/b?x=//y", false, ""},
        {"https slashes", "--url:https://h///a", ArgumentKind::Url, "", "https://h/a", false, ""},
        {"link file", "/tmp/a.palk", ArgumentKind::Url, "", "http://h/r.htm", true, "x=1"},
    };
    // Each row is parsed on its own; only switches matched exactly, like "--install", are
    // recognised, while "--INSTALL" falls through to a local path and "--AUTO_UPDATE" is matched
    // in any case.
    for (const ParseCase& c : cases) {
        // Tags every failed expectation in this iteration with the row's name.
        SCOPED_TRACE(c.name);
        CommandLine line = ParseCommandLine(c.text, fakeRead);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.path, c.path);
        EXPECT_EQ(line.address, c.address);
        EXPECT_EQ(line.hasCookie, c.hasCookie);
        EXPECT_EQ(line.cookie, c.cookie);
    }
}

TEST(CommandLineTest, LinkFileAddressIsTakenWholeUpToTheAddressLimit) {
    // A link file's address must not be cut: up to the address limit it is taken whole, and a
    // longer one is refused like a long "--url:" argument.
    const std::string longest = "http://h/" + std::string(kMaxAddressBytes - 9, 'a');
    linkFiles()["/tmp/long.palk"] = longest;
    CommandLine line = ParseCommandLine("/tmp/long.palk", fakeRead);
    EXPECT_EQ(line.kind, ArgumentKind::Url);
    EXPECT_EQ(line.address, longest);
    EXPECT_FALSE(line.addressTooLong);

    // One byte over the limit flips addressTooLong.
    linkFiles()["/tmp/longer.palk"] = longest + "b";
    line = ParseCommandLine("/tmp/longer.palk", fakeRead);
    EXPECT_TRUE(line.addressTooLong);
}

// A link file is read without waiting: a FIFO in its place is unreadable, never a hang.
TEST(CommandLineTest, ALinkFileIsReadOnlyFromARegularFile) {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array rather than a
    // literal.
    char pattern[] = "/tmp/paginor-link-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string regular = folder + "/r.palk";
    const std::string fifo = folder + "/f.palk";
    {
        std::ofstream out(regular, std::ios::binary);
        out << "http://h/r.htm";
    }
    // The FIFO sits where a link file would be; opening it for a blocking read would wait for a
    // writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // Lives only for this block, so it is destroyed before the folder is removed below.
        testing::FifoWriters writers(fifo);
        struct Case {
            std::string path;
            bool read;
            std::string content;
        } cases[] = {{regular, true, "http://h/r.htm"}, {fifo, false, ""}, {folder, false, ""}};
        for (const Case& c : cases) {
            std::string content;
            EXPECT_EQ(ReadLinkFile(c.path, content, 100), c.read) << c.path;
            // Content is compared only when a read is expected, since a failed read leaves it
            // unspecified.
            EXPECT_EQ(c.read ? content : std::string(), c.content) << c.path;
        }
        // Parsing the FIFO path as a command line must report the link file as unreadable instead
        // of blocking.
        CommandLine line = ParseCommandLine(fifo);
        EXPECT_TRUE(line.linkFileUnreadable);
    }
    std::filesystem::remove_all(folder);
}

TEST(CommandLineTest, AddressOf2048BytesIsRefused) {
    // Same arithmetic as above: "fits" is exactly kMaxAddressBytes bytes, and one more byte is
    // refused.
    const std::string fits = "http://h/" + std::string(kMaxAddressBytes - 9, 'a');
    EXPECT_FALSE(ParseCommandLine("--url:" + fits).addressTooLong);
    EXPECT_TRUE(ParseCommandLine("--url:" + fits + "b").addressTooLong);
}

TEST(CommandLineTest, JoinedArgumentsKeepTheCookie) {
    // The cookie takes the text after "--cookie:" together with the following argument, so "a=1;"
    // and "b=2" join into "a=1; b=2".
    CommandLine line =
        ParseCommandLine(JoinArguments({"--url:http://h/r", "--cookie:a=1;", "b=2"}));
    EXPECT_EQ(line.address, "http://h/r");
    EXPECT_EQ(line.cookie, "a=1; b=2");
}

TEST(CommandLineTest, PrintFlagAndNonReportFiles) {
    // Printing directly is asked for either by the query flag in the address or by the boolean
    // argument.
    EXPECT_TRUE(WantsPrintDirectly("http://h/r?pgrprintdirectly=1", false));
    EXPECT_TRUE(WantsPrintDirectly("http://h/r", true));
    EXPECT_FALSE(WantsPrintDirectly("http://h/r", false));
    // The extension test ignores case, so ".PDF" counts as a non-report file.
    EXPECT_TRUE(IsNonReportFile("/tmp/pgrAB.PDF"));
    EXPECT_TRUE(IsNonReportFile("/tmp/x.txt"));
    EXPECT_TRUE(IsNonReportFile("/tmp/x.doc"));
    EXPECT_FALSE(IsNonReportFile("/tmp/x.htm"));
}

TEST(StartupTest, UpdateRule) {
    // 20240101 is read as year, month and day; 2024-01-01 to 2024-03-31 is 30 + 29 + 31 = 90 days.
    EXPECT_EQ(DaysSince(20240101, {2024, 3, 31}), 90);
    // A zero date and an impossible month 13 both give 0 days.
    EXPECT_EQ(DaysSince(0, {2024, 3, 31}), 0);
    EXPECT_EQ(DaysSince(20241399, {2024, 3, 31}), 0);
    const LocalTime later{{2024, 3, 31}, 12, 0, 0};
    // Ninety days with flag 1 is the first day a check is due; 89 days or flag 2 gives no check.
    EXPECT_TRUE(ShouldCheckForUpdate(90, 1, later));
    EXPECT_FALSE(ShouldCheckForUpdate(89, 1, later));
    EXPECT_FALSE(ShouldCheckForUpdate(90, 2, later));
    // The release date 2021-01-05 plus 30 days, 2 hours and 5 minutes: 2021-02-04 02:05.
    EXPECT_FALSE(ShouldCheckForUpdate(90, 1, {{2021, 2, 4}, 2, 5, 0}));
    // One second past the release-date boundary the check becomes due.
    EXPECT_TRUE(ShouldCheckForUpdate(90, 1, {{2021, 2, 4}, 2, 5, 1}));
}

// Records each startup action as a string; downloadTo, initOk, applyOk, newer and printer choose
// the outcomes that RunStartup then reacts to.
class RecordingActions : public StartupActions {
public:
    explicit RecordingActions(SettingsStore& store) : store(store) {}
    // Writes the real default settings into the store, so RunStartup later sees an installed
    // state.
    void installSettings() override {
        log.push_back("install");
        InstallEnvironment env;
        env.today = {2024, 6, 1};
        InstallSettings(store, env);
    }
    void unregisterFileTypes() override { log.push_back("unregister"); }
    void showMainWindow() override { log.push_back("show"); }
    std::string title() const override { return currentTitle; }
    void setTitle(const std::string& text) override {
        currentTitle = text;
        log.push_back("title " + text);
    }
    void keywordSetup(const std::string& group) override { log.push_back("keywords " + group); }
    // Download mode fails with a 404 text when downloadTo is empty, otherwise replaces the path
    // with the downloaded file; the other mode logs the path and the report address and then
    // either finishes or sets the error.
    void runJob(DownloadState& state, DownloadMode mode) override {
        if (mode == DownloadMode::Download) {
            log.push_back("download " + state.path +
                          (state.cookie ? " cookie " + *state.cookie : ""));
            if (downloadTo.empty()) {
                state.setError("HTTP Status Codes: 404");
            } else {
                state.path = downloadTo;
                state.finished = true;
                state.succeeded = true;
            }
        } else {
            log.push_back("init " + state.path + " from '" + state.reportAddress + "'");
            if (initOk) {
                state.finished = true;
            } else {
                state.setError("cannot open");
            }
            state.succeeded = true;
        }
    }
    void openNonReportFile(const std::string& path, const std::string& address,
                           bool print) override {
        log.push_back("nonreport " + path + " from " + address + (print ? " print" : ""));
    }
    int runCommand(const std::string& command) override {
        log.push_back("run " + command);
        return 1;
    }
    void fillPageList() override { log.push_back("fill"); }
    void setProgress(int percent) override { log.push_back("progress " + std::to_string(percent)); }
    CReportCore& report() override { return core; }
    // Seven pages makes print-directly tests expect "run print 1 7".
    std::int32_t pageCount() override { return 7; }
    bool applyPrintDirectives() override {
        log.push_back("apply");
        return applyOk;
    }
    void openPrintSetup() override { log.push_back("setup"); }
    std::string printerName() const override { return printer; }
    void setUpdating(bool on) override { log.push_back(on ? "updating" : "not updating"); }
    void startUpdateThread(bool tell) override { log.push_back(tell ? "update tell" : "update"); }
    void placeUpdateCheckWindow() override { log.push_back("place"); }
    bool checkForUpdate(const std::string& url, std::string& updater) override {
        log.push_back("check " + url);
        // The updater path is always filled in; newer alone decides whether an update is reported.
        updater = "/opt/pgnupdate";
        return newer;
    }
    bool startProgram(const std::vector<std::string>& argv) override {
        log.push_back("start " + JoinArguments(argv));
        return true;
    }

    SettingsStore& store;
    CReportCore core;
    std::vector<std::string> log;
    // RunStartup puts this title back after a report is initialised, as the local report test
    // shows.
    std::string currentTitle = "Paginor--Partner of Oracle Report Server";
    std::string downloadTo;
    bool initOk = true;
    bool applyOk = true;
    bool newer = true;
    std::string printer = "office";
};

// The context date 2024-06-01 matches the install date, and the support address appears in the
// printer error message.
struct StartupFixture : ::testing::Test {
    MemorySettingsStore store;
    RecordingUi ui;
    // Declared after store, so the reference binds to an already constructed member.
    RecordingActions actions{store};
    StartupContext context{store, ui, actions, {{2024, 6, 1}, 10, 0, 0}, "help@example.com"};

    // Installs settings without logging, so action logs start at RunStartup itself.
    void installed() {
        InstallEnvironment env;
        env.today = {2024, 6, 1};
        InstallSettings(store, env);
    }
};

TEST_F(StartupFixture, FirstRunGreetsAndGivesNoHintNorUpdate) {
    // With an empty store, startup installs, shows the greeting, and skips both the keyword hint
    // and the update check.
    EXPECT_TRUE(RunStartup("", context));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Thank you for choosing Paginor!");
    EXPECT_EQ(actions.log, (std::vector<std::string>{"install", "show"}));
}

TEST_F(StartupFixture, DefaultKeywordsGiveTheHintAndTheDialog) {
    installed();
    EXPECT_TRUE(RunStartup("", context));
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind at position 0 returning 0 checks that the message starts with this prefix.
    EXPECT_EQ(ui.messages[0].rfind("You have never setup URL keywords.", 0), 0u);
    EXPECT_EQ(actions.log, (std::vector<std::string>{"show", "keywords keywords"}));
}

TEST_F(StartupFixture, InstallSwitchInstallsAndEnds) {
    // False means startup ends without going on to the main window.
    EXPECT_FALSE(RunStartup("--install", context));
    EXPECT_EQ(actions.log, (std::vector<std::string>{"install"}));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(StartupFixture, UninstallDeletesTheSettings) {
    installed();
    EXPECT_FALSE(RunStartup("--uninstall", context));
    EXPECT_EQ(actions.log.back(), "unregister");
    // Uninstall removes both the main key and the page-setup key.
    EXPECT_FALSE(keyExists(store, kPaginorKey));
    EXPECT_FALSE(keyExists(store, kPageSetupKey));
}

TEST_F(StartupFixture, LocalReportIsOpenedAndShown) {
    installed();
    EXPECT_TRUE(RunStartup("\"/tmp/r.htm\"", context));
    // The title is switched while the report initialises and restored afterwards, before the first
    // page is run and the page list is filled.
    EXPECT_EQ(actions.log, (std::vector<std::string>{
                               "show", "title Initializing Report", "init /tmp/r.htm from ''",
                               "title Paginor--Partner of Oracle Report Server", "run nextpage",
                               "fill", "progress 0"}));
}

TEST_F(StartupFixture, OpeningFailureShowsTheText) {
    installed();
    actions.initOk = false;
    EXPECT_TRUE(RunStartup("/tmp/r.htm", context));
    // A failed initialisation shows the error text it set.
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"cannot open"}));
}

TEST_F(StartupFixture, DownloadedReportIsOpenedWithItsAddress) {
    installed();
    actions.downloadTo = "/tmp/pgr1.htm";
    // The doubled slash is collapsed before download, and the cookie is passed through to the job.
    EXPECT_TRUE(RunStartup("--url:http://h//r.htm --cookie:a=1", context));
    EXPECT_EQ(actions.log[1], "title Downloading file");
    EXPECT_EQ(actions.log[2], "download http://h/r.htm cookie a=1");
    EXPECT_NE(std::find(actions.log.begin(), actions.log.end(),
                        "init /tmp/pgr1.htm from 'http://h/r.htm'"),
              actions.log.end());
}

TEST_F(StartupFixture, DownloadFailureShowsTheError) {
    installed();
    EXPECT_TRUE(RunStartup("--url:http://h/missing", context));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"HTTP Status Codes: 404"}));
}

TEST_F(StartupFixture, PdfWithPrintFlagGoesToThePrintTool) {
    installed();
    actions.downloadTo = "/tmp/pgr2.pdf";
    // A downloaded PDF goes to the non-report opener with printing on because of the query flag,
    // and startup ends.
    EXPECT_FALSE(RunStartup("--url:http://h/r?pgrprintdirectly=1", context));
    EXPECT_EQ(actions.log.back(),
              "nonreport /tmp/pgr2.pdf from http://h/r?pgrprintdirectly=1 print");
}

TEST_F(StartupFixture, PrintDirectlyPrintsEveryPageAndEnds) {
    installed();
    std::string error;
    ASSERT_TRUE(writeDwordSetting(store, kPrintDirectlyValue, 1, error));
    EXPECT_FALSE(RunStartup("/tmp/r.htm", context));
    // Print directives are applied just before every page is printed.
    EXPECT_EQ(actions.log[actions.log.size() - 2], "apply");
    EXPECT_EQ(actions.log.back(), "run print 1 7");
}

TEST_F(StartupFixture, PrintDirectlyWithoutPrinterOpensTheSetup) {
    installed();
    std::string error;
    ASSERT_TRUE(writeDwordSetting(store, kPrintDirectlyValue, 1, error));
    actions.printer.clear();
    EXPECT_FALSE(RunStartup("/tmp/r.htm", context));
    // An empty printer name produces this message, built with the context's support address, and
    // then the print setup.
    EXPECT_EQ(ui.messages,
              (std::vector<std::string>{"Failed to get the default printer. Please contact "
                                        "help@example.com and report the bug."}));
    EXPECT_EQ(actions.log.back(), "setup");
}

TEST_F(StartupFixture, RefusedDirectivesOpenTheSetup) {
    installed();
    std::string error;
    ASSERT_TRUE(writeDwordSetting(store, kPrintDirectlyValue, 1, error));
    actions.applyOk = false;
    EXPECT_FALSE(RunStartup("/tmp/r.htm", context));
    EXPECT_EQ(actions.log.back(), "setup");
}

TEST_F(StartupFixture, UpdateCheckAfterNinetyDays) {
    installed();
    std::string error;
    // From 2024-01-01 to 2024-06-01 is 152 days, over the 90-day limit; flag 3 still checks, and
    // custom keywords suppress the keyword hint.
    ASSERT_TRUE(writeDwordSetting(store, kLastUpdateCheckValue, 20240101, error));
    ASSERT_TRUE(writeDwordSetting(store, kUpdateFlagValue, 3, error));
    ASSERT_TRUE(writeStringSetting(store, kKeywordsValue, "mine", error));
    EXPECT_TRUE(RunStartup("", context));
    EXPECT_EQ(actions.log, (std::vector<std::string>{"show", "updating", "update tell"}));
}

TEST_F(StartupFixture, AutoUpdateStartsTheUpdaterAndStoresTheDate) {
    installed();
    std::string error;
    ASSERT_TRUE(writeDwordSetting(store, kLastUpdateCheckValue, 20200101, error));
    // Auto update starts the updater with its private switch, stores today as the last check date
    // and brackets the work with the wait cursor.
    EXPECT_FALSE(RunStartup("--auto_update", context));
    EXPECT_EQ(actions.log.back(), "start /opt/pgnupdate --prv_update");
    EXPECT_EQ(readDwordSetting(store, kLastUpdateCheckValue), 20240601u);
    EXPECT_EQ(ui.waitCursorCalls, (std::vector<bool>{true, false}));
}

TEST_F(StartupFixture, TooLongAddressIsRefused) {
    installed();
    // 3000 letters exceed the address limit, so only the main window opens and the buffer message
    // is shown.
    EXPECT_TRUE(RunStartup("--url:http://h/" + std::string(3000, 'a'), context));
    EXPECT_EQ(ui.messages,
              (std::vector<std::string>{"The size of command line buffer is not enough"}));
    EXPECT_EQ(actions.log, (std::vector<std::string>{"show"}));
}

}  // namespace
}  // namespace paginor
