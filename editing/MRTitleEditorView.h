#pragma once
// The title editor's text view: the title's document, editable, in a scrolling view that
// shows it at full or half size. The text is laid out at the view's width divided by the
// scale, so at 50 % the layout width is twice the visible width.

#include <QGraphicsView>
#include <QTextCursor>
#include <QTimer>

class QTextDocument;
class MRTitleTextItem;

class MRTitleEditorView : public QGraphicsView {
    Q_OBJECT
  public:
    explicit MRTitleEditorView(QTextDocument* document, QWidget* parent = nullptr);

    QTextCursor textCursor() const;
    void setTextCursor(const QTextCursor& cursor);
    // The width the text is laid out at, in points.
    double textWidth() const;
    void setTextWidth(double width);
    // The bounds of the text view: the text width and the taller of the text and the view.
    QSizeF boundsSize() const;
    // 1.0 or 0.5; the layout width follows the view's width at the new scale.
    void setScale(double scale);
    double scale() const { return mScale; }
    int scrollerWidth() const;
    void focusText();
    // Off: the text can be selected and copied, not changed.
    void setEditable(bool editable);

  signals:
    // The cursor moved, the selection or the typing format changed.
    void selectionChanged();
    // The view's size stopped changing (the end of a live resize).
    void liveResizeEnded();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // A press beside or below the text keeps the keyboard in the text, the caret going to
    // the nearest place on the line level with the press (the last line below the text).
    void mousePressEvent(QMouseEvent* event) override;

  private:
    friend class MRTitleTextItem;
    void cursorMaybeChanged();
    void fitScene();
    void followViewWidth();

    MRTitleTextItem* mItem;
    double mScale = 1.0;
    QTimer mResizeEnd;
    int mLastPosition = -1, mLastAnchor = -1;
    QTextCharFormat mLastFormat;
};
