#pragma once
// The track labels left of the timeline rows ("V1", "A1", ...). A click on a label selects
// its track; a press with Alt drags the timeline window instead.

#include <QPoint>
#include <QWidget>

class MRTimelineController;

class MRTimelineTrackBarView : public QWidget {
    Q_OBJECT
  public:
    MRTimelineTrackBarView(MRTimelineController& timeline, QWidget* parent = nullptr);
    // The rows' vertical scroll position, which the labels follow.
    void setScrollY(int y);
    bool windowDragInProgress() const { return mEasterEgg; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    MRTimelineController& mTimeline;
    int mScrollY = 0;
    bool mEasterEgg = false;
    QPoint mEasterEggDragOffset;  // the pointer from the window frame's top left
};
