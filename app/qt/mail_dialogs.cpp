/*
 * Builds the account and send dialogs and the Send To entry point. The account dialog starts from
 * accountDialogStart and accepts only after checkAccountFields and saveAccount pass. Send checks
 * the recipients and the attachment, lets prepareSend build a Delivery, and hands it to a detached
 * worker thread. The worker's result comes back to the GUI thread through a queued call to
 * onDelivered. m_sending, m_closeWhenSent and a per-send cancel flag tie the buttons, Escape and
 * window close to the send that is running.
 */
#include "app/qt/mail_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>
#include <thread>

#include "app/ui_services.h"
#include "platform/program_thread.h"
#include "platform/settings_store.h"

namespace paginor {

namespace {

// Passes the byte count, so embedded NUL bytes survive and an empty string gives an empty QString.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

CEmailAcctSetup::CEmailAcctSetup(SettingsStore& settings, UiServices& ui, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_ui(ui) {
    setWindowTitle(tr("Email Account Setup"));
    m_address = new QLineEdit(this);
    m_server = new QLineEdit(this);
    m_authentication = new QCheckBox(tr("My server requires authentication"), this);
    m_userName = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(tr("Email address:"), m_address);
    form->addRow(tr("Outgoing mail (SMTP) server:"), m_server);
    form->addRow(m_authentication);
    form->addRow(tr("User name:"), m_userName);
    form->addRow(tr("Password:"), m_password);
    auto* save = new QPushButton(tr("Save"), this);
    save->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &CEmailAcctSetup::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_authentication, &QCheckBox::toggled, this, [this] { OnCheckReqAuthen(); });

    const EmailAccount start = accountDialogStart(m_settings);
    m_address->setText(fromStd(start.address));
    m_server->setText(fromStd(start.server));
    m_authentication->setChecked(start.requiresAuthentication);
    m_userName->setText(fromStd(start.userName));
    m_password->setText(fromStd(start.password));
    // setChecked emits toggled only when the state changes, so an unchecked start would leave the
    // user name and password enabled without this explicit call.
    OnCheckReqAuthen();
}

// Reads every field as shown. The user name and password come along even when an unchecked box has
// disabled them, because disabling never clears their text.
EmailAccount CEmailAcctSetup::fields() const {
    EmailAccount account;
    account.address = toStd(m_address->text());
    account.server = toStd(m_server->text());
    account.requiresAuthentication = m_authentication->isChecked();
    account.userName = toStd(m_userName->text());
    account.password = toStd(m_password->text());
    return account;
}

void CEmailAcctSetup::OnCheckReqAuthen() {
    const bool on = m_authentication->isChecked();
    m_userName->setEnabled(on);
    m_password->setEnabled(on);
}

// A field problem or a failed save leaves the dialog open; a field problem also focuses the edit
// it names. accept runs only after saveAccount succeeds.
void CEmailAcctSetup::OnOK() {
    const EmailAccount account = fields();
    if (std::optional<AccountProblem> problem = checkAccountFields(account)) {
        m_ui.messageBox(problem->message);
        // problem->field indexes this array, so the order here must stay address, server, user
        // name, password.
        QLineEdit* edits[] = {m_address, m_server, m_userName, m_password};
        edits[static_cast<int>(problem->field)]->setFocus();
        return;
    }
    std::string error;
    if (!saveAccount(m_settings, account, error)) {
        m_ui.messageBox(error, MessageButtons::Ok, MessageIcon::Stop);
        return;
    }
    accept();
}

CSendEmail::CSendEmail(SettingsStore& settings, UiServices& ui, std::string attachmentPath,
                       QWidget* parent, std::string attachmentName)
    : QDialog(parent),
      m_settings(settings),
      m_ui(ui),
      m_attachmentPath(std::move(attachmentPath)),
      m_attachmentName(std::move(attachmentName)) {
    setWindowTitle(tr("Message"));
    m_recipients = new QLineEdit(this);
    m_recipients->setMaxLength(static_cast<int>(kMaxRecipientsChars));
    m_subject = new QLineEdit(this);
    m_comment = new QPlainTextEdit(this);
    m_attach = new QCheckBox(tr("Attach the report file"), this);
    auto* form = new QFormLayout;
    form->addRow(tr("To:"), m_recipients);
    form->addRow(tr("Subject:"), m_subject);
    m_send = new QPushButton(tr("Send"), this);
    m_send->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_accountButton = new QPushButton(tr("Account Settings.."), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_accountButton);
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_comment, 1);
    layout->addWidget(m_attach);
    layout->addLayout(buttons);
    connect(m_send, &QPushButton::clicked, this, &CSendEmail::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CSendEmail::reject);
    connect(m_accountButton, &QPushButton::clicked, this, &CSendEmail::OnAccountSettings);

    // sendDialogStart gets the attachment path, which runSendTo leaves empty when no report is
    // loaded; its attachEnabled and attach decide the checkbox.
    const SendDialogFields start = sendDialogStart(m_settings, m_attachmentPath);
    m_attach->setEnabled(start.attachEnabled);
    m_attach->setChecked(start.attach);
    m_subject->setText(fromStd(start.subject));
    m_comment->setPlainText(fromStd(start.comment));
    m_recipients->setText(fromStd(start.recipients));
    m_recipients->setFocus();
    resize(480, 360);
}

// Clears m_alive and raises the current send's cancel flag. The worker holds its own shared_ptr
// copies, so both flags outlive the dialog.
CSendEmail::~CSendEmail() {
    *m_alive = false;
    if (m_cancelSend) {
        *m_cancelSend = true;
    }
}

void CSendEmail::showMessage(const std::string& text, MailIcon icon) {
    m_ui.messageBox(text, MessageButtons::Ok,
                    icon == MailIcon::Error         ? MessageIcon::Stop
                    : icon == MailIcon::Information ? MessageIcon::Information
                                                    : MessageIcon::None);
}

// This and showMessage are the MailUi overrides; OnOK passes the dialog to prepareSend as that
// MailUi.
bool CSendEmail::runAccountDialog() {
    CEmailAcctSetup dialog(m_settings, m_ui, this);
    return dialog.exec() == QDialog::Accepted;
}

void CSendEmail::OnAccountSettings() {
    if (!m_sending) {
        runAccountDialog();
    }
}

// Clears m_closeWhenSent both when a send starts and when it ends, so a close request applies only
// to the send that was running. Cancel stays enabled while sending because it is how the send is
// stopped.
void CSendEmail::setSending(bool sending) {
    m_sending = sending;
    m_closeWhenSent = false;
    m_send->setEnabled(!sending);
    m_accountButton->setEnabled(!sending);
    m_cancel->setEnabled(true);
}

// Only asks the worker to stop; onDelivered closes the dialog once the worker reports. Cancel is
// greyed out after the first request.
void CSendEmail::cancelSending() {
    m_closeWhenSent = true;
    m_cancel->setEnabled(false);
    if (m_cancelSend) {
        *m_cancelSend = true;
    }
}

void CSendEmail::OnOK() {
    if (m_sending) {
        return;
    }
    SendDialogFields fields;
    fields.recipients = toStd(m_recipients->text());
    fields.subject = toStd(m_subject->text());
    fields.comment = toStd(m_comment->toPlainText());
    fields.attach = m_attach->isChecked();
    fields.attachEnabled = m_attach->isEnabled();
    if (std::optional<std::string> problem = checkRecipients(fields.recipients)) {
        m_ui.messageBox(*problem, MessageButtons::Ok, MessageIcon::Stop);
        m_recipients->setFocus();
        return;
    }
    // The check runs only when the file would really be attached: the box is checked and enabled,
    // and a check is installed, which runSendTo does only for a loaded report.
    if (fields.attach && fields.attachEnabled && m_attachmentCheck) {
        if (const std::string changed = m_attachmentCheck(); !changed.empty()) {
            m_ui.messageBox(changed, MessageButtons::Ok, MessageIcon::Stop);
            return;
        }
    }
    const SendRequest request = sendDialogRequest(fields, m_attachmentPath);
    std::optional<Delivery> prepared =
        prepareSend(m_settings, *this, request, systemClock(), m_attachmentName);
    if (!prepared) {
        return;
    }
    prepared->port = m_port;
    setSending(true);
    // The Delivery moves into a shared_ptr, so the worker and the queued result callback share one
    // copy after OnOK returns.
    auto delivery = std::make_shared<Delivery>(std::move(*prepared));
    const std::string recipients = fields.recipients;
    QPointer<CSendEmail> self(this);
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    // A fresh flag for each send, so cancelling an earlier send cannot reach this one.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelSend = cancel;
    StartThread([delivery, recipients, self, alive, cancel] {
        // deliver receives the cancel test as this lambda, which reads the flag that cancelSending
        // and the destructor set.
        DeliveryResult result = deliver(*delivery, nullptr, [cancel] { return cancel->load(); });
        if (!*alive) {
            return;
        }
        // Posted to the application object, which lives on the GUI thread, rather than to the
        // dialog, which may be destroyed before the call runs. The lambda checks alive and the
        // QPointer again before touching the dialog.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [delivery, recipients, self, alive, result] {
                if (*alive && self) {
                    self->onDelivered(recipients, *delivery, result);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void CSendEmail::onDelivered(const std::string& recipients, const Delivery& delivery,
                             const DeliveryResult& result) {
    // Read before setSending(false), which clears it.
    const bool close = m_closeWhenSent;
    setSending(false);
    m_cancelSend.reset();
    // A failure is shown with an information icon. The dialog closes only if a close was asked for
    // during the send; otherwise it stays open for another try.
    if (!result.sent) {
        m_ui.messageBox(deliveryFailureMessage(delivery, result), MessageButtons::Ok,
                        MessageIcon::Information);
        emit sendFinished(false);
        if (close) {
            QDialog::reject();
        }
        return;
    }
    m_ui.messageBox(sendDialogSucceeded(m_settings, recipients));
    emit sendFinished(true);
    // A successful send always closes the dialog, whether or not a close was requested.
    accept();
}

void CSendEmail::reject() {
    if (m_sending) {
        cancelSending();
        return;
    }
    QDialog::reject();
}

// Ignoring the event keeps the window open until onDelivered closes it.
void CSendEmail::closeEvent(QCloseEvent* event) {
    if (m_sending) {
        event->ignore();
        cancelSending();
        return;
    }
    QDialog::closeEvent(event);
}

// Each check can end Send To before any send dialog opens: a changed report file, a No to sending
// without a file, or a cancelled account setup.
void runSendTo(QWidget* parent, bool reportLoaded, const std::string& reportPath,
               SettingsStore& settings, UiServices& ui, const std::string& reportName,
               const std::function<std::string()>& reportChange) {
    if (reportLoaded && reportChange) {
        if (const std::string changed = reportChange(); !changed.empty()) {
            ui.messageBox(changed, MessageButtons::Ok, MessageIcon::Stop);
            return;
        }
    }
    if (!reportLoaded &&
        ui.messageBox("You have not open any file, continue?", MessageButtons::YesNo,
                      MessageIcon::Question) != MessageAnswer::Yes) {
        return;
    }
    EmailAccount account;
    std::string message;
    // When no account is stored, the setup dialog runs first, and the send dialog opens only if
    // that dialog is accepted.
    if (!GetEmailAccountSettings(settings, account, message)) {
        ui.messageBox(kNoAccountMessage, MessageButtons::Ok, MessageIcon::Information);
        CEmailAcctSetup setup(settings, ui, parent);
        if (setup.exec() != QDialog::Accepted) {
            return;
        }
    }
    CSendEmail dialog(settings, ui, reportLoaded ? reportPath : std::string(), parent,
                      reportLoaded ? reportName : std::string());
    if (reportLoaded) {
        dialog.setAttachmentCheck(reportChange);
    }
    dialog.exec();
}

}  // namespace paginor
