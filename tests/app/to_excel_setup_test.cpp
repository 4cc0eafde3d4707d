/*
 * Exercises the export setup dialog through its public members: parsing and storing the style
 * string, deriving output file names from pages, task and format, enabling controls, and the
 * checks OnOK makes before it accepts. Most tests set fields directly and call one method. The
 * ExportOk fixture instead builds a dialog for a 5-page report in a temporary folder, runs
 * OnInitDialog against an in-memory settings store, and then drives OnOK with a RecordingUi that
 * records messages and gives a fixed answer. Refusals are checked by the returned focus and
 * selection length as well as by the exact message text.
 */
#include "app/to_excel_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "tests/app/app_fakes.h"
#include "tests/core/temp_dir.h"

namespace paginor {
namespace {

// Each case parses into a fresh dialog, so any expectation the string does not set shows a
// default: AutoSelect, 65000 rows, colour and font on, both detections off.
TEST(ExportStyle, ParsesOverTheDefaults) {
    struct Case {
        const char* text;
        ExportFileFormat format;
        std::int32_t rows;
        // E, F, G and H set these four flags in that order, and only the values 0 and 1 change
        // them, as the "E:2,F:x,G:,H:9," case shows.
        bool colour, font, noNumber, stringFormat;
    };
    const auto autoSel = ExportFileFormat::AutoSelect;
    // B picks the format (3 gives ExcelCompatible, 1 gives Delimited, 7 leaves AutoSelect) and C
    // the rows per worksheet, read from its leading digits, so "C:12abc," yields 12.
    const Case cases[] = {
        {"B:3,C:500,E:0,", ExportFileFormat::ExcelCompatible, 500, false, true, false, false},
        {"B:7,", autoSel, 65000, true, true, false, false},
        // Reading stops at the first item without ':'.
        {"B:1,X,C:10,", ExportFileFormat::Delimited, 65000, true, true, false, false},
        // An item without a ',' after it is not read.
        {"B:2", autoSel, 65000, true, true, false, false},
        {"A:102,B:1,C:1000,D:2,E:0,F:0,G:1,H:1,", ExportFileFormat::Delimited, 1000, false, false,
         true, true},
        {"E:2,F:x,G:,H:9,", autoSel, 65000, true, true, false, false},
        {"C:12abc,", autoSel, 12, true, true, false, false},
        // Row counts the dialog would refuse leave the default.
        {"C:0,", autoSel, 65000, true, true, false, false},
        {"C:65001,", autoSel, 65000, true, true, false, false},
        {"C:99999999999999999999,", autoSel, 65000, true, true, false, false},
        {"C:,", autoSel, 65000, true, true, false, false},
        {"C:65000,", autoSel, 65000, true, true, false, false},
        {"C:1,", autoSel, 1, true, true, false, false},
        {"", autoSel, 65000, true, true, false, false},
    };
    for (const Case& c : cases) {
        // All cases share one loop, so the style text labels any failure.
        SCOPED_TRACE(c.text);
        // A new dialog per case keeps one parse from leaking into the next.
        ToExcelSetupDlg dialog;
        dialog.ParseStyle(c.text);
        EXPECT_EQ(dialog.m_fileFormat, c.format);
        EXPECT_EQ(dialog.m_rowsPerWorksheet, c.rows);
        EXPECT_EQ(dialog.m_colour, c.colour);
        EXPECT_EQ(dialog.m_font, c.font);
        EXPECT_EQ(dialog.m_noNumberDetection, c.noNumber);
        EXPECT_EQ(dialog.m_stringFormatDetection, c.stringFormat);
    }
}

// Round trip through the settings store: with m_setAsDefault on, OnOK writes the style string, and
// OnInitDialog of a later dialog reads it back.
TEST(ExportStyle, SetAsDefaultStoresTheChoices) {
    TempDir dir;
    MemorySettingsStore settings;
    RecordingUi ui;
    ToExcelSetupDlg dialog;
    // SetPageInfo comes before OnInitDialog, as in every test here; the path lies in the temporary
    // folder so that OnOK's folder checks pass.
    dialog.SetPageInfo(4, dir.path() + "/x.xls");
    dialog.OnInitDialog(settings);
    dialog.m_fileFormat = ExportFileFormat::Delimited;
    dialog.m_rowsPerWorksheet = 1000;
    dialog.m_colour = false;
    dialog.m_font = false;
    dialog.m_setAsDefault = true;
    ASSERT_TRUE(dialog.OnOK(ui, settings).accepted);
    // Colour and font off show up as E:0 and F:0, Delimited as B:1 and 1000 rows as C:1000, the
    // same keys ParseStyle reads.
    EXPECT_EQ(readStringSetting(settings, kStyleValue), "A:102,B:1,C:1000,D:2,E:0,F:0,G:0,H:0,");

    // The next dialog starts from them.
    ToExcelSetupDlg next;
    // The page count and path given to SetPageInfo are kept next to the stored choices rather than
    // replaced by them.
    next.SetPageInfo(9, "/data/y.xls");
    next.OnInitDialog(settings);
    EXPECT_EQ(next.m_fileFormat, ExportFileFormat::Delimited);
    EXPECT_EQ(next.m_rowsPerWorksheet, 1000);
    EXPECT_FALSE(next.m_colour);
    EXPECT_FALSE(next.m_font);
    EXPECT_EQ(next.m_toPage, 9);
    EXPECT_EQ(next.m_outputPath, "/data/y.xls");
    EXPECT_EQ(next.m_outputType, kOutputFile);
    EXPECT_EQ(next.m_task, kTaskExcel);
}

// SetTask rewrites m_outputPath from the pages and the format: "$from-to" goes before the
// extension, an earlier "$n-m" is replaced, and the extension becomes .xlsx, .xls or .htm.
TEST(ExportFileName, IsDerivedFromThePagesAndTheTask) {
    struct Case {
        const char* path;
        std::int32_t from, to, task;
        const char* expected;
        // Left at AutoSelect unless a case names a format, as only the last two do.
        ExportFileFormat format = ExportFileFormat::AutoSelect;
    };
    // Auto Select writes a workbook: the name derived is the one written.
    const Case cases[] = {
        {"/data/x", 1, 2, kTaskExcel, "/data/x$1-2.xlsx"},
        {"/data/x.xls", 1, 2, kTaskExcel, "/data/x$1-2.xlsx"},
        {"/data/sales.xls", 3, 5, kTaskExcel, "/data/sales$3-5.xlsx"},
        {"/data/sales$3-5.xls", 2, 4, kTaskHtml, "/data/sales$2-4.htm"},
        {"/data/sales$3-5.htm", 2, 4, kTaskExcel, "/data/sales$2-4.xlsx"},
        {"/data/r.v2.xls", 1, 1, kTaskExcel, "/data/r.v2$1-1.xlsx"},
        {"/data.d/x", 1, 2, kTaskExcel, "/data.d/x$1-2.xlsx"},
        // A '$' in a folder name stays where it is.
        {"/home/u/a$b/r.xls", 1, 2, kTaskExcel, "/home/u/a$b/r$1-2.xlsx"},
        {"/home/u/", 1, 7, kTaskExcel, "/home/u/$1-7.xlsx"},
        {"x.xls", 1, 2, kTaskHtml, "x$1-2.htm"},
        {"/data/x.xlsx", 1, 2, kTaskExcel, "/data/x$1-2.xls", ExportFileFormat::Delimited},
        {"/data/x", 1, 2, kTaskExcel, "/data/x$1-2.xls", ExportFileFormat::ExcelCompatible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ToExcelSetupDlg dialog;
        // The format is set before SetTask because it decides between .xlsx and .xls, e.g.
        // "/data/x.xlsx" under Delimited becomes "/data/x$1-2.xls".
        dialog.m_fileFormat = c.format;
        dialog.m_outputPath = c.path;
        dialog.m_fromPage = c.from;
        dialog.m_toPage = c.to;
        dialog.SetTask(c.task);
        EXPECT_EQ(dialog.m_outputPath, c.expected);
    }
}

// defaultOutputPath takes the report path, whether the source is shown, whether the report was
// opened from outside, and a home folder; in these cases only a hidden source of a report opened
// from outside falls back to the home folder, with a trailing '/'.
TEST(ExportFileName, DefaultPathFollowsTheReport) {
    struct Case {
        const char* report;
        bool sourceShown, openedFromOutside;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/x", true, true, "/data/x.xls"},       {"/data/x.htm", true, false, "/data/x.xls"},
        {"/data.d/x", true, true, "/data.d/x.xls"},   {"/data/x.htm", false, true, "/home/u/"},
        {"/data/x.htm", false, false, "/data/x.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(defaultOutputPath(c.report, c.sourceShown, c.openedFromOutside, "/home/u"),
                  c.expected);
    }
}

// PageFieldLeft gets the text left in a page field; a page of the 5-page report is taken and
// renames the output, and anything else is refused and leaves "/d/r.xls" as it was.
TEST(ExportFileName, PageFieldsTakeOnlyPagesOfTheReport) {
    struct Case {
        ExportControl field;
        const char* text;
        bool taken;
        const char* path;
    };
    // From 2 keeps the to-page of 5 set by SetPageInfo, giving "$2-5"; to 3 keeps the from-page of
    // 1, giving "$1-3".
    const Case cases[] = {
        {ExportControl::FromPage, "2", true, "/d/r$2-5.xlsx"},
        {ExportControl::ToPage, "3", true, "/d/r$1-3.xlsx"},
        {ExportControl::FromPage, "0", false, "/d/r.xls"},
        {ExportControl::ToPage, "6", false, "/d/r.xls"},
        {ExportControl::FromPage, "abc", false, "/d/r.xls"},
        {ExportControl::FromPage, "", false, "/d/r.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemorySettingsStore settings;
        ToExcelSetupDlg dialog;
        dialog.SetPageInfo(5, "/d/r.xls");
        // OnInitDialog alone leaves the path at "/d/r.xls", which is what the refused cases
        // compare against.
        dialog.OnInitDialog(settings);
        EXPECT_EQ(dialog.PageFieldLeft(c.field, c.text), c.taken);
        EXPECT_EQ(dialog.m_outputPath, c.path);
    }
}

// controlStates depends on task, format and output type; each expected set is built by changing
// named fields of a base set.
TEST(ExportControls, FollowTheTaskFormatAndOutputType) {
    struct Case {
        std::int32_t task;
        ExportFileFormat format;
        std::int32_t type;
        ExportControlStates states;
    };
    const ExportControlStates all{true, true, true, true, true, true, true, false};
    // The Html task clears the first six entries whatever the format, as the Delimited and
    // ExcelCompatible Html cases show.
    ExportControlStates html{false, false, false, false, false, false, true, false};
    // Delimited under the Excel task keeps only the first of those six.
    ExportControlStates delimited{true, false, false, false, false, false, true, false};
    // E-mail output turns outputPath off and mailTo on; kOutputBoth keeps the path and adds
    // mailTo.
    ExportControlStates email = all;
    email.outputPath = false;
    email.mailTo = true;
    ExportControlStates both = all;
    both.mailTo = true;
    ExportControlStates htmlEmail = html;
    htmlEmail.outputPath = false;
    htmlEmail.mailTo = true;
    const Case cases[] = {
        {kTaskExcel, ExportFileFormat::AutoSelect, kOutputFile, all},
        {kTaskExcel, ExportFileFormat::NativeExcel, kOutputFile, all},
        {kTaskHtml, ExportFileFormat::AutoSelect, kOutputFile, html},
        {kTaskHtml, ExportFileFormat::Delimited, kOutputFile, html},
        {kTaskExcel, ExportFileFormat::Delimited, kOutputFile, delimited},
        {kTaskExcel, ExportFileFormat::AutoSelect, kOutputEmail, email},
        {kTaskExcel, ExportFileFormat::AutoSelect, kOutputBoth, both},
        {kTaskHtml, ExportFileFormat::ExcelCompatible, kOutputEmail, htmlEmail},
    };
    for (const Case& c : cases) {
        // The format enum is cast to int so the trace message can print it.
        SCOPED_TRACE(testing::Message()
                     << c.task << " " << static_cast<int>(c.format) << " " << c.type);
        ToExcelSetupDlg dialog;
        dialog.m_task = c.task;
        dialog.m_fileFormat = c.format;
        dialog.m_outputType = c.type;
        EXPECT_EQ(dialog.controlStates(), c.states);
    }
}

// TakeNumber accepts text within 1..2000000, surrounding spaces allowed, and writes the number
// out; trailing letters, empty text and values outside the range all get the same single message.
TEST(ExportNumbers, OutsideTheirRangeGetTheRangeMessage) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {{"12", true}, {" 7 ", true},  {"1", true},   {"2000000", true}, {"0", false},
                 {"", false},  {"abc", false}, {"1x", false}, {"2000001", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingUi ui;
        // Starting outside the range at -5 shows that a refusal leaves the out value untouched.
        std::int32_t number = -5;
        EXPECT_EQ(ToExcelSetupDlg::TakeNumber(c.text, 1, 2000000, number, ui), c.taken);
        if (c.taken) {
            EXPECT_TRUE(ui.messages.empty());
            // atoi gives the expected value here, since it skips the leading space of " 7 " and
            // stops at the trailing one.
            EXPECT_EQ(number, std::atoi(c.text));
        } else {
            EXPECT_EQ(ui.messages,
                      std::vector<std::string>{"Please enter an integer between 1 and 2000000."});
            EXPECT_EQ(number, -5);
        }
    }
}

// A dialog for a 5-page report whose output is report.xls in a fresh temporary folder, initialised
// against an empty in-memory settings store.
class ExportOk : public ::testing::Test {
protected:
    void SetUp() override {
        m_dialog.SetPageInfo(5, m_dir.path() + "/report.xls");
        m_dialog.OnInitDialog(m_settings);
    }

    TempDir m_dir;
    MemorySettingsStore m_settings;
    // Records each message shown and answers every question with m_ui.answer.
    RecordingUi m_ui;
    ToExcelSetupDlg m_dialog;
};

// One dialog serves every case, so fields a case leaves alone carry over from the case before;
// OnOK must refuse, focus the faulty control and select the given length of its text.
TEST_F(ExportOk, RefusalsKeepTheDialogOpenOnTheirField) {
    struct Case {
        const char* name;
        std::int32_t from, to, type;
        std::string path, mailTo, message;
        ExportControl focus;
        // For pages and e-mail the selection matches the offending text ("0" and "6" give 1, "@x"
        // gives 2, "someone" 7); page order and no recipients select nothing.
        std::size_t selected;
    };
    // Neither level exists; the message names the whole folder with a trailing '/', and the
    // selection covers that folder, not the file name.
    const std::string missing = m_dir.path() + "/none/sub";
    const std::string longName = m_dir.path() + "/" + std::string(251, 'n') + ".xls";
    // The /proc message names x.xlsx, the name the AutoSelect export writes, while the selection
    // covers the 11 characters of the path as typed.
    const Case cases[] = {
        // Pages beyond the report's 5 are refused here, not by the conversion after the dialog.
        {"page 0", 0, 5, kOutputFile, "", "", "Please input page number between 1 and 5 .",
         ExportControl::FromPage, 1},
        {"page beyond the report", 1, 6, kOutputBoth, "", "a@b",
         "Please input page number between 1 and 5 .", ExportControl::ToPage, 1},
        {"page order", 5, 3, kOutputFile, "", "",
         "The start page code should lower than end page code", ExportControl::FromPage, 0},
        // A folder that takes no files is found before any page is converted.
        {"folder without files", 1, 5, kOutputFile, "/proc/x.xls", "",
         "The file /proc/x.xlsx cannot be written: files cannot be made in the folder /proc (No "
         "such file or directory).",
         ExportControl::OutputPath, 11},
        // 255 bytes as typed, 256 once the workbook's "x" is added.
        {"name too long", 1, 5, kOutputFile, longName, "",
         "The file " + longName +
             "x cannot be written: the name takes 256 bytes, more than the 255 the folder " +
             m_dir.path() + " takes (File name too long).",
         ExportControl::OutputPath, longName.size()},
        {"missing folder", 1, 5, kOutputBoth, missing + "/r.xls", "a@b",
         "The directory " + missing + "/ doesn't exists!", ExportControl::OutputPath,
         missing.size()},
        {"no recipients", 1, 5, kOutputEmail, "", "",
         "You should input the recipients's email address", ExportControl::MailTo, 0},
        {"'@' first", 1, 5, kOutputEmail, "", "@x", "Invalid email address", ExportControl::MailTo,
         2},
        {"no '@'", 1, 5, kOutputEmail, "", "someone", "Invalid email address",
         ExportControl::MailTo, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.messages.clear();
        m_dialog.m_fromPage = c.from;
        m_dialog.m_toPage = c.to;
        m_dialog.m_outputType = c.type;
        m_dialog.m_mailTo = c.mailTo;
        // An empty path keeps the one left by the previous case, so the e-mail cases run with the
        // missing folder's path still set and are refused only on the recipients.
        if (!c.path.empty()) {
            m_dialog.m_outputPath = c.path;
        }
        const ExportOkResult result = m_dialog.OnOK(m_ui, m_settings);
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.focus, c.focus);
        EXPECT_EQ(result.selectLength, c.selected);
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{c.message});
    }
    // Nothing was made on the way.
    EXPECT_EQ(m_dialog.m_outputPath, missing + "/r.xls");
}

// Paths that cannot be meant as typed are refused before any question, keeping the dialog and
// its choices; "~" is the home folder.
TEST_F(ExportOk, PathsAreCheckedBeforeAnyQuestion) {
    // The report is a real file so its path can be compared with the output; the home folder
    // points at the temporary folder so "~" has a known expansion.
    const std::string report = m_dir.write("report.htm", "<html>report</html>");
    m_dialog.m_reportPath = report;
    m_dialog.m_homeFolder = m_dir.path();
    // Delimited keeps the ".xls" ending, so the accepted "~" case ends in x.xls as typed.
    m_dialog.m_fileFormat = ExportFileFormat::Delimited;
    struct Case {
        const char* name;
        std::int32_t task;
        std::string path;
        std::string message;  // empty: accepted
        std::string pathAfter;
    };
    const Case cases[] = {
        {"empty path", kTaskExcel, "", "Please input the path of the file to write", ""},
        {"the report itself", kTaskHtml, report, "Please select another file path!", report},
        {"the report by another spelling", kTaskHtml, m_dir.path() + "/./report.htm",
         "Please select another file path!", m_dir.path() + "/./report.htm"},
        {"home folder", kTaskExcel, "~/x.xls", "", m_dir.path() + "/x.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.messages.clear();
        // Every question is answered Yes, so no refusal here comes from an answer.
        m_ui.answer = MessageAnswer::Yes;
        m_dialog.m_task = c.task;
        m_dialog.m_outputType = kOutputFile;
        m_dialog.m_outputPath = c.path;
        const ExportOkResult result = m_dialog.OnOK(m_ui, m_settings);
        EXPECT_EQ(result.accepted, c.message.empty());
        // A refusal shows one message and focuses the path field; acceptance shows none, so no
        // overwrite question was asked either.
        EXPECT_EQ(m_ui.messages,
                  c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
        EXPECT_EQ(result.focus,
                  c.message.empty() ? ExportControl::None : ExportControl::OutputPath);
        // Refused paths stay as typed, "/./" included; of these cases only the "~" path is
        // rewritten.
        EXPECT_EQ(m_dialog.m_outputPath, c.pathAfter);
    }
    // The report is read back whole to show it was not overwritten.
    std::ifstream kept(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "<html>report</html>");
}

// No and Cancel both refuse, Yes accepts, and each pass shows exactly one question naming the
// file.
TEST_F(ExportOk, AnExistingFileIsOverwrittenOnlyWhenConfirmed) {
    const std::string existing = m_dir.write("old.xls", "old");
    struct Case {
        MessageAnswer answer;
        bool accepted;
    };
    // Delimited keeps the name old.xls, so the question is about that file and not an .xlsx one.
    m_dialog.m_fileFormat = ExportFileFormat::Delimited;
    for (const Case c : {Case{MessageAnswer::No, false}, Case{MessageAnswer::Cancel, false},
                         Case{MessageAnswer::Yes, true}}) {
        m_ui.messages.clear();
        m_ui.answer = c.answer;
        // The path is set again on each pass so every answer is given about the same file.
        m_dialog.m_outputPath = existing;
        EXPECT_EQ(m_dialog.OnOK(m_ui, m_settings).accepted, c.accepted);
        EXPECT_EQ(m_ui.messages,
                  std::vector<std::string>{existing + "\nThe file exists! Overwrite ?"});
    }
    // The file dialog asked already.
    m_ui.messages.clear();
    m_ui.answer = MessageAnswer::No;
    // FileChosen records that the file dialog already asked about this file, so OnOK accepts and
    // asks nothing even though the answer is No.
    m_dialog.FileChosen(existing);
    EXPECT_TRUE(m_dialog.OnOK(m_ui, m_settings).accepted);
    // Also when the path was edited into another spelling of the same file.
    m_dialog.m_outputPath = m_dir.path() + "/./old.xls";
    EXPECT_TRUE(m_dialog.OnOK(m_ui, m_settings).accepted);
    // The list was cleared before both accepted calls, so neither of them asked.
    EXPECT_TRUE(m_ui.messages.empty());
}

// A link to a file not made yet counts as there: the question names the file it would make,
// also when the file dialog chose the link.
TEST_F(ExportOk, ALinkToAFileNotMadeYetIsAskedAbout) {
    // Delimited keeps ".xls", so the link itself is the path to be written.
    m_dialog.m_fileFormat = ExportFileFormat::Delimited;
    const std::string link = m_dir.path() + "/link.xls";
    const std::string named = m_dir.path() + "/elsewhere.xls";
    // The link's target is relative, so it resolves next to the link, to elsewhere.xls in the same
    // folder.
    ASSERT_EQ(::symlink("elsewhere.xls", link.c_str()), 0);
    const std::string question =
        link + "\nThe link leads to " + named + ", which does not exist yet. Create it ?";
    // Typed and chosen paths get the same question, each answered No and then Yes, and only Yes
    // accepts.
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "typed");
        for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
            m_ui.messages.clear();
            m_ui.answer = answer;
            m_dialog.m_outputPath = link;
            if (chosen) {
                // Unlike a plain existing file, a dangling link chosen in the file dialog is still
                // asked about.
                m_dialog.FileChosen(link);
            }
            EXPECT_EQ(m_dialog.OnOK(m_ui, m_settings).accepted, answer == MessageAnswer::Yes);
            EXPECT_EQ(m_ui.messages, std::vector<std::string>{question});
        }
    }
    // Accepting with Yes leaves the target unmade.
    EXPECT_FALSE(PathExists(named));
}

// The question is about the file the export really writes: a workbook's ".xls" name gains an
// "x", which the file dialog did not ask about either.
TEST_F(ExportOk, TheQuestionNamesTheFileReallyWritten) {
    // The dialog is given r.xls, but whether r.xls or r.xlsx is written depends on the task, the
    // format and whether a workbook application is set.
    const std::string xls = m_dir.path() + "/r.xls";
    const std::string xlsx = m_dir.path() + "/r.xlsx";
    struct Case {
        const char* name;
        std::int32_t task;
        ExportFileFormat format;
        bool workbookApplication;
        // Files put in place before OnOK; an empty askedAbout means no question and acceptance.
        std::vector<std::string> existing;
        bool chosen;
        std::string askedAbout;
    };
    const Case cases[] = {
        {"auto select, workbook there",
         kTaskExcel,
         ExportFileFormat::AutoSelect,
         true,
         {xlsx},
         false,
         xlsx},
        {"auto select, only the .xls there",
         kTaskExcel,
         ExportFileFormat::AutoSelect,
         true,
         {xls},
         false,
         ""},
        {"native excel", kTaskExcel, ExportFileFormat::NativeExcel, true, {xls, xlsx}, false, xlsx},
        {"chosen .xls, workbook there",
         kTaskExcel,
         ExportFileFormat::AutoSelect,
         true,
         {xlsx},
         true,
         xlsx},
        {"auto select without a workbook application",
         kTaskExcel,
         ExportFileFormat::AutoSelect,
         false,
         {xls, xlsx},
         false,
         xls},
        {"delimited", kTaskExcel, ExportFileFormat::Delimited, true, {xls, xlsx}, false, xls},
        {"excel compatible",
         kTaskExcel,
         ExportFileFormat::ExcelCompatible,
         true,
         {xls, xlsx},
         false,
         xls},
        {"html pages", kTaskHtml, ExportFileFormat::AutoSelect, true, {xls, xlsx}, false, xls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(xls.c_str());
        ::unlink(xlsx.c_str());
        // m_dir.write takes a name relative to the folder, so the folder prefix and its '/' are
        // cut off.
        for (const std::string& path : c.existing) {
            m_dir.write(path.substr(m_dir.path().size() + 1), "old");
        }
        // A new dialog per case, not the fixture's, so a FileChosen call or a cleared m_excel does
        // not carry over.
        ToExcelSetupDlg dialog;
        dialog.SetPageInfo(5, xls);
        dialog.OnInitDialog(m_settings);
        dialog.m_task = c.task;
        dialog.m_fileFormat = c.format;
        if (!c.workbookApplication) {
            // With m_excel null, AutoSelect writes r.xls, so only that file is asked about.
            dialog.m_excel = nullptr;
        }
        if (c.chosen) {
            // The file dialog confirmed r.xls, which does not cover r.xlsx, the file AutoSelect
            // writes.
            dialog.FileChosen(xls);
        }
        m_ui.messages.clear();
        // Answering No turns any question into a refusal, which is how accepted tells asked from
        // not asked.
        m_ui.answer = MessageAnswer::No;
        const bool accepted = dialog.OnOK(m_ui, m_settings).accepted;
        EXPECT_EQ(accepted, c.askedAbout.empty());
        EXPECT_EQ(m_ui.messages,
                  c.askedAbout.empty()
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{c.askedAbout + "\nThe file exists! Overwrite ?"});
    }
}

// The fixture starts with file output; OnOK clears recipients left in the field, keeps the path,
// and stores no style because m_setAsDefault is off.
TEST_F(ExportOk, FileOnlyDropsTheRecipients) {
    m_dialog.m_mailTo = "a@b";
    EXPECT_TRUE(m_dialog.OnOK(m_ui, m_settings).accepted);
    EXPECT_EQ(m_dialog.m_mailTo, "");
    EXPECT_EQ(m_dialog.m_outputPath, m_dir.path() + "/report.xls");
    EXPECT_FALSE(readStringSetting(m_settings, kStyleValue).has_value());
}

// The file goes into a new private folder under the name the export gives it, so that the
// attachment carries that name; nothing is made before every check passed.
TEST_F(ExportOk, MailOnlyWritesIntoANewPrivateFolderUnderTheExportsName) {
    // TMPDIR is pointed at the temporary folder so the private folder is made there, and it is
    // restored at the end.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved != nullptr ? saved : "";
    setenv("TMPDIR", m_dir.path().c_str(), 1);
    // Private folders are expected under paginor-<effective user id> in TMPDIR.
    const std::string folder = m_dir.path() + "/paginor-" + std::to_string(geteuid());
    std::set<std::string> made;
    for (std::int32_t task : {kTaskExcel, kTaskHtml}) {
        const std::string name = task == kTaskExcel ? "report$2-4.xls" : "report$2-4.htm";
        m_dialog.m_task = task;
        m_dialog.m_outputPath = m_dir.path() + "/" + name;
        m_dialog.m_outputType = kOutputEmail;
        m_dialog.m_fromPage = 2;
        m_dialog.m_toPage = 4;
        m_dialog.m_mailTo = "";
        // Missing recipients are refused before any temporary folder is made.
        EXPECT_FALSE(m_dialog.OnOK(m_ui, m_settings).accepted);
        EXPECT_TRUE(m_dialog.m_temporaryFolder.empty());
        m_dialog.m_mailTo = "a@b";
        ASSERT_TRUE(m_dialog.OnOK(m_ui, m_settings).accepted);
        const std::string& temporary = m_dialog.m_temporaryFolder;
        // rfind at position 0 tests whether the folder starts with the per-user prefix.
        EXPECT_EQ(temporary.rfind(folder + "/", 0), 0u) << temporary;
        EXPECT_EQ(m_dialog.m_outputPath, temporary + "/" + name);
        struct stat status {};
        ASSERT_EQ(::stat(temporary.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // The folder exists, but OnOK does not make the output file in it.
        EXPECT_NE(::stat(m_dialog.m_outputPath.c_str(), &status), 0);
        made.insert(temporary);
        EXPECT_EQ(m_dialog.m_mailTo, "a@b");
    }
    // Each accepted OnOK made its own folder, so the two tasks give two paths.
    EXPECT_EQ(made.size(), 2u);
    // With no private folder to be had the user is told why, and the dialog stays.
    setenv("TMPDIR", "/proc", 1);
    m_ui.messages.clear();
    EXPECT_FALSE(m_dialog.OnOK(m_ui, m_settings).accepted);
    // The message carries the reason the folder creation failed.
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"Cannot create a temporary file for the output: No private "
                                       "temporary folder can be made in /proc (No such file or "
                                       "directory)"});
    // TMPDIR is put back as it was, or removed if it was unset.
    if (saved != nullptr) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace paginor
