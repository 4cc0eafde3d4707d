/*
 * Wires the queue printing environment to the Qt print dialogs and to the report view. The
 * constructor fills the dialogs' callbacks with lambdas that call the view's page setup functions
 * and then read the result back into the PrintSetup. Those lambdas hold references to view and ui,
 * so both must outlive this object's dialogs.
 */
#include "app/qt/print_queue_wiring.h"

#include "app/foliant_view.h"
#include "app/ui_services.h"

namespace paginor {

namespace {

// Splits a tab-separated list and drops empty fields, so "a\t\tb" gives ["a", "b"]. A trailing tab
// adds nothing, because the search past the end is clamped to the string's size and the loop then
// stops.
std::vector<std::string> splitTabs(const std::string& list) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t tab = std::min(list.find('\t', at), list.size());
        if (tab > at) {
            names.push_back(list.substr(at, tab - at));
        }
        at = tab + 1;
    }
    return names;
}

}  // namespace

QueuePrinting::QueuePrinting(QWidget* window, PageSetupStore& store, CFoliantView& view,
                             UiServices& ui, std::function<void()> myPageSetup)
    : m_store(store),
      m_dialogs(window),
      m_environment{m_spool, m_lock, m_store, m_dialogs, nullptr} {
    m_dialogs.ui = &ui;
    m_dialogs.pageSetupCommand = std::move(myPageSetup);
    // The dialog's readable note comes straight from the view, which also sets better to the
    // orientation that would fix it.
    m_dialogs.readableNote = [&view](int& better) { return view.ReadableScaleNote(better); };
    // Turns the page by calling the view's print setup with empty printer and paper names and the
    // wanted orientation, ignoring its outputs. It then reads the page setup back and stores it
    // only if that read succeeds.
    m_dialogs.turnTo = [&view](PrintSetup& setup, int orientation) {
        std::string printerOut, paperOut, list;
        bool printerSet = false, paperSet = false, dialogNeeded = false;
        view.CallPrintSetup("", "", printerOut, paperOut, orientation, printerSet, paperSet,
                            dialogNeeded, list);
        std::string printer, paper, orientationText;
        int turned = 0;
        if (view.CallGetPageSetup(printer, paper, turned, orientationText, list))
            setup.SetPrinterChoice(printer, paper, turned);
    };
    // "Print Setting ...": the page setup of the printer chosen in the list, then what it chose.
    m_dialogs.printSettingCommand = [&view, &ui](PrintSetup& setup, const std::string& chosen,
                                                 std::vector<std::string>& printers) {
        // With a printer chosen in the list, that printer is selected first; otherwise the current
        // one is used.
        if (!chosen.empty()) {
            std::string printerOut, paperOut, list;
            int keep = 2;
            bool printerSet = false, paperSet = false, dialogNeeded = false;
            view.CallPrintSetup("", chosen, printerOut, paperOut, keep, printerSet, paperSet,
                                dialogNeeded, list);
        }
        // A failed page setup dialog shows the view's error but still goes on to read back
        // whatever setup is now current.
        if (!view.ShowPageSetupDialog()) {
            ui.messageBox(view.printSetupError(), MessageButtons::Ok, MessageIcon::Stop);
        }
        std::string printer;
        std::string paper;
        std::string orientationText;
        std::string list;
        int orientation = 0;
        // The list of printers is replaced only when the read-back succeeds, so a failed read
        // leaves the dialog's list as it was.
        if (view.CallGetPageSetup(printer, paper, orientation, orientationText, list)) {
            setup.SetPrinterChoice(printer, paper, orientation);
            printers = splitTabs(list);
        }
    };
}

}  // namespace paginor
