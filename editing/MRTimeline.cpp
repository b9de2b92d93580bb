/*
 * Puts the controller and the rows view into one window and turns the controller's commands into
 * actions a shell can place in its menus. A triggered action goes to the controller's perform();
 * the controller answers through one change handler, which updates the view and, for selection or
 * history changes, the actions. The window frame is restored at construction and saved on moves,
 * resizes and closing. A single-shot timer finds the end of a live resize, after which the content
 * is refitted and, with Shift held, the other windows are arranged around this one.
 */
#include "editing/MRTimeline.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include "editing/MRInspector.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelineTrackBarView.h"
#include "editing/MRTimelineEditing.h"
#include "editing/MRTimelineView.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/Settings.h"

namespace {

// A plain pointer, not a static object: a widget has to be destroyed while the application object
// still exists, so its release is an explicit call.
MRTimeline* gShared = nullptr;

// A title as Qt must be given it to show it as written: "&" is no mnemonic in our titles.
QString asWritten(QString title) {
    return title.replace('&', QStringLiteral("&&"));
}
constexpr char kGeometryKey[] = "Timeline/geometry";

// A live resize has ended when no resize came for this long and no button is held.
constexpr int kLiveResizeQuietMs = 300;

// Gives a top-level window the frame `frame` (top-left screen coordinates).
void setFrame(QWidget* window, const QRect& frame) {
    // move() places the outer frame but resize() sets the inner size, so the decoration is taken
    // off. With a title bar of 28 pixels and no borders, a frame of 800 by 240 gives a content of
    // 800 by 212.
    const QSize decoration = window->frameGeometry().size() - window->size();
    window->move(frame.topLeft());
    window->resize(frame.size() - decoration);
}

}  // namespace

MRTimeline* MRTimeline::sharedTimeline() {
    if (!gShared) {
        gShared = new MRTimeline();
        MRServices::setTimeline(gShared);
    }
    return gShared;
}

void MRTimeline::releaseSharedTimeline() {
    if (!gShared) return;
    // The service is withdrawn before the delete, so nothing can reach a half-destroyed timeline
    // through MRServices.
    MRServices::setTimeline(nullptr);
    delete gShared;
    gShared = nullptr;
}

MRTimeline::MRTimeline(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Timeline");
    setWindowTitle("Timeline");
    resize(800, 213);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mView = new MRTimelineView(mController, this);
    layout->addWidget(mView);
    // The handler uses mView without a test, so it is installed only after the view exists.
    mController.setChangeHandler([this](unsigned change) {
        mView->timelineChanged(change);
        if (change & (MRTimelineController::kHistory | MRTimelineController::kSelection))
            updateActions();
    });

    using C = MRTimelineCommand;
    mEditActions = {
        makeAction(C::Undo, "Undo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}),
        makeAction(C::Redo, "Redo", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}),
        makeAction(C::ResetUndo, "Reset Undo…"),
        nullptr,
        // Delete and Ctrl+Shift+A are the shared Edit menu's keys, which route them here while
        // the timeline is the active window (two actions on one key would block it).
        makeAction(C::Delete, "Delete", {QKeySequence(Qt::Key_Backspace)}),
        makeAction(C::SelectNone, "Select None"),
        nullptr,
        makeAction(C::Lock, "Lock", {QKeySequence(Qt::CTRL | Qt::Key_L)}),
        makeAction(C::Unlock, "Unlock", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}),
    };
    // The four clip-creation items start with empty titles; updateActions() below fills them in
    // according to the Shift state.
    mTimelineActions = {
        makeAction(C::AddVideoTrack, "Add Video Track"),
        makeAction(C::AddAudioTrack, "Add Audio Track"),
        makeAction(C::RemoveTrack, "Remove Track"),
        nullptr,
        makeAction(C::GotoStart, "Go to Clip Start"),
        makeAction(C::GotoEnd, "Go to Clip End"),
        makeAction(C::CloseGap, "Close Gap"),
        makeAction(C::MoveToPlayhead, "Move Clips to Playhead"),
        // Ctrl+I is the File menu's Import.
        makeAction(C::ClipInfo, "Clip Info", {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)}),
        nullptr,
        makeAction(C::AddTitleClip, ""),
        makeAction(C::AddScreenMovie, ""),
        makeAction(C::AddContainerClip, ""),
        makeAction(C::AddCompositionClip, ""),
        makeAction(C::SplitClip, "Split Clip", {QKeySequence(Qt::CTRL | Qt::Key_B)}),
        makeAction(C::DuplicateClip, "Duplicate Clip", {QKeySequence(Qt::CTRL | Qt::Key_D)}),
    };
    // Animation presets and motion paths are the inspector's, on its clip.
    mTimelineActions << nullptr;
    using Command = void (MRInspector::*)();
    // These commands are not MRTimelineCommand values, so they stay out of mActions and
    // updateActions() enables them separately. The inspector is looked up when an action fires, so
    // it may be created after this window; if there is none, or it is another implementation of
    // the service, the action does nothing.
    const std::pair<const char*, Command> inspectorCommands[] = {
        {"Save Animation Preset…", &MRInspector::saveAnimation},
        {"Animation Presets…", &MRInspector::animationPresets},
        {"Animate Using File…", &MRInspector::animateUsingFile}};
    for (const auto& [title, command] : inspectorCommands) {
        auto* a = new QAction(asWritten(title), this);
        connect(a, &QAction::triggered, this, [command] {
            if (auto* inspector = dynamic_cast<MRInspector*>(MRServices::inspector()))
                (inspector->*command)();
        });
        mInspectorActions << a;
    }
    mTimelineActions << mInspectorActions;
    // The keys work while the timeline window is active, wherever the shell puts the items.
    for (const auto& [command, a] : mActions) addAction(a);
    updateActions();

    mLiveResizeEnd.setSingleShot(true);
    mLiveResizeEnd.setInterval(kLiveResizeQuietMs);
    connect(&mLiveResizeEnd, &QTimer::timeout, this, [this] {
        // A mouse held still in mid-drag sends no resize events, so the timer can run out before
        // the drag is over. Restarting it waits for the button to be released.
        if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            mLiveResizeEnd.start();
            return;
        }
        viewDidEndLiveResize();
    });

    const auto settings = mirelo::settings::open();
    const QByteArray saved = settings->value(kGeometryKey).toByteArray();
    if (!saved.isEmpty()) restoreGeometry(saved);
    // Until this is set nothing is saved, so the default size and the events of the restore itself
    // cannot overwrite the stored frame.
    mGeometryRestored = true;
}

MRTimeline::~MRTimeline() {
    // The view works on the controller: it goes first.
    mController.setChangeHandler(nullptr);
    // Left to Qt, the view would be deleted by the QWidget base destructor, which runs after the
    // members, mController included, are gone.
    delete mView;
    mView = nullptr;
    // This covers a shared timeline deleted by another route than releaseSharedTimeline(). A
    // separately constructed timeline leaves the shared registration alone.
    if (gShared == this) {
        MRServices::setTimeline(nullptr);
        gShared = nullptr;
    }
}

bool MRTimeline::insert() {
    return mView->editing().insertClip(nullptr);
}

// The action is a child of the window, which deletes it. Its entry in mActions is what gives it
// its enabled state, its place among the window's own actions and its lookup through action(); a
// second action for the same command would replace the first there.
QAction* MRTimeline::makeAction(MRTimelineCommand command, const QString& title,
                                const QList<QKeySequence>& keys) {
    auto* a = new QAction(asWritten(title), this);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [this, command] { mController.perform(command); });
    mActions[command] = a;
    return a;
}

QAction* MRTimeline::action(MRTimelineCommand command) const {
    auto it = mActions.find(command);
    return it == mActions.end() ? nullptr : it->second;
}

void MRTimeline::updateActions() {
    const bool shift = mirelo::modifierHeld(mirelo::ModShift);
    for (QAction* a : mInspectorActions) a->setEnabled(mController.selectedClip() != nullptr);
    for (const auto& [command, a] : mActions) {
        a->setEnabled(mController.validate(command));
        // An empty title means the command has a fixed one, and the text given to makeAction()
        // stays.
        const std::string title = MRTimelineController::title(command, shift);
        if (!title.empty()) a->setText(asWritten(QString::fromStdString(title)));
    }
}

// An open menu receives the keyboard in place of the window, so the Shift key has to be caught by
// a filter on the menu itself.
void MRTimeline::attachMenu(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, &MRTimeline::updateActions);
    menu->installEventFilter(this);
}

bool MRTimeline::eventFilter(QObject* watched, QEvent* event) {
    // Shift pressed or released while a menu is open retitles the clip-creation items.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift)
        updateActions();
    return QWidget::eventFilter(watched, event);
}

void MRTimeline::p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) {
    // The track bar and the rows (both drawn from the controller), then the inspector.
    mController.p_sendTracksArray(tracks);
    // On a new composition the controller has already dropped the old selection, so an inspector
    // that asks for the selected clip gets none from the previous tracks.
    if (MRInspectorService* inspector = MRServices::inspector())
        inspector->p_sendTracksArray(tracks);
    updateActions();
}

// --- window ---

void MRTimeline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes before the window is shown, and those made by arrangeWindows(), do not count.
    // Otherwise arranging with Shift still held would start the timer and arrange again.
    if (isVisible() && !mArranging) mLiveResizeEnd.start();
    saveGeometrySetting();
}

void MRTimeline::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveGeometrySetting();
}

void MRTimeline::closeEvent(QCloseEvent* event) {
    // Saved first, while the window still counts as visible; saveGeometrySetting() ignores a
    // hidden one.
    saveGeometrySetting();
    QWidget::closeEvent(event);
}

void MRTimeline::saveGeometrySetting() const {
    if (!mGeometryRestored || !isVisible()) return;
    mirelo::settings::open()->setValue(kGeometryKey, saveGeometry());
}

void MRTimeline::viewDidEndLiveResize() {
    mView->sizeToFit();
    if (mirelo::modifierHeld(mirelo::ModShift)) arrangeWindows();
}

void MRTimeline::arrangeWindows() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const int S = screen->geometry().height();
    // The arrangement is computed in vertically flipped coordinates, so each result is flipped
    // back with the same screen height S before it is used.
    const QRect t = timeline::flipScreenRect(frameGeometry(), S);
    MRWindowsService* windows = MRServices::windows();
    const bool inspector = windows && windows->inspectorVisible();
    const timeline::Arrangement a = timeline::arrangement(S, t, inspector);
    if (windows) {
        if (inspector) {
            windows->setInspectorFrame(timeline::flipScreenRect(a.inspector, S));
            // The browser takes the frame the inspector reports after its move, so the two windows
            // share one place.
            windows->setBrowserFrame(windows->inspectorFrame());
        } else {
            windows->setBrowserFrame(timeline::flipScreenRect(a.browser, S));
        }
        windows->setMonitorFrame(timeline::flipScreenRect(a.monitor, S));
    }
    // Our own new frame is no user's resize.
    mArranging = true;
    setFrame(this, timeline::flipScreenRect(a.timeline, S));
    mArranging = false;
}
