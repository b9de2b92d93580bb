/*
 * Plays, steps through and edits a private copy of a movie, and paints its current frame from a
 * cached picture. During playback a timer asks the clock for the time and passes it to the time
 * setter, which drops the cached picture only when the new time falls outside the span it covers;
 * painting then decodes a new one. Stepping, jumping and editing pause first, so the timer does
 * not move the time under them. Edits change the copy in memory and end in one shared routine that
 * rebuilds the decoder and sends the signals.
 */
#include "shell/MRMovieView.h"

#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "model/MRClipDrag.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/foundation/Log.h"
#include "shell/MRMCView.h"
#include "shell/MRMonitor.h"

using mirelo::media::Movie;

namespace {

// The program's clipboard of movie segments.
std::unique_ptr<Movie>& clipboard() {
    // One board shared by all viewers, empty until the first successful copy. Being local to the
    // function, it is created on first use.
    static std::unique_ptr<Movie> board;
    return board;
}

// How long the pictures wait for the sound to start before they go by the wall clock.
constexpr double kSoundStartPatienceSeconds = 1.0;

}  // namespace

MRMovieView::MRMovieView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the background, which holds because paintEvent fills the whole widget
    // with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    mTimer = new QTimer(this);
    mTimer->setTimerType(Qt::PreciseTimer);
    // A tick every 4 ms is finer than a frame (about 16.7 ms at 60 frames a second), so a new
    // frame shows soon after it is due. Ticks inside the same frame cost no decoding.
    mTimer->setInterval(4);
    connect(mTimer, &QTimer::timeout, this, [this] { tick(); });
}

MRMovieView::~MRMovieView() {
    // The voice is held by a shared pointer, so dropping our pointer alone need not end the sound.
    if (mVoice) mVoice->stop();
}

void MRMovieView::clear() {
    // pause() looks at the rate in mView, so it has to run before mView is replaced; otherwise the
    // timer and the sound could be left running.
    pause();
    mMovie.reset();
    mRefClip.reset();
    mView = Movie();
    mHasMovie = false;
    mDecoder.reset();
    mSelection = {};
}

void MRMovieView::setMovie(std::shared_ptr<MRMovie> movie) {
    clear();
    // The viewer's own copy, read again from the file so its edits never reach the caller's.
    if (movie && Movie::open(movie->path(), mView) == mirelo::media::MediaError::None) {
        mMovie = std::move(movie);
        mHasMovie = true;
        mView.volume = 1.0;
        mView.rate = 0.0;
        mView.currentTimeValue = 0;
        // Takes over the time the caller's movie stands at, held within the copy's duration. The
        // change only schedules a repaint, so the decoder made next is in place when paintEvent
        // runs.
        setCurrentTimeValue(mMovie->QTMovie().currentTimeValue);
        mDecoder = std::make_unique<mirelo::media::FrameDecoder>(mView);
    } else {
        mView = Movie();
    }
    // Reached on success and failure alike, so listeners also hear that the viewer has become
    // empty.
    invalidateFrame();
    emit movieChanged();
    emit timeChanged();
    emit selectionChanged();
}

void MRMovieView::setCurrentTimeValue(int64_t t) {
    // std::clamp needs its upper bound to be no lower than the lower one, hence the inner max
    // against a negative duration.
    t = std::clamp<int64_t>(t, 0, std::max<int64_t>(mView.durationValue(), 0));
    if (t == mView.currentTimeValue) return;
    mView.currentTimeValue = t;
    // The cached picture holds from the time it was drawn up to, but not including, the frame's
    // end. Drawn at 100 with an end of 124, it serves 110 but not 99 or 124. Without a known end,
    // each move to another time redraws.
    if (!mFrameValid || t < mFrameStart || !mFrameEnd || t >= *mFrameEnd) invalidateFrame();
    emit timeChanged();
}

void MRMovieView::setVolume(double volume) {
    mView.volume = volume;
    // The level is also kept in mView, from where play() hands it to the next voice.
    if (mVoice) mVoice->setVolume(float(volume));
}

// --- transport ---------------------------------------------------------------------------

void MRMovieView::play() {
    if (!mHasMovie || mView.rate != 0) return;
    // Playing from the end starts over at 0.
    if (mView.currentTimeValue >= mView.durationValue()) mView.currentTimeValue = 0;
    mView.rate = 1.0;
    // Movie units become seconds here: 1200 at a time scale of 600 is 2.0. Both the voice and the
    // wall clock count from this origin.
    mClockOrigin = double(mView.currentTimeValue) / mView.timeScale();
    mWallOrigin = std::chrono::steady_clock::now();
    mFramesShown = 0;
    // A movie without sound, or one that yields no audio source, leaves mVoice empty, and
    // clockSeconds() then runs on the wall clock.
    if (mView.hasSound())
        if (auto source = mirelo::MovieAudioSource::make(mView))
            mVoice = mirelo::AudioPlayback::shared().startVoice(std::move(source), mClockOrigin,
                                                                1.0, float(mView.volume));
    mTimer->start();
    emit rateChanged();
}

void MRMovieView::pause() {
    // Makes a second call harmless and silent, so transport and editing methods can call pause()
    // without checking the state.
    if (mView.rate == 0) return;
    mTimer->stop();
    if (mVoice) mVoice->stop();
    mVoice.reset();
    mView.rate = 0.0;
    emit rateChanged();
}

// Gives the playback position in movie seconds. While the voice is running, the frames it has
// played are the clock, so pictures follow the sound even when it starts late; otherwise the time
// since mWallOrigin is used. The call can change state, as it switches from the first clock to the
// second.
double MRMovieView::clockSeconds() {
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - mWallOrigin).count();
    if (mVoice) {
        const uint64_t played = mVoice->framesPlayed();
        if (played > 0 && !mVoice->isFinished())
            return mClockOrigin + double(played) / mirelo::kMixerSampleRate;
        if (played == 0 && !mVoice->isFinished() && wall < kSoundStartPatienceSeconds)
            return mClockOrigin;  // the sound has not begun: the picture waits for it
        // The sound ended (or never came): the wall clock goes on from where it stopped.
        mClockOrigin += double(played) / mirelo::kMixerSampleRate;
        mWallOrigin = now;
        mVoice.reset();
        return mClockOrigin;
    }
    return mClockOrigin + wall;
}

void MRMovieView::tick() {
    const double seconds = clockSeconds();
    const int64_t end = mView.durationValue();
    // Rounding down keeps the picture from running ahead of the clock: 1.999 seconds at a scale of
    // 600 is 1199.4 and gives 1199. The result is held at the end.
    const int64_t t = std::min<int64_t>(int64_t(std::floor(seconds * mView.timeScale())), end);
    setCurrentTimeValue(t);
    if (t >= end) pause();
}

void MRMovieView::gotoBeginning() {
    pause();
    setCurrentTimeValue(0);
}

void MRMovieView::gotoEnd() {
    pause();
    setCurrentTimeValue(mView.durationValue());
}

void MRMovieView::stepForward() {
    if (!mHasMovie) return;
    pause();
    mirelo::media::FrameDecoder::FrameNeighbours n;
    if (mDecoder->frameNeighbours(mView.currentTimeValue, n) == mirelo::media::MediaError::None) {
        // With no next frame the time stays where it is.
        if (n.next) setCurrentTimeValue(*n.next);
    } else {
        // A tenth of a second, 60 units at a scale of 600; the setter holds the result within the
        // movie.
        setCurrentTimeValue(mView.currentTimeValue + mView.timeScale() / 10);  // sound only
    }
}

void MRMovieView::stepBackward() {
    if (!mHasMovie) return;
    pause();
    mirelo::media::FrameDecoder::FrameNeighbours n;
    const int64_t t = mView.currentTimeValue;
    if (mDecoder->frameNeighbours(t, n) == mirelo::media::MediaError::None)
        // The end is a stop of its own after the last frame, as stepping forward reaches it.
        setCurrentTimeValue(t >= mView.durationValue() || !n.previous ? n.current : *n.previous);
    else
        setCurrentTimeValue(mView.currentTimeValue - mView.timeScale() / 10);
}

// --- selection and editing ---------------------------------------------------------------

void MRMovieView::setSelection(int64_t start, int64_t duration) {
    // The start is held first, then the duration within what is left after it. In a movie of 1000
    // units, (900, 300) becomes (900, 100) and (1200, 50) becomes (1000, 0).
    const int64_t end = mView.durationValue();
    start = std::clamp<int64_t>(start, 0, end);
    duration = std::clamp<int64_t>(duration, 0, end - start);
    if (mSelection == Selection{start, duration}) return;
    mSelection = {start, duration};
    emit selectionChanged();
}

void MRMovieView::selectAll() {
    if (mHasMovie) setSelection(0, mView.durationValue());
}

void MRMovieView::copy() {
    if (!canEdit()) return;
    auto board = std::make_unique<Movie>(mView.timeScale());
    // The segment is built in a new movie and replaces the clipboard only on success, so a failed
    // copy keeps the earlier content.
    if (board->insertSegment(mView, mSelection.start, mSelection.duration, 0) ==
        mirelo::media::MediaError::None)
        clipboard() = std::move(board);
}

void MRMovieView::cut() {
    if (!canEdit()) return;
    copy();
    deleteSelection();
}

void MRMovieView::deleteSelection() {
    if (!canEdit()) return;
    pause();
    if (mView.deleteSegment(mSelection.start, mSelection.duration) !=
        mirelo::media::MediaError::None)
        return;
    // The selection collapses to the cut point and the time moves there. Deleting 200 to 300 out
    // of 1000 leaves 900 units, with the time at 200. The time is set directly because
    // movieEdited() sends the signal.
    const int64_t at = mSelection.start;
    mSelection = {at, 0};
    mView.currentTimeValue = std::min(at, mView.durationValue());
    movieEdited();
}

bool MRMovieView::canPaste() const {
    return mHasMovie && clipboard() && clipboard()->durationValue() > 0;
}

void MRMovieView::paste() {
    if (!canPaste()) return;
    pause();
    const Movie board = *clipboard();
    if (mSelection.duration > 0) {
        if (mView.deleteSegment(mSelection.start, mSelection.duration) !=
            mirelo::media::MediaError::None)
            return;
        mView.currentTimeValue = mSelection.start;
    }
    // Read after the deletion, so a paste over a selection lands where that selection began.
    const int64_t at = mView.currentTimeValue;
    const int64_t before = mView.durationValue();
    // The pasted range becomes the selection (none when the insertion failed).
    mView.insertMovie(board, at);
    // The pasted length is measured by how much the movie grew, in its own units: from 1000 to
    // 1300 selects 300. The current time stays at the start of the pasted part.
    mSelection = {at, mView.durationValue() - before};
    movieEdited();
}

// The last step of each edit. The decoder was made for the movie before the change, so a new one
// replaces it, and the cached picture is dropped. The signals come last, when time, selection and
// decoder agree again.
void MRMovieView::movieEdited() {
    mDecoder = std::make_unique<mirelo::media::FrameDecoder>(mView);
    mView.currentTimeValue = std::clamp<int64_t>(mView.currentTimeValue, 0, mView.durationValue());
    invalidateFrame();
    emit edited();
    emit selectionChanged();
    emit timeChanged();
}

bool MRMovieView::saveEdits() {
    if (!mHasMovie || mView.kind() != mirelo::media::MovieKind::Reference ||
        mView.path() == MRMovie::placeholderPath())
        return false;
    // Written at the file itself when the path is a link, so the link stays.
    const QString target = QFileInfo(QString::fromStdString(mView.path())).canonicalFilePath();
    if (target.isEmpty()) return false;
    const auto error = mView.writeReference(target.toStdString());
    if (error != mirelo::media::MediaError::None) {
        mirelo::logf("Could not save the clip at %s: %s", target.toUtf8().constData(),
                     mirelo::media::describe(error));
        return false;
    }
    return true;
}

// --- drag ------------------------------------------------------------------------------

std::shared_ptr<MRClip> MRMovieView::dragData() const {
    if (!mMovie) return nullptr;
    // The clip is built on the shared movie object, not on mView, so edits not yet saved are not
    // part of the movie it is given.
    auto clip = MRClip::initWithMovie(mMovie);
    if (!clip) return nullptr;
    clip->setInPt(mMCView ? mMCView->inPt() : -1);
    clip->setOutPt(mMCView ? mMCView->outPt() : -1);
    return clip;
}

std::unique_ptr<QMimeData> MRMovieView::dragMimeData() const {
    return std::unique_ptr<QMimeData>(MRClipDrag::mimeData(MRClipDrag::Source::Monitor));
}

QImage MRMovieView::dragImage() {
    QImage image;
    if (mHasMovie && mView.hasPicture()) {
        QImage frame(60, 45, QImage::Format_RGBA8888);
        frame.fill(Qt::black);
        mirelo::media::FrameBuffer buffer{frame.bits(), frame.width(), frame.height(),
                                          int(frame.bytesPerLine()),
                                          mirelo::media::PixelFormat::RGBA};
        // A decoder for this one picture leaves mDecoder and the cached frame untouched.
        mirelo::media::FrameDecoder decoder(mView, mirelo::media::FrameDecoder::Threads::Single);
        if (decoder.drawFrame(mView.currentTimeValue, buffer, {0, 0, 60, 45}) ==
            mirelo::media::MediaError::None)
            image = frame;
    }
    if (image.isNull())
        image = MRNamedImage(mHasMovie && mView.hasSound() ? "AudioThnBlack" : "MissingThn");
    return image.scaled(60, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// --- events ----------------------------------------------------------------------------

QRect MRMovieView::pictureRect() const {
    const int w = mView.naturalWidth(), h = mView.naturalHeight();
    if (!mHasMovie || w <= 0 || h <= 0 || width() <= 0 || height() <= 0) return {};
    // Fitted at the picture's aspect, centred.
    const double scale = std::min(double(width()) / w, double(height()) / h);
    const int fw = std::max(1, int(std::lround(w * scale)));
    const int fh = std::max(1, int(std::lround(h * scale)));
    return QRect((width() - fw) / 2, (height() - fh) / 2, fw, fh);
}

void MRMovieView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No update() is needed, as Qt repaints the widget after a resize.
    mFrameValid = false;
}

void MRMovieView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRect box = pictureRect();
    if (box.isEmpty() || !mView.hasPicture()) return;
    if (!mFrameValid || mFrame.size() != box.size()) {
        if (mFrame.size() != box.size()) mFrame = QImage(box.size(), QImage::Format_RGBA8888);
        mFrame.fill(Qt::black);
        mirelo::media::FrameBuffer buffer{mFrame.bits(), mFrame.width(), mFrame.height(),
                                          int(mFrame.bytesPerLine()),
                                          mirelo::media::PixelFormat::RGBA};
        const int64_t t = mView.currentTimeValue;
        if (mDecoder->drawFrame(t, buffer, {0, 0, box.width(), box.height()}) ==
            mirelo::media::MediaError::None) {
            // This is the time asked for, not the frame's true start, so moving back within the
            // same frame decodes again.
            mFrameStart = t;
            mFrameEnd = mDecoder->lastFrameEnd();
            if (mView.rate != 0) ++mFramesShown;
        } else {
            // After a failure the picture still counts as valid, so repaints at this time do not
            // retry; without an end, the next time change does.
            mFrameEnd.reset();
        }
        mFrameValid = true;
    }
    p.drawImage(box.topLeft(), mFrame);
}

void MRMovieView::keyPressEvent(QKeyEvent* event) {
    // Space plays and pauses through the monitor; every other key is swallowed.
    if (!event->text().isEmpty() && event->text().at(0) == QLatin1Char(' '))
        MRMonitor::sharedMonitor()->playNPause();
    event->accept();
}

void MRMovieView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void MRMovieView::mouseMoveEvent(QMouseEvent* event) {
    // There is no minimum distance: the first move with the left button held starts the drag.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QImage image = dragImage();
    auto data = dragMimeData();
    if (mDragStarter) {
        mDragStarter(std::move(data), image, dragHotSpot());
        return;
    }
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the data, hence release().
    drag->setMimeData(data.release());
    drag->setPixmap(QPixmap::fromImage(image));
    drag->setHotSpot(dragHotSpot());
    drag->exec(Qt::CopyAction);
}
