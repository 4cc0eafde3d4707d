/*
 * Builds the export progress dialog and routes the Cancel button, Escape (reject) and the window's
 * close into requestCancel. That method runs the cancel callback and then disables the button,
 * after which further requests do nothing. Close events are ignored, so the dialog stays up until
 * the code that owns it closes it.
 */
#include "app/qt/export_progress.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace paginor {

ExportProgressWindow::ExportProgressWindow(std::function<void()> cancel, QWidget* parent)
    : QDialog(parent), m_cancel(std::move(cancel)) {
    setWindowTitle(QStringLiteral("Paginor"));
    m_label = new QLabel(tr("Converting the report ..."), this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { requestCancel(); });
}

// A positive percent moves the bar. A 0 arriving after progress was shown switches the label to
// saving, unless cancelling already took over the label.
void ExportProgressWindow::setProgress(int percent) {
    if (percent > 0) {
        m_bar->setValue(percent);
        return;
    }
    if (m_bar->value() > 0 && m_cancelButton->isEnabled()) {
        m_label->setText(tr("Saving the file ..."));
    }
}

void ExportProgressWindow::setWorkName(const QString& name) {
    m_label->setText(name);
    m_bar->hide();
}

void ExportProgressWindow::reject() {
    requestCancel();
}

void ExportProgressWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    requestCancel();
}

// The disabled button is the only record that cancelling began, which keeps repeated clicks,
// Escape or closes from calling m_cancel again.
void ExportProgressWindow::requestCancel() {
    if (!m_cancelButton->isEnabled()) {
        return;
    }
    m_cancelButton->setEnabled(false);
    m_label->setText(tr("Cancelling ..."));
    if (m_cancel) {
        m_cancel();
    }
}

}  // namespace paginor
