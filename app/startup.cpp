/*
 * Drives the program's start from its command line: RunStartup installs or reads the stored
 * settings, shows the main window, classifies the command line with ParseCommandLine, then
 * installs, uninstalls, checks for an update, or downloads and opens a report. A URL argument is
 * fetched by a Download job on a DownloadState, and the file it yields is handed to openReport.
 * openReport loads it with an Initialise job and may print it at once; a local path goes to
 * openReport directly. The settings read before the switch decide the keyword hint, direct
 * printing and whether an update thread starts at the end. StartupContext carries the settings
 * store, the UI, the actions and the current time shared by every step.
 */
#include "app/startup.h"

#include <chrono>
#include <cstdint>
#include <ctime>

#include "app/ui_services.h"
#include "core/report_core.h"
#include "core/text_scan.h"
#include "platform/file.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"

namespace paginor {
namespace {

// Turns a year/month/day triple into a day on the system clock, so that subtracting two of them
// counts whole days between the dates.
std::chrono::sys_days civilDay(const LocalDate& date) {
    using namespace std::chrono;
    return sys_days(year(date.year) / month(static_cast<unsigned>(date.month)) /
                    day(static_cast<unsigned>(date.day)));
}

// True only for a real calendar date: 2023-02-29 is refused, as is a month of 0 or 13.
bool validDate(const LocalDate& date) {
    using namespace std::chrono;
    return year_month_day(year(date.year), month(static_cast<unsigned>(date.month)),
                          day(static_cast<unsigned>(date.day)))
        .ok();
}

constexpr const char kGreeting[] = "Thank you for choosing Paginor!";
constexpr const char kKeywordHint[] =
    "You have never setup URL keywords. After you have setup the keywords, paginor may launch "
    "and download report files on the web instead of IE. Then you can print report with paginor "
    "more easily than orarrp";
constexpr const char kAddressTooLong[] = "The size of command line buffer is not enough";
constexpr const char kUpdateCheckTitle[] = "Checking the new version ...";
// Days that must pass since the last stored check before ShouldCheckForUpdate allows another.
constexpr std::int64_t kUpdateCheckDays = 90;

// Handles the auto-update argument. Without a stored update address nothing happens. Otherwise it
// asks whether a newer version exists, starts the updater it names with "--prv_update", and
// records today as the last check date whether or not an update was found. Every path returns
// false, so the caller ends the program.
bool autoUpdate(StartupContext& context) {
    const auto url = readStringSetting(context.settings, kUpdateUrlValue);
    if (!url) {
        return false;
    }
    context.actions.setTitle(kUpdateCheckTitle);
    context.actions.placeUpdateCheckWindow();
    {
        // The wait cursor lasts for this block, covering both the check and the saving of the
        // date, and goes when wait is destroyed.
        WaitCursor wait(context.ui);
        std::string updater;
        if (context.actions.checkForUpdate(*url, updater)) {
            context.actions.startProgram({updater, "--prv_update"});
        }
        SaveUpdateCheckDate(context.settings, context.now.date);
    }
    return false;
}

// Step 12 and 13; false when the program is to end.
bool openReport(const std::string& path, const CommandLine& line, const StartupSettings& settings,
                StartupContext& context) {
    // Loads the file with an Initialise job and returns true to keep running, unless the report is
    // to be printed at once. In that case it prints or opens the print setup, and returns false
    // either way.
    StartupActions& actions = context.actions;
    DownloadState state;
    state.reset();
    state.path = path;
    // Unlike the download job, this job gets no path capacity and is given the report to load
    // into.
    state.pathCapacity = 0;
    state.report = &actions.report();
    if (line.hasCookie)
        state.cookie = line.cookie;
    // The address travels with the job only when the file came from a URL; a local path gives an
    // empty one.
    state.reportAddress = line.kind == ArgumentKind::Url ? line.address : std::string();
    // The title is swapped for the initialising title only while the job runs, then restored.
    const std::string saved = actions.title();
    actions.setTitle(kInitializingTitle);
    actions.runJob(state, DownloadMode::Initialise);
    actions.setTitle(saved);
    // finished marks a completed load; otherwise errorText holds the message shown below.
    const bool loaded = state.finished.load();
    if (loaded) {
        actions.runCommand("nextpage");
        actions.fillPageList();
    } else {
        context.ui.messageBox(state.errorText, MessageButtons::Ok, MessageIcon::Stop);
    }
    actions.setProgress(0);
    // Direct printing comes from the stored setting or from the report itself; without it, or
    // after a failed load, the program keeps running with the window open.
    if (!loaded || !(settings.printDirectly || actions.report().IsPrintDirectly())) {
        return true;
    }
    // Directives that cannot be applied send the user to the print setup, and the program ends.
    if (!actions.applyPrintDirectives()) {
        actions.openPrintSetup();
        return false;
    }
    if (actions.printerName().empty()) {
        context.ui.messageBox("Failed to get the default printer. Please contact " +
                              context.supportAddress + " and report the bug.");
        actions.openPrintSetup();
        return false;
    }
    // Prints the whole report, e.g. "print 1 12" for a report of 12 pages.
    actions.runCommand("print 1 " + std::to_string(actions.pageCount()));
    return false;
}

}  // namespace

// Joins with exactly one space between arguments, e.g. {"a", "b c"} gives "a b c"; no quoting is
// added, and an empty list gives an empty string.
std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += argument;
    }
    return text;
}

// Drops one leading quote and, only then, one trailing quote: "\"a b\"" and "\"a b" both give "a
// b", while text not starting with a quote comes back unchanged.
std::string StripQuotes(std::string_view text) {
    if (text.empty() || text.front() != '"') {
        return std::string(text);
    }
    text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string CollapseDoubledSlashes(std::string_view address) {
    constexpr std::size_t kFrom = 8;  // "https://"
    std::size_t query = address.find('?');
    if (query == std::string_view::npos)
        query = address.size();
    std::string out;
    out.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        // A slash is dropped when the one before it is also a slash, so a run of three becomes
        // one.
        if (i > kFrom && i < query && address[i] == '/' && address[i - 1] == '/') {
            continue;
        }
        out += address[i];
    }
    return out;
}

// The address runs to the first blank. The rest, without its leading blanks and an opening and
// closing quote, may carry "--cookie:" and the cookie. Text over kMaxAddressBytes only sets
// addressTooLong and no address.
void ParseUrlArgument(std::string_view text, CommandLine& line) {
    line.kind = ArgumentKind::Url;
    if (text.size() > kMaxAddressBytes) {
        line.addressTooLong = true;
        return;
    }
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    std::string_view address = text.substr(0, end);
    std::string_view rest = text.substr(end);
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    // Each quote is removed on its own, so a single unbalanced quote at either end goes too.
    if (!rest.empty() && rest.front() == '"')
        rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '"')
        rest.remove_suffix(1);
    constexpr std::string_view kCookie = "--cookie:";
    // Matched without regard to case: "--Cookie:a=1" gives the cookie "a=1".
    if (startsWithNoCase(rest, kCookie)) {
        line.hasCookie = true;
        line.cookie = std::string(rest.substr(kCookie.size()));
    }
    line.address = CollapseDoubledSlashes(address);
}

// Reads at most maxBytes from the start of a regular file, then trims content to the bytes
// actually read; false when opening or reading fails.
bool ReadLinkFile(const std::string& path, std::string& content, std::size_t maxBytes) {
    ReadOnlyFile file;
    std::string error;
    if (!file.openRegular(path, error))
        return false;
    content.assign(maxBytes, '\0');
    const std::int64_t n =
        file.readAt(0, content.data(), static_cast<std::int64_t>(content.size()));
    if (n < 0)
        return false;
    content.resize(static_cast<std::size_t>(n));
    return true;
}

// Exact install and uninstall switches and an "--auto_update" prefix are matched first. Then an
// argument not starting with "--" loses its quotes. If it names a ".palk" file, it becomes the URL
// switch followed by that file's content, so a link file is parsed as if its URL had been typed. A
// URL switch goes to ParseUrlArgument; anything else is a local path.
CommandLine ParseCommandLine(const std::string& text,
                             bool (*readFile)(const std::string&, std::string&, std::size_t)) {
    CommandLine line;
    if (text.empty()) {
        line.kind = ArgumentKind::Empty;
        return line;
    }
    if (text == "--install" || text == "-install") {
        line.kind = ArgumentKind::Install;
        return line;
    }
    if (text == "--uninstall") {
        line.kind = ArgumentKind::Uninstall;
        return line;
    }
    if (startsWithNoCase(text, "--auto_update")) {
        line.kind = ArgumentKind::AutoUpdate;
        return line;
    }
    std::string argument = text;
    if (argument.rfind("--", 0) != 0) {
        argument = StripQuotes(argument);
        if (endsWithNoCase(argument, ".palk")) {
            std::string content;
            // A null readFile means ReadLinkFile. An unreadable link file is flagged and parsed as
            // an empty URL rather than refused here.
            if (!(readFile ? readFile : ReadLinkFile)(argument, content, kMaxLinkFileBytes)) {
                line.linkFileUnreadable = true;
                content.clear();
            }
            // A replacement reader may return more than asked; the content is cut to the same
            // limit.
            if (content.size() > kMaxLinkFileBytes)
                content.resize(kMaxLinkFileBytes);
            argument = kUrlSwitch + content;
        }
    }
    if (startsWithNoCase(argument, kUrlSwitch)) {
        ParseUrlArgument(std::string_view(argument).substr(std::string_view(kUrlSwitch).size()),
                         line);
        return line;
    }
    line.kind = ArgumentKind::LocalPath;
    line.path = argument;
    return line;
}

// True from the stored setting, or when "pgrprintdirectly" appears anywhere in the address,
// matched with case.
bool WantsPrintDirectly(std::string_view address, bool printDirectlySetting) {
    return printDirectlySetting || address.find("pgrprintdirectly") != std::string_view::npos;
}

// These extensions, in any case, go to openNonReportFile instead of being loaded as reports.
bool IsNonReportFile(std::string_view path) {
    return endsWithNoCase(path, ".txt") || endsWithNoCase(path, ".doc") ||
           endsWithNoCase(path, ".pdf");
}

// tm counts years from 1900 and months from 0; both are turned into a calendar year and a month
// from 1 to 12.
LocalTime nowLocal() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
            local.tm_hour,
            local.tm_min,
            local.tm_sec};
}

// dateNumber holds year*10000 + month*100 + day, so 20240301 with today 2024-03-31 gives 30. A
// zero or impossible date gives 0, which is below kUpdateCheckDays and so blocks the update check.
std::int64_t DaysSince(std::uint32_t dateNumber, const LocalDate& today) {
    const LocalDate then{static_cast<int>(dateNumber / 10000),
                         static_cast<int>(dateNumber / 100 % 100),
                         static_cast<int>(dateNumber % 100)};
    if (dateNumber == 0 || !validDate(then) || !validDate(today)) {
        return 0;
    }
    return (civilDay(today) - civilDay(then)).count();
}

bool ShouldCheckForUpdate(std::int64_t daysSinceCheck, std::uint32_t updateFlag,
                          const LocalTime& now) {
    using namespace std::chrono;
    // All three must hold: at least 90 days since the last check, bit 0 of updateFlag set, and a
    // valid current date.
    if (daysSinceCheck < kUpdateCheckDays || (updateFlag & 1u) == 0 || !validDate(now.date)) {
        return false;
    }
    const LocalDate release{kReleaseDateNumber / 10000, kReleaseDateNumber / 100 % 100,
                            kReleaseDateNumber % 100};
    // The release date number is split as in DaysSince; the check waits until 30 days, 2 hours and
    // 5 minutes after that day's midnight.
    const auto threshold = civilDay(release) + days(30) + hours(2) + minutes(5);
    const auto current =
        civilDay(now.date) + hours(now.hour) + minutes(now.minute) + seconds(now.second);
    return current > threshold;
}

StartupSettings ReadStartupSettings(const SettingsStore& store, const LocalDate& today) {
    StartupSettings settings;
    // Without the program's key every field keeps its default and keyExisted is false.
    settings.keyExisted = keyExists(store, kPaginorKey);
    if (!settings.keyExisted) {
        return settings;
    }
    const auto keywords = readStringSetting(store, kKeywordsValue);
    // Only stored keywords equal to DefaultKeywords() count as never set; a missing value counts
    // as set.
    settings.keywordsNeverSet = keywords && *keywords == DefaultKeywords();
    if (const auto date = readDwordSetting(store, kLastUpdateCheckValue)) {
        settings.daysSinceCheck = DaysSince(*date, today);
    }
    // Only a stored 1 turns direct printing on; any other value, or none, leaves it off.
    settings.printDirectly = readDwordSetting(store, kPrintDirectlyValue).value_or(0) == 1;
    // Bit 0 is taken as 1 and bit 1 as 0 when the value is missing.
    settings.updateFlag =
        readDwordSetting(store, kUpdateFlagValue).value_or(kUpdateFlagValue.defaultNumber);
    return settings;
}

// True when the program goes on running with its main window; false when it is to end at once.
bool RunStartup(const std::string& commandLine, StartupContext& context) {
    StartupActions& actions = context.actions;
    // The install switch is tested on the raw text before anything is shown, so installing never
    // opens the main window.
    if (commandLine == "--install" || commandLine == "-install") {
        actions.installSettings();
        return false;
    }
    StartupSettings settings;
    // On a first run the settings are installed and the user greeted, but settings keeps its
    // default values rather than reading the freshly installed ones.
    if (!keyExists(context.settings, kPaginorKey)) {
        actions.installSettings();
        context.ui.messageBox(kGreeting);
    } else {
        settings = ReadStartupSettings(context.settings, context.now.date);
    }
    actions.showMainWindow();

    const CommandLine line = ParseCommandLine(commandLine, context.readFile);
    switch (line.kind) {
        case ArgumentKind::Install:
            return false;  // handled above
        case ArgumentKind::Empty:
            // Only a start without arguments, with keywords unchanged from the defaults, offers
            // the keyword setup.
            if (settings.keywordsNeverSet) {
                context.ui.messageBox(kKeywordHint);
                actions.keywordSetup(kKeywordsValue.name);
            }
            break;
        case ArgumentKind::Uninstall:
            // "regsvr32 /s /u navlet.dll" has no Linux meaning: the add-on is outside the program.
            UninstallSettings(context.settings);
            actions.unregisterFileTypes();
            return false;
        case ArgumentKind::AutoUpdate:
            return autoUpdate(context);
        case ArgumentKind::Url: {
            // A too-long address is only reported; the program keeps running without a download.
            if (line.addressTooLong) {
                context.ui.messageBox(kAddressTooLong, MessageButtons::Ok, MessageIcon::Stop);
                break;
            }
            const bool print = WantsPrintDirectly(line.address, settings.printDirectly);
            DownloadState state;
            state.reset();
            state.path = line.address;
            // Unlike openReport's job, the download job gets the full path capacity, and
            // state.path is then used as the local file.
            state.pathCapacity = DownloadState::kPathCapacity;
            if (line.hasCookie)
                state.cookie = line.cookie;
            const std::string saved = actions.title();
            actions.setTitle(kDownloadingTitle);
            actions.runJob(state, DownloadMode::Download);
            actions.setTitle(saved);
            actions.setProgress(0);
            // Closing the browser's frame windows (CloseBrowserFramesProc) has no Linux meaning.
            if (state.succeeded.load()) {
                if (IsNonReportFile(state.path)) {
                    actions.openNonReportFile(state.path, line.address, print);
                    return false;
                }
                if (!openReport(state.path, line, settings, context)) {
                    return false;
                }
            } else if (!state.finished.load()) {
                context.ui.messageBox(state.errorText, MessageButtons::Ok, MessageIcon::Stop);
            }
            break;
        }
        case ArgumentKind::LocalPath:
            if (!openReport(line.path, line, settings, context)) {
                return false;
            }
            break;
    }
    // Reached by every path that keeps the program running; bit 1 of updateFlag is passed on to
    // the update thread.
    if (ShouldCheckForUpdate(settings.daysSinceCheck, settings.updateFlag, context.now)) {
        actions.setUpdating(true);
        actions.startUpdateThread((settings.updateFlag & 2u) != 0);
    }
    return true;
}

}  // namespace paginor
