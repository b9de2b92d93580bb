#include "render/MRCanvasManipulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "model/MRClip.h"
#include "model/MRKeyedEdit.h"
#include "model/MRKeyframe.h"
#include "model/MRServices.h"
#include "platform/foundation/Log.h"
#include "render/MRCanvas.h"

namespace {

// Keys pressed closer together than this (any keys) crop by three percent instead of one.
constexpr double kFastKeyInterval = 0.2;
double gLastKeyTime = 0.0;

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Held within 32 bits: a pointer far outside a tiny view must not overflow the conversion.
int32_t held(double v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}
int32_t truncated(float v) {
    return held(std::trunc(double(v)));
}
int32_t rounded(float v) {  // half away from zero
    return held(std::round(double(v)));
}

bool isOneOf(int16_t kind, std::initializer_list<int16_t> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Each value keeps its own depth: a drag in the picture's plane never moves it in depth.
void writePosition(MRClip& clip, MRKeyframe* kf, bool toClip, int32_t x, int32_t y) {
    keyed(clip, kf, toClip, &MRClip::position, &MRClip::setPosition, &MRKeyframe::position,
          &MRKeyframe::setPosition, [x, y](_MRPosition& p) {
              p.x = x;
              p.y = y;
          });
}

float& angle(_MRRotation& r, int32_t axis) {
    return axis == 2 ? r.theta : axis == 3 ? r.psi : r.phi;
}

}  // namespace

MRCanvasManipulation::Point MRCanvasManipulation::pointer(QPointF pos) const {
    const double ratio = mCanvas.pixelRatio();
    return {float(pos.x() * ratio), float(pos.y() * ratio)};
}

float MRCanvasManipulation::scale() const {
    const int32_t W = MRServices::prefs().width();
    if (W <= 0 || mCanvas.width() <= 0) return 0.0f;
    return float(double(mCanvas.width()) * mCanvas.pixelRatio() / double(W));
}

void MRCanvasManipulation::changed() {
    mCanvas.setNeedsDisplay();
    if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
}

// --- the mouse ---

void MRCanvasManipulation::mouseDown(QPointF pos, Qt::KeyboardModifiers modifiers) {
    mirelo::logf("mouseDown: wireframe mode: %i", int(mCanvas.wireframeMode()));
    // Every press ends the drag before it, also a press refused below: the old drag must not
    // go on with its old offset once playback stops under the held button.
    mInDrag = false;
    if (mCanvas.isPlaying() || !mCanvas.wireframeMode()) return;
    const Point p = pointer(pos);
    MRInspectorService* inspector = MRServices::inspector();
    const std::shared_ptr<MRClip> clip = inspector ? inspector->selectedClip() : nullptr;
    // Sound, legacy transitions and undefined clips have no picture to drag.
    if (!clip || !isOneOf(clip->type(), {MRClipTypeVideo, MRClipTypeStill, MRClipTypeBigStill,
                                         MRClipTypeScreenMovie, MRClipTypeComposition}))
        return;
    const float s = scale();
    if (s <= 0.0f) return;
    const double t = mCanvas.time();
    mInDrag = true;
    mDragMode = Move;
    const _MRPosition at = clip->position(t);
    mDragOffset = {p.x / s - float(at.x), p.y / s - float(at.y)};
    if (modifiers & Qt::AltModifier) {
        // Alt wins over Shift. The offset stays in project pixels, the unit the turn is
        // measured in, whatever Shift asked for.
        mDragMode = Rotate;
        mWireframeRotationOffset = clip->rotation(t);
    } else if (modifiers & Qt::ShiftModifier) {
        mDragMode = Scale;
        mDragOffset.y = p.y;
        mDragOldSize = clip->size(t);
        mDragOldPosition = at;
    }
}

void MRCanvasManipulation::mouseDragged(QPointF pos) {
    if (mCanvas.isPlaying() || !mCanvas.wireframeMode() || !mInDrag) return;
    MRInspectorService* inspector = MRServices::inspector();
    const std::shared_ptr<MRClip> clip = inspector ? inspector->selectedClip() : nullptr;
    const float s = scale();
    if (!clip || s <= 0.0f) return;
    const Point p = pointer(pos);
    const double t = mCanvas.time();
    MRKeyframe* kf = clip->keyframeAtTime(t);
    switch (mDragMode) {
        case Move:
            writePosition(*clip, kf, true, truncated(p.x / s - mDragOffset.x),
                          truncated(p.y / s - mDragOffset.y));
            break;
        case Scale: {
            // A hundred view pixels down double the size; up shrinks it, and past nothing the
            // picture grows again.
            const float f = std::abs(1.0f + (p.y - mDragOffset.y) / 100.0f);
            const float w0 = float(mDragOldSize.width), h0 = float(mDragOldSize.height);
            const _MRSize size{rounded(w0 * f), rounded(h0 * f)};
            // About the centre: the position moves back by half the growth.
            const int32_t x = rounded(float(mDragOldPosition.x) - (w0 * f - w0) / 2.0f);
            const int32_t y = rounded(float(mDragOldPosition.y) - (h0 * f - h0) / 2.0f);
            keyed(*clip, kf, true, &MRClip::size, &MRClip::setSize, &MRKeyframe::size,
                  &MRKeyframe::setSize, [size](_MRSize& v) { v = size; });
            // Unlike the size, the position also goes to the static value with motion on.
            _MRPosition own = clip->position();
            own.x = x;
            own.y = y;
            clip->setPosition(own);
            writePosition(*clip, kf, false, x, y);
            break;
        }
        case Rotate: {
            // One degree per project pixel of vertical travel, downward positive.
            const float d = (p.y / s - mDragOffset.y) - float(clip->position(t).y);
            _MRRotation start = mWireframeRotationOffset;
            const int32_t axis = mWireframeRotationKey;
            const float turned = angle(start, axis) + std::trunc(d);
            keyed(*clip, kf, true, &MRClip::rotation, &MRClip::setRotation,
                  &MRKeyframe::rotation, &MRKeyframe::setRotation,
                  [axis, turned](_MRRotation& r) { angle(r, axis) = turned; });
            break;
        }
    }
    changed();
}

// --- the keyboard ---

bool MRCanvasManipulation::keyDown(int key, Qt::KeyboardModifiers modifiers) {
    // A modifier going down is no key press: Alt held before Return must not make it fast.
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_CapsLock:
            return false;
        default:
            break;
    }
    MRTimelineService* timeline = MRServices::timeline();
    const std::shared_ptr<MRClip> clip = timeline ? timeline->selectedClip() : nullptr;
    const double now = secondsNow();
    const float step = now - gLastKeyTime < kFastKeyInterval ? 3.0f : 1.0f;
    gLastKeyTime = now;
    const bool alt = modifiers & Qt::AltModifier;

    switch (key) {
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
            mWireframeRotationKey = key - Qt::Key_0;
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!clip || !isOneOf(clip->type(), {MRClipTypeVideo, MRClipTypeStill,
                                                 MRClipTypeBigStill, MRClipTypeScreenMovie}))
                return false;
            if (!alt) {
                nudge(*clip, key);
            } else {
                // The crop window moves across the picture: one side gives what the other takes.
                editCrop(clip.get(), [key, step](_MRCrop& c) {
                    const bool across = key == Qt::Key_Left || key == Qt::Key_Right;
                    const bool back = key == Qt::Key_Left || key == Qt::Key_Up;
                    float* first = across ? &c.cropLeft : &c.cropTop;
                    float* second = across ? &c.cropRight : &c.cropBottom;
                    float* from = back ? first : second;
                    float* to = back ? second : first;
                    if (*from < step) return;
                    *from -= step;
                    *to += step;
                });
            }
            changed();
            return true;
        case Qt::Key_Return:
            if (!alt) return false;
            editCrop(clip.get(), [step](_MRCrop& c) {
                c.cropRight += step;
                c.cropBottom += step;
            });
            changed();
            return true;
        case Qt::Key_Backspace:
            if (!alt) return false;
            // Less cut away: from the right (else the left), and from the bottom (else the top).
            editCrop(clip.get(), [step](_MRCrop& c) {
                if (c.cropRight >= step)
                    c.cropRight -= step;
                else if (c.cropLeft >= step)
                    c.cropLeft -= step;
                if (c.cropBottom >= step)
                    c.cropBottom -= step;
                else if (c.cropTop >= step)
                    c.cropTop -= step;
            });
            changed();
            return true;
        case Qt::Key_Space:
            if (MRMonitorService* monitor = MRServices::monitor()) monitor->playNPause();
            return true;
        default:
            return false;
    }
}

// The new value is worked out once from what the canvas shows at the playhead and written
// by the inspector's rule, so static value and keyframe receive the same single step.
void MRCanvasManipulation::nudge(MRClip& clip, int key) {
    const double t = mCanvas.time();
    const _MRPosition at = clip.position(t);
    const int32_t dx = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
    const int32_t dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
    const int32_t x = held(double(at.x) + dx), y = held(double(at.y) + dy);
    keyed(clip, clip.keyframeAtTime(t), true, &MRClip::position, &MRClip::setPosition,
          &MRKeyframe::position, &MRKeyframe::setPosition, [dx, x, y](_MRPosition& p) {
              if (dx)
                  p.x = x;
              else
                  p.y = y;
          });
}

void MRCanvasManipulation::editCrop(MRClip* clip, const std::function<void(_MRCrop&)>& rule) {
    if (!clip) return;
    const double t = mCanvas.time();
    const _MRCrop before = clip->crop(t);
    _MRCrop after = before;
    rule(after);
    if (after == before) return;
    keyed(*clip, clip->keyframeAtTime(t), true, &MRClip::crop, &MRClip::setCrop,
          &MRKeyframe::crop, &MRKeyframe::setCrop, [after](_MRCrop& c) { c = after; });
}
