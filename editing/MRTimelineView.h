#pragma once
// The timeline's rows: a scroll area whose viewport paints the content at the scroll offset
// (the content can be far wider than any widget may be), with the track bar in its left margin
// and the zoom slider, snap toggle and clip-info button left of the horizontal scroller.
// It turns events into calls on the controller and repaints what the controller reports.

#include <QAbstractScrollArea>

#include <vector>

#include "platform/foundation/NotificationCenter.h"

class QSlider;
class QToolButton;
class MRTimelineController;
class MRTimelineTrackBarView;

class MRTimelineView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    MRTimelineView(MRTimelineController& timeline, QWidget* parent = nullptr);
    ~MRTimelineView() override;

    // Content size from the tracks, the duration, the zoom and the viewport width.
    int calcWidth() const;
    int calcHeight() const;
    void sizeToFit();
    // What the controller reported (MRTimelineController::Change flags).
    void timelineChanged(unsigned change);

    MRTimelineTrackBarView* trackBar() const { return mTrackBar; }
    QSlider* zoomSlider() const { return mZoomSlider; }
    QToolButton* snapButton() const { return mSnapButton; }
    QToolButton* infoButton() const { return mInfoButton; }
    // The content point under a viewport point.
    QPoint contentPoint(const QPoint& viewportPoint) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void updateToolTip();

    MRTimelineController& mTimeline;
    MRTimelineTrackBarView* mTrackBar = nullptr;
    QSlider* mZoomSlider = nullptr;
    QToolButton* mSnapButton = nullptr;
    QToolButton* mInfoButton = nullptr;
    std::vector<mirelo::Observation> mObservations;
};
