/*
 * Shows the values of the selected clip at the canvas time in a scrolling panel and writes the
 * user's changes back to the clip and to the keyframe at that time. get fills the controls and,
 * unless told to keep the panel, stacks the groups that suit the clip's kind. A change made in a
 * control goes to set, which brings its twin control into step, looks up the property bound to it
 * and lets write store it. Filling raises the counter mQuiet, so values put in by the program do
 * not return as edits. The command buttons change the clip directly and then call get to show the
 * result. Each of them asks selectedClip afresh, which answers with the timeline's selection or
 * else a remembered child clip.
 */
#include "editing/MRInspector.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "editing/MRAnimationPreset.h"
#include "editing/MRMotionPath.h"
#include "editing/MRTimelineController.h"
#include "editing/MRTimelinePictures.h"
#include "model/MRClip.h"
#include "model/MRKeyedEdit.h"
#include "model/MRKeyframe.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRTimecode.h"
#include "model/MRTrack.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// Set by sharedInspector, and cleared by releaseSharedInspector or by the destructor, so it does
// not outlive the object.
MRInspector* gShared = nullptr;
constexpr char kGeometryKey[] = "Inspector/geometry";
constexpr int kEmptyPanelHeight = 900;

using G = MRInspectorGroup;

bool isOneOf(int16_t kind, std::initializer_list<int16_t> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Decides whether the mask, filter and keying groups are offered. fill and write ask it as well,
// because without it the mask and filter fields are not refreshed for the current clip.
bool filterLayer() {
    return mirelo::isSystem104OrLater();
}

// Without a monitor the panel works at time 0.
double canvasTime() {
    MRMonitorService* monitor = MRServices::monitor();
    return monitor ? monitor->canvasTime() : 0.0;
}

void refreshCanvas() {
    if (MRMonitorService* monitor = MRServices::monitor()) monitor->canvasNeedsDisplay();
}

void post(const char* name, const void* sender) {
    mirelo::NotificationCenter::defaultCenter().post(name, sender);
}

// A title clip, whose crop, corners and subdivision only apply while it has no title effect.
bool titleWithEffect(const MRClip& clip) {
    return clip.isTitleEditorInUse() && clip.titleEffect() != 0;
}

// The still-image duration as whole seconds and frames; frames that round up to a whole
// second carry into the seconds.
std::pair<int, int> secondsAndFrames(double d, float fps) {
    // A negative, infinite or undefined duration counts as 0, so the conversions below stay in
    // range.
    if (!std::isfinite(d) || d < 0) d = 0;
    double s = std::floor(d);
    long f = std::lround((d - s) * double(fps));
    // 2.99 seconds at 25 frames per second gives 24.75 frames, rounded to 25; as frames run from 0
    // to 24, this becomes 3 seconds and 0 frames. For 29.97 the limit is 30.
    if (f >= long(std::ceil(fps))) {
        s += 1;
        f = 0;
    }
    return {int(std::min(s, 2147483647.0)), int(f)};
}

// The length of the clip's media in seconds as exactly as it is known.
double mediaLength(const MRClip& clip) {
    // A screen movie clip takes the stored duration even when it has a movie, as does a clip
    // without one.
    if (clip.movie() && clip.type() != MRClipTypeScreenMovie)
        return clip.movie()->QTMovie().durationSeconds();
    return clip.oldDuration();
}

QString kindName(const MRClip& clip) {
    switch (clip.type()) {
        case MRClipTypeVideo:
            return "video clip";
        case MRClipTypeAudio:
            return "audio clip";
        case MRClipTypeStill:
            return "still image clip";
        case MRClipTypeBigStill:
            // The title test comes before the container test, so a clip that answers to both is
            // called a title clip.
            if (clip.isTitleEditorInUse()) return "title clip";
            if (clip.isContainerClip()) return "container clip";
            return "BIG still image clip";
        case MRClipTypeTransition:
            return "transition clip (DEPRECATED)";
        case MRClipTypeScreenMovie:
            return "'kapto video format' clip";
        case MRClipTypeComposition:
            return "Composition Clip";
        default:
            return "not defined clip";
    }
}

// The controls whose value the mouse wheel changes.
bool takesTheWheel(const QWidget* w) {
    return qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// Accepts either half of a field and slider pair, so callers need not know which one they hold;
// other kinds of control are left unchanged.
void setInt(QWidget* control, int64_t v) {
    if (auto* f = qobject_cast<MRIntField*>(control))
        f->setIntValue(v);
    else if (auto* s = qobject_cast<QSlider*>(control))
        s->setValue(int(v));
}

}  // namespace

// --- creation ---

MRInspector* MRInspector::sharedInspector() {
    if (!gShared) {
        gShared = new MRInspector();
        // Registered with the services straight after it is made, so other code can reach the
        // inspector through them.
        MRServices::setInspector(gShared);
        // Made once at launch: the program's own presets are put in the user's folder afresh.
        MRAnimationPresets::renewUserFolder(MRAnimationPresets::userFolder(),
                                            MRAnimationPresets::builtInFolder());
    }
    return gShared;
}

void MRInspector::releaseSharedInspector() {
    if (!gShared) return;
    // The services let go of the inspector before it is deleted, so they do not hold a dangling
    // pointer.
    MRServices::setInspector(nullptr);
    delete gShared;
    gShared = nullptr;
}

// The steps depend on one another: the panel must exist before its controls are gathered, the
// controls must be gathered before they are connected, and the saved geometry is restored before
// geometry saving is switched on.
MRInspector::MRInspector(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Inspector");
    setWindowTitle("Inspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mScrollView = new QScrollArea(this);
    mScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mScrollView->setWidgetResizable(false);
    mScrollView->setBackgroundRole(QPalette::Base);
    QPalette white = mScrollView->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    mScrollView->setPalette(white);
    layout->addWidget(mScrollView);
    mDocumentView = new QWidget;
    mDocumentView->setAutoFillBackground(true);
    mDocumentView->setPalette(white);
    mScrollView->setWidget(mDocumentView);
    // A hidden home for the groups that the current clip does not use; they move between here and
    // the document view and are not rebuilt.
    mGroupStore = new QWidget(this);
    mGroupStore->hide();

    MRBuildInspectorPanel(mGroupStore, mO);
    mO.mKeyframeActionMenu->setIcon(QIcon(MRTimelinePicture("Action", devicePixelRatioF())));
    resize(kMRInspectorPanelWidth + mScrollView->verticalScrollBar()->sizeHint().width() + 4, 600);

    for (QWidget* group : mO.groups)
        for (QWidget* w : group->findChildren<QWidget*>()) {
            // Labels have nothing to enable or edit, except the mask picture, which is switched on
            // and off with its buttons.
            if (w == mO.mClipTypeField || (qobject_cast<QLabel*>(w) && w != mO.mMaskImageView))
                continue;
            // The native-size button and the warning are hidden instead of disabled.
            if (w->parentWidget() == group && w != mO.mNormalSize && w != mO.mTransitionWarning)
                mControls.push_back(w);
            // The panel answers Space and the arrows wherever they are pressed, except in
            // a text field, which keeps them for its own editing.
            if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
                w->installEventFilter(this);
            // A slider, popup or stepper takes the wheel only once the user has clicked or
            // tabbed into it: the wheel passing over the panel scrolls it.
            if (takesTheWheel(w)) {
                // Strong focus means by Tab or click but not by wheel, so turning the wheel over a
                // control does not give it the focus that eventFilter looks for.
                w->setFocusPolicy(Qt::StrongFocus);
                // Steppers were passed over by the test above and get their filter here. For a
                // slider or popup Qt moves the filter that is already installed, so it still runs
                // once for each event.
                w->installEventFilter(this);
                if (auto* stepper = qobject_cast<QAbstractSpinBox*>(w))
                    stepper->setKeyboardTracking(false);  // a typed value is one edit
            }
        }
    // Needs the list of controls gathered above, because it walks that list to attach the edit
    // signals.
    connectControls();

    const auto settings = mirelo::settings::open();
    const QByteArray saved = settings->value(kGeometryKey).toByteArray();
    if (!saved.isEmpty()) restoreGeometry(saved);
    // Raised after the restore, so the moves and resizes that building and restoring cause are not
    // saved over the stored geometry.
    mGeometryRestored = true;

    disableAllControls();
}

MRInspector::~MRInspector() {
    // An inspector other than the shared one leaves the registration alone when it goes.
    if (gShared == this) {
        MRServices::setInspector(nullptr);
        gShared = nullptr;
    }
}

// Records which property a control edits and which component of it, counted from 0. write takes a
// negative part as the whole property.
void MRInspector::bind(QObject* control, Prop prop, int part) {
    mBindings[control] = {prop, part};
}

// Fills the two lookup tables that set relies on, the twins by sender tag and the bindings by
// control, and then connects the signals. A control missing from the bindings can still update its
// twin but writes nothing to the clip.
void MRInspector::connectControls() {
    MRInspectorOutlets& o = mO;
    // Tag -> the control that takes the sender's value.
    mTwins = {{9, o.mOpacityField},
              {10, o.mOpacitySlider},
              {29, o.mRateField},
              {30, o.mRateSlider},
              {39, o.mVolumeField},
              {40, o.mVolumeSlider},
              {401, o.mDurationSFField},
              {402, o.mDurationSFField},
              {19, o.mTransitionDurationField},
              {100, o.mHueField},
              {101, o.mHueSlider},
              {110, o.mSaturationField},
              {111, o.mSaturationSlider},
              {120, o.mBrightnessField},
              {121, o.mBrightnessSlider},
              {130, o.mContrastField},
              {131, o.mContrastSlider},
              {140, o.mSharpnessField},
              {141, o.mSharpnessSlider},
              {200, o.mKeyingToleranceField},
              {201, o.mKeyingToleranceSlider},
              {300, o.mTitleEffectStateField},
              {301, o.mTitleEffectStateSlider}};

    // Both halves of a pair are bound to the same property, so either one can start the edit;
    // write then reads just one of them.
    bind(o.mOpacityField, Prop::Opacity);
    bind(o.mOpacitySlider, Prop::Opacity);
    // The part limits an edit to one component: a change of y is bound to part 1 and leaves the
    // clip's own x and z alone.
    bind(o.mPositionXField, Prop::Position, 0);
    bind(o.mPositionYField, Prop::Position, 1);
    bind(o.mPositionZField, Prop::Position, 2);
    bind(o.mSizeWField, Prop::Size, 0);
    bind(o.mSizeHField, Prop::Size, 1);
    bind(o.mRotationPhiField, Prop::Rotation, 0);
    bind(o.mRotationThetaField, Prop::Rotation, 1);
    bind(o.mRotationPsiField, Prop::Rotation, 2);
    bind(o.mAltCoordSysCheckBox, Prop::AltCoordSys);
    bind(o.mTransitionTypePopUp, Prop::Transition);
    bind(o.mVolumeField, Prop::Volume);
    bind(o.mVolumeSlider, Prop::Volume);
    bind(o.mMaskOffsetField, Prop::MaskOffset);
    bind(o.mRateField, Prop::Rate);
    bind(o.mRateSlider, Prop::Rate);
    // The two steppers carry no part because write always builds the duration from both of them.
    bind(o.mDurationSStepper, Prop::StillDuration);
    bind(o.mDurationFStepper, Prop::StillDuration);
    QWidget* filters[5][2] = {{o.mHueField, o.mHueSlider},
                              {o.mSaturationField, o.mSaturationSlider},
                              {o.mBrightnessField, o.mBrightnessSlider},
                              {o.mContrastField, o.mContrastSlider},
                              {o.mSharpnessField, o.mSharpnessSlider}};
    // The row number becomes the part, so this order has to match the value and pointer arrays in
    // write and the arrays in fill.
    for (int i = 0; i < 5; ++i) {
        bind(filters[i][0], Prop::Filters, i);
        bind(filters[i][1], Prop::Filters, i);
    }
    // The sides are numbered left, right, bottom, top, the same order that write uses for its crop
    // arrays.
    bind(o.mCropLeftField, Prop::Crop, 0);
    bind(o.mCropRightField, Prop::Crop, 1);
    bind(o.mCropBottomField, Prop::Crop, 2);
    bind(o.mCropTopField, Prop::Crop, 3);
    bind(o.mTransformM1Field, Prop::Corners, 0);
    bind(o.mTransformM2Field, Prop::Corners, 1);
    bind(o.mTransformM3Field, Prop::Corners, 2);
    bind(o.mTransformM4Field, Prop::Corners, 3);
    // Part 0 is the switch, 1 the colour and 2 the tolerance, which slider and field share.
    bind(o.mKeyingEnabledCheckBox, Prop::Keying, 0);
    bind(o.mKeyingColorWell, Prop::Keying, 1);
    bind(o.mKeyingToleranceSlider, Prop::Keying, 2);
    bind(o.mKeyingToleranceField, Prop::Keying, 2);
    bind(o.mSubdivideEnabledCheckBox, Prop::Subdivide, 0);
    bind(o.mSubdivideRowsField, Prop::Subdivide, 1);
    bind(o.mSubdivideColsField, Prop::Subdivide, 2);
    bind(o.mSubdivideDField, Prop::Subdivide, 3);
    bind(o.mTitleEffectPopUp, Prop::TitleEffect);
    bind(o.mTitleEffectStateSlider, Prop::TitleEffectState);
    bind(o.mTitleEffectStateField, Prop::TitleEffectState);
    bind(o.mDepthTestDisabledCheckBox, Prop::DepthTest);
    bind(o.mSpecialEffectPopUp, Prop::SpecialEffect);
    bind(o.mChildClipsPopUp, Prop::ChildIndex);
    bind(o.mScale3DModelField, Prop::Scale3D);
    bind(o.mCompositionCheckBox, Prop::CompositionSwitch);

    // Only the user's changes write: the inspector's own filling runs quiet.
    auto edit = [this](QObject* control) {
        if (mQuiet == 0) set(control);
    };
    for (QWidget* w : mControls) {
        if (auto* f = qobject_cast<QLineEdit*>(w)) {
            if (f->isReadOnly()) continue;
            if (f == o.mTransitionDurationField) {
                // Typed seconds move the slider, which shows them back rounded to 0.1 s.
                connect(f, &QLineEdit::editingFinished, this, [this, f] {
                    QSlider* slider = mO.mTransitionDurationSlider;
                    bool ok = false;
                    // The C locale reads a decimal point whatever the user's language. Typing 1.26
                    // gives 12.6, rounded to slider step 13 and shown as 1.3; text that is no
                    // number leaves the slider alone and is replaced by its value.
                    const double seconds = QLocale::c().toDouble(f->text(), &ok);
                    if (ok)
                        slider->setValue(std::clamp(int(std::lround(seconds * 10.0)),
                                                    slider->minimum(), slider->maximum()));
                    f->setText(QString::asprintf("%.1f", double(slider->value()) / 10.0));
                    f->setModified(false);
                });
                continue;
            }
            // Also reached when the field loses focus, perhaps to a rebuild for another clip:
            // only text the user changed is written.
            connect(f, &QLineEdit::editingFinished, this, [this, f, edit] {
                if (!f->isModified()) return;
                // Cleared before the write, so the loss of focus that follows a press of Return
                // does not write the same text a second time.
                f->setModified(false);
                edit(f);
                // The clip may have held the value to its range or refused it: the panel
                // shows what it took.
                if (mQuiet == 0 && qobject_cast<MRIntField*>(f) && selectedClip()) get(true);
            });
        } else if (auto* s = qobject_cast<QSlider*>(w)) {
            // This signal and the one for steppers also fire when the program sets a value, so
            // filling has to run with mQuiet raised.
            connect(s, &QSlider::valueChanged, this, [s, edit] { edit(s); });
        } else if (auto* b = qobject_cast<QSpinBox*>(w)) {
            connect(b, &QSpinBox::valueChanged, this, [b, edit] { edit(b); });
        } else if (auto* c = qobject_cast<QCheckBox*>(w); c && c != o.mMotionCheckBox) {
            // clicked comes from the user and not from setChecked. The motion box is left out
            // because it has its own handler, which rebuilds the panel.
            connect(c, &QCheckBox::clicked, this, [c, edit] { edit(c); });
        }
    }
    auto popUp = [this, edit](QComboBox* p) {
        // activated reports a choice by the user; setCurrentIndex does not send it, so filling a
        // popup starts no edit.
        connect(p, &QComboBox::activated, this, [p, edit] { edit(p); });
    };
    popUp(o.mTransitionTypePopUp);
    popUp(o.mSpecialEffectPopUp);
    popUp(o.mChildClipsPopUp);
    // This popup has its own handler because the chosen effect decides which groups the panel
    // shows.
    connect(o.mTitleEffectPopUp, &QComboBox::activated, this,
            [this] { titleEffectAction(mO.mTitleEffectPopUp); });
    connect(o.mKeyingColorWell, &MRColorWell::colorChosen, this,
            [this, edit] { edit(mO.mKeyingColorWell); });
    connect(o.mMotionCheckBox, &QCheckBox::clicked, this, &MRInspector::endisableMotion);
    const QList<QAction*> items = o.mKeyframeActionMenu->menu()->actions();
    // keyframeAction counts its items from 1 in menu order, so rearranging the menu changes what
    // each entry does.
    for (int i = 0; i < items.size(); ++i)
        connect(items[i], &QAction::triggered, this, [this, i] { keyframeAction(i + 1); });
    connect(o.mKeyframePlus, &QPushButton::clicked, this, &MRInspector::keyframePlus);
    connect(o.mKeyframeMinus, &QPushButton::clicked, this, &MRInspector::keyframeMinus);
    connect(o.mSortKeyframes, &QPushButton::clicked, this, &MRInspector::sortKeyframes);
    connect(o.mFullSize, &QPushButton::clicked, this, &MRInspector::fullsize);
    connect(o.mNormalSize, &QPushButton::clicked, this, &MRInspector::normalsize);
    connect(o.mTitleSize, &QPushButton::clicked, this, &MRInspector::titlesize);
    connect(o.mHalfTitleSize, &QPushButton::clicked, this, &MRInspector::doubletitlesize);
    connect(o.mResetButton, &QPushButton::clicked, this, &MRInspector::resetFilters);
    connect(o.mMaskSetButton, &QPushButton::clicked, this, qOverload<>(&MRInspector::setMask));
    connect(o.mMaskDeleteButton, &QPushButton::clicked, this, &MRInspector::deleteMask);
    connect(o.mSet3DModelButton, &QPushButton::clicked, this, &MRInspector::set3DModel);
    connect(o.mDelete3DModelButton, &QPushButton::clicked, this, &MRInspector::delete3DModel);
    connect(o.mChildClipAdd, &QPushButton::clicked, this, [this] { addChildClip(3); });
    connect(o.mChildClipDelete, &QPushButton::clicked, this, &MRInspector::deleteChildClip);
    connect(o.mChildClipSelect, &QPushButton::clicked, this, &MRInspector::selectChildClip);
    connect(o.mKeyframePopUp, &QComboBox::activated, this,
            [this] { keyframePopUp(mO.mKeyframePopUp); });
    connect(o.mCompositionPopUp, &QComboBox::activated, this, [this] {
        auto clip = selectedClip();
        const auto& switches = clip ? clip->composition() : std::map<std::string, bool>{};
        // find is used instead of the index operator, so looking at a name does not add it. The
        // box is set by the program here, which sends no clicked signal and so writes nothing to
        // the clip.
        auto it = switches.find(mO.mCompositionPopUp->currentText().toStdString());
        mO.mCompositionCheckBox->setChecked(it != switches.end() && it->second);
    });
    connect(o.mTransitionWarning, &QToolButton::clicked, this, &MRInspector::warning);
}

// --- which clip ---

bool MRInspector::childStillInTracks(const MRClip& child) const {
    // The tracks are held weakly: once the array is gone, the child counts as removed.
    const auto tracks = mTracks.lock();
    if (!tracks) return false;
    for (const auto& track : *tracks) {
        if (!track) continue;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            const auto& clip = track->clipAtIndex(i);
            // The child itself is skipped, and a holder counts only when it is in a track, so a
            // child inside a clip that was taken off the timeline is not found.
            if (clip && clip.get() != &child && !clip->clipNotInTrack() &&
                clip->containsClip(child))
                return true;
        }
    }
    return false;
}

// A selection on the timeline wins and makes the inspector forget the remembered child. Otherwise
// the child is returned as long as a clip in the tracks still contains it. The shared pointer
// keeps the clip alive while the caller works on it, even if the selection changes in between.
std::shared_ptr<MRClip> MRInspector::selectedClip() {
    if (MRTimelineService* timeline = MRServices::timeline())
        if (auto clip = timeline->selectedClip()) {
            mSelectedChild.reset();
            return clip;
        }
    auto child = mSelectedChild.lock();
    if (child && !childStillInTracks(*child)) {
        mSelectedChild.reset();
        return nullptr;
    }
    return child;
}

void MRInspector::p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) {
    mTracks = tracks;
    // A child remembered from the previous tracks has no place in the new ones.
    mSelectedChild.reset();
}

// --- keys ---

bool MRInspector::handleKey(int key) {
    switch (key) {
        case Qt::Key_Space:
            if (MRMonitorService* monitor = MRServices::monitor()) monitor->playNPause();
            return true;
        case Qt::Key_Left:
            previousKeyframe();
            return true;
        case Qt::Key_Right:
            nextKeyframe();
            return true;
        default:
            return false;
    }
}

void MRInspector::keyPressEvent(QKeyEvent* event) {
    // Keys that produce no text, such as modifiers alone, are dropped. The left and right arrows
    // produce none either, so they are let through by name.
    if (event->text().isEmpty() && event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)
        return;
    handleKey(event->key());  // other keys are ignored, never passed on
}

bool MRInspector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* w = qobject_cast<QWidget*>(watched);
        // A control without the focus hands the wheel to the scroll bar; returning true then keeps
        // the control from changing its own value as well.
        if (w && takesTheWheel(w) && !w->hasFocus()) {
            QCoreApplication::sendEvent(mScrollView->verticalScrollBar(), event);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress && !qobject_cast<QAbstractSpinBox*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With Shift, Ctrl and the like held, the key stays with the control. The keypad modifier
        // is allowed because Qt sets it on the arrow keys on macOS.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            if (handleKey(key->key())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- keyframe stepping ---

void MRInspector::nextKeyframe() {
    stepKeyframe(+1);
}
void MRInspector::previousKeyframe() {
    stepKeyframe(-1);
}

void MRInspector::stepKeyframe(int direction) {
    auto clip = selectedClip();
    if (!clip || clip->keyframeCount() == 0) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    // From "-" both directions go to the first keyframe; the ends stay where they are.
    const int i = mO.mKeyframePopUp->currentIndex();
    // Popup index 0 is "-", so keyframes are numbered from 1 there. With three keyframes, a step
    // forward from 3 is held at 3 and a step back from 1 stays at 1.
    const int n = i <= 0 ? 1 : std::clamp(i + direction, 1, int(clip->keyframeCount()));
    mO.mKeyframePopUp->setCurrentIndex(n);
    // Setting the index in code sends no activated signal, so the handler is called by hand to
    // move the playhead.
    keyframePopUp(mO.mKeyframePopUp);
}

// Moves the playhead to the chosen keyframe and refills the values for that time. The refill
// rebuilds the popup as well and selects the keyframe it finds at the new canvas time, so the
// choice holds when the playhead arrived there.
void MRInspector::keyframePopUp(QComboBox* sender) {
    auto clip = selectedClip();
    if (!clip) return;
    sender->setEnabled(true);
    const int i = sender->currentIndex();
    if (i <= 0) return;
    // The list index is one less than the popup index, because "-" takes the first place.
    if (MRKeyframe* kf = clip->keyframeAtIndex(uint32_t(i - 1))) {
        // The playhead moves only on the composition: in editing mode the keyframe would be
        // dropped again at once, the canvas time left elsewhere.
        if (MRMonitorService* monitor = MRServices::monitor()) {
            monitor->switchToPreviewMode();
            monitor->gotoTimeCanvas(kf->time());
        }
        post("PlayheadPositionChangedNotif", this);
    }
    get(true);
}

// --- keyframe commands ---

namespace {
// The kinds that animate.
bool animates(const MRClip& clip) {
    return isOneOf(clip.type(), {0, 1, 2, 3, 6, 7});
}

// A float size to whole pixels, toward zero, held within 32 bits.
int32_t pixels(double v) {
    // Infinite values give 0 here as well, not the nearest limit; 12.9 becomes 12 and -12.9
    // becomes -12.
    if (!std::isfinite(v)) return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
}  // namespace

// Replaces the chosen keyframe with a copy of the one before it (item 1), a copy of the one after
// it (item 2) or the clip's own values (item 3). The new keyframe takes over the old one's time
// and place in the list; with another item, or with no neighbour to copy, nothing changes.
void MRInspector::keyframeAction(int item) {
    auto clip = selectedClip();
    if (!clip) return;
    const int p = mO.mKeyframePopUp->currentIndex();
    if (p <= 0) return;
    MRKeyframe* chosen = clip->keyframeAtIndex(uint32_t(p - 1));
    if (!chosen) return;
    std::shared_ptr<MRKeyframe> replacement;
    if (item == 1 || item == 2) {
        // For popup index 3 the chosen keyframe is at list index 2, the one before at 1 and the
        // one after at 3.
        MRKeyframe* source = item == 1 ? (p >= 2 ? clip->keyframeAtIndex(uint32_t(p - 2)) : nullptr)
                                       : clip->keyframeAtIndex(uint32_t(p));
        if (!source) return;  // nothing before the first or after the last
        replacement = source->copyMe();
    } else if (item == 3) {
        replacement = std::make_shared<MRKeyframe>();
        // Called without a time, these return the clip's own values, not those its keyframes give
        // at the playhead.
        replacement->setPosition(clip->position());
        replacement->setSize(clip->size());
        replacement->setRotation(clip->rotation());
        replacement->setOpacity(clip->opacity());
        replacement->setVolume(clip->storedVolume());
        replacement->setFilters(clip->filters());
        replacement->setSubdivide(clip->subdivide());
        replacement->setTitleEffectState(clip->titleEffectState());
        replacement->setMaskOffset(clip->maskOffset());
        replacement->setCrop(clip->crop());
        replacement->setScale3DModel(clip->scale3DModel());
    } else {
        return;
    }
    // The time is read before the removal below, since the chosen keyframe is a borrowed pointer
    // that may not survive it.
    replacement->setTime(chosen->time());
    clip->removeKeyframeAtIndex(uint32_t(p - 1));
    // Inserted at the index just freed, so the order of the list and the popup numbers of the
    // other keyframes stay the same.
    clip->insertKeyframe(replacement, p - 1);
    get();
    refreshCanvas();
}

void MRInspector::endisableMotion(bool on) {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return;
    if (on)
        clip->enableMotion();
    else
        clip->disableMotion();
    get();
    refreshCanvas();
}

void MRInspector::keyframePlus() {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return;
    // The same canvas time is used to look for a keyframe and to make one; set then finds that
    // keyframe again by the canvas time and fills it with the keyframed values shown in the panel.
    const double t = canvasTime();
    // A second keyframe at the same time would never be reached (the first one wins), and
    // sorting put the default one in front: the one that is there takes the values.
    if (!clip->keyframeAtTime(t)) clip->setKeyframeAtTime(t);
    set(nullptr);
    get();
}

void MRInspector::keyframeMinus() {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return;
    // Removes the keyframe chosen in the popup, which need not be the one at the playhead; with
    // "-" chosen nothing is removed.
    const int i = mO.mKeyframePopUp->currentIndex();
    if (i <= 0) return;
    clip->removeKeyframeAtIndex(uint32_t(i - 1));
    get();
}

void MRInspector::sortKeyframes() {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return;
    clip->sortKeyframes();
    get();
    mirelo::UserInteraction::current().playSystemSound("Submarine");
}

// --- size and filter commands ---

void MRInspector::applySize(MRClip& clip, _MRSize size, const _MRPosition* position) {
    // The keyframe at the canvas time takes the new size whether motion is on or off, and the
    // clip's own size changes only while motion is off. With motion on and no keyframe at that
    // time, neither changes. A null position means that the place is kept.
    MRKeyframe* kf = clip.keyframeAtTime(canvasTime());
    if (!clip.isMotionEnabled()) {
        clip.setSize(size);
        if (position) clip.setPosition(*position);
    }
    if (kf) {
        kf->setSize(size);
        if (position) kf->setPosition(*position);
    }
    refreshCanvas();
    get(true);
}

void MRInspector::fullsize() {
    auto clip = selectedClip();
    if (!clip || !isOneOf(clip->type(), {0, 2, 3, 6})) return;
    const MRPrefsService& prefs = MRServices::prefs();
    // Full size also moves the clip to the origin, depth included, so it fills the project frame
    // exactly.
    const _MRPosition origin{0, 0, 0};
    applySize(*clip, {prefs.width(), prefs.height()}, &origin);
}

// Gives a video clip the frame size of its movie and a still clip the size of its picture. Other
// kinds return without a change, and so does a video clip that has no movie.
void MRInspector::normalsize() {
    auto clip = selectedClip();
    if (!clip) return;
    _MRSize size;
    if (clip->type() == MRClipTypeVideo && clip->movie()) {
        size = {pixels(clip->movie()->movieWidth()), pixels(clip->movie()->movieHeight())};
    } else if (clip->type() == MRClipTypeStill) {
        const QImage picture = clip->stillImage();
        size = {pixels(picture.width()), pixels(picture.height())};
    } else {
        return;
    }
    applySize(*clip, size, nullptr);
}

void MRInspector::titlesize() {
    auto clip = selectedClip();
    if (!clip || clip->type() != MRClipTypeBigStill || !clip->isTitleEditorInUse()) return;
    const _MRFloatSize t = clip->titleSize();
    applySize(*clip, {pixels(t.width), pixels(t.height)}, nullptr);
}

// Applies half the title's size, whatever the name suggests: a title 401 wide becomes 200, the
// half pixel being dropped.
void MRInspector::doubletitlesize() {
    auto clip = selectedClip();
    if (!clip || clip->type() != MRClipTypeBigStill || !clip->isTitleEditorInUse()) return;
    const _MRFloatSize t = clip->titleSize();
    applySize(*clip, {pixels(t.width / 2.0f), pixels(t.height / 2.0f)}, nullptr);
}

void MRInspector::resetFilters() {
    auto clip = selectedClip();
    if (!clip) return;
    const _MRFilters neutral{0, 100, 0, 100, 0};
    clip->setFilters(neutral);  // also while motion is on
    // The keyframe at the playhead is reset along with the clip; keyframes at other times keep
    // their filters.
    if (MRKeyframe* kf = clip->keyframeAtTime(canvasTime())) kf->setFilters(neutral);
    get(true);
    refreshCanvas();
}

// --- motion paths ---

void MRInspector::animateUsingFile() {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return;
    mirelo::FilePanel panel;
    panel.title = "Animate Using File";
    panel.extensions = {"mtr"};
    const std::vector<std::string> chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    // An empty result means that the panel was cancelled, and the clip is left alone.
    if (!chosen.empty()) animateUsingFile(chosen.front());
}

// Adds one keyframe at the clip's start and one for each sample of the path, after any keyframes
// the clip already has. The file is read and parsed before the clip is touched, so a file that
// cannot be used leaves it unchanged.
bool MRInspector::animateUsingFile(const std::string& path) {
    auto clip = selectedClip();
    if (!clip || !animates(*clip)) return false;
    // This text stands for a file that cannot be opened or is too large; the parser is handed the
    // same string to put its own reason in.
    std::string error = "The file cannot be read.";
    std::optional<MRMotionPath> motion;
    QFile file(QString::fromStdString(path));
    // A path file is text of a few lines per sample: anything far larger is no path.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024 * 1024) {
        const QByteArray text = file.readAll();
        motion = MRParseMotionPath(std::string_view(text.constData(), size_t(text.size())), &error);
    }
    if (!motion) {
        mirelo::UserInteraction::current().runAlert(
            {"The motion path cannot be used", error, {"OK"}});
        return false;
    }
    clip->enableMotion();
    // The clip's own position and size are taken once, so each point is measured from the same
    // place and does not build on the one before.
    const _MRPosition p0 = clip->position();
    const _MRSize size = clip->size();
    auto add = [&](double t, _MRPosition p) {
        clip->setKeyframeAtTime(t);
        // Relies on setKeyframeAtTime putting the new keyframe at the end of the list; if it were
        // sorted in, the values would go to another keyframe.
        MRKeyframe* k = clip->keyframeAtIndex(clip->keyframeCount() - 1);
        k->setPosition(p);
        k->setSize(size);
    };
    // The origin keyframe keeps the clip's depth like the others.
    add(clip->startPt(), p0);
    for (size_t n = 0; n < motion->points.size(); ++n) {
        const MRMotionPathPoint& q = motion->points[n];
        const float dx = q.x - motion->origin.x, dy = q.y - motion->origin.y;
        // The first point comes one sample after the start: for a clip at 10 and half a second per
        // sample it falls at 10.5 and the next at 11.
        add(clip->startPt() + double(n + 1) * motion->secondsPerSample,
            {pixels(double(p0.x) + double(pixels(dx))), pixels(double(p0.y) + double(pixels(dy))),
             p0.z});
    }
    get(true);
    return true;
}

// --- the panel ---

void MRInspector::disableAllControls() {
    // Puts the panel back to its empty state, which enableControls needs before it stacks the
    // groups for a clip. The native-size button and the warning are not in mControls, so they are
    // hidden separately.
    for (QWidget* w : mControls) w->setEnabled(false);
    mO.mNormalSize->hide();
    mO.mTransitionWarning->hide();
    // The groups outlive every panel: they are taken out, never deleted with it.
    for (QWidget* group : mO.groups) {
        group->hide();
        // Giving a widget a new parent hides it, so addIt has to show the group again when it is
        // next used.
        group->setParent(mGroupStore);
    }
    mPlaced.clear();
    mDocumentView->resize(kMRInspectorPanelWidth, kEmptyPanelHeight);
    // addIt stacks from this counter, so the next panel starts at the top again.
    mHeightCounter = 0;
}

// Places a group below those already added: after one 40 high and one 100 high, the next starts at
// 140. The order of the calls is therefore the order on screen, and allAdded reuses it for the Tab
// key.
void MRInspector::addIt(MRInspectorGroup g) {
    QWidget* group = mO.group(g);
    group->setParent(mDocumentView);
    group->move(0, mHeightCounter);
    group->show();
    mHeightCounter += group->height();
    mPlaced.push_back(g);
}

// Called once the last group is placed, because the counter then holds the full height. With no
// group placed the document shrinks to nothing.
void MRInspector::allAdded() {
    mDocumentView->resize(kMRInspectorPanelWidth, mHeightCounter);
    // Tab moves through the controls in the order the groups are stacked.
    QWidget* previous = nullptr;
    for (MRInspectorGroup g : mPlaced)
        for (QWidget* w : mO.group(g)->findChildren<QWidget*>()) {
            // Only direct children of a group take part, so the inner widgets of a compound
            // control do not get a Tab stop of their own from this loop.
            if (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != mO.group(g)) continue;
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    mScrollView->viewport()->update();
}

// Rebuilds the panel for the clip's kind: it clears everything, then for each group that applies
// enables its controls and places it. It changes which controls are offered and not their values,
// so get calls fill first. The sequence of the blocks sets the layout from top to bottom.
void MRInspector::enableControls(MRClip& clip) {
    disableAllControls();
    MRInspectorOutlets& o = mO;
    const int16_t k = clip.type();
    const bool filters = filterLayer();
    const bool title = k == MRClipTypeBigStill && clip.isTitleEditorInUse();
    auto enable = [](std::initializer_list<QWidget*> controls) {
        for (QWidget* w : controls) w->setEnabled(true);
    };

    addIt(G::ClipType);
    if (isOneOf(k, {0, 6, 2, 3, 7})) {
        enable({o.mPositionXField, o.mPositionYField, o.mPositionZField, o.mRotationPhiField,
                o.mRotationPsiField, o.mRotationThetaField, o.mSizeHField, o.mSizeWField,
                o.mAltCoordSysCheckBox, o.mFullSize, o.mTitleSize, o.mHalfTitleSize});
        // disableAllControls has hidden this button, so it needs to be made visible again for the
        // kinds that use it.
        o.mNormalSize->setVisible(isOneOf(k, {0, 2}));
        o.mFullSize->setVisible(isOneOf(k, {0, 2, 3, 6}));
        o.mTitleSize->setVisible(title);
        o.mHalfTitleSize->setVisible(title);
        addIt(G::Geometry);
    }
    if (isOneOf(k, {0, 6, 2, 3, 1, 7})) {
        enable({o.mMotionCheckBox, o.mKeyframePopUp, o.mKeyframeActionMenu, o.mKeyframePlus,
                o.mKeyframeMinus, o.mSortKeyframes});
        addIt(G::Motion);
    }
    // The same group serves two purposes: one set of kinds gets the duration steppers, another the
    // rate controls, and the half that is not used stays disabled.
    if (isOneOf(k, {2, 3, 7})) {
        enable({o.mDurationSFField, o.mDurationSStepper, o.mDurationFStepper});
        addIt(G::Duration);
    } else if (isOneOf(k, {0, 6, 1})) {
        enable({o.mRateField, o.mRateSlider});
        addIt(G::Duration);
    }
    if (filters && isOneOf(k, {0, 6, 2, 4})) {
        enable({o.mMaskImageView, o.mMaskSetButton, o.mMaskDeleteButton, o.mMaskOffsetField});
        addIt(G::Mask);
    }
    if (isOneOf(k, {0, 6, 2, 3, 7})) {
        enable({o.mOpacityField, o.mOpacitySlider});
        addIt(G::Opacity);
    }
    if (k == MRClipTypeAudio) {
        enable({o.mVolumeField, o.mVolumeSlider});
        addIt(G::Volume);
    }
    if (isOneOf(k, {0, 6, 2, 4})) {
        enable({o.mTransitionTypePopUp, o.mTransitionOptionPopUp, o.mTransitionDurationField,
                o.mTransitionDurationSlider});
        // The "None" entry has to be settled first, since the warning test looks for it to tell a
        // chosen transition from none.
        noneItemRule(k);
        updateTransitionWarning(clip);
        addIt(G::Transition);
    }
    if (filters && isOneOf(k, {0, 6, 2, 4})) {
        enable({o.mHueField, o.mHueSlider, o.mSaturationField, o.mSaturationSlider,
                o.mBrightnessField, o.mBrightnessSlider, o.mContrastField, o.mContrastSlider,
                o.mSharpnessField, o.mSharpnessSlider, o.mResetButton});
        addIt(G::Filters);
    }
    // A title clip with an effect and a container clip get none of these three groups;
    // titleEffectAction calls this method again so that a new effect is taken into account.
    if (isOneOf(k, {0, 6, 2}) ||
        (k == MRClipTypeBigStill && !titleWithEffect(clip) && !clip.isContainerClip())) {
        enable({o.mCropLeftField, o.mCropRightField, o.mCropBottomField, o.mCropTopField,
                o.mTransformM1Field, o.mTransformM2Field, o.mTransformM3Field, o.mTransformM4Field,
                o.mSubdivideEnabledCheckBox, o.mSubdivideRowsField, o.mSubdivideColsField,
                o.mSubdivideDField});
        addIt(G::Crop);
        addIt(G::Corners);
        addIt(G::Subdivide);
    }
    if (isOneOf(k, {0, 6, 2, 4})) {
        enable({o.mSpecialEffectPopUp});
        addIt(G::SpecialEffect);
    }
    if (filters && isOneOf(k, {0, 6, 2, 4})) {
        enable({o.mKeyingColorWell, o.mKeyingEnabledCheckBox, o.mKeyingToleranceField,
                o.mKeyingToleranceSlider});
        addIt(G::Keying);
    }
    if (title) {
        enable({o.mTitleEffectStateSlider, o.mTitleEffectStateField, o.mTitleEffectPopUp,
                o.mDepthTestDisabledCheckBox});
        addIt(G::TitleEffect);
        addIt(G::DepthTest);
    }
    if (isOneOf(k, {0, 6, 2, 7}) || (k == MRClipTypeBigStill && !title)) {
        enable({o.mSet3DModelButton, o.mDelete3DModelButton, o.mScale3DModelField, o.mSizeWField,
                o.mSizeHField});
        addIt(G::Model3D);
    }
    if (k == MRClipTypeComposition) {
        enable({o.mCompositionPopUp, o.mCompositionCheckBox});
        addIt(G::Composition);
    }
    // Has to come last, when the stack is complete and its height is known.
    allAdded();
}

// The transition list has "None" first for every kind but the legacy transition clip.
void MRInspector::noneItemRule(int16_t kind) {
    QComboBox* p = mO.mTransitionTypePopUp;
    // The selection is read before the list changes, as removing the first entry would shift it.
    const int selected = p->currentIndex();
    const bool hadNone = p->count() > 0 && p->itemText(0) == "None";
    if (hadNone) p->removeItem(0);
    // With "None" at the top, index 3 is the third kind and becomes 2; putting "None" back returns
    // it to 3. An empty selection of -1 becomes -2 and then -1 again, so it stays empty.
    const int typeIndex = hadNone ? selected - 1 : selected;  // index among the kinds
    if (kind != MRClipTypeTransition) {
        p->insertItem(0, "None");
        p->setCurrentIndex(hadNone && selected == 0 ? 0 : typeIndex + 1);
    } else {
        // A legacy transition clip has no "None" to fall back on, so it gets the first kind.
        p->setCurrentIndex(std::max(typeIndex, 0));
    }
}

void MRInspector::updateTransitionWarning(const MRClip& clip) {
    const int16_t k = clip.type();
    bool show = false;
    // A still picture has no end of media, so its tail never lacks frames.
    if (k == MRClipTypeVideo || k == MRClipTypeScreenMovie) {
        QComboBox* p = mO.mTransitionTypePopUp;
        // Index 0 means no transition only while "None" is the first entry, so both are tested.
        const bool chosen = p->currentIndex() > 0 && p->itemText(0) == "None";
        const double length = mediaLength(clip);
        // A negative out point stands for the end of the media.
        const double out = clip.outPt() < 0 ? length : clip.outPt();
        // With 10 seconds of media, an out point of 9.5 leaves half a second and shows the
        // warning; 9 leaves the full second and does not.
        show = chosen && out > length - 1.0;
    }
    mO.mTransitionWarning->setVisible(show);
}

void MRInspector::warning() {
    mirelo::UserInteraction::current().runAlert(
        {"Transition setup invalid", "Surplus frames (1 sec) at tail necessary.", {"OK"}});
}

// --- filling ---

void MRInspector::get(bool keepPanel) {
    // A counter and not a flag, so that quiet sections can nest; each way out of this method has
    // to lower it again, or the controls would stop writing.
    ++mQuiet;
    auto clip = selectedClip();
    if (!clip) {
        disableAllControls();
        allAdded();
        --mQuiet;
        return;
    }
    const double t = canvasTime();
    MRKeyframe* kf = clip->keyframeAtTime(t);
    // The values go in before the rebuild, because enableControls judges the transition popup by
    // the selection made here.
    fill(*clip, t, kf);
    if (!keepPanel) {
        // The rebuild takes every control away for a moment, and the keyboard would move to
        // whichever control comes next, scrolling the panel to it: the panel stays where the
        // user is working, and the control they used keeps the keyboard.
        QWidget* focused = focusWidget();
        // Focus outside the stacked groups is not at risk from the rebuild and is left alone.
        if (focused && !mDocumentView->isAncestorOf(focused)) focused = nullptr;
        // The rebuild resizes the document, which can move the scroll bar, so its place is noted
        // before and put back after.
        const int scrolled = mScrollView->verticalScrollBar()->value();
        enableControls(*clip);
        mScrollView->verticalScrollBar()->setValue(scrolled);
        // The control may belong to a group that the new panel does not show; the focus is not
        // forced onto it then.
        if (focused && focused->isEnabled() && focused->isVisible()) focused->setFocus();
    } else {
        mO.mTransitionWarning->hide();
        // Runs before the warning is worked out, for the same reason as in the full rebuild.
        noneItemRule(clip->type());
        updateTransitionWarning(*clip);
    }
    // Comes after the rebuild, which enables this menu for kinds that animate; the menu stays on
    // only when there is a keyframe at the canvas time.
    mO.mKeyframeActionMenu->setEnabled(kf != nullptr);
    fillComposition(*clip);
    --mQuiet;
}

// Puts the clip's values into the controls, reading those that can be keyframed at time t and the
// others from the clip as a whole. kf is the keyframe at that time, or null, and serves to mark it
// in the popup. The caller must have raised mQuiet, because the sliders and steppers signal each
// change.
void MRInspector::fill(MRClip& clip, double t, MRKeyframe* kf) {
    MRInspectorOutlets& o = mO;
    // Opacity is a fraction in the clip and a percentage in the panel: 0.5 shows as 50, and write
    // divides by 100 again.
    const int opacity = int(std::lround(double(clip.opacity(t)) * 100.0));
    o.mOpacityField->setIntValue(opacity);
    o.mOpacitySlider->setValue(opacity);
    const _MRPosition p = clip.position(t);
    o.mPositionXField->setIntValue(p.x);
    o.mPositionYField->setIntValue(p.y);
    o.mPositionZField->setIntValue(p.z);
    const _MRSize s = clip.size(t);
    o.mSizeWField->setIntValue(s.width);
    o.mSizeHField->setIntValue(s.height);
    // The fields show whole degrees of values that may have fractions. An angle of 12.7 shows as
    // 12 but stays 12.7 while another angle is edited, since set writes just the part that was
    // changed.
    const _MRRotation r = clip.rotation(t);
    o.mRotationPhiField->setIntValue(int64_t(std::trunc(r.phi)));
    o.mRotationThetaField->setIntValue(int64_t(std::trunc(r.theta)));
    o.mRotationPsiField->setIntValue(int64_t(std::trunc(r.psi)));
    o.mClipTypeField->setText(QString::fromStdString(MRTimelineController::clipTypeString(&clip)));
    o.mAltCoordSysCheckBox->setChecked(clip.altCoordSys());
    o.mMotionCheckBox->setChecked(clip.isMotionEnabled());

    o.mKeyframePopUp->clear();
    o.mKeyframePopUp->addItem("-");
    const auto& keyframes = clip.p_keyframeArray();
    for (size_t n = 0; n < keyframes.size(); ++n) {
        o.mKeyframePopUp->addItem(
            QString("%1         %2")
                .arg(n + 1)
                .arg(QString::fromStdString(timecodeString(keyframes[n]->time()))));
        // Compared by identity and not by time. The index moves off "-" once, so a later match
        // cannot replace the first; with no keyframe at this time "-" stays chosen.
        if (keyframes[n].get() == kf && o.mKeyframePopUp->currentIndex() == 0)
            o.mKeyframePopUp->setCurrentIndex(int(n) + 1);
    }

    if (filterLayer()) {
        const QImage mask =
            clip.maskImagePath().empty() ? MRNamedImage("MissingThn") : clip.maskThumbnail();
        o.mMaskImageView->setPixmap(QPixmap::fromImage(mask));
        for (QWidget* w : {(QWidget*)o.mMaskSetButton, (QWidget*)o.mMaskDeleteButton,
                           (QWidget*)o.mMaskImageView})
            w->setEnabled(true);
        o.mMaskOffsetField->setIntValue(clip.maskOffset(t));
    } else {
        for (QWidget* w : {(QWidget*)o.mMaskSetButton, (QWidget*)o.mMaskDeleteButton,
                           (QWidget*)o.mMaskImageView})
            w->setEnabled(false);
    }
    fillTransitionPopUp(clip);

    const int32_t volume = clip.volume(t);
    o.mVolumeField->setIntValue(volume);
    o.mVolumeSlider->setValue(volume);
    // A rate of 1.5 shows as 150; write turns it back into a factor.
    const int rate = int(std::lround(clip.rate() * 100.0));
    o.mRateField->setIntValue(rate);
    o.mRateSlider->setValue(rate);
    const float fps = MRServices::prefs().fps();
    const auto [S, F] = secondsAndFrames(clip.stillImageDuration(), fps);
    o.mDurationSFField->setText(QString::asprintf("%02d:%02d", S, F));
    // The limit is set before the value, as the stepper would otherwise hold the new value to the
    // old limit. At 25 frames per second the last frame is 24, at 29.97 it is 29.
    o.mDurationFStepper->setMaximum(std::max(0, int(std::ceil(fps)) - 1));
    o.mDurationSStepper->setValue(S);
    o.mDurationFStepper->setValue(F);

    if (filterLayer()) {
        const _MRFilters f = clip.filters(t);
        // The order of values and controls has to agree row by row, and with the parts bound in
        // connectControls.
        const int32_t values[5] = {f.hue, f.saturation, f.brightness, f.contrast, f.sharpness};
        QWidget* controls[5][2] = {{o.mHueField, o.mHueSlider},
                                   {o.mSaturationField, o.mSaturationSlider},
                                   {o.mBrightnessField, o.mBrightnessSlider},
                                   {o.mContrastField, o.mContrastSlider},
                                   {o.mSharpnessField, o.mSharpnessSlider}};
        for (int i = 0; i < 5; ++i) {
            setInt(controls[i][0], values[i]);
            setInt(controls[i][1], values[i]);
        }
    }
    const _MRCrop c = clip.crop(t);
    o.mCropLeftField->setIntValue(int64_t(std::trunc(c.cropLeft)));
    o.mCropRightField->setIntValue(int64_t(std::trunc(c.cropRight)));
    o.mCropBottomField->setIntValue(int64_t(std::trunc(c.cropBottom)));
    o.mCropTopField->setIntValue(int64_t(std::trunc(c.cropTop)));
    const _MR4Corners m = clip.fourCorners();
    o.mTransformM1Field->setIntValue(m.m1);
    o.mTransformM2Field->setIntValue(m.m2);
    o.mTransformM3Field->setIntValue(m.m3);
    o.mTransformM4Field->setIntValue(m.m4);
    o.mKeyingEnabledCheckBox->setChecked(clip.isKeyingEnabled());
    o.mKeyingColorWell->setColor(clip.keyingColor());
    // The slider is held at 100, while the field shows the stored number as it is.
    o.mKeyingToleranceSlider->setValue(int(std::min<uint32_t>(clip.keyingTolerance(), 100)));
    o.mKeyingToleranceField->setIntValue(clip.keyingTolerance());
    o.mSubdivideEnabledCheckBox->setChecked(clip.subdivide().enabled == 1);
    // Rows, columns and d are taken at the canvas time, but the switch above comes from the clip
    // itself.
    const _MRSubdivide sub = clip.subdivide(t);
    o.mSubdivideRowsField->setIntValue(sub.rows);
    o.mSubdivideColsField->setIntValue(sub.cols);
    o.mSubdivideDField->setIntValue(sub.d);
    // An effect number outside the list selects nothing instead of a wrong entry, and write leaves
    // the clip's effect alone while nothing is selected.
    o.mTitleEffectPopUp->setCurrentIndex(
        clip.titleEffect() < uint32_t(o.mTitleEffectPopUp->count()) ? int(clip.titleEffect()) : -1);
    const uint32_t state = clip.titleEffectState(t);
    o.mTitleEffectStateSlider->setValue(int(std::min<uint32_t>(state, 100)));
    o.mTitleEffectStateField->setIntValue(state);
    o.mDepthTestDisabledCheckBox->setChecked(clip.depthTestDisabled());
    // Handled like the title effect: a number beyond the list shows as no choice, which write does
    // not store.
    o.mSpecialEffectPopUp->setCurrentIndex(
        clip.specialEffect() < uint32_t(o.mSpecialEffectPopUp->count()) ? int(clip.specialEffect())
                                                                        : -1);
    o.mScale3DModelField->setIntValue(clip.scale3DModel(t));

    o.mChildClipsPopUp->clear();
    for (int32_t i = 0; i < clip.childClipCount(); ++i)
        if (auto child = clip.childClipAtIndex(i))
            o.mChildClipsPopUp->addItem(
                QString("# %1               [%2]").arg(i + 1).arg(kindName(*child)));
    if (clip.childClipCount() > 0) {
        const uint32_t index = clip.selectedChildClipIndex();
        o.mChildClipsPopUp->setCurrentIndex(
            index < uint32_t(o.mChildClipsPopUp->count()) ? int(index) : -1);
    }
}

// Turns the stored transition number into a popup index. A legacy transition clip has no "None"
// entry, so type 5 is index 3. For the other kinds type 0 is "None" at index 0, and type 5 is
// index 4. write does the reverse, and the two have to be changed together.
void MRInspector::fillTransitionPopUp(const MRClip& clip) {
    QComboBox* p = mO.mTransitionTypePopUp;
    const int16_t k = clip.type();
    // Taken out and put in again, so the list holds "None" once however often it is filled.
    if (p->count() > 0 && p->itemText(0) == "None") p->removeItem(0);
    if (k != MRClipTypeTransition) p->insertItem(0, "None");
    const int n = int(clip.transition().type);
    auto select = [p](int index) { p->setCurrentIndex(index < p->count() ? index : -1); };
    if (k == MRClipTypeTransition) {
        select(std::max(n - 2, 0));
        p->setEnabled(true);
    } else if (isOneOf(k, {0, 6, 2})) {
        // Type 0 is treated apart, as subtracting one would leave nothing selected.
        select(n == 0 ? 0 : n - 1);
        p->setEnabled(true);
    } else {
        select(0);
        p->setEnabled(false);
    }
}

void MRInspector::fillComposition(const MRClip& clip) {
    QComboBox* p = mO.mCompositionPopUp;
    p->clear();
    QStringList names;
    for (const auto& [name, on] : clip.composition()) names << QString::fromStdString(name);
    // The map's own order depends on case; this sort ignores case and, being stable, keeps the
    // map's order for names that differ in case alone.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    p->addItems(names);
    // Covers a clip without switches, where the box would otherwise keep the state of the clip
    // shown before.
    mO.mCompositionCheckBox->setChecked(false);
    if (!names.isEmpty()) {
        p->setCurrentIndex(0);
        // The box has to show the state of the name that is selected, and after each fill that is
        // the first one.
        auto it = clip.composition().find(names.front().toStdString());
        mO.mCompositionCheckBox->setChecked(it != clip.composition().end() && it->second);
    }
}

// --- writing ---

void MRInspector::copyToTwin(QObject* sender) {
    const int tag = MRControlTag(sender);
    auto it = mTwins.find(tag);
    if (it == mTwins.end()) return;
    // Setting the twin makes it signal a change of its own, which would come back through set as a
    // second edit.
    ++mQuiet;
    QWidget* twin = it->second;
    if (tag == 401 || tag == 402) {
        // The field shows both steppers together, so it is written from both whichever of them
        // moved.
        mO.mDurationSFField->setText(QString::asprintf("%02d:%02d", mO.mDurationSStepper->value(),
                                                       mO.mDurationFStepper->value()));
    } else if (tag == 19) {
        // The slider counts tenths of a second, so step 13 shows as 1.3.
        const double seconds = std::round(double(mO.mTransitionDurationSlider->value())) / 10.0;
        mO.mTransitionDurationField->setText(QString::asprintf("%.1f", seconds));
    } else if (auto* f = qobject_cast<MRIntField*>(sender)) {
        setInt(twin, f->intValue());
    } else if (auto* s = qobject_cast<QSlider*>(sender)) {
        setInt(twin, s->value());
    }
    --mQuiet;
}

// Handles one edit: with a sender it writes that control's property to the clip and to the
// keyframe at the canvas time, if there is one. Without a sender it fills that keyframe from the
// panel and leaves the clip's own values alone; keyframePlus uses it this way.
void MRInspector::set(QObject* sender) {
    auto clip = selectedClip();
    // The twin must be updated before write runs, because write reads one fixed control of each
    // pair: opacity comes from the field, for example, and the keying tolerance from the slider.
    // It also comes before the test for a clip, so the pair agrees even when nothing is selected.
    if (sender) copyToTwin(sender);
    if (!clip) return;
    const double t = canvasTime();
    MRKeyframe* kf = clip->keyframeAtTime(t);
    if (sender) {
        // Only what the control edits is written: values it did not touch keep their full
        // precision.
        auto it = mBindings.find(sender);
        // A control with no binding, such as the transition duration slider, ends here without
        // changing the clip.
        if (it != mBindings.end()) write(it->second.prop, it->second.part, *clip, kf, true);
    } else if (kf) {
        // A new keyframe takes every keyframed value the panel shows.
        for (Prop p : {Prop::Opacity, Prop::Position, Prop::Size, Prop::Rotation, Prop::Volume,
                       Prop::MaskOffset, Prop::Filters, Prop::Crop, Prop::Subdivide,
                       Prop::TitleEffectState, Prop::Scale3D})
            write(p, -1, *clip, kf, false);
    }
    refreshCanvas();
}

// Stores one property from the panel. part picks the component, or all of them when negative; kf
// may be null; toClip false restricts the write to the keyframe. Properties that can be keyframed
// go through keyed, which gets the getters and setters of clip and keyframe and a function that
// alters the value. The remaining ones belong to the clip and are skipped when toClip is false.
void MRInspector::write(Prop prop, int part, MRClip& clip, MRKeyframe* kf, bool toClip) {
    MRInspectorOutlets& o = mO;
    const int16_t k = clip.type();
    auto want = [part](int i) { return part < 0 || part == i; };
    switch (prop) {
        case Prop::Opacity: {
            // Out of range values are ignored by clip and keyframe alike.
            const float v = float(o.mOpacityField->intValue()) / 100.0f;
            keyed(clip, kf, toClip, &MRClip::opacity, &MRClip::setOpacity, &MRKeyframe::opacity,
                  &MRKeyframe::setOpacity, [v](float& x) { x = v; });
            break;
        }
        case Prop::Position: {
            const int32_t x = o.mPositionXField->clampedValue(),
                          y = o.mPositionYField->clampedValue(),
                          z = o.mPositionZField->clampedValue();
            keyed(clip, kf, toClip, &MRClip::position, &MRClip::setPosition, &MRKeyframe::position,
                  &MRKeyframe::setPosition, [&](_MRPosition& p) {
                      // The other components keep what is in the value passed in, which is how an
                      // edit of x avoids rewriting y and z with the panel's numbers.
                      if (want(0)) p.x = x;
                      if (want(1)) p.y = y;
                      if (want(2)) p.z = z;
                  });
            break;
        }
        case Prop::Size: {
            const int32_t w = o.mSizeWField->clampedValue(), h = o.mSizeHField->clampedValue();
            keyed(clip, kf, toClip, &MRClip::size, &MRClip::setSize, &MRKeyframe::size,
                  &MRKeyframe::setSize, [&](_MRSize& s) {
                      if (want(0)) s.width = w;
                      if (want(1)) s.height = h;
                  });
            break;
        }
        case Prop::Rotation: {
            const float phi = float(o.mRotationPhiField->clampedValue()),
                        theta = float(o.mRotationThetaField->clampedValue()),
                        psi = float(o.mRotationPsiField->clampedValue());
            keyed(clip, kf, toClip, &MRClip::rotation, &MRClip::setRotation, &MRKeyframe::rotation,
                  &MRKeyframe::setRotation, [&](_MRRotation& r) {
                      if (want(0)) r.phi = phi;
                      if (want(1)) r.theta = theta;
                      if (want(2)) r.psi = psi;
                  });
            break;
        }
        case Prop::AltCoordSys:
            if (toClip) clip.setAltCoordSys(o.mAltCoordSysCheckBox->isChecked());
            break;
        case Prop::Transition: {
            if (!toClip) break;
            const int i = o.mTransitionTypePopUp->currentIndex();
            _MRTransition tr;  // the option is always 0
            if (k == MRClipTypeTransition) {
                // With nothing selected the clip keeps its transition, since there is no number to
                // store.
                if (i < 0) break;
                // The reverse of fillTransitionPopUp: index 3 becomes type 5 for a legacy
                // transition clip.
                tr.type = uint32_t(i + 2);
            } else if (isOneOf(k, {0, 6, 2})) {
                // "None" and an empty selection both store 0. Otherwise the index is one higher
                // than in the legacy list because of "None", so index 4 becomes type 5.
                tr.type = i <= 0 ? 0 : uint32_t(i + 1);
            } else {
                break;
            }
            clip.setTransition(tr);
            // Whether the tail is long enough matters only once a transition is chosen, so the
            // warning follows the new choice.
            updateTransitionWarning(clip);
            break;
        }
        case Prop::Volume: {
            const int32_t v = o.mVolumeField->clampedValue();
            keyed(clip, kf, toClip, &MRClip::storedVolume, &MRClip::setVolume, &MRKeyframe::volume,
                  &MRKeyframe::setVolume, [v](int32_t& x) { x = v; });
            break;
        }
        case Prop::MaskOffset: {
            if (!filterLayer()) break;  // the field still shows another clip's value
            const uint32_t v = uint32_t(o.mMaskOffsetField->clampedValue());
            keyed(clip, kf, toClip, &MRClip::maskOffset, &MRClip::setMaskOffset,
                  &MRKeyframe::maskOffset, &MRKeyframe::setMaskOffset, [v](uint32_t& x) { x = v; });
            break;
        }
        case Prop::Rate:
            if (!toClip || !isOneOf(k, {0, 6, 1})) break;
            // The clip turns a magnitude outside 0.1 .. 10 into 1.
            clip.setRate(double(float(o.mRateField->intValue()) / 100.0f));
            post("NeedRefreshedTimeline", this);
            post("NeedSizeToFitTimeline", this);
            break;
        case Prop::StillDuration: {
            if (!toClip || !isOneOf(k, {2, 3, 7})) break;
            const float fps = MRServices::prefs().fps();
            // 2 seconds and 5 frames at 25 frames per second make 2 + 5 / 25 = 2.2 seconds.
            const float d =
                float(o.mDurationSStepper->value()) + float(o.mDurationFStepper->value()) / fps;
            // The change to the clip has to stay between this post and the next one, so that
            // listeners hear of it before and after the new duration is set.
            post("TakeSnapshotNotif", this);
            clip.setStillImageDuration(double(d));
            post("CheckSnapshotNotif", this);
            post("NeedRefreshedTimeline", this);
            post("NeedSizeToFitTimeline", this);
            break;
        }
        case Prop::Filters: {
            if (!filterLayer()) break;  // the fields still show another clip's values
            // All five fields are read, but the function below stores just the part that was
            // edited, or all five for a new keyframe.
            const int32_t v[5] = {o.mHueField->clampedValue(), o.mSaturationField->clampedValue(),
                                  o.mBrightnessField->clampedValue(),
                                  o.mContrastField->clampedValue(),
                                  o.mSharpnessField->clampedValue()};
            keyed(clip, kf, toClip, &MRClip::filters, &MRClip::setFilters, &MRKeyframe::filters,
                  &MRKeyframe::setFilters, [&](_MRFilters& f) {
                      // The order matches the array of values above and the part numbers given in
                      // connectControls; a change in one place needs the same change in the
                      // others.
                      int32_t* parts[5] = {&f.hue, &f.saturation, &f.brightness, &f.contrast,
                                           &f.sharpness};
                      for (int i = 0; i < 5; ++i)
                          if (want(i)) *parts[i] = v[i];
                  });
            break;
        }
        case Prop::Crop: {
            // Typed as they are: the clip holds each side within 0 .. 100.
            const float v[4] = {
                float(o.mCropLeftField->intValue()), float(o.mCropRightField->intValue()),
                float(o.mCropBottomField->intValue()), float(o.mCropTopField->intValue())};
            keyed(clip, kf, toClip, &MRClip::crop, &MRClip::setCrop, &MRKeyframe::crop,
                  &MRKeyframe::setCrop, [&](_MRCrop& c) {
                      float* parts[4] = {&c.cropLeft, &c.cropRight, &c.cropBottom, &c.cropTop};
                      for (int i = 0; i < 4; ++i)
                          if (want(i)) *parts[i] = v[i];
                  });
            break;
        }
        case Prop::Corners: {
            if (!toClip) break;
            // Starts from the clip's present corners, so the ones not edited keep their values.
            _MR4Corners m = clip.fourCorners();
            MRIntField* fields[4] = {o.mTransformM1Field, o.mTransformM2Field, o.mTransformM3Field,
                                     o.mTransformM4Field};
            int32_t* parts[4] = {&m.m1, &m.m2, &m.m3, &m.m4};
            for (int i = 0; i < 4; ++i)
                if (want(i)) *parts[i] = fields[i]->clampedValue();
            clip.setFourCorners(m);
            break;
        }
        case Prop::Keying:
            if (!toClip) break;
            // The parts are kept apart so that choosing a colour or a tolerance does not also
            // rewrite the switch.
            if (want(0)) {
                if (o.mKeyingEnabledCheckBox->isChecked())
                    clip.enableKeying();
                else
                    clip.disableKeying();
            }
            if (want(1)) clip.setKeyingColor(o.mKeyingColorWell->color());
            // Read from the slider; a number typed in the field has already been copied there by
            // copyToTwin.
            if (want(2)) clip.setKeyingTolerance(uint32_t(o.mKeyingToleranceSlider->value()));
            break;
        case Prop::Subdivide: {
            const uint8_t on = o.mSubdivideEnabledCheckBox->isChecked() ? 1 : 0;
            const uint32_t rows = uint32_t(o.mSubdivideRowsField->clampedValue()),
                           cols = uint32_t(o.mSubdivideColsField->clampedValue()),
                           d = uint32_t(o.mSubdivideDField->clampedValue());
            // values false limits the change to the switch, so the clip can be treated differently
            // from the keyframe.
            auto apply = [&](_MRSubdivide& s, bool values) {
                if (want(0)) s.enabled = on;
                if (!values) return;
                if (want(1)) s.rows = rows;
                if (want(2)) s.cols = cols;
                if (want(3)) s.d = d;
            };
            // The switch is the clip's alone; while motion is on its rows, columns and d stay.
            if (toClip) {
                // With motion on, a new row count goes to the keyframe at the canvas time and not
                // to the clip; if there is no keyframe there, it is not stored.
                _MRSubdivide s = clip.subdivide();
                apply(s, !clip.isMotionEnabled());
                clip.setSubdivide(s);
            }
            if (kf) {
                _MRSubdivide s = kf->subdivide();
                // A keyframe takes rows, columns and d whether motion is on or off.
                apply(s, true);
                kf->setSubdivide(s);
            }
            break;
        }
        case Prop::TitleEffect:
            if (toClip && o.mTitleEffectPopUp->currentIndex() >= 0)
                clip.setTitleEffect(uint32_t(o.mTitleEffectPopUp->currentIndex()));
            break;
        case Prop::TitleEffectState: {
            // Taken from the slider, which copyToTwin has set to match a number typed in the
            // field.
            const uint32_t v = uint32_t(o.mTitleEffectStateSlider->value());
            keyed(clip, kf, toClip, &MRClip::titleEffectState, &MRClip::setTitleEffectState,
                  &MRKeyframe::titleEffectState, &MRKeyframe::setTitleEffectState,
                  [v](uint32_t& x) { x = v; });
            break;
        }
        case Prop::DepthTest:
            if (!toClip) break;
            if (o.mDepthTestDisabledCheckBox->isChecked())
                clip.disableDepthTest();
            else
                clip.enableDepthTest();
            break;
        case Prop::SpecialEffect:
            if (toClip && o.mSpecialEffectPopUp->currentIndex() >= 0)
                clip.setSpecialEffect(uint32_t(o.mSpecialEffectPopUp->currentIndex()));
            break;
        case Prop::ChildIndex:
            // An empty list chooses nothing.
            if (toClip && o.mChildClipsPopUp->currentIndex() >= 0)
                clip.setSelectedChildClipIndex(uint32_t(o.mChildClipsPopUp->currentIndex()));
            break;
        case Prop::Scale3D: {
            const int32_t v = o.mScale3DModelField->clampedValue();
            keyed(clip, kf, toClip, &MRClip::scale3DModel, &MRClip::setScale3DModel,
                  &MRKeyframe::scale3DModel, &MRKeyframe::setScale3DModel,
                  [v](int32_t& x) { x = v; });
            break;
        }
        case Prop::CompositionSwitch: {
            const QString name = o.mCompositionPopUp->currentText();
            // A clip without switches leaves the popup empty, and writing then would create an
            // entry with an empty name.
            if (toClip && !name.isEmpty())
                clip.composition()[name.toStdString()] = o.mCompositionCheckBox->isChecked();
            break;
        }
    }
}

void MRInspector::titleEffectAction(QObject* sender) {
    auto clip = selectedClip();
    if (!clip) {
        // With no clip to edit, the panel is emptied instead of keeping controls that act on
        // nothing.
        disableAllControls();
        return;
    }
    set(sender);
    // The crop, corners and subdivide groups follow the new effect at once.
    enableControls(*clip);
}

// --- window ---

void MRInspector::showHide() {
    if (isVisible()) {
        hide();
    } else {
        show();
        raise();
    }
}

void MRInspector::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveGeometrySetting();
}

void MRInspector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    saveGeometrySetting();
}

void MRInspector::closeEvent(QCloseEvent* event) {
    // The window still counts as visible while its close event is handled, so the test in
    // saveGeometrySetting passes and the last geometry is stored.
    saveGeometrySetting();
    QWidget::closeEvent(event);
}

void MRInspector::saveGeometrySetting() const {
    // Calls before the stored geometry has been read back, or while the window is hidden, must not
    // overwrite what the user last left on screen.
    if (!mGeometryRestored || !isVisible()) return;
    mirelo::settings::open()->setValue(kGeometryKey, saveGeometry());
}
