/*
 * Starts the program. Command-line usage requests and the headless switch are answered without any
 * window. Otherwise the Qt application, the CFoliantApp and its main window are set up and the
 * event loop runs, optionally under arrangeScreenshot.
 */
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/headless_switch.h"
#include "app/qt/foliant_app.h"
#include "app/qt/report_browser.h"
#include "app/startup.h"
#include "platform/settings_store.h"
#include "platform/user_info.h"

namespace {

// With PAGINOR_SCREENSHOT set, the window is saved to that file once the first page has shown,
// and the program ends: this proves a run where no one can look at the screen.
void arrangeScreenshot(paginor::CFoliantApp& app, const QString& file) {
    paginor::ReportBrowser* browser = app.mainWindow().browser();
    QObject::connect(browser, &paginor::ReportBrowser::documentComplete, browser,
                     [&app, file](const QUrl& url, bool ok) {
                         // Only a successful load of a paginor-mem page counts; every other load
                         // is ignored.
                         if (!ok || url.scheme() != QStringLiteral("paginor-mem")) {
                             return;
                         }
                         QTimer::singleShot(300, [&app, file] {
                             const bool saved = app.mainWindow().grab().save(file);
                             std::fprintf(saved ? stdout : stderr, "%s %s\n",
                                          saved ? "Saved page 1 to" : "Could not save",
                                          qPrintable(file));
                             // Exit code 0 only when the image was written.
                             QApplication::exit(saved ? 0 : 1);
                         });
                     });
    // Whichever timer fires first ends the run, so a run that never shows a page fails after 60
    // seconds.
    QTimer::singleShot(60000, [] {
        std::fprintf(stderr, "No page was shown within a minute.\n");
        QApplication::exit(1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program path, is left out.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string commandLine = paginor::JoinArguments(arguments);
    // Usage requests are answered before any Qt object is created.
    if (const auto request = paginor::ClassifyUsageRequest(commandLine);
        request != paginor::UsageRequest::None) {
        return paginor::RunUsageRequest(request, commandLine, std::cout, std::cerr);
    }
    if (paginor::IsHeadlessSwitch(commandLine)) {
        paginor::FileSettingsStore settings;
        return paginor::RunHeadlessSwitch(commandLine, settings,
                                          paginor::currentInstallEnvironment(), std::cerr);
    }
    // The web engine refuses to run its sandbox as root.
    if (paginor::runningAsRoot() && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
        // The final 0 keeps any value that is already set.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    }
    paginor::ReportBrowser::registerScheme();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Paginor"));
    paginor::CFoliantApp app;
    // A refused start ends the program with exit code 0.
    if (!app.InitInstance(arguments)) {
        return 0;
    }
    const QString screenshot = qEnvironmentVariable("PAGINOR_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        arrangeScreenshot(app, screenshot);
    }
    return QApplication::exec();
}
