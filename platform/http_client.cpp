// HTTP/1.1 (RFC 9110, RFC 9112) and cookies (RFC 6265) through libcurl.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/replacing_file.h"
#include "platform/sys_error.h"

namespace paginor {

namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, whatever the locale, which is what HTTP field names and the "HTTP/"
// prefix need.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (foldAscii(text[i]) != foldAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
    // The references must outlive the transfer; curl_easy_perform in HttpClient::transfer is the
    // only place the callbacks run.
    Transfer(const HttpRequest& r, HttpSink& s, HttpResult& res)
        : request(r), sink(s), result(res), lastProgressTime(Clock::now()) {}

    const HttpRequest& request;
    HttpSink& sink;
    HttpResult& result;
    CURL* easy = nullptr;
    // An exception thrown inside a callback is kept here rather than let through libcurl's C
    // frames, and it is rethrown once curl_easy_perform returns.
    std::exception_ptr failure;
    HttpResponseHead pending;  // the head of the response being received
    bool sawLocation = false;
    bool sinkStopped = false;
    // Counts bytes of every head line, interim and redirect heads included, so that a slow head
    // still counts as movement in onProgress.
    std::int64_t headerBytes = 0;
    // -1 makes the first progress report, even one of zero bytes, count as movement.
    std::int64_t lastProgress = -1;
    Clock::time_point lastProgressTime;
    // The low-speed window: when it began and the bytes moved by then (-1: no byte yet).
    Clock::time_point speedWindowStart;
    std::int64_t speedWindowBytes = -1;
    bool tooSlow = false;
    // The head being received: when its status line came (interim answers count towards the
    // final head, a followed redirect starts a new one).
    bool headStarted = false;
    Clock::time_point headStart;
    bool headTooLong = false;

    // Hands the head of the final response to the sink; false when the sink refuses.
    bool deliverHead() {
        result.headReceived = true;
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            pending.effectiveUrl = url;
        }
        result.head = pending;
        if (!sink.head(result.head)) {
            sinkStopped = true;
            return false;
        }
        return true;
    }

    // Each status line starts a fresh head, dropping fields of an earlier interim or redirect
    // head. "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200" gives 200 and an
    // empty reason. At most three digits are read.
    void readStatusLine(std::string_view line) {
        pending = HttpResponseHead{};
        sawLocation = false;
        // "HTTP/1.1 404 Not Found" or "HTTP/2 200"
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            return;
        }
        std::string_view rest = line.substr(space + 1);
        int status = 0;
        std::size_t i = 0;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3; ++i) {
            status = status * 10 + (rest[i] - '0');
        }
        pending.status = status;
        pending.reason = std::string(trimmed(rest.substr(i)));
    }

    void readHeaderField(std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimmed(line.substr(colon + 1));
        auto is = [&](std::string_view wanted) {
            return name.size() == wanted.size() && startsWithIgnoringCase(name, wanted);
        };
        if (is("content-type")) {
            pending.hasContentType = true;
            pending.contentType = std::string(value);
        } else if (is("content-length")) {
            // Anything but plain digits, or a value close to overflowing, gives -1: "12a" gives
            // -1, "512" gives 512. The guard stops accepting digits once length reaches INT64_MAX
            // / 10.
            std::int64_t length = 0;
            bool digits = !value.empty();
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9' && length < INT64_MAX / 10;
                length = digits ? length * 10 + (c - '0') : length;
            }
            pending.contentLength = digits ? length : -1;
        } else if (is("location")) {
            // Only a non-empty Location marks a 3xx head as one that libcurl will follow.
            sawLocation = !value.empty();
        }
    }

    // The head limit runs from the first status line until the final head is delivered; zero or
    // less disables it. It is checked from both header lines and progress reports, so a head that
    // stalls completely is still caught.
    bool headOverdue(Clock::time_point now) {
        if (!headStarted || result.headReceived || request.headTimeoutMs <= 0) {
            return false;
        }
        if (now - headStart <= std::chrono::milliseconds(request.headTimeoutMs)) {
            return false;
        }
        result.error = HttpError::TimedOut;
        headTooLong = true;
        return true;
    }

    bool onHeaderLine(std::string_view line) {
        headerBytes += static_cast<std::int64_t>(line.size());
        const Clock::time_point now = Clock::now();
        if (startsWithIgnoringCase(line, "HTTP/")) {
            if (!headStarted) {
                headStarted = true;
                headStart = now;
            }
            readStatusLine(trimmed(line));
            // The status line is read before the limit is checked, so a late line still replaces
            // the pending head before the transfer stops.
            return !headOverdue(now);
        }
        if (headOverdue(now)) {
            return false;
        }
        if (!trimmed(line).empty()) {
            readHeaderField(line);
            return true;
        }
        // The blank line ends a head: skip interim answers and redirects that libcurl follows.
        if (pending.status >= 100 && pending.status < 200) {
            return true;
        }
        if (request.followRedirects && pending.status >= 300 && pending.status < 400 &&
            sawLocation) {
            // Clearing headStarted gives the next response its own head time, since the redirect's
            // head is never delivered.
            headStarted = false;
            return true;
        }
        // The head is delivered once; a later blank line, such as the one ending trailers, just
        // passes through.
        return result.headReceived || deliverHead();
    }

    bool onData(const char* bytes, std::size_t size) {
        // A body byte arriving before any complete final head forces delivery, so the sink always
        // sees a head before data.
        if (!result.headReceived && !deliverHead()) {
            return false;
        }
        result.bodyBytes += static_cast<std::int64_t>(size);
        if (!sink.data(bytes, size)) {
            sinkStopped = true;
            return false;
        }
        return true;
    }

    // A peer that keeps moving a few bytes never falls quiet: once bytes move, each window of
    // the low-speed time must move its share. A window without any byte is left to the quiet
    // times, which allow a server long to compute a report.
    bool checkSpeed(std::int64_t progress, Clock::time_point now) {
        if (request.lowSpeedWindowMs <= 0 || request.lowSpeedBytesPerSecond <= 0 || progress <= 0) {
            return true;
        }
        if (speedWindowBytes < 0) {
            speedWindowStart = now;
            speedWindowBytes = progress;
            return true;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - speedWindowStart).count();
        if (elapsed < request.lowSpeedWindowMs) {
            return true;
        }
        const std::int64_t moved = progress - speedWindowBytes;
        // Example: 100 bytes a second over a 10000 ms window that moved 500 bytes gives 500 * 1000
        // = 500000 < 100 * 10000, so the transfer stops. A window that moved nothing passes; the
        // quiet limits in onProgress handle that case.
        if (moved > 0 && moved * 1000 < std::int64_t{request.lowSpeedBytesPerSecond} * elapsed) {
            result.error = HttpError::TimedOut;
            tooSlow = true;
            return false;
        }
        // Each passing window starts the next one from the present count.
        speedWindowStart = now;
        speedWindowBytes = progress;
        return true;
    }

    // False stops the transfer: cancelled, or no byte moved for longer than the phase allows.
    bool onProgress(curl_off_t downloaded, curl_off_t uploaded) {
        // Cancellation is polled here, so it takes effect at libcurl's next progress call, not at
        // once.
        if (request.cancel != nullptr && request.cancel->load()) {
            result.error = HttpError::Cancelled;
            return false;
        }
        std::int64_t progress = headerBytes + downloaded + uploaded;
        Clock::time_point now = Clock::now();
        if (headOverdue(now) || !checkSpeed(progress, now)) {
            return false;
        }
        if (progress != lastProgress) {
            lastProgress = progress;
            lastProgressTime = now;
            return true;
        }
        // Before the head, the quiet limit is responseTimeoutMs, the time allowed for a server to
        // start answering; after it, idleTimeoutMs. Zero or less means no limit.
        long limit = result.headReceived ? request.idleTimeoutMs : request.responseTimeoutMs;
        auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgressTime).count();
        if (limit > 0 && quiet > limit) {
            result.error = HttpError::TimedOut;
            return false;
        }
        return true;
    }
};

size_t headerCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        // Returning a count other than length makes libcurl abort the transfer with a write error.
        return transfer->onHeaderLine(std::string_view(buffer, length)) ? length : 0;
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0;
    }
}

size_t writeCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        return transfer->onData(buffer, length) ? length : 0;
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0;
    }
}

int progressCallback(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                     curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    // Any non-zero return makes libcurl abort the transfer.
    return transfer->onProgress(downloaded, uploaded) ? 0 : 1;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list = grown;
        return true;
    }
};

// Records the first failing option so that one check covers a whole series of settings.
class Options {
public:
    explicit Options(CURL* easy) : m_easy(easy) {}
    template <typename T>
    void set(CURLoption option, T value) {
        // After the first failure, later settings are skipped, so code() reports that first
        // failure.
        if (m_code == CURLE_OK) {
            m_code = curl_easy_setopt(m_easy, option, value);
        }
    }
    CURLcode code() const { return m_code; }

private:
    CURL* m_easy;
    CURLcode m_code = CURLE_OK;
};

void ignoreSigpipeOnce() {
    // A peer closing a TLS connection must not end the process through SIGPIPE.
    static std::once_flag once;
    // call_once makes this happen a single time, however many clients are built and from whichever
    // threads.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

HttpError classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError::Resolve;
        case CURLE_COULDNT_CONNECT:
        // The response and idle limits are enforced in onProgress, so a libcurl time-out can only
        // come from CURLOPT_CONNECTTIMEOUT_MS.
        case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is left to libcurl
            return HttpError::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return HttpError::Tls;
        default:
            return HttpError::Other;
    }
}

using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

// Each kind of shared data has its own mutex, indexed by curl_lock_data; shared and exclusive
// access both take the mutex exclusively.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    (*static_cast<ShareLocks*>(user))[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
    (*static_cast<ShareLocks*>(user))[data].unlock();
}

}  // namespace

struct HttpClient::Share {
    CURLSH* handle = nullptr;
    CURLcode globalInit = CURLE_FAILED_INIT;
    ShareLocks locks;
};

// A failure in either step leaves handle null; transfer and setCookie then refuse to work and
// report the stored code.
HttpClient::HttpClient() : m_share(std::make_unique<Share>()) {
    ignoreSigpipeOnce();
    m_share->globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (m_share->globalInit != CURLE_OK) {
        return;
    }
    m_share->handle = curl_share_init();
    if (m_share->handle == nullptr) {
        return;
    }
    curl_share_setopt(m_share->handle, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(m_share->handle, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(m_share->handle, CURLSHOPT_USERDATA, &m_share->locks);
    // Only cookies and resolved host names are shared between handles; connections are made anew
    // by each transfer.
    curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// Cleanup runs in the reverse order of setup, and global cleanup happens only when global init
// succeeded.
HttpClient::~HttpClient() {
    if (m_share->handle != nullptr) {
        curl_share_cleanup(m_share->handle);
    }
    if (m_share->globalInit == CURLE_OK) {
        curl_global_cleanup();
    }
}

HttpClient& HttpClient::shared() {
    // Function-local static: built on first use, thread-safe to start, and destroyed at program
    // exit.
    static HttpClient client;
    return client;
}

namespace {

// The phase and words of a transfer that did not end well, the peer's own where libcurl has them.
void describeFailure(const HttpRequest& request, const Transfer& transfer, CURLcode code,
                     const char* errorBuffer, HttpResult& result) {
    // The checks run from the most specific cause to the most general. The flags set by the
    // Transfer decide the words, and libcurl's code is used only when none of them is set.
    result.phase = result.headReceived ? HttpPhase::Body : HttpPhase::Request;
    if (result.error == HttpError::Cancelled) {
        result.message = "Transfer cancelled";
    } else if (transfer.headTooLong) {
        result.message = "Timed out: the head of the response took more than " +
                         std::to_string(request.headTimeoutMs) + " ms";
    } else if (transfer.tooSlow) {
        result.message = "Too slow: less than " + std::to_string(request.lowSpeedBytesPerSecond) +
                         " bytes a second for " + std::to_string(request.lowSpeedWindowMs) + " ms";
    } else if (result.error == HttpError::TimedOut) {
        long limit = result.headReceived ? request.idleTimeoutMs : request.responseTimeoutMs;
        result.message = "Timed out: no data for " + std::to_string(limit) + " ms";
    } else {
        result.error = classify(code);
        // libcurl's error buffer usually names the host or detail, so it is used before the
        // generic text for the code.
        result.message = errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                : std::string(curl_easy_strerror(code));
    }
}

}  // namespace

HttpResult HttpClient::transfer(const HttpRequest& request, HttpSink& sink) {
    HttpResult result;
    if (m_share->handle == nullptr) {
        result.curlCode = m_share->globalInit != CURLE_OK ? m_share->globalInit : CURLE_FAILED_INIT;
        result.message = curl_easy_strerror(static_cast<CURLcode>(result.curlCode));
        return result;
    }
    EasyHandle easy;
    if (easy.handle == nullptr) {
        result.curlCode = CURLE_FAILED_INIT;
        result.message = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    Transfer transfer(request, sink, result);
    transfer.easy = easy.handle;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    HeaderList headers;
    bool headersOk = true;
    for (const std::string& line : request.headers) {
        headersOk = headersOk && headers.append(line);
    }
    if (request.method == HttpMethod::Post) {
        // An empty "Expect:" stops libcurl sending the header, so the body follows the request at
        // once.
        headersOk = headersOk && headers.append("Expect:");  // no 100-continue round trip
    }

    Options options(easy.handle);
    // Keeps libcurl from using signals, which would be unsafe when transfers run on several
    // threads.
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_ERRORBUFFER, errorBuffer.data());
    options.set(CURLOPT_URL, request.url.c_str());
    // Plain and TLS HTTP only, for the first URL and for every redirect.
    options.set(CURLOPT_PROTOCOLS_STR, kProtocols);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    options.set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    options.set(CURLOPT_MAXREDIRS, kMaxRedirects);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    options.set(CURLOPT_HEADERFUNCTION, headerCallback);
    options.set(CURLOPT_HEADERDATA, &transfer);
    options.set(CURLOPT_WRITEFUNCTION, writeCallback);
    options.set(CURLOPT_WRITEDATA, &transfer);
    options.set(CURLOPT_XFERINFOFUNCTION, progressCallback);
    options.set(CURLOPT_XFERINFODATA, &transfer);
    options.set(CURLOPT_NOPROGRESS, 0L);
    if (!request.userAgent.empty()) {
        options.set(CURLOPT_USERAGENT, request.userAgent.c_str());
    }
    if (!request.useSystemProxy) {
        // An empty proxy string makes libcurl use no proxy, not even one named by the environment.
        options.set(CURLOPT_PROXY, "");
    }
    if (request.relaxedTls) {
        options.set(CURLOPT_SSL_VERIFYPEER, 0L);
        options.set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (request.sharedCookies) {
        options.set(CURLOPT_SHARE, m_share->handle);
        // An empty cookie file turns on libcurl's cookie engine without reading any file, so
        // cookies from the shared jar go out and new ones are kept.
        options.set(CURLOPT_COOKIEFILE, "");
    }
    if (request.method == HttpMethod::Post) {
        options.set(CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until
        // curl_easy_perform returns; it does, since request is held by reference for the whole
        // call.
        options.set(CURLOPT_POSTFIELDS, request.body.data());
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (headers.list != nullptr) {
        options.set(CURLOPT_HTTPHEADER, headers.list);
    }
    if (options.code() != CURLE_OK || !headersOk) {
        // A failed header append has no CURLcode of its own and is reported as out of memory.
        CURLcode code = options.code() != CURLE_OK ? options.code() : CURLE_OUT_OF_MEMORY;
        result.curlCode = code;
        result.message = curl_easy_strerror(code);
        return result;
    }

    CURLcode code = curl_easy_perform(easy.handle);
    if (transfer.failure) {
        std::rethrow_exception(transfer.failure);
    }
    // A transfer can end well with no final head delivered, when every head was skipped or no body
    // came. The head is delivered here, and a sink that refuses it turns success into a write
    // error.
    if (code == CURLE_OK && !result.headReceived && !transfer.deliverHead()) {
        code = CURLE_WRITE_ERROR;
    }
    result.curlCode = code;
    long osErrno = 0;
    if (curl_easy_getinfo(easy.handle, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK) {
        result.osErrno = static_cast<int>(osErrno);
    }
    if (code == CURLE_OK) {
        result.phase = HttpPhase::Done;
        return result;
    }
    // A stop by the sink is reported apart from network failures, so callers such as
    // downloadToFile can use the sink's own error.
    if (transfer.sinkStopped) {
        result.phase = HttpPhase::Sink;
        result.message = "Stopped by the receiver";
        return result;
    }
    describeFailure(request, transfer, code, errorBuffer.data(), result);
    return result;
}

bool HttpClient::setCookie(std::string_view url, std::string_view name, std::string_view value) {
    // Tab, CR, LF or NUL in a name or value would break the tab-separated cookie line built below.
    auto unsafe = [](std::string_view text) {
        return text.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos;
    };
    if (m_share->handle == nullptr || name.empty() || unsafe(name) || unsafe(value)) {
        return false;
    }
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return false;
    }
    std::string host;
    std::string path;
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
            path = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(parsed);
    if (host.empty()) {
        return false;
    }
    std::size_t slash = path.rfind('/');
    // The cookie's path is the URL path up to its last slash: "/a/b/report" gives "/a/b/", and a
    // path without a slash gives "/".
    path = slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);

    EasyHandle easy;
    if (easy.handle == nullptr) {
        return false;
    }
    // Netscape cookie line: host only, not secure, no expiry (a session cookie).
    std::string line =
        host + "\tFALSE\t" + path + "\tFALSE\t0\t" + std::string(name) + "\t" + std::string(value);
    Options options(easy.handle);
    options.set(CURLOPT_NOSIGNAL, 1L);
    // The handle is attached to the share, so the cookie lands in the jar that transfers with
    // sharedCookies use.
    options.set(CURLOPT_SHARE, m_share->handle);
    options.set(CURLOPT_COOKIELIST, line.c_str());
    return options.code() == CURLE_OK;
}

bool StringSink::data(const char* bytes, std::size_t size) {
    m_body.append(bytes, size);
    return true;
}

namespace {

// Receives a 2xx body into a file that takes the target's name only when the body is whole.
class TemporaryFileSink : public HttpSink {
public:
    TemporaryFileSink(const std::string& target, FileMode mode) : m_file(target, mode) {}

    // Refusing a non-2xx head means no file is created and the target stays as it was; the message
    // reads like "HTTP 404 Not Found".
    bool head(const HttpResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            m_error = "HTTP " + std::to_string(head.status);
            if (!head.reason.empty()) {
                m_error += " " + head.reason;
            }
            return false;
        }
        if (!m_file.create()) {
            m_error = m_file.error();
            return false;
        }
        return true;
    }

    bool data(const char* bytes, std::size_t size) override {
        if (!m_file.write(bytes, static_cast<std::int64_t>(size))) {
            m_error = m_file.error();
            return false;
        }
        return true;
    }

    bool commit() {
        if (!m_file.commit()) {
            m_error = m_file.error();
            return false;
        }
        return true;
    }

    const std::string& error() const { return m_error; }

private:
    ReplacingFile m_file;
    std::string m_error;
};

}  // namespace

bool downloadToFile(HttpClient& client, const HttpRequest& request, const std::string& targetPath,
                    HttpResult& result, std::string& error, FileMode mode) {
    TemporaryFileSink sink(targetPath, mode);
    result = client.transfer(request, sink);
    // The sink's error is used only when the sink itself stopped the transfer; every other failure
    // takes the client's message.
    if (!result.done()) {
        error = result.phase == HttpPhase::Sink ? sink.error() : result.message;
        return false;
    }
    // The file takes the target's name only after the whole body arrived without error.
    if (!sink.commit()) {
        error = sink.error();
        return false;
    }
    return true;
}

}  // namespace paginor
