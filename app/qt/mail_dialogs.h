#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "mail/account.h"
#include "mail/send_flow.h"

namespace paginor {

class SettingsStore;
class UiServices;

// The e-mail account dialog: address, outgoing server, and user name and password when the
// server asks for them.
class CEmailAcctSetup : public QDialog {
    Q_OBJECT
public:
    CEmailAcctSetup(SettingsStore& settings, UiServices& ui, QWidget* parent = nullptr);

    void OnCheckReqAuthen();
    // "Save": checks the fields and stores them; the dialog stays open on a refusal.
    void OnOK();

    QLineEdit* addressEdit() const { return m_address; }
    QLineEdit* serverEdit() const { return m_server; }
    QCheckBox* authenticationCheck() const { return m_authentication; }
    QLineEdit* userNameEdit() const { return m_userName; }
    QLineEdit* passwordEdit() const { return m_password; }

private:
    EmailAccount fields() const;

    SettingsStore& m_settings;
    UiServices& m_ui;
    QLineEdit* m_address;
    QLineEdit* m_server;
    QCheckBox* m_authentication;
    QLineEdit* m_userName;
    QLineEdit* m_password;
};

// The send dialog: mails the open report file, or just a message, to the recipients typed. The
// network part runs on a worker thread, so the window keeps answering; a send cannot be started
// twice. Cancel, Escape and closing the window stop a send that runs, and the dialog closes when
// it has ended, saying what was not sent.
class CSendEmail : public QDialog, private MailUi {
    Q_OBJECT
public:
    // attachmentName: the report's name in the mail, when not that of its file.
    CSendEmail(SettingsStore& settings, UiServices& ui, std::string attachmentPath,
               QWidget* parent = nullptr, std::string attachmentName = {});
    ~CSendEmail() override;

    void OnOK();
    void OnAccountSettings();
    bool sending() const { return m_sending; }
    // The SMTP port, for tests.
    void setPort(int port) { m_port = port; }

    QLineEdit* recipientsEdit() const { return m_recipients; }
    QLineEdit* subjectEdit() const { return m_subject; }
    QPlainTextEdit* commentEdit() const { return m_comment; }
    QCheckBox* attachCheck() const { return m_attach; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Asked before a send that attaches the file: empty while the file is the one meant, else
    // the message that refuses the send.
    void setAttachmentCheck(std::function<std::string()> check) {
        m_attachmentCheck = std::move(check);
    }
    // Cancel, Escape: while a send runs, stops it; the dialog closes once it has ended.
    void reject() override;

signals:
    // A send ended; sent tells how.
    void sendFinished(bool sent);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showMessage(const std::string& text, MailIcon icon) override;
    bool runAccountDialog() override;
    void setSending(bool sending);
    void cancelSending();
    void onDelivered(const std::string& recipients, const Delivery& delivery,
                     const DeliveryResult& result);

    SettingsStore& m_settings;
    UiServices& m_ui;
    std::string m_attachmentPath;
    std::string m_attachmentName;
    std::function<std::string()> m_attachmentCheck;
    QLineEdit* m_recipients;
    QLineEdit* m_subject;
    QPlainTextEdit* m_comment;
    QCheckBox* m_attach;
    QPushButton* m_send;
    QPushButton* m_cancel;
    QPushButton* m_accountButton;
    bool m_sending = false;
    bool m_closeWhenSent = false;
    int m_port = kSmtpPort;
    // Set to stop the running send; a new one for every send.
    std::shared_ptr<std::atomic<bool>> m_cancelSend;
    // Shared with the worker: a dialog that is gone drops the worker's late result.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// Send To: the checks before the send dialog, then the dialog itself. reportName: the name the
// report is attached under, when not that of its file. reportChange, when given, tells that the
// report file changed on disk since it was loaded (empty when it did not); such a file is not
// mailed.
void runSendTo(QWidget* parent, bool reportLoaded, const std::string& reportPath,
               SettingsStore& settings, UiServices& ui, const std::string& reportName = {},
               const std::function<std::string()>& reportChange = {});

}  // namespace paginor
