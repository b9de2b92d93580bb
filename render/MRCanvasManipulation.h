#pragma once
// Editing a clip directly in the canvas. In wireframe mode, while the clock stands, a press
// anywhere in the view starts a drag of the inspector's clip: plain to move it, Shift to scale
// it about its centre, Alt to turn it about the chosen axis. Keys act on the timeline's selected
// clip: arrows nudge it by a pixel, Alt with arrows shifts its crop window, Alt-Return and
// Alt-Backspace cut more or less of it, "1" to "3" choose the turning axis, Space plays.
//
// Every change goes through the inspector's rule (the static value while motion is off, the
// keyframe lying exactly at the playhead when there is one), then the canvas redraws and the
// inspector re-reads the clip. Like the inspector's edits, gestures take no undo step.

#include <Qt>
#include <QPointF>

#include <cstdint>
#include <functional>

#include "model/MRTypes.h"

class MRCanvas;
class MRClip;

class MRCanvasManipulation {
  public:
    enum DragMode : int32_t { Move = 0, Scale = 1, Rotate = 2 };

    explicit MRCanvasManipulation(MRCanvas& canvas) : mCanvas(canvas) {}

    // Positions in the view's own coordinates (logical pixels, origin at the top left).
    void mouseDown(QPointF pos, Qt::KeyboardModifiers modifiers);
    void mouseDragged(QPointF pos);
    // False for a key that is none of the canvas's commands, which then goes on to the window.
    bool keyDown(int key, Qt::KeyboardModifiers modifiers);

    bool inDrag() const { return mInDrag; }
    int32_t dragMode() const { return mDragMode; }
    // 1 phi, 2 theta, 3 psi.
    int32_t wireframeRotationKey() const { return mWireframeRotationKey; }

  private:
    struct Point {
        float x = 0, y = 0;
    };
    // The pointer in view pixels (device pixels with the retina setting on), y growing down.
    Point pointer(QPointF pos) const;
    // View pixels per project pixel; 0 when the view or the project has no width.
    float scale() const;
    // Redraws the canvas and has the inspector read the clip again.
    void changed();

    // The arrow keys' one-pixel move of the clip.
    void nudge(MRClip& clip, int key);
    // Applies `rule` once to the crop the canvas shows and writes the result, when it changed.
    void editCrop(MRClip* clip, const std::function<void(_MRCrop&)>& rule);

    MRCanvas& mCanvas;
    bool mInDrag = false;
    int32_t mDragMode = Move;
    // Move and rotate: the pointer minus the clip's position at the press, in project pixels.
    // Scale: y is the pointer's y at the press in view pixels.
    Point mDragOffset;
    _MRPosition mDragOldPosition;
    _MRSize mDragOldSize;
    int32_t mWireframeRotationKey = 1;
    _MRRotation mWireframeRotationOffset;
};
