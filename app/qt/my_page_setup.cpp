/*
 * Edits the header, footer and four margin texts that the view prints with, taking their first
 * values from the view. OK and "Save as default" both run validate first. It stops at the first
 * margin that is not a number or lies outside 0..kMaxMarginInches, and it focuses that field. OK
 * passes the cut texts to the view and closes the dialog. "Save as default" writes the same texts
 * as settings and leaves the dialog open. Each text is cut to its stored size in bytes by textOf.
 */
#include "app/qt/my_page_setup.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "app/foliant_view.h"
#include "app/print/web_browser_print.h"
#include "app/ui_services.h"
#include "core/text_scan.h"
#include "platform/code_page_convert.h"
#include "platform/settings_table.h"

namespace paginor {

namespace {

// The field's text as UTF-8, cut to the stored field's size between two characters.
std::string textOf(const QLineEdit* edit, int maxBytes) {
    // setMaxLength counts characters, not bytes, so a field within its length can still be longer
    // than maxBytes in UTF-8 when it holds non-ASCII text; this cut is what keeps the stored text
    // within size.
    return utf8Prefix(edit->text().toStdString(), static_cast<std::size_t>(maxBytes));
}

// A margin's number text, '.' or ',' before its fraction, in inches; -1 when it is none.
double marginInches(std::string text) {
    // from_chars reads only '.' as the decimal point, whatever the locale, so "1,5" becomes "1.5"
    // and parses as 1.5.
    std::replace(text.begin(), text.end(), ',', '.');
    double inches = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inches);
    // The whole text must be consumed: "1.5in" stops at 'i' and gives -1, and an empty text fails
    // to parse and also gives -1; validate then treats -1 as out of range.
    return error == std::errc() && end == text.data() + text.size() ? inches : -1;
}

}  // namespace

MyPageSetup::MyPageSetup(CFoliantView& view, SettingsStore& settings, UiServices& ui,
                         QWidget* parent)
    : QDialog(parent), m_view(view), m_settings(settings), m_ui(ui) {
    setWindowTitle(tr("My Page Setup"));
    m_header = new QLineEdit(QString::fromStdString(view.header()), this);
    m_footer = new QLineEdit(QString::fromStdString(view.footer()), this);
    // The fields keep one byte for the terminator of the stored text.
    m_header->setMaxLength(kMaxHeaderFooter - 1);
    m_footer->setMaxLength(kMaxHeaderFooter - 1);
    // The order left, right, top, bottom fixes the m_margins indices that OnOK, OnSaveAsDefault
    // and marginEdit rely on.
    const std::string* margins[4] = {&view.marginLeft(), &view.marginRight(), &view.marginTop(),
                                     &view.marginBottom()};
    for (int i = 0; i < 4; ++i) {
        m_margins[i] = new QLineEdit(QString::fromStdString(*margins[i]), this);
        m_margins[i]->setMaxLength(kMaxMargin);
    }

    auto* texts = new QGroupBox(tr("Headers and footers"), this);
    auto* textForm = new QFormLayout(texts);
    textForm->addRow(tr("Header:"), m_header);
    textForm->addRow(tr("Footer:"), m_footer);
    auto* marginBox = new QGroupBox(tr("Margin in inchs"), this);
    auto* marginForm = new QFormLayout(marginBox);
    marginForm->addRow(tr("Left:"), m_margins[0]);
    marginForm->addRow(tr("Right:"), m_margins[1]);
    marginForm->addRow(tr("Top:"), m_margins[2]);
    marginForm->addRow(tr("Bottom:"), m_margins[3]);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // An ActionRole button neither accepts nor rejects, so the dialog stays open after
    // OnSaveAsDefault.
    m_saveAsDefault = buttons->addButton(tr("Save as default"), QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &MyPageSetup::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_saveAsDefault, &QPushButton::clicked, this, &MyPageSetup::OnSaveAsDefault);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(texts);
    layout->addWidget(marginBox);
    layout->addWidget(buttons);
}

bool MyPageSetup::validate() {
    for (QLineEdit* edit : m_margins) {
        const std::string text = textOf(edit, kMaxMargin);
        const bool number = IsNumberText(text.c_str(), static_cast<int>(text.size()));
        // A negative margin or one wider than a sheet would print nothing readable.
        const double inches = number ? marginInches(text) : 0;
        // Example: "5" is a number but above 4, so the range message shows; "abc" is no number, so
        // the number message shows. The negated test also catches the -1 that marginInches returns
        // for an unparsable text.
        if (!number || !(inches >= 0 && inches <= kMaxMarginInches)) {
            m_ui.messageBox(number ? kMarginRangeMessage : "Please input number");
            // Returns at the first bad field, with its text selected so typing replaces it; later
            // fields are not checked until the next press.
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    return true;
}

void MyPageSetup::OnOK() {
    if (!validate())
        return;
    const std::string header = textOf(m_header, kMaxHeaderFooter - 1);
    const std::string footer = textOf(m_footer, kMaxHeaderFooter - 1);
    m_view.SetMyPageSetup(header, footer, textOf(m_margins[0], kMaxMargin),
                          textOf(m_margins[1], kMaxMargin), textOf(m_margins[2], kMaxMargin),
                          textOf(m_margins[3], kMaxMargin));
    // Header and footer are checked together, joined by a newline. A non-empty report is shown as
    // a message, but the dialog still accepts because the view already holds the values.
    const std::string missing = UndrawableCharactersText(header + "\n" + footer);
    if (!missing.empty())
        m_ui.messageBox(missing);
    accept();
}

void MyPageSetup::OnSaveAsDefault() {
    if (!validate())
        return;
    const std::pair<const SettingValue*, std::string> values[] = {
        {&kHeaderValue, textOf(m_header, kMaxHeaderFooter - 1)},
        {&kFooterValue, textOf(m_footer, kMaxHeaderFooter - 1)},
        {&kMarginBottomValue, textOf(m_margins[3], kMaxMargin)},
        {&kMarginLeftValue, textOf(m_margins[0], kMaxMargin)},
        {&kMarginRightValue, textOf(m_margins[1], kMaxMargin)},
        {&kMarginTopValue, textOf(m_margins[2], kMaxMargin)},
    };
    bool failed = false;
    // Every setting is attempted even after one fails. A single message covers all failures, and
    // each error text is dropped.
    for (const auto& [value, text] : values) {
        std::string error;
        if (!writeStringSetting(m_settings, *value, text, error))
            failed = true;
    }
    if (failed)
        m_ui.messageBox("Failed to modify My Page Setup properties");
}

}  // namespace paginor
