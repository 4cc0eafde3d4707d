/*
 * Handles the command-line switches that run before any window. IsHeadlessSwitch picks out the
 * install and uninstall switches, and RunHeadlessSwitch performs them and turns a failure into
 * exit status 1. ClassifyUsageRequest sorts the remaining "--" arguments into help, version,
 * unknown or none, and RunUsageRequest prints the matching text and returns status 0 or 2.
 */
#include "app/headless_switch.h"

#include <filesystem>
#include <string_view>

#include "core/text_scan.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"

namespace paginor {

namespace {

bool existingFile(const std::string& path) {
    // The error_code form keeps a path that cannot be checked from throwing; such a path counts as
    // no file.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

constexpr const char kUsage[] =
    "Usage: paginor [REPORT | LINK.palk | --url:ADDRESS [--cookie:COOKIES]]\n"
    "       paginor --install | -install | --uninstall\n"
    "       paginor --help | --version\n"
    "\n"
    "Shows an Oracle Reports report in HTML or HTMLCSS page by page, prints it and converts it\n"
    "to spreadsheets.\n"
    "\n"
    "  REPORT              the report file to open\n"
    "  LINK.palk           a link file: its text, an address and, after a blank, an optional\n"
    "                      --cookie:COOKIES, is taken as if it followed --url: (the first 253\n"
    "                      bytes of it)\n"
    "  --url:ADDRESS       download the report at ADDRESS and open it\n"
    "  --cookie:COOKIES    the cookies sent with that download\n"
    "  --install           install or upgrade the settings and make this program the one that\n"
    "                      opens .rrph reports and .palk links for this user (-install too)\n"
    "  --uninstall         remove the settings and those file types\n"
    "  --auto_update       the silent update check (the program starts it itself)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

}  // namespace

bool IsHeadlessSwitch(const std::string& commandLine) {
    return commandLine == "--install" || commandLine == "-install" || commandLine == "--uninstall";
}

int RunHeadlessSwitch(const std::string& commandLine, SettingsStore& store,
                      const InstallEnvironment& env, std::ostream& errors) {
    if (commandLine == "--uninstall") {
        // Uninstalling reports no error itself; success is judged by whether the main settings key
        // is gone afterwards.
        UninstallSettings(store);
        UnregisterReportFileTypes(env);
        if (keyExists(store, kPaginorKey)) {
            errors << "The settings cannot be removed.\n";
            return 1;
        }
        return 0;
    }
    // Any other command line installs ("--install" and "-install" are the ones IsHeadlessSwitch
    // lets through); an empty reason means success.
    const std::string error = InstallSettings(store, env);
    if (!error.empty()) {
        errors << "The settings cannot be written: " << error << "\n";
        return 1;
    }
    return 0;
}

UsageRequest ClassifyUsageRequest(const std::string& commandLine,
                                  bool (*isFile)(const std::string&)) {
    if (commandLine == "--help") {
        return UsageRequest::Help;
    }
    if (commandLine == "--version") {
        return UsageRequest::Version;
    }
    // Arguments without a leading "--" and switches handled elsewhere are not usage requests.
    // "--auto_update" and "--url:" match by prefix in any letter case, so their parameters pass,
    // and "-install" already fails the "--" test.
    if (commandLine.rfind("--", 0) != 0 || commandLine == "--install" ||
        commandLine == "--uninstall" || startsWithNoCase(commandLine, "--auto_update") ||
        startsWithNoCase(commandLine, "--url:")) {
        return UsageRequest::None;
    }
    // A "--" argument that names an existing file is left to open as a report; isFile, when given,
    // replaces the file-system check.
    return (isFile ? isFile : existingFile)(commandLine) ? UsageRequest::None
                                                         : UsageRequest::Unknown;
}

int RunUsageRequest(UsageRequest request, const std::string& commandLine, std::ostream& out,
                    std::ostream& errors) {
    switch (request) {
        case UsageRequest::Help:
            out << kUsage;
            return 0;
        case UsageRequest::Version:
            out << "Paginor " << kVersionText << " (" << kReleaseDateText << ")\n";
            return 0;
        case UsageRequest::Unknown:
            errors << "paginor: unknown argument " << commandLine << "\n" << kUsage;
            return 2;
        case UsageRequest::None:
            break;
    }
    return 0;
}

}  // namespace paginor
