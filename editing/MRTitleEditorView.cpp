/*
 * Wraps a text document in a single editable item of a graphics scene and keeps layout width,
 * scene size and scroll range in step with the view. A resize or a new scale sets the text width
 * from the viewport, and that in turn refits the scene. Events handled by the item, cursor changes
 * made by code and edits of the document all end in one check, which signals only when position,
 * anchor or format differ from the last ones seen. Resizes also restart a timer whose expiry marks
 * the end of a live resize.
 */
#include "editing/MRTitleEditorView.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

// The text item tells its view after every event it handled, since Qt's text item reports
// neither cursor moves nor selection changes.
class MRTitleTextItem : public QGraphicsTextItem {
  public:
    explicit MRTitleTextItem(MRTitleEditorView* view) : mView(view) {}

  protected:
    // Without the dashed frame Qt draws around a focused item: the text is the title.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
               QWidget* widget) override {
        // The option is const, so the flags are cleared on a copy.
        QStyleOptionGraphicsItem plain(*option);
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QGraphicsTextItem::paint(painter, &plain, widget);
    }
    bool sceneEvent(QEvent* event) override {
        const bool handled = QGraphicsTextItem::sceneEvent(event);
        // Runs after the base class has handled the event, so the check reads the cursor as the
        // event left it.
        mView->cursorMaybeChanged();
        return handled;
    }

  private:
    MRTitleEditorView* mView;
};

namespace {
constexpr int kResizeEndMs = 250;
}

MRTitleEditorView::MRTitleEditorView(QTextDocument* document, QWidget* parent)
    : QGraphicsView(parent), mItem(new MRTitleTextItem(this)) {
    setObjectName("TitleEditorView");
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    mItem->setDocument(document);
    mItem->setTextInteractionFlags(Qt::TextEditorInteraction);
    mItem->setPos(0, 0);
    // The scene takes ownership of the item here, and the view is the scene's parent.
    scene->addItem(mItem);
    setFrameShape(QFrame::NoFrame);
    // A mid grey under the text, which the title's picture does not keep: white text and
    // black text both read on it.
    setBackgroundBrush(QColor(128, 128, 128));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text is laid out to the visible width, so there is nothing to scroll sideways. The
    // vertical bar stays on because its coming and going would change the viewport's width and so
    // wrap the text anew.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    verticalScrollBar()->setSingleStep(10);
    verticalScrollBar()->setPageStep(10);
    mResizeEnd.setSingleShot(true);
    mResizeEnd.setInterval(kResizeEndMs);
    connect(&mResizeEnd, &QTimer::timeout, this, &MRTitleEditorView::liveResizeEnded);
    // Catches edits made directly on the document, which reach the item through no event.
    connect(document, &QTextDocument::contentsChanged, this, [this] {
        fitScene();
        cursorMaybeChanged();
    });
    fitScene();
}

QTextCursor MRTitleEditorView::textCursor() const {
    return mItem->textCursor();
}

void MRTitleEditorView::setTextCursor(const QTextCursor& cursor) {
    mItem->setTextCursor(cursor);
    cursorMaybeChanged();
}

double MRTitleEditorView::textWidth() const {
    return mItem->textWidth();
}

void MRTitleEditorView::setTextWidth(double width) {
    // An unchanged width returns early and spares a new layout. A changed one can wrap the lines
    // differently, so the scene's height has to follow.
    if (mItem->textWidth() == width) return;
    mItem->setTextWidth(width);
    fitScene();
}

QSizeF MRTitleEditorView::boundsSize() const {
    const double visible = viewport()->height() / mScale;
    return {textWidth(), std::max(mItem->document()->size().height(), visible)};
}

void MRTitleEditorView::setScale(double scale) {
    // Must be set before followViewWidth, which divides by it: a viewport 400 pixels wide gives a
    // layout width of 400 at 1.0 and 800 at 0.5.
    mScale = scale;
    setTransform(QTransform::fromScale(scale, scale));
    followViewWidth();
}

int MRTitleEditorView::scrollerWidth() const {
    return verticalScrollBar()->sizeHint().width();
}

void MRTitleEditorView::focusText() {
    // The scene's focus item decides which item gets the keys, the view's own focus whether the
    // scene gets them at all; typing needs both.
    scene()->setFocusItem(mItem);
    setFocus();
}

void MRTitleEditorView::mousePressEvent(QMouseEvent* event) {
    const QPointF at = mItem->mapFromScene(mapToScene(event->position().toPoint()));
    const QSizeF text = mItem->document()->size();
    if (event->button() != Qt::LeftButton ||
        (at.y() >= 0 && at.y() < text.height() && at.x() >= 0 && at.x() < text.width())) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    // Outside the text the scene would take the focus from it: the press places the caret.
    const QPointF inside(std::clamp(at.x(), 0.0, std::max(0.0, text.width() - 1)),
                         std::clamp(at.y(), 0.0, std::max(0.0, text.height() - 1)));
    const int position = mItem->document()->documentLayout()->hitTest(inside, Qt::FuzzyHit);
    QTextCursor cursor = mItem->textCursor();
    // A negative hit leaves the caret where it was. With Shift the anchor stays, so the press
    // extends the selection.
    if (position >= 0) {
        if (event->modifiers() & Qt::ShiftModifier)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        else
            cursor.setPosition(position);
    }
    focusText();
    setTextCursor(cursor);
    event->accept();
}

void MRTitleEditorView::setEditable(bool editable) {
    mItem->setTextInteractionFlags(editable
                                       ? Qt::TextEditorInteraction
                                       : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void MRTitleEditorView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // A change of height alone needs no new layout, but it can still change the scene's least
    // height, so fitScene runs either way.
    if (event->oldSize().width() != event->size().width()) followViewWidth();
    fitScene();
    // Starting a running timer restarts it, so a drag with many resize events signals once, 250 ms
    // after the last.
    mResizeEnd.start();
}

void MRTitleEditorView::followViewWidth() {
    setTextWidth(viewport()->width() / mScale);
}

void MRTitleEditorView::fitScene() {
    const double visible = viewport()->height() / mScale;
    // At scale 0.5 a viewport 100 pixels high shows 200 points: a text 60 high gets a scene of
    // 200, one 500 high a scene of 500 that scrolls.
    scene()->setSceneRect(0, 0, textWidth(), std::max(mItem->document()->size().height(), visible));
}

void MRTitleEditorView::cursorMaybeChanged() {
    const QTextCursor c = mItem->textCursor();
    const QTextCharFormat format = c.charFormat();
    // The format is compared too, since the typing format can change while the caret stays put.
    // The stored positions start at -1, so the first call signals.
    if (c.position() == mLastPosition && c.anchor() == mLastAnchor && format == mLastFormat) return;
    // Stored before the signal, so a slot that sets the same cursor again does not set off another
    // one.
    mLastPosition = c.position();
    mLastAnchor = c.anchor();
    mLastFormat = format;
    emit selectionChanged();
}
