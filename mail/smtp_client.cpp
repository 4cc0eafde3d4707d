/*
 * Runs one SMTP session over a TcpStream as two state machines of on* handlers. Connect goes from
 * the greeting through HELO, or through EHLO, an optional STARTTLS with a second EHLO and AUTH
 * LOGIN, until it reaches Connected or Failed. Send checks the envelope addresses, composes the
 * message and then runs MAIL FROM, RCPT TO, DATA and the content. Each handler writes one command
 * through sendCommand and judges the answer through CheckReply, which reads a whole reply and
 * compares its code with the kExpected entry for a SmtpReplyKind. Bytes read past a reply wait in
 * m_pending for the next one, and each failure leaves its reason in m_errorText.
 */
#include "mail/smtp_client.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "mail/base64.h"

namespace paginor {
namespace {

// One reply code a step waits for, and the text its error message gives when another code comes.
struct ExpectedReply {
    int code;
    const char* text;
};

// CheckReply indexes this by SmtpReplyKind, so the entries must stay in the enum's order: Generic
// 0 is 250, Ready 1 is 220, and so on.
constexpr std::array<ExpectedReply, 6> kExpected = {{
    {250, "SMTP server error"},
    {220, "SMTP server not available"},
    {354, "SMTP server not ready for data"},
    {221, "SMTP server didn't terminate session"},
    {334, "SMTP server do not require username/password"},
    {235, "Authentication failed"},
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code that every line of a whole reply carries, or 0.
int replyCode(std::string_view reply) {
    // Each line must start with three digits followed by nothing, a space or a hyphen, and all
    // lines must carry the same code. "250-a\r\n250 b\r\n" gives 250, while "250-a\r\n550 b\r\n"
    // or a line such as "25x" gives 0, which no expected code equals.
    int code = 0;
    while (!reply.empty()) {
        std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        bool shaped = line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) &&
                      isDigit(line[2]) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        int lineCode = shaped ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
        if (lineCode == 0 || (code != 0 && lineCode != code)) {
            return 0;
        }
        code = lineCode;
        // A final "\n" leaves an empty view, so a trailing line end adds no empty line to check.
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
    }
    return code;
}

// A line that a reply goes on after: "ddd-".
bool continues(std::string_view line) {
    // readReply uses this to tell a middle line of a multi-line reply from its last one; a line
    // too short or not digit-shaped counts as a last line.
    return line.size() >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
           line[3] == '-';
}

// Only controls and angle brackets matter to the envelope: they would end the path or the
// command, so that the rest of the text became commands of its own.
bool envelopeSafe(std::string_view address) {
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

// Replaces each control byte with '?' so an address quoted in an error text stays on one printable
// line.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        shown += u < 0x20 || u == 0x7F ? '?' : c;
    }
    return shown;
}

// Whether an EHLO reply lists the keyword among the server's extensions.
bool offersExtension(std::string_view reply, std::string_view keyword) {
    while (!reply.empty()) {
        std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        // Lines shorter than "250-" carry no keyword.
        if (line.size() < 4) {
            continue;
        }
        // Drops the code and its separator, so "250-STARTTLS\r" leaves "STARTTLS\r", and the word
        // ends at the first space or CR.
        line.remove_prefix(4);
        std::size_t stop = line.find_first_of(" \r");
        std::string_view word = line.substr(0, stop);
        if (word.size() == keyword.size() &&
            std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
                // Only the reply's letters are raised to upper case, so the keyword must be passed
                // in upper case; "starttls" in the reply then matches "STARTTLS".
                return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
            })) {
            return true;
        }
    }
    return false;
}

// Accepts up to kMaxHostNameBytes of letters, digits, '-' and '.', not starting with '-' or '.';
// otherwise greetingName uses an address literal.
bool validHostName(std::string_view name) {
    if (name.empty() || name.size() > CSMTP::kMaxHostNameBytes || name.front() == '-' ||
        name.front() == '.') {
        return false;
    }
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !isDigit(c) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

CSMTP::CSMTP(std::string server, int port, TcpConnector* connector)
    : m_port(port), m_server(std::move(server)), m_connector(connector) {
    // Without an injected connector the client creates and owns one; m_connector then points into
    // m_ownConnector, which lives as long as the client.
    if (m_connector == nullptr) {
        m_ownConnector = std::make_unique<PosixTcpConnector>();
        m_connector = m_ownConnector.get();
    }
}

CSMTP::~CSMTP() {
    // Sends QUIT only when still connected; the result is dropped.
    Disconnect();
}

std::string CSMTP::PrepareBody(std::string_view body) {
    std::string prepared;
    // Reserves about one extra byte per 64 for the added dots.
    prepared.reserve(body.size() + body.size() / 64 + 1);
    bool lineStart = true;
    for (char c : body) {
        // The first character counts as a line start, so ".x\n.y" becomes "..x\n..y".
        if (lineStart && c == '.') {
            prepared += '.';
        }
        prepared += c;
        // Only '\n' starts a new line, so a dot after a bare '\r' is left alone.
        lineStart = c == '\n';
    }
    return prepared;
}

void CSMTP::closeSocket() {
    // Dropping m_pending keeps bytes of an old connection from being read as the start of the next
    // session's replies.
    m_socket.reset();
    m_pending.clear();
    m_secured = false;
}

bool CSMTP::sendCommand(std::string_view command) {
    std::string reason;
    if (m_socket == nullptr || !m_socket->writeAll(command, reason)) {
        // A null socket means Connect has not opened one, or closeSocket has dropped it.
        m_errorText = "Socket Error: " + (m_socket == nullptr ? std::string("not open") : reason);
        return false;
    }
    return true;
}

// Reads up to the reply's last line. An end of stream before it leaves the partial text in reply
// and answers true, so that the reply matches no code.
bool CSMTP::readReply(std::string& reply) {
    reply.clear();
    std::array<char, 4096> buffer{};
    for (;;) {
        std::size_t end;
        // Takes whole lines from m_pending and stops after the first line that doesn't continue;
        // anything after it stays in m_pending for the next reply.
        while ((end = m_pending.find('\n')) != std::string::npos) {
            std::string_view line(m_pending.data(), end);
            bool more = continues(line);
            reply.append(m_pending, 0, end + 1);
            m_pending.erase(0, end + 1);
            if (!more) {
                return true;
            }
        }
        // Counts the reply so far plus the unfinished line, so a server that never ends its reply
        // or its line stops here once past kMaxReplyBytes, at most one 4096-byte read beyond it.
        if (reply.size() + m_pending.size() > kMaxReplyBytes) {
            m_errorText = "Socket Error: the server's reply is longer than " +
                          std::to_string(kMaxReplyBytes) + " bytes";
            return false;
        }
        std::string reason;
        std::int64_t got = m_socket->readSome(buffer.data(), buffer.size(), reason);
        if (got < 0) {
            m_errorText = "Socket Error: " + reason;
            return false;
        }
        // The '\0' marker makes CheckReply score the reply as code 0, and CheckReply removes it
        // again before quoting the text.
        if (got == 0) {
            reply += m_pending;
            m_pending.clear();
            // A last line without its line end is not a whole reply.
            reply += '\0';
            return true;
        }
        m_pending.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

bool CSMTP::CheckReply(SmtpReplyKind kind) {
    std::string reply;
    if (m_socket == nullptr || !readReply(reply)) {
        if (m_socket == nullptr) {
            m_errorText = "Socket Error: not open";
        }
        return false;
    }
    const ExpectedReply& expected = kExpected[static_cast<std::size_t>(kind)];
    // A reply cut off by end of stream counts as code 0 even when its lines are well formed.
    int code = !reply.empty() && reply.back() == '\0' ? 0 : replyCode(reply);
    if (code == expected.code) {
        m_reply = std::move(reply);
        return true;
    }
    // On a mismatch the quoted text loses the marker and trailing whitespace and keeps at most
    // kMaxQuotedReplyBytes. For example, "550 no such user\r\n" where 250 is awaited gives
    // "550:SMTP server error, More Information: 550 no such user".
    if (!reply.empty() && reply.back() == '\0') {
        reply.pop_back();
    }
    std::size_t last = reply.find_last_not_of(" \t\r\n\v\f");
    reply.resize(last == std::string::npos ? 0 : last + 1);
    if (reply.size() > kMaxQuotedReplyBytes) {
        reply.resize(kMaxQuotedReplyBytes);
    }
    // Set only on a mismatch, so after a success it still holds the last failing code, or 0.
    m_lastReplyCode = code;
    m_errorText = std::to_string(code) + ":" + expected.text + ", More Information: " + reply;
    return false;
}

std::string CSMTP::greetingName() const {
    std::string name = localHostName();
    if (validHostName(name)) {
        return name;
    }
    std::string address = m_socket->localAddress();
    // When the local name isn't usable, the greeting uses the socket's local address in brackets,
    // with an "IPv6:" tag for addresses that contain a colon.
    return address.find(':') != std::string::npos ? "[IPv6:" + address + "]" : "[" + address + "]";
}

SmtpState CSMTP::onGreeting() {
    // Replaces the reply's own error text with a plainer one.
    if (!CheckReply(Ready)) {
        m_errorText = "Server didn't respond.";
        return SmtpState::Failed;
    }
    m_hostName = greetingName();
    // Without authentication the session greets with HELO and never looks for STARTTLS.
    if (!m_authenticate) {
        return SmtpState::Helo;
    }
    if (m_userName.empty()) {
        m_errorText = "Username should not be empty";
        return SmtpState::Failed;
    }
    return SmtpState::Ehlo;
}

SmtpState CSMTP::onEhlo() {
    if (!sendCommand("EHLO " + m_hostName + "\r\n") || !CheckReply(Generic)) {
        return SmtpState::Failed;
    }
    // m_secured keeps the second EHLO from leading back to STARTTLS. A server that doesn't offer
    // STARTTLS goes straight to AUTH LOGIN without TLS.
    return !m_secured && offersExtension(m_reply, "STARTTLS") ? SmtpState::StartTls
                                                              : SmtpState::AuthLogin;
}

// Once offered, TLS is required: every failure ends the session before the password is sent.
SmtpState CSMTP::onStartTls() {
    if (!sendCommand("STARTTLS\r\n")) {
        return SmtpState::Failed;
    }
    if (!CheckReply(Ready)) {
        m_errorText = "The server " + m_server + " refused STARTTLS: " + m_errorText;
        return SmtpState::Failed;
    }
    // Bytes sent in clear after the reply would pass for the server's words inside TLS.
    if (!m_pending.empty()) {
        m_errorText = "The server " + m_server + " sent data before TLS began";
        return SmtpState::Failed;
    }
    std::string reason;
    if (!m_socket->startTls(m_server, reason)) {
        m_errorText = "TLS with the server " + m_server + " failed: " + reason;
        return SmtpState::Failed;
    }
    // Greets again over TLS, so m_reply then holds the extension list sent inside it.
    m_secured = true;
    return SmtpState::Ehlo;
}

SmtpState CSMTP::onAuthLogin() {
    if (!sendCommand("AUTH LOGIN\r\n")) {
        return SmtpState::Failed;
    }
    // A server without AUTH LOGIN still takes the mail after HELO, as without authentication.
    return CheckReply(AuthContinue) ? SmtpState::AuthUser : SmtpState::Helo;
}

SmtpState CSMTP::onAuthUser() {
    // The username and the password each go as one base64 line that answers a 334 prompt.
    return sendCommand(CBase64().Encode(m_userName) + "\r\n") && CheckReply(AuthContinue)
               ? SmtpState::AuthPass
               : SmtpState::Failed;
}

SmtpState CSMTP::onAuthPass() {
    return sendCommand(CBase64().Encode(m_password) + "\r\n") && CheckReply(AuthSuccess)
               ? SmtpState::Connected
               : SmtpState::Failed;
}

SmtpState CSMTP::onHelo() {
    return sendCommand("HELO " + m_hostName + "\r\n") && CheckReply(Generic) ? SmtpState::Connected
                                                                             : SmtpState::Failed;
}

bool CSMTP::Connect(const std::string& userName, const std::string& password, bool authenticate) {
    // A second Connect while connected returns true without looking at the new credentials or
    // flag.
    if (m_connected) {
        return true;
    }
    std::string reason;
    m_socket = m_connector->connect(m_server, m_port, reason);
    if (m_socket == nullptr) {
        m_errorText = "Unable to connect to server " + m_server + ":" + std::to_string(m_port) +
                      " (" + reason + ")";
        return false;
    }
    m_pending.clear();
    m_secured = false;
    m_authenticate = authenticate;
    // Credentials are kept only while the handshake runs, and only when authenticating.
    m_userName = authenticate ? userName : std::string();
    m_password = authenticate ? password : std::string();
    SmtpState state = SmtpState::Greeting;
    // Each handler returns the next state; the loop ends only on Connected or Failed, and an
    // unexpected state fails.
    while (state != SmtpState::Connected && state != SmtpState::Failed) {
        switch (state) {
            case SmtpState::Greeting:
                state = onGreeting();
                break;
            case SmtpState::Ehlo:
                state = onEhlo();
                break;
            case SmtpState::StartTls:
                state = onStartTls();
                break;
            case SmtpState::AuthLogin:
                state = onAuthLogin();
                break;
            case SmtpState::AuthUser:
                state = onAuthUser();
                break;
            case SmtpState::AuthPass:
                state = onAuthPass();
                break;
            case SmtpState::Helo:
                state = onHelo();
                break;
            default:
                state = SmtpState::Failed;
                break;
        }
    }
    // Overwrites the stored characters with zeros before clearing them, on success and failure
    // alike.
    m_userName.assign(m_userName.size(), '\0');
    m_password.assign(m_password.size(), '\0');
    m_userName.clear();
    m_password.clear();
    m_connected = state == SmtpState::Connected;
    if (!m_connected) {
        // A failed handshake drops the socket, so the next Connect opens a fresh one.
        closeSocket();
    }
    return m_connected;
}

bool CSMTP::Send(CMailMessage& message) {
    if (!m_connected) {
        m_errorText = "Must be connected";
        return false;
    }
    // Composition runs first, so a message with a bad address or no To recipient sends no command.
    return ComposeMessage(message) && DeliverMessage(message);
}

bool CSMTP::ComposeMessage(CMailMessage& message) {
    // Only To recipients count here, so a message with only Cc or Bcc recipients is refused.
    if (message.GetRecipientCount(To) == 0) {
        m_errorText = "No Recipients";
        return false;
    }
    std::string address = message.from();
    std::string name;
    bool safe = envelopeSafe(address);
    // Checks From and then every To through Bcc recipient. On the first failure, address still
    // holds the rejected one, which the error quotes through printable.
    for (int kind = To; safe && kind <= Bcc; ++kind) {
        for (int i = 0; safe && message.GetRecipient(address, name, i, kind); ++i) {
            safe = envelopeSafe(address);
        }
    }
    if (!safe) {
        m_errorText = "Invalid Email Address: " + printable(address);
        return false;
    }
    std::string error;
    // Compose fills the header and body that onContent sends.
    if (!message.Compose(error)) {
        m_errorText = error;
        return false;
    }
    return true;
}

SmtpState CSMTP::onMailFrom(const CMailMessage& message) {
    return sendCommand("MAIL FROM:<" + message.from() + ">\r\n") && CheckReply(Generic)
               ? SmtpState::RcptTo
               : SmtpState::Failed;
}

SmtpState CSMTP::onRcptTo(const CMailMessage& message) {
    std::string address;
    std::string name;
    for (int kind = To; kind <= Bcc; ++kind) {
        for (int i = 0; message.GetRecipient(address, name, i, kind); ++i) {
            // Every recipient kind goes into the envelope, Bcc included, and the first refused
            // recipient fails the whole delivery.
            if (!sendCommand("RCPT TO:<" + address + ">\r\n") || !CheckReply(Generic)) {
                return SmtpState::Failed;
            }
        }
    }
    return SmtpState::Data;
}

SmtpState CSMTP::onData() {
    return sendCommand("DATA\r\n") && CheckReply(StartData) ? SmtpState::Content
                                                            : SmtpState::Failed;
}

SmtpState CSMTP::onContent(const CMailMessage& message) {
    // Header and body are dot-stuffed separately, each starting at a line start, and "\r\n.\r\n"
    // then ends the data.
    if (!sendCommand(PrepareBody(message.header())) || !sendCommand(PrepareBody(message.body())) ||
        !sendCommand("\r\n.\r\n")) {
        return SmtpState::Failed;
    }
    // Set before the final reply is read, so contentSent true with a failed delivery means every
    // byte went out and only the server's confirmation was missing or refused.
    m_contentSent = true;
    return CheckReply(Generic) ? SmtpState::Done : SmtpState::Failed;
}

bool CSMTP::DeliverMessage(CMailMessage& message) {
    // Checked again because subclasses can call this protected method directly.
    if (!m_connected) {
        m_errorText = "Must be connected";
        return false;
    }
    // Reset for each delivery so it reflects only this message.
    m_contentSent = false;
    SmtpState state = SmtpState::MailFrom;
    while (state != SmtpState::Done && state != SmtpState::Failed) {
        switch (state) {
            case SmtpState::MailFrom:
                state = onMailFrom(message);
                break;
            case SmtpState::RcptTo:
                state = onRcptTo(message);
                break;
            case SmtpState::Data:
                state = onData();
                break;
            case SmtpState::Content:
                state = onContent(message);
                break;
            default:
                state = SmtpState::Failed;
                break;
        }
    }
    return state == SmtpState::Done;
}

bool CSMTP::Disconnect() {
    if (!m_connected) {
        return true;
    }
    // The socket is closed and the client marked disconnected even when QUIT or its 221 reply
    // fails; the result reports only the server's answer.
    bool closed = sendCommand("QUIT\r\n") && CheckReply(Closing);
    closeSocket();
    m_connected = false;
    return closed;
}

}  // namespace paginor
