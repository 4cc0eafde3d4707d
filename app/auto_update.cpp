/*
 * Checks a web server for a newer release and downloads the updater program. CheckForUpdate
 * fetches a small configuration file through a ConfigSink, parses it with ParseUpdateConfig and
 * compares its dates with IsNewerRelease. When it is not only checking, it passes the update-file
 * address to DownloadUpdater. UpdateThreadProc runs this as the background worker: a check-only
 * pass, then, after the user says Yes, a second pass that downloads and starts the updater, with
 * ClearUpdatingAtEnd clearing the updating flag on every return. TestUpdateAddress splits the same
 * work into RunUpdateTest for the network and FinishUpdateTest for the boxes, while
 * LoadAutoUpdateChoice and SaveAutoUpdateChoice map the dialog onto the "update_url" and
 * "update_flag" settings.
 */
#include "app/auto_update.h"

#include <cstdio>

#include "core/text_scan.h"
#include "platform/http_client.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "platform/sys_error.h"

namespace paginor {
namespace {

// ParseUpdateConfig matches these prefixes in either case at the start of a line, and their sizes
// mark where each value begins.
constexpr std::string_view kReleaseDateKey = "release-date=";
constexpr std::string_view kUpdateFileUrlKey = "update-file-url=";

// Always returns false, so callers can write `return fail(...)`. The text is cut to
// kUpdateMessageBytes - 1 bytes (259), so a 300-byte message keeps only its first 259 bytes.
bool fail(std::string& message, std::string text) {
    if (text.size() > kUpdateMessageBytes - 1) {
        text.resize(kUpdateMessageBytes - 1);
    }
    message = std::move(text);
    return false;
}

// Only trailing spaces and tabs are removed, so leading blanks stay part of the value.
std::string trimTrailingBlanks(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return std::string(value);
}

// snprintf cuts an overlong result at 299 characters instead of overflowing the buffer, and fail
// later cuts it again to 259.
std::string statusText(const char* file, int status) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "Can not download the \"%s\" file.\nHTTP Status Codes: %d , \nPlease check the "
                  "web server,make sure that the file exists",
                  file, status);
    return text;
}

// Both downloads take their timeouts and cancel flag from env, so one cancel stops either
// transfer. The no-cache header asks caches to revalidate, so a changed configuration file is
// seen.
HttpRequest updateRequest(const std::string& url, const UpdateEnvironment& env) {
    HttpRequest request;
    request.url = url;
    request.userAgent = kUpdateAgent;
    request.useSystemProxy = true;
    request.sharedCookies = false;
    request.connectTimeoutMs = env.connectTimeoutMs;
    request.responseTimeoutMs = env.responseTimeoutMs;
    request.idleTimeoutMs = env.idleTimeoutMs;
    request.cancel = env.cancel;
    request.headers.push_back("Cache-Control: no-cache");
    return request;
}

// Keeps a 2xx body up to the cap; any other status stops the transfer.
class ConfigSink : public HttpSink {
public:
    // The status is recorded before the decision. Returning false for anything outside 200..299
    // ends the transfer in the Sink phase, and CheckForUpdate turns that into the status message
    // using status().
    bool head(const HttpResponseHead& head) override {
        m_status = head.status;
        return head.status >= 200 && head.status <= 299;
    }
    bool data(const char* bytes, std::size_t size) override {
        // The cap is checked before appending, so the body never exceeds kMaxUpdateConfigBytes
        // (65536). A chunk that would cross the cap sets m_tooLong, which lets CheckForUpdate tell
        // an oversize file from a bad status.
        if (m_body.size() + size > kMaxUpdateConfigBytes) {
            m_tooLong = true;
            return false;
        }
        m_body.append(bytes, size);
        return true;
    }
    int status() const { return m_status; }
    bool tooLong() const { return m_tooLong; }
    const std::string& body() const { return m_body; }

private:
    int m_status = 0;
    bool m_tooLong = false;
    std::string m_body;
};

// Stores the check date when it goes out of scope, and clears the frame's updating flag.
struct ClearUpdatingAtEnd {
    UpdateThreadServices& services;
    // Runs on every return from UpdateThreadProc. clearUpdating may be an empty function, hence
    // the check.
    ~ClearUpdatingAtEnd() {
        if (services.clearUpdating) {
            services.clearUpdating();
        }
    }
};

void showTitled(UiServices& ui, const std::string& text) {
    ui.messageBoxTitled(kUpdateTitle, text, MessageButtons::Ok, MessageIcon::None);
}

// Starts the downloaded updater and tells the user; a start that fails is said as such.
void startUpdater(const std::string& updaterPath, UpdateThreadServices& services) {
    std::string error;
    // If startProgram is empty, the failure box is shown with an empty error text.
    if (services.startProgram && services.startProgram({updaterPath, kUpdaterSwitch}, error)) {
        services.ui.messageBox(kUpdateTakesEffect);
    } else {
        showTitled(services.ui, "Fail to start the \"update data file\".\n" + error);
    }
}

}  // namespace

// The input is split at LF, and text after the last LF is still a line. Only the part before the
// first CR counts, so CRLF files work. Each release-date line is kept in order, and for
// update-file-url the last one wins. Example:
// "release-date=B\r\n#x\nupdate-file-url=u1\nupdate-file-url=u2 " gives dates {B} and url "u2".
// Lines with other keys are ignored.
UpdateConfig ParseUpdateConfig(std::string_view text) {
    UpdateConfig config;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no LF remains, the rest is the last line and text becomes empty, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t cr = line.find('\r');
        if (cr != std::string_view::npos) {
            line = line.substr(0, cr);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (startsWithNoCase(line, kReleaseDateKey)) {
            config.releaseDates.push_back(trimTrailingBlanks(line.substr(kReleaseDateKey.size())));
        } else if (startsWithNoCase(line, kUpdateFileUrlKey)) {
            config.hasUpdateFileUrl = true;
            config.updateFileUrl = trimTrailingBlanks(line.substr(kUpdateFileUrlKey.size()));
        }
    }
    return config;
}

// This is a plain byte comparison, and one greater entry is enough. Example: "2-9" counts as newer
// than "2-10" because '9' > '1', so dates compare as intended only when written with a fixed
// width.
bool IsNewerRelease(const UpdateConfig& config, std::string_view ownReleaseDate) {
    for (const std::string& date : config.releaseDates) {
        if (std::string_view(date) > ownReleaseDate) {
            return true;
        }
    }
    return false;
}

bool CheckForUpdate(int mode, std::string& message, const std::string* address,
                    std::string& updaterPath, bool& newer, const UpdateEnvironment& env) {
    // newer is reset first, so it stays false on every failure path. The address comes from the
    // argument, then from the stored update_url setting, and otherwise the check fails.
    newer = false;
    std::string url;
    if (address != nullptr) {
        url = *address;
    } else if (const auto stored = readStringSetting(env.settings, kUpdateUrlValue)) {
        url = *stored;
    } else {
        return fail(message, "Fail to get URL of auto-update configuration file");
    }
    ConfigSink sink;
    const HttpResult result = env.http.transfer(updateRequest(url, env), sink);
    // Failures are sorted by phase. A Sink stop is either the size cap or a non-2xx head, Body is
    // an interrupted download, and Request is a request or connection failure. Anything else shows
    // result.message or, when that is empty, the system text for osErrno.
    if (!result.done()) {
        if (result.phase == HttpPhase::Sink && sink.tooLong()) {
            return fail(message,
                        "Download the \"update configuration file\" Interrupted.\nThe file is "
                        "longer than " +
                            std::to_string(kMaxUpdateConfigBytes) + " bytes");
        }
        if (result.phase == HttpPhase::Sink) {
            return fail(message, statusText("update configuration file", sink.status()));
        }
        if (result.phase == HttpPhase::Body) {
            return fail(message, "Download the \"update configuration file\" Interrupted.\n" +
                                     result.message);
        }
        if (result.phase == HttpPhase::Request) {
            return fail(message,
                        "Can not get version information from internet. Fail to download the "
                        "\"update configuration file\", Please check the network or your "
                        "URL.\n\nError message:" +
                            result.message);
        }
        return fail(message, "Fail to downlaod the \"update data file\". More information[AU1] : " +
                                 (result.message.empty() ? systemErrorText(result.osErrno)
                                                         : result.message));
    }
    const UpdateConfig config = ParseUpdateConfig(sink.body());
    // Both keys must appear; an update-file-url line with an empty value still counts as present.
    if (config.releaseDates.empty()) {
        return fail(message,
                    "Fail to analysize \"update configuration file\". Can not find key word "
                    "'release-date' from downloaded \"update configuration file\" ");
    }
    if (!config.hasUpdateFileUrl) {
        return fail(message,
                    "Fail to analysize \"update configuration file\". Can not find key word "
                    "'update-file-url' from downloaded \"update configuration file\" ");
    }
    // When no date is newer, check-only mode still succeeds with newer false. The download modes
    // fail instead, quoting the last listed server date.
    if (!IsNewerRelease(config, env.releaseDate)) {
        if (mode == kCheckOnly) {
            return true;
        }
        return fail(message,
                    std::string(kNoNewerVersion) +
                        "\nCurrent version release date:" + env.releaseDate +
                        "\nThe version on server release date:" + config.releaseDates.back());
    }
    // Check-only stops before any download. Every other mode value goes on to fetch the updater.
    if (mode == kCheckOnly) {
        newer = true;
        return true;
    }
    return DownloadUpdater(message, config.updateFileUrl, updaterPath, env);
}

bool DownloadUpdater(std::string& message, const std::string& address, std::string& updaterPath,
                     const UpdateEnvironment& env) {
    // An empty folder would otherwise make the path "/pgnupdate".
    if (env.updaterFolder.empty()) {
        return fail(message,
                    "Fail to create the \"update data file\".\nThe application-data folder cannot "
                    "be had");
    }
    // The updater always gets the same name, so each download replaces the previous copy.
    const std::string path = env.updaterFolder + "/" + kUpdaterFileName;
    HttpResult result;
    std::string error;
    // The updater runs as this user's program: nobody else may change it.
    if (!downloadToFile(env.http, updateRequest(address, env), path, result, error,
                        FileMode::PrivateProgram)) {
        // A received head outside 200..299 is reported first, whatever phase the failure was
        // recorded in.
        if (result.headReceived && (result.head.status < 200 || result.head.status > 299)) {
            return fail(message, statusText("update data file", result.head.status));
        }
        switch (result.phase) {
            case HttpPhase::Request:
                return fail(message,
                            "Fail to downlaod the \"update data file\", Please check the "
                            "network.\n\nError message:" +
                                error);
            case HttpPhase::Body:
                return fail(message, "Download the \"update data file\" Interrupted.\n" + error);
            case HttpPhase::Sink:
            case HttpPhase::Done:
                return fail(message, "Fail to create the \"update data file\".\n" + error);
            // Setup falls out of the switch to the general message, which uses the error text or,
            // if that is empty, the osErrno text.
            case HttpPhase::Setup:
                break;
        }
        return fail(message,
                    "Fail to downlaod the \"update data file\". More information[DUF1] : " +
                        (error.empty() ? systemErrorText(result.osErrno) : error));
    }
    // updaterPath is set only on success, so after a failure it keeps the caller's value.
    updaterPath = path;
    return true;
}

void UpdateThreadProc(unsigned flags, const UpdateEnvironment& env,
                      UpdateThreadServices& services) {
    // Declared first, so its destructor runs after every later step, including early returns.
    ClearUpdatingAtEnd clear{services};
    // Bit 1 decides whether failures and "no newer version" are shown. A silent check shows only
    // the Yes/No question, and only when a newer version exists.
    const bool tell = (flags & 2u) != 0;
    // With neither bit set, the worker starts another instance of the program with the auto-update
    // switch and records today's check date, whether or not the start worked.
    if ((flags & 3u) == 0) {
        std::string error;
        if (services.startProgram) {
            services.startProgram({services.programPath, kAutoUpdateSwitch}, error);
        }
        SaveUpdateCheckDate(env.settings, services.today);
        return;
    }
    // The address is read once and used by both passes, so they agree even if the setting changes
    // in between.
    const auto url = readStringSetting(env.settings, kUpdateUrlValue);
    if (!url) {
        if (tell) {
            showTitled(services.ui, "Can not get update_url information from registry");
        }
        return;
    }
    std::string message;
    std::string updaterPath;
    bool newer = false;
    // The first pass fetches only the configuration file. A failure returns without saving the
    // date, so the next run checks again.
    if (!CheckForUpdate(kCheckOnly, message, &*url, updaterPath, newer, env)) {
        if (tell) {
            showTitled(services.ui, message);
        }
        return;
    }
    // A check that finds nothing newer still counts as done, so the date is saved.
    if (!newer) {
        if (tell) {
            services.ui.messageBox(kNoNewerVersion);
        }
        SaveUpdateCheckDate(env.settings, services.today);
        return;
    }
    // The second pass fetches the configuration again before the updater. If the server no longer
    // lists a newer date, it fails with the no-newer message.
    if (services.ui.messageBox(kNewerVersionQuestion, MessageButtons::YesNo,
                               MessageIcon::Question) == MessageAnswer::Yes) {
        bool downloaded = false;
        {
            // The wait cursor covers only the download and is gone before any box appears.
            WaitCursor wait(services.ui);
            downloaded = CheckForUpdate(kCheckAndDownload, message, &*url, updaterPath, newer, env);
        }
        if (downloaded) {
            startUpdater(updaterPath, services);
        } else {
            showTitled(services.ui, message);
        }
    }
    // Saved whether the user answered Yes or No, and whether the download and start worked.
    SaveUpdateCheckDate(env.settings, services.today);
}

void TestUpdateAddress(const std::string& address, const UpdateEnvironment& env,
                       UpdateThreadServices& services) {
    UpdateTestResult result;
    {
        WaitCursor wait(services.ui);
        // Here the network part runs on the calling thread. A window that must stay responsive
        // calls RunUpdateTest and FinishUpdateTest itself.
        result = RunUpdateTest(address, env);
    }
    FinishUpdateTest(result, env, services);
}

// Uses the given address rather than the stored setting. newer is discarded, because
// kCheckAndDownload succeeds only when a newer updater was downloaded.
UpdateTestResult RunUpdateTest(const std::string& address, const UpdateEnvironment& env) {
    UpdateTestResult result;
    bool newer = false;
    result.downloaded =
        CheckForUpdate(kCheckAndDownload, result.message, &address, result.updaterPath, newer, env);
    // A failure counts as cancelled only when the flag is set by the time the check returns. A
    // completed download is never marked cancelled.
    result.cancelled = !result.downloaded && env.cancel != nullptr && env.cancel->load();
    return result;
}

void FinishUpdateTest(const UpdateTestResult& result, const UpdateEnvironment& env,
                      UpdateThreadServices& services) {
    // A cancelled test shows its fixed text instead of the transfer's error.
    if (result.cancelled) {
        services.ui.messageBox(kUpdateTestCancelled);
        return;
    }
    if (!result.downloaded) {
        services.ui.messageBox(result.message);
        return;
    }
    if (services.ui.messageBox(kNewerVersionQuestion, MessageButtons::YesNo,
                               MessageIcon::Question) != MessageAnswer::Yes) {
        return;
    }
    std::string error;
    // Unlike UpdateThreadProc, this path saves the date only when the updater actually starts.
    if (services.startProgram &&
        services.startProgram({result.updaterPath, kUpdaterSwitch}, error)) {
        SaveUpdateCheckDate(env.settings, services.today);
        services.ui.messageBox(kUpdateTakesEffect);
    } else {
        services.ui.messageBox("Fail to start the \"update data file\".\n" + error);
    }
}

AutoUpdateChoice LoadAutoUpdateChoice(const SettingsStore& settings) {
    // Without stored values, the address is kDefaultUpdateUrl, enabled is true and notify is
    // false. enabledWhenOpened keeps the loaded state, so saving can tell whether checking was
    // switched off.
    AutoUpdateChoice choice;
    choice.address = kDefaultUpdateUrl;
    if (const auto url = readStringSetting(settings, kUpdateUrlValue)) {
        choice.address = *url;
    }
    if (const auto flag = readDwordSetting(settings, kUpdateFlagValue)) {
        // These are the same bits UpdateThreadProc reads: bit 0 turns checking on and bit 1 shows
        // messages.
        choice.enabled = (*flag & 1u) != 0;
        choice.notify = (*flag & 2u) != 0;
    }
    choice.enabledWhenOpened = choice.enabled;
    return choice;
}

bool SaveAutoUpdateChoice(SettingsStore& settings, const AutoUpdateChoice& choice,
                          std::string& message) {
    // An empty or overlong address is refused even when checking stays off.
    if (choice.address.empty()) {
        message = kNoConfigurationUrl;
        return false;
    }
    // The address is read back with kUpdateUrlValue.maxBytes: a longer one would read as missing.
    if (choice.address.size() >= kUpdateUrlValue.maxBytes) {
        // The quoted limit is maxBytes - 1, the longest size the check above lets through.
        message = "The URL of configuration file is longer than " +
                  std::to_string(kUpdateUrlValue.maxBytes - 1) + " characters";
        return false;
    }
    // When checking was off on opening and stays off, nothing is written, not even the address.
    if (!choice.enabled && !choice.enabledWhenOpened) {
        return true;
    }
    std::string error;
    // Example: enabled with notify gives 3, while disabled gives 0 or 2. The flag is written
    // before the address, so a failed address write leaves the new flag stored. A disabled save
    // writes no address.
    const std::uint32_t flag = (choice.enabled ? 1u : 0u) | (choice.notify ? 2u : 0u);
    if (!writeDwordSetting(settings, kUpdateFlagValue, flag, error) ||
        (choice.enabled && !writeStringSetting(settings, kUpdateUrlValue, choice.address, error))) {
        message = "The settings cannot be written: " + error;
        return false;
    }
    return true;
}

}  // namespace paginor
