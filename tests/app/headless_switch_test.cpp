/*
 * Tests how the program handles its command line when it starts without a display. The install and
 * uninstall switches run in a process with an emptied environment, whose home, config, data and
 * temporary folders all lie inside a fresh temporary folder; the test then checks the files those
 * switches write or remove there. IsHeadlessSwitch and ClassifyUsageRequest are checked directly
 * against lists of command lines; ClassifyUsageRequest also takes a predicate that says whether a
 * file of that name exists. Another test installs the build under a prefix and compares the
 * installed desktop entry and MIME packages with the texts that DesktopFileText and MimePackageXml
 * produce. Help, version and unknown-argument runs capture standard output and standard error in
 * separate files.
 */
#include "app/headless_switch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/core/temp_dir.h"

namespace paginor {
namespace {

// Reads the whole file through its stream buffer as raw bytes. A file that cannot be opened gives
// an empty string, and the equality checks below compare that like any other text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program itself, started with no display at all (as from a package script).
int runWithoutDisplay(const TempDir& home, const std::string& argument) {
    // env -i drops every inherited variable, so no display variable reaches the program and it
    // sees only the listed folders, all under home. Paths are single-quoted so spaces survive the
    // shell, while argument is pasted unquoted. Standard error goes to a file so a failing
    // assertion can print it.
    const std::string command =
        "env -i PATH=/usr/bin:/bin HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() +
        "/config' XDG_DATA_HOME='" + home.path() + "/data' TMPDIR='" + home.path() + "' '" +
        PAGINOR_PROGRAM + "' " + argument + " 2>'" + home.path() + "/stderr'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status. A normal exit gives its exit code, and a death by signal
    // maps to 128 plus the signal number, so a crash does not read as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each spelling of the install switch gets its own fresh home. After install, the settings file
// must hold the key's section header, the desktop entry must exist and the installed icon must
// match the source icon byte for byte. Uninstall must then remove the section and both files.
TEST(HeadlessSwitch, InstallAndUninstallRunWithoutADisplay) {
    for (const char* install : {"--install", "-install"}) {
        // Tags every failure in this pass with the switch being run.
        SCOPED_TRACE(install);
        TempDir home;
        // The settings store writes registry-style text under XDG_CONFIG_HOME, so install is
        // judged by the section header appearing in that file.
        const std::string settings = home.path() + "/config/paginor/HKEY_CURRENT_USER.reg";
        const std::string desktop = home.path() + "/data/applications/Tadd.Paginor.desktop";
        const std::string icon = home.path() + "/data/icons/hicolor/scalable/apps/paginor.svg";

        // ASSERT ends this pass if install fails, showing what the program wrote to standard
        // error.
        ASSERT_EQ(runWithoutDisplay(home, install), 0) << fileText(home.path() + "/stderr");
        EXPECT_NE(fileText(settings).find("[HKEY_CURRENT_USER\\Software\\Orrin.Tadd\\Paginor]"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(desktop));
        EXPECT_EQ(fileText(icon), fileText(PAGINOR_ICON_SOURCE));

        ASSERT_EQ(runWithoutDisplay(home, "--uninstall"), 0) << fileText(home.path() + "/stderr");
        EXPECT_EQ(fileText(settings).find("Orrin.Tadd\\Paginor]"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(desktop));
        EXPECT_FALSE(std::filesystem::exists(icon));
    }
}

// Matching is exact: a change of case, trailing words, the empty line and a plain file name are
// all rejected.
TEST(HeadlessSwitch, OnlyTheExactSwitchesRunHeadless) {
    for (const char* line : {"--install", "-install", "--uninstall"}) {
        EXPECT_TRUE(IsHeadlessSwitch(line)) << line;
    }
    for (const char* line : {"", "--INSTALL", "--install x", "--auto_update", "r.rrph"}) {
        EXPECT_FALSE(IsHeadlessSwitch(line)) << line;
    }
}

// Installs the build under a prefix inside a temporary folder. It then checks the installed
// program, icon, desktop entry and both MIME package files against the texts the program's own
// helpers produce.
TEST(Installation, InstallsTheProgramItsIconDesktopEntryAndFileTypesUnderThePrefix) {
    TempDir root;
    const std::string prefix = root.path() + "/prefix";
    // The install tool, build folder and prefix are single-quoted, and both output streams go to
    // install.log, which is shown on failure.
    const std::string install = std::string("'") + PAGINOR_CMAKE + "' --install '" +
                                PAGINOR_BUILD_DIR + "' --prefix '" + prefix + "' >'" + root.path() +
                                "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << fileText(root.path() + "/install.log");
    const std::string program = prefix + "/bin/paginor";
    EXPECT_TRUE(std::filesystem::is_regular_file(program));
    EXPECT_EQ(fileText(prefix + "/share/icons/hicolor/scalable/apps/paginor.svg"),
              fileText(PAGINOR_ICON_SOURCE));
    EXPECT_EQ(fileText(prefix + "/share/applications/Tadd.Paginor.desktop"),
              DesktopFileText(program));
    EXPECT_EQ(fileText(prefix + "/share/mime/packages/paginor-rrph.xml"),
              MimePackageXml(kRrphType));
    EXPECT_EQ(fileText(prefix + "/share/mime/packages/paginor-palk.xml"),
              MimePackageXml(kPalkType));

    // The installed program's "--install" makes the installed program the user's.
    const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + root.path() +
                                "' XDG_CONFIG_HOME='" + root.path() + "/config' XDG_DATA_HOME='" +
                                root.path() + "/data' '" + program + "' --install 2>'" +
                                root.path() + "/stderr'";
    ASSERT_EQ(std::system(command.c_str()), 0) << fileText(root.path() + "/stderr");
    // After the installed copy runs its install, the user's desktop entry must equal the one
    // generated for the installed path, so the program wrote its own location.
    EXPECT_EQ(fileText(root.path() + "/data/applications/Tadd.Paginor.desktop"),
              DesktopFileText(program));
}

// Without a display, as over ssh without X forwarding: stdout and stderr kept apart.
struct ProgramRun {
    // Exit status, with signals mapped as in runWithoutDisplay; out and err hold the whole
    // captured streams.
    int status = 0;
    std::string out;
    std::string err;
};
// Unlike runWithoutDisplay, this sets only HOME, with no XDG folders or TMPDIR. Standard output
// and standard error go to separate files, so a test can tell which stream a text went to. The
// shell's > truncates both files, so one home can serve several runs.
ProgramRun runBare(const TempDir& home, const std::string& argument) {
    const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + home.path() + "' '" +
                                PAGINOR_PROGRAM + "' " + argument + " >'" + home.path() +
                                "/out' 2>'" + home.path() + "/err'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            fileText(home.path() + "/out"), fileText(home.path() + "/err")};
}

TEST(UsageRequest, HelpAndVersionPrintToStandardOutputWithoutADisplay) {
    TempDir home;
    const ProgramRun help = runBare(home, "--help");
    EXPECT_EQ(help.status, 0) << help.err;
    // rfind from position 0 acts as a starts-with test: it returns 0 only when the usage line
    // opens the output.
    EXPECT_EQ(help.out.rfind("Usage: paginor ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--url:ADDRESS"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const ProgramRun version = runBare(home, "--version");
    EXPECT_EQ(version.status, 0) << version.err;
    // The version output is exact: name, version text, release date in parentheses, one newline,
    // and nothing more.
    EXPECT_EQ(version.out,
              std::string("Paginor ") + kVersionText + " (" + kReleaseDateText + ")\n");
    EXPECT_EQ(version.err, "");
}

TEST(UsageRequest, AnUnknownDoubleDashArgumentGivesTheUsageOnStandardErrorAndStatusTwo) {
    TempDir home;
    // --url without its colon and value, and --help with a suffix, count as unknown, just like a
    // wrong case or a made-up switch.
    for (const char* argument : {"--bogus", "--INSTALL", "--help=all", "--url"}) {
        SCOPED_TRACE(argument);
        const ProgramRun run = runBare(home, argument);
        // Status 2 with nothing on standard output: the usage goes to standard error after a line
        // that names the argument.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(std::string("paginor: unknown argument ") + argument + "\n", 0), 0u)
            << run.err;
        EXPECT_NE(run.err.find("Usage: paginor "), std::string::npos);
    }
}

bool noFile(const std::string&) {
    return false;
}
bool anyFile(const std::string&) {
    return true;
}

// Lines the normal start-up takes all classify as None: file names, URL and cookie switches in any
// case, and single-dash words. Only exact --help and --version are usage requests. Double-dash
// lines that match nothing are Unknown unless a file of that name exists, but --help stays Help
// even then.
TEST(UsageRequest, EveryArgumentTheStartUpTakesStaysAsItIs) {
    for (const char* line : {"", "--install", "-install", "--uninstall", "--auto_update",
                             "--AUTO_UPDATE 1", "--url:http://h/r", "--URL:http://h/r --cookie:a=b",
                             "r.rrph", "\"my r.rrph\"", "link.palk", "-install2", "-h"}) {
        EXPECT_EQ(ClassifyUsageRequest(line, noFile), UsageRequest::None) << line;
    }
    EXPECT_EQ(ClassifyUsageRequest("--help", noFile), UsageRequest::Help);
    EXPECT_EQ(ClassifyUsageRequest("--version", noFile), UsageRequest::Version);
    for (const char* line : {"--bogus", "--INSTALL", "--install x", "--help x", "--"}) {
        EXPECT_EQ(ClassifyUsageRequest(line, noFile), UsageRequest::Unknown) << line;
        // A file of that name is opened as before.
        EXPECT_EQ(ClassifyUsageRequest(line, anyFile), UsageRequest::None) << line;
    }
    EXPECT_EQ(ClassifyUsageRequest("--help", anyFile), UsageRequest::Help);
}

}  // namespace
}  // namespace paginor
