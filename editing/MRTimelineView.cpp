/*
 * Routes widget events to mEditing and mTimeline, and paints the timeline into the viewport. Mouse
 * positions pass through contentPoint, which adds the scroll offset, and paintEvent shifts the
 * painter by that same offset the other way. A left press sets mPressed, moves are forwarded while
 * it is set, and either mouseReleaseEvent or the end of dragOut clears it and calls mouseUp.
 * Scroll ranges come from sizeToFit, which has to run again whenever the content or the viewport
 * changes size.
 */
#include "editing/MRTimelineView.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include "editing/MRTimelineController.h"
#include "editing/MRTimelineEditing.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelinePainter.h"
#include "editing/MRTimelinePictures.h"
#include "editing/MRTimelineTrackBarView.h"
#include "model/MRClip.h"
#include "model/MRClipDrag.h"
#include "model/MRServices.h"
#include "platform/foundation/Modifiers.h"

namespace {
// The info button sets this width: it starts at 142 and is 23 wide, so it ends at 165. A wider or
// additional button needs a wider strip.
constexpr int kStripWidth = 165;  // zoom slider, snap and info buttons left of the scroller
}

MRTimelineView::MRTimelineView(MRTimelineController& timeline, QWidget* parent)
    : QAbstractScrollArea(parent),
      mTimeline(timeline),
      mEditing(std::make_unique<MRTimelineEditing>(timeline)) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    timeline.setCreationHandler(
        [this](MRTimelineCommand command, bool) { mEditing->perform(command); });
    setFrameShape(QFrame::NoFrame);
    // Both bars stay on for good. The strip added below sits beside the horizontal bar and would
    // go away with it, and a bar that came and went would resize the viewport from which sizeToFit
    // computes the ranges.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Where the content ends, the dark gray of the scroll area shows.
    QPalette palette = viewport()->palette();
    for (auto role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, QColor::fromRgbF(1 / 3.f, 1 / 3.f, 1 / 3.f));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    // Reserves the left margin for the track bar. The bar is a child of the scroll area, not of
    // the viewport, so resizeEvent has to place it there and scrollContentsBy has to pass it the
    // vertical offset.
    setViewportMargins(timeline::kTrackBarWidth, 0, 0, 0);
    mTrackBar = new MRTimelineTrackBarView(timeline, this);

    auto* strip = new QWidget(this);
    strip->setFixedWidth(kStripWidth);
    mZoomSlider = new QSlider(Qt::Horizontal, strip);
    mZoomSlider->setRange(1, 100);  // tenths of the factor 0.1 .. 10
    // Set before valueChanged is connected, so building the view leaves the controller's scale
    // factor alone.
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
    // The icon holds one picture per checked state, so the button swaps them itself when toggled.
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
    // Unlike the observer above, this one touches the scroll bars directly, so its callback has to
    // run on the main thread.
    mObservations.push_back(
        center.observe("NeedSizeToFitTimeline", nullptr, [this](const auto&) { sizeToFit(); }));
    sizeToFit();
}

MRTimelineView::~MRTimelineView() {
    // The handler captured this, so it must not stay behind in the controller. The controller is
    // held by reference and has to outlive the view for this call.
    mTimeline.setCreationHandler(nullptr);
}

int MRTimelineView::calcWidth() const {
    return timeline::contentWidth(mTimeline.calcDuration(), mTimeline.scaleFactor(),
                                  viewport()->width());
}

int MRTimelineView::calcHeight() const {
    return mTimeline.tracks() ? timeline::contentHeight(*mTimeline.tracks()) : 0;
}

// The range is the part of the content that does not fit: content 2000 wide in a viewport of 800
// gives 0 to 1200, and content narrower than the viewport gives 0 to 0. When the content shrinks,
// the bar clamps its value to the new range, which pulls the view back over the content.
void MRTimelineView::sizeToFit() {
    horizontalScrollBar()->setRange(0, std::max(0, calcWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, std::max(0, calcHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

void MRTimelineView::timelineChanged(unsigned change) {
    using C = MRTimelineController;
    // The flags are independent bits and one call may carry several. sizeToFit already requests a
    // repaint of the viewport.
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
    // Drawing code works in content coordinates. Scrolled to (300, 40), content point (310, 60)
    // lands at (10, 20) in the viewport, and the exposed rectangle is moved by +offset so that it
    // names the content to draw.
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

// No pixels are shifted: the whole viewport is repainted at the new offset. The track bar follows
// vertical scrolling only.
void MRTimelineView::scrollContentsBy(int, int) {
    mTrackBar->setScrollY(verticalScrollBar()->value());
    viewport()->update();
}

void MRTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    press(event, 1);
}

void MRTimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    // Qt sends a press and a release before the double click, so mEditing has already seen a
    // complete single click when this one arrives.
    press(event, 2);
}

void MRTimelineView::press(QMouseEvent* event, int clickCount) {
    const QPoint at = contentPoint(event->position().toPoint());
    MRTimelineEditing::Press p;
    p.x = at.x();
    p.y = at.y();
    p.shift = event->modifiers() & Qt::ShiftModifier;
    p.alt = event->modifiers() & Qt::AltModifier;
    p.clickCount = clickCount;
    mPressed = true;
    const bool reactivate = mEditing->mouseDown(p);
    setFocus(Qt::MouseFocusReason);
    if (reactivate) {
        // The inspector or the title editor came up: the timeline stays the active window.
        window()->raise();
        window()->activateWindow();
    }
    viewport()->update();
}

void MRTimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (!mPressed || !(event->buttons() & Qt::LeftButton)) return;
    // Must come before contentPoint, which reads the scroll values. With a viewport 800 wide and
    // scrolled to 100, a pointer at x 809 is 10 past right() (799), so the view scrolls to 110 and
    // the drag continues at content x 919.
    autoscroll(event->position().toPoint());
    const QPoint at = contentPoint(event->position().toPoint());
    const auto mods = event->modifiers();
    // Control alone and Control with Shift are passed as two separate flags, at most one of them
    // true.
    const bool ctrl = mods & Qt::ControlModifier;
    const auto out = mEditing->mouseDragged(at.x(), ctrl && !(mods & Qt::ShiftModifier),
                                            ctrl && (mods & Qt::ShiftModifier));
    if (out != MRTimelineEditing::DragOut::None) dragOut(out == MRTimelineEditing::DragOut::Copy);
    viewport()->update();
}

void MRTimelineView::mouseReleaseEvent(QMouseEvent* event) {
    // After dragOut has ended the gesture mPressed is false, so a late release does not call
    // mouseUp a second time.
    if (event->button() != Qt::LeftButton || !mPressed) return;
    mPressed = false;
    mEditing->mouseUp();
    viewport()->update();
}

void MRTimelineView::autoscroll(const QPoint& p) {
    const QRect port = viewport()->rect();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    if (p.x() < port.left()) h->setValue(h->value() - (port.left() - p.x()));
    if (p.x() > port.right()) h->setValue(h->value() + (p.x() - port.right()));
    if (p.y() < port.top()) v->setValue(v->value() - (port.top() - p.y()));
    if (p.y() > port.bottom()) v->setValue(v->value() + (p.y() - port.bottom()));
}

void MRTimelineView::dragOut(bool copy) {
    const auto payload = mEditing->dragOutPayload(copy);
    const auto clip = mTimeline.selectedClip();
    // Returning here leaves mPressed set, so the gesture goes on as an ordinary drag inside the
    // timeline.
    if (!payload || !clip) return;
    auto* data = new QMimeData;
    data->setData(MRClipDrag::kMimeType, *payload);
    QPixmap picture;
    // A screen movie counts as sound only when copy is false: it then gets the audio picture, and
    // with copy true its thumbnail. A clip without a thumbnail falls back to the audio picture
    // too.
    const bool sound = clip->type() == MRClipTypeAudio ||
                       (!copy && clip->type() == MRClipTypeScreenMovie);
    if (!sound && !clip->thumbnail1().isNull()) picture = QPixmap::fromImage(clip->thumbnail1());
    if (picture.isNull()) picture = MRTimelinePicture("AudioThnBlack", devicePixelRatioF());
    mEditing->dragOutStarted();
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, so it is not deleted here.
    drag->setMimeData(data);
    drag->setPixmap(picture);
    // The pointer stands 22 points below the picture's top left corner.
    drag->setHotSpot(QPoint(0, 22));
    // Blocks until the drop or a cancel. A drop on this same view therefore runs dropEvent before
    // the lines below.
    drag->exec(Qt::CopyAction);
    // The drag took the button's release: the gesture ends here.
    mPressed = false;
    mEditing->mouseUp();
    viewport()->update();
}

void MRTimelineView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
            if (MRMonitorService* monitor = MRServices::monitor()) monitor->playNPause();
            break;
        case Qt::Key_Left:
            if (MRInspectorService* inspector = MRServices::inspector())
                inspector->previousKeyframe();
            break;
        case Qt::Key_Right:
            if (MRInspectorService* inspector = MRServices::inspector()) inspector->nextKeyframe();
            break;
        default:
            break;
    }
    // Every key is accepted, handled or not, so none travels on to a parent widget, and the arrow
    // keys step keyframes instead of scrolling.
    event->accept();
}

void MRTimelineView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(MRClipDrag::kMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Qt asks again on each move, so the format test of dragEnterEvent is repeated here.
void MRTimelineView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(MRClipDrag::kMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MRTimelineView::dropEvent(QDropEvent* event) {
    const QPoint at = contentPoint(event->position().toPoint());
    event->acceptProposedAction();
    mEditing->drop(event->mimeData()->data(MRClipDrag::kMimeType), at.x(), at.y(),
                   mirelo::modifierHeld(mirelo::ModOption));
    // The drop may have changed the tracks or the duration, so the scroll ranges are computed
    // afresh.
    sizeToFit();
    activateWindow();
}
