/*
 * Runs the monitor window, which shows either the viewer with a single movie or the canvas with
 * the whole composition. The current tab page is the mode: transport, volume and clip commands ask
 * inPreviewMode() and go to the canvas or the viewer accordingly. All mode changes pass through
 * preview(), which reads the preview button's checked state and brings the page, strip, buttons
 * and actions into line with it. Actions are enabled from that state, so updateActions() has to
 * follow each change to it. Commands from the shared menus are translated by name into the same
 * actions that the window's own shortcuts trigger.
 */
#include "shell/MRMonitor.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/ClipMovieFile.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasGeometry.h"
#include "shell/MRMCView.h"
#include "shell/MRMonitorImages.h"
#include "shell/MRMovieView.h"
#include "shell/MRPrefs.h"

namespace {

// Made on first use and owned here until releaseSharedMonitor(); MRServices holds the same pointer
// for callers that know just the service.
MRMonitor* gMonitor = nullptr;

constexpr int kStripHeight = 24;  // the transport strip, at the top of the bottom band
constexpr int kButtonSize = 30;
constexpr char kProposedClipName[] = "My Great Clip";

// Three button labels are passed, two of them blank, as the message offers nothing but OK.
void alert(const std::string& title, const std::string& message = {}) {
    mirelo::UserInteraction::current().runAlert({title, message, {"OK", "", ""}});
}

}  // namespace

MRMonitor* MRMonitor::sharedMonitor() {
    if (!gMonitor) {
        gMonitor = new MRMonitor;
        MRServices::setMonitor(gMonitor);
    }
    return gMonitor;
}

void MRMonitor::releaseSharedMonitor() {
    if (!gMonitor) return;
    // Taken out of the services before the delete, so that nothing reached during destruction can
    // get the dying monitor from there.
    MRServices::setMonitor(nullptr);
    delete gMonitor;
    gMonitor = nullptr;
}

MRMonitor::MRMonitor() {
    setWindowTitle("Monitor");
    setObjectName("Monitor");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setStyleSheet(
        "QToolButton { border: none; border-radius: 4px; }"
        "QToolButton:checked { background: #34507e; }"
        "QToolButton:pressed { background: #444; }");

    // Page "1" the viewer, page "2" the canvas; the pages have no visible tabs.
    mTabView = new QTabWidget(this);
    mTabView->setDocumentMode(true);
    // Hidden but still in use: inPreviewMode() compares the current tab's text, so the titles
    // given below are part of the logic.
    mTabView->tabBar()->hide();
    mViewer = new MRMovieView;
    auto* canvasPage = new QWidget;
    // The canvas is a child of its page and not the page itself, so no layout sizes it; reshape()
    // is called wherever the page's size may have changed.
    mCanvas = new MRCanvas(canvasPage);
    mTabView->addTab(mViewer, "1");
    mTabView->addTab(canvasPage, "2");
    mTabView->setCurrentIndex(0);

    // The strip reads both the viewer and the canvas, so it comes after them. The viewer then gets
    // a pointer back to it.
    mMCView = new MRMCView(mViewer, mCanvas, this);
    mViewer->setMCView(mMCView);
    // The controls come before anything that asks for the state of the commands, because
    // validateMenuItem() reads the in and out buttons.
    buildControls();
    buildSaveClipAsWindow();
    buildActions();

    // Playback can start or stop without the play button, so the icon follows the viewer's own
    // signal.
    connect(mViewer, &MRMovieView::rateChanged, this, [this] { updatePlayImage(); });
    for (auto signal : {&MRMovieView::movieChanged, &MRMovieView::selectionChanged})
        connect(mViewer, signal, this, [this] { updateActions(); });
    // The clock stops by itself at the end of the composition.
    mStopObservation = mirelo::NotificationCenter::defaultCenter().observe(
        "PlayheadPositionChangedNotif", mCanvas, [this](const auto&) { updatePlayImage(); });

    // The editing-mode look: the preview-only buttons hidden, the viewer taking the keys.
    setEditingControlsVisible(true);
    setPlayImage("Play");
    setVolumeImageNamed("VolumeImage0");
    // The slider stands at 100 by now, so this replaces the silent image with the loudest one.
    setVolumeIcon(float(mVolumeSlider->value()));
    // Runs after the buttons have been switched to editing mode, since their enabled state decides
    // several of the actions.
    updateActions();
    mViewer->setFocus();
    resize(800, 666);
}

MRMonitor::~MRMonitor() {
    // Dropped before the child widgets are destroyed: its handler uses the canvas, the viewer and
    // the play button.
    mStopObservation.reset();
}

// --- construction ----------------------------------------------------------------------

void MRMonitor::buildControls() {
    auto button = [this](const char* name, const char* image, const QString& tip,
                         bool checkable = false) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setCheckable(checkable);
        b->setAutoRaise(true);
        // Clicking a button must not take the keyboard away from the viewer or the canvas.
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(24, 24));
        b->setIcon(QIcon(QPixmap::fromImage(MRMonitorImage(image))));
        return b;
    };
    mStepBackwardButton = button("stepBackward", "StepBackward", "Step Backward");
    mPlayStopButton = button("playStop", "Play", "Play/Stop");
    mStepForwardButton = button("stepForward", "StepForward", "Step Forward");
    mInPtButton = button("inPt", "InPt", "Set In Point");
    mOutPtButton = button("outPt", "OutPt", "Set Out Point");
    mInsertButton = button("insert", "Insert", "Insert into Timeline");
    mWireframeModeButton = button("wireframe", "Wireframe", "Wireframe", true);
    mMotionBlurButton = button("motionBlur", "MotionBlur", "Motion Blur", true);
    mLoopModeButton = button("loop", "Loop", "Loop", true);
    mPreviewButton = button("preview", "Preview", "Preview Mode", true);
    for (QToolButton* b : {mStepBackwardButton, mStepForwardButton}) {
        b->setAutoRepeat(true);  // steps repeat while held
        // Held down, a step button waits 400 ms and then steps about every 60 ms, some 16 times a
        // second.
        b->setAutoRepeatDelay(400);
        b->setAutoRepeatInterval(60);
    }
    mVolumeImage = new QLabel(this);
    mVolumeImage->setObjectName("volumeImage");
    mVolumeSlider = new QSlider(Qt::Horizontal, this);
    mVolumeSlider->setObjectName("volume");
    mVolumeSlider->setRange(0, 100);
    // Set before valueChanged is connected further down, so building the slider does not run
    // changeVolume().
    mVolumeSlider->setValue(100);
    mVolumeSlider->setFocusPolicy(Qt::NoFocus);

    connect(mStepBackwardButton, &QToolButton::clicked, this, [this] { stepBackward(); });
    connect(mStepForwardButton, &QToolButton::clicked, this, [this] { stepForward(); });
    connect(mPlayStopButton, &QToolButton::clicked, this, [this] { playNPause(); });
    connect(mInPtButton, &QToolButton::clicked, this, [this] { setInPt(); });
    connect(mOutPtButton, &QToolButton::clicked, this, [this] { setOutPt(); });
    connect(mInsertButton, &QToolButton::clicked, this, [this] { insert(); });
    // A checkable button has already toggled when clicked arrives, so the mode handlers read
    // isChecked() as the new state.
    connect(mWireframeModeButton, &QToolButton::clicked, this,
            [this] { wireframeModeButtonClick(); });
    connect(mMotionBlurButton, &QToolButton::clicked, this, [this] { motionBlurButtonClick(); });
    connect(mLoopModeButton, &QToolButton::clicked, this, [this] { loopModeButtonClick(); });
    connect(mPreviewButton, &QToolButton::clicked, this, [this] { preview(); });
    connect(mVolumeSlider, &QSlider::valueChanged, this, [this] { changeVolume(); });
}

// The dialog is built once and reused, so the name field keeps what was typed the last time.
void MRMonitor::buildSaveClipAsWindow() {
    mSaveClipAsWindow = new QDialog(this);
    mSaveClipAsWindow->setWindowTitle("Save Clip As");
    mSaveClipAsWindow->setModal(true);
    auto* label = new QLabel("Clip name:", mSaveClipAsWindow);
    mSaveClipAsEditField = new QLineEdit(kProposedClipName, mSaveClipAsWindow);
    auto* external = new QPushButton("External…", mSaveClipAsWindow);
    auto* cancel = new QPushButton("Cancel", mSaveClipAsWindow);
    auto* save = new QPushButton("Save", mSaveClipAsWindow);
    save->setDefault(true);
    // Return runs Save only: a button that took the focus with a click would otherwise become
    // Return's button from then on.
    external->setAutoDefault(false);
    cancel->setAutoDefault(false);
    mSaveClipAsWindow->setFixedSize(380, 110);
    label->setGeometry(16, 16, 80, 24);
    mSaveClipAsEditField->setGeometry(96, 16, 268, 24);
    external->setGeometry(16, 66, 100, 28);
    cancel->setGeometry(176, 66, 90, 28);
    save->setGeometry(274, 66, 90, 28);
    // Connected to the handlers and not to accept(), so that a refused name leaves the dialog open
    // for another try.
    connect(save, &QPushButton::clicked, this, [this] { saveClipAs_Save(); });
    connect(cancel, &QPushButton::clicked, this, [this] { saveClipAs_Cancel(); });
    connect(external, &QPushButton::clicked, this, [this] { saveClipAs_External(); });
}

// Gathers title, shortcut and handler of each command in one table and makes an action from each
// row. The title passes through MRMenuTitle(), since a single "&" would otherwise become a
// mnemonic.
void MRMonitor::buildActions() {
    struct Entry {
        Command command;
        const char* title;
        QKeySequence shortcut;
        std::function<void()> run;
    };
    // Cut, Copy, Paste, Delete, Select All and Select None take their keys from the shared Edit
    // menu, which routes them here while the monitor is the active window (two actions on one
    // key would block it).
    const Entry entries[] = {
        {Command::PlayNPause, "Play/Stop", Qt::Key_Space, [this] { playNPause(); }},
        {Command::GotoBeginning, "Go to Beginning", Qt::Key_Home, [this] { gotoBeginning(); }},
        {Command::GotoEnd, "Go to End", Qt::Key_End, [this] { gotoEnd(); }},
        {Command::StepBackward, "Step Backward", Qt::CTRL | Qt::Key_Left,
         [this] { stepBackward(); }},
        {Command::StepForward, "Step Forward", Qt::CTRL | Qt::Key_Right, [this] { stepForward(); }},
        {Command::Preview1, "Preview Mode", Qt::CTRL | Qt::Key_P, [this] { preview1(); }},
        {Command::Insert, "Insert into Timeline", Qt::CTRL | Qt::Key_Return, [this] { insert(); }},
        {Command::SaveClip, "Save Clip", Qt::CTRL | Qt::ALT | Qt::Key_S, [this] { saveClip(); }},
        {Command::SaveClipAs, "Save Clip As…", Qt::CTRL | Qt::SHIFT | Qt::Key_S,
         [this] { saveClipAs(); }},
        {Command::SelectNone1, "Select None", {}, [this] { selectNone1(); }},
        {Command::SetInPt, "Set In Point", Qt::Key_I, [this] { setInPt(); }},
        {Command::SetOutPt, "Set Out Point", Qt::Key_O, [this] { setOutPt(); }},
        {Command::DeleteInNOutPt, "Delete In- & Out-Point", {}, [this] { deleteInNOutPt(); }},
        {Command::Cut, "Cut", {}, [this] { mViewer->cut(); }},
        {Command::Copy, "Copy", {}, [this] { mViewer->copy(); }},
        {Command::Paste, "Paste", {}, [this] { mViewer->paste(); }},
        {Command::Delete, "Delete", {}, [this] { mViewer->deleteSelection(); }},
        {Command::SelectAll, "Select All", {}, [this] { mViewer->selectAll(); }},
    };
    for (const Entry& e : entries) {
        auto* a = new QAction(MRMenuTitle(e.title), this);
        a->setShortcut(e.shortcut);
        a->setShortcutContext(Qt::WindowShortcut);  // while the monitor window is active
        // The connection keeps its own copy of the function, which matters because the table is
        // local and gone when this method returns.
        connect(a, &QAction::triggered, this, e.run);
        // Added to the window itself, so the shortcut works even while no menu shows the action.
        addAction(a);
        // Stored by the command's value, and updateActions() walks all the slots without a null
        // test. A new Command therefore needs a row in the table above.
        mActions[size_t(e.command)] = a;
    }
    // The viewer's edits change what the other commands may do.
    connect(mViewer, &MRMovieView::edited, this, [this] { updateActions(); });
}

// --- state -----------------------------------------------------------------------------

bool MRMonitor::inPreviewMode() const {
    // The page is the one record of the mode. Code that runs before the page is turned still sees
    // the old mode.
    return mTabView->tabText(mTabView->currentIndex()) == "2";
}

QString MRMonitor::previewTitle() const {
    return inPreviewMode() ? "Editing Mode" : "Preview Mode";
}

// Gives the enabled state of a command from the current mode and the viewer. It changes nothing,
// so it may be called at any time after construction.
bool MRMonitor::validateMenuItem(Command command) const {
    const bool editing = !inPreviewMode();
    switch (command) {
        // The transport and insert work in both modes.
        case Command::PlayNPause:
        case Command::GotoBeginning:
        case Command::GotoEnd:
        case Command::StepBackward:
        case Command::StepForward:
        case Command::Insert:
            return true;
        case Command::SelectNone1:
            return mViewer->hasMovie() && editing && mViewer->selection().duration != 0;
        case Command::Preview1:
            return editing;
        case Command::SetInPt:
        case Command::DeleteInNOutPt:
            // The button's enabled state stands in for the mode here: setEditingControlsVisible()
            // turns it off in preview mode. Calling updateActions() before that method would leave
            // these commands with their old state.
            return mInPtButton->isEnabled();
        case Command::SetOutPt:
        case Command::SaveClip:
        case Command::SaveClipAs:
            return mOutPtButton->isEnabled();
        case Command::Cut:
        case Command::Copy:
        case Command::Delete:
            return editing && mViewer->canEdit();
        case Command::Paste:
            return editing && mViewer->canPaste();
        case Command::SelectAll:
            return editing && mViewer->hasMovie();
    }
    // Reached by no listed command. Without a default case, a compiler can warn when a new one is
    // left out of the switch.
    return false;
}

// A disabled action does not fire its shortcut, so a stale state here would silently block a key.
void MRMonitor::updateActions() {
    for (int i = 0; i < kCommandCount; ++i) mActions[i]->setEnabled(validateMenuItem(Command(i)));
    mActions[size_t(Command::Preview1)]->setText(previewTitle());
}

void MRMonitor::setPlayImage(const std::string& name) {
    mPlayImageName = name;
    mPlayStopButton->setIcon(QIcon(QPixmap::fromImage(MRMonitorImage(name))));
}

void MRMonitor::setVolumeImageNamed(const std::string& name) {
    mVolumeImageName = name;
    mVolumeImage->setPixmap(QPixmap::fromImage(MRMonitorImage(name)));
}

// Takes a level from 0 to 100: 0 gives image 0, anything below 33 image 1, below 66 image 2, and
// the rest image 3. A negative level keeps the image shown. Callers holding a volume from 0 to 1
// multiply by 100 first.
void MRMonitor::setVolumeIcon(float v) {
    if (v < 0) return;
    if (v == 0)
        setVolumeImageNamed("VolumeImage0");
    else if (v < 33)
        setVolumeImageNamed("VolumeImage1");
    else if (v < 66)
        setVolumeImageNamed("VolumeImage2");
    else
        setVolumeImageNamed("VolumeImage3");
}

// Asks the player of the current mode instead of remembering the last command, so it is also right
// when playback ended by itself.
void MRMonitor::updatePlayImage() {
    const bool playing = inPreviewMode() ? mCanvas->isPlaying() : mViewer->rate() != 0;
    setPlayImage(playing ? "Stop" : "Play");
}

// Exactly one of the two button groups is shown, since layoutControls() puts both in the same
// place. Hidden buttons are disabled as well, because validateMenuItem() reads that state.
void MRMonitor::setEditingControlsVisible(bool editing) {
    for (QToolButton* b : {mInPtButton, mOutPtButton, mInsertButton}) {
        b->setVisible(editing);
        b->setEnabled(editing);
    }
    for (QToolButton* b : {mWireframeModeButton, mMotionBlurButton, mLoopModeButton}) {
        b->setVisible(!editing);
        b->setEnabled(!editing);
    }
}

// --- modes -----------------------------------------------------------------------------

void MRMonitor::preview() {
    // The checked state is the mode wanted, not the mode now. Callers set it first, and then this
    // method makes the window match.
    if (mPreviewButton->isChecked()) {
        // Paused before the page turns, so the movie does not play on behind the canvas.
        mViewer->pause();
        setPlayImage("Play");
        mTabView->setCurrentIndex(mTabView->count() - 1);
        mCanvas->enablePreviewMode(true);
        // The canvas and the strip each hold their own flag. They have to change together with the
        // page, or the strip would read its times from the wrong source.
        mMCView->enablePreviewMode(true);
        setEditingControlsVisible(false);
        mTabView->setFocus();
        setVolumeIcon(mCanvas->volume() * 100.0f);
        mVolumeImage->hide();
        mVolumeSlider->hide();
        mVolumeImage->show();
        // The last image set wins: preview mode shows this one whatever the level, with the slider
        // hidden.
        setVolumeImageNamed("VQ");
        // The canvas is fitted once its page is the current one.
        mCanvas->reshape();
        if (MRPrefs::sharedPrefs()->autoShowInspector()) {
            MRTimelineService* timeline = MRServices::timeline();
            // Asked before the inspector opens, because showing that window may take the key
            // status. A timeline that had it gets it back afterwards, and one that did not is left
            // alone.
            const bool timelineWasKey = timeline && timeline->isKeyWindow();
            if (MRInspectorService* inspector = MRServices::inspector()) inspector->showWindow();
            if (timelineWasKey) timeline->makeKeyAndOrderFront();
        }
        mCanvas->setFocus();
    } else {
        // Stopped while still on the canvas page, so the composition does not play on unseen.
        if (mCanvas->isPlaying()) {
            mCanvas->stop();
            setPlayImage("Play");
        }
        mTabView->setCurrentIndex(0);
        mCanvas->enablePreviewMode(false);
        mMCView->enablePreviewMode(false);
        mViewer->update();
        mViewer->setFocus();
        setEditingControlsVisible(true);
        setVolumeImageNamed("VolumeImage0");
        // Without a movie there is no level to show, and the silent image set just before stays.
        if (mViewer->hasMovie()) setVolumeIcon(float(mViewer->volume() * 100.0));
        mVolumeImage->show();
        mVolumeSlider->show();
        if (MRPrefs::sharedPrefs()->autoShowInspector())
            if (MRInspectorService* inspector = MRServices::inspector()) inspector->closeWindow();
    }
    mMCView->update();
    // Last, when the page and the buttons have their new state, as the validation reads both.
    updateActions();
}

void MRMonitor::preview1() {
    // Changing the checked state from code does not emit clicked, so preview() is called directly.
    // The two switch methods below do the same.
    mPreviewButton->setChecked(!inPreviewMode());
    preview();
}

void MRMonitor::switchToPreviewMode() {
    // Going on in the mode already shown would run the whole change again, pausing the viewer and
    // possibly raising the inspector.
    if (inPreviewMode()) return;
    mPreviewButton->setChecked(true);
    preview();
}

void MRMonitor::switchToEditingMode() {
    if (!inPreviewMode()) return;
    mPreviewButton->setChecked(false);
    preview();
}

// --- what other windows call -----------------------------------------------------------

void MRMonitor::refreshCanvas() {
    if (inPreviewMode()) mCanvas->setNeedsDisplay();
}

void MRMonitor::gotoTimeCanvas(double t) {
    // Ignored in editing mode, where the strip shows the viewer's time. By contrast,
    // setCanvasTime() moves the playhead in both modes and leaves the strip undrawn.
    if (!inPreviewMode()) return;
    mCanvas->setTime(t);
    mMCView->update();
}

double MRMonitor::canvasTime() const {
    return mCanvas ? mCanvas->time() : 0.0;
}

void MRMonitor::setCanvasTime(double seconds) {
    if (mCanvas) mCanvas->setTime(seconds);
}

void MRMonitor::canvasNeedsDisplay() {
    // Queued to the canvas's thread when asked from another; dropped if the canvas has gone.
    QMetaObject::invokeMethod(mCanvas, [canvas = mCanvas] { canvas->setNeedsDisplay(); });
}

// Shows a file by itself, with no marks, and returns to editing mode if needed.
void MRMonitor::loadInViewer(const std::string& path) {
    mViewer->setMovie(MRMovie::initWithPath(path));
    mMCView->movieChanged();
    // The slider's level is carried over to the newly set movie: 80 on the slider becomes 0.8.
    if (mViewer->hasMovie()) mViewer->setVolume(mVolumeSlider->value() / 100.0);
    // In preview mode the button is checked, so click() unchecks it and, unlike setChecked(),
    // emits clicked, which runs preview().
    if (inPreviewMode()) mPreviewButton->click();
    // Stored straight into the strip. Using clearInOut() here would also write to a clip loaded
    // from the timeline. The setters do not redraw, hence the update() below.
    mMCView->setInPt(-1);
    mMCView->setOutPt(-1);
    mMCView->update();
}

// Shows a timeline clip for editing. With the clip set on the viewer, later marks are written to
// it as well.
void MRMonitor::loadClipInViewer(const std::shared_ptr<MRClip>& clip) {
    if (!clip) return;
    mViewer->setMovie(clip->movie());
    // A clip whose movie cannot be shown leaves the viewer empty, without a clip to edit.
    if (mViewer->hasMovie()) mViewer->p_setRefClip(clip);
    mMCView->movieChanged();
    if (mViewer->hasMovie()) mViewer->setVolume(mVolumeSlider->value() / 100.0);
    window()->raise();
    window()->activateWindow();
    if (inPreviewMode()) mPreviewButton->click();
    // Copies the clip's points into the strip without the checks, sounds and undo snapshot that
    // markInPt() brings, as nothing is being edited.
    mMCView->setInPt(clip->inPt());
    mMCView->setOutPt(clip->outPt());
    mMCView->update();
}

// --- transport -------------------------------------------------------------------------

void MRMonitor::playheadMoved() {
    // Used by the preview-mode transport once the canvas has its new time, so that whoever reads
    // it here gets the new one. The second post below is what the strip listens to for its redraw.
    if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post("PlayheadPositionChangedNotif", this);
    center.post("RefreshMCViewNotif", this);
}

// In editing mode any rate other than 0 counts as playing, so playing backwards is paused too.
void MRMonitor::playNPause() {
    if (inPreviewMode()) {
        if (mCanvas->isPlaying())
            mCanvas->stop();
        else
            mCanvas->start();
    } else if (mViewer->rate() != 0) {
        mViewer->pause();
    } else {
        mViewer->play();
    }
    updatePlayImage();
}

void MRMonitor::stopIfPlaying() {
    if (inPreviewMode()) {
        if (mCanvas->isPlaying()) mCanvas->stop();
    } else if (mViewer->rate() != 0) {
        mViewer->pause();
    }
    updatePlayImage();
}

void MRMonitor::gotoBeginning() {
    if (!inPreviewMode()) {
        mViewer->gotoBeginning();
        return;
    }
    // Stopped before the time is set, or a running clock could move the playhead on again. The
    // step methods keep the same order.
    mCanvas->stop();
    mCanvas->setTime(0);
    playheadMoved();
}

void MRMonitor::gotoEnd() {
    if (!inPreviewMode()) mViewer->gotoEnd();
}

void MRMonitor::stepBackward() {
    if (!inPreviewMode()) {
        mViewer->stepBackward();
        return;
    }
    mCanvas->stop();
    // One frame at the project's rate: at 25 frames a second, 2 seconds becomes 1.96. From 0.02
    // the result would be negative and is raised to 0.
    double t = mCanvas->time() - 1.0 / double(MRServices::prefs().fps());
    if (t < 0) t = 0;
    mCanvas->setTime(t);
    playheadMoved();
}

void MRMonitor::stepForward() {
    if (!inPreviewMode()) {
        mViewer->stepForward();
        return;
    }
    mCanvas->stop();
    double t = mCanvas->time() + 1.0 / double(MRServices::prefs().fps());
    const double duration = mCanvas->duration(false);
    // Stops at the end: at 25 frames a second in a composition of 10 seconds, a step from 9.98
    // gives 10.02, which is cut to 10.
    if (duration < t) t = duration;
    mCanvas->setTime(t);
    playheadMoved();
}

void MRMonitor::selectNone1() {
    if (inPreviewMode() || !mViewer->hasMovie()) return;
    // A selection of length 0 counts as none, matching the test that enables this command.
    mViewer->setSelection(0, 0);
    mMCView->update();
}

void MRMonitor::setInPt() {
    // The strip's mark() checks for a movie but not for the mode, so the mode has to be tested
    // here. The two methods below do likewise.
    if (!inPreviewMode() && mViewer->hasMovie()) mMCView->markInPt();
}

void MRMonitor::setOutPt() {
    if (!inPreviewMode() && mViewer->hasMovie()) mMCView->markOutPt();
}

void MRMonitor::deleteInNOutPt() {
    if (!inPreviewMode() && mViewer->hasMovie()) mMCView->clearInOut();
}

void MRMonitor::insert() {
    // A movie of zero length would make an empty clip, so it is turned down with a beep just like
    // no movie at all.
    if (!mViewer->hasMovie() || mViewer->durationValue() == 0) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    if (MRTimelineService* timeline = MRServices::timeline()) timeline->insert();
}

void MRMonitor::changeVolume() {
    // The slider counts from 0 to 100 and both players take 0 to 1. The level goes to the player
    // of the current mode and leaves the other one as it was.
    const float v = float(mVolumeSlider->value());
    setVolumeIcon(v);
    if (inPreviewMode())
        mCanvas->setVolume(v / 100.0f);
    else if (mViewer->hasMovie())
        mViewer->setVolume(v / 100.0);
}

void MRMonitor::wireframeModeButtonClick() {
    mCanvas->setWireframeMode(mWireframeModeButton->isChecked());
    mCanvas->setNeedsDisplay();
}

void MRMonitor::motionBlurButtonClick() {
    mCanvas->setMotionBlur(mMotionBlurButton->isChecked());
    mCanvas->setNeedsDisplay();
}

void MRMonitor::loopModeButtonClick() {
    mCanvas->setLoopMode(mLoopModeButton->isChecked());
    mCanvas->setNeedsDisplay();
}

// --- clips -----------------------------------------------------------------------------

void MRMonitor::saveClip() {
    if (inPreviewMode() || !mViewer->hasMovie()) return;
    // On failure the method ends here, before any clip is made to reload a file that was not
    // written.
    if (!mViewer->saveEdits()) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    // A movie opened from a path has no clip, and then nothing on the timeline is reloaded here.
    if (const auto& clip = mViewer->p_refClip())
        if (clip->movie()) reloadClipsOfPath(clip->movie()->path());
}

// Several clips can use one movie file, so all tracks are searched and each clip with exactly this
// path is reloaded, not just the one in the viewer.
void MRMonitor::reloadClipsOfPath(const std::string& path) {
    const auto& tracks = mCanvas->p_tracksArray();
    if (!tracks) return;
    for (const auto& track : *tracks)
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            auto clip = track->clipAtIndex(i);
            if (clip && clip->movie() && clip->movie()->path() == path) clip->reloadMovie();
        }
}

// Returns the file name to use, or an empty string for a name that is refused. "Intro" becomes
// "Intro.mov", "Intro.MOV" stays, and "take1.2" becomes "take1.2.mov", as its suffix is "2". Names
// such as ".intro" and "a/b" are refused; without the slash test a name could lead out of the
// folder.
std::string MRMonitor::clipFileName(const std::string& name) {
    if (name.empty() || name[0] == '.') return {};
    // Read as unsigned: the bytes of accented letters are 0x80 and above, and as signed characters
    // they would be negative and fail the test for control characters.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return {};
    // Always a movie file: another extension would make it look like a picture or a second
    // copy of a media file to the browser.
    if (QFileInfo(QString::fromStdString(name)).suffix().compare("mov", Qt::CaseInsensitive) == 0)
        return name;
    return name + ".mov";
}

void MRMonitor::saveClipAs() {
    if (inPreviewMode() || !mViewer->hasMovie()) return;
    // Each time it opens the keyboard is on the name, all of it selected, so typing replaces
    // it (a button clicked last time would otherwise keep the keyboard).
    mSaveClipAsEditField->setFocus();
    mSaveClipAsEditField->selectAll();
    // Blocks until one of the three button handlers calls done() or the dialog is dismissed.
    mSaveClipAsWindow->exec();
}

// Saves into the project's src folder. Each failure shows a message and returns without done(), so
// the dialog stays open with the name as typed.
void MRMonitor::saveClipAs_Save() {
    const std::string name = clipFileName(mSaveClipAsEditField->text().toStdString());
    if (name.empty()) {
        alert("Enter a valid clip name");
        return;
    }
    const std::string folder = MRServices::prefs().projectPath() + "/src";
    const std::string target = folder + "/" + name;
    // By the path's bytes: a project's name need not be UTF-8.
    std::error_code ec;
    // The link itself is examined and not its target, so a link pointing nowhere also counts as
    // taken. The error code keeps a failing lookup from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        alert("File already exists with this name.");
        return;
    }
    // The folder comes first: when it cannot be made, writeClip() is not tried.
    if (!mirelo::paths::ensureDirectory(folder) || !writeClip(target)) {
        alert("Could not save clip.");
        return;
    }
    // Announced once the file is complete, since whoever imports it may open it at once.
    emit importRequested({QString::fromStdString(target)});
    mSaveClipAsWindow->done(QDialog::Accepted);
}

void MRMonitor::saveClipAs_Cancel() {
    mSaveClipAsWindow->done(QDialog::Rejected);
}

void MRMonitor::saveClipAs_External() {
    // Closed before the file panel opens, so two modal windows do not stack. Cancelling the panel
    // therefore ends the whole command.
    mSaveClipAsWindow->done(QDialog::Rejected);
    mirelo::FilePanel panel;
    panel.title = "Save Clip As (external)";
    panel.directory = mirelo::paths::desktop();
    panel.extensions = {"mov"};
    panel.suggestedName = std::string(kProposedClipName) + ".mov";
    std::optional<std::string> chosen = mirelo::UserInteraction::current().runSavePanel(panel);
    if (!chosen || chosen->empty()) return;
    // The extension is settled before the comparison below, which has to test the path that will
    // really be written.
    const std::string target = mirelo::withRequiredExtension(*chosen, "mov");

    // Never over the media the clip is made of: replacing it would destroy the clip's picture.
    auto same = [](const std::string& a, const std::string& b) {
        // Canonical paths see through links and "..", so two spellings of one file match. A file
        // that does not exist yields an empty path; without the isEmpty() test, two missing files
        // would count as the same one.
        const QString ca = QFileInfo(QString::fromStdString(a)).canonicalFilePath();
        return !ca.isEmpty() && ca == QFileInfo(QString::fromStdString(b)).canonicalFilePath();
    };
    const mirelo::media::Movie& movie = mViewer->movie();
    // Covers the movie file and also the source of each segment, because an edited movie can draw
    // on several files. Gaps have no source to compare.
    bool ownMedia = same(target, movie.path());
    for (const auto& track : movie.tracks())
        for (const auto& segment : track.segments)
            ownMedia = ownMedia || (!segment.isGap() && same(target, segment.sourcePath));
    if (ownMedia) {
        alert("Could not save clip.", "The clip cannot replace a file it is made of.");
        return;
    }
    // A movie of its own that any player opens: the marked stretch, copied or encoded.
    const mirelo::media::Movie& shown = mViewer->movie();
    // Marks are in seconds and the writer takes movie units: at 600 units a second, marks at 2.5
    // and 5 give from 1500 and to 3000, a length of 1500. A missing mark stands for that end of
    // the movie.
    const double scale = shown.timeScale();
    const int64_t length = shown.durationValue();
    const double in = mMCView->inPt(), out = mMCView->outPt();
    const int64_t from = in >= 0 ? std::clamp<int64_t>(std::llround(in * scale), 0, length) : 0;
    const int64_t to =
        out >= 0 ? std::clamp<int64_t>(std::llround(out * scale), from, length) : length;
    // The out position was clamped to lie between from and the movie's length, so the length
    // passed here is not negative.
    const mirelo::media::MediaError written =
        mirelo::media::writeClipMovieFile(shown, from, to - from, target);
    if (written != mirelo::media::MediaError::None) {
        // The exact reason goes to the log, while the user sees the short message below.
        mirelo::logf("Could not save the clip at %s: %s", target.c_str(),
                     mirelo::media::describe(written));
        alert("Could not save clip.");
    }
}

bool MRMonitor::writeClip(const std::string& target) const {
    // The clip refers to the viewer movie's media as edited, for its whole length; the marks
    // do not limit it. Written beside the target and renamed over it once complete.
    mirelo::media::Movie clip(mViewer->timeScale());
    // The second step runs only if the first succeeded, so a failed copy of the edits writes no
    // file at all.
    return clip.insertMovie(mViewer->movie(), 0) == mirelo::media::MediaError::None &&
           clip.writeReference(target) == mirelo::media::MediaError::None;
}

// --- layout ----------------------------------------------------------------------------

void MRMonitor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A menu bar installed or removed moves the pages' top.
    if (event->type() == QEvent::ContentsRectChange) {
        // The pages are placed first, as reshape() should meet the new geometry. The same order
        // holds in resizeEvent().
        layoutControls();
        mCanvas->reshape();
    }
}

void MRMonitor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
    mCanvas->reshape();
}

// Places everything by hand from the current size, so it can be repeated at will. The band is
// anchored to the bottom edge and the pages take what is left.
void MRMonitor::layoutControls() {
    const int band = int(MRCanvasGeometry::kMonitorStripHeight);
    // Below the window's menu bar, when it has one.
    const int top = contentsRect().top();
    const int w = width(), h = height();
    // In a window lower than the band and the menu bar the height would be negative, so it stops
    // at 0.
    mTabView->setGeometry(0, top, w, std::max(0, h - band - top));
    mMCView->setGeometry(0, h - band, w, kStripHeight);
    // Centres the row in what the strip leaves of the band. If the band were 64 high, 40 would
    // remain below the strip, and buttons of 30 would have 5 above and below.
    const int y = h - band + kStripHeight + (band - kStripHeight - kButtonSize) / 2;
    int x = 8;
    // Each call moves x on by the width plus a gap of 2: the three transport buttons start at 8,
    // 40 and 72 and leave x at 104.
    auto place = [&](QWidget* widget, int width) {
        widget->setGeometry(x, y, width, kButtonSize);
        x += width + 2;
    };
    for (QToolButton* b : {mStepBackwardButton, mPlayStopButton, mStepForwardButton})
        place(b, kButtonSize);
    x += 10;
    // The editing-mode buttons and the preview-mode buttons share their places.
    const int modeX = x;
    for (QToolButton* b : {mInPtButton, mOutPtButton, mInsertButton}) place(b, kButtonSize);
    // Back to the start of the group, so the second set lands exactly on the first. This works
    // because setEditingControlsVisible() hides one of them.
    x = modeX;
    for (QToolButton* b : {mWireframeModeButton, mMotionBlurButton, mLoopModeButton})
        place(b, kButtonSize);
    // These are measured from the right edge: in a window 800 wide the preview button is at 762,
    // the slider at 660 and the volume image at 632.
    mPreviewButton->setGeometry(w - 8 - kButtonSize, y, kButtonSize, kButtonSize);
    mVolumeSlider->setGeometry(w - 8 - kButtonSize - 12 - 90, y, 90, kButtonSize);
    mVolumeImage->setGeometry(w - 8 - kButtonSize - 12 - 90 - 28, y + 3, 24, 24);
    // There is no band until the first export.
    if (mExportBand) mExportBand->setGeometry(0, h - band, w, band);
}

// --- the export status ----------------------------------------------------------------------

void MRMonitor::prepareExport(double durationSeconds) {
    // Exporting before the page turns, so the canvas shows no frame it was not asked for.
    setInExport(true);
    // Does nothing when the canvas is already showing.
    switchToPreviewMode();
    // Made for the first export and kept, so later ones just reset it.
    if (!mExportBand) {
        // Covers the transport strip and the buttons, none of which works during an export.
        mExportBand = new QWidget(this);
        mExportBand->setAutoFillBackground(true);
        mExportStatusField = new QLabel(mExportBand);
        mExportStatusField->setAlignment(Qt::AlignCenter);
        // The band's own text colour: readable on its background in every palette.
        mExportProgressBar = new QProgressBar(mExportBand);
        mExportProgressBar->setTextVisible(false);
        auto* layout = new QVBoxLayout(mExportBand);
        layout->setContentsMargins(20, 6, 20, 10);
        layout->addWidget(mExportStatusField);
        layout->addWidget(mExportProgressBar);
    }
    // Milliseconds: the bar counts whole steps.
    mExportProgressBar->setRange(0, int(std::clamp(durationSeconds * 1000, 0.0, 2e9)));
    // The reused bar and text may still hold the end of the export before.
    mExportProgressBar->setValue(0);
    mExportStatusField->clear();
    // A newly made band has no geometry yet, and earlier layouts skipped it.
    layoutControls();
    mExportBand->show();
    // Put above its siblings, since it has to cover the strip and the buttons to keep clicks from
    // them.
    mExportBand->raise();
    mCanvas->update();
}

void MRMonitor::refreshExportStatus(double seconds, const QString& status) {
    if (!mExportBand) return;
    // The same scale as the range set in prepareExport(): 12.5 seconds is 12500. The cap of 2e9
    // stays below the largest int, 2147483647, so the conversion cannot overflow.
    mExportProgressBar->setValue(int(std::clamp(seconds * 1000, 0.0, 2e9)));
    mExportStatusField->setText(status);
}

// The counterpart of prepareExport(). It leaves the window in preview mode, whichever mode the
// export began in.
void MRMonitor::finishExport() {
    if (mExportBand) mExportBand->hide();
    setInExport(false);
}

// --- the shared menus ---------------------------------------------------------------------

namespace {

struct RoutedCommand {
    const char* name;
    MRMonitor::Command command;
};

// The names must match the command names the shared menus send. A command not listed is not
// claimed, and MRMenus then goes on to ask the parent windows and the application.
constexpr RoutedCommand kRoutedCommands[] = {
    {"cut", MRMonitor::Command::Cut},
    {"copy", MRMonitor::Command::Copy},
    {"paste", MRMonitor::Command::Paste},
    {"delete", MRMonitor::Command::Delete},
    {"selectAll", MRMonitor::Command::SelectAll},
    {"selectNone", MRMonitor::Command::SelectNone1},
    {"setInPoint", MRMonitor::Command::SetInPt},
    {"setOutPoint", MRMonitor::Command::SetOutPt},
    {"deleteInOutPoint", MRMonitor::Command::DeleteInNOutPt},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a name the
// monitor does not take.
const RoutedCommand* routed(const std::string& name) {
    for (const RoutedCommand& r : kRoutedCommands)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace

bool MRMonitor::respondsToCommand(const std::string& command) const {
    // Says whether the command belongs here, not whether it is enabled. MRMenus stops at the first
    // receiver that answers true, so a command disabled here is not passed on to the application.
    return routed(command) != nullptr;
}

// The entry itself is left unnamed because the monitor does not retitle it.
bool MRMonitor::validateMenuItem(QAction*, const std::string& command) {
    const RoutedCommand* r = routed(command);
    return r && validateMenuItem(r->command);
}

void MRMonitor::performCommand(const std::string& command) {
    // Checked afresh, and then run through the action, so that menu and shortcut share one
    // handler. A disabled action ignores trigger(), so its stored state has to agree as well.
    if (const RoutedCommand* r = routed(command))
        if (validateMenuItem(r->command)) action(r->command)->trigger();
}

QList<QAction*> MRMonitor::movieMenuActions() const {
    using C = Command;
    // The null entries become separators in MRMenus::addActions(). These actions carry no command
    // in their data, so the menus do not validate them, and updateActions() stays in charge of
    // their state.
    return {action(C::PlayNPause), nullptr,           action(C::GotoBeginning),
            action(C::GotoEnd),    action(C::StepBackward), action(C::StepForward),
            nullptr,               action(C::Preview1), nullptr,
            action(C::Insert),     nullptr,           action(C::SaveClip),
            action(C::SaveClipAs)};
}

std::shared_ptr<MRClip> MRMonitor::dragData() { return mViewer->dragData(); }

void MRMonitor::kapTask() {
    if (mCanvas) mCanvas->kapTask();
}
