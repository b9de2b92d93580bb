// The windows, the menus and the commands that show, hide and arrange the windows, start the
// screen recorder and open the web pages.

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <functional>
#include <map>

#include "platform/foundation/Settings.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRAbout.h"
#include "shell/MRAppController.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"
#include "shell/MRWebPages.h"
#include "shell/MRWindowFrames.h"

using mirelo::UserInteraction;

namespace {

using Command = std::function<void(MRAppController&)>;

// The commands the application controller receives.
const std::map<std::string, Command>& appCommands() {
    // Built once, on the first call, so the iterators performCommand() compares come from the same
    // map. The keys are the names menuEntries() gives the menus: rename a command in one table and
    // it must be renamed in the other, or its entry finds no action here. "arrangeWindows" goes
    // through a lambda because it needs an argument: true asks for the standard layout, animated.
    static const std::map<std::string, Command> commands = {
        {"newProject", &MRAppController::newProject},
        {"openProject", &MRAppController::openProject},
        {"saveProject", [](MRAppController& c) { c.saveProject(); }},
        {"import", &MRAppController::import},
        {"export", &MRAppController::exportMovie},
        {"quit", [](MRAppController& c) { c.terminate(); }},
        {"showPreferences", &MRAppController::showPreferences},
        {"kapto", &MRAppController::kapto},
        {"about", &MRAppController::about},
        {"feedback", &MRAppController::feedback},
        {"website", &MRAppController::website},
        {"watchScreenMovie", &MRAppController::watchScreenMovie},
        {"inspector", &MRAppController::inspector},
        {"titleEditor", &MRAppController::titleEditor},
        {"arrangeWindows", [](MRAppController& c) { c.arrangeWindows(true); }},
        {"showWindows", &MRAppController::showWindows},
    };
    return commands;
}

// The entries of the menus, in their final form. Entries whose command no receiver takes yet
// (the export, the editing windows' commands) stay disabled until one does.
struct Entry {
    // The title of the menu the row belongs to. Rows are added in table order, so their order here
    // is the order they are handed to the menus in.
    const char* menu;
    const char* command;  // null: a separator
    // UTF-8, since buildMenus() decodes it with fromUtf8; the ellipses depend on that. Null for a
    // separator.
    const char* title;
    QKeySequence shortcut;
};

// Holds more commands than appCommands() does. Names missing there, such as "undo" or "delete",
// are for other receivers; MRBrowser, for one, answers "delete".
const std::vector<Entry>& menuEntries() {
    static const std::vector<Entry> entries = {
        {"File", "newProject", "New Project\u2026", QKeySequence("Ctrl+N")},
        {"File", "openProject", "Open Project\u2026", QKeySequence("Ctrl+O")},
        {"File", nullptr, nullptr, {}},
        {"File", "saveProject", "Save Project", QKeySequence("Ctrl+S")},
        {"File", nullptr, nullptr, {}},
        {"File", "import", "Import\u2026", QKeySequence("Ctrl+I")},
        {"File", "export", "Export\u2026", QKeySequence("Ctrl+E")},
        {"File", nullptr, nullptr, {}},
        {"File", "quit", "Quit", QKeySequence("Ctrl+Q")},

        {"Edit", "undo", "Undo", QKeySequence("Ctrl+Z")},
        {"Edit", "redo", "Redo", QKeySequence("Ctrl+Shift+Z")},
        {"Edit", nullptr, nullptr, {}},
        {"Edit", "cut", "Cut", QKeySequence("Ctrl+X")},
        {"Edit", "copy", "Copy", QKeySequence("Ctrl+C")},
        {"Edit", "paste", "Paste", QKeySequence("Ctrl+V")},
        {"Edit", "delete", "Delete", QKeySequence(Qt::Key_Delete)},
        {"Edit", "selectAll", "Select All", QKeySequence("Ctrl+A")},
        {"Edit", "selectNone", "Select None", QKeySequence("Ctrl+Shift+A")},
        {"Edit", nullptr, nullptr, {}},
        {"Edit", "setInPoint", "Set In Point", QKeySequence()},
        {"Edit", "setOutPoint", "Set Out Point", QKeySequence()},
        {"Edit", "deleteInOutPoint", "Delete In- & Out-Point", QKeySequence()},

        {"Window", "inspector", "Show Inspector", QKeySequence("Ctrl+1")},
        {"Window", "titleEditor", "Show Title Editor", QKeySequence("Ctrl+2")},
        {"Window", nullptr, nullptr, {}},
        {"Window", "arrangeWindows", "Arrange Windows", QKeySequence()},
        {"Window", "showWindows", "Show Windows", QKeySequence()},
        {"Window", nullptr, nullptr, {}},
        {"Window", "showPreferences", "Preferences\u2026", QKeySequence("Ctrl+,")},
        {"Window", nullptr, nullptr, {}},
        {"Window", "kapto", "Start Screen Recorder", QKeySequence()},

        {"Help", "about", "About Mirelo", QKeySequence()},
        {"Help", nullptr, nullptr, {}},
        {"Help", "feedback", "Send Feedback\u2026", QKeySequence()},
        {"Help", "website", "Mirelo Website", QKeySequence()},
        {"Help", "watchScreenMovie", "Watch Tutorial Movie", QKeySequence()},
    };
    return entries;
}

// The file the windows' frames are kept in between runs, beside the settings.
std::unique_ptr<QSettings> framesFile() {
    const std::string settings = mirelo::paths::settingsFile();
    // Cuts the settings path at its last slash, so "/a/b/app.conf" gives "/a/b/WindowFrames.conf".
    return mirelo::settings::open(settings.substr(0, settings.rfind('/')) + "/WindowFrames.conf");
}

// The frame kept from the last run, else the window's place in the standard layout.
void restoreFrame(QWidget* window) {
    // The object name is both the key of the kept frame and what selects the default below, so it
    // must be set before this runs.
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect frame = MRWindowFrames::keptOnScreen(framesFile()->value(window->objectName()),
                                               screen ? screen->availableGeometry() : QRect());
    // An invalid rectangle means that no usable frame was kept.
    if (!frame.isValid()) {
        const MRAppController::Layout& layout = MRAppController::kStandardLayout;
        const QString name = window->objectName();
        // The browser and the inspector both end at layout.browser, as a Layout has no frame of
        // its own for the inspector.
        frame = name == "Monitor" ? layout.monitor : name == "Timeline" ? layout.timeline : layout.browser;
        // Layout frames count from a screen's corner and need the screen's offset. Kept frames
        // were stored by saveFrames() in screen coordinates and must not be shifted again.
        if (screen) frame.translate(screen->geometry().topLeft());
    }
    MRAppController::setOuterFrame(window, frame);
}

}  // namespace

// Standard and first-run layouts, as outer frames from the screen's top-left corner.
const MRAppController::Layout MRAppController::kStandardLayout = {
    {20, 32, 300, 426}, {330, 32, 480, 426}, {20, 468, 790, 213}};
// Each rectangle is x, y, width, height, with gaps of 10 between windows. Here the browser ends at
// 20 + 300 = 320 and the monitor starts at 330; the monitor ends at 330 + 580 = 910, as does the
// timeline at 20 + 890. The upper row ends at 32 + 476 = 508, and the timeline starts at 518.
// Change one number and its neighbours have to follow.
const MRAppController::Layout MRAppController::kFirstRunLayout = {
    {20, 32, 300, 476}, {330, 32, 580, 476}, {20, 518, 890, 263}};

// Turns the table into menu entries, with no check for entries already there: a second call would
// add them all again.
void MRAppController::buildMenus() {
    MRMenus& menus = MRMenus::shared();
    for (const Entry& e : menuEntries()) {
        if (!e.command)
            menus.addSeparator(e.menu);
        else
            menus.addCommand(e.menu, {e.command, QString::fromUtf8(e.title), e.shortcut});
    }
}

// Has to agree with performCommand(), which looks in the same map; both follow when a command is
// added there.
bool MRAppController::respondsToCommand(const std::string& command) const {
    return appCommands().count(command) != 0;
}

// Besides answering whether the command is taken, this sets the title of the two toggling entries
// from the window's present state. Asking for the window makes it if it does not exist yet, but
// does not show it.
bool MRAppController::validateMenuItem(QAction* item, const std::string& command) {
    if (command == "inspector") {
        QWidget* w = inspectorWindow();
        item->setText(w && w->isVisible() ? "Hide Inspector" : "Show Inspector");
    } else if (command == "titleEditor") {
        QWidget* w = titleEditorWindow();
        item->setText(w && w->isVisible() ? "Hide Title Editor" : "Show Title Editor");
    }
    return respondsToCommand(command);
}

// A name that is not in the map is ignored.
void MRAppController::performCommand(const std::string& command) {
    auto it = appCommands().find(command);
    if (it != appCommands().end()) it->second(*this);
}

// ---------------------------------------------------------------------------------------------
// The windows

QWidget* MRAppController::placeholder(const char* name) {
    // A window frame the editing window's own controller fills once it exists.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->setWindowTitle(name);
    window->resize(320, 240);
    // The controller owns the placeholder, which has no parent widget. The vector holds pointers,
    // so the address returned stays good when the vector grows.
    mPlaceholders.push_back(std::move(window));
    return mPlaceholders.back().get();
}

// Prepares a main window once and remembers it in `slot`. `own` is the window of the real
// controller, or null for an empty frame titled `name`. The name must be set before
// restoreFrame(), which looks the frame up by it.
QWidget* MRAppController::mainWindow(QPointer<QWidget>& slot, QWidget* own, const char* name) {
    if (slot) return slot;
    QWidget* window = own ? own : placeholder(name);
    // The frame autosave name.
    window->setObjectName(name);
    window->setProperty("excludedFromWindowsMenu", true);
    MRMenus::shared().installMenuBar(window);
    // Lets eventFilter() see the window's close event.
    window->installEventFilter(this);
    restoreFrame(window);
    slot = window;
    return window;
}

// The maker given to the constructor is tried first, else the service already registered. Without
// either, or when the service has no window, mainWindow() puts up a placeholder.
QWidget* MRAppController::browserWindow() {
    if (!mBrowser) {
        MRBrowserService* browser = mMakers.browser ? mMakers.browser() : MRServices::browser();
        mainWindow(mBrowser, browser ? browser->window() : nullptr, "Browser");
    }
    return mBrowser;
}

// Unlike the other windows, the monitor has no maker: its shared instance is itself the window.
// Its movie actions and its command receiver are registered here, inside the test, so that
// repeated calls do not add the actions again.
QWidget* MRAppController::monitorWindow() {
    if (!mMonitor) {
        MRMonitor* monitor = MRMonitor::sharedMonitor();
        mainWindow(mMonitor, monitor, "Monitor");
        MRMenus& menus = MRMenus::shared();
        menus.addActions("Movie", monitor->movieMenuActions());
        menus.setReceiver(monitor, monitor);
    }
    return mMonitor;
}

QWidget* MRAppController::timelineWindow() {
    if (!mTimeline) {
        MRTimelineService* t = mMakers.timeline ? mMakers.timeline() : MRServices::timeline();
        mainWindow(mTimeline, t ? t->window() : nullptr, "Timeline");
    }
    return mTimeline;
}

QWidget* MRAppController::inspectorWindow() {
    if (!mInspector) {
        MRInspectorService* i = mMakers.inspector ? mMakers.inspector() : MRServices::inspector();
        mainWindow(mInspector, i ? i->window() : nullptr, "Inspector");
    }
    return mInspector;
}

// Does not go through mainWindow(): this window gets no menu bar, no restored frame and no event
// filter, so closing it does not take part in the question of the last window.
QWidget* MRAppController::titleEditorWindow() {
    if (!mTitleEditor) {
        MRTitleEditorService* t =
            mMakers.titleEditor ? mMakers.titleEditor() : MRServices::titleEditor();
        QWidget* window = t && t->window() ? t->window() : placeholder("Title Editor");
        window->setObjectName("TitleEditor");
        mTitleEditor = window;
    }
    return mTitleEditor;
}

// Reads the slot directly instead of calling inspectorWindow(), so that asking does not make the
// window.
bool MRAppController::inspectorVisible() const { return mInspector && mInspector->isVisible(); }

// A null rectangle while the inspector has not been made.
QRect MRAppController::inspectorFrame() const {
    return mInspector ? mInspector->frameGeometry() : QRect();
}

void MRAppController::setInspectorFrame(const QRect& frame) {
    setOuterFrame(inspectorWindow(), frame);
}

void MRAppController::setBrowserFrame(const QRect& frame) { setOuterFrame(browserWindow(), frame); }

void MRAppController::setMonitorFrame(const QRect& frame) { setOuterFrame(monitorWindow(), frame); }

void MRAppController::showInspector() {
    QWidget* inspector = inspectorWindow();
    inspector->show();
    inspector->raise();
}

// `frame` includes the title bar and borders, while Qt sets the geometry without them, so the
// difference is measured and taken off. With borders of 1 and a title bar of 24, the frame {20,
// 32, 300, 426} gives the client area {21, 56, 298, 401}.
void MRAppController::setOuterFrame(QWidget* window, const QRect& frame, bool animate) {
    // The window manager's decoration is outside the client area Qt sizes.
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(),
                              outer.right() - inner.right(), outer.bottom() - inner.bottom());
    const QRect client = frame.marginsRemoved(decoration);
    // A hidden window is moved at once, as there is nothing to see moving. The animation deletes
    // itself when it ends, and is a child of the window in case that goes first.
    if (animate && window->isVisible()) {
        auto* animation = new QPropertyAnimation(window, "geometry", window);
        animation->setDuration(200);
        animation->setEndValue(client);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        window->setGeometry(client);
    }
}

void MRAppController::arrangeWindows(bool fromMenu) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // Both sides must reach the limit: 1920 x 1080 counts as large, 1600 x 899 does not. From the
    // menu the size plays no part, since the standard layout is used either way.
    const bool large = area.width() >= 1440 && area.height() >= 900;
    const Layout& layout = (large && !fromMenu) ? kFirstRunLayout : kStandardLayout;
    const QPoint origin = area.topLeft();
    // The inspector shares the browser's frame and lies over it when shown.
    setOuterFrame(inspectorWindow(), layout.browser.translated(origin), fromMenu);
    setOuterFrame(browserWindow(), layout.browser.translated(origin), fromMenu);
    setOuterFrame(monitorWindow(), layout.monitor.translated(origin), fromMenu);
    setOuterFrame(timelineWindow(), layout.timeline.translated(origin), fromMenu);
}

void MRAppController::showWindows() {
    for (QWidget* w : {browserWindow(), monitorWindow(), timelineWindow()}) w->show();
    if (!MRPrefs::sharedPrefs()->autoShowInspector()) inspectorWindow()->show();
}

// Toggles on the same visibility that validateMenuItem() reads for the title, so entry and action
// agree.
void MRAppController::inspector() {
    QWidget* w = inspectorWindow();
    w->setVisible(!w->isVisible());
}

void MRAppController::titleEditor() {
    QWidget* w = titleEditorWindow();
    w->setVisible(!w->isVisible());
}

void MRAppController::saveFrames() {
    auto file = framesFile();
    // Windows never made have null slots and are skipped, which leaves the frame kept from an
    // earlier run as it is. The keys are the object names restoreFrame() reads.
    for (QWidget* w : {mBrowser.data(), mMonitor.data(), mTimeline.data(), mInspector.data()})
        if (w) file->setValue(w->objectName(), w->frameGeometry());
    file->sync();
}

bool MRAppController::eventFilter(QObject* watched, QEvent* event) {
    // Closing the last main window quits, with the question whether to save first.
    if (event->type() == QEvent::Close && !mTerminating) {
        bool last = true;
        // The closing window is left out of the count because it is still visible while its close
        // event is being handled.
        for (QWidget* w : {mBrowser.data(), mMonitor.data(), mTimeline.data(), mInspector.data()})
            if (w && w != watched && w->isVisible()) last = false;
        // A cancelled quit has to keep the window open: the event is ignored, and returning true
        // keeps it from reaching the window, which would otherwise close.
        if (last && !terminate()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Other windows, the recorder and the web pages

void MRAppController::showPreferences() { MRPrefs::sharedPrefs()->showWindow(); }

void MRAppController::about() { MRAbout::show(); }

void MRAppController::kapto() {
    // The recorder installed beside the editor first, then the one on the PATH.
    QString program = QCoreApplication::applicationDirPath() + "/kapto";
    if (!QFileInfo(program).isExecutable()) program = QStandardPaths::findExecutable("kapto");
    // findExecutable() gives an empty string when nothing is found. A recorder that is found but
    // cannot be started ends in the same alert. Once started it runs detached and outlives the
    // editor.
    if (program.isEmpty() || !QProcess::startDetached(program, {}))
        UserInteraction::current().runAlert(
            {"Could not launch kapto.",
             "Ensure that the kapto screen recorder is installed on your computer.",
             {"OK"}});
}

void MRAppController::feedback() {
    const int answer = UserInteraction::current().runAlert(
        {"You may use the mail form on the Mirelo support website to provide feedback.",
         "",
         {"Go to Support Website", "Cancel"}});
    // The answer is the index of the button, so 0 is the first one, "Go to Support Website".
    if (answer == 0) MRWebPages::open(MRWebPages::kSupportPage);
}

void MRAppController::website() { MRWebPages::open(MRWebPages::kProductPage); }

void MRAppController::watchScreenMovie() { MRWebPages::open(MRWebPages::kTutorialPage); }
