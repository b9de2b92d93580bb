/*
 * Draws the time bar with its marks, arrow and timecode, and turns drags of the arrow into seeks.
 * Each paint, press and move reads its source afresh: the canvas in preview mode, the viewer movie
 * otherwise, so the strip keeps no time of its own. A press on the arrow records where in the
 * arrow it was taken, moves convert pixels back to time, and the release ends the drag. Marks are
 * kept in seconds, while the viewer counts in movie units, so values are multiplied or divided by
 * its time scale on the way.
 */
#include "shell/MRMCView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTimecode.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "shell/MRMovieView.h"
#include "shell/MRPrefs.h"

namespace {

// Rounded: halves away from zero, then to a signed 32-bit integer.
int32_t rounded(double v) {
    return int32_t(std::llround(v));
}

// The playhead arrow, 15 by 8, pointing down onto the bar.
const QImage& downArrow() {
    static const QImage arrow = [] {
        QImage image(15, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Row y spans x from y to 14 - y: row 0 has 15 pixels, row 7 just the one at x 7. That tip
        // is why the arrow is placed 7 pixels left of the playhead.
        for (int y = 0; y < 8; ++y)
            for (int x = y; x < 15 - y; ++x) image.setPixel(x, y, qRgba(0, 0, 0, 255));
        return image;
    }();
    return arrow;
}

}  // namespace

MRMCView::MRMCView(MRMovieView* viewer, MRCanvas* canvas, QWidget* parent)
    : QWidget(parent), mViewer(viewer), mCanvas(canvas) {
    setFocusPolicy(Qt::NoFocus);
    // Qt does not erase the background for an opaque widget, so paintEvent() has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    mRefreshObservation = mirelo::NotificationCenter::defaultCenter().observe(
        "RefreshMCViewNotif", nullptr, [this](const auto&) { update(); });
    for (auto signal :
         {&MRMovieView::timeChanged, &MRMovieView::rateChanged, &MRMovieView::selectionChanged,
          &MRMovieView::edited, &MRMovieView::movieChanged})
        connect(mViewer, signal, this, [this] {
            if (!mPreviewMode) update();
        });
}

MRMCView::~MRMCView() = default;

void MRMCView::movieChanged() {
    update();
}

void MRMCView::markInPt() {
    mark(Mark::In);
}
void MRMCView::markOutPt() {
    mark(Mark::Out);
}

// Shared by both mark commands; the reference below selects which field is read and written.
void MRMCView::mark(Mark which) {
    if (!mViewer->hasMovie()) return;
    const double scale = mViewer->timeScale();
    double& markValue = which == Mark::In ? mInPt : mOutPt;
    if (mirelo::modifierHeld(mirelo::ModShift)) {
        // With Shift the marks stay as they are and the viewer moves instead. An unset mark, -1,
        // leads to a redraw and no seek.
        if (markValue >= 0) mViewer->setCurrentTimeValue(int64_t(markValue * scale));
        update();
        return;
    }
    const double t = double(mViewer->currentTimeValue()) / scale;
    // Each mark keeps to its side of the other one, so no clip gets a negative length.
    const bool accepted = which == Mark::In
                              ? (mInPt == -1 || mOutPt > t) && !(mOutPt >= 0 && t >= mOutPt)
                              : (mOutPt == -1 || t > mInPt) && !(mInPt >= 0 && t <= mInPt);
    // With marks at 2 and 5 seconds, a new in mark at 4 is accepted, while one at 5 or later is
    // refused, as is an out mark at 2 or earlier. Equal marks are refused too, so the range cannot
    // become empty.
    if (!accepted) {
        mirelo::UserInteraction::current().playSystemSound("Sosumi");
        return;
    }
    markValue = t;
    if (const auto& clip = mViewer->p_refClip()) {
        auto& center = mirelo::NotificationCenter::defaultCenter();
        // The snapshot posts enclose the change to the clip: the first must go out while the clip
        // still has its old point, the second once it has the new one.
        center.post("TakeSnapshotNotif", this);
        if (which == Mark::In)
            clip->setInPt(t);
        else
            clip->setOutPt(t);
        clip->loadThumbnails();
        center.post("CheckSnapshotNotif", this);
        center.post("NeedRefreshedTimeline", this);
        center.post("NeedSizeToFitTimeline", this);
    }
    update();
}

void MRMCView::clearInOut() {
    mInPt = mOutPt = -1;
    if (const auto& clip = mViewer->p_refClip()) {
        clip->setInPt(-1);
        clip->setOutPt(-1);
        clip->loadThumbnails();
        auto& center = mirelo::NotificationCenter::defaultCenter();
        center.post("NeedRefreshedTimeline", this);
        center.post("NeedSizeToFitTimeline", this);
    }
    update();
}

// A strip 415 wide has a bar of 300. Narrower than 115 the result is negative, which callers must
// test before dividing by it.
int32_t MRMCView::barWidth() const {
    return int32_t(float(width()) - float(kBarX) - float(kBarMargin));
}

int64_t MRMCView::movieDuration() const {
    return mViewer->hasMovie() ? mViewer->durationValue() : 0;
}

// Preview mode truncates and editing mode rounds: two thirds of a 100-pixel bar is pixel 66 in the
// first and 67 in the second.
int32_t MRMCView::playheadPx(bool forPress) const {
    const int32_t w = barWidth();
    if (w <= 0) return 0;
    if (mPreviewMode) {
        double t = mCanvas->time();
        const double d = mCanvas->duration(forPress);
        if (!(d > 0)) return 0;
        // Keeps the drawn arrow on the bar when the canvas time lies past the end of the
        // composition.
        if (!forPress && t > d) t = d;
        return int32_t(t / d * w);
    }
    const int64_t d = movieDuration();
    if (d <= 0) return 0;
    const int64_t t = mViewer->currentTimeValue();
    // Drawing reads the times as unsigned, the press as signed; they are never negative here.
    return forPress ? rounded(double(t) * w / double(d))
                    : rounded(double(uint64_t(t)) * w / double(uint64_t(d)));
}

void MRMCView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool pastel = MRPrefs::sharedPrefs()->colorScheme() == 2;
    p.fillRect(rect(), pastel ? QColor::fromRgbF(0.83f, 0.97f, 0.83f)
                              : QColor::fromRgbF(0.94f, 0.97f, 0.87f));
    const int32_t w = barWidth();
    const int64_t d = movieDuration();
    const bool scaled = w > 0 && d > 0 && !mPreviewMode;  // no value to place marks with

    if (scaled) {
        const double ts = mViewer->timeScale();
        const auto selection = mViewer->selection();
        // Everything goes to seconds first. At 600 units a second, a selection from 1500 lasting
        // 3000 in a movie of 6000 is 2.5 to 7.5 of 10 seconds, so a 300-pixel bar is filled from
        // 75 to 225.
        const double s = selection.start / ts, e = s + selection.duration / ts, len = d / ts;
        const int32_t x0 = rounded(s / len * w), x1 = rounded(e / len * w);
        p.fillRect(QRect(kBarX + x0, 9, x1 - x0, 6), Qt::lightGray);
    }
    if (w > 0) {  // the bar's outline, one point inside (95, 8, W, 8)
        p.fillRect(QRect(kBarX, 8, w, 1), Qt::black);
        p.fillRect(QRect(kBarX, 15, w, 1), Qt::black);
        p.fillRect(QRect(kBarX, 8, 1, 8), Qt::black);
        p.fillRect(QRect(kBarX + w - 1, 8, 1, 8), Qt::black);
    }
    if (scaled) {
        const double ts = mViewer->timeScale();
        const QColor blue(Qt::blue);
        if (mInPt >= 0) {
            const int32_t xi = kBarX + rounded(mInPt * ts / double(d) * w);
            // A stem with a triangle growing to its left, away from the marked stretch; the out
            // mark mirrors it to the right.
            for (QRect r : {QRect(xi, 7, 1, 10), QRect(xi - 1, 11, 1, 2), QRect(xi - 2, 10, 1, 4),
                            QRect(xi - 3, 9, 1, 6)})
                p.fillRect(r, blue);
        }
        if (mOutPt >= 0) {
            const int32_t xo = kBarX + rounded(mOutPt * ts / double(d) * w);
            for (QRect r : {QRect(xo, 7, 1, 10), QRect(xo + 1, 11, 1, 2), QRect(xo + 2, 10, 1, 4),
                            QRect(xo + 3, 9, 1, 6)})
                p.fillRect(r, blue);
        }
    }
    // Half transparent during a drag, so that the bar and the marks show through the arrow.
    p.setOpacity(mSliderDrag ? 0.5 : 1.0);
    p.drawImage(QPoint(kBarX + playheadPx(false) - 7, 5), downArrow());
    p.setOpacity(1.0);

    QString text;
    if (mPreviewMode)
        text = QString::fromStdString(timecodeString(mCanvas->time()));
    else if (mViewer->hasMovie())
        text = QString::fromStdString(
            timecodeString(double(uint64_t(mViewer->currentTimeValue())) / mViewer->timeScale()));
    else
        text = "00:00:00;00";
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(20, 5, std::max(0, kBarX - 20), height() - 5), Qt::AlignLeft | Qt::AlignTop,
               text);
}

void MRMCView::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const int32_t w = barWidth();
    const bool scrubbable =
        w > 0 && (mPreviewMode ? mCanvas->duration(true) > 0 : movieDuration() > 0);
    if (!scrubbable) return;
    const int32_t px = playheadPx(true);
    // Inside the arrow (its right and bottom edges outside); the bar itself does not seek.
    const double left = kBarX + px - 7;
    if (at.x() < left || at.x() >= left + 15 || at.y() < 5 || at.y() >= 13) return;
    mSliderDrag = true;
    // How far from the playhead the arrow was taken. Moves subtract it, so the arrow does not jump
    // to the pointer: pressed 3 pixels right of its tip, it stays 3 pixels behind.
    mDragOffset = float(at.x() - (kBarX + px));
    // The fixed end of a selection when the drag is made with Shift.
    mDragStartPt = px;
    if (mPreviewMode) mCanvas->stop();
    update();
}

void MRMCView::mouseMoveEvent(QMouseEvent* event) {
    const int32_t w = barWidth();
    if (!mSliderDrag || w <= 0) return;
    // The clamp lets the pointer leave the bar while the playhead stops at its ends, 0 and w.
    const int32_t nx = std::clamp(int32_t(event->position().x() - kBarX - mDragOffset), 0, w);
    mDragEndPt = nx;
    if (mPreviewMode) {
        const double d = mCanvas->duration(false);
        mCanvas->setTime(double(nx) / w * d);
        mirelo::NotificationCenter::defaultCenter().post("PlayheadPositionChangedNotif", this);
    } else {
        const double d = double(movieDuration());
        if (event->modifiers() & Qt::ShiftModifier) {
            // Ordered, so dragging backwards works as well: from 200 to 50 gives a start of 50 and
            // a length of 150 pixels.
            const int32_t lo = std::min(mDragStartPt, mDragEndPt);
            const int32_t hi = std::max(mDragStartPt, mDragEndPt);
            mViewer->setSelection(int64_t(double(lo) / w * d), int64_t(double(hi - lo) / w * d));
        }
        mViewer->setCurrentTimeValue(std::llround(double(nx) / w * d));
    }
    update();
}

void MRMCView::mouseReleaseEvent(QMouseEvent*) {
    mSliderDrag = false;
    // The timeline's flag is set before the canvas's kapTask() runs, and the inspector is asked to
    // get() after it.
    if (mPreviewMode)
        if (MRTimelineService* timeline = MRServices::timeline()) timeline->setTmpKAPCFlag(true);
    update();
    if (mPreviewMode) {
        mCanvas->kapTask();
        if (MRInspectorService* inspector = MRServices::inspector()) inspector->get();
    }
}
