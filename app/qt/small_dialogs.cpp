/*
 * Builds four small dialogs: keyword setup, test URL, about and auto-update. Each constructor lays
 * out its widgets and fills them from stored values through helper functions, and each OK handler
 * writes back and calls accept only when the save succeeds, otherwise keeping the window open with
 * a message. Opening a file or address goes through an injected Opener, so the dialogs never call
 * the desktop directly. The auto-update test runs on a detached worker thread that shares a cancel
 * flag and an alive flag with the dialog through shared pointers. Its result returns through a
 * queued call on the application object, where onTested clears the testing state and performs any
 * close that was asked for meanwhile.
 */
#include "app/qt/small_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "app/settings_install.h"
#include "app/ui_services.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_thread.h"
#include "platform/settings_table.h"
#include "platform/shared_library.h"

namespace paginor {
namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Wraps openWithDefaultProgram in an Opener; the dialogs take any Opener by value, so another
// callable can be passed in its place.
Opener defaultOpener() {
    return [](const std::string& pathOrUrl, std::string& error) {
        return openWithDefaultProgram(pathOrUrl, error);
    };
}

KeyWordSetup::KeyWordSetup(SettingsStore& settings, UiServices& ui, const SettingValue& group,
                           std::string addOnLibrary, QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_ui(ui),
      m_group(group),
      m_addOnLibrary(std::move(addOnLibrary)) {
    setWindowTitle(tr("URL keywords setup"));
    auto* form = new QFormLayout;
    // LoadKeywords also sets m_printDirectlyWhenOpened through its third argument, and OnOK hands
    // that value to SaveKeywords unchanged, so the save receives the state at opening next to the
    // current checkbox state.
    const KeywordEdits keywords = LoadKeywords(settings, group, m_printDirectlyWhenOpened);
    for (std::size_t i = 0; i < kKeywordEdits; ++i) {
        m_edits[i] = new QLineEdit(fromStd(keywords[i]), this);
        // Each keyword edit is capped at kMaxKeywordChars characters; the cast is there because
        // setMaxLength takes an int.
        m_edits[i]->setMaxLength(static_cast<int>(kMaxKeywordChars));
        // Labels count from 1, so index 0 is shown as "Keyword 1:".
        form->addRow(tr("Keyword %1:").arg(i + 1), m_edits[i]);
    }
    m_printDirectly = new QCheckBox(tr("Output to printer directly"), this);
    m_printDirectly->setChecked(m_printDirectlyWhenOpened);
    m_ok = new QPushButton(tr("OK"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    // OK starts disabled, and any text change or checkbox toggle (connected below) enables it.
    // Nothing disables it again, so an edit that is typed and then undone still leaves OK
    // available.
    m_ok->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_printDirectly);
    layout->addLayout(buttons);
    for (QLineEdit* edit : m_edits) {
        connect(edit, &QLineEdit::textChanged, this, [this] { m_ok->setEnabled(true); });
    }
    connect(m_printDirectly, &QCheckBox::toggled, this, [this] { m_ok->setEnabled(true); });
    connect(m_ok, &QPushButton::clicked, this, &KeyWordSetup::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel is both the default button and the focused widget, so pressing Enter straight away
    // closes without saving.
    m_cancel->setDefault(true);
    m_cancel->setFocus();
}

// Reads all edits into one array and saves them. A failed save shows the message and leaves the
// dialog open; only a successful save goes on to notify the add-on and accept.
void KeyWordSetup::OnOK() {
    KeywordEdits edits;
    for (std::size_t i = 0; i < kKeywordEdits; ++i) {
        edits[i] = m_edits[i]->text().toStdString();
    }
    std::string message;
    if (!SaveKeywords(m_settings, m_group, edits, m_printDirectly->isChecked(),
                      m_printDirectlyWhenOpened, message)) {
        m_ui.messageBox(message, MessageButtons::Ok, MessageIcon::Exclamation);
        return;
    }
    bool called = false;
    std::string error;
    // A false result here comes after the keywords are already stored, so it is reported only as
    // information and the dialog still accepts.
    if (!CallLibraryFunction(m_addOnLibrary, "ResetKeywords", called, error)) {
        m_ui.messageBox(
            "The keywords are saved. The browser add-on could not be told about them "
            "and reads them when the browser starts again.\n" +
                error,
            MessageButtons::Ok, MessageIcon::Information);
    }
    accept();
}

// m_group may be null; OnOK then checks the address against an empty keyword string.
TestURLDlg::TestURLDlg(SettingsStore& settings, UiServices& ui, const SettingValue* group,
                       Opener opener, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_ui(ui), m_group(group), m_opener(std::move(opener)) {
    setWindowTitle(tr("Test URL"));
    m_url = new QLineEdit(fromStd(ExampleReportUrl()), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("URL:"), this));
    layout->addWidget(m_url);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TestURLDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_url->setFocus();
    // Selects everything after the first seven characters of the example address, so typing
    // replaces that part and keeps its start.
    m_url->setSelection(7, static_cast<int>(m_url->text().size()) - 7);
}

// Checks first: CheckTestUrl returns an empty string to accept, otherwise the refusal is shown and
// the dialog stays open. It then writes the page into the private temp folder and opens it with
// m_opener, and a failure in any of these steps shows the error and keeps the dialog.
void TestURLDlg::OnOK() {
    const std::string url = m_url->text().toStdString();
    const std::string keywords =
        m_group != nullptr ? ReadTestKeywords(m_settings, *m_group) : std::string();
    const std::string refusal = CheckTestUrl(url, keywords);
    if (!refusal.empty()) {
        m_ui.messageBox(refusal);
        return;
    }
    std::string error;
    const std::string folder = privateTempFolder(error);
    const std::string page = folder + "/" + kTestUrlPageName;
    // Short-circuit order matters: an empty folder skips writing and opening, and error then holds
    // privateTempFolder's reason; likewise a failed write skips the opener.
    if (folder.empty() || !WriteFileAtomically(page, TestUrlPage(url), error) ||
        !m_opener(page, error)) {
        m_ui.messageBox("The test page cannot be shown: " + error, MessageButtons::Ok,
                        MessageIcon::Stop);
        return;
    }
    accept();
}

CAboutDlg::CAboutDlg(UiServices& ui, Opener opener, QWidget* parent)
    : QDialog(parent), m_ui(ui), m_opener(std::move(opener)) {
    setWindowTitle(tr("About Paginor"));
    m_version = new QLabel(fromStd(AboutVersionText()), this);
    m_releaseDate = new QLabel(fromStd(AboutReleaseDateText()), this);
    // %1 appears twice, so kMakerUrl is both the link target and its visible text.
    m_link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString(kMakerUrl)), this);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_version);
    layout->addWidget(m_releaseDate);
    layout->addWidget(m_link);
    layout->addWidget(buttons);
    // Activation goes through OnLinkClicked and m_opener, which always opens kMakerUrl, not the
    // activated link string.
    connect(m_link, &QLabel::linkActivated, this, [this] { OnLinkClicked(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void CAboutDlg::OnLinkClicked() {
    std::string error;
    if (!m_opener(kMakerUrl, error)) {
        m_ui.messageBox("The web page cannot be opened: " + error);
    }
}

CAutoUpdateDlg::CAutoUpdateDlg(const UpdateEnvironment& env, UpdateThreadServices& services,
                               QWidget* parent)
    : QDialog(parent), m_env(env), m_services(services) {
    setWindowTitle(tr("Auto-updates"));
    m_enabled = new QCheckBox(tr("Enable check automatically for updates "), this);
    m_notify = new QCheckBox(tr("Notify me before update"), this);
    m_address = new QLineEdit(this);
    m_test = new QPushButton(tr("Test"), this);
    auto* defaults = new QPushButton(tr("Default"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Kept so updateEnables can disable OK while a test runs.
    m_ok = buttons->button(QDialogButtonBox::Ok);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(m_address);
    addressRow->addWidget(m_test);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addWidget(m_notify);
    layout->addWidget(new QLabel(tr("Location of auto-update configuration file:"), this));
    layout->addLayout(addressRow);
    layout->addWidget(defaults);
    layout->addWidget(buttons);

    const AutoUpdateChoice stored = LoadAutoUpdateChoice(env.settings);
    m_enabled->setChecked(stored.enabled);
    m_notify->setChecked(stored.notify);
    m_address->setText(fromStd(stored.address));
    // Held unchanged and returned by choice(), so SaveAutoUpdateChoice gets the enabled state from
    // opening time next to the current one.
    m_enabledWhenOpened = stored.enabledWhenOpened;
    updateEnables();
    // clicked fires only for user clicks, not for setChecked; OnDefault therefore calls
    // updateEnables itself.
    connect(m_enabled, &QCheckBox::clicked, this, [this] { updateEnables(); });
    connect(m_test, &QPushButton::clicked, this, &CAutoUpdateDlg::OnTest);
    connect(defaults, &QPushButton::clicked, this, &CAutoUpdateDlg::OnDefault);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAutoUpdateDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAutoUpdateDlg::reject);
}

// Clearing the alive flag makes a worker that finishes later drop its result instead of calling
// onTested on a destroyed dialog, and setting the cancel flag lets a running test stop early.
CAutoUpdateDlg::~CAutoUpdateDlg() {
    *m_alive = false;
    if (m_cancelTest) {
        *m_cancelTest = true;
    }
}

// While testing, everything that could change the tested address or save is disabled. Example:
// with the box checked during a test, the address, Test, the checkbox and OK are all disabled and
// only Notify stays enabled.
void CAutoUpdateDlg::updateEnables() {
    const bool on = m_enabled->isChecked();
    m_address->setEnabled(on && !m_testing);
    m_notify->setEnabled(on);
    m_test->setEnabled(on && !m_testing);
    m_enabled->setEnabled(!m_testing);
    m_ok->setEnabled(!m_testing);
}

AutoUpdateChoice CAutoUpdateDlg::choice() const {
    AutoUpdateChoice choice;
    choice.enabled = m_enabled->isChecked();
    choice.notify = m_notify->isChecked();
    choice.enabledWhenOpened = m_enabledWhenOpened;
    choice.address = m_address->text().toStdString();
    return choice;
}

void CAutoUpdateDlg::OnOK() {
    // OK is already disabled during a test; this guard also covers calls made directly.
    if (m_testing) {
        return;
    }
    std::string message;
    if (!SaveAutoUpdateChoice(m_env.settings, choice(), message)) {
        m_services.ui.messageBox(message);
        return;
    }
    accept();
}

void CAutoUpdateDlg::OnTest() {
    const std::string address = m_address->text().toStdString();
    // Checked before the testing guard, so an empty address shows its message even while a test
    // runs.
    if (address.empty()) {
        m_services.ui.messageBox(kNoConfigurationUrl);
        return;
    }
    if (m_testing) {
        return;
    }
    m_testing = true;
    m_closeWhenTested = false;
    updateEnables();
    // A fresh cancel flag for each test, so cancelling one test never affects the next.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelTest = cancel;
    UpdateEnvironment env = m_env;
    // env.cancel is a raw pointer into the shared flag; the worker's copy of cancel keeps that
    // flag alive for the whole RunUpdateTest, even if the dialog is destroyed.
    env.cancel = cancel.get();
    QPointer<CAutoUpdateDlg> self(this);
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    // The thread is detached and holds only copies, shared pointers and a QPointer, nothing that
    // dies with the dialog.
    StartThread([address, env, cancel, self, alive] {
        const UpdateTestResult result = RunUpdateTest(address, env);
        if (!*alive) {
            return;
        }
        // Queued on the application object, so onTested runs on its thread. alive and self are
        // checked again there because the dialog can be destroyed between posting and running.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive, result] {
                if (*alive && self) {
                    self->onTested(result);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void CAutoUpdateDlg::onTested(const UpdateTestResult& result) {
    // Read before the state is reset, because a Cancel or close during the test is recorded only
    // in this flag.
    const bool close = m_closeWhenTested;
    m_testing = false;
    m_cancelTest.reset();
    updateEnables();
    FinishUpdateTest(result, m_env, m_services);
    emit testFinished();
    if (close) {
        // Calls the base reject directly; the override is not needed here because m_testing is
        // already false.
        QDialog::reject();
    }
}

// Outside a test this closes at once. During a test it only records that a close is wanted and
// sets the cancel flag, and onTested closes the window after the worker reports back.
void CAutoUpdateDlg::reject() {
    if (!m_testing) {
        QDialog::reject();
        return;
    }
    m_closeWhenTested = true;
    if (m_cancelTest) {
        *m_cancelTest = true;
    }
}

void CAutoUpdateDlg::closeEvent(QCloseEvent* event) {
    if (m_testing) {
        // Ignoring the event keeps the window open until the test ends; the close then follows the
        // same path as Cancel.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

// Fills in the defaults without saving; they are stored only when OK is pressed.
void CAutoUpdateDlg::OnDefault() {
    m_enabled->setChecked(true);
    m_notify->setChecked(false);
    m_address->setText(QString(kDefaultUpdateUrl));
    updateEnables();
}

}  // namespace paginor
