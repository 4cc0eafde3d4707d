/*
 * Checks the mail-sending flow from the send dialog to the server. It covers the dialog's starting
 * fields and recipient checks, the request built from those fields, and the messages shown through
 * a recording UI. Delivery goes through a local SMTP test server, whose recorded files (envelope
 * recipients, login name, raw message) are read back once it stops. For real-server runs, the
 * stored message is also handed to Python's email package, which must parse it without defects and
 * give back the typed text. Scripted-server runs feed fixed replies to force a refused recipient
 * or a cancellation. Each test builds its own in-memory settings store, so a saved account or
 * remembered recipients stay inside that test.
 */
#include "mail/send_flow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mail/account.h"
#include "tests/mail/mail_test_support.h"

namespace paginor {
namespace {

// Stands in for the user interface. It keeps every shown message and its icon in order, so tests
// can compare exact sequences. It also counts account-dialog requests and declines each one, so a
// flow that needs an account cannot go on to send.
class RecordingMailUi : public MailUi {
public:
    void showMessage(const std::string& text, MailIcon icon) override {
        messages.push_back(text);
        icons.push_back(icon);
    }
    bool runAccountDialog() override {
        ++accountDialogs;
        return false;
    }
    std::vector<std::string> messages;
    std::vector<MailIcon> icons;
    int accountDialogs = 0;
};

void storeAccount(SettingsStore& store, bool authenticate) {
    std::string error;
    ASSERT_TRUE(saveAccount(store, {"127.0.0.1", "me@example.org", authenticate, "alice", "secret"},
                            error));
}

// With an empty store, the sequence stops before any network use: one information message, one
// account-dialog request, and false, since the recording UI's dialog returns false.
TEST(SendFlowTest, WithoutAnAccountShowsTheMessageAndTheAccountDialog) {
    MemorySettingsStore store;
    RecordingMailUi ui;
    EXPECT_FALSE(runSendSequence(store, ui, {"s", "b", "a@x.org", ""}));
    EXPECT_EQ(ui.messages, std::vector<std::string>{kNoAccountMessage});
    EXPECT_EQ(ui.icons, std::vector<MailIcon>{MailIcon::Information});
    EXPECT_EQ(ui.accountDialogs, 1);
}

TEST(SendFlowTest, ARecipientListThatCannotBeParsedSendsNothing) {
    MemorySettingsStore store;
    storeAccount(store, false);
    RecordingMailUi ui;
    // The second entry lacks its closing angle bracket, so parsing fails. The error quotes only
    // that entry, not the whole list, and nothing is sent.
    EXPECT_FALSE(runSendSequence(store, ui, {"s", "b", "a@x.org;Bob <b@y.org", ""}));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Invalid Email Address: Bob <b@y.org"});
    EXPECT_EQ(ui.icons, std::vector<MailIcon>{MailIcon::Error});
}

// checkRecipients returns an optional message: empty input and a missing '@' each give text, and a
// valid address gives none.
TEST(SendFlowTest, DialogChecksRecipientsAndStartsFromTheReport) {
    EXPECT_EQ(checkRecipients("").value_or(""), "Please enter the email address of the recipients");
    EXPECT_EQ(checkRecipients("bob").value_or(""),
              "Invalid Email Address, the character '@' not found");
    EXPECT_FALSE(checkRecipients("bob@x.org"));
    MemorySettingsStore store;
    // Without a report path, attaching is disabled and every text field is empty. With a report,
    // attach is ticked, the subject gets a default and the comment starts with a prompt line
    // ending in CRLF.
    SendDialogFields empty = sendDialogStart(store, "");
    EXPECT_FALSE(empty.attachEnabled);
    EXPECT_EQ(empty.subject + empty.comment + empty.recipients, "");
    SendDialogFields report = sendDialogStart(store, "/r/sales.htm");
    EXPECT_TRUE(report.attach);
    EXPECT_EQ(report.subject, "Oracle report");
    EXPECT_EQ(report.comment, "Comment:\r\n");
}

// An empty subject is replaced by the default one. The body is the comment, a blank line, and a
// footer with the FixedClock's fixed time.
TEST(SendFlowTest, RequestAddsTheDefaultSubjectAndTheFooterOnce) {
    FixedClock clock;
    SendDialogFields fields;
    fields.comment = "Hello";
    fields.recipients = "a@x.org";
    SendRequest request = sendDialogRequest(fields, "/r/x.htm", clock);
    EXPECT_EQ(request.subject, "A mail sent by Paginor");
    EXPECT_EQ(request.bodyText, "Hello\r\n\r\nPaginor\r\nDate: Tuesday, March 05, 14:03:09");
    // The report path given here is not attached: these default-constructed fields leave
    // attachmentPath empty.
    EXPECT_EQ(request.attachmentPath, "");
    // Building the request again from the same fields gives the same body, so the footer is added
    // to the request and not to fields.comment.
    EXPECT_EQ(sendDialogRequest(fields, "/r/x.htm", clock).bodyText, request.bodyText);
}

// The failure text quotes the error and then the account settings. Without authentication, only
// the server line appears.
TEST(SendFlowTest, FailureMessageNamesTheAccountAndStaysWithinItsCap) {
    EmailAccount account{"smtp.x.org", "me@x.org", false, "alice", "secret"};
    EXPECT_EQ(sendFailureMessage(account, "Socket Error: timed out"),
              "Failed to send the mail. \r\nError Message: Socket Error: timed out."
              "\r\n\r\n\r\nAccount Settings:\r\nSMTP Server: smtp.x.org\r\n");
    account.requiresAuthentication = true;
    // With authentication, the user name line is added. A 600-byte error is cut so the whole text
    // is exactly kMaxSendFailureBytes, with the error ending in '....' before the settings. The
    // password never appears.
    std::string longText = sendFailureMessage(account, std::string(600, 'e'));
    EXPECT_EQ(longText.size(), kMaxSendFailureBytes);
    EXPECT_NE(longText.find("e....\r\n\r\n\r\nAccount Settings:\r\nSMTP Server: smtp.x.org\r\n"
                            "User name: alice\r\n"),
              std::string::npos);
    EXPECT_EQ(longText.find("secret"), std::string::npos);
}

// Runs the full path through a real server with login. The report is attached, and two recipients,
// one with a display name, become bare envelope addresses in 1.rcpt. The login name lands in
// 1.auth.
TEST(SendFlowTest, SendsTheReportThroughARealServerAndRemembersTheRecipients) {
    TempFolder folder;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"real", folder.path()}));
    MemorySettingsStore store;
    storeAccount(store, true);
    std::string report = folder.file("report.htm", "<html>report</html>");
    SendDialogFields fields = sendDialogStart(store, report);
    fields.recipients = "Bob <bob@x.org>; carol@y.org";
    RecordingMailUi ui;
    // The last argument sends to the test server's port instead of a stored one.
    ASSERT_TRUE(runSendSequence(store, ui, sendDialogRequest(fields, report), systemClock(),
                                nullptr, server.port()));
    EXPECT_EQ(ui.messages, std::vector<std::string>{});
    // After success, sendDialogSucceeded stores the recipient text and reports it, so the dialog's
    // next start offers it again.
    EXPECT_EQ(sendDialogSucceeded(store, fields.recipients),
              "The email has been sent to Bob <bob@x.org>; carol@y.org");
    EXPECT_EQ(sendDialogStart(store, "").recipients, fields.recipients);
    // The server is stopped before its files are read, so they are complete.
    server.stop();
    EXPECT_EQ(readFile(folder.path() + "/1.rcpt"), "bob@x.org\ncarol@y.org");
    EXPECT_EQ(readFile(folder.path() + "/1.auth"), "alice");
    std::string mail = readFile(folder.path() + "/1.eml");
    EXPECT_NE(mail.find("Subject: Oracle report\r\n"), std::string::npos);
    EXPECT_NE(mail.find("filename=report.htm\r\n"), std::string::npos);
}

// A comment, subject and report name outside ASCII reach the reader as typed, through a real
// SMTP server, in a message of 7-bit bytes only.
TEST(SendFlowTest, TextOutsideAsciiArrivesAsTyped) {
    TempFolder folder;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"real", folder.path()}));
    MemorySettingsStore store;
    storeAccount(store, false);
    // Both strings hold non-ASCII letters and a dash, so multi-byte UTF-8 must survive the
    // subject, body, recipient name and attachment file name.
    const std::string comment = "Z\u00fcrich caf\u00e9 \u2013 r\u00e9sum\u00e9";
    const std::string report = folder.file("\u00dcbersicht.htm", "<html>report</html>");
    SendDialogFields fields = sendDialogStart(store, report);
    fields.subject = "Bericht " + comment;
    fields.comment = comment;
    fields.recipients = "J\u00fcrgen <j@x.org>";
    RecordingMailUi ui;
    FixedClock clock;
    ASSERT_TRUE(runSendSequence(store, ui, sendDialogRequest(fields, report, clock), clock, nullptr,
                                server.port()));
    EXPECT_EQ(ui.messages, std::vector<std::string>{});
    server.stop();
    const std::string mail = readFile(folder.path() + "/1.eml");
    // Every byte below 0x80 means headers, body and file name were all encoded for 7-bit transport
    // and not sent raw.
    EXPECT_TRUE(std::all_of(mail.begin(), mail.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // The script parses the stored message with the default policy and asserts that no part has
    // defects. It then prints the subject, the first recipient's display name, the text part with
    // CRLF made LF, the attachment's file name and the attachment content, joined by '|' as UTF-8.
    const std::string script =
        "import sys, email, email.policy\n"
        "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read(), "
        "policy=email.policy.default)\n"
        "parts = [p for p in m.walk() if not p.is_multipart()]\n"
        "assert not m.defects and all(not p.defects for p in parts)\n"
        "out = [str(m[\"Subject\"]), m[\"To\"].addresses[0].display_name,\n"
        "       parts[0].get_content().replace(\"\\r\\n\", \"\\n\"), parts[1].get_filename(),\n"
        "       parts[1].get_content().decode()]\n"
        "sys.stdout.buffer.write(\"|\".join(out).encode(\"utf-8\"))\n";
    int status = 0;
    const std::string output = runPython(script, folder.path() + "/1.eml", status);
    EXPECT_EQ(status, 0);
    // The decoded body is the comment plus the FixedClock footer, showing the footer also survives
    // encoding.
    EXPECT_EQ(output, "Bericht " + comment + "|J\u00fcrgen|" + comment +
                          "\n\nPaginor\nDate: Tuesday, March 05, 14:03:09|\u00dcbersicht.htm|"
                          "<html>report</html>");
}

// Every address typed reaches the server, whether commas or semicolons separate them, and the
// reader sees each one with its name.
TEST(SendFlowTest, EveryRecipientTypedIsGivenToTheServer) {
    // typed is the dialog's recipient text, and envelope is the RCPT addresses the server
    // recorded, one per line.
    struct Case {
        std::string typed;
        std::string envelope;
        std::string header;  // the To field's addresses as Python's email package reads them
    };
    // The cases mix commas and semicolons, with and without a following space. Quoted display
    // names that hold a comma must not be split into two addresses, and non-ASCII names must come
    // back whole.
    const Case cases[] = {
        {"bob@example.org, \u00dcn\u00efc\u00f6d\u00e9 Person <u@example.org>",
         "bob@example.org\nu@example.org",
         "|bob@example.org;\u00dcn\u00efc\u00f6d\u00e9 Person|u@example.org;"},
        {"\"Doe, John\" <j@example.org>; k@example.org", "j@example.org\nk@example.org",
         "Doe, John|j@example.org;|k@example.org;"},
        {"\"D\u00f6e, J\" <j@example.org>,k@example.org", "j@example.org\nk@example.org",
         "D\u00f6e, J|j@example.org;|k@example.org;"},
    };
    for (const Case& c : cases) {
        // A fresh folder and server for each case keep the recorded files named 1.* every time.
        TempFolder folder;
        SmtpTestServer server;
        ASSERT_TRUE(server.start({"real", folder.path()}));
        MemorySettingsStore store;
        storeAccount(store, false);
        SendDialogFields fields = sendDialogStart(store, "");
        fields.recipients = c.typed;
        RecordingMailUi ui;
        ASSERT_TRUE(runSendSequence(store, ui, sendDialogRequest(fields, ""), systemClock(),
                                    nullptr, server.port()))
            << c.typed;
        EXPECT_EQ(ui.messages, std::vector<std::string>{}) << c.typed;
        server.stop();
        EXPECT_EQ(readFile(folder.path() + "/1.rcpt"), c.envelope) << c.typed;
        const std::string script =
            "import sys, email, email.policy\n"
            "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read(), "
            "policy=email.policy.default)\n"
            "assert not m.defects\n"
            "sys.stdout.buffer.write(\"\".join(a.display_name + \"|\" + a.addr_spec + \";\"\n"
            "    for a in m[\"To\"].addresses).encode(\"utf-8\"))\n";
        int status = 0;
        // The script prints each To address as name|address followed by ';', so an address without
        // a name shows as a leading '|'.
        EXPECT_EQ(runPython(script, folder.path() + "/1.eml", status), c.header) << c.typed;
        EXPECT_EQ(status, 0) << c.typed;
    }
}

// A server that stops answering, before the mail or once it has had all of it: the cancelled
// delivery says whether the recipients may still get it.
TEST(SendFlowTest, ACancelledDeliverySaysWhatWasNotSent) {
    // replies is the scripted server's JSON list, in which '@stall' stops answering.
    // cancelOnceSent is searched for in the transcript, and an empty string matches at once.
    struct Case {
        const char* name;
        const char* replies;
        const char* cancelOnceSent;  // the transcript text after which Cancel is pressed
        std::string message;
    };
    // In the second case, the replies cover the greeting, hello, sender and both recipients, then
    // DATA's 354. The end-of-data line in the transcript then shows the whole mail reached the
    // server.
    const Case cases[] = {
        {"silent from the start", "[\"@stall\"]", "",
         "Sending was cancelled: the mail was not sent to a@x.org, b@y.org."},
        {"silent after the content",
         "[\"220 hi\\r\\n\",\"250 hi\\r\\n\",\"250 ok\\r\\n\",\"250 ok\\r\\n\","
         "\"250 ok\\r\\n\",\"354 go\\r\\n\",\"@stall\"]",
         "\r\n.\r\n",
         "Sending was cancelled after the whole mail had gone to the server, before the server "
         "confirmed it: it may still reach a@x.org, b@y.org."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        SmtpTestServer server;
        ASSERT_TRUE(server.start({"scripted", folder.path() + "/t", c.replies}));
        MemorySettingsStore store;
        storeAccount(store, false);
        RecordingMailUi ui;
        std::optional<Delivery> delivery =
            prepareSend(store, ui, {"s", "b", "a@x.org, b@y.org", ""});
        ASSERT_TRUE(delivery);
        delivery->port = server.port();
        const std::string transcript = folder.path() + "/t";
        const std::string after = c.cancelOnceSent;
        // The callback answers whether to cancel by reading the server's transcript file. It says
        // yes once the chosen text is there, so cancelling lands either before anything is sent or
        // just after the mail's end.
        const DeliveryResult result = deliver(*delivery, nullptr, [&] {
            return readFile(transcript).find(after) != std::string::npos;
        });
        EXPECT_FALSE(result.sent);
        EXPECT_TRUE(result.cancelled);
        // The message depends on whether the end of data had reached the server: before it, the
        // mail was not sent; after it, the mail may still arrive.
        EXPECT_EQ(deliveryFailureMessage(*delivery, result), c.message);
        server.stop();
    }
}

TEST(SendFlowTest, AFailedSendShowsTheFailingStepNotTheQuit) {
    TempFolder folder;
    SmtpTestServer server;
    // The server refuses the recipient with 550 and then closes the connection.
    ASSERT_TRUE(server.start({"scripted", folder.path() + "/t",
                              "[\"220 hi\\r\\n\",\"250 hi\\r\\n\",\"250 ok\\r\\n\","
                              "\"550 5.1.1 no such user\\r\\n\",\"@close\"]"}));
    MemorySettingsStore store;
    storeAccount(store, false);
    RecordingMailUi ui;
    EXPECT_FALSE(runSendSequence(store, ui, {"s", "b", "a@x.org", ""}, systemClock(), nullptr,
                                 server.port()));
    // The shown error quotes the RCPT reply, not a failure from the QUIT that follows on the
    // closed connection.
    EXPECT_EQ(ui.messages,
              std::vector<std::string>{
                  "Failed to send the mail. \r\nError Message: 550:SMTP server error, More "
                  "Information: 550 5.1.1 no such user.\r\n\r\n\r\nAccount Settings:\r\n"
                  "SMTP Server: 127.0.0.1\r\n"});
    // A failed send leaves no recipients remembered for the next dialog.
    EXPECT_EQ(sendDialogStart(store, "").recipients, "");
}

}  // namespace
}  // namespace paginor
