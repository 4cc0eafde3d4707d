/*
 * Drives the send-mail and mail-account dialogs against local SMTP test servers and an in-memory
 * settings store; a recording UI collects each message shown to the user. A test first stores an
 * account with storeAccount. It then builds a CSendEmail for a report file, points it at the test
 * server's port, fills in the recipients and calls OnOK. It waits for the sendFinished signal,
 * whose first argument says whether the mail went out. The checks cover what the server received,
 * the remembered recipients, cancelling, a report changed on disk, refused input, a failed
 * connection, and the account dialog's validation and saving.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <string>

#include "app/qt/mail_dialogs.h"
#include "core/report_core.h"
#include "mail/account.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/app/app_fakes.h"
#include "tests/mail/mail_test_support.h"
#include "tests/support/gui_waiting.h"

namespace paginor {
namespace {

class MailDialogs : public ::testing::Test {
protected:
    void storeAccount(int port) {
        EmailAccount account;
        account.address = "me@example.org";
        account.server = "127.0.0.1";
        account.requiresAuthentication = true;
        account.userName = "alice";
        account.password = "secret";
        std::string error;
        ASSERT_TRUE(saveAccount(m_settings, account, error)) << error;
        m_port = port;
    }

    // Records, in order, the messages the dialogs show.
    RecordingUi m_ui;
    MemorySettingsStore m_settings;
    int m_port = 0;
};

// Sends a real report to a server that stores each mail, then checks the dialog while sending, the
// server's files, and that a new dialog starts with the last recipients.
TEST_F(MailDialogs, SendsTheReportAndRemembersTheRecipients) {
    TempFolder received;
    SmtpTestServer server;
    // In "real" mode the server writes each received mail as numbered .eml and .rcpt files in the
    // given folder, which the checks below read.
    ASSERT_TRUE(server.start({"real", received.path()}));
    storeAccount(server.port());
    TempFolder files;
    const std::string report =
        files.file("sales report.htm", "<html><body><table x></table></body></html>");

    CSendEmail dialog(m_settings, m_ui, report);
    dialog.setPort(server.port());
    // With a report given, the attach box starts checked and the subject has a default text.
    EXPECT_TRUE(dialog.attachCheck()->isChecked());
    EXPECT_EQ(dialog.subjectEdit()->text(), QStringLiteral("Oracle report"));
    dialog.recipientsEdit()->setText(QStringLiteral("you@example.org"));
    QSignalSpy finished(&dialog, &CSendEmail::sendFinished);
    dialog.show();
    dialog.OnOK();
    // While the mail goes out the window answers, and Send does not start it twice.
    EXPECT_TRUE(dialog.sending());
    EXPECT_FALSE(dialog.sendButton()->isEnabled());
    dialog.OnOK();
    EXPECT_TRUE(dialog.isVisible());
    waitForSignal(finished, "the send to finish");
    // The signal's first argument is true for a send that succeeded.
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back(), "The email has been sent to you@example.org");
    // Recipients are stored after a successful send; the cancel test below expects none to be
    // stored.
    EXPECT_EQ(readStringSetting(m_settings, kLastRecipientsValue), "you@example.org");
    EXPECT_FALSE(dialog.isVisible());

    EXPECT_EQ(readFile(received.path() + "/1.rcpt"), "you@example.org");
    // The attachment keeps the report's file name, space included, in the sent mail.
    EXPECT_NE(readFile(received.path() + "/1.eml").find("sales report.htm"), std::string::npos);

    // A fresh dialog on the same settings is prefilled with the recipients that the send saved.
    CSendEmail again(m_settings, m_ui, report);
    EXPECT_EQ(again.recipientsEdit()->text(), QStringLiteral("you@example.org"));
}

// A server that takes the connection and says nothing: Cancel, Escape or closing the window
// ends the send, and the message names who was not sent the mail.
TEST_F(MailDialogs, CancelEndsASendToASilentServer) {
    // Three ways to stop: the Cancel button, the Escape key and closing the window. Each one runs
    // against its own stalled server and dialog.
    const std::function<void(CSendEmail&)> stops[] = {
        [](CSendEmail& dialog) { dialog.cancelButton()->click(); },
        [](CSendEmail& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](CSendEmail& dialog) { dialog.close(); },
    };
    for (const auto& stop : stops) {
        TempFolder folder;
        SmtpTestServer server;
        // The script keeps the server silent, so the send is still running when the stop is
        // applied, and only the stop can end it.
        ASSERT_TRUE(server.start({"scripted", folder.path() + "/t", "[\"@stall\"]"}));
        storeAccount(server.port());
        // Messages from the previous pass are cleared so the exact list can be compared.
        m_ui.messages.clear();
        CSendEmail dialog(m_settings, m_ui, "");
        dialog.setPort(server.port());
        dialog.recipientsEdit()->setText(QStringLiteral("a@example.org, B <b@example.org>"));
        QSignalSpy finished(&dialog, &CSendEmail::sendFinished);
        dialog.show();
        dialog.OnOK();
        ASSERT_TRUE(dialog.sending());
        EXPECT_TRUE(dialog.cancelButton()->isEnabled());
        stop(dialog);
        waitForSignal(finished, "the cancelled send to end");
        EXPECT_FALSE(finished.takeFirst().at(0).toBool());
        EXPECT_EQ(m_ui.messages,
                  std::vector<std::string>{"Sending was cancelled: the mail was not sent to "
                                           "a@example.org, b@example.org."});
        EXPECT_FALSE(dialog.isVisible());
        // Nothing was sent, so no recipients were remembered; value_or covers a setting that was
        // never written.
        EXPECT_EQ(readStringSetting(m_settings, kLastRecipientsValue).value_or(""), "");
        server.stop();
    }
}

// A downloaded report is attached under the name its address gives it, not its made-up one.
TEST_F(MailDialogs, AttachesTheReportUnderTheNameGiven) {
    TempFolder received;
    SmtpTestServer server;
    ASSERT_TRUE(server.start({"real", received.path()}));
    storeAccount(server.port());
    TempFolder files;
    const std::string report = files.file("pgrz9kArh.htm", "<html>report</html>");
    // The fifth argument is the name the attachment is sent under, instead of the local file's own
    // name.
    CSendEmail dialog(m_settings, m_ui, report, nullptr, "sales-summary.htm");
    dialog.setPort(server.port());
    dialog.recipientsEdit()->setText(QStringLiteral("you@example.org"));
    QSignalSpy finished(&dialog, &CSendEmail::sendFinished);
    dialog.show();
    dialog.OnOK();
    waitForSignal(finished, "the send to finish");
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    server.stop();
    int status = 0;
    // Python's email package parses the stored mail and lists every part's filename, so the check
    // sees the name after MIME decoding. status must be 0 so that a script error does not pass as
    // output.
    EXPECT_EQ(runPython("import email, sys\n"
                        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"))\n"
                        "print([p.get_filename() for p in m.walk() if p.get_filename()])\n",
                        received.path() + "/1.eml", status),
              "['sales-summary.htm']\n");
    EXPECT_EQ(status, 0);
}

// A report rewritten on disk since it was loaded is not mailed: the send names the change and
// nothing goes out.
TEST_F(MailDialogs, ARewrittenReportIsNotMailed) {
    // closedPort gives a port where nothing listens; the change check is expected to stop the send
    // before any connection is tried.
    storeAccount(closedPort());
    TempFolder files;
    const std::string text =
        "<html><body><!--9876543210_PageMark_Head--><table><tr><td width=\"10\">a</td></tr>"
        "</table><!--9876543210_PageMark_Foot--></body></html>";
    const std::string report = files.file("r.htm", text);
    CReportCore core;
    // The core loads the report and records what it held. The test needs the load to have reached
    // state 1 before it rewrites the file.
    core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
    ASSERT_EQ(core.state(), 1);
    // Rewriting the same path with extra text leaves the file longer than it was when loaded.
    files.file("r.htm", text + "<!-- the next run -->");

    CSendEmail dialog(m_settings, m_ui, report);
    dialog.setPort(m_port);
    // The hook asks the core how the file has changed. Its text is the message shown below, and
    // the send does not start.
    dialog.setAttachmentCheck([&core] { return core.FileChangeText(); });
    dialog.recipientsEdit()->setText(QStringLiteral("you@example.org"));
    dialog.show();
    dialog.OnOK();
    EXPECT_FALSE(dialog.sending());
    // The message quotes the byte count of the text as loaded, here text.size().
    EXPECT_EQ(m_ui.messages,
              (std::vector<std::string>{
                  "The report file " + report +
                  " was changed or cut on disk after it was opened: it no longer "
                  "holds the " +
                  std::to_string(text.size()) + " bytes it held then. Open the report again."}));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MailDialogs, RefusedRecipientsKeepTheDialogOpen) {
    // Port 1 is stored but never reached, because both inputs are refused before any send.
    storeAccount(1);
    CSendEmail dialog(m_settings, m_ui, "");
    dialog.show();
    // With no report path, the attach box is disabled.
    EXPECT_FALSE(dialog.attachCheck()->isEnabled());
    dialog.recipientsEdit()->setText(QString());
    // An empty recipient list and a recipient without "@" are each refused with their own message,
    // in that order.
    dialog.OnOK();
    dialog.recipientsEdit()->setText(QStringLiteral("nobody"));
    dialog.OnOK();
    EXPECT_EQ(m_ui.messages,
              (std::vector<std::string>{"Please enter the email address of the recipients",
                                        "Invalid Email Address, the character '@' not found"}));
    EXPECT_FALSE(dialog.sending());
    EXPECT_TRUE(dialog.isVisible());
}

// A send to a closed port fails. The message opens with a fixed prefix using CRLF line breaks and
// names the server and the user name. The dialog stays open with Send enabled again for another
// try.
TEST_F(MailDialogs, AFailedSendNamesTheServerAndTheUser) {
    storeAccount(closedPort());
    CSendEmail dialog(m_settings, m_ui, "");
    dialog.setPort(m_port);
    dialog.recipientsEdit()->setText(QStringLiteral("you@example.org"));
    QSignalSpy finished(&dialog, &CSendEmail::sendFinished);
    dialog.show();
    dialog.OnOK();
    waitForSignal(finished, "the send to finish");
    EXPECT_FALSE(finished.takeFirst().at(0).toBool());
    ASSERT_FALSE(m_ui.messages.empty());
    const std::string& failure = m_ui.messages.back();
    EXPECT_TRUE(failure.starts_with("Failed to send the mail. \r\nError Message: ")) << failure;
    EXPECT_NE(failure.find("SMTP Server: 127.0.0.1\r\nUser name: alice\r\n"), std::string::npos);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.sendButton()->isEnabled());
}

// The user name field stays disabled until authentication is checked. An address without a local
// part is refused, and authentication without a user name is refused. A complete entry is accepted
// and saved.
TEST_F(MailDialogs, AccountDialogChecksAndSaves) {
    CEmailAcctSetup dialog(m_settings, m_ui);
    EXPECT_FALSE(dialog.userNameEdit()->isEnabled());
    dialog.addressEdit()->setText(QStringLiteral("@example.org"));
    dialog.OnOK();
    EXPECT_EQ(m_ui.messages.back(),
              "The email address is invalid, character '@' or prefix not found");
    dialog.addressEdit()->setText(QStringLiteral("me@example.org"));
    dialog.serverEdit()->setText(QStringLiteral("smtp.example.org"));
    dialog.authenticationCheck()->setChecked(true);
    EXPECT_TRUE(dialog.userNameEdit()->isEnabled());
    dialog.OnOK();
    EXPECT_EQ(m_ui.messages.back(), "Please enter the user name");
    dialog.userNameEdit()->setText(QStringLiteral("alice"));
    // The password holds a non-ASCII character given as UTF-8 bytes; reading the account back must
    // return the same bytes.
    dialog.passwordEdit()->setText(QString::fromUtf8("s3cr\xc3\xa9t"));
    dialog.OnOK();
    // The dialog reports Accepted only after OnOK has passed every check and saved.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EmailAccount account;
    std::string message;
    ASSERT_TRUE(GetEmailAccountSettings(m_settings, account, message)) << message;
    EXPECT_EQ(account.server, "smtp.example.org");
    EXPECT_EQ(account.password, "s3cr\xc3\xa9t");
}

}  // namespace
}  // namespace paginor
