#pragma once
// The transport strip under the monitor's pages: a time bar with a playhead arrow and the
// timecode. In editing mode it stands for the viewer movie (selection, in and out marks, the
// arrow at the movie's time; Shift-dragging the arrow selects); in preview mode for the whole
// composition (the arrow at the canvas playhead). It holds the in and out marks a clip taken
// from the viewer carries into the timeline, and edits them on a clip loaded from the timeline.

#include <QWidget>

#include <cstdint>

#include "platform/foundation/NotificationCenter.h"

class MRMovieView;
class MRCanvas;

class MRMCView : public QWidget {
    Q_OBJECT
  public:
    // Geometry in points: the bar starts at x 95 and leaves 20 at the right.
    static constexpr int kBarX = 95;
    static constexpr int kBarMargin = 20;

    MRMCView(MRMovieView* viewer, MRCanvas* canvas, QWidget* parent = nullptr);
    ~MRMCView() override;

    // Marks in seconds of the viewer movie; -1 is no mark.
    double inPt() const { return mInPt; }
    double outPt() const { return mOutPt; }
    // Store a mark unchecked, without a redraw and without touching the viewer's clip.
    void setInPt(double t) { mInPt = t; }
    void setOutPt(double t) { mOutPt = t; }

    // Mark at the viewer movie's time (Shift held: go to the mark instead, when it is set). A
    // mark that would give an inverted range is refused with "Sosumi". On a clip loaded from
    // the timeline the clip's point changes too, as one undo step.
    void markInPt();
    void markOutPt();
    // Clears both marks (and the loaded clip's points, not undoable).
    void clearInOut();

    // The viewer has a new movie.
    void movieChanged();
    void enablePreviewMode(bool preview) { mPreviewMode = preview; }
    bool p_previewMode() const { return mPreviewMode; }
    MRMovieView* p_viewer() const { return mViewer; }

    // The bar's width W for the strip's width (0 or less: nothing to scrub).
    int32_t barWidth() const;
    // The playhead's place on the bar, in pixels from its start, as drawn and as the press
    // tests it (preview mode recomputes the composition's duration for the press).
    int32_t playheadPx(bool forPress) const;
    bool sliderDrag() const { return mSliderDrag; }
    float dragOffset() const { return mDragOffset; }
    int32_t dragStartPt() const { return mDragStartPt; }
    int32_t dragEndPt() const { return mDragEndPt; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    enum class Mark { In, Out };
    void mark(Mark which);
    // The viewer movie's duration in movie units, 0 without a movie.
    int64_t movieDuration() const;

    MRMovieView* mViewer;
    MRCanvas* mCanvas;
    bool mSliderDrag = false;
    float mDragOffset = 0;
    int32_t mDragStartPt = 0;
    int32_t mDragEndPt = 0;
    bool mPreviewMode = false;
    double mInPt = -1, mOutPt = -1;
    mirelo::Observation mRefreshObservation;
};
