#include "editing/MRTimelineView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include "editing/MRTimelineController.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelinePainter.h"
#include "editing/MRTimelinePictures.h"
#include "editing/MRTimelineTrackBarView.h"
#include "model/MRServices.h"

namespace {
constexpr int kStripWidth = 165;  // zoom slider, snap and info buttons left of the scroller
}

MRTimelineView::MRTimelineView(MRTimelineController& timeline, QWidget* parent)
    : QAbstractScrollArea(parent), mTimeline(timeline) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Where the content ends, the dark gray of the scroll area shows.
    QPalette palette = viewport()->palette();
    for (auto role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, QColor::fromRgbF(1 / 3.f, 1 / 3.f, 1 / 3.f));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    setViewportMargins(timeline::kTrackBarWidth, 0, 0, 0);
    mTrackBar = new MRTimelineTrackBarView(timeline, this);

    auto* strip = new QWidget(this);
    strip->setFixedWidth(kStripWidth);
    mZoomSlider = new QSlider(Qt::Horizontal, strip);
    mZoomSlider->setRange(1, 100);  // tenths of the factor 0.1 .. 10
    mZoomSlider->setValue(10);
    mZoomSlider->setTracking(true);
    mZoomSlider->setToolTip("Scale factor");
    mZoomSlider->setFocusPolicy(Qt::NoFocus);
    mZoomSlider->setGeometry(15, 0, 90, 15);
    connect(mZoomSlider, &QSlider::valueChanged, this, [this](int tenths) {
        mTimeline.setScaleFactor(timeline::scaleForSlider(tenths / 10.0));
    });
    const qreal ratio = devicePixelRatioF();
    mSnapButton = new QToolButton(strip);
    mSnapButton->setCheckable(true);
    mSnapButton->setAutoRaise(true);
    mSnapButton->setFocusPolicy(Qt::NoFocus);
    QIcon snapIcon;
    snapIcon.addPixmap(MRTimelinePicture("SnapAlt", ratio), QIcon::Normal, QIcon::Off);
    snapIcon.addPixmap(MRTimelinePicture("Snap", ratio), QIcon::Normal, QIcon::On);
    mSnapButton->setIcon(snapIcon);
    mSnapButton->setIconSize(QSize(23, 15));
    mSnapButton->setToolTip("Snap on/off");
    mSnapButton->setGeometry(120, 0, 23, 15);
    connect(mSnapButton, &QToolButton::toggled, this, [this](bool on) { mTimeline.setSnap(on); });
    mInfoButton = new QToolButton(strip);
    mInfoButton->setAutoRaise(true);
    mInfoButton->setFocusPolicy(Qt::NoFocus);
    mInfoButton->setIcon(QIcon(MRTimelinePicture("Info", ratio)));
    mInfoButton->setIconSize(QSize(23, 15));
    mInfoButton->setToolTip("Clip Info");
    mInfoButton->setGeometry(142, 0, 23, 15);
    connect(mInfoButton, &QToolButton::clicked, this, [this] { mTimeline.showInfo(); });
    addScrollBarWidget(strip, Qt::AlignLeft);

    // Thumbnails finish on the main thread, but a redraw request is safe from anywhere.
    QPointer<QWidget> port = viewport();
    auto& center = mirelo::NotificationCenter::defaultCenter();
    mObservations.push_back(center.observe("NeedRefreshedTimeline", nullptr, [port](const auto&) {
        if (port)
            QMetaObject::invokeMethod(port.data(), qOverload<>(&QWidget::update),
                                      Qt::QueuedConnection);
    }));
    mObservations.push_back(
        center.observe("NeedSizeToFitTimeline", nullptr, [this](const auto&) { sizeToFit(); }));
    sizeToFit();
}

MRTimelineView::~MRTimelineView() = default;

int MRTimelineView::calcWidth() const {
    return timeline::contentWidth(mTimeline.calcDuration(), mTimeline.scaleFactor(),
                                  viewport()->width());
}

int MRTimelineView::calcHeight() const {
    return mTimeline.tracks() ? timeline::contentHeight(*mTimeline.tracks()) : 0;
}

void MRTimelineView::sizeToFit() {
    horizontalScrollBar()->setRange(0, std::max(0, calcWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, std::max(0, calcHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

void MRTimelineView::timelineChanged(unsigned change) {
    using C = MRTimelineController;
    if (change & C::kResize) sizeToFit();
    if (change & C::kRedraw) viewport()->update();
    if (change & C::kTrackBar) mTrackBar->update();
    if (change & C::kSelection) updateToolTip();
    if (change & C::kCursor)
        viewport()->setCursor(mTimeline.closeGapArmed() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MRTimelineView::updateToolTip() {
    const QString text = QString::fromStdString(mTimeline.toolTipText());
    // Shown as it stands: a file name must never be read as markup.
    viewport()->setToolTip(
        text.isEmpty() ? QString() : "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>");
}

QPoint MRTimelineView::contentPoint(const QPoint& viewportPoint) const {
    return viewportPoint + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void MRTimelineView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    p.translate(-offset);
    MRPaintTimeline(p, mTimeline, event->rect().translated(offset), calcWidth(),
                    MRServices::prefs().colorScheme());
}

void MRTimelineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const QRect port = viewport()->geometry();
    mTrackBar->setGeometry(port.x() - timeline::kTrackBarWidth, port.y(), timeline::kTrackBarWidth,
                           port.height());
    sizeToFit();
}

void MRTimelineView::scrollContentsBy(int, int) {
    mTrackBar->setScrollY(verticalScrollBar()->value());
    viewport()->update();
}

void MRTimelineView::mousePressEvent(QMouseEvent* event) {
    // Clicks on clips and the playhead belong to the mouse editing; here only the armed
    // close-gap click is answered.
    if (!mTimeline.closeGapArmed() || (event->modifiers() & Qt::ShiftModifier) ||
        !mTimeline.tracks()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint at = contentPoint(event->position().toPoint());
    const auto rows = timeline::rows(*mTimeline.tracks());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (at.y() > rows[i].top && at.y() <= rows[i].bottom) {
            mTimeline.closeGapAt(i, at.x() / double(mTimeline.scaleFactor()));
            return;
        }
    }
}
