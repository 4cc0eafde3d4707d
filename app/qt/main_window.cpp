/*
 * Builds the Qt main window around CMainFrame. It creates the browser, view, frame and printing
 * helpers, lays out the page list beside the browser, and turns menu, toolbar and navigation-bar
 * commands into frame calls. The frame receives the window at construction and is served by its
 * page-field, page-list, title, file-choice and progress methods. Exports reach the window through
 * the m_export callbacks. runExportWork runs the export's work on its own thread while a local
 * event loop serves the window, and closeEvent keeps the window open while that work runs or while
 * the frame refuses.
 */
#include "app/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <thread>

#include "app/command_helpers.h"
#include "app/foliant_doc.h"
#include "app/qt/mail_dialogs.h"
#include "app/qt/my_page_setup.h"
#include "app/qt/to_excel_setup_window.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_thread.h"
#include "res/resource_ids.h"

// The images live in this static library's resources, which a program must pull in itself.
static void initPaginorResources() {
    Q_INIT_RESOURCE(paginor);
}

namespace paginor {

MainWindow::MainWindow(CFoliantDoc& doc, UiServices& ui, SettingsStore& settings)
    : m_doc(doc), m_ui(ui), m_settings(settings) {
    // Loads the resources before the first icon is looked up.
    initPaginorResources();
    setWindowIcon(QIcon(res::kFrameIcon));
    m_browser = new ReportBrowser(this);
    // Built in dependency order: the view takes the browser and the frame takes the view, so each
    // must exist before the next.
    m_view = std::make_unique<CFoliantView>(doc, *m_browser, ui, settings);
    m_frame = std::make_unique<CMainFrame>(doc, *m_view, *this, ui, settings);
    m_printing = std::make_unique<ViewPrinting>(this, m_browser, *m_view);
    // Whenever QueuePrinting invokes this callback, MyPageSetup runs modally over the window.
    m_queuePrinting =
        std::make_unique<QueuePrinting>(this, *doc.GetPageSetupStore(), *m_view, ui, [this] {
            MyPageSetup dialog(*m_view, m_settings, m_ui, this);
            dialog.exec();
        });
    // The frame keeps a pointer into m_queuePrinting, which lives as long as the window.
    m_frame->SetPrintEnvironment(&m_queuePrinting->environment());

    m_statusBar = new CProgStatusBar(this);
    setStatusBar(m_statusBar);

    m_bigToolBar = new QToolBar(tr("Toolbar"), this);
    m_bigToolBar->setObjectName(QStringLiteral("bigToolBar"));
    m_bigToolBar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, m_bigToolBar);

    createNavigateBar();

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_leftPane = new CLeftDlgBarView(m_splitter);
    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_browser);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    setCentralWidget(m_splitter);
    // The frame supplies the left pane's starting width. 1000 is only the browser's starting
    // share, and stretch factor 1 gives the browser any extra width on resize.
    const int leftWidth = m_frame->OnCreateClient();
    m_splitter->setSizes({leftWidth, 1000});
    connect(m_leftPane->dialog(), &CLeftBarDlg::pageChosen, this,
            [this](int page) { m_frame->ShowPage(page); });

    m_export.runDialog = [this](ToExcelSetupDlg& choices) {
        ToExcelSetupWindow dialog(choices, m_settings, m_ui, this);
        return dialog.exec() == QDialog::Accepted;
    };
    // xdg-open tells only when it ends whether a program took the file.
    m_export.open = [this](const std::string& path, std::string& error) {
        // The QPointer becomes null once the window is destroyed.
        QPointer<MainWindow> self(this);
        // The failure report is posted to the GUI thread through the application object and does
        // nothing once the window is gone.
        return openWithDefaultProgramWatched(path, error, [self, path](const std::string& reason) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, path, reason] {
                    if (self) {
                        self->m_ui.messageBox(NotOpenedMessage(path, reason), MessageButtons::Ok,
                                              MessageIcon::Exclamation);
                    }
                },
                Qt::QueuedConnection);
        });
    };
    m_export.runAccountDialog = [this] {
        CEmailAcctSetup dialog(m_settings, m_ui, this);
        return dialog.exec() == QDialog::Accepted;
    };
    // The conversion's thread reports through the window's own.
    m_export.progress = [this](int percent) {
        // Already on the window's thread, the progress shows at once without waiting for the event
        // loop.
        if (QThread::currentThread() == thread()) {
            showExportProgress(percent);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, percent] { showExportProgress(percent); }, Qt::QueuedConnection);
    };
    m_export.runWork = [this](const std::function<void()>& work) { runExportWork(work); };
    // The name is kept until the next runExportWork, which shows it and clears it.
    m_export.nameNextWork = [this](const std::string& what) { m_nextExportWork = what; };
    // The export reads m_exportCancel through this pointer; the progress window's cancel callback
    // sets it to 1.
    m_export.cancel = &m_exportCancel;
    m_export.homeFolder = QDir::homePath().toStdString();
    m_export.documentsFolder = documentsFolder();

    createActions();
    resize(1024, 768);
}

MainWindow::~MainWindow() = default;

void MainWindow::createNavigateBar() {
    m_navigateBar = new NavigateBar(this);
    addToolBar(Qt::TopToolBarArea, m_navigateBar);
    m_navigateBar->InitButtons();
    connect(m_navigateBar, &NavigateBar::command, this, [this](int id) {
        // Page commands go to the frame; any other id is ignored.
        switch (id) {
            case res::kPrevPage:
                m_frame->OnPrevPage();
                break;
            case res::kNextPage:
                m_frame->OnNextPage();
                break;
            case res::kFirstPage:
                m_frame->OnFirstPage();
                break;
            case res::kLastPage:
                m_frame->OnLastPage();
                break;
            default:
                break;
        }
    });
    connect(m_navigateBar, &NavigateBar::firstFieldEntered, this,
            [this] { m_frame->OnFromPageEnter(); });
    connect(m_navigateBar, &NavigateBar::lastFieldEntered, this,
            [this] { m_frame->OnToPageEnter(); });
}

void MainWindow::createActions() {
    auto* open = new QAction(QIcon(res::kOpenImage), tr("&Open...\tCtrl+O"), this);
    open->setShortcut(QKeySequence::Open);
    open->setToolTip(tr("Open"));
    connect(open, &QAction::triggered, this, [this] { m_frame->OnFileOpen(); });

    auto* detail = new QAction(QIcon(res::kReportDetailImage), tr("Current Report Detail"), this);
    connect(detail, &QAction::triggered, this, [this] { m_frame->OnReportDetail(); });

    auto* send = new QAction(QIcon(res::kSendImage), tr("&Send To ..."), this);
    connect(send, &QAction::triggered, this, [this] {
        // A downloaded report goes under the name its address gives it.
        const std::string name = m_doc.report().fromWebAddress() && m_export.reportAddress
                                     ? ReportFileNameFromAddress(m_export.reportAddress())
                                     : std::string();
        // The report counts as loaded when state() is 1, the same test that enables Print. The
        // name stays empty unless the report came from a web address and m_export.reportAddress is
        // set.
        runSendTo(this, m_doc.report().state() == 1, m_doc.report().reportPath(), m_settings, m_ui,
                  name, [this] { return m_doc.report().FileChangeText(); });
    });
    auto* account = new QAction(tr("Email Accout Setup..."), this);
    connect(account, &QAction::triggered, this, [this] {
        CEmailAcctSetup dialog(m_settings, m_ui, this);
        dialog.exec();
    });

    auto* myPageSetup = new QAction(tr("My Page Setup ..."), this);
    connect(myPageSetup, &QAction::triggered, this, [this] {
        MyPageSetup dialog(*m_view, m_settings, m_ui, this);
        dialog.exec();
    });

    // Print: enabled while a report is loaded.
    auto* print = new QAction(QIcon(res::kPrintImage), tr("Print"), this);
    print->setData(res::kPrint);
    // Starts disabled; fillPageList enables it from the report's state, and the handler tests the
    // state again.
    print->setEnabled(false);
    connect(print, &QAction::triggered, this, [this] {
        if (m_doc.report().state() == 1) {
            m_frame->OnPrintCommand();
        }
    });
    m_printAction = print;
    auto* bufferToFile = new QAction(tr("Buffer To File While Printing"), this);
    bufferToFile->setCheckable(true);
    connect(bufferToFile, &QAction::triggered, this, [this, bufferToFile] {
        m_frame->OnBufferToFile();
        // The check mark is read back from the frame afterwards, so it shows the frame's state
        // rather than the click's.
        bufferToFile->setChecked(m_frame->bufferToFile());
    });

    auto* output =
        new QAction(QIcon(res::kExportImage), tr("Output to Excel or Html File..."), this);
    m_outputAction = output;
    connect(output, &QAction::triggered, this, [this] { OnOutputToExcel(); });
    m_saveAsAction = new QAction(tr("Save &As ..."), this);
    connect(m_saveAsAction, &QAction::triggered, this, [this] { OnFileSaveAs(); });

    auto* exit = new QAction(tr("E&xit"), this);
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(open);
    file->addAction(m_saveAsAction);
    file->addAction(send);
    file->addAction(output);
    file->addSeparator();
    file->addAction(exit);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    QAction* toolbar = m_bigToolBar->toggleViewAction();
    toolbar->setText(tr("&Toolbar"));
    viewMenu->addAction(toolbar);
    auto* statusBarAction = new QAction(tr("&Status Bar"), this);
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    connect(statusBarAction, &QAction::toggled, m_statusBar, &QWidget::setVisible);
    viewMenu->addAction(statusBarAction);
    QAction* navigation = m_navigateBar->toggleViewAction();
    navigation->setText(tr("&Navigation Bar"));
    viewMenu->addAction(navigation);

    QMenu* settingsMenu = menuBar()->addMenu(tr("&Settings"));
    settingsMenu->addAction(myPageSetup);
    settingsMenu->addAction(bufferToFile);
    settingsMenu->addAction(account);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(detail);

    m_bigToolBar->addAction(open);
    m_bigToolBar->addAction(detail);
    m_bigToolBar->addAction(print);
    m_bigToolBar->addAction(output);
    m_bigToolBar->addAction(send);

    // Refreshing when the menu opens and every 300 ms keeps Output and Save As current.
    connect(file, &QMenu::aboutToShow, this, [this] { updateCommandStates(); });
    // The toolbar's button follows the state as well, checked as often as a person can see.
    auto* states = new QTimer(this);
    connect(states, &QTimer::timeout, this, [this] { updateCommandStates(); });
    states->start(300);
    // Sets the first states before the window is shown.
    updateCommandStates();
}

void MainWindow::updateCommandStates() {
    m_outputAction->setEnabled(m_frame->CanOutputToExcel());
    m_saveAsAction->setEnabled(m_frame->CanSaveAs());
}

void MainWindow::OnOutputToExcel() {
    // The states may be up to 300 ms old, so they are checked again before the export starts.
    updateCommandStates();
    if (!m_outputAction->isEnabled()) {
        return;
    }
    // Clears a cancel left over from the previous export.
    m_exportCancel = 0;
    m_frame->OnOutputToExcel(m_export);
}

// The work runs on a thread of its own while this thread serves the window, so that a click on
// Cancel is taken at once, whatever the work is doing. The main window is disabled meanwhile:
// nothing of it can reach the report, yet the window system's close still reaches closeEvent,
// which a modal progress window would have kept from it.
void MainWindow::runExportWork(const std::function<void()>& work) {
    // The progress window's cancel only sets m_exportCancel to 1; the work has to notice it.
    ExportProgressWindow progress([this] { m_exportCancel = 1; }, this);
    if (!m_nextExportWork.empty()) {
        progress.setWorkName(QString::fromStdString(m_nextExportWork));
        m_nextExportWork.clear();
    }
    // While set, closeEvent and showExportProgress reach the progress window through this pointer.
    // It points at a local and is cleared before returning.
    m_exportProgress = &progress;
    setEnabled(false);
    progress.setEnabled(true);
    progress.show();
    progress.activateWindow();
    QEventLoop loop;
    std::atomic<bool> done{false};
    // The worker captures locals by reference, and the join below keeps them alive until it ends.
    // It sets done before posting quit, so a loop that ended for any other reason sees done as
    // false.
    std::thread worker = StartThread([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop ends before the work only when the application quits: the work is stopped, and
    // it reports nothing that needs this thread.
    if (!done) {
        m_exportCancel = 1;
    }
    // Waits for the work even after an early loop exit, so nothing it uses is destroyed while it
    // runs.
    worker.join();
    m_exportProgress = nullptr;
    setEnabled(true);
    // Clears the status bar's progress once the work has ended.
    m_statusBar->SetProgress(0);
}

void MainWindow::showExportProgress(int percent) {
    m_statusBar->SetProgress(percent);
    // Outside runExportWork only the status bar shows progress.
    if (m_exportProgress != nullptr) {
        m_exportProgress->setProgress(percent);
    }
}

void MainWindow::OnFileSaveAs() {
    if (!m_frame->CanSaveAs()) {
        return;
    }
    std::string target;
    // When m_saveAsChooser is set, it replaces the file dialog.
    if (m_saveAsChooser) {
        target = m_saveAsChooser();
    } else {
        QFileDialog dialog(this, tr("Save As"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Adds .htm when the typed name has no suffix.
        dialog.setDefaultSuffix(QStringLiteral("htm"));
        dialog.setNameFilters({tr("HTML Files (*.html *.htm)"), tr("All Files (*)")});
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            target = dialog.selectedFiles().first().toStdString();
        }
    }
    // A cancelled dialog still reaches the frame, with an empty target.
    m_frame->OnFileSaveAs(target);
}

QLineEdit* MainWindow::field(PageField which) const {
    // Any value other than First selects the last-page field.
    return which == PageField::First ? m_navigateBar->firstField() : m_navigateBar->lastField();
}

std::string MainWindow::pageFieldText(PageField which) const {
    return field(which)->text().toStdString();
}

void MainWindow::setPageFieldText(PageField which, const std::string& text) {
    field(which)->setText(QString::fromStdString(text));
}

void MainWindow::selectPageField(PageField which) {
    QLineEdit* edit = field(which);
    edit->setFocus();
    edit->selectAll();
}

void MainWindow::fillPageList(std::int32_t pageCount) {
    m_leftPane->dialog()->setPageCount(pageCount);
    // Each new page list also decides again whether Print is enabled.
    m_printAction->setEnabled(m_doc.report().state() == 1);
}

void MainWindow::selectPageListEntry(std::int32_t index) {
    m_leftPane->dialog()->selectEntry(index);
}

std::string MainWindow::windowTitle() const {
    return QMainWindow::windowTitle().toStdString();
}

void MainWindow::setWindowTitle(const std::string& title) {
    QMainWindow::setWindowTitle(QString::fromStdString(title));
}

std::string MainWindow::chooseReportFile() {
    if (m_fileChooser) {
        return m_fileChooser();
    }
    return QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                        tr("HTML Files (*.html *.htm);;All Files (*)"))
        .toStdString();
}

std::int32_t MainWindow::leftPaneWidth() const {
    // value(0) gives 0 if the splitter reports no sizes.
    return m_splitter->sizes().value(0);
}

// Leaving user input out of the event processing keeps clicks and keys from being handled in the
// middle of the load.
void MainWindow::setProgress(int percent) {
    m_statusBar->SetProgress(percent);
    // A load on this thread must still repaint the bar.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The export's work uses the report: closing does what Cancel does, and the window stays
    // until the work has ended.
    if (m_exportProgress != nullptr) {
        m_exportProgress->requestCancel();
        event->ignore();
        return;
    }
    // OnClose can refuse, and the window then stays open.
    if (!m_frame->OnClose()) {
        event->ignore();
        return;
    }
    // m_destroyed makes OnDestroy run only once, even if a later close event arrives.
    if (!m_destroyed) {
        m_destroyed = true;
        m_frame->OnDestroy();
    }
    event->accept();
}

}  // namespace paginor
