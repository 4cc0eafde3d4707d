/*
 * Keeps the export dialog's choices and the rules between them, apart from any widget.
 * OnInitDialog sets defaults and lays the stored style string over them. The task, page and format
 * setters keep the output name in step with the task, the page range and the file format. OnOK
 * checks pages, output file and mail address before accepting. The output path is rewritten in
 * place by DeriveFileName, ShowPathWritten and SetFileFormat, so the edit shows the name that will
 * be written. FormatStyle and ParseStyle write and read the same comma-separated "letter:value"
 * list. For mail-only output, OnOK's last step creates a temporary folder.
 */
#include "app/to_excel_setup.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "app/export_command.h"
#include "app/ui_services.h"
#include "core/text_scan.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/replacing_file.h"
#include "platform/settings_table.h"
#include "platform/sys_error.h"

namespace paginor {
namespace {

// One past the last '/', or 0 without one: "/a/b.xls" gives 3.
std::size_t nameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The leading decimal digits of text as a number; nullopt without digits or beyond 32 bits.
std::optional<std::int32_t> leadingNumber(std::string_view text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Negative numbers are refused as well, so "-5" gives nullopt. Text after the digits is
    // ignored: "12abc" gives 12.
    if (error != std::errc() || end == text.data() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void ToExcelSetupDlg::SetPageInfo(std::int32_t pageCount, const std::string& defaultPath) {
    m_pageCount = pageCount;
    m_defaultPath = defaultPath;
}

// Needs SetPageInfo first: the range spans the whole report and the output path starts from the
// default path.
void ToExcelSetupDlg::OnInitDialog(const SettingsStore& settings) {
    m_task = kTaskExcel;
    m_fromPage = 1;
    m_toPage = m_pageCount;
    m_outputPath = m_defaultPath;
    m_fileFormat = ExportFileFormat::AutoSelect;
    m_rowsPerWorksheet = kMaxRows;
    m_colour = true;
    m_font = true;
    m_noNumberDetection = false;
    m_stringFormatDetection = false;
    // A stored style changes only the items it holds in a valid form; without one every default
    // stays.
    if (std::optional<std::string> style = readStringSetting(settings, kStyleValue)) {
        ParseStyle(*style);
    }
    m_outputType = kOutputFile;
}

// Items have the form "X:v", each ended by a comma: "B:2,C:500,E:0," sets format 2, 500 rows a
// sheet and no colour. Reading stops at an item without a colon, or where no comma follows, so a
// last item without its comma is not read. An item whose second character is not ':' is skipped.
void ToExcelSetupDlg::ParseStyle(std::string_view text) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t comma = text.find(',', position);
        if (comma == std::string_view::npos) {
            return;
        }
        const std::string_view item = text.substr(position, comma - position);
        if (item.find(':') == std::string_view::npos) {
            return;
        }
        position = comma + 1;
        if (item.size() < 3 || item[1] != ':') {
            continue;
        }
        const char value = item[2];
        const bool flag = value == '0' || value == '1';
        switch (item[0]) {
            case 'B':
                // Only the digits 0 to 3 select a format, by their numeric value.
                if (value >= '0' && value <= '3') {
                    m_fileFormat = static_cast<ExportFileFormat>(value - '0');
                }
                break;
            case 'C':
                // A hand-edited count outside the edit's range would pass unchecked.
                if (std::optional<std::int32_t> rows = leadingNumber(item.substr(2));
                    rows && *rows >= 1 && *rows <= kMaxRows) {
                    m_rowsPerWorksheet = *rows;
                }
                break;
            case 'E':
                // Flag items accept only '0' or '1'; any other character keeps the current value.
                m_colour = flag ? value == '1' : m_colour;
                break;
            case 'F':
                m_font = flag ? value == '1' : m_font;
                break;
            case 'G':
                m_noNumberDetection = flag ? value == '1' : m_noNumberDetection;
                break;
            case 'H':
                m_stringFormatDetection = flag ? value == '1' : m_stringFormatDetection;
                break;
            default:
                break;
        }
    }
}

// Every item ends with a comma, as ParseStyle needs. A and D carry fixed values that ParseStyle
// ignores. Format 0, 65000 rows and colour and font on give
// "A:102,B:0,C:65000,D:2,E:1,F:1,G:0,H:0,".
std::string ToExcelSetupDlg::FormatStyle() const {
    auto bit = [](bool on) { return on ? "1" : "0"; };
    return "A:102,B:" + std::to_string(static_cast<std::int32_t>(m_fileFormat)) +
           ",C:" + std::to_string(m_rowsPerWorksheet) + ",D:2,E:" + bit(m_colour) +
           ",F:" + bit(m_font) + ",G:" + bit(m_noNumberDetection) +
           ",H:" + bit(m_stringFormatDetection) + ",";
}

// Format and cell options take input only for the Excel task, and the cell options not for
// Delimited. The path edit is off only for mail-only output, and the address edit is on for mail
// or both.
ExportControlStates ToExcelSetupDlg::controlStates() const {
    ExportControlStates states;
    const bool excel = m_task == kTaskExcel;
    const bool formatted = excel && m_fileFormat != ExportFileFormat::Delimited;
    states.fileFormat = excel;
    states.colour = formatted;
    states.font = formatted;
    states.rowsPerWorksheet = formatted;
    states.noNumberDetection = formatted;
    states.stringFormatDetection = formatted;
    states.outputPath = m_outputType != kOutputEmail;
    states.mailTo = m_outputType == kOutputEmail || m_outputType == kOutputBoth;
    return states;
}

void ToExcelSetupDlg::SetTask(std::int32_t task) {
    m_task = task;
    DeriveFileName();
}

void ToExcelSetupDlg::DeriveFileName() {
    // Only the name part is cut: a '$' or '.' in a folder name must not move the output.
    const std::size_t start = nameStart(m_outputPath);
    // The cut falls at the last '$' of the name part, else at its last '.', else nowhere:
    // "/r/a.b/rep$1-3.xls" with pages 2 to 5 becomes "/r/a.b/rep$2-5.xls".
    std::size_t cut = m_outputPath.find_last_of('$');
    if (cut == std::string::npos || cut < start) {
        cut = m_outputPath.find_last_of('.');
        if (cut != std::string::npos && cut < start) {
            cut = std::string::npos;
        }
    }
    if (cut != std::string::npos) {
        m_outputPath.erase(cut);
    }
    m_outputPath += "$" + std::to_string(m_fromPage) + "-" + std::to_string(m_toPage) + extension();
    ShowPathWritten();
}

// leadingNumber reads the number before any other text, so "7 pages" gives page 7.
bool ToExcelSetupDlg::PageFieldLeft(ExportControl field, const std::string& text) {
    std::optional<std::int32_t> page = leadingNumber(text);
    if (!page || *page < 1 || *page > m_pageCount) {
        return false;
    }
    (field == ExportControl::FromPage ? m_fromPage : m_toPage) = *page;
    DeriveFileName();
    return true;
}

// Unlike leadingNumber, the whole text apart from surrounding spaces must be the number. "12" and
// " 12 " pass; "12a", an empty text or a value outside min..max show the message and leave number
// unchanged.
bool ToExcelSetupDlg::TakeNumber(const std::string& text, std::int32_t min, std::int32_t max,
                                 std::int32_t& number, UiServices& ui) {
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    std::string_view digits;
    if (first != std::string::npos) {
        digits = std::string_view(text).substr(first, last - first + 1);
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < min || value > max) {
        ui.messageBox("Please enter an integer between " + std::to_string(min) + " and " +
                          std::to_string(max) + ".",
                      MessageButtons::Ok, MessageIcon::Exclamation);
        return false;
    }
    number = value;
    return true;
}

// m_chosenPath lets checkOutputFile skip the overwrite question for a file the file dialog chose.
void ToExcelSetupDlg::FileChosen(const std::string& path) {
    m_outputPath = path;
    m_chosenPath = path;
}

std::string ToExcelSetupDlg::fileNamePart() const {
    return m_outputPath.substr(nameStart(m_outputPath));
}

// The file goes into a new folder of the private temporary folder under the name the export
// would give it, so that the mail's attachment carries that name.
bool ToExcelSetupDlg::makeTemporaryOutput(UiServices& ui) {
    std::string problem;
    const std::string folder = privateTempFolder(problem);
    std::string made = folder + "/mail-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so made names the created folder. An empty folder
    // reports privateTempFolder's problem; a failed mkdtemp reports the system error.
    if (folder.empty() || ::mkdtemp(made.data()) == nullptr) {
        ui.messageBox("Cannot create a temporary file for the output: " +
                          (folder.empty() ? problem : systemErrorText(errno)),
                      MessageButtons::Ok, MessageIcon::Stop);
        return false;
    }
    std::string name = fileNamePart();
    // A path ending in '/' has no name part, so the range and extension alone are used, e.g.
    // "$1-4.xls".
    if (name.empty()) {
        name = "$" + std::to_string(m_fromPage) + "-" + std::to_string(m_toPage) + extension();
    }
    m_temporaryFolder = made;
    m_outputPath = made + "/" + name;
    return true;
}

std::string ToExcelSetupDlg::pathWritten() const {
    // Only the Excel task's name depends on format and launcher; the HTML task writes the output
    // path unchanged.
    return m_task == kTaskExcel ? OutputPathWritten(m_outputPath, m_fileFormat, m_excel)
                                : m_outputPath;
}

bool ToExcelSetupDlg::writesWorkbook() const {
    return m_task == kTaskExcel && WritesWorkbook(m_fileFormat, m_excel);
}

void ToExcelSetupDlg::ShowPathWritten() {
    m_outputPath = pathWritten();
}

void ToExcelSetupDlg::SetFileFormat(ExportFileFormat format) {
    // Decided from the old format before it changes: "rep.xlsx" loses its last letter only when
    // the old format wrote a workbook and the new one does not.
    const bool wasWorkbook = writesWorkbook();
    m_fileFormat = format;
    if (wasWorkbook && !writesWorkbook() && endsWithNoCase(m_outputPath, ".xlsx")) {
        m_outputPath.pop_back();
    }
    ShowPathWritten();
}

bool ToExcelSetupDlg::checkOutputFile(UiServices& ui, ExportOkResult& result) {
    // A shell would read "~/x.xls" as a file in the home folder; so does the user.
    if (!m_homeFolder.empty() && (m_outputPath == "~" || m_outputPath.rfind("~/", 0) == 0)) {
        // With home "/home/u", "~/out.xls" gives "/home/u/out.xls", and a lone "~" gives the home
        // folder itself.
        m_outputPath = m_homeFolder + m_outputPath.substr(1);
    }
    if (m_outputPath.empty()) {
        ui.messageBox("Please input the path of the file to write", MessageButtons::Ok,
                      MessageIcon::Stop);
        result.focus = ExportControl::OutputPath;
        return false;
    }
    // Refused here, before any question, so that the dialog keeps every choice.
    if (!m_reportPath.empty() &&
        (IsSameFile(m_outputPath, m_reportPath) || IsSameFile(pathWritten(), m_reportPath))) {
        ui.messageBox("Please select another file path!", MessageButtons::Ok, MessageIcon::Stop);
        result.focus = ExportControl::OutputPath;
        result.selectLength = m_outputPath.size();
        return false;
    }
    const std::size_t slash = m_outputPath.find_last_of('/');
    // A path with no slash, or whose only slash is its first character, has no folder to check.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = m_outputPath.substr(0, slash);
        if (!IsDirectory(folder)) {
            ui.messageBox("The directory " + folder + "/ doesn't exists!", MessageButtons::Ok,
                          MessageIcon::None);
            result.focus = ExportControl::OutputPath;
            // The selection covers the folder part: 7 for "/tmp/ab" of "/tmp/ab/x.xls".
            result.selectLength = folder.size();
            return false;
        }
    }
    // Asked about the file that is really written; the file dialog asked about the one it
    // chose.
    const std::string written = pathWritten();
    std::string problem;
    if (!CanCreateFile(written, problem)) {
        ui.messageBox(problem, MessageButtons::Ok, MessageIcon::Stop);
        result.focus = ExportControl::OutputPath;
        result.selectLength = m_outputPath.size();
        return false;
    }
    // Compared both by name and as the same file, so another spelling of the chosen path is not
    // asked about again.
    const bool chosen = written == m_chosenPath || IsSameFile(written, m_chosenPath);
    // A link to a file not made yet is there, though the file it names is not; the file
    // dialog does not see it either.
    const std::string linked = DanglingLinkTarget(written);
    // The dangling-link question wins over the overwrite question; an empty question means nothing
    // to ask.
    const std::string question =
        !linked.empty()
            ? written + "\nThe link leads to " + linked + ", which does not exist yet. Create it ?"
        : !chosen && PathExists(written) ? written + "\nThe file exists! Overwrite ?"
                                         : std::string();
    // Any answer but Yes, Cancel included, keeps the dialog open with the path selected.
    if (!question.empty() && ui.messageBox(question, MessageButtons::YesNoCancel,
                                           MessageIcon::None) != MessageAnswer::Yes) {
        result.focus = ExportControl::OutputPath;
        result.selectLength = m_outputPath.size();
        return false;
    }
    return true;
}

// The first failing check returns with focus set and accepted false, in this order: page range,
// page order, output file for file or both, mail address for mail or both, then the temporary file
// for mail only. Only after all of them is the style stored.
ExportOkResult ToExcelSetupDlg::OnOK(UiServices& ui, SettingsStore& settings) {
    ExportOkResult result;
    // Cleared first, so a refused OK or one not for mail only leaves no folder from an earlier OK.
    m_temporaryFolder.clear();
    // A page beyond the report would fail only once the dialog had gone, with every choice.
    for (const ExportControl field : {ExportControl::FromPage, ExportControl::ToPage}) {
        const std::int32_t page = field == ExportControl::FromPage ? m_fromPage : m_toPage;
        if (page < 1 || page > m_pageCount) {
            ui.messageBox(
                "Please input page number between 1 and " + std::to_string(m_pageCount) + " .",
                MessageButtons::Ok, MessageIcon::Stop);
            result.focus = field;
            // The selection spans the bad page's digits: 3 for page 120.
            result.selectLength = std::to_string(page).size();
            return result;
        }
    }
    if (m_toPage < m_fromPage) {
        ui.messageBox("The start page code should lower than end page code", MessageButtons::Ok,
                      MessageIcon::Stop);
        result.focus = ExportControl::FromPage;
        return result;
    }
    if ((m_outputType == kOutputFile || m_outputType == kOutputBoth) &&
        !checkOutputFile(ui, result)) {
        return result;
    }
    if (m_outputType == kOutputEmail || m_outputType == kOutputBoth) {
        if (m_mailTo.empty()) {
            ui.messageBox("You should input the recipients's email address");
            result.focus = ExportControl::MailTo;
            return result;
        }
        // An '@' is needed after the first character, so "a@b" passes while "@b" and "ab" fail.
        if (m_mailTo.find('@', 1) == std::string::npos) {
            ui.messageBox("Invalid email address");
            result.focus = ExportControl::MailTo;
            result.selectLength = m_mailTo.size();
            return result;
        }
    } else {
        // File-only output keeps no recipients.
        m_mailTo.clear();
    }
    // The temporary file is made only once nothing can keep the dialog open any more.
    if (m_outputType == kOutputEmail && !makeTemporaryOutput(ui)) {
        result.focus = ExportControl::MailTo;
        return result;
    }
    // A failure to store the style is only reported; the export is still accepted.
    if (m_setAsDefault) {
        std::string error;
        if (!writeStringSetting(settings, kStyleValue, FormatStyle(), error)) {
            ui.messageBox("Cannot store the default options: " + error, MessageButtons::Ok,
                          MessageIcon::Exclamation);
        }
    }
    result.accepted = true;
    return result;
}

std::string defaultOutputPath(const std::string& reportPath, bool sourceMayBeShown,
                              bool openedFromOutside, const std::string& homeFolder) {
    // Otherwise only an extension inside the name part is replaced: "/d/r.v2/rep.txt" and
    // "/d/r.v2/rep" both give "/d/r.v2/rep.xls".
    if (!sourceMayBeShown && openedFromOutside) {
        return homeFolder + "/";
    }
    std::string path = reportPath;
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot >= nameStart(path)) {
        path.erase(dot);
    }
    return path + ".xls";
}

}  // namespace paginor
