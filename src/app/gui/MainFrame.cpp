/*
 * The main window holds the document windows in an MDI area, a toolbar whose combo text is copied
 * under a mutex for the render thread, and two fixed status panes. From one command table it
 * builds two menu sets, with and without a document, and swaps them into the bar as document
 * windows come and go, moving shortcuts along so only the shown set owns them. Every command,
 * whether from a menu, a toolbar button, a posted command or a shortcut, goes through OnCommand.
 * OnCommand refuses disabled ids, then either hands the id to the active image view or runs the
 * table's function. A 200 ms timer keeps enabled, checked and text states current. The frame also
 * refuses minimising while work runs, gates admin mode with a password, opens dropped files, and
 * toggles the live image.
 */
#include "app/gui/MainFrame.h"

#include "app/AnalysisToolWindows.h"
#include "app/AppCommands.h"
#include "app/AppRenderLink.h"
#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "app/DeviceServices.h"
#include "app/GuiSeam.h"
#include "app/ImageDoc.h"
#include "app/OperatorScreenServices.h"
#include "app/PlexorinApp.h"
#include "app/ScriptServices.h"
#include "app/WorkflowTimer.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/DocumentManager.h"
#include "app/gui/ImageView.h"
#include "app/gui/MainFrameCommands.h"
#include "app/gui/PasswordDlg.h"
#include "app/gui/QtAppFramework.h"
#include "app/gui/ToolbarEx.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "platform/Clock.h"
#include "platform/PathParts.h"
#include "platform/Sync.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "platform/gui/QtUserInterface.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>
#include <QWindowStateChangeEvent>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// Source tag passed to LogError.
constexpr const char *kSource = "MainFrm";
constexpr const char *kAdminPassword = "Marzipant!";
// Fixed width of each status pane, in pixels.
constexpr int kPaneWidth = 250;
// How often the toolbar, the menus and the status panes are brought up to date while idle.
constexpr int kIdleUpdateMs = 200;

// Set by the constructor and read by Get. The destructor clears it only while it still points at
// this frame.
CMainFrame *g_main_frame = nullptr;

// Guards the combo text copy, which the user-interface thread writes and the render thread reads.
std::mutex &ComboTextMutex()
{
    static std::mutex mutex;
    return mutex;
}
// A copy of the combo's text for the render thread, which must not touch the widget.
std::string &ComboTextCopy()
{
    static std::string text;
    return text;
}

// Drops the mnemonic markers, so "&File" becomes "File". Titles can then be compared with plain
// names.
std::string StripAmpersands(const QString &text)
{
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    return platform::gui::FromQt(plain);
}

} // namespace

// Returns a copy taken under the lock, so the caller's string stays valid after the lock is
// released.
std::string ImageTypeComboText()
{
    std::lock_guard<std::mutex> lock(ComboTextMutex());
    return ComboTextCopy();
}

CMainFrame::CMainFrame(CPlexorinApp &app, QWidget *parent)
    : AppMainWindow(parent), m_wait(platform::SleepMs), m_app(app)
{
    // Set before OnCreate, so code run during creation can already reach the frame through Get.
    g_main_frame = this;
    m_created = OnCreate();
}

CMainFrame::~CMainFrame()
{
    // Unregisters only when the user interface is the Qt one, matching the cast used when the
    // targets were registered.
    if (auto *ui = dynamic_cast<platform::gui::QtUserInterface *>(&platform::ui::Ui())) {
        ui->UnregisterStatusTarget(kPixelPaneTarget);
        ui->UnregisterStatusTarget(kMessagePaneTarget);
    }
    {
        // Emptied so the render thread reads no text once the frame is gone.
        std::lock_guard<std::mutex> lock(ComboTextMutex());
        ComboTextCopy().clear();
    }
    if (g_main_frame == this)
        g_main_frame = nullptr;
}

CMainFrame *CMainFrame::Get()
{
    return g_main_frame;
}

bool CMainFrame::OnCreate()
{
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("MdiArea"));
    // A document window larger than the area, or partly outside it, stays within reach: the area
    // scrolls to every one of them (to its title bar's buttons too).
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    // The document manager opens its document windows in this area.
    DocumentManager::Instance().Install(m_mdi);
    setAcceptDrops(true);

    m_toolbar = new CToolBarEx(m_app, this);
    m_toolbar->LoadToolBar();
    // Queued, so that the combo's close-up runs its two commands after its own handling, as a
    // posted command does; a click runs right after the click.
    connect(
        m_toolbar, &CToolBarEx::commandPosted, this, [this](int id) { OnCommand(id); }, Qt::QueuedConnection);
    // The render thread reads the combo's text (the live image's type) through this copy.
    SetImageTypeComboTextSource(&::ImageTypeComboText);
    // The combo text is tracked only outside analysis mode and only when the combo was filled. The
    // copy is read through ComboText rather than from the signal's argument.
    if (!m_app.m_analysis_mode && m_toolbar->FillImageTypeCombo()) {
        QComboBox *combo = m_toolbar->Combo();
        auto remember = [combo](const QString &) {
            std::lock_guard<std::mutex> lock(ComboTextMutex());
            ComboTextCopy() = platform::gui::ComboText(combo);
        };
        // Seeds the copy before any edit, so the render thread has text from the start.
        remember(combo->currentText());
        connect(m_toolbar->Combo(), &QComboBox::editTextChanged, this, remember);
    }
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    QStatusBar *bar = statusBar();
    // Panes use indices 1 and 2; m_panes[0] is never created. Pane 1 shows the running script and
    // pane 2 the pixel value.
    for (int i = 1; i <= 2; ++i) {
        m_panes[i] = new QLabel(bar);
        m_panes[i]->setFixedWidth(kPaneWidth);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(m_panes[i]);
    }
    // Pane 2 becomes the pixel target. Message-pane text goes to the status bar's temporary
    // message area.
    if (auto *ui = dynamic_cast<platform::gui::QtUserInterface *>(&platform::ui::Ui())) {
        ui->RegisterStatusTarget(kPixelPaneTarget, m_panes[2]);
        ui->RegisterStatusTarget(kMessagePaneTarget, [this](const std::string &text) {
            statusBar()->showMessage(platform::gui::ToQt(text));
        });
    }

    // Both sets are built at once and each owns its own QAction objects. ShowMenuSet then only
    // moves them in and out of the bar.
    BuildMenus(m_no_document_menus, false);
    BuildMenus(m_document_menus, true);
    m_document_menus_shown = true; // forces the first ShowMenuSet to fill the bar
    ShowMenuSet(false);
    // Each activation, and also the deactivation that leaves no window, picks the menu set and
    // retitles the frame.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *window) {
        UpdateMenuSet();
        UpdateTitle();
        // A document renamed by Save As retitles its window; the frame's title follows at once.
        if (window)
            connect(window, &QWidget::windowTitleChanged, this, &CMainFrame::UpdateTitle,
                    Qt::UniqueConnection);
    });

    UpdateTitle();

    // Commands posted through the framework seam (the serial-failure callback, scripts, the
    // operator screen) take the same path as the menu.
    connect(this, &AppMainWindow::commandPosted, this,
            [this](int id, qintptr parameter) { OnCommand(id, static_cast<intptr_t>(parameter)); });
#ifndef QT_NO_SESSIONMANAGER
    // A session end is cancelled while OnQueryEndSession answers false.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!OnQueryEndSession())
            manager.cancel();
    });
#endif

    // The first update runs right away, so states are correct before the first tick.
    m_idle_timer.setInterval(kIdleUpdateMs);
    connect(&m_idle_timer, &QTimer::timeout, this, &CMainFrame::OnIdleUpdateCmdUI);
    m_idle_timer.start();
    OnIdleUpdateCmdUI();
    return true;
}

// ---- Menus ------------------------------------------------------------------------------------

QAction *CMainFrame::AddItem(MenuSet &set, QMenu *menu, int id, const char *text)
{
    // The id stored in the action's data is what UpdateMenu reads back. The id-to-action map
    // serves the shortcut moves and MenuAction. emplace keeps the first action if an id repeats.
    QAction *action = menu->addAction(platform::gui::ToQt(text));
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    set.actions.emplace(id, action);
    return action;
}

void CMainFrame::AddCommandItem(MenuSet &set, QMenu *menu, const Command &command, bool withDocument)
{
    if (command.separatorBefore)
        menu->addSeparator();
    // The recent-files place is a disabled item with no id. Recent files are inserted before it,
    // and it is shown only when there are none.
    if (command.recentFilesPlace) {
        set.recent_place = menu->addAction(platform::gui::ToQt(command.text));
        set.recent_place->setEnabled(false);
        return;
    }
    // In the document set, a command's documentText replaces its text when it has one.
    QAction *action = AddItem(set, menu, command.id,
                              withDocument && command.documentText ? command.documentText : command.text);
    if (command.checkable)
        action->setCheckable(true);
    if (command.shortcut != 0)
        action->setShortcut(QKeySequence(command.shortcut));
}

void CMainFrame::BuildMenus(MenuSet &set, bool withDocument)
{
    // This order is the order of the menus in the bar.
    static constexpr std::pair<FrameMenu, const char *> kMenus[] = {{FrameMenu::File, "&File"},
                                                                    {FrameMenu::Action, "&Action"},
                                                                    {FrameMenu::View, "&View"},
                                                                    {FrameMenu::Window, "&Window"},
                                                                    {FrameMenu::Help, "&Help"}};
    for (const auto &[place, title] : kMenus) {
        std::vector<const Command *> items;
        // Items keep the table's order. documentOnly commands are left out of the no-document set.
        for (const Command &command : CommandTable())
            if (command.menu == place && (withDocument || !command.documentOnly))
                items.push_back(&command);
        // A menu with no item in this set is left out (the Window menu without a document).
        if (items.empty())
            continue;
        QMenu *menu = new QMenu(platform::gui::ToQt(title), this);
        for (const Command *command : items)
            AddCommandItem(set, menu, *command, withDocument);
        if (place == FrameMenu::File) {
            set.file = menu;
            // The set is captured by reference. It is one of the frame's two member sets, so it
            // lives as long as the frame does.
            connect(menu, &QMenu::aboutToShow, this, [this, &set] {
                FillRecentFiles(set);
                UpdateMenu(set.file);
            });
        } else if (place == FrameMenu::Window) {
            // The entries of the open documents' windows follow the separator.
            set.window = menu;
            menu->addSeparator();
            connect(menu, &QMenu::aboutToShow, this, [this, &set] {
                FillWindowMenu(set);
                UpdateMenu(set.window);
            });
        } else {
            // Every other menu refreshes its states as it opens.
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
        }
        set.menus.push_back(menu);
    }
}

void CMainFrame::ShowMenuSet(bool withDocument)
{
    if (withDocument == m_document_menus_shown)
        return;
    m_document_menus_shown = withDocument;
    MenuSet &shown = withDocument ? m_document_menus : m_no_document_menus;
    MenuSet &hidden = withDocument ? m_no_document_menus : m_document_menus;
    // Only the menus in the bar carry shortcuts, so that a key never has two owners.
    for (auto &[id, action] : hidden.actions) {
        if (!action->shortcut().isEmpty())
            action->setProperty("menuShortcut", action->shortcut());
        action->setShortcut(QKeySequence());
        // Removing the action from the frame stops its shortcut from firing while its menu is out
        // of the bar.
        removeAction(action);
    }
    // Only the bar's entries are cleared. The menus are parented to the frame and are added again
    // from the set.
    menuBar()->clear();
    for (QMenu *menu : shown.menus)
        menuBar()->addMenu(menu);
    for (auto &[id, action] : shown.actions) {
        const QVariant stored = action->property("menuShortcut");
        if (stored.isValid())
            action->setShortcut(stored.value<QKeySequence>());
        // Adding the action to the frame keeps its shortcut working even when its menu is closed.
        if (!action->shortcut().isEmpty())
            addAction(action);
    }
    for (QMenu *menu : shown.menus)
        UpdateMenu(menu);
}

void CMainFrame::UpdateMenuSet()
{
    // The document set shows while any document window exists, not only an active one.
    ShowMenuSet(m_mdi->currentSubWindow() != nullptr || !m_mdi->subWindowList().isEmpty());
}

void CMainFrame::UpdateMenu(QMenu *menu)
{
    // Only actions whose data is a nonzero int are refreshed. Separators, the recent-files place
    // and window entries carry no id and are skipped.
    for (QAction *action : menu->actions()) {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        if (ok && id != 0)
            UpdateAction(action, id);
    }
}

void CMainFrame::UpdateAction(QAction *action, int id)
{
    // checked is applied only to checkable actions. An empty text leaves the current text in
    // place.
    const CommandUi ui = QueryCommandUi(id);
    action->setEnabled(ui.enabled);
    if (action->isCheckable())
        action->setChecked(ui.checked);
    if (!ui.text.empty())
        action->setText(platform::gui::ToQt(ui.text));
}

void CMainFrame::FillRecentFiles(MenuSet &set)
{
    // The recent entries are rebuilt each time File opens: the old ones are removed and deleted
    // first. At most four entries are added, numbered &1 to &4, with ids from kFileMruFirst up.
    for (QAction *action : set.recent)
        set.file->removeAction(action);
    qDeleteAll(set.recent);
    set.recent.clear();
    std::vector<std::string> files;
    // Without a QtAppFramework the list stays empty and only the place item shows.
    if (auto *framework = dynamic_cast<QtAppFramework *>(Framework()))
        files = framework->RecentFiles();
    set.recent_place->setVisible(files.empty());
    for (size_t i = 0; i < files.size() && i < 4; ++i) {
        const int id = cmd::kFileMruFirst + static_cast<int>(i);
        auto *action =
            new QAction(QStringLiteral("&%1 ").arg(i + 1) + platform::gui::PathToQt(files[i]), set.file);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        set.file->insertAction(set.recent_place, action);
        set.recent.push_back(action);
    }
}

void CMainFrame::FillWindowMenu(MenuSet &set)
{
    // Only entries marked windowEntry are removed. The fixed items and the separator stay.
    // deleteLater defers the deletion to the event loop.
    for (QAction *action : set.window->actions())
        if (action->property("windowEntry").toBool()) {
            set.window->removeAction(action);
            action->deleteLater();
        }
    const QList<QMdiSubWindow *> windows = m_mdi->subWindowList();
    for (int i = 0; i < windows.size(); ++i) {
        // With a QPointer, an entry whose window closed after the menu was filled does nothing
        // when triggered.
        QPointer<QMdiSubWindow> window = windows[i];
        QAction *action = set.window->addAction(QStringLiteral("&%1 ").arg(i + 1) + window->windowTitle());
        action->setProperty("windowEntry", true);
        action->setCheckable(true);
        action->setChecked(window == m_mdi->currentSubWindow());
        connect(action, &QAction::triggered, this, [this, window] {
            if (window)
                m_mdi->setActiveSubWindow(window);
        });
    }
}

QMenu *CMainFrame::Menu(const std::string &title) const
{
    // Only the set in the bar is searched, comparing titles without ampersands.
    const MenuSet &set = m_document_menus_shown ? m_document_menus : m_no_document_menus;
    for (QMenu *menu : set.menus)
        if (StripAmpersands(menu->title()) == title)
            return menu;
    return nullptr;
}

std::vector<std::string> CMainFrame::MenuTitles() const
{
    std::vector<std::string> titles;
    for (QAction *action : menuBar()->actions())
        titles.push_back(StripAmpersands(action->text()));
    return titles;
}

std::vector<std::string> CMainFrame::MenuItemTexts(const std::string &title) const
{
    std::vector<std::string> texts;
    if (QMenu *menu = Menu(title))
        for (QAction *action : menu->actions())
            texts.push_back(action->isSeparator() ? std::string() : platform::gui::FromQt(action->text()));
    return texts;
}

QAction *CMainFrame::MenuAction(int id) const
{
    // Looks up only the shown set, so an id missing from it returns null.
    const MenuSet &set = m_document_menus_shown ? m_document_menus : m_no_document_menus;
    auto it = set.actions.find(id);
    return it == set.actions.end() ? nullptr : it->second;
}

void CMainFrame::UpdateTitle()
{
    // Product name, followed by " - " and the active window's title when there is one.
    QString title = platform::gui::ToQt(m_app.m_product_name);
    if (QMdiSubWindow *window = m_mdi->currentSubWindow())
        title += QStringLiteral(" - ") + window->windowTitle();
    setWindowTitle(title);
}

// ---- Status bar -------------------------------------------------------------------------------

QLabel *CMainFrame::Pane(int index) const
{
    // Only indices 1 and 2 name a pane; any other index gets null, which the setters treat as a
    // no-op.
    return index >= 1 && index <= 2 ? m_panes[index] : nullptr;
}

void CMainFrame::SetPaneText(int index, const std::string &text)
{
    if (QLabel *pane = Pane(index))
        pane->setText(platform::gui::ShowKept(pane, text));
}

std::string CMainFrame::PaneText(int index) const
{
    QLabel *pane = Pane(index);
    return pane ? platform::gui::KeptText(pane, pane->text()) : std::string();
}

void CMainFrame::OnIdleUpdateCmdUI()
{
    // Runs on every tick and after each command. Toolbar buttons get only their enabled state,
    // skipping id 0 and the combo's place.
    UpdateMenuSet();
    for (int id : CToolBarEx::EntryIds())
        if (QAction *button = id != 0 && id != cmd::kImageTypeComboPlace ? m_toolbar->Button(id) : nullptr)
            button->setEnabled(QueryCommandUi(id).enabled);
    const MenuSet &set = m_document_menus_shown ? m_document_menus : m_no_document_menus;
    // Every action of the shown set is refreshed, including those in closed menus, so their
    // shortcuts follow the enabled state.
    for (const auto &[id, action] : set.actions)
        UpdateAction(action, id);

    // The script pane shows the running fluidic-system script while the scripts list exists: its
    // file name, which a full path cut at the pane's right edge would hide.
    if (Scripts().ScriptsList().HasWindow()) {
        std::string path;
        const bool running = Scripts().IsScriptRunning(0, path);
        // Pane 1 is emptied when no script runs. Without the scripts list it keeps whatever it
        // showed last.
        SetPaneText(1, running ? platform::FileNameOf(path) : std::string());
    }
    // The pixel pane is the active view's.
    if (CImageView *view = ActiveView())
        view->OnUpdatePixelValue();
}

// ---- The command path -------------------------------------------------------------------------

CImageView *CMainFrame::ActiveView() const
{
    return DocumentManager::Instance().ActiveView();
}

void CMainFrame::PostCommand(int id, intptr_t parameter)
{
    // Queued, so the command runs after the current event finishes, with its parameter passed
    // through.
    QMetaObject::invokeMethod(
        this, [this, id, parameter] { OnCommand(id, parameter); }, Qt::QueuedConnection);
}

bool CMainFrame::OnCommand(int id, intptr_t)
{
    // Serial reinitialisation skips the enabled check and the refresh that follows. Elsewhere the
    // parameter is not used.
    if (id == kReinitializeSerialDevicesCommand) {
        OnReinitializeSerialDevices();
        return true;
    }
    // A disabled command does not run, wherever it comes from.
    if (!QueryCommandUi(id).enabled)
        return false;
    const bool ran = OnCmdMsg(id);
    // States are refreshed right after the command instead of waiting for the timer.
    OnIdleUpdateCmdUI();
    return ran;
}

bool CMainFrame::OnCmdMsg(int id)
{
    const Command *command = FindCommand(id);
    if (!command)
        return false;
    // A view command needs an active view and returns that view's result. A table command always
    // counts as run.
    if (command->viewCommand) {
        CImageView *view = ActiveView();
        return view && view->OnCommand(id);
    }
    command->run(*this, id);
    return true;
}

CommandUi CMainFrame::QueryCommandUi(int id) const
{
    const Command *command = FindCommand(id);
    // An unknown id gets a default-constructed state.
    if (!command)
        return {};
    return command->viewCommand ? ViewCommandUi(id) : command->state(*this);
}

CommandUi CMainFrame::ViewCommandUi(int id) const
{
    CommandUi ui;
    CImageView *view = ActiveView();
    // Without an active view the default state comes back. With one, every view command is
    // enabled, and auto refresh takes its enabled, checked and text from the view.
    if (!view)
        return ui;
    ui.handled = true;
    ui.enabled = true;
    if (id == cmd::kAutoRefresh) {
        const CImageView::AutoRefreshItem item = view->OnUpdateAutoRefresh();
        ui.enabled = item.enabled;
        ui.checked = item.checked;
        ui.text = item.text;
    }
    return ui;
}

bool CMainFrame::AdminModeAllowed() const
{
    // The default of 1 allows admin mode unless [AdminMode] Setting reads 0.
    return Ostravo::ReadProfileInt("AdminMode", "Setting", 1, m_app.m_ini_path.c_str(), 32) != 0;
}

bool CMainFrame::ZaberEnabled() const
{
    char text[8];
    Ostravo::E_GetPrivateProfileString("Zaber", "InitializeZaberOnStartup", "", text, sizeof text,
                                       m_app.m_ini_path.c_str());
    // True when the startup key's text, read into 8 characters, matches "TRUE" under CompareText.
    return CompareText(text, "TRUE", 0, 0);
}

void CMainFrame::Toggle(ModelessWindow &window)
{
    if (!window.HasWindow()) {
        // When creation fails, nothing is shown and the toggle is dropped.
        if (!window.Create(false))
            return;
        window.Show(true);
        return;
    }
    // A window that is open but covered (or minimised) is brought to the front; only one the user
    // can see is hidden.
    window.Show(!window.IsInFront());
}

void CMainFrame::Show(ModelessWindow &window)
{
    // Unlike Toggle, this never hides the window.
    if (!window.HasWindow() && !window.Create(false))
        return;
    if (!window.IsInFront())
        window.Show(true);
}

// ---- Admin mode, minimise refusal, end of session ---------------------------------------------

namespace {

// The control panel and the scripts list show their admin-only controls by admin mode.
void NotifyAdminMode(bool on)
{
    // Only windows that exist are told. The scripts list refreshes its buttons rather than
    // receiving the flag.
    if (FluidicsWindows().ControlPanel().HasWindow())
        FluidicsWindows().SetControlPanelAdminMode(on);
    if (Scripts().ScriptsList().HasWindow())
        Scripts().UpdateScriptsListButtons();
}

} // namespace

void CMainFrame::OnAdminMode()
{
    constexpr int kTries = 3;
    // Up to three prompts, from the second one on worded "Try 2 of 3". If admin mode is already
    // on, the loop returns at once.
    for (int n = 1; n <= kTries; ++n) {
        if (m_app.m_admin_mode)
            return;
        PasswordDlg dialog(this);
        if (n == 1) {
            dialog.m_prompt = "Please enter the admin password:";
        } else {
            char prompt[64];
            std::snprintf(prompt, sizeof prompt, "Try %ld of %ld", static_cast<long>(n),
                          static_cast<long>(kTries));
            dialog.m_prompt = prompt;
        }
        if (dialog.exec() != QDialog::Accepted) {
            // A cancelled prompt turns admin mode off and tells the windows.
            m_app.m_admin_mode = false;
            NotifyAdminMode(false);
            return;
        }
        if (dialog.m_password == kAdminPassword) {
            m_app.m_admin_mode = true;
            NotifyAdminMode(true);
            return;
        }
        // After the third wrong entry the mode stays off and the windows are not told.
        if (n == kTries) {
            platform::ui::MessageBox(
                "Failed to enter correct password after three tries. Admin mode is off.");
            return;
        }
    }
}

std::string CMainFrame::MinimizeRefusal() const
{
    // Only the first instance with handle 0 is examined; the loop stops there whether or not it
    // runs.
    for (const ScriptInstanceInfo &instance : Scripts().ScriptInstances()) {
        if (instance.handle != 0)
            continue;
        if (instance.running)
            return "Can't minimize the main window when the script is running.";
        break;
    }
    // The checks run in this order, and the first one that holds supplies the message. An empty
    // string allows minimising.
    if (AnalysisTools().ImageAnalysisRunning())
        return "Can't minimize the main window when image analysis is running.";
    if (m_app.m_workflow_running)
        return "Can't minimize the main window while running image collection workflow.";
    if (m_toolbar && m_toolbar->IsButtonPressed(cmd::kLiveImage))
        return "Can't minimize the main window while running image capture with auto refresh.";
    return {};
}

bool CMainFrame::OnSysCommand(int command)
{
    // A refused minimise returns false. Any other command returns true without doing anything.
    if (command == kScMinimize) {
        const std::string refusal = MinimizeRefusal();
        if (!refusal.empty()) {
            LogError(kSource, __LINE__, refusal);
            platform::ui::MessageBox(refusal, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
            return false;
        }
        showMinimized();
    }
    return true;
}

void CMainFrame::changeEvent(QEvent *event)
{
    // A minimise from the window manager arrives as a state change that has already happened:
    // a refused one is undone at once.
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // Only a change into the minimised state is checked; restores and other changes pass
        // through.
        if ((windowState() & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) {
            const std::string refusal = MinimizeRefusal();
            if (!refusal.empty()) {
                // Puts back the state from before the minimise, then logs and shows the reason.
                setWindowState(change->oldState());
                LogError(kSource, __LINE__, refusal);
                platform::ui::MessageBox(refusal, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
            }
        }
    }
    AppMainWindow::changeEvent(event);
}

namespace {

// The local files among the dropped URLs, in their order.
std::vector<std::string> DroppedFiles(const QMimeData *data)
{
    std::vector<std::string> files;
    // No data or no URLs gives an empty list. Non-local URLs are skipped.
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            // The encoded path carries the name's bytes even where they are not UTF-8.
            files.push_back(
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()).toStdString());
    return files;
}

} // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only when it holds at least one local file.
    if (!DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent *event)
{
    const std::vector<std::string> files = DroppedFiles(event->mimeData());
    if (files.empty())
        return;
    event->acceptProposedAction();
    // The frame is activated so the opened documents come forward; each file opens in the MDI area
    // in its dropped order.
    activateWindow();
    for (const std::string &file : files)
        DocumentManager::Instance().OpenDocumentFile(file, m_mdi);
}

bool CMainFrame::OnQueryEndSession() const
{
    // Ending the session is allowed in analysis mode, or when no workflow runs.
    return m_app.m_analysis_mode || !m_app.m_workflow_running;
}

// ---- Experiment workflow ----------------------------------------------------------------------

void CMainFrame::StartExperimentWorkflow()
{
    ::StartExperimentWorkflow(m_app);
}

void CMainFrame::StopExperimentWorkflow()
{
    ::StopExperimentWorkflow(m_app);
}

// ---- Application commands ---------------------------------------------------------------------

void CMainFrame::OnAppAbout()
{
    CAboutDlg dialog(m_app, this);
    dialog.exec();
}

void CMainFrame::OnFileOpen()
{
    std::string path;
    // A cancelled dialog opens nothing. The filter offers PNG images.
    if (!platform::ui::Ui().ChooseOpenFile("Open", "", "PNG Image (*.png)", path))
        return;
    DocumentManager::Instance().OpenDocumentFile(path, m_mdi);
}

void CMainFrame::OnStartExperimentWorkflowCommand()
{
    // On OK the dialog has set up the new experiment already.
    if (CartridgeDialogs().RunPromptForExperimentNameDialog())
        StartExperimentWorkflow();
}

void CMainFrame::OnLiveImage()
{
    // The live image is a toggle. Only the first live-image document is looked at: with a view it
    // is closed and the close time recorded, otherwise a new one opens.
    if (m_app.m_analysis_mode)
        return;
    DocumentManager &documents = DocumentManager::Instance();
    for (CImageDoc *document : documents.Documents()) {
        if (!document->m_live_image)
            continue;
        // A live-image document without a view counts as none.
        if (documents.ViewOf(document)) {
            documents.CloseDocument(document);
            m_app.m_live_image_title.clear();
            m_last_live_image_close = platform::TickMs();
            return;
        }
        break;
    }

    ModelessWindow &screen = OperatorScreen().Screen();
    const bool screenShown = screen.HasWindow() && screen.IsVisible();
    // While the operator screen is visible, the cartridge is not asked for and the stored barcode
    // stays.
    if (!screenShown && platform::TickMs() - m_last_live_image_close > 1) {
        EString partNumber;
        // A cancelled cartridge choice opens no live image. Offsets for the chosen part are
        // imposed on the main settings file, and the error text is not used.
        if (!CartridgeDialogs().RunSelectCartridgeDialog(m_app.m_cartridge_barcode.c_str(), partNumber))
            return;
        m_app.m_cartridge_barcode = partNumber;
        EString error;
        Capture().ImposeCartridgeTypeOffsets(m_app.m_ini_path.c_str(), m_app.m_cartridge_barcode.c_str(),
                                             error);
    }
    // The second argument opens the new document as the live image.
    documents.OpenNewDocument(m_mdi, true);
}
