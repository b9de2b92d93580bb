#pragma once
// The timeline's mouse editing, its drops and the commands that make clips: scrubbing the
// playhead, selecting, opening a clip by a double click, moving the selected clips with
// snapping, the payload of a drag out of the timeline, the drop of a clip payload on a row,
// and inserting or adding clips at the playhead (the source viewer's clip, title, container,
// composition and screen-movie clips, a split and a duplicate). No widget: the timeline view
// turns events into these calls (positions in content coordinates) and tests drive it directly.
//
// Every change goes through the timeline's undo. A refused drop or insert changes nothing: the
// row, the media and the room in the track are checked before the step that adds the clip.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>

#include "editing/MRTimelineController.h"

class MRClip;
class MRTrack;

class MRTimelineEditing {
  public:
    using ClipPtr = std::shared_ptr<MRClip>;

    explicit MRTimelineEditing(MRTimelineController& timeline);
    MRTimelineController& timeline() { return mTimeline; }

    // --- mouse (content coordinates) ---

    struct Press {
        double x = 0, y = 0;
        bool shift = false, alt = false;
        int clickCount = 1;
    };
    // True when the timeline's window should be made active again (another window was shown).
    bool mouseDown(const Press& press);
    // What a drag of the selected clips asks for besides moving them.
    enum class DragOut { None, NewClip, Copy };
    // `newClip`: Ctrl held; `copy`: Ctrl+Shift held. The move happens when neither is.
    DragOut mouseDragged(double x, bool newClip, bool copy);
    // A drag out of the timeline starts: the press's gesture ends here (its step is closed),
    // so that the drop is a step of its own and the release after the drag changes nothing.
    void dragOutStarted();
    void mouseUp();
    int16_t playheadDragOffset() const { return mPlayheadDragOffset; }

    // --- drag and drop ---

    // The payload of a drag out of the timeline (the single selected clip), or nothing when
    // that clip may not be dragged so.
    std::optional<QByteArray> dragOutPayload(bool copy) const;
    // A payload dropped at the pointer (content coordinates). `optionHeld` at the drop makes a
    // picture from the viewer a big still image.
    void drop(const QByteArray& payload, double x, double y, bool optionHeld);

    // --- clip insertion and creation ---

    // Places `clip` (null: the source viewer's clip) at the playhead in the selected track,
    // pushing the later clips back by its length, or with Shift held adding it between them.
    // False when refused (nothing changed).
    bool insertClip(ClipPtr clip);
    void addTitleClip();
    void insertContainerClip();
    void insertCompositionClip();
    void addScreenMovie();
    void splitClip();
    void duplicateClip();
    // The menu commands handed over by the controller.
    void perform(MRTimelineCommand command);

    // The first free title picture of the project's "tl" folder: neither "t_%04d.tiff" nor
    // "t_%04d.rtfd" exists and no clip of the undo pool uses the picture. Empty when none.
    std::string freeTitlePicturePath() const;

    // Opens a screen-movie bundle in the player. Tests install their own.
    using PlayerLauncher = std::function<void(const std::string& bundlePath)>;
    static void setPlayerLauncher(PlayerLauncher launcher);
    static void openInPlayer(const std::string& bundlePath);

  private:
    void clickClip(const ClipPtr& clip, const Press& press, bool& reactivate);
    void openTitle(const ClipPtr& clip);
    void moveSelectedClips(double x);
    ClipPtr clipForDrop(int source, const std::shared_ptr<MRTrack>& track, int16_t& kind,
                        bool optionHeld, bool& blow);
    // A copy through the one-clip archive with a new reference id; a title's files are copied
    // to a number of their own. Null (after telling the user) when it can't be made.
    ClipPtr copyOfClip(const MRClip& clip);
    bool copyTitleFiles(MRClip& clip);
    // A free title picture name with its folder made; empty (the user told) when none is left.
    std::string claimTitlePicturePath() const;
    // A clip of `kind` on a copy of a resource picture under a free title name, with its still
    // duration and scrub mode on; null (the user told) when the copy fails.
    ClipPtr newPictureClip(const std::string& resource, int16_t kind, double still);
    bool refuseOnAudioTrack(const char* what);
    bool placeNewClip(const ClipPtr& clip, MRTrack& track, double start, bool thumbnails,
                      const std::function<void()>& withinStep = {});

    MRTimelineController& mTimeline;
    int16_t mPlayheadDragOffset = 0;
    bool mStepOpen = false;
};
