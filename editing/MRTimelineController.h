#pragma once
// The timeline's state and commands without a widget: the tracks array it shows, the selected
// track and clip, zoom and playhead, the track and clip commands of the menus, their enabling
// and titles, the tooltip text and the undo history. The timeline widget turns events into
// calls here and paints what it reads; tests drive it directly.
//
// Selection bookkeeping ("SelectionChangedNotif") runs once per user action: while a command
// runs, the clips' own notifications only mark the selection dirty, and the single selected
// clip, the tooltip and the inspector are brought up to date when it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editing/MRTimelineHistory.h"
#include "model/MRServices.h"
#include "platform/foundation/NotificationCenter.h"

class MRClip;
class MRTrack;

// The commands of the timeline's menu items.
enum class MRTimelineCommand {
    Undo,
    Redo,
    ResetUndo,
    Delete,
    SelectNone,
    Lock,
    Unlock,
    AddVideoTrack,
    AddAudioTrack,
    RemoveTrack,
    GotoStart,
    GotoEnd,
    CloseGap,
    MoveToPlayhead,
    ClipInfo,
    AddTitleClip,
    AddScreenMovie,
    AddContainerClip,
    AddCompositionClip,
    SplitClip,
    DuplicateClip,
};

class MRTimelineController {
  public:
    using ClipPtr = std::shared_ptr<MRClip>;
    using TrackPtr = std::shared_ptr<MRTrack>;

    // What changed, for the widget.
    enum Change : unsigned {
        kRedraw = 1,     // the rows need painting again
        kResize = 2,     // the content size may have changed
        kTrackBar = 4,   // labels or the selected track changed
        kSelection = 8,  // the single selected clip or the tooltip changed
        kHistory = 16,   // undo or redo availability may have changed
        kCursor = 32,    // the close-gap click was armed or disarmed
    };
    using ChangeHandler = std::function<void(unsigned change)>;

    // Observes the selection, snapshot and clip membership notifications for its whole life.
    MRTimelineController();
    ~MRTimelineController();
    MRTimelineController(const MRTimelineController&) = delete;
    MRTimelineController& operator=(const MRTimelineController&) = delete;

    void setChangeHandler(ChangeHandler handler) { mOnChange = std::move(handler); }

    // --- the composition ---

    // A new array clears the selection and starts an empty history; null forgets it.
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& tracks);
    const std::shared_ptr<MRTracksArray>& tracks() const { return mTracks; }
    size_t trackCount() const { return mTracks ? mTracks->size() : 0; }
    TrackPtr trackAt(size_t index) const;

    // --- geometry state ---

    float scaleFactor() const { return mScaleFactor; }
    // Pixels per second; the playhead mark follows the canvas time at once.
    void setScaleFactor(int32_t pixelsPerSecond);
    int32_t playheadPosition() const { return mPlayheadPosition; }
    void setPlayheadPosition(int32_t pixels) { mPlayheadPosition = pixels; }
    void playheadPositionChanged();  // the mark to the canvas time
    double calcDuration() const;
    double calcDurationF(bool recompute);
    bool snap() const { return mSnap; }
    void setSnap(bool on) { mSnap = on; }
    bool containerTarget() const { return mContainerTarget; }
    void setContainerTarget(bool on) { mContainerTarget = on; }
    int16_t dragMode() const { return mDragMode; }
    void setDragMode(int16_t mode) { mDragMode = mode; }
    bool closeGapArmed() const { return mCloseGapArmed; }
    void setCloseGapArmed(bool armed);

    // --- selected track: always an existing track while there is one ---

    uint32_t selectedTrackIndex() const;
    void setSelectedTrackIndex(uint32_t index);  // ignored outside the array
    TrackPtr selectedTrack() const;

    // --- selection ---

    ClipPtr selectedClip() const { return mSelectedClip.lock(); }
    bool oneOrMoreClipsSelected() const;
    TrackPtr trackOfSelectedClip() const;
    std::string selectedClipTypeString() const;
    // The kind's name as the tooltip and the inspector show it ("Video Clip" for none).
    static std::string clipTypeString(const MRClip* clip);
    std::string toolTipText() const { return mToolTip; }
    // Scans the clips for the single selection, rebuilds the tooltip, has the inspector re-read.
    void selectionChanged();
    // Defers selection bookkeeping to the end of the outermost batch, where it runs once when
    // anything changed. The mouse gestures open one around each press, drag and release.
    class SelectionBatch {
      public:
        explicit SelectionBatch(MRTimelineController& c) : mC(c) { ++mC.mBatchDepth; }
        ~SelectionBatch() { mC.endBatch(); }
        SelectionBatch(const SelectionBatch&) = delete;
        SelectionBatch& operator=(const SelectionBatch&) = delete;

      private:
        MRTimelineController& mC;
    };

    // --- finders ---

    ClipPtr findClipInFrontOfClip(const MRClip& clip, const MRTrack& track) const;
    ClipPtr findClipBehindClip(const MRClip& clip, const MRTrack& track) const;
    TrackPtr findTrackWithRefID(uint64_t refID) const;
    TrackPtr findA1() const;

    // --- commands ---

    void addTrack(int32_t type);
    void removeTrack();
    void deleteSelected();  // `delete:`
    void lock();
    void unlock();
    void selectNone();
    void gotoStartPt();
    void gotoEndPt();
    void closeGap() { setCloseGapArmed(true); }
    // The armed click at `seconds` in a row: the first clip after it moves back to the end of
    // the last clip before it (to 0 without one), as one step; the click disarms.
    void closeGapAt(size_t trackIndex, double seconds);
    void moveClipToPlayhead();
    void showInfo();
    void undo();
    void redo();
    void resetUndo();  // asks first
    // Runs a command by its menu item; the clip-creation items go to the creation handler.
    void perform(MRTimelineCommand command);
    // Whether the menu item of the command is enabled now.
    bool validate(MRTimelineCommand command) const;
    // The title of the four clip-creation items with and without Shift; "" for the others,
    // whose titles never change.
    static std::string title(MRTimelineCommand command, bool shiftHeld);

    // The clip-creation commands (title, screen movie, container, composition, split and
    // duplicate) are built with the insertion code; until one is installed their items stay
    // disabled.
    using CreationHandler = std::function<void(MRTimelineCommand, bool insert)>;
    void setCreationHandler(CreationHandler handler) { mCreationHandler = std::move(handler); }

    // Operations the commands share.
    void removeSelectedClips();
    void markSelectedClipsNotInTrack();
    // After a move of the selected clips (drag mode MRDragModeMoveClips): when any moved clip
    // overlaps another clip of its track, every moved clip goes back to its old start
    // ("Sosumi") and the answer is false. A gesture's step (`dropUnmovedStep`) is dropped
    // when no clip moved; a collision keeps it.
    bool mouseUpCheck(bool dropUnmovedStep = false);

    // Removes the entries of the project's "tl" folder that no clip of the tracks, the undo
    // pool or `alsoUsed` uses (a title's picture and the "rtfd" package beside it). Called
    // when the project is saved; nothing outside that folder is touched, and nothing at all
    // while the timeline has no tracks.
    void removeUnusedTitleFiles(const std::string& projectFolder,
                                const MRTracksArray* alsoUsed = nullptr) const;

    // --- undo ---

    MRTimelineHistory& history() { return mHistory; }
    const MRTimelineHistory& history() const { return mHistory; }
    void takeSnapshot() { mHistory.takeSnapshot(); }
    void checkSnapshot();

  private:
    void endBatch();
    void historyRestored();  // the tail of undo and redo
    void selectionNotified();
    void changed(unsigned change);
    void toolTipSetup();
    double canvasTime() const;
    void gotoTime(bool end);
    bool requireTrack() const;  // beeps without one
    void deleteLegacyTransition(const ClipPtr& clip);
    void forgetClip(MRClip& clip);
    void setSelectedLocked(bool locked);

    std::shared_ptr<MRTracksArray> mTracks;
    std::weak_ptr<MRClip> mSelectedClip;
    mutable std::weak_ptr<MRTrack> mSelectedTrack;
    float mScaleFactor = 10.0f;
    int16_t mDragMode = 0;
    int32_t mPlayheadPosition = 40;
    double mTempDuration = 0.0;
    bool mSnap = false;
    bool mContainerTarget = false;
    bool mCloseGapArmed = false;
    std::string mToolTip;
    int mBatchDepth = 0;
    bool mSelectionDirty = false;
    MRTimelineHistory mHistory;
    ChangeHandler mOnChange;
    CreationHandler mCreationHandler;
    std::vector<mirelo::Observation> mObservations;
};

inline constexpr int16_t MRDragModeNone = 0;
inline constexpr int16_t MRDragModePlayhead = 10;
inline constexpr int16_t MRDragModeMoveClips = 11;
