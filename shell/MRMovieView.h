#pragma once
// The monitor's source viewer: one media file or the movie of a timeline clip, shown fitted on
// black from an editable copy of its own. It plays at rate 1 with the movie's sound through the
// program's mixer, whose sound clock paces the pictures (the wall clock where there is no
// sound), steps a frame at a time, keeps a selection and edits it (cut, copy, paste, delete on
// segments kept in memory; Save Clip writes them). A drag from it carries the marked clip.

#include <QImage>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

class MRClip;
class MRMCView;
class MRMovie;
class QMimeData;
class QTimer;
namespace mirelo {
class AudioVoice;
}

class MRMovieView : public QWidget {
    Q_OBJECT
  public:
    explicit MRMovieView(QWidget* parent = nullptr);
    ~MRMovieView() override;

    void setMCView(MRMCView* strip) { mMCView = strip; }

    // Shows the movie's file from the time the movie stands at, on a copy of its own. Drops
    // the reference clip. A movie whose file cannot be read again, or none, empties the viewer.
    void setMovie(std::shared_ptr<MRMovie> movie);
    // The movie object shown: the source of drags and of dragData().
    const std::shared_ptr<MRMovie>& mrMovie() const { return mMovie; }
    void p_setRefClip(std::shared_ptr<MRClip> clip) { mRefClip = std::move(clip); }
    const std::shared_ptr<MRClip>& p_refClip() const { return mRefClip; }

    // The viewer movie: the copy shown and edited.
    bool hasMovie() const { return mHasMovie; }
    const mirelo::media::Movie& movie() const { return mView; }
    int32_t timeScale() const { return mView.timeScale(); }
    int64_t durationValue() const { return mView.durationValue(); }
    int64_t currentTimeValue() const { return mView.currentTimeValue; }
    void setCurrentTimeValue(int64_t t);  // held within 0 ... duration
    double rate() const { return mView.rate; }
    double volume() const { return mView.volume; }
    void setVolume(double volume);

    // Transport.
    void play();
    void pause();
    void gotoBeginning();
    void gotoEnd();
    void stepBackward();  // to the previous frame's start
    void stepForward();   // to the next frame's start (the end after the last frame)

    // The selection in movie units.
    struct Selection {
        int64_t start = 0;
        int64_t duration = 0;
        bool operator==(const Selection&) const = default;
    };
    Selection selection() const { return mSelection; }
    void setSelection(int64_t start, int64_t duration);

    // Editing on the selection. The clipboard is the program's own, in memory.
    void cut();
    void copy();
    void paste();  // replaces the selection (or inserts at the current time)
    void deleteSelection();
    void selectAll();
    bool canEdit() const { return mHasMovie && mSelection.duration > 0; }
    bool canPaste() const;
    // Writes the pending edits into the movie's file. Only our own movie files are written: a
    // media file or the placeholder is refused (false).
    bool saveEdits();

    // A new clip of the shown movie object with the strip's marks; none without a movie.
    std::shared_ptr<MRClip> dragData() const;
    // What a drag from the viewer carries, and its picture (60 by 45).
    std::unique_ptr<QMimeData> dragMimeData() const;
    QImage dragImage();
    // Where the picture hangs from the pointer.
    static QPoint dragHotSpot() { return {0, 22}; }
    // Replaces the platform drag (tests); the default runs a QDrag.
    using DragStarter = std::function<void(std::unique_ptr<QMimeData>, const QImage&, QPoint)>;
    void setDragStarter(DragStarter starter) { mDragStarter = std::move(starter); }

    // Frames drawn while playing since the last play() (benchmarks).
    int64_t framesShownWhilePlaying() const { return mFramesShown; }

  signals:
    void timeChanged();
    void rateChanged();
    void selectionChanged();
    void edited();
    void movieChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void clear();
    void tick();
    double clockSeconds();
    void movieEdited();
    QRect pictureRect() const;
    void invalidateFrame() {
        mFrameValid = false;
        update();
    }

    std::shared_ptr<MRMovie> mMovie;
    std::shared_ptr<MRClip> mRefClip;
    MRMCView* mMCView = nullptr;
    mirelo::media::Movie mView;
    bool mHasMovie = false;
    std::unique_ptr<mirelo::media::FrameDecoder> mDecoder;
    Selection mSelection;

    // The picture at the current time, at the fitted size.
    QImage mFrame;
    bool mFrameValid = false;
    int64_t mFrameStart = 0;
    std::optional<int64_t> mFrameEnd;

    // Playback: the sound voice's progress is the clock; without sound, the steady clock.
    QTimer* mTimer = nullptr;
    std::shared_ptr<mirelo::AudioVoice> mVoice;
    double mClockOrigin = 0;  // movie seconds at the clock's origin
    std::chrono::steady_clock::time_point mWallOrigin;
    int64_t mFramesShown = 0;

    DragStarter mDragStarter;
};
