/*
 * Keeps the current printer, paper and orientation for printing the browser's document, and prints
 * that document in the background. Every query goes through ensureCurrent, which re-reads the
 * destinations and, when no printer is known yet or the remembered one has gone, takes the
 * system's default or first printer with its default paper. PrintWithoutPrompt renders the
 * document to a temporary PDF. The runner then stamps the header and footer onto it and submits
 * it. A shared atomic Stage lets AbandonPrint stop the print up to the moment it is submitted.
 * m_error keeps the reason the last page-setup query failed.
 */
#include "app/print/web_browser_print.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace paginor {

namespace {

// Given to done both when a render finishes after the print was abandoned and when the background
// work finds the stage already Abandoned.
constexpr char kAbandoned[] = "The print was given up before it reached the printer";

// Returns an empty string whenever strftime writes nothing, for instance when the formatted text
// would not fit the 128-byte buffer.
std::string formatNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    return std::strftime(text, sizeof text, format, &local) ? text : "";
}

// Only ASCII A-Z are folded, so "Office_Laser" equals "office_laser", while other bytes, including
// UTF-8 sequences, must match exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

CWebBrowserPrint::CWebBrowserPrint(PrinterSystem& printers, BackgroundRunner& runner)
    : m_printers(printers), m_runner(runner) {}

// On the first call m_haveCurrent is false, so the remembered-printer check is skipped and the
// default is picked at once.
bool CWebBrowserPrint::ensureCurrent(std::string& error) {
    // The printers are read each time: one removed since is current no more.
    if (m_haveCurrent) {
        std::vector<std::string> names;
        if (!m_printers.destinations(names, error))
            return false;
        if (std::find(names.begin(), names.end(), m_printer) != names.end())
            return true;
    }
    std::string name;
    if (!m_printers.defaultOrFirstDestination(name, error))
        return false;
    std::vector<PrinterMedia> media;
    std::string defaultMedia;
    if (!m_printers.media(name, media, defaultMedia, error))
        return false;
    // State changes only after both queries have succeeded, so a failure leaves the old printer,
    // paper and orientation in place.
    m_printer = name;
    const int index = FindMedia(media, defaultMedia);
    // Empty when the default paper is not in the list; chosenMedia then falls back further when
    // printing.
    m_paper = index >= 0 ? MediaShortName(media[static_cast<std::size_t>(index)]) : std::string();
    // Orientation becomes portrait only on the first pick; when a vanished printer is replaced
    // later, the user's orientation is kept.
    if (!m_haveCurrent)
        m_orientation = 0;
    m_haveCurrent = true;
    return true;
}

// The outputs are reset first, with orientation 2, which is neither portrait nor landscape. A
// caller reading them after a false return therefore sees no stale values; the reason is in
// m_error.
bool CWebBrowserPrint::GetPageSetup(std::string& printer, std::string& paper, int& orientation,
                                    std::string& orientationText, std::string& printerList) {
    printer.clear();
    paper.clear();
    orientation = 2;
    orientationText.clear();
    std::string& error = m_error;
    error.clear();
    if (!ensureCurrent(error))
        return false;
    // Filled only when the caller passes it empty, so a non-empty list is left as it came; for
    // example, names {"A","B"} give "A\tB".
    if (printerList.empty()) {
        std::vector<std::string> names;
        if (!m_printers.destinations(names, error))
            return false;
        for (const std::string& name : names)
            printerList += (printerList.empty() ? "" : "\t") + name;
    }
    printer = m_printer;
    paper = m_paper;
    orientation = m_orientation;
    orientationText = m_orientation == 1 ? "Landscape" : "Portrait";
    return true;
}

bool CWebBrowserPrint::PrintSetup(const std::string& paper, const std::string& printer,
                                  std::string& printerOut, std::string& paperOut, int& orientation,
                                  bool& printerSet, bool& paperSet, bool& printDialogNeeded,
                                  std::string& printerList) {
    printerSet = true;
    paperSet = true;
    printDialogNeeded = false;
    std::string& error = m_error;
    error.clear();
    if (!ensureCurrent(error)) {
        printerSet = paperSet = false;
        return false;
    }
    // Taken before anything changes, so these outs report the printer and paper as they stood when
    // the call began.
    printerOut = m_printer;
    paperOut = m_paper;
    std::vector<std::string> names;
    if (!m_printers.destinations(names, error)) {
        printerSet = paperSet = false;
        return false;
    }
    if (printerList.empty()) {
        for (const std::string& name : names)
            printerList += (printerList.empty() ? "" : "\t") + name;
    }
    // There is no break, so the last case-insensitive match wins. When nothing matches, target
    // stays the current printer and printerSet stays false.
    std::string target = m_printer;
    if (!printer.empty()) {
        printerSet = false;
        for (const std::string& name : names) {
            if (sameIgnoringCase(name, printer)) {
                target = name;
                printerSet = true;
            }
        }
    }
    std::vector<PrinterMedia> media;
    std::string defaultMedia;
    // The media are read even when the printer is unchanged; a failure here leaves m_printer as it
    // was and clears both flags.
    if (!m_printers.media(target, media, defaultMedia, error)) {
        printerSet = paperSet = false;
        return false;
    }
    // m_paper is not reset on a printer change: it keeps its old name unless a given paper is
    // found. chosenMedia falls back when the new printer does not offer that name.
    m_printer = target;
    if (!paper.empty()) {
        const int index = FindMediaByPrefix(media, paper);
        paperSet = index >= 0;
        if (paperSet)
            m_paper = MediaShortName(media[static_cast<std::size_t>(index)]);
    }
    // Any other value, such as 2 or -1, leaves the current orientation alone; the out value then
    // carries whatever is current.
    if (orientation == 0 || orientation == 1)
        m_orientation = orientation;
    orientation = m_orientation;
    return true;
}

// The && short-circuits, so the media are not asked for when ensureCurrent fails. Unlike
// chosenMedia, the outcome is recorded in m_error: cleared on success, copied on failure.
bool CWebBrowserPrint::CurrentMedia(std::vector<PrinterMedia>& media, std::string& error) {
    media.clear();
    std::string defaultMedia;
    const bool known =
        ensureCurrent(error) && m_printers.media(m_printer, media, defaultMedia, error);
    m_error = known ? std::string() : error;
    return known;
}

// The fallback order is the current paper name, then the printer's default, then its first paper,
// then a built-in A4. For example, an unknown m_paper on a printer with no default gives index 0.
bool CWebBrowserPrint::chosenMedia(PrinterMedia& chosen, std::string& error) {
    std::vector<PrinterMedia> media;
    std::string defaultMedia;
    if (!ensureCurrent(error) || !m_printers.media(m_printer, media, defaultMedia, error))
        return false;
    int index = FindMedia(media, m_paper);
    if (index < 0)
        index = FindMedia(media, defaultMedia);
    if (index < 0 && !media.empty())
        index = 0;
    if (index < 0) {
        // A printer that names no papers still prints: on A4 without hardware margins.
        chosen = PrinterMedia{"iso_a4_210x297mm", "A4", "A4", 21000, 29700, 0, 0, 0, 0};
        return true;
    }
    chosen = media[static_cast<std::size_t>(index)];
    return true;
}

// Only a strictly greater count replaces largest, so ties name the earliest page. Suppose the
// limit were 10: {3, 9} from firstPage 5 gives "Pages 5-6 ... about 12 sheets", while {3, 12}
// names page 6 with 12.
std::string TooLargeToPrintText(const std::vector<int>& sheetsNeeded, int firstPage) {
    const std::string most = std::to_string(kMaxPrintSheets);
    std::size_t largest = 0;
    long total = 0;
    for (std::size_t i = 0; i < sheetsNeeded.size(); ++i) {
        total += sheetsNeeded[i];
        if (sheetsNeeded[i] > sheetsNeeded[largest])
            largest = i;
    }
    // An empty vector never enters the loop above, so sheetsNeeded[largest] is not read before
    // this return.
    if (sheetsNeeded.empty())
        return "The pages are too large to print";
    if (sheetsNeeded[largest] > kMaxPrintSheets || sheetsNeeded.size() == 1) {
        return "Page " + std::to_string(firstPage + static_cast<int>(largest)) +
               " is too large to print: it would take about " +
               std::to_string(sheetsNeeded[largest]) + " sheets, and one print takes at most " +
               most;
    }
    return "Pages " + std::to_string(firstPage) + "-" +
           std::to_string(firstPage + static_cast<int>(sheetsNeeded.size()) - 1) +
           " are too large to print together: they would take about " + std::to_string(total) +
           " sheets, and one print takes at most " + most + ". Print fewer pages per task";
}

// Each early rejection calls done at once with printed false and job 0. m_stage is set only once
// the print is really starting.
void CWebBrowserPrint::PrintWithoutPrompt(const std::string& title, int firstPage, int reportPages,
                                          PrintDone done) {
    std::string error;
    if (m_stage) {
        done(false, 0, "Another print is still running");
        return;
    }
    if (!m_renderer) {
        done(false, 0, "There is no document to print");
        return;
    }
    PrinterMedia media;
    if (!chosenMedia(media, error)) {
        done(false, 0, error);
        return;
    }
    std::string problem;
    // path first holds the folder and is then overwritten with the created file's name; folder
    // keeps the former for the error text.
    std::string path = privateTempFolder(problem);
    if (path.empty()) {
        done(false, 0, problem);
        return;
    }
    const std::string folder = path;
    if (!CreateUniqueFile(folder, "print-", ".pdf", path)) {
        done(false, 0, folder + "/print-XXXXXX.pdf: " + systemErrorText(FileSystemError()));
        return;
    }
    const PdfPageLayout layout = MakePageLayout(media, m_orientation == 1, m_texts.margins,
                                                !m_texts.header.empty(), !m_texts.footer.empty());
    // The dates and times are formatted once, when the print starts, so every sheet shows the same
    // moment; the address field reuses the title.
    HeaderFooterFields fields;
    fields.pages = reportPages;
    fields.title = title;
    fields.address = title;
    fields.shortDate = formatNow("%x");
    fields.longDate = formatNow("%A, %B %d, %Y");
    fields.time = formatNow("%X");
    fields.time24 = formatNow("%H:%M");
    // These copies are captured by value, so later changes to the printer or page setup do not
    // reach this print.
    const std::string printer = m_printer;
    const PrinterOptions options = {{"media", media.pwgName}};
    const PageSetupTexts texts = m_texts;
    const bool stamp = !texts.header.empty() || !texts.footer.empty();
    // The stage is shared by the render callback and the runner's work, so it stays valid even
    // after m_stage is reset.
    const auto stage = std::make_shared<std::atomic<Stage>>(Stage::Preparing);
    m_stage = stage;
    // The guard makes finish clear m_stage only while it still holds this print's stage; done
    // always runs afterwards.
    const auto finish = [this, stage, done](bool printed, int jobId, const std::string& error) {
        if (m_stage == stage) {
            m_stage.reset();
        }
        done(printed, jobId, error);
    };
    // Only a header or footer needs to know which report page each sheet shows.
    m_renderer->renderPdf(path, layout, stamp, [=, this](const PdfRenderResult& rendered) {
        // The temporary file is removed before reporting. An abandoned successful render reports
        // kAbandoned; a failed one reports the too-large text when sheet counts came back, else a
        // generic message.
        if (!rendered.ok || stage->load() == Stage::Abandoned) {
            RemoveFile(path);
            finish(false, 0,
                   rendered.ok ? kAbandoned
                   : !rendered.sheetsNeeded.empty()
                       ? TooLargeToPrintText(rendered.sheetsNeeded, firstPage)
                       : "The page could not be rendered for printing");
            return;
        }
        struct Outcome {
            bool printed = false;
            int jobId = 0;
            std::string error;
        };
        // The work writes the outcome and the completion reads it; sharing it lets both lambda
        // copies see the same object.
        auto result = std::make_shared<Outcome>();
        m_runner.run(
            [=, this] {
                std::string failure;
                std::vector<int> sheetPages;
                // When there is no header or footer, stamped is true without touching the file.
                // TakePageStarts must come first, because it supplies sheetPages and strips the
                // links before stamping.
                const bool stamped =
                    !stamp || (TakePageStarts(path, firstPage, sheetPages, failure) &&
                               StampHeaderFooter(path, texts.header, texts.footer, fields,
                                                 sheetPages, layout, failure));
                // From here on the job is the printer's: a print given up before gets no job.
                Stage preparing = Stage::Preparing;
                // The exchange fails only when AbandonPrint already set Abandoned, and then
                // nothing is submitted. When stamping failed, the exchange is skipped and the
                // stamping failure is reported.
                if (stamped && !stage->compare_exchange_strong(preparing, Stage::Submitted)) {
                    failure = kAbandoned;
                } else if (stamped) {
                    result->printed =
                        m_printers.submitPdf(printer, title, path, options, result->jobId, failure);
                }
                result->error = failure;
                // The temporary PDF is removed in every outcome, after submitPdf has returned.
                RemoveFile(path);
            },
            [=] { finish(result->printed, result->jobId, result->error); });
    });
}

// With no print running this is true. A failed exchange writes the actual stage into preparing, so
// an earlier abandon still yields true and Submitted yields false. The render is not stopped:
// m_stage stays set, and printing() stays true until finish runs.
bool CWebBrowserPrint::AbandonPrint() {
    if (!m_stage)
        return true;
    Stage preparing = Stage::Preparing;
    return m_stage->compare_exchange_strong(preparing, Stage::Abandoned) ||
           preparing == Stage::Abandoned;
}

}  // namespace paginor
