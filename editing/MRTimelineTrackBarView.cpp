/*
 * Draws the track labels and turns mouse input into a track selection or a window drag. The labels
 * are computed anew by timeline::labels for a paint or a click, so no copy can go stale; mScrollY
 * is subtracted for painting and added back for hit tests. mEasterEgg is true from a press with
 * Alt until the release.
 */
#include "editing/MRTimelineTrackBarView.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>

#include "editing/MRTimelineController.h"
#include "editing/MRTimelineGeometry.h"

MRTimelineTrackBarView::MRTimelineTrackBarView(MRTimelineController& timeline, QWidget* parent)
    : QWidget(parent), mTimeline(timeline) {}

void MRTimelineTrackBarView::setScrollY(int y) {
    if (y == mScrollY) return;
    mScrollY = y;
    update();
}

void MRTimelineTrackBarView::paintEvent(QPaintEvent*) {
    if (!mTimeline.tracks()) return;
    QPainter p(this);
    p.fillRect(rect(), mEasterEgg ? QColor::fromRgbF(0.2f, 0.44f, 0.8f, 0.5f)
                                  : QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(20);
    p.setFont(font);
    const uint32_t selected = mTimeline.selectedTrackIndex();
    for (const timeline::Label& label : timeline::labels(*mTimeline.tracks())) {
        p.setPen(uint32_t(label.trackIndex) == selected
                     ? QColor(Qt::black)
                     : QColor::fromRgbF(1 / 3.f, 1 / 3.f, 1 / 3.f));
        // A label at y 60 with a scroll of 20 is painted at 40; a click there gets the 20 added
        // again and hits 60.
        p.drawText(QRect(label.x, label.y - mScrollY, width(), 24), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(label.text));
    }
}

void MRTimelineTrackBarView::mousePressEvent(QMouseEvent* event) {
    // A plain press does nothing: selection waits for the release.
    if (!(event->modifiers() & Qt::AltModifier)) return;
    // With the pointer at (500, 300) and the frame at (420, 250) the offset is (80, 50); moving
    // the pointer to (510, 300) then puts the frame at (430, 250).
    mEasterEggDragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    mEasterEgg = true;
    update();
}

void MRTimelineTrackBarView::mouseMoveEvent(QMouseEvent* event) {
    if (!mEasterEgg) return;
    // The window follows the pointer, held where it was grabbed.
    window()->move(event->globalPosition().toPoint() - mEasterEggDragOffset);
    update();
}

void MRTimelineTrackBarView::mouseReleaseEvent(QMouseEvent* event) {
    // A release that ends a drag stops here, so dragging from a label does not select its track.
    if (mEasterEgg) {
        mEasterEgg = false;
        update();
        return;
    }
    if (!mTimeline.tracks()) return;
    const QPoint at = event->position().toPoint() + QPoint(0, mScrollY);
    for (const timeline::Label& label : timeline::labels(*mTimeline.tracks())) {
        if (label.hitRect().contains(at)) {
            mTimeline.setSelectedTrackIndex(uint32_t(label.trackIndex));
            break;
        }
    }
    update();
}
