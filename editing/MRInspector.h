#pragma once
// The inspector window ("Inspector"): the edited clip's properties at the canvas time in one
// scrolling panel of groups, only those that suit the clip's kind, and the edits written back
// into the clip (its static value while motion is off, the keyframe lying exactly at the
// canvas time when there is one).
//
// get(keepPanel) fills every control from the clip (and rebuilds the panel unless asked to
// keep it); set(sender) copies the sender's value to its twin and writes the one property the
// sender edits. With no sender (the keyframe-adding command) every keyframed value of the
// panel goes into the keyframe at the canvas time.

#include <QWidget>

#include <memory>
#include <unordered_map>
#include <vector>

#include "editing/MRInspectorPanel.h"
#include "editing/MRPresetPanels.h"
#include "model/MRServices.h"
#include "model/MRTypes.h"

class MRClip;
class MRKeyframe;
class QComboBox;
class QScrollArea;

class MRInspector : public QWidget, public MRInspectorService {
    Q_OBJECT
  public:
    // The one inspector, made hidden on first use and installed as the inspector service.
    static MRInspector* sharedInspector();
    static void releaseSharedInspector();  // before the application object goes

    explicit MRInspector(QWidget* parent = nullptr);
    ~MRInspector() override;

    // --- MRInspectorService ---
    // The timeline's single selected clip (which forgets a chosen child clip), else the chosen
    // child while it and its container are still in the tracks.
    std::shared_ptr<MRClip> selectedClip() override;
    void get() override { get(false); }
    // Kept without owning it; a new array (or none) forgets the chosen child clip.
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks) override;
    // Its window, which the shell shows, hides and arranges.
    QWidget* window() override { return this; }
    void showWindow() override {
        show();
        raise();
    }
    void closeWindow() override { hide(); }

    // The Window menu's "Show/Hide Inspector".
    void showHide();

    void get(bool keepPanel);
    void set(QObject* sender);
    void titleEffectAction(QObject* sender);
    void warning();  // the transition warning's alert

    // --- the panel ---
    void disableAllControls();  // empty 285 by 900 panel, every control disabled
    void enableControls(MRClip& clip);
    void addIt(MRInspectorGroup group);
    void allAdded();

    // --- keyframe stepping (the arrow keys) ---
    void previousKeyframe() override;
    void nextKeyframe() override;
    void keyframePopUp(QComboBox* sender);

    // --- keyframe, size and filter commands ---
    // The Action menu on the chosen keyframe: 1 the previous keyframe's values, 2 the next
    // one's, 3 the clip's static values; the keyframe keeps its time and place.
    void keyframeAction(int item);
    void endisableMotion(bool on);
    // Adds a keyframe at the canvas time (or takes the one there) holding the panel's values.
    void keyframePlus();
    void keyframeMinus();  // the chosen keyframe
    void sortKeyframes();
    // Size (and for the movie size the position) by the keyframed rule.
    void fullsize();
    void normalsize();
    void titlesize();
    void doubletitlesize();
    void resetFilters();

    // --- masks (MRInspectorMask.cpp) ---
    // Asks for a TIFF picture and links it into the project's "mk" folder as the clip's mask;
    // the old link goes unless another clip still uses it.
    void setMask();
    void setMask(const std::string& picture);
    void deleteMask();

    // --- child clips of a container and the 3D model (MRInspectorChildClips.cpp) ---
    // Item 3 of the add menu: a still-picture child at the container's chosen index; item 5:
    // a new title child there, which the title editor renders and the inspector then edits.
    void addChildClip(int item);
    void deleteChildClip();         // the child chosen in the child list
    void selectChildClip();         // the inspector then edits the container's chosen child
    void setStartPtForChildClip();  // the chosen child starts at the canvas time
    void loadChildClip();           // the edited clip into the monitor's source viewer
    void set3DModel();              // asks for a ".obj" file
    void delete3DModel();
    // Asks for a TIFF picture and keeps its path in the model's group slot `group` (0 .. 7).
    void gImageFromFileSet(int group);

    // --- animation presets (MRInspectorPresets.cpp) ---
    // The save panel, run modally for a clip with keyframes; Save writes the clip's keyframes
    // as a preset under the name typed (the panel stays open on a refused name or a failure).
    void saveAnimation();
    void SA_save();
    void SA_cancel();
    // The preset panel, run modally: the user's presets, applied to the clip with its options.
    void animationPresets();
    void AP_apply();  // the panel stays open when the preset cannot be used
    void AP_cancel();
    void AP_delete();   // after asking
    void AP_default();  // the options' first states
    void AP_smartScaleClick();
    void AP_smartSizeClick();
    // The two windows, built on first use.
    const MRPresetPanelOutlets& presetPanels();

    // --- motion paths ---
    // Asks for a ".mtr" file and adds its samples to the edited clip as position keyframes
    // (kinds 0, 1, 2, 3, 6, 7). A file that cannot be read changes nothing and says why.
    void animateUsingFile();
    // The same for a file already chosen; false (clip unchanged, message shown) on failure.
    bool animateUsingFile(const std::string& path);

    // The child clip chosen inside a container (held weakly).
    void setSelectedChild(const std::shared_ptr<MRClip>& child) { mSelectedChild = child; }
    std::shared_ptr<MRTracksArray> tracks() const { return mTracks.lock(); }

    const MRInspectorOutlets& outlets() const { return mO; }
    QScrollArea* scrollView() const { return mScrollView; }
    QWidget* documentView() const { return mDocumentView; }
    const std::vector<MRInspectorGroup>& placedGroups() const { return mPlaced; }
    int heightCounter() const { return mHeightCounter; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // What a control edits: a property and, for a compound one, which part (-1: all).
    enum class Prop {
        Opacity,
        Position,
        Size,
        Rotation,
        AltCoordSys,
        Transition,
        Volume,
        MaskOffset,
        Rate,
        StillDuration,
        Filters,
        Crop,
        Corners,
        Keying,
        Subdivide,
        TitleEffect,
        TitleEffectState,
        DepthTest,
        SpecialEffect,
        ChildIndex,
        Scale3D,
        CompositionSwitch,
    };
    struct Binding {
        Prop prop;
        int part = -1;
    };

    void connectControls();
    void bind(QObject* control, Prop prop, int part = -1);
    bool handleKey(int key);
    void stepKeyframe(int direction);
    void applySize(MRClip& clip, _MRSize size, const _MRPosition* position);
    bool maskLinkShared(const MRClip& clip) const;
    void removeMaskFiles(const MRClip& clip);
    void copyToTwin(QObject* sender);
    // Writes one property; statics only when `toClip`, the keyframe when there is one.
    void write(Prop prop, int part, MRClip& clip, MRKeyframe* kf, bool toClip);
    void fill(MRClip& clip, double t, MRKeyframe* kf);
    void fillTransitionPopUp(const MRClip& clip);
    void noneItemRule(int16_t kind);
    void updateTransitionWarning(const MRClip& clip);
    void fillComposition(const MRClip& clip);
    bool childStillInTracks(const MRClip& child) const;
    void fillPresetList();
    void saveGeometrySetting() const;

    MRInspectorOutlets mO;
    MRPresetPanelOutlets mP;  // built on first use
    QScrollArea* mScrollView = nullptr;
    QWidget* mDocumentView = nullptr;
    QWidget* mGroupStore = nullptr;  // holds the groups while they are out of the panel
    std::vector<MRInspectorGroup> mPlaced;
    int mHeightCounter = 0;
    std::weak_ptr<MRClip> mSelectedChild;
    std::weak_ptr<MRTracksArray> mTracks;
    std::vector<QWidget*> mControls;  // every control disableAllControls turns off
    std::unordered_map<const QObject*, Binding> mBindings;
    std::unordered_map<int, QWidget*> mTwins;  // tag -> the control that takes the value
    int mQuiet = 0;  // the inspector itself is changing controls: no writes
    bool mGeometryRestored = false;
};
