/*
 * Builds and sends a mail in steps. prepareSend checks the account, parses the recipients and adds
 * any attachment, then deliver connects, sends and disconnects over SMTP; runSendSequence runs
 * both in that order and shows sendFailureMessage on failure. The send dialog helpers sit around
 * it: sendDialogStart prefills the recipients last stored by sendDialogSucceeded, checkRecipients
 * screens the text, and sendDialogRequest turns the fields into a SendRequest.
 */
#include "mail/send_flow.h"

#include "mail/smtp_client.h"
#include "platform/settings_table.h"

namespace paginor {
namespace {

// Cuts text to at most bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // The scan starts at the first byte that would be dropped. For "aé" (bytes 'a', 0xC3, 0xA9)
    // cut to 2, text[2] is the continuation byte 0xA9, so end moves back to 1 and only "a" is
    // kept.
    std::size_t end = bytes;
    // text[end] is in range because size exceeds bytes here.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace

std::optional<Delivery> prepareSend(const SettingsStore& store, MailUi& ui,
                                    const SendRequest& request, const Clock& clock) {
    Delivery delivery;
    std::string missing;
    // The missing-field list that GetEmailAccountSettings fills is not shown to the user.
    if (!GetEmailAccountSettings(store, delivery.account, missing)) {
        ui.showMessage(kNoAccountMessage, MailIcon::Information);
        ui.runAccountDialog();
        return std::nullopt;
    }
    delivery.message = std::make_unique<CMIMEMessage>(clock);
    CMIMEMessage& message = *delivery.message;
    message.setFrom(delivery.account.address);
    message.setSubject(request.subject);
    message.setBody(request.bodyText);
    std::string badEntry;
    // Sending to the entries before a broken one and reporting success would hide the others.
    if (!message.AddRecipientList(request.recipients, To, &badEntry)) {
        ui.showMessage("Invalid Email Address: " + badEntry, MailIcon::Error);
        return std::nullopt;
    }
    if (!request.attachmentPath.empty()) {
        // The path is added as content and goes to the tail of the part list, after the text body.
        message.AddPart(request.attachmentPath, AppOctetStream, "", 4, true);
    }
    return delivery;
}

DeliveryResult deliver(Delivery& delivery, TcpConnector* connector) {
    CSMTP client(delivery.account.server, delivery.port, connector);
    DeliveryResult result;
    if (client.Connect(delivery.account.userName, delivery.account.password,
                       delivery.account.requiresAuthentication)) {
        // The error text is read before Disconnect, so the closing QUIT cannot overwrite the
        // reason Send failed.
        result.sent = client.Send(*delivery.message);
        result.errorText = client.GetErrorText();
        client.Disconnect();
    } else {
        result.errorText = client.GetErrorText();
    }
    return result;
}

std::string sendFailureMessage(const EmailAccount& account, const std::string& errorText) {
    const std::string head = "Failed to send the mail. \r\nError Message: ";
    std::string tail = ".\r\n\r\n\r\nAccount Settings:\r\nSMTP Server: " + account.server + "\r\n";
    if (account.requiresAuthentication) {
        tail += "User name: " + account.userName + "\r\n";
    }
    std::string error = errorText;
    const std::string ellipsis = "...";
    // Only the error text is shortened; head and tail are kept whole when they fit.
    std::size_t fixed = head.size() + tail.size();
    if (fixed + error.size() > kMaxSendFailureBytes) {
        // Example: with fixed 100 and an error of 500 bytes, room is 519 − 100 − 3 = 416. The
        // error becomes at most 416 bytes plus "...", so the total is at most 519. When fixed plus
        // the ellipsis reaches the cap, room is 0 and the error is just "...".
        std::size_t room = kMaxSendFailureBytes > fixed + ellipsis.size()
                               ? kMaxSendFailureBytes - fixed - ellipsis.size()
                               : 0;
        error = cutUtf8(error, room) + ellipsis;
    }
    // This cut changes anything only when head and tail alone exceed the cap, for example with a
    // very long server or user name.
    return cutUtf8(head + error + tail, kMaxSendFailureBytes);
}

bool runSendSequence(const SettingsStore& store, MailUi& ui, const SendRequest& request,
                     const Clock& clock, TcpConnector* connector, int port) {
    std::optional<Delivery> delivery = prepareSend(store, ui, request, clock);
    if (!delivery) {
        return false;
    }
    // Set after prepareSend, overriding the kSmtpPort default in Delivery.
    delivery->port = port;
    DeliveryResult result = deliver(*delivery, connector);
    if (!result.sent) {
        ui.showMessage(sendFailureMessage(delivery->account, result.errorText),
                       MailIcon::Information);
    }
    return result.sent;
}

SendDialogFields sendDialogStart(const SettingsStore& store, const std::string& attachmentPath) {
    SendDialogFields fields;
    if (!attachmentPath.empty()) {
        fields.attachEnabled = true;
        fields.attach = true;
        fields.subject = "Oracle report";
        fields.comment = "Comment:\r\n";
    }
    // Empty when no recipients were stored yet.
    fields.recipients = readStringSetting(store, kLastRecipientsValue).value_or("");
    return fields;
}

std::optional<std::string> checkRecipients(const std::string& recipients) {
    if (recipients.empty()) {
        return "Please enter the email address of the recipients";
    }
    // This is only a coarse check: one '@' anywhere passes. Per-entry parsing happens later in
    // AddRecipientList.
    if (recipients.find('@') == std::string::npos) {
        return "Invalid Email Address, the character '@' not found";
    }
    return std::nullopt;
}

SendRequest sendDialogRequest(const SendDialogFields& fields, const std::string& attachmentPath,
                              const Clock& clock) {
    SendRequest request;
    request.subject = fields.subject.empty() ? "A mail sent by Paginor" : fields.subject;
    // The footer, stamped with the clock's local time, always follows the user's comment, even
    // when the comment is empty.
    request.bodyText = fields.comment + formatMailFooter(clock.localNow());
    request.recipients = fields.recipients;
    if (fields.attach) {
        request.attachmentPath = attachmentPath;
    }
    return request;
}

std::string sendDialogSucceeded(SettingsStore& store, const std::string& recipients) {
    std::string error;
    // The stored recipients become the prefill of the next sendDialogStart.
    writeStringSetting(store, kLastRecipientsValue, recipients, error);
    return "The email has been sent to " + recipients;
}

}  // namespace paginor
