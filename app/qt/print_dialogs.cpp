/*
 * Qt windows for printing. CPrintDlgWindow shows a CPrintDlg queue's tasks and status and forwards
 * its timer ticks, button clicks and delay choice to the queue; the queue drives the window back
 * through the setters and closes it with endDialog. PrintSetupDialog gathers the page range,
 * copies, pages per task and printer into a PrintSetup::Choice, and an OK handler decides whether
 * to close or to refocus a field. QtPrintDialogs builds each window modally, attaches whichever
 * optional commands it holds, and runs exec until the window closes.
 */
#include "app/qt/print_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/ui_services.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/replacing_file.h"

namespace paginor {

namespace {

// The length comes from the string itself, so the conversion does not depend on a terminator.
QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

CPrintDlgWindow::CPrintDlgWindow(CPrintDlg& queue, QWidget* parent)
    : QDialog(parent),
      m_queue(queue),
      m_tasks(new QListWidget(this)),
      m_status(new QLineEdit(this)),
      m_pause(new QPushButton(tr("Pause"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)),
      m_noDelay(new QRadioButton(tr("No delay"), this)),
      m_delay(new QRadioButton(tr("Delay After Each Task"), this)) {
    m_tasks->setUniformItemSizes(true);
    m_status->setReadOnly(true);
    // The waiting texts show whole, their count first.
    m_status->setMinimumWidth(
        m_status->fontMetrics().horizontalAdvance(
            QStringLiteral("10 print tasks in print queue ,waiting ") + QString(15, QChar('.'))) +
        2 * m_status->fontMetrics().averageCharWidth());
    auto* how = new QGroupBox(tr("How Printer Works"), this);
    auto* howLayout = new QVBoxLayout(how);
    howLayout->addWidget(m_noDelay);
    howLayout->addWidget(m_delay);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Tasks:"), this));
    layout->addWidget(m_tasks);
    layout->addWidget(m_status);
    layout->addWidget(how);
    layout->addLayout(buttons);
    // QDialog push buttons are auto-default, so without this Enter in the dialog would press Pause
    // or Cancel.
    m_pause->setAutoDefault(false);
    m_cancel->setAutoDefault(false);

    m_timer.setInterval(kTickMs);
    // The queue does its periodic work on each tick; the timer runs only between startTimer and
    // endDialog.
    connect(&m_timer, &QTimer::timeout, this, [this] { m_queue.OnTimer(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { m_queue.OnPauseButton(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_queue.OnCancel(); });
    // true means no delay between tasks and false means a delay after each task, matching the two
    // radio labels.
    connect(m_noDelay, &QRadioButton::clicked, this, [this] { m_queue.OnDelayChoice(true); });
    connect(m_delay, &QRadioButton::clicked, this, [this] { m_queue.OnDelayChoice(false); });
}

void CPrintDlgWindow::setTitle(const std::string& title) {
    setWindowTitle(text(title));
}

void CPrintDlgWindow::setStatus(const std::string& status) {
    // A text longer than the line shows its beginning, and whole in the tip.
    m_status->setText(text(status));
    m_status->setCursorPosition(0);
    m_status->setToolTip(m_status->text());
}

void CPrintDlgWindow::appendTasks(const std::vector<std::string>& commands) {
    QStringList items;
    items.reserve(static_cast<qsizetype>(commands.size()));
    for (const std::string& command : commands) {
        items.push_back(text(command));
    }
    m_tasks->addItems(items);
}

void CPrintDlgWindow::removeFirstTask() {
    // takeItem hands over the item, so it must be deleted here; on an empty list it returns null,
    // and deleting null does nothing.
    delete m_tasks->takeItem(0);
}

void CPrintDlgWindow::setPauseButton(const std::string& label, bool enabled) {
    m_pause->setText(text(label));
    m_pause->setEnabled(enabled);
}

void CPrintDlgWindow::setCancelButton(const std::string& label, bool enabled) {
    m_cancel->setText(text(label));
    m_cancel->setEnabled(enabled);
}

void CPrintDlgWindow::setNoDelayChecked(bool noDelay) {
    (noDelay ? m_noDelay : m_delay)->setChecked(true);
}

void CPrintDlgWindow::startTimer() {
    m_timer.start();
}

void CPrintDlgWindow::endDialog() {
    // The timer stops first so that no tick reaches the queue once it has ended. m_ending lets a
    // later reject close the window directly.
    m_timer.stop();
    m_ending = true;
    QDialog::done(QDialog::Accepted);
}

void CPrintDlgWindow::reject() {
    // Escape and the title-bar close both arrive here. While the queue runs they only ask it to
    // cancel, and the window stays open until the queue calls endDialog.
    if (m_ending) {
        QDialog::reject();
        return;
    }
    m_queue.OnCancel();
}

PrintSetupDialog::PrintSetupDialog(PrintSetup& setup, const std::vector<std::string>& printers,
                                   OkHandler onOk, QWidget* parent)
    : QDialog(parent),
      m_setup(setup),
      m_onOk(std::move(onOk)),
      m_all(new QRadioButton(this)),
      m_pages(new QRadioButton(tr("Print Page"), this)),
      m_from(new QLineEdit(this)),
      m_to(new QLineEdit(this)),
      m_perTask(new QSpinBox(this)),
      m_copies(new QSpinBox(this)),
      m_collate(new QCheckBox(tr("Collate"), this)),
      m_printers(new QComboBox(this)),
      m_printer(new QLineEdit(this)),
      m_paper(new QLineEdit(this)),
      m_orientation(new QLineEdit(this)),
      m_pageSetup(new QPushButton(tr("Page Setup ..."), this)),
      m_printSetting(new QPushButton(tr("Print &Setting ..."), this)),
      m_beforeReport(new QPushButton(tr("Before Report Value.."), this)),
      m_print(new QPushButton(tr("&Print"), this)),
      m_note(new QLabel(this)),
      m_turn(new QPushButton(this)) {
    setWindowTitle(tr("Print"));
    // Both ranges start at 1, so neither zero pages per task nor zero copies can be chosen.
    m_perTask->setRange(1, PrintSetup::kMaxPagesPerTask);
    m_copies->setRange(1, PrintSetup::kMaxCopies);
    for (QLineEdit* edit : {m_printer, m_paper, m_orientation}) {
        edit->setReadOnly(true);
    }
    // These stay disabled until a matching set...Command or setBeforeReportValue supplies a
    // handler.
    m_pageSetup->setEnabled(false);
    m_printSetting->setEnabled(false);
    m_beforeReport->setEnabled(false);

    layOut();

    // OnInitDialog.
    m_from->setText(QString::number(setup.from()));
    m_to->setText(QString::number(setup.to()));
    m_all->setText(text(setup.allPagesText()));
    // "All" starts selected even though the from and to fields are filled in.
    m_all->setChecked(true);
    m_perTask->setValue(setup.pagesPerTask());
    m_copies->setValue(1);
    m_collate->setEnabled(false);
    showFields(printers);

    // The Collate box follows the copy count through PrintSetup::CollateEnabled; with the starting
    // value of 1 it stays disabled.
    connect(m_copies, &QSpinBox::valueChanged, this, [this](int copies) {
        if (m_initialised) {
            m_collate->setEnabled(PrintSetup::CollateEnabled(copies));
        }
    });
    // textEdited fires only when the user types, not on setText, so filling the fields above does
    // not select "Print Page". Typing does select it, and an invalid text is left selected for
    // retyping.
    connect(m_from, &QLineEdit::textEdited, this, [this] { pageFieldChanged(m_from); });
    connect(m_to, &QLineEdit::textEdited, this, [this] { pageFieldChanged(m_to); });
    connect(m_pageSetup, &QPushButton::clicked, this, [this] {
        if (m_pageSetupCommand) {
            m_pageSetupCommand();
        }
    });
    connect(m_printSetting, &QPushButton::clicked, this, [this] {
        if (m_printSettingCommand) {
            std::vector<std::string> list;
            // The command may change m_setup and fill list with printer names. An empty name is
            // passed when the combo has no current entry; an empty list leaves the combo as it
            // was.
            m_printSettingCommand(m_setup,
                                  m_printers->currentIndex() >= 0
                                      ? m_printers->currentText().toStdString()
                                      : std::string(),
                                  list);
            showFields(list);
        }
    });
    connect(m_beforeReport, &QPushButton::clicked, this, [this] {
        if (m_openPage) {
            m_openPage(m_setup.BeforeReportValuePage(m_printers->currentText().toStdString(),
                                                     m_helpAddress));
        }
    });
    connect(m_turn, &QPushButton::clicked, this, [this] {
        // Acts only when the note named a better orientation. showFields({}) refreshes the
        // printer, paper, orientation and note without rebuilding the printer list.
        if (m_turnTo && m_better >= 0) {
            m_turnTo(m_setup, m_better);
            showFields({});
        }
    });
    m_initialised = true;
}

void PrintSetupDialog::layOut() {
    auto* range = new QGroupBox(tr("Page Range"), this);
    auto* rangeLayout = new QGridLayout(range);
    rangeLayout->addWidget(m_all, 0, 0, 1, 4);
    rangeLayout->addWidget(m_pages, 1, 0);
    rangeLayout->addWidget(m_from, 1, 1);
    rangeLayout->addWidget(new QLabel(tr("to"), this), 1, 2);
    rangeLayout->addWidget(m_to, 1, 3);

    auto* printer = new QGroupBox(tr("Printer"), this);
    auto* printerLayout = new QGridLayout(printer);
    printerLayout->addWidget(m_printers, 0, 0, 1, 2);
    printerLayout->addWidget(new QLabel(tr("Printer:"), this), 1, 0);
    printerLayout->addWidget(m_printer, 1, 1);
    printerLayout->addWidget(new QLabel(tr("Paper size:"), this), 2, 0);
    printerLayout->addWidget(m_paper, 2, 1);
    printerLayout->addWidget(new QLabel(tr("Orientation:"), this), 3, 0);
    printerLayout->addWidget(m_orientation, 3, 1);
    auto* printerButtons = new QHBoxLayout;
    printerButtons->addWidget(m_printSetting);
    printerButtons->addWidget(m_pageSetup);
    printerLayout->addLayout(printerButtons, 4, 0, 1, 2);

    auto* copies = new QHBoxLayout;
    copies->addWidget(new QLabel(tr("Copies:"), this));
    copies->addWidget(m_copies);
    copies->addWidget(m_collate);
    auto* tasks = new QHBoxLayout;
    tasks->addWidget(new QLabel(tr("Print"), this));
    tasks->addWidget(m_perTask);
    tasks->addWidget(new QLabel(tr("pages each printing task"), this));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_beforeReport, QDialogButtonBox::ActionRole);
    buttons->addButton(m_print, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PrintSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PrintSetupDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(range);
    layout->addWidget(printer);
    m_note->setWordWrap(true);
    m_note->hide();
    m_turn->hide();
    layout->addWidget(m_note);
    layout->addWidget(m_turn, 0, Qt::AlignLeft);
    layout->addLayout(copies);
    layout->addLayout(tasks);
    layout->addWidget(buttons);
}

void PrintSetupDialog::showFields(const std::vector<std::string>& printers) {
    // The text fields and the note always refresh. The combo is rebuilt only from a non-empty
    // list, with its current entry chosen by m_setup.printerIndex.
    m_printer->setText(text(m_setup.printer()));
    m_paper->setText(text(m_setup.paper()));
    m_orientation->setText(text(m_setup.orientationText()));
    showReadableNote();
    if (printers.empty()) {
        return;
    }
    m_printers->clear();
    for (const std::string& name : printers) {
        m_printers->addItem(text(name));
    }
    m_printers->setCurrentIndex(m_setup.printerIndex(printers));
}

void PrintSetupDialog::setPageSetupCommand(std::function<void()> command) {
    m_pageSetupCommand = std::move(command);
    m_pageSetup->setEnabled(static_cast<bool>(m_pageSetupCommand));
}

void PrintSetupDialog::setPrintSettingCommand(PrintSettingCommand command) {
    m_printSettingCommand = std::move(command);
    m_printSetting->setEnabled(static_cast<bool>(m_printSettingCommand));
}

void PrintSetupDialog::setReadableNote(std::function<std::string(int&)> note,
                                       std::function<void(PrintSetup&, int)> turn) {
    m_readableNote = std::move(note);
    m_turnTo = std::move(turn);
    showReadableNote();
}

void PrintSetupDialog::showReadableNote() {
    // Reset before each call, so a note function that leaves it alone hides the turn button. A
    // value of 1 labels the button Landscape and any other value ≥ 0 labels it Portrait. The
    // button shows only with a non-empty note, m_better ≥ 0 and a turn handler.
    m_better = -1;
    const std::string note = m_readableNote ? m_readableNote(m_better) : std::string();
    m_note->setText(text(note));
    m_note->setVisible(!note.empty());
    m_turn->setText(m_better == 1 ? tr("Print in Landscape") : tr("Print in Portrait"));
    m_turn->setVisible(!note.empty() && m_better >= 0 && m_turnTo);
}

void PrintSetupDialog::setBeforeReportValue(std::string helpAddress,
                                            std::function<void(const std::string&)> open) {
    m_helpAddress = std::move(helpAddress);
    m_openPage = std::move(open);
    m_beforeReport->setEnabled(static_cast<bool>(m_openPage));
}

void PrintSetupDialog::pageFieldChanged(QLineEdit* field) {
    m_pages->setChecked(true);
    if (!m_setup.PageTextValid(field->text().toStdString())) {
        field->selectAll();
    }
}

void PrintSetupDialog::accept() {
    PrintSetup::Choice choice;
    // Given is chosen when neither radio is checked.
    choice.range = m_all->isChecked()     ? PrintSetup::Range::All
                   : m_pages->isChecked() ? PrintSetup::Range::Pages
                                          : PrintSetup::Range::Given;
    choice.fromText = m_from->text().toStdString();
    choice.toText = m_to->text().toStdString();
    choice.pagesPerTask = m_perTask->value();
    choice.copies = m_copies->value();
    choice.collate = m_collate->isChecked();
    choice.printer =
        m_printers->currentIndex() >= 0 ? m_printers->currentText().toStdString() : std::string();
    // Stay keeps the dialog as it is. FocusFrom and FocusTo select the field the handler refused
    // so it can be retyped. Close and Print both close the dialog as accepted.
    switch (m_onOk(choice)) {
        case PrintSetup::OkResult::Stay:
            return;
        case PrintSetup::OkResult::FocusFrom:
            m_from->setFocus();
            m_from->selectAll();
            return;
        case PrintSetup::OkResult::FocusTo:
            m_to->setFocus();
            m_to->selectAll();
            return;
        case PrintSetup::OkResult::Close:
        case PrintSetup::OkResult::Print:
            QDialog::accept();
            return;
    }
}

void QtPrintDialogs::RunPrintQueue(CPrintDlg& queue) {
    CPrintDlgWindow window(queue, m_parent);
    // A queue whose range the report refused shows that state with Close.
    queue.OnInitDialog(window);
    if (onQueueDialog) {
        onQueueDialog(window);
    }
    window.exec();
}

void QtPrintDialogs::RunPrintSetup(
    PrintSetup& setup, const std::vector<std::string>& printers, std::int32_t,
    const std::function<PrintSetup::OkResult(const PrintSetup::Choice&)>& onOk) {
    PrintSetupDialog dialog(setup, printers, onOk, m_parent);
    if (pageSetupCommand) {
        dialog.setPageSetupCommand(pageSetupCommand);
    }
    if (printSettingCommand) {
        dialog.setPrintSettingCommand(printSettingCommand);
    }
    if (readableNote) {
        dialog.setReadableNote(readableNote, turnTo);
    }
    UiServices* ui = this->ui;
    dialog.setBeforeReportValue(helpAddress, [ui](const std::string& page) {
        // A private folder: other users can neither read the page nor plant a link there.
        std::string error;
        // An empty folder leaves error as privateTempFolder set it, and that text is shown below.
        const std::string folder = privateTempFolder(error);
        if (!folder.empty()) {
            // Each press writes the same file name. A failed create, write or commit shows the
            // file's own error, and a failed open shows the opener's error.
            const std::string path = folder + "/paginor-before-report-value.htm";
            ReplacingFile file(path);
            if (file.create() && file.write(page) && file.commit()) {
                if (openWithDefaultProgram(path, error)) {
                    return;
                }
            } else {
                error = file.error();
            }
        }
        // With no UiServices a failure passes silently.
        if (ui != nullptr) {
            ui->messageBox(error, MessageButtons::Ok, MessageIcon::Stop);
        }
    });
    if (onSetupDialog) {
        onSetupDialog(dialog);
    }
    // Blocks until onOk returns Close or Print, or the user cancels.
    dialog.exec();
}

}  // namespace paginor
