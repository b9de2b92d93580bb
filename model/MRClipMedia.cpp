// What a clip does with its media: the constructors on movies, the still pictures and the
// clip's own frame buffer, the movie volume and reloading the movie.

#include <cmath>
#include <filesystem>

#include <QDir>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/FrameDecoder.h"

namespace media = mirelo::media;

namespace {

// Whole seconds of a movie, as integer division of its duration by its time scale.
double wholeSeconds(const media::Movie& movie) {
    const int32_t scale = movie.timeScale();
    if (scale <= 0) return 0.0;
    return double(movie.durationValue() / scale);
}

bool hasTiffExtension(const std::string& path) {
    return std::filesystem::path(path).extension() == ".tiff";
}

}  // namespace

std::string MRClip::movieFilePath() const {
    return mMovie ? mMovie->path() : std::string();
}

void MRClip::setMovie(std::shared_ptr<MRMovie> movie) {
    mMovie = std::move(movie);
    mMissingMoviePath.clear();
    if (!mMovie) {
        mDuration = 0.0;
        mSize = {};
        return;
    }
    media::Movie& m = mMovie->QTMovie();
    mDuration = wholeSeconds(m);
    // The picture box, moved to the origin, gives the clip's size.
    media::Box box = m.box;
    if (box.isEmpty()) box = {0, 0, m.naturalWidth(), m.naturalHeight()};
    box.x = 0;
    box.y = 0;
    m.box = box;
    mSize = {box.width, box.height};
}

void MRClip::relocateMovie(const std::string& path) {
    const _MRSize size = mSize;
    const double duration = mDuration;
    setMovie(MRMovie::initWithPath(path));
    mSize = size;
    mDuration = duration;
}

MRClip::ClipPtr MRClip::initWithMovie(const std::shared_ptr<MRMovie>& movie) {
    ClipPtr clip(new MRClip());
    if (movie) {
        clip->setMovie(MRMovie::initWithMovie(*movie));  // its own, the file not read again
        return clip;
    }
    std::string path;
    {
        mirelo::FilePanel panel;
        panel.title = "Open";
        panel.directory = QDir::homePath().toStdString();
        const auto chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
        // Cancelled: a clip without media, like any clip whose movie can't be opened.
        if (!chosen.empty()) path = chosen.front();
    }
    if (!path.empty()) clip->setMovie(MRMovie::initWithPath(path));
    return clip;
}

MRClip::ClipPtr MRClip::initAsTransitionWithSrcAPath(const MRClip& a, const MRClip& b) {
    ClipPtr clip(new MRClip());
    if (b.mMovie) clip->mMovie = MRMovie::initWithPath(b.mMovie->path());
    clip->mStartPt = 0.0;
    clip->mDuration = 1.0;
    const MRPrefsService& prefs = MRServices::prefs();
    clip->mSize = {prefs.width(), prefs.height()};
    clip->mInPt = b.mInPt - 1.0;
    clip->mOutPt = b.mInPt;
    clip->mTransition = {2, 0};
    if (a.mMovie) clip->mAuxMovie = MRMovie::initWithPath(a.mMovie->path());
    clip->mAuxInPt = a.mOutPt;
    clip->mAuxOutPt = a.mOutPt + 1.0;
    clip->mType = MRClipTypeTransition;
    clip->mVolume = 0;
    clip->mScale3DModel = 0;
    clip->mComposition.clear();
    return clip;
}

// --- kind, still pictures and the own frame buffer ---

void MRClip::setType(int16_t kind) {
    mType = kind;
    if (kind != MRClipTypeStill && kind != MRClipTypeBigStill) return;
    if (!mMovie || !hasTiffExtension(mMovie->path())) return;

    mStillImage = QImage();
    mStillImageBitmapRep = QImage();
    openStillImageFromFile(mMovie->path());
    if (kind != MRClipTypeBigStill) return;

    // A big still keeps only its own ARGB picture, sized as its movie (the picture's own size
    // when the movie reports none).
    int w = int(mMovie->movieWidth()), h = int(mMovie->movieHeight());
    if (w <= 0 || h <= 0) {
        w = mStillImageBitmapRep.width();
        h = mStillImageBitmapRep.height();
    }
    mPBuffer = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, w, h);
    if (mPBuffer && !mStillImageBitmapRep.isNull())
        copyBitmapToGWorld(mStillImageBitmapRep, *mPBuffer);
    mStillImage = QImage();
    mStillImageBitmapRep = QImage();
}

QImage MRClip::stillImage() const {
    if (mType != MRClipTypeStill && mType != MRClipTypeBigStill) return {};
    if (!mMovie || !hasTiffExtension(mMovie->path())) return {};
    return mStillImage;
}

namespace {

// A picture file decoded by the media layer (TIFF among every format it reads) as 8-bit RGBA
// with MRStillBitmapRowBytes rows; null when it cannot be read.
QImage decodePictureFile(const std::string& path) {
    std::string full = path;
    if (!full.empty() && full[0] == '~') full = QDir::homePath().toStdString() + full.substr(1);
    media::Movie picture;
    if (media::Movie::open(full, picture) != media::MediaError::None) return {};
    const int w = picture.naturalWidth(), h = picture.naturalHeight();
    if (w <= 0 || h <= 0 || w > MRFrameBuffer::kMaxSide || h > MRFrameBuffer::kMaxSide) return {};

    const int rowBytes = MRStillBitmapRowBytes(w);
    auto* pixels = new uint8_t[size_t(rowBytes) * size_t(h)]();
    QImage bitmap(
        pixels, w, h, rowBytes, QImage::Format_RGBA8888,
        [](void* p) { delete[] static_cast<uint8_t*>(p); }, pixels);
    media::FrameBuffer target{pixels, w, h, rowBytes, media::PixelFormat::RGBA};
    media::FrameDecoder decoder(picture, media::FrameDecoder::Threads::Single);
    if (decoder.drawFrame(0, target, media::Box{0, 0, w, h}) != media::MediaError::None) return {};
    return bitmap;
}

}  // namespace

bool MRClip::openStillImageFromFile(const std::string& path) {
    mStillImage = QImage();
    mStillImageBitmapRep = QImage();
    const QImage bitmap = decodePictureFile(path);
    if (bitmap.isNull()) return false;
    mStillImageBitmapRep = bitmap;
    mStillImage = bitmap;
    return true;
}

void MRClip::setMaskImagePath(const std::string& path) {
    mMaskImagePath = path;
    mMaskThn = QImage();
    if (path.empty()) return;
    // Masks are TIFF pictures: the media layer reads them whatever image plugins Qt has.
    const QImage picture = decodePictureFile(path);
    if (picture.isNull()) return;
    mMaskThn = picture.scaled(kMRThumbnailWidth, kMRThumbnailHeight, Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
}

// --- volume ---

void MRClip::applyMovieVolume() {
    if (!mMovie) return;
    // The movie toolbox counted 256 as full volume.
    const int16_t units = mType == MRClipTypeAudio ? movieVolumeFor(mVolume) : 0;
    mMovie->QTMovie().volume = double(units) / 256.0;
}

// --- reloading ---

void MRClip::reloadMovie() {
    if (!mMovie) return;
    const std::string path = mMovie->path();
    mMovie = MRMovie::initWithPath(path);
    // A file that can't be opened any more leaves the clip without media, of no length, still
    // naming the file for the project.
    if (!mMovie) mMissingMoviePath = path;
    mDuration = mMovie ? wholeSeconds(mMovie->QTMovie()) : 0.0;
    if (mOutPt > mDuration) {
        mInPt = -1.0;
        mOutPt = -1.0;
    }
}
