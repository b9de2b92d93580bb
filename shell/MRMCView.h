#pragma once
// The transport strip under the monitor's pages: it holds the in and out marks a clip taken
// from the viewer carries into the timeline, and edits them on a clip loaded from the timeline.

#include <QWidget>

#include "platform/foundation/NotificationCenter.h"

class MRMovieView;
class MRCanvas;

class MRMCView : public QWidget {
    Q_OBJECT
  public:
    MRMCView(MRMovieView* viewer, MRCanvas* canvas, QWidget* parent = nullptr);
    ~MRMCView() override;

    // Marks in seconds of the viewer movie; -1 is no mark.
    double inPt() const { return mInPt; }
    double outPt() const { return mOutPt; }
    // Store a mark unchecked, without a redraw and without touching the viewer's clip.
    void setInPt(double t) { mInPt = t; }
    void setOutPt(double t) { mOutPt = t; }

    // Mark at the viewer movie's time (Shift held: go to the mark instead). A mark that would
    // give an inverted range is refused with "Sosumi". On a clip loaded from the timeline the
    // clip's point changes too, as one undo step.
    void markInPt();
    void markOutPt();
    // Clears both marks (and the loaded clip's points, not undoable).
    void clearInOut();

    // The viewer has a new movie.
    void movieChanged();
    void enablePreviewMode(bool preview) { mPreviewMode = preview; }
    bool p_previewMode() const { return mPreviewMode; }
    MRMovieView* p_viewer() const { return mViewer; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    enum class Mark { In, Out };
    void mark(Mark which);

    MRMovieView* mViewer;
    MRCanvas* mCanvas;
    bool mPreviewMode = false;
    double mInPt = -1, mOutPt = -1;
    mirelo::Observation mRefreshObservation;
};
