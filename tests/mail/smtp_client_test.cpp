/*
 * Tests the SMTP client CSMTP against two kinds of local server. A scripted one answers with fixed
 * replies in order and records every byte it receives. A real one, plain or with STARTTLS, records
 * each delivered message. Scripted cases pin the exact command transcript and error text for
 * refused greetings, the authentication paths, malformed or oversized replies, refused recipients
 * and timeouts. Real-server cases check the login, envelope, TLS use and stored content.
 * ScriptedSmtp owns the folder, server, connector and client, and its transcript() must come last
 * because it ends the session. PrepareBody's dot-stuffing is also checked on its own.
 */
#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include "mail/base64.h"
#include "tests/mail/mail_test_support.h"

namespace paginor {
namespace {

// Builds the JSON array the scripted server reads. CR and LF become backslash-r and backslash-n
// escapes, quotes and backslashes get a backslash in front, and every entry after the first is
// preceded by a comma, since the text is then longer than the opening '['. For example, {"a",
// "b\r\n"} gives ["a","b\r\n"] with the escapes spelled out.
std::string json(const std::vector<std::string>& replies) {
    std::string text = "[";
    for (const std::string& reply : replies) {
        text += text.size() > 1 ? ",\"" : "\"";
        for (char c : reply) {
            text += c == '\r'               ? std::string("\\r")
                    : c == '\n'             ? std::string("\\n")
                    : c == '"' || c == '\\' ? std::string("\\") + c
                                            : std::string(1, c);
        }
        text += "\"";
    }
    return text + "]";
}

// One session against the scripted server; transcript() is every byte the client sent.
class ScriptedSmtp {
public:
    // Starts the scripted server on a transcript file and builds the client for its port without
    // connecting. The first timeout is fixed at ten seconds, and io is passed as the second; the
    // timeout tests cut io to 200 ms.
    explicit ScriptedSmtp(const std::vector<std::string>& replies,
                          std::chrono::milliseconds io = std::chrono::milliseconds(10000))
        : m_connector(TcpTimeouts{std::chrono::milliseconds(10000), io}) {
        m_started = m_server.start({"scripted", m_folder.path() + "/transcript", json(replies)});
        m_client = std::make_unique<CSMTP>("127.0.0.1", m_server.port(), &m_connector);
    }
    bool started() const { return m_started; }
    CSMTP& client() { return *m_client; }
    // Destroys the client first, which ends the session (a connected client's QUIT shows up in the
    // expected transcripts). It then stops the server so the transcript file is complete. The
    // client is gone afterwards, so this call must come last.
    std::string transcript() {
        m_client.reset();
        m_server.stop();
        return readFile(m_folder.path() + "/transcript");
    }

private:
    TempFolder m_folder;
    SmtpTestServer m_server;
    PosixTcpConnector m_connector;
    bool m_started = false;
    std::unique_ptr<CSMTP> m_client;
};

// The body has a line that is just '.' and one that starts with '.', so dot-stuffing shows in the
// transcript. One To and one Bcc recipient check that Bcc addresses also reach the envelope.
std::unique_ptr<CMIMEMessage> simpleMessage() {
    auto message = std::make_unique<CMIMEMessage>();
    message->setFrom("me@example.org");
    message->setSubject("Report");
    message->setBody("Hi\r\n.\r\n.dot");
    message->AddRecipient("a@example.org", "", To);
    message->AddRecipient("b@example.org", "", Bcc);
    return message;
}

// The client greets with the local host name. Expected transcripts use EHLO only where
// authentication was asked for, and HELO otherwise.
const std::string kHelo = "HELO " + localHostName() + "\r\n";
const std::string kEhlo = "EHLO " + localHostName() + "\r\n";

// Replies follow the command order.
TEST(SmtpClientTest, SendsTheCommandsInOrderWithTheStuffedBody) {
    ScriptedSmtp smtp({"220 ready\r\n", "250 hello\r\n", "250 sender\r\n", "250 to a\r\n",
                       "250 to b\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
    ASSERT_TRUE(smtp.started());
    auto message = simpleMessage();
    ASSERT_TRUE(smtp.client().Connect("", "", false));
    ASSERT_TRUE(smtp.client().Send(*message)) << smtp.client().GetErrorText();
    EXPECT_TRUE(smtp.client().Disconnect());
    EXPECT_EQ(smtp.client().GetErrorText(), "OK");
    // The message body keeps the raw dots, so stuffing happens only on the wire.
    EXPECT_NE(message->body().find("\r\nHi\r\n.\r\n.dot\r\n"), std::string::npos);
    // The transcript is the exact byte stream: HELO, MAIL, one RCPT each for the To and Bcc
    // recipients, DATA, the header plus the stuffed body, the end marker, and QUIT from
    // Disconnect.
    EXPECT_EQ(smtp.transcript(), kHelo +
                                     "MAIL FROM:<me@example.org>\r\n"
                                     "RCPT TO:<a@example.org>\r\n"
                                     "RCPT TO:<b@example.org>\r\n"
                                     "DATA\r\n" +
                                     message->header() + CSMTP::PrepareBody(message->body()) +
                                     "\r\n.\r\nQUIT\r\n");
}

// One connection attempt: the replies for the scripted server, whether to authenticate, the
// password, and the expected result, error text and transcript.
struct ConnectCase {
    std::string name;
    std::vector<std::string> replies;
    bool authenticate;
    std::string password;
    bool connected;
    std::string errorText;
    std::string transcript;
};

TEST(SmtpClientTest, ConnectsThroughEachRoad) {
    // The expected AUTH LOGIN lines are the base64 of the user name and password, each ended by
    // CRLF.
    const std::string user = CBase64().Encode(std::string("alice")) + "\r\n";
    const std::string pass = CBase64().Encode(std::string("secret")) + "\r\n";
    // A greeting other than 220 sends nothing. A multi-line greeting must be read even when it
    // arrives a byte at a time. A 502 to AUTH LOGIN falls back to HELO and still connects, keeping
    // that reply as error text. A 535 after the password fails. STARTTLS, listed in EHLO in either
    // case, must be accepted before AUTH, and bytes that follow its 220 end the session. A closed
    // socket, a four-digit code or mixed codes in one reply fail with code 0.
    const ConnectCase cases[] = {
        {"greeting refused", {"554 go away\r\n"}, false, "", false, "Server didn't respond.", ""},
        {"multi-line greeting in single bytes",
         {"@bytes:220-first\r\n220 second\r\n", "250 hello\r\n", "221 bye\r\n"},
         false,
         "",
         true,
         "OK",
         kHelo + "QUIT\r\n"},
        {"AUTH LOGIN refused falls back to HELO",
         {"220 ready\r\n", "250-x\r\n250 AUTH PLAIN\r\n", "502 5.5.1 not here\r\n", "250 ok\r\n",
          "221 bye\r\n"},
         true,
         "secret",
         true,
         "502:SMTP server do not require username/password, More Information: 502 5.5.1 not here",
         kEhlo + "AUTH LOGIN\r\n" + kHelo + "QUIT\r\n"},
        {"wrong password",
         {"220 ready\r\n", "250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
          "535 5.7.8 bad credentials\r\n"},
         true,
         "secret",
         false,
         "535:Authentication failed, More Information: 535 5.7.8 bad credentials",
         kEhlo + "AUTH LOGIN\r\n" + user + pass},
        {"authenticated",
         {"220 ready\r\n", "250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
          "235 ok\r\n", "221 bye\r\n"},
         true,
         "secret",
         true,
         "OK",
         kEhlo + "AUTH LOGIN\r\n" + user + pass + "QUIT\r\n"},
        {"STARTTLS offered but refused",
         {"220 ready\r\n", "250-hi\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n",
          "454 4.7.0 TLS not available\r\n", "221 bye\r\n"},
         true,
         "secret",
         false,
         "The server 127.0.0.1 refused STARTTLS: 454:SMTP server not available, More Information: "
         "454 4.7.0 TLS not available",
         kEhlo + "STARTTLS\r\n"},
        {"bytes in clear after the STARTTLS reply",
         {"220 ready\r\n", "250-hi\r\n250 starttls\r\n", "220 go ahead\r\n250 forged\r\n"},
         true,
         "secret",
         false,
         "The server 127.0.0.1 sent data before TLS began",
         kEhlo + "STARTTLS\r\n"},
        {"closed after the greeting",
         {"220 ready\r\n", "@close"},
         false,
         "",
         false,
         "0:SMTP server error, More Information: ",
         kHelo},
        {"a code of four digits",
         {"220 ready\r\n", "2500 odd\r\n"},
         false,
         "",
         false,
         "0:SMTP server error, More Information: 2500 odd",
         kHelo},
        {"codes that disagree",
         {"220 ready\r\n", "250-a\r\n550 b\r\n"},
         false,
         "",
         false,
         "0:SMTP server error, More Information: 250-a\r\n550 b",
         kHelo},
    };
    for (const ConnectCase& c : cases) {
        // Each case runs on a fresh scripted server, and connected() must agree with what Connect
        // returned.
        ScriptedSmtp smtp(c.replies);
        ASSERT_TRUE(smtp.started());
        EXPECT_EQ(smtp.client().Connect("alice", c.password, c.authenticate), c.connected)
            << c.name;
        EXPECT_EQ(smtp.client().connected(), c.connected) << c.name;
        EXPECT_EQ(smtp.client().GetErrorText(), c.errorText) << c.name;
        EXPECT_EQ(smtp.transcript(), c.transcript) << c.name;
    }
}

TEST(SmtpClientTest, EmptyUserNameIsRefusedBeforeEhlo) {
    ScriptedSmtp smtp({"220 ready\r\n"});
    // With authentication asked and no user name, Connect fails before sending anything, so even
    // EHLO is absent.
    EXPECT_FALSE(smtp.client().Connect("", "secret", true));
    EXPECT_EQ(smtp.client().GetErrorText(), "Username should not be empty");
    EXPECT_EQ(smtp.transcript(), "");
}

TEST(SmtpClientTest, FirstRefusedRecipientEndsTheDelivery) {
    // The 550 answers the second RCPT. Delivery stops there without DATA, the session stays
    // connected with lastReplyCode 550, and the QUIT comes from transcript() tearing the client
    // down.
    ScriptedSmtp smtp({"220 ready\r\n", "250 hello\r\n", "250 sender\r\n", "250 to a\r\n",
                       "550 5.7.1 Relaying denied\r\n", "221 bye\r\n"});
    auto message = simpleMessage();
    ASSERT_TRUE(smtp.client().Connect("", "", false));
    EXPECT_FALSE(smtp.client().Send(*message));
    EXPECT_EQ(smtp.client().GetErrorText(),
              "550:SMTP server error, More Information: 550 5.7.1 Relaying denied");
    EXPECT_EQ(smtp.client().lastReplyCode(), 550);
    EXPECT_TRUE(smtp.client().connected());
    EXPECT_EQ(smtp.transcript(), kHelo +
                                     "MAIL FROM:<me@example.org>\r\n"
                                     "RCPT TO:<a@example.org>\r\n"
                                     "RCPT TO:<b@example.org>\r\nQUIT\r\n");
}

// Send refuses a message before MAIL FROM when it has only a Cc recipient, or when an address
// holds CR or LF, which would end the command line and start another. The error shows those two
// bytes as '?'.
TEST(SmtpClientTest, RefusesMessagesItMustNotSend) {
    struct Case {
        std::string name;
        std::string from;
        std::string to;
        std::string cc;
        std::string errorText;
    };
    const Case cases[] = {
        {"only Cc", "me@x.org", "", "c@x.org", "No Recipients"},
        {"line break in a recipient", "me@x.org", "a@x.org>\r\nRCPT TO: <evil@x.org", "",
         "Invalid Email Address: a@x.org>??RCPT TO: <evil@x.org"},
        {"line break in the sender", "me@x.org\r\nDATA", "a@x.org", "",
         "Invalid Email Address: me@x.org??DATA"},
    };
    for (const Case& c : cases) {
        ScriptedSmtp smtp({"220 ready\r\n", "250 hello\r\n", "221 bye\r\n"});
        CMIMEMessage message;
        message.setFrom(c.from);
        if (!c.to.empty()) {
            message.AddRecipient(c.to, "", To);
        }
        if (!c.cc.empty()) {
            message.AddRecipient(c.cc, "", Cc);
        }
        ASSERT_TRUE(smtp.client().Connect("", "", false));
        EXPECT_FALSE(smtp.client().Send(message)) << c.name;
        EXPECT_EQ(smtp.client().GetErrorText(), c.errorText) << c.name;
        // Only HELO and QUIT were sent; nothing of the refused message left.
        EXPECT_EQ(smtp.transcript(), kHelo + "QUIT\r\n") << c.name;
    }
}

TEST(SmtpClientTest, WithoutAConnectionNothingIsSent) {
    // This client is never connected: Disconnect still reports success, Send fails, and the server
    // name and port are kept as given.
    CSMTP client("127.0.0.1", 1);
    CMIMEMessage message;
    EXPECT_TRUE(client.Disconnect());
    EXPECT_FALSE(client.Send(message));
    EXPECT_EQ(client.GetErrorText(), "Must be connected");
    EXPECT_EQ(client.GetServerName(), "127.0.0.1");
    EXPECT_EQ(client.GetPort(), 1);
}

TEST(SmtpClientTest, ARefusedConnectionNamesServerPortAndReason) {
    TempFolder folder;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"scripted", folder.path() + "/t", "[\"@close\"]"}));
    // The port of a server that has just stopped is closed, so the connection is refused, and the
    // error names the host, the port and the system's reason.
    int port = server.port();
    server.stop();
    CSMTP client("127.0.0.1", port);
    EXPECT_FALSE(client.Connect("", "", false));
    EXPECT_EQ(client.GetErrorText(), "Unable to connect to server 127.0.0.1:" +
                                         std::to_string(port) + " (Connection refused)");
}

TEST(SmtpClientTest, ASilentServerTimesOut) {
    // The server stalls after its greeting. With a 200 ms io timeout, the wait for the HELO reply
    // fails, and the client ends up disconnected.
    ScriptedSmtp smtp({"220 ready\r\n", "@stall"}, std::chrono::milliseconds(200));
    EXPECT_FALSE(smtp.client().Connect("", "", false));
    EXPECT_EQ(smtp.client().GetErrorText(), "Socket Error: timed out");
    EXPECT_FALSE(smtp.client().connected());
}

TEST(SmtpClientTest, AServerThatStopsReadingDuringDataTimesOut) {
    TempFolder folder;
    // A 16 MiB attachment is sent to a server that stops reading after 354. The write cannot
    // finish into buffers, so DATA must time out after 200 ms instead of blocking.
    std::string path = folder.file("big.bin", std::string(16 * 1024 * 1024, 'z'));
    ScriptedSmtp smtp(
        {"220 ready\r\n", "250 hello\r\n", "250 sender\r\n", "250 to\r\n", "354 go\r\n", "@noread"},
        std::chrono::milliseconds(200));
    CMIMEMessage message;
    message.setFrom("me@x.org");
    message.AddRecipient("a@x.org", "", To);
    message.AddPart(path, AppOctetStream, "", 4, true);
    ASSERT_TRUE(smtp.client().Connect("", "", false));
    EXPECT_FALSE(smtp.client().Send(message));
    EXPECT_EQ(smtp.client().GetErrorText(), "Socket Error: timed out");
}

TEST(SmtpClientTest, AnOverlongReplyIsRefused) {
    // A reply one byte over kMaxReplyBytes, with no line end, is refused. The error gives the
    // limit as 65536.
    ScriptedSmtp smtp({"220 ready\r\n", std::string(CSMTP::kMaxReplyBytes + 1, 'x')});
    EXPECT_FALSE(smtp.client().Connect("", "", false));
    EXPECT_EQ(smtp.client().GetErrorText(),
              "Socket Error: the server's reply is longer than 65536 bytes");
}

TEST(SmtpClientTest, QuotesAtMost1024BytesOfAReply) {
    // A reply line of 2006 bytes is quoted only up to 1024 bytes: '550 ' plus 1020 'y'.
    ScriptedSmtp smtp({"220 ready\r\n", "550 " + std::string(2000, 'y') + "\r\n"});
    EXPECT_FALSE(smtp.client().Connect("", "", false));
    EXPECT_EQ(smtp.client().GetErrorText(),
              "550:SMTP server error, More Information: 550 " + std::string(1020, 'y'));
}

// Every line starting with '.' gets a second '.' in front, including the first line and a line of
// just '.'. A dot inside a line is left alone, and an empty body stays empty.
TEST(SmtpClientTest, StuffsEveryLineThatBeginsWithADot) {
    const std::pair<std::string, std::string> cases[] = {
        {".", ".."},
        {".a\r\nb\r\n.\r\n", "..a\r\nb\r\n..\r\n"},
        {"a.b\r\n", "a.b\r\n"},
        {"", ""},
    };
    for (const auto& [body, prepared] : cases) {
        EXPECT_EQ(CSMTP::PrepareBody(body), prepared) << body;
    }
}

// aiosmtpd, a real server: its multi-line EHLO reply, AUTH LOGIN and the content it receives.
class RealSmtpTest : public ::testing::Test {
protected:
    // Each test gets a fresh real server in its own folder, so received messages are numbered from
    // 1.
    void SetUp() override { ASSERT_TRUE(m_server.start({"real", m_folder.path()})); }
    void TearDown() override { m_server.stop(); }
    std::string received(const std::string& name) { return readFile(m_folder.path() + "/" + name); }

    TempFolder m_folder;
    SmtpTestServer m_server;
};

TEST_F(RealSmtpTest, DeliversWithAndWithoutAuthentication) {
    // Two sessions share one server. The first logs in and becomes message 1; the second does not
    // and becomes 2, with an empty login record. The stored content is the header and unstuffed
    // body plus the final CRLF, so the server undid the stuffing.
    for (bool authenticate : {true, false}) {
        auto message = simpleMessage();
        CSMTP client("127.0.0.1", m_server.port());
        ASSERT_TRUE(client.Connect("alice", "secret", authenticate)) << client.GetErrorText();
        ASSERT_TRUE(client.Send(*message)) << client.GetErrorText();
        EXPECT_TRUE(client.Disconnect()) << client.GetErrorText();
        std::string n = authenticate ? "1" : "2";
        EXPECT_EQ(received(n + ".auth"), authenticate ? "alice" : "");
        EXPECT_EQ(received(n + ".from"), "me@example.org");
        EXPECT_EQ(received(n + ".rcpt"), "a@example.org\nb@example.org");
        EXPECT_EQ(received(n + ".eml"), message->header() + message->body() + "\r\n");
    }
}

// A server that asks for STARTTLS before AUTH and MAIL, with a certificate from a certificate
// authority made for the test.
class TlsSmtpTest : public ::testing::Test {
protected:
    // Makes a test authority and a server certificate for the given subject alternative names,
    // then starts the TLS server with them. It returns false if either step fails.
    bool start(const std::string& names) {
        return makeTestCertificates(m_folder.path(), names) &&
               m_server.start({"tls", m_folder.path(), m_folder.path() + "/server.pem",
                               m_folder.path() + "/server.key"});
    }
    void TearDown() override { m_server.stop(); }
    std::string received(const std::string& name) { return readFile(m_folder.path() + "/" + name); }

    TempFolder m_folder;
    SmtpTestServer m_server;
};

TEST_F(TlsSmtpTest, AuthenticatesAndSendsOnlyInsideTls) {
    ASSERT_TRUE(start("IP:127.0.0.1"));
    PosixTcpConnector connector;
    connector.setTrustedAuthorities(m_folder.path() + "/ca.pem");
    auto message = simpleMessage();
    CSMTP client("127.0.0.1", m_server.port(), &connector);
    ASSERT_TRUE(client.Connect("alice", "secret", true)) << client.GetErrorText();
    EXPECT_TRUE(client.secured());
    ASSERT_TRUE(client.Send(*message)) << client.GetErrorText();
    EXPECT_TRUE(client.Disconnect()) << client.GetErrorText();
    EXPECT_EQ(client.GetErrorText(), "OK");
    EXPECT_EQ(received("1.tls"), "yes");
    EXPECT_EQ(received("1.auth"), "alice");
    EXPECT_EQ(received("1.rcpt"), "a@example.org\nb@example.org");
    EXPECT_EQ(received("1.eml"), message->header() + message->body() + "\r\n");
}

TEST_F(TlsSmtpTest, ACertificateThatFailsItsCheckEndsTheSession) {
    struct Case {
        std::string name;
        std::string names;       // the certificate's subject alternative names
        bool trustTheAuthority;  // else the system's trust store, which does not know it
        std::string errorText;
    };
    const Case cases[] = {
        {"unknown authority", "IP:127.0.0.1", false,
         "TLS with the server 127.0.0.1 failed: certificate not accepted: unable to get local "
         "issuer certificate"},
        {"another server's name", "DNS:mail.example.org", true,
         "TLS with the server 127.0.0.1 failed: certificate not accepted: IP address mismatch"},
    };
    for (const Case& c : cases) {
        // Each case gets its own certificates and server. A refused certificate leaves the client
        // neither connected nor secured, with the verifier's reason in the error.
        TempFolder folder;
        ASSERT_TRUE(makeTestCertificates(folder.path(), c.names)) << c.name;
        SmtpTestServer server;
        ASSERT_TRUE(server.start(
            {"tls", folder.path(), folder.path() + "/server.pem", folder.path() + "/server.key"}));
        PosixTcpConnector connector;
        if (c.trustTheAuthority) {
            connector.setTrustedAuthorities(folder.path() + "/ca.pem");
        }
        CSMTP client("127.0.0.1", server.port(), &connector);
        EXPECT_FALSE(client.Connect("alice", "secret", true)) << c.name;
        EXPECT_FALSE(client.connected()) << c.name;
        EXPECT_FALSE(client.secured()) << c.name;
        EXPECT_EQ(client.GetErrorText(), c.errorText) << c.name;
    }
}

TEST_F(RealSmtpTest, AWrongPasswordIsAnAuthenticationFailure) {
    CSMTP client("127.0.0.1", m_server.port());
    EXPECT_FALSE(client.Connect("alice", "wrong", true));
    // Only the start of the error is pinned, because the text after the server's 535 code is the
    // server's own wording.
    EXPECT_EQ(client.GetErrorText().rfind("535:Authentication failed, More Information: 535", 0),
              0u)
        << client.GetErrorText();
}

}  // namespace
}  // namespace paginor
