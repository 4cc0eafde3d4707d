/*
 * Opens TCP streams over POSIX sockets and can switch a stream to TLS with OpenSSL.
 * PosixTcpConnector::connect resolves the host and tries each address with connectOne until one
 * connects. It wraps that socket in a PosixTcpStream that owns the descriptor and any TLS objects.
 * Sockets are non-blocking, so connects, reads, writes and the handshake try the call, then block
 * in waitFor for the event it needs, asking the cancel check between slices. Once startTls
 * succeeds, writeAll and readSome go through the TLS session instead of send and recv.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace paginor {
namespace {

std::string errnoText(int number) {
    return std::strerror(number);
}

// Distinct from poll's 1, 0 and -1, so callers can tell a cancellation apart.
constexpr int kCancelled = -2;
// How long a wait goes without asking whether it was cancelled.
constexpr std::chrono::milliseconds kCancelSlice{100};

// Waits for events on fd; 1 ready, 0 timed out, -1 error (errno set), kCancelled.
int waitFor(int fd, short events, std::chrono::milliseconds timeout, const CancelCheck& cancelled) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so EINTR retries and cancel slices never extend it.
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        if (cancelled && cancelled()) {
            return kCancelled;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() < 0) {
            left = std::chrono::milliseconds(0);
        }
        // With a cancel check each poll lasts at most 100 ms, so a 250 ms wait polls 100, 100 and
        // 50 ms, checking for cancellation before each. Without one, a single poll covers the
        // whole time.
        const auto slice = cancelled ? std::min(left, kCancelSlice) : left;
        pollfd entry{fd, events, 0};
        // poll takes an int of milliseconds, so longer waits are clamped to INT_MAX.
        int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(slice.count(), INT_MAX)));
        if (ready > 0) {
            return 1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        // A time-out counts only when the slice was all the time left; an earlier empty slice or
        // an EINTR loops back to check cancellation and poll again.
        if (ready == 0 && slice == left) {
            return 0;
        }
    }
}

// Reads errno for -1, so it must run before anything else can change errno.
std::string waitError(int ready) {
    return ready == kCancelled ? kCancelledText : ready == 0 ? "timed out" : errnoText(errno);
}

// The first error OpenSSL queued on this thread, or fallback.
std::string sslErrorText(const std::string& fallback) {
    // Takes the earliest queued error; any later ones stay in the queue.
    unsigned long code = ERR_get_error();
    if (code == 0) {
        return fallback;
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isNumericAddress(const std::string& host) {
    // Sized for an IPv6 address, the larger of the two; only whether parsing succeeds matters.
    unsigned char raw[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), raw) == 1 ||
           inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

// Owns the socket descriptor and, once TLS starts, the OpenSSL context and session; the destructor
// frees them and closes the descriptor, so copies are deleted to keep one owner.
class PosixTcpStream final : public TcpStream {
public:
    PosixTcpStream(int fd, std::chrono::milliseconds ioTimeout, CancelCheck cancelled,
                   std::string authorities)
        : m_fd(fd),
          m_timeout(ioTimeout),
          m_cancelled(std::move(cancelled)),
          m_authorities(std::move(authorities)) {}
    ~PosixTcpStream() override {
        if (m_ssl != nullptr) {
            // One close_notify without waiting for the peer's; the socket closes anyway.
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_context != nullptr) {
            SSL_CTX_free(m_context);
        }
        close(m_fd);
    }
    PosixTcpStream(const PosixTcpStream&) = delete;
    PosixTcpStream& operator=(const PosixTcpStream&) = delete;

    bool writeAll(std::string_view bytes, std::string& error) override {
        // Each wait gets the full I/O time-out, so a slow peer that keeps taking bytes can stretch
        // the whole write past it.
        while (!bytes.empty()) {
            short wanted = POLLOUT;
            if (m_ssl != nullptr) {
                // Emptying the error queue and errno first lets sslWants tell a bare hang-up from
                // a real failure.
                ERR_clear_error();
                errno = 0;
                int sent =
                    SSL_write(m_ssl, bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
                if (sent > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    continue;
                }
                if (!sslWants(sent, wanted, error)) {
                    return false;
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
                ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    continue;
                }
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                // EAGAIN means the send buffer is full; falling through waits for POLLOUT.
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    error = errnoText(errno);
                    return false;
                }
            }
            // POLLOUT for plain sockets, but TLS may need to read before it can write, and
            // sslWants switches wanted to POLLIN then.
            int ready = waitFor(m_fd, wanted, m_timeout, m_cancelled);
            if (ready != 1) {
                error = waitError(ready);
                return false;
            }
        }
        return true;
    }

    std::int64_t readSome(char* buffer, std::size_t maxBytes, std::string& error) override {
        for (;;) {
            short wanted = POLLIN;
            if (m_ssl != nullptr) {
                ERR_clear_error();
                errno = 0;
                int got = SSL_read(m_ssl, buffer,
                                   static_cast<int>(std::min<std::size_t>(maxBytes, INT_MAX)));
                if (got > 0) {
                    return got;
                }
                int reason = SSL_get_error(m_ssl, got);
                // A peer that hangs up without TLS's closing alert ends the stream all the same.
                if (reason == SSL_ERROR_ZERO_RETURN ||
                    (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)) {
                    return 0;
                }
                if (!sslWants(got, wanted, error)) {
                    return -1;
                }
            } else {
                ssize_t got = recv(m_fd, buffer, maxBytes, 0);
                // 0 from recv is the end of the stream and passes through as such.
                if (got >= 0) {
                    return got;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    error = errnoText(errno);
                    return -1;
                }
            }
            int ready = waitFor(m_fd, wanted, m_timeout, m_cancelled);
            if (ready != 1) {
                error = waitError(ready);
                return -1;
            }
        }
    }

    // The address only, without the port; empty when getsockname or inet_ntop fails. Families
    // other than IPv6 are read as IPv4.
    std::string localAddress() const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        char text[INET6_ADDRSTRLEN] = {};
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return {};
        }
        const void* raw =
            address.ss_family == AF_INET6
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
        return inet_ntop(address.ss_family, raw, text, sizeof text) != nullptr ? text : "";
    }

    bool startTls(const std::string& host, std::string& error) override {
        if (m_ssl != nullptr) {
            error = "TLS is already on";
            return false;
        }
        // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a peer that hangs up must not
        // end the process.
        static std::once_flag once;
        std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
        ERR_clear_error();
        m_context = SSL_CTX_new(TLS_client_method());
        if (m_context == nullptr) {
            error = sslErrorText("no TLS context");
            return false;
        }
        // TLS 1.2 is the lowest version offered, and a peer certificate that fails verification
        // fails the handshake.
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        // An empty m_authorities uses OpenSSL's default store; otherwise the PEM file path is
        // loaded, and it doubles as the reason when no OpenSSL error is queued.
        const bool trusted =
            m_authorities.empty()
                ? SSL_CTX_set_default_verify_paths(m_context) == 1
                : SSL_CTX_load_verify_locations(m_context, m_authorities.c_str(), nullptr) == 1;
        if (!trusted) {
            error = "the trusted certificate authorities cannot be read: " +
                    sslErrorText(m_authorities);
            return false;
        }
        m_ssl = SSL_new(m_context);
        // The session reads and writes the already connected descriptor directly.
        if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) {
            error = sslErrorText("no TLS session");
            return false;
        }
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Refuses wildcards inside a label, such as w*.example.com, while a whole-label * still
        // matches.
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // A numeric host is checked against the certificate's IP addresses and sends no SNI name;
        // a name is checked against the certificate's names and also sent as SNI.
        bool named = isNumericAddress(host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) == 1
                         : SSL_set1_host(m_ssl, host.c_str()) == 1 &&
                               SSL_set_tlsext_host_name(m_ssl, host.c_str()) == 1;
        if (!named) {
            error = "the server name " + host + " cannot be checked";
            return false;
        }
        // Each incomplete SSL_connect tells through sslWants whether to wait for reading or
        // writing, and each wait has the full I/O time-out.
        for (;;) {
            ERR_clear_error();
            errno = 0;
            int done = SSL_connect(m_ssl);
            if (done == 1) {
                break;
            }
            short wanted = POLLIN;
            if (!sslWants(done, wanted, error)) {
                // A rejected certificate shows in the verify result, which then replaces the
                // generic TLS reason.
                long verified = SSL_get_verify_result(m_ssl);
                if (verified != X509_V_OK) {
                    error = std::string("certificate not accepted: ") +
                            X509_verify_cert_error_string(verified);
                }
                return false;
            }
            int ready = waitFor(m_fd, wanted, m_timeout, m_cancelled);
            if (ready != 1) {
                error = waitError(ready);
                return false;
            }
        }
        // A certificate is required and the verification result is read again, so a peer without
        // one is refused; SSL_get1_peer_certificate adds a reference that X509_free drops.
        X509* certificate = SSL_get1_peer_certificate(m_ssl);
        const bool accepted = certificate != nullptr && SSL_get_verify_result(m_ssl) == X509_V_OK;
        X509_free(certificate);
        if (!accepted) {
            error = "certificate not accepted";
            return false;
        }
        return true;
    }

private:
    // After an OpenSSL call that did not finish: true with the event to wait for, or false
    // with the reason.
    bool sslWants(int result, short& wanted, std::string& error) {
        // WANT_READ and WANT_WRITE mean retry once the socket is ready. SYSCALL with an empty
        // queue is an I/O failure in errno, or the peer closing when errno is 0.
        int reason = SSL_get_error(m_ssl, result);
        if (reason == SSL_ERROR_WANT_READ) {
            wanted = POLLIN;
            return true;
        }
        if (reason == SSL_ERROR_WANT_WRITE) {
            wanted = POLLOUT;
            return true;
        }
        if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            error = errno != 0 ? errnoText(errno) : "the server hung up";
            return false;
        }
        error = sslErrorText("TLS error " + std::to_string(reason));
        return false;
    }

    int m_fd;
    // The limit on each single wait, not on a whole call.
    std::chrono::milliseconds m_timeout;
    CancelCheck m_cancelled;
    std::string m_authorities;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

// A non-blocking connect bounded by the time-out; the socket, or -1 with error.
int connectOne(const addrinfo& info, std::chrono::milliseconds timeout,
               const CancelCheck& cancelled, std::string& error) {
    // SOCK_NONBLOCK makes connect return at once; SOCK_CLOEXEC keeps the socket out of child
    // processes.
    int fd =
        socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, info.ai_protocol);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    if (::connect(fd, info.ai_addr, info.ai_addrlen) == 0) {
        return fd;
    }
    // EINPROGRESS and EINTR both leave the connection going on in the background, so both are
    // waited for.
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errnoText(errno);
        close(fd);
        return -1;
    }
    int ready = waitFor(fd, POLLOUT, timeout, cancelled);
    int problem = 0;
    socklen_t size = sizeof problem;
    // Writability only says the attempt ended; SO_ERROR tells whether it failed, e.g. with
    // ECONNREFUSED.
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &size) == 0 && problem == 0) {
        return fd;
    }
    error = ready == 1 ? errnoText(problem) : waitError(ready);
    // Every failure path closes the descriptor before returning -1.
    close(fd);
    return -1;
}

}  // namespace

// Each address gets its own connect time-out, so a name with several unreachable addresses can
// take a multiple of it; error keeps the last address's reason.
std::unique_ptr<TcpStream> PosixTcpConnector::connect(const std::string& host, int port,
                                                      std::string& error) {
    if (port < 1 || port > 65535) {
        error = "invalid port " + std::to_string(port);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG returns only the families the machine has addresses configured for.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    // The port goes in as a decimal service string; getaddrinfo returns 0 on success.
    int looked = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked != 0) {
        error = gai_strerror(looked);
        return nullptr;
    }
    // The reason reported when the lookup yields no entries.
    error = "no address";
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        int fd = connectOne(*entry, m_timeouts.connect, m_cancelled, error);
        if (fd >= 0) {
            freeaddrinfo(found);
            // The stream gets the I/O time-out, the same cancel check and a copy of the trusted
            // authorities.
            return std::make_unique<PosixTcpStream>(fd, m_timeouts.io, m_cancelled, m_authorities);
        }
        // A cancellation stops the loop instead of trying the next address.
        if (error == kCancelledText) {
            break;
        }
    }
    freeaddrinfo(found);
    return nullptr;
}

std::string localHostName() {
    char name[256] = {};
    // One byte short of the buffer, so the final zero stays even when gethostname truncates a name
    // without terminating it.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace paginor
