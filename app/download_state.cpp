/*
 * Downloads a report on a worker thread and reports the outcome through a shared DownloadState; it
 * also loads a report and handles files that are not reports. runDownload unwraps the address,
 * checks the temporary folder, sets cookies, builds an HttpRequest and hands a DownloadSink to the
 * shared HttpClient. The sink checks the response head, creates a ReplacingFile in the folder and
 * writes the body into it, and runDownload then keeps or drops that file. Outcomes go into the
 * state's fields, and CloseDialog either calls the attached dialog's close function or records the
 * request for a dialog that attaches later. OpenNonReportFile shows a limited notice, then posts a
 * PDF to a print tool over HTTP, sends other files to the print system, or opens the file with
 * xdg-open.
 */
#include "app/download_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/ui_services.h"
#include "core/download.h"
#include "core/report_core.h"
#include "core/text_format.h"
#include "core/text_scan.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/printer_system.h"
#include "platform/process.h"
#include "platform/replacing_file.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "platform/sys_error.h"

namespace paginor {
namespace {

// Marker looked for in a "res:" address; UnwrapAddress takes everything after it as the real
// address.
constexpr std::string_view kNavCancelPage = "shdoclc.dll/navcancl.htm#";
// Prefix that UnwrapAddress strips, along with the quotes, spaces and brackets around the address
// that follows it.
constexpr std::string_view kRedirectWord = "javascript:redirect";

// Receives the response into a new temporary file, which shows what was received only once the
// reading has ended.
class DownloadSink : public HttpSink {
public:
    // State and environment are held by reference, so both must outlive the sink.
    DownloadSink(DownloadState& state, const DownloadEnvironment& env, std::string folder)
        : m_state(state), m_env(env), m_folder(std::move(folder)) {}
    // A sink destroyed without a successful keepFile removes the partly written file and its name,
    // also during exception unwinding.
    ~DownloadSink() override { dropFile(); }

    // Returning false stops the transfer. m_refused marks that the sink ended it, so runDownload
    // reports the error set here instead of a transfer error. The step strings around each stage
    // let a later error message name the last stage reached.
    bool head(const HttpResponseHead& head) override {
        m_state.step = "BfQrySts";
        // Only 2xx statuses are accepted; for example, 404 sets "HTTP Status Codes: 404".
        if (head.status < 200 || head.status > 299) {
            m_state.setError("HTTP Status Codes: " + std::to_string(head.status));
            m_refused = true;
            return false;
        }
        m_state.step = "AfQrySts";
        m_state.step = "BfQryInfoContent";
        const char* extension = DownloadExtension(head.contentType);
        m_state.step = "AfQryInfoContent";
        m_state.step = "BfQryInfoRaw";
        m_length = head.contentLength;
        m_state.step = "AfQryInfoRaw";
        // Only an announced length of 0 is refused here; a body whose length was not announced but
        // ends empty is refused later in runDownload.
        if (m_length == 0) {
            refuseEmpty();
            return false;
        }
        m_state.step = "BfOpenTmpFile";
        // Any file from an earlier head on this sink is removed before a new one is made.
        dropFile();
        std::string name;
        // The name is unique in the folder and carries the extension chosen from the content type.
        // state.path is overwritten here, so from now on it holds the local file rather than the
        // address.
        if (!CreateUniqueFile(m_folder, "pgr", extension, name)) {
            m_state.setError("GetTempFileName Failed:[DTP4]" + systemErrorText(FileSystemError()));
            m_refused = true;
            return false;
        }
        m_state.path = name;
        m_file = std::make_unique<ReplacingFile>(name);
        if (!m_file->create()) {
            m_state.setError("GetTempFileName Failed:[DTP4]" +
                             systemErrorText(m_file->errorNumber()));
            m_refused = true;
            dropFile();
            return false;
        }
        m_state.step = "AfOpenTmpFile";
        return true;
    }

    // Returning false on a cancel request stops the transfer. A failed write throws out of data,
    // and DownloadThreadProc turns that into the state's error.
    bool data(const char* bytes, std::size_t size) override {
        if (m_state.cancelRequested.load()) {
            return false;
        }
        if (!m_file->write(bytes, static_cast<std::int64_t>(size))) {
            throw std::runtime_error("cannot write " + m_file->error());
        }
        m_total += static_cast<std::int64_t>(size);
        // Progress is reported only when the length is known and the whole percent rises. For
        // example, 1000 bytes of 200000 gives 0 and no call; 2000 bytes gives 1 and one call.
        if (m_length > 0) {
            int percent = DownloadPercent(m_total, m_length);
            if (percent > m_lastPercent) {
                m_lastPercent = percent;
                if (m_env.progress)
                    m_env.progress(percent);
            }
        }
        return true;
    }

    // Called from head for an announced length of 0, and from runDownload for a body that ended
    // empty.
    void refuseEmpty() {
        m_state.setError("The size of the file is 0:[More Info:DLTP]The URL:" + m_address);
        m_refused = true;
    }
    // Puts what was received under the file's name; false with the reason in error.
    bool keepFile(std::string& error) {
        // No file was made (a refusal, or a cancel before any head), so there is nothing to keep;
        // this counts as success.
        if (m_file == nullptr) {
            return true;
        }
        if (!m_file->commit()) {
            // The name stays reserved until dropFile takes it away.
            error = m_file->error();
            return false;
        }
        // After this reset, neither dropFile nor the destructor removes the kept file.
        m_file.reset();
        return true;
    }
    // Nothing of the file stays, not even its name.
    void dropFile() {
        // Only a file still held is removed, which is why a committed file survives.
        if (m_file != nullptr) {
            m_file.reset();
            RemoveFile(m_state.path);
        }
    }
    void setAddress(const std::string& address) { m_address = address; }
    bool refused() const { return m_refused; }
    std::int64_t total() const { return m_total; }

private:
    DownloadState& m_state;
    const DownloadEnvironment& m_env;
    std::string m_folder;
    std::string m_address;
    std::unique_ptr<ReplacingFile> m_file;
    // m_length stays -1 until a head arrives. m_lastPercent starts at 0, so 0% is never reported.
    std::int64_t m_length = -1;
    std::int64_t m_total = 0;
    int m_lastPercent = 0;
    bool m_refused = false;
};

// The no-cache headers ask for the server's current copy. The cancel pointer lets the client stop
// the transfer when cancelRequested is set.
HttpRequest downloadRequest(DownloadState& state, const DownloadEnvironment& env,
                            const std::string& address, bool secure) {
    HttpRequest request;
    request.url = address;
    request.useSystemProxy = secure;  // the plain path connects directly
    request.userAgent = secure ? "iexplorer" : "";
    request.headers = {"Pragma: no-cache", "Cache-Control: no-cache"};
    request.connectTimeoutMs = env.connectTimeoutMs;
    request.responseTimeoutMs = env.responseTimeoutMs;
    request.idleTimeoutMs = env.idleTimeoutMs;
    request.lowSpeedBytesPerSecond = env.lowSpeedBytesPerSecond;
    request.lowSpeedWindowMs = env.lowSpeedWindowMs;
    request.cancel = &state.cancelRequested;
    return request;
}

// The error of a transfer that failed, by the step it failed at.
void setTransferError(DownloadState& state, const HttpResult& result, bool secure,
                      const std::string& address) {
    // urlText is appended only to the plain path's request-phase failure.
    const std::string urlText = "\r\n[More Info]The URL: " + address;
    const std::string message = result.message;
    if (secure) {
        // On https, resolve and connect failures in the Request phase get one label and other
        // Request failures another; Body and later phases fall to the default label.
        switch (result.phase) {
            case HttpPhase::Setup:
                state.setError("Runtime exception[InternetOpen]:" + message);
                break;
            case HttpPhase::Request:
                state.setError(
                    (result.error == HttpError::Resolve || result.error == HttpError::Connect
                         ? "Runtime exception[InternetConnect]:"
                         : "Runtime exception[HttpSendRequest]:") +
                    message);
                break;
            default:
                state.setError("Runtime exception[DTPH]:" + message);
        }
    } else if (result.phase == HttpPhase::Body) {
        state.setError("Runtime exception[DTP2]:" + message);
    } else if (result.phase == HttpPhase::Request) {
        state.setError("Runtime exception[DTP1]:" + message + urlText);
    } else {
        // This label includes state.step, the last stage recorded; for example, "BfOpenTmpFile" if
        // the failure came while the file was being made.
        state.setError("Runtime exception:[DTP3]" + message + "\r\n[More Info:DLTP:" + state.step +
                       "]The URL: " + address);
    }
}

// Reads the address from state.path, so the caller puts the address there before the thread
// starts.
void runDownload(DownloadState& state, const DownloadEnvironment& env) {
    state.step = "Start";
    // The whole address is kept: one cut to 519 characters would fetch another address.
    const std::string address = UnwrapAddress(state.path);
    // Only an address starting with "https:" (in any case) uses the system proxy, the user agent
    // and the TLS retry.
    const bool secure = startsWithNoCase(address, "https:");

    if (secure) {
        const std::size_t hostStart = std::string_view("https://").size();
        if (address.size() <= hostStart || address.find('/', hostStart) == std::string::npos) {
            state.setError("Invalid URL :" + address);
            state.CloseDialog();
            return;
        }
    }
    std::string problem;
    // An empty tempFolder means the private temporary folder. Its problem text is shown only when
    // that folder comes back empty.
    std::string folder = env.tempFolder.empty() ? privateTempFolder(problem) : env.tempFolder;
    if (!IsDirectory(folder)) {
        // A path that exists but is not a directory gives ENOTDIR. Otherwise the last file error
        // is used, and ENOTDIR again when that error is 0.
        const int error = PathExists(folder) ? ENOTDIR : FileSystemError();
        state.setError("GetTempPath Failed:[DTP5]" +
                       (folder.empty() && !problem.empty()
                            ? problem
                            : systemErrorText(error != 0 ? error : ENOTDIR)));
        state.CloseDialog();
        return;
    }
    if (state.cookie) {
        state.step = "BfSetCookie";
        // Cookies are set for the address before the request, so the transfer sends them.
        SetCookiesForUrl(address, *state.cookie);
        state.step = "AfSetCookie";
    }

    HttpRequest request = downloadRequest(state, env, address, secure);

    DownloadSink sink(state, env, folder);
    sink.setAddress(address);
    HttpResult result = HttpClient::shared().transfer(request, sink);
    // Retrying with the same sink is possible only because no head arrived, so the sink has
    // neither a file nor received bytes.
    if (secure && !result.done() && result.error == HttpError::Tls && !result.headReceived) {
        // A certificate that does not check out (unknown authority, wrong name, out of date):
        // relax the check and send again.
        request.relaxedTls = true;
        result = HttpClient::shared().transfer(request, sink);
    }
    // Cancel is taken from the flag or from the result, since either may show it.
    const bool cancelled = state.cancelRequested.load() || result.error == HttpError::Cancelled;
    // A refusal has already set its own error, so it is handled before the transfer error could
    // overwrite it.
    if (sink.refused()) {
        sink.dropFile();
        state.CloseDialog();
        return;
    }
    if (!result.done() && !cancelled) {
        // The part of a failed download is of no use: nothing is left behind.
        sink.dropFile();
        setTransferError(state, result, secure, address);
        state.CloseDialog();
        return;
    }
    if (!cancelled && sink.total() == 0) {
        // A body that ends empty, its length unannounced, is refused as a file of size 0.
        sink.dropFile();
        sink.refuseEmpty();
        state.CloseDialog();
        return;
    }
    // finished is set before keepFile, and set back to false only when keeping fails and the
    // download was not cancelled.
    state.finished = true;
    state.step = "BfFreeRec";
    // A cancelled download keeps the part it received.
    std::string error;
    // keepFile also succeeds when no file exists, so a download cancelled before any head ends
    // with finished set and no file.
    if (!sink.keepFile(error)) {
        sink.dropFile();
        if (!cancelled) {
            state.setError("Runtime exception[DTP2]:" + error);
            state.finished = false;
            state.CloseDialog();
        }
        return;
    }
    // On cancel, neither succeeded nor CloseDialog is set here.
    if (!cancelled) {
        state.succeeded = true;
        state.CloseDialog();
    }
}

}  // namespace

// The close function and its pending request are cleared under the mutex, which CloseDialog also
// takes from the worker thread.
void DownloadState::reset() {
    succeeded = false;
    finished = false;
    cancelRequested = false;
    errorText.clear();
    step.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_close = nullptr;
    m_closeRequested = false;
}

// Cuts the text to kErrorCapacity - 1 characters; for example, with a capacity of 256 a longer
// message keeps its first 255.
void DownloadState::setError(std::string text) {
    if (text.size() > kErrorCapacity - 1) {
        text.resize(kErrorCapacity - 1);
    }
    errorText = std::move(text);
}

// Returns true when CloseDialog ran before the dialog attached, so the dialog can close at once
// instead of waiting for a call that already happened.
bool DownloadState::attachDialog(std::function<void()> close) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_close = std::move(close);
    return m_closeRequested.load();
}

void DownloadState::detachDialog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_close = nullptr;
}

// The request is recorded even when no dialog is attached. The close function runs with the mutex
// held, so it must not call attachDialog, detachDialog or CloseDialog.
void DownloadState::CloseDialog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeRequested = true;
    if (m_close) {
        m_close();
    }
}

std::string UnwrapAddress(std::string_view address) {
    std::string text(address);
    if (startsWithNoCase(text, "res:")) {
        std::size_t at = text.find(kNavCancelPage);
        if (at != std::string::npos) {
            text = text.substr(at + kNavCancelPage.size());
        }
    }
    if (startsWithNoCase(text, kRedirectWord)) {
        text = text.substr(kRedirectWord.size());
        std::size_t first = text.find_first_not_of(" '\"(");
        text = first == std::string::npos ? std::string() : text.substr(first);
        std::size_t last = text.find_last_not_of(" '\");");
        text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
    }
    return text;
}

// Matching by prefix lets a type with parameters such as "text/plain; charset=utf-8" still give
// ".txt"; any other or empty type gives ".htm".
const char* DownloadExtension(std::string_view contentType) {
    if (startsWithNoCase(contentType, "application/pdf"))
        return ".pdf";
    if (startsWithNoCase(contentType, "application/msword"))
        return ".doc";
    if (startsWithNoCase(contentType, "text/plain"))
        return ".txt";
    return ".htm";
}

// The 128-bit product keeps total * 100 from overflowing on large files. For example, 150 of 400
// bytes gives 37, with the fraction dropped.
int DownloadPercent(std::int64_t total, std::int64_t length) {
    if (length <= 0 || total <= 0)
        return 0;
    if (total >= length)
        return 100;
    return static_cast<int>(static_cast<__int128>(total) * 100 / length);
}

// By the time either handler runs, unwinding has destroyed the sink, which removed any file that
// was not kept.
void DownloadThreadProc(DownloadState& state, const DownloadEnvironment& env) {
    try {
        runDownload(state, env);
    } catch (const std::exception& e) {
        state.setError("Runtime exception:[DTP3]" + std::string(e.what()) +
                       "\r\n[More Info:DLTP:" + state.step + "]The URL: " + state.path);
        state.CloseDialog();
    } catch (...) {
        // errno is read first, before building strings can change it; a value of 0 gives the
        // "Unknown" text.
        const int error = errno;
        std::string text = error != 0 ? "Failed to download a file. Error " +
                                            std::to_string(error) + ": " + systemErrorText(error)
                                      : std::string("Failed to download a file. Error Unknown.");
        state.setError(text + "\r\n[More Info:DLTP2:" + state.step + "]The URL: " + state.path);
        state.CloseDialog();
    }
}

// Loads the report from state.path, so state.report must be set. finished tells whether Init
// completed, while succeeded is set either way; the outcome is read from finished and errorText.
void InitReportThreadProc(DownloadState& state) {
    std::string trace = "Try_Start";
    // The dialog's Cancel stops the downloads of linked files the load makes.
    state.report->setCancelFlag(&state.cancelRequested);
    try {
        state.report->Init(state.path,
                           state.reportAddress.empty() ? nullptr : state.reportAddress.c_str(),
                           state.cookie.has_value(), &trace, nullptr, nullptr);
        state.finished = true;
    } catch (const ReportError&) {
        state.setError(state.report->GetErrorText());
    } catch (const std::exception& e) {
        state.setError("Fail to initial.[ITP]" + std::string(e.what()));
    }
    // Cleared so that later loads by the report no longer watch this state's flag.
    state.report->setCancelFlag(nullptr);
    state.succeeded = true;
    state.CloseDialog();
}

namespace {

// The file goes to the current printer when the system has it, else to its default one.
void printNonReportFile(const std::string& path, const std::string& extension,
                        const NonReportEnvironment& env) {
    std::string error;
    std::string printer;
    if (env.printers == nullptr) {
        error = "Printing is not set up";
    } else {
        std::vector<std::string> names;
        // When the destination list cannot be read, printer stays empty and the reason goes to the
        // message box.
        if (env.printers->destinations(names, error)) {
            if (std::find(names.begin(), names.end(), env.printer) != names.end())
                printer = env.printer;
            else if (!env.printers->defaultOrFirstDestination(printer, error))
                printer.clear();
        }
    }
    if (!printer.empty()) {
        // The format comes from the extension, for example "application/msword" for ".doc"; a PDF
        // to print never reaches here.
        const char* format = endsWithNoCase(extension, ".txt")   ? "text/plain"
                             : endsWithNoCase(extension, ".doc") ? "application/msword"
                                                                 : "application/octet-stream";
        const std::size_t slash = path.find_last_of('/');
        // The title is the address the file came from when known, otherwise the file's base name;
        // for example, "/tmp/pgrA1.doc" gives "pgrA1.doc".
        const std::string title = !env.address.empty()         ? env.address
                                  : slash == std::string::npos ? path
                                                               : path.substr(slash + 1);
        int jobId = 0;
        if (env.printers->submitFile(printer, title, path, format, {}, jobId, error))
            return;
    }
    // Reached on every failure, including a failed submit, with error holding the reason.
    if (env.ui != nullptr) {
        env.ui->messageBox(
            "Cannot print " + path + (printer.empty() ? "" : " on " + printer) + ": " + error,
            MessageButtons::Ok, MessageIcon::Stop);
    }
}

}  // namespace

// The extension is the last four characters, so "a.pdf" gives ".pdf", and a shorter name is used
// whole. Each type has its own settings counter, and the notice shows until that counter reaches
// kMaxNonReportNotices.
void OpenNonReportFile(const std::string& path, bool print, const NonReportEnvironment& env) {
    const std::string_view extension =
        std::string_view(path).substr(path.size() >= 4 ? path.size() - 4 : 0);
    const SettingValue* counter = &kOpenFlagValue;
    if (endsWithNoCase(extension, ".txt"))
        counter = &kOpenFlagTxtValue;
    if (endsWithNoCase(extension, ".doc"))
        counter = &kOpenFlagDocValue;
    if (endsWithNoCase(extension, ".pdf"))
        counter = &kOpenFlagPdfValue;

    if (env.settings != nullptr) {
        const std::uint32_t shown = readDwordSetting(*env.settings, *counter).value_or(0);
        if (shown < kMaxNonReportNotices) {
            if (env.ui != nullptr) {
                env.ui->messageBox(
                    "Paginor support oracle report in HTML/HTMLCSS format only. It is not able to "
                    "open " +
                    std::string(extension) +
                    " file.\nNow the default associated program of this file will be "
                    "called.\nFull file path: " +
                    path);
            }
            // The counter rises even when no ui is set to show the notice.
            writeDwordSetting(*env.settings, *counter, shown + 1);
        }
    }
    // A start function from the environment replaces the default detached spawn.
    auto start =
        env.start
            ? env.start
            : std::function<bool(const std::vector<std::string>&, std::string&)>(spawnDetached);
    std::string error;
    // A PDF to print is posted as a form to printToolHost:printToolPort and is neither opened nor
    // printed locally. A failed post only shows a message.
    if (print && endsWithNoCase(extension, ".pdf")) {
        HttpRequest request;
        request.url =
            "http://" + env.printToolHost + ":" + std::to_string(env.printToolPort) + "/printdoc";
        request.method = HttpMethod::Post;
        request.userAgent = "Paginor";
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
        request.body = "reportName=test&docPath=" + UrlEncodeForm(path);
        // This post does not use the shared cookies that downloads set.
        request.sharedCookies = false;
        StringSink reply;
        HttpResult result = HttpClient::shared().transfer(request, reply);
        if (!result.done() && env.ui != nullptr) {
            env.ui->messageBox("Failed to post data to Mirel Printing Tool. " + result.message);
        }
        return;
    }
    // The desktop has no "print" verb for a file type: the print system prints it, text by its
    // own filter and other types where it has one.
    if (print) {
        printNonReportFile(path, std::string(extension), env);
        return;
    }
    // xdg-open hands the path to the desktop's associated program.
    start({"xdg-open", path}, error);
}

}  // namespace paginor
