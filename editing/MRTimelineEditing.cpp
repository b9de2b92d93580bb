/*
 * Turns presses, drags, drops and clip-creation commands into edits of the timeline held by the
 * controller. A press stores a drag mode there, and the drag steps and the release act on that
 * mode, so they depend on a press having come first. Clips that are dropped, inserted or
 * duplicated all end in placeNewClip, which records the clip in the history, lets later clips move
 * aside, adds it to its track and checks the snapshot. Splitting does these steps itself because
 * it also shortens the original clip. Most refusals are decided before the history is touched, so
 * they leave no undo step.
 */
#include "editing/MRTimelineEditing.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "editing/MRProjectPictures.h"
#include "editing/MRTimelineGeometry.h"
#include "model/MRClip.h"
#include "model/MRClipDrag.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "recorder/bundle/KapBundle.h"

namespace fs = std::filesystem;
using mirelo::NotificationCenter;
using mirelo::UserInteraction;
using MRProjectArchive::archiveClip;
using MRProjectArchive::unarchiveClip;

namespace {

// Inclusive: a press at y 10.0 still goes to the playhead, not to a row.
constexpr double kRulerBottom = 10.0;
constexpr int kPlayheadGrab = 7;  // pixels either side of the playhead that grab it
constexpr double kSnap = 0.3;     // seconds; a distance of exactly this does not snap
// Taken off kSnap so that a distance of 0.3 which rounding has made a hair smaller still counts as
// 0.3 and does not snap.
constexpr double kSnapEpsilon = 1e-9;
// A drop at x 52 with 10 pixels per second therefore starts the clip at (52 - 2) / 10 = 5.0 s.
constexpr double kDropImageOffset = 2.0;  // the drag picture's left edge before the pointer

void alert(const std::string& title, const std::string& message = {}) {
    UserInteraction::current().runAlert({title, message, {"OK"}});
}

void beep() {
    UserInteraction::current().beep();
}

// Decided by the file suffix alone, in either case; the file is not opened, and "tif" does not
// count.
bool isTiff(const MRClip& clip) {
    if (!clip.movie()) return false;
    return QFileInfo(QString::fromStdString(clip.movie()->path())).suffix().toLower() == "tiff";
}

// An index of -1 means no such track. A TIFF counts as visual even when no visual track is found
// for it.
bool hasVisual(const MRClip& clip) {
    return firstVisualTrackIndex(clip.movie().get()) != -1 || isTiff(clip);
}

bool hasSound(const MRClip& clip) {
    return firstSoundTrackIndex(clip.movie().get()) != -1;
}

double canvasTime() {
    MRMonitorService* monitor = MRServices::monitor();
    return monitor ? monitor->canvasTime() : 0.0;
}

// One launcher shared by all instances, empty until set. It is returned by reference so that
// setPlayerLauncher can replace it in place.
MRTimelineEditing::PlayerLauncher& playerLauncher() {
    static MRTimelineEditing::PlayerLauncher launcher;
    return launcher;
}

using MRProjectPictures::documentPath;

}  // namespace

MRTimelineEditing::MRTimelineEditing(MRTimelineController& timeline) : mTimeline(timeline) {}

// --- mouse ---

bool MRTimelineEditing::mouseDown(const Press& p) {
    // Lives until the return, so clearing the old selection and selecting the pressed clips cause
    // one selection update instead of several.
    MRTimelineController::SelectionBatch batch(mTimeline);
    // Set by clickClip when it shows the inspector or opens a title, and handed back to the
    // caller.
    bool reactivate = false;
    mStepOpen = false;
    mTimeline.setContainerTarget(false);
    // Alt alone moves the playhead from anywhere in the view. Alt with Shift goes on to the clips,
    // where it takes a selected clip out of the selection.
    if (p.y <= kRulerBottom || (p.alt && !p.shift)) {
        mTimeline.setDragMode(MRDragModePlayhead);
        const int32_t playhead = mTimeline.playheadPosition();
        // A grab near the playhead keeps its distance: playhead 40, press at 44, offset 4, so a
        // drag to 104 puts it at 100. A press further away has offset 0, and the first drag step
        // brings the playhead to the pointer.
        mPlayheadDragOffset = (p.x >= playhead - kPlayheadGrab && p.x <= playhead + kPlayheadGrab)
                                  ? int16_t(std::lround(p.x - playhead))
                                  : int16_t(0);
        // Recomputed here, once per press; the drag steps ask with false.
        mTimeline.calcDurationF(true);
        if (MRMonitorService* monitor = MRServices::monitor()) {
            monitor->switchToPreviewMode();
            monitor->stopIfPlaying();
        }
        return false;
    }
    // clickClip raises this to the move mode when a clip is hit, so a drag that starts on empty
    // space moves nothing.
    mTimeline.setDragMode(MRDragModeNone);
    if (!p.shift) mTimeline.selectNone();
    const auto tracks = mTimeline.tracks();
    if (!tracks) return false;
    const auto rows = timeline::rows(*tracks);
    const float scale = mTimeline.scaleFactor();
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto track = (*tracks)[r];
        if (!track) continue;
        if (p.y >= rows[r].top + 1 && p.y < rows[r].bottom) {
            for (int32_t i = 0; i < track->clipCount(); ++i) {
                const ClipPtr clip = track->clipAtIndex(i);
                // Both edges are rounded to whole pixels and the right one is exclusive, so a
                // press where two clips meet hits only the later one. With 10 pixels per second,
                // clips 0 to 2.04 s and 2.04 to 5 s meet at pixel 20, which belongs to the second.
                const double left = std::round(clip->startPt() * scale);
                const double right = std::round(clip->endPt() * scale);
                if (p.x >= left && p.x < right) clickClip(clip, p, reactivate);
            }
        }
        // The pixel becomes seconds for the controller: x 125 with 10 pixels per second is 12.5 s.
        if (!p.shift && mTimeline.closeGapArmed() && p.x > 0 && p.y > rows[r].top + 1 &&
            p.y < rows[r].bottom)
            mTimeline.closeGapAt(r, p.x / scale);
    }
    // Runs after all rows were tested, when the selection is final, because a drag moves the
    // selected clips of all tracks and not just the pressed one.
    if (mTimeline.dragMode() == MRDragModeMoveClips) {
        for (const auto& track : *tracks) {
            for (int32_t i = 0; track && i < track->clipCount(); ++i) {
                const ClipPtr clip = track->clipAtIndex(i);
                if (!clip->isSelected()) continue;
                // The pointer's distance from the clip's left edge. A clip at 3 s pressed at x 45
                // with 10 pixels per second stores 15; a drag to x 65 then gives (65 - 15) / 10 =
                // 5 s.
                clip->setDragOffset({p.x - clip->startPt() * scale, 0.0});
                // The start that mouseUpCheck goes back to when the moved clips collide.
                clip->setOldStartPt(clip->startPt());
            }
        }
    }
    return reactivate;
}

// One press selects. A second press opens the clip in whatever suits its kind, except that a
// transition is only selected and a title takes the selecting path first and then opens its
// editor.
void MRTimelineEditing::clickClip(const ClipPtr& clip, const Press& p, bool& reactivate) {
    const bool title = clip->type() == MRClipTypeBigStill && clip->isTitleEditorInUse();
    // Reached only with Shift held, since mouseDown takes Alt alone for the playhead.
    if (clip->isSelected() && p.alt) {
        clip->deselect();
    } else if (p.clickCount < 2 || clip->type() == MRClipTypeTransition || title) {
        clip->select();
        MRWindowsService* windows = MRServices::windows();
        if (windows && !windows->inspectorVisible() && MRServices::prefs().autoShowInspector()) {
            windows->showInspector();
            reactivate = true;
        }
        if (title && p.clickCount >= 2) {
            openTitle(clip);
            reactivate = true;
        }
    } else {
        clip->select();
        if (clip->type() == MRClipTypeScreenMovie) {
            if (const auto& record = clip->kapRecord()) {
                const mirelo::kap::KapBundle bundle(record->path);
                // Only into a bundle that is there: "offline" or a moved bundle gets no file.
                if (fs::path(record->path).extension() == ".kap" && bundle.exists())
                    bundle.writeSelectedPair(int(record->segment));
                openInPlayer(record->path);
            }
        } else if (clip->type() == MRClipTypeBigStill && clip->isContainerClip()) {
            // Cleared again by the next press, whatever that press hits.
            mTimeline.setContainerTarget(true);
        } else if (MRMonitorService* monitor = MRServices::monitor()) {
            monitor->loadClipInViewer(clip);
        }
    }
    // Also set after a deselect, so the clips that are still selected can be dragged with the same
    // press.
    mTimeline.setDragMode(MRDragModeMoveClips);
    // A press that hits more than one clip still opens one step. The snapshot is taken before a
    // drag moves anything, so undo goes back to the starts before the gesture.
    if (!mStepOpen) {
        mTimeline.takeSnapshot();
        mStepOpen = true;
    }
}

void MRTimelineEditing::openTitle(const ClipPtr& clip) {
    MRTitleEditorService* editor = MRServices::titleEditor();
    if (!editor || !clip->movie()) return;
    const std::string picture = clip->movie()->path();
    // The editor is one shared service: what it shows is closed before this title is loaded, and
    // the clip and the save path are set before save runs.
    editor->close();
    editor->openRTFDFile(documentPath(picture), clip->titleSize().width, clip->titleSize().height);
    editor->bindClip(clip);
    editor->setSavePath(picture);
    editor->save(false);
    editor->showWindow();
    if (editor->documentUnreadable())
        alert("The title text could not be read.",
              "Its file is kept as it is, and the title cannot be edited here.");
}

MRTimelineEditing::DragOut MRTimelineEditing::mouseDragged(double x, bool newClip, bool copy) {
    switch (mTimeline.dragMode()) {
        case MRDragModePlayhead: {
            const float scale = mTimeline.scaleFactor();
            // The right limit in pixels, from the duration that the press had recomputed: 12.34 s
            // with 10 pixels per second gives 123.
            const double end = std::round(mTimeline.calcDurationF(false) * scale);
            // The upper bound is kept at 0 or more because std::clamp is undefined when it lies
            // below the lower one.
            const double position =
                std::clamp(std::round(x - mPlayheadDragOffset), 0.0, std::max(0.0, end));
            mTimeline.setPlayheadPosition(int32_t(position));
            // Derived from the clamped whole pixel and not from the pointer, so canvas and mark
            // agree; with 10 pixels per second the time moves in steps of 0.1 s.
            if (MRMonitorService* monitor = MRServices::monitor())
                monitor->setCanvasTime(float(position) / scale);
            NotificationCenter::defaultCenter().post("RefreshMCViewNotif", this);
            return DragOut::None;
        }
        case MRDragModeMoveClips:
            // Copy wins when both flags are set. Neither case moves a clip, as the drag is about
            // to leave the timeline.
            if (copy) return DragOut::Copy;
            if (newClip) return DragOut::NewClip;
            moveSelectedClips(x);
            return DragOut::None;
        default:
            return DragOut::None;
    }
}

// Each step computes the start afresh from the pointer and the stored offset, so an earlier snap
// or rounding does not add up. Overlaps are let through while dragging and judged on release.
void MRTimelineEditing::moveSelectedClips(double x) {
    const auto tracks = mTimeline.tracks();
    if (!tracks) return;
    const float scale = mTimeline.scaleFactor();
    for (const auto& track : *tracks) {
        for (int32_t i = 0; track && i < track->clipCount(); ++i) {
            const ClipPtr clip = track->clipAtIndex(i);
            // A locked clip can be selected, but it stays where it is while the others move.
            if (!clip->isSelected() || clip->locked()) continue;
            clip->setStartPt(std::max(0.0, (x - clip->dragOffset().x) / scale));
            if (!mTimeline.snap()) continue;
            // Here "behind" is the later neighbour: the clip's end is drawn to its start. A 2 s
            // clip at 4.8 ends at 6.8; with the neighbour at 7.0 the distance is 0.2, so the clip
            // moves to 5.0.
            if (const ClipPtr behind = mTimeline.findClipBehindClip(*clip, *track)) {
                if (std::fabs(behind->startPt() - clip->endPt()) < kSnap - kSnapEpsilon)
                    clip->setStartPt(behind->startPt() - clip->duration());
            }
            // Uses the start as the first snap left it, so the earlier neighbour wins when both
            // are in reach: after a snap to 5.0, a neighbour ending at 4.9 pulls the clip on to
            // 4.9.
            if (const ClipPtr front = mTimeline.findClipInFrontOfClip(*clip, *track)) {
                if (std::fabs(clip->startPt() - front->endPt()) < kSnap - kSnapEpsilon)
                    clip->setStartPt(front->endPt());
            }
        }
    }
}

void MRTimelineEditing::dragOutStarted() {
    if (mTimeline.dragMode() != MRDragModeMoveClips) return;
    // A move made before Ctrl was pressed keeps its step; a mere press leaves none.
    mTimeline.mouseUpCheck(true);
    mStepOpen = false;
}

void MRTimelineEditing::mouseUp() {
    if (mTimeline.dragMode() == MRDragModePlayhead) {
        if (MRTimelineService* service = MRServices::timeline()) service->setTmpKAPCFlag(true);
        if (MRMonitorService* monitor = MRServices::monitor()) {
            monitor->kapTask();
            monitor->canvasNeedsDisplay();
        }
        // The panel shows the keyframe and the values where the playhead was left, where its
        // next edit lands (read once, not at every step of the drag).
        if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
        return;
    }
    // A plain click moved nothing, so its snapshot is dropped and leaves no empty undo step.
    mTimeline.mouseUpCheck(true);
    mStepOpen = false;
}

// --- drag and drop ---

std::optional<QByteArray> MRTimelineEditing::dragOutPayload(bool copy) const {
    // Needs one single selected clip; otherwise there is nothing to drag out.
    const ClipPtr clip = mTimeline.selectedClip();
    if (!clip) return std::nullopt;
    // A copy carries the whole archived clip and works for every kind. The other payload names
    // only its source, and clipForDrop reads the selected clip again at the drop.
    if (copy) return MRClipDrag::encode(MRClipDrag::Source::TimelineCopy, archiveClip(*clip));
    switch (clip->type()) {
        case MRClipTypeVideo:
        case MRClipTypeAudio:
        case MRClipTypeStill:
            break;
        case MRClipTypeBigStill:
            // A title can leave only as a copy, which gets its own files in drop.
            if (clip->isTitleEditorInUse()) return std::nullopt;
            break;
        case MRClipTypeScreenMovie: {
            if (!clip->kapRecord()) return std::nullopt;
            mirelo::logf("%s", clip->kapRecord()->path.c_str());
            const mirelo::kap::KapBundle bundle(clip->kapRecord()->path);
            // A screen movie hands over only its sound this way, so a bundle with neither sound
            // has nothing to give.
            if (!bundle.soundFile(mirelo::kap::KapSound::Microphone) &&
                !bundle.soundFile(mirelo::kap::KapSound::System))
                return std::nullopt;
            break;
        }
        default:
            return std::nullopt;
    }
    return MRClipDrag::encode(MRClipDrag::Source::Timeline);
}

// Builds the clip for a drop that carries no archive and decides its kind from the row and the
// media. The kind is only reported; drop sets it on the clip. Null means that the row cannot take
// it.
MRTimelineEditing::ClipPtr MRTimelineEditing::clipForDrop(int sourceValue,
                                                          const std::shared_ptr<MRTrack>& track,
                                                          int16_t& kind, bool optionHeld,
                                                          bool& blow) {
    using S = MRClipDrag::Source;
    const auto source = S(sourceValue);
    const bool videoRow = track->type() != MRTrackTypeAudio;
    ClipPtr clip;
    bool bigStill = false;
    if (source == S::Monitor) {
        MRMonitorService* monitor = MRServices::monitor();
        clip = monitor ? monitor->dragData() : nullptr;
        // For a monitor clip Option chooses the big still; for a timeline clip the source's own
        // type decides, further down.
        bigStill = optionHeld;
    } else {
        const ClipPtr from = mTimeline.selectedClip();
        if (!from) return nullptr;
        std::string path;
        if (from->type() == MRClipTypeScreenMovie) {
            if (!from->kapRecord()) return nullptr;
            const mirelo::kap::KapBundle bundle(from->kapRecord()->path);
            const auto mic = bundle.soundFile(mirelo::kap::KapSound::Microphone);
            const auto system = bundle.soundFile(mirelo::kap::KapSound::System);
            if (mic && system) {
                // The system sound belongs on the first audio track, the microphone elsewhere.
                if (!videoRow) path = mTimeline.findA1() == track ? *system : *mic;
            } else if (mic || system) {
                // With a single sound the row does not matter yet; the kind check at the end turns
                // it away from a row that is not audio.
                path = mic ? *mic : *system;
            }
            // Still empty when the bundle has no sound, or when it has both and the row is not an
            // audio row.
            if (path.empty()) return nullptr;
        } else if (from->movie()) {
            path = from->movie()->path();
        } else {
            return nullptr;
        }
        // A new clip on the same media: only the in and out points and the big still kind are
        // carried over, not the source's other settings.
        clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        clip->setInPt(from->inPt());
        clip->setOutPt(from->outPt());
        bigStill = from->type() == MRClipTypeBigStill;
    }
    if (!clip) return nullptr;
    if (videoRow && hasVisual(*clip)) {
        if (isTiff(*clip)) {
            kind = bigStill ? MRClipTypeBigStill : MRClipTypeStill;
            blow = bigStill;
            clip->setStillImageDurationF(2.0);
        } else {
            kind = MRClipTypeVideo;
        }
    } else if (!videoRow && hasSound(*clip)) {
        kind = MRClipTypeAudio;
    } else {
        // Sound without a picture on a video row, or media without sound on an audio row.
        return nullptr;
    }
    return clip;
}

void MRTimelineEditing::drop(const QByteArray& bytes, double x, double y, bool optionHeld) {
    // Deselecting the old clips and selecting the new one count as one selection change, on the
    // early returns too.
    MRTimelineController::SelectionBatch batch(mTimeline);
    const auto payload = MRClipDrag::decode(bytes);
    const auto tracks = mTimeline.tracks();
    if (!payload || !tracks) {
        beep();
        return;
    }
    // The row under the pointer; over the ruler the first one, below the last none.
    const auto rows = timeline::rows(*tracks);
    size_t row = 0;
    while (row < rows.size() && y >= rows[row].bottom) ++row;
    if (row >= rows.size() || !(*tracks)[row]) {
        beep();
        return;
    }
    const auto track = (*tracks)[row];
    // Held at 0 like a dragged clip.
    const double start =
        std::max(0.0f, (float(x) - float(kDropImageOffset)) / mTimeline.scaleFactor());

    ClipPtr clip;
    bool blow = false;
    bool thumbnails = true;
    if (payload->source == MRClipDrag::Source::TimelineCopy) {
        const ClipPtr read = unarchiveClip(payload->clipArchive);
        const bool audioRow = track->type() == MRTrackTypeAudio;
        // Both sides must agree: an audio clip needs an audio row, and other clips need a row that
        // is not audio.
        if (!read || audioRow != (read->type() == MRClipTypeAudio)) {
            beep();
            return;
        }
        // Set before the room check, which is given only the clip and so has to find it at its new
        // place.
        read->setStartPt(start);
        if (!track->clipCouldBeAdded(*read)) {
            beep();
            return;
        }
        // The copy gets an identity of its own before the history records it.
        read->newRefID();
        // Comes after the room check, so a drop without room leaves no copied files behind.
        if (!copyTitleFiles(*read)) return;  // told the user
        clip = read;
        thumbnails = false;
    } else {
        int16_t kind = MRClipTypeUndefined;
        clip = clipForDrop(int(payload->source), track, kind, optionHeld, blow);
        if (!clip) {
            beep();
            return;
        }
        clip->setType(kind);
        clip->setStartPt(start);
        if (!track->clipCouldBeAdded(*clip)) {
            beep();
            return;
        }
    }
    if (blow) UserInteraction::current().playSystemSound("Blow");
    placeNewClip(clip, *track, start, thumbnails);
}

// One undo step: the clip enters the pool and its track, selected alone; `withinStep` runs
// inside the step before the clip is placed (an insert's push).
bool MRTimelineEditing::placeNewClip(const ClipPtr& clip, MRTrack& track, double start,
                                     bool thumbnails, const std::function<void()>& withinStep) {
    // Clears the old selection first, so that the new clip ends up selected alone.
    mTimeline.selectNone();
    if (clip->isSelected()) clip->deselect();  // a copy arrives as its source was
    // Comes before withinStep, so the push of later clips belongs to the same undo step as the new
    // clip.
    mTimeline.history().recordNewClip(clip);
    if (withinStep) withinStep();
    clip->setStartPt(start);
    clip->select();
    if (thumbnails && clip->type() != MRClipTypeScreenMovie) clip->loadThumbnails();
    const bool placed = track.addClip(clip);
    if (!placed) {
        // Checked before: only reached when the track changed under us.
        clip->setClipNotInTrackF(true);
        beep();
    } else if (MRMonitorService* monitor = MRServices::monitor()) {
        // A new clip holds no frame yet: in preview the clips are brought to the playhead so the
        // canvas shows it at once (ignored in editing mode; turning preview on does it then).
        monitor->setCanvasTime(monitor->canvasTime());
    }
    mTimeline.checkSnapshot();
    return placed;
}

// --- insertion ---

bool MRTimelineEditing::insertClip(ClipPtr clip) {
    // Places the given clip, or the monitor's clip when given null, at the canvas time in the
    // selected track. False means that it was refused or could not be placed, and the caller still
    // has to clean up any files it made.
    MRTimelineController::SelectionBatch batch(mTimeline);
    const auto track = mTimeline.selectedTrack();
    // With Shift the clip is added and needs free room at the playhead; without it the clip is
    // inserted and later clips are pushed along.
    const bool add = mirelo::modifierHeld(mirelo::ModShift);
    if (!clip) {
        MRMonitorService* monitor = MRServices::monitor();
        clip = monitor ? monitor->dragData() : nullptr;
    }
    if (!clip || !track) {
        beep();
        return false;
    }
    const double t = canvasTime();
    const bool videoRow = track->type() != MRTrackTypeAudio;
    bool blow = false;
    if (clip->type() != MRClipTypeScreenMovie) {
        if (videoRow && hasVisual(*clip)) {
            // The order matters: moving media becomes a video clip whatever it was, a TIFF already
            // marked as composition or big still keeps its type and duration, and any other TIFF
            // becomes a still of 2 s.
            if (!isTiff(*clip)) {
                clip->setType(MRClipTypeVideo);
            } else if (clip->type() == MRClipTypeComposition) {
                mirelo::logf("log: timelineView insertClip compClip");
            } else if (clip->type() != MRClipTypeBigStill) {
                blow = mirelo::modifierHeld(mirelo::ModOption);
                clip->setType(blow ? MRClipTypeBigStill : MRClipTypeStill);
                clip->setStillImageDurationF(2.0);
            }
        } else if (!videoRow && hasSound(*clip)) {
            clip->setType(MRClipTypeAudio);
        } else {
            beep();
            return false;
        }
    } else if (!videoRow) {
        beep();
        return false;
    }
    for (int32_t i = 0; i < track->clipCount(); ++i) {
        const ClipPtr c = track->clipAtIndex(i);
        // Only the inside of a clip is refused. For a clip from 2 to 5 s, a playhead at 2 or at 5
        // is accepted, and 3 is not. This holds for adding as well as inserting.
        if (c->startPt() < t && t < c->endPt()) {
            beep();
            alert("Cannot insert clip here.",
                  "Move playhead to another location in the selected track.");
            return false;
        }
    }
    // The later clips make room for the clip's own length.
    const double length = clip->duration();
    clip->setStartPt(t);
    // Only adding needs this check; an insert makes its own room.
    if (add && !track->clipCouldBeAdded(*clip)) {
        beep();
        return false;
    }
    if (blow) UserInteraction::current().playSystemSound("Blow");
    const bool placed = placeNewClip(clip, *track, t, true, [&] {
        if (add) return;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            const ClipPtr c = track->clipAtIndex(i);
            // The clip at the playhead itself moves too. With t 5 and length 2, clips at 5 and 8
            // go to 7 and 10 and one from 2 to 5 stays. The new clip is not in the track yet, so
            // it is not pushed.
            if (c->startPt() < t) continue;
            c->setOldStartPt(c->startPt());
            c->setStartPt(c->oldStartPt() + length);
            mirelo::logf("+idur: stp %f refID %i", c->startPt(), int(c->refID()));
        }
    });
    NotificationCenter::defaultCenter().post("NeedSizeToFitTimeline", this);
    return placed;
}

// True means refused. The creation commands ask this before they make a picture clip. Without a
// track there is only the beep, since the message speaks of an audio track.
bool MRTimelineEditing::refuseOnAudioTrack(const char* what) {
    const auto track = mTimeline.selectedTrack();
    if (track && track->type() != MRTrackTypeAudio) return false;
    beep();
    if (track)
        alert(std::string("Cannot insert (add) ") + what +
              " clip to audio track. Select a video track.");
    return true;
}

std::string MRTimelineEditing::freeTitlePicturePath() const {
    return MRProjectPictures::freeTitlePicturePath(mTimeline.history().pool());
}

std::string MRTimelineEditing::claimTitlePicturePath() const {
    // The undo pool goes along because clips that only undo can bring back still use their title
    // files.
    return MRProjectPictures::claimTitlePicturePath(mTimeline.history().pool());
}

MRTimelineEditing::ClipPtr MRTimelineEditing::newPictureClip(const std::string& resource,
                                                             int16_t kind, double still) {
    return MRProjectPictures::newPictureClip(resource, kind, still, mTimeline.history().pool());
}

// True also when there is nothing to copy, for a clip that is not a title or has no movie. On
// false the clip still points at the source's files, so the caller must drop it.
bool MRTimelineEditing::copyTitleFiles(MRClip& clip) {
    if (!clip.isTitleEditorInUse() || !clip.movie()) return true;
    // A copy gets its own files: sharing them would let one title overwrite the other's text.
    const std::string from = clip.movie()->path();
    const std::string picture = claimTitlePicturePath();
    if (picture.empty()) return false;
    std::error_code ec;
    const bool ok = fs::copy_file(from, picture, ec);
    // The document is optional, so a title with only its picture can be copied too. It is a
    // folder, hence the recursive copy.
    if (ok && fs::exists(documentPath(from)))
        fs::copy(documentPath(from), documentPath(picture), fs::copy_options::recursive, ec);
    // A document that fails after its picture was copied counts as a failure as well, and both are
    // removed so that no half title stays behind.
    if (!ok || ec) {
        fs::remove(picture, ec);
        fs::remove_all(documentPath(picture), ec);
        alert("The title could not be copied.", ec.message());
        return false;
    }
    // Done last, when the new files are in place.
    clip.relocateMovie(picture);
    return true;
}

void MRTimelineEditing::addTitleClip() {
    if (refuseOnAudioTrack("title")) return;
    const ClipPtr clip = newPictureClip("Nubivent.tiff", MRClipTypeBigStill, 2.0);
    if (!clip) return;
    // The big still type set above makes insertClip keep the clip's type and its 2 s.
    clip->useTitleEditor();
    mTimeline.selectNone();
    // A refused title does not get as far as the editor.
    if (!insertClip(clip)) return;
    clip->select();
    MRProjectPictures::startNewTitle(clip);
}

void MRTimelineEditing::insertContainerClip() {
    if (refuseOnAudioTrack("container")) return;
    const ClipPtr clip = newPictureClip("transparent60x45.tiff", MRClipTypeBigStill, 5.0);
    if (!clip) return;
    clip->useAsContainerClip();
    clip->setOpacity(0.0f);
    const MRPrefsService& prefs = MRServices::prefs();
    clip->setSize({prefs.width(), prefs.height()});
    mTimeline.selectNone();
    if (insertClip(clip)) clip->select();
}

void MRTimelineEditing::insertCompositionClip() {
    if (refuseOnAudioTrack("composition")) return;
    const ClipPtr clip = newPictureClip("Nubivent.tiff", MRClipTypeComposition, 2.0);
    if (!clip) return;
    const MRPrefsService& prefs = MRServices::prefs();
    // Half the preferred size, cut to whole pixels: 1281 by 720 gives 640 by 360.
    clip->setSize({int32_t(prefs.width() / 2.0), int32_t(prefs.height() / 2.0)});
    // The user's own cylinder first, else ours.
    std::string model = mirelo::paths::applicationSupport() + "/3D Models/Cylinder.obj";
    if (!fs::exists(model)) model = mirelo::paths::resource("Cylinder.obj");
    clip->setModelWithPath(model);
    clip->setModelAttached(true);
    clip->loadThumbnails();
    mTimeline.selectNone();
    if (insertClip(clip)) clip->select();
}

void MRTimelineEditing::addScreenMovie() {
    mirelo::FilePanel panel;
    panel.title = "Open";
    // A .kap bundle is a folder, so the panel has to allow choosing one.
    panel.chooseDirectories = true;
    panel.extensions = {"kap"};
    const auto chosen = UserInteraction::current().runOpenPanel(panel);
    if (chosen.empty()) return;
    const std::string path = chosen.front();
    const auto track = mTimeline.selectedTrack();
    const mirelo::kap::KapBundle bundle(path);
    if (!track || track->type() == MRTrackTypeAudio || fs::path(path).extension() != ".kap" ||
        !fs::exists(bundle.filePath("CC"))) {
        beep();
        return;
    }
    const auto pair = bundle.readPair(bundle.selectedPair());
    // A negative point is one not set yet. The player is opened on the bundle, and nothing is
    // inserted until the command is run again.
    if (!pair || pair->inPoint < 0 || pair->outPoint < 0) {
        alert("Set in & out point first!", "Strictly required for .kap screen movie files.");
        openInPlayer(path);
        return;
    }
    if (const ClipPtr clip = MRClip::initWithkapPath(path))
        insertClip(clip);
    else
        beep();
}

void MRTimelineEditing::splitClip() {
    const ClipPtr s = mTimeline.selectedClip();
    const auto track = mTimeline.trackOfSelectedClip();
    if (!s || !track) {
        alert("Select a clip (only one).");
        return;
    }
    const double t = canvasTime();
    if (s->type() != MRClipTypeVideo && s->type() != MRClipTypeAudio) {
        alert("Can only split video and audio clips");
        return;
    }
    // The new out point below is the in point plus the timeline distance, which is the right media
    // time only at rate 1.
    if (s->rate() != 1.0) {
        alert("Cannot split clips with unless the clip rate is 100%.");
        return;
    }
    // The limits themselves are refused: a clip from 2 to 6 s can be split only between 2.1 and
    // 5.9, so neither part gets too short.
    if (t <= s->startPt() + 0.1 || t >= s->endPt() - 0.1) {
        alert(
            "Move the playhead slider over the selected clip. Keep at least 0.1 sec distance "
            "from the start and end point.");
        return;
    }
    // Copied before the original is shortened. A failed copy ends here, before notifications are
    // turned off or the history is touched.
    const ClipPtr r = copyOfClip(*s);
    if (!r) return;
    if (r->isSelected()) r->deselect();
    track->turnOffDurationChangedNotif();
    // One step: the new clip's record and the first part's shortening undo together.
    mTimeline.history().recordNewClip(r);
    // A negative in point means unset, and the sums below need a real one.
    if (s->inPt() < 0) s->setInPt(0.0);
    // An unset out point is the media's end, to the frame.
    if (s->outPt() < 0)
        s->setOutPt(s->movie() ? s->movie()->QTMovie().durationSeconds() : s->oldDuration());
    // Kept for the second part, since the next line overwrites it. For a clip at 10 s with in 2
    // and out 8, split at 13, the first part gets out 2 + 3 = 5 and the second in 5, out 8.
    const double out0 = s->outPt();
    s->setOutPt(s->inPt() + (t - s->startPt()));
    r->setInPt(s->outPt());
    r->setOutPt(out0);
    // Read after the shortening, so the second part begins where the first one now ends, at 13 in
    // the example.
    r->setStartPt(s->endPt());
    if (!track->addClip(r)) r->setClipNotInTrackF(true);
    mTimeline.checkSnapshot();
    track->turnOnDurationChangedNotif();
}

MRTimelineEditing::ClipPtr MRTimelineEditing::copyOfClip(const MRClip& clip) {
    // Written to an archive and read back, so the copy has what the archive holds and shares no
    // clip object with the source.
    ClipPtr copy = unarchiveClip(archiveClip(clip));
    if (!copy) {
        beep();
        return nullptr;
    }
    copy->newRefID();
    if (!copyTitleFiles(*copy)) return nullptr;
    return copy;
}

void MRTimelineEditing::duplicateClip() {
    const ClipPtr s = mTimeline.selectedClip();
    if (!s) {
        alert("Select a clip (only one).");
        return;
    }
    const ClipPtr copy = copyOfClip(*s);
    // Done when the copy failed, when it was inserted, or when it is no title; only a refused
    // title has files of its own to remove.
    if (!copy || insertClip(copy) || !copy->isTitleEditorInUse()) return;
    // Refused: the title's own files go again.
    std::error_code ec;
    fs::remove(copy->movie()->path(), ec);
    fs::remove_all(documentPath(copy->movie()->path()), ec);
}

// Other commands are ignored here. Adding or inserting is not chosen at this point: insertClip
// reads the Shift key itself.
void MRTimelineEditing::perform(MRTimelineCommand command) {
    using C = MRTimelineCommand;
    switch (command) {
        case C::AddTitleClip:
            addTitleClip();
            break;
        case C::AddScreenMovie:
            addScreenMovie();
            break;
        case C::AddContainerClip:
            insertContainerClip();
            break;
        case C::AddCompositionClip:
            insertCompositionClip();
            break;
        case C::SplitClip:
            splitClip();
            break;
        case C::DuplicateClip:
            duplicateClip();
            break;
        default:
            break;
    }
}

// --- the player ---

void MRTimelineEditing::setPlayerLauncher(PlayerLauncher launcher) {
    // An empty launcher brings back starting the player program.
    playerLauncher() = std::move(launcher);
}

void MRTimelineEditing::openInPlayer(const std::string& bundlePath) {
    if (playerLauncher()) {
        playerLauncher()(bundlePath);
        return;
    }
    // Started directly: a desktop opener would show the bundle folder in a file manager.
    const QString player = QCoreApplication::applicationDirPath() + "/kap_player";
    // Detached, so the player goes on running when this application quits. A failed start is only
    // logged and the caller is not told.
    if (!QProcess::startDetached(player, {QString::fromStdString(bundlePath)}))
        mirelo::logf("timeline: could not start %s", player.toUtf8().constData());
}
