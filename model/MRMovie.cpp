#include "model/MRMovie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "model/MRDecoderPreroll.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/media/ReferenceMovieFile.h"

using mirelo::media::MediaError;
using mirelo::media::Movie;
using mirelo::media::MovieKind;
namespace reference_file = mirelo::media::reference_file;

namespace {

// The file a path stands for: a symbolic link's destination as the link stores it (relative
// destinations count from the link's folder), otherwise the path itself.
std::string fileBehind(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return path;
    std::filesystem::path destination(std::string(target.data(), static_cast<size_t>(n)));
    if (destination.is_relative())
        destination = std::filesystem::path(path).parent_path() / destination;
    return destination.lexically_normal().string();
}

// Gives the placeholder the tracks and length of the reference movie it stands in for, each
// track one gap: a clip keeps its place and length on the timeline while its media are away,
// and shows nothing of them.
void keepLength(Movie& placeholder, const reference_file::Contents& stored) {
    if (!placeholder.setTimeScale(stored.timeScale)) return;
    for (const mirelo::media::Track& track : stored.tracks) {
        mirelo::media::Track gap = track;
        gap.segments.assign(1, mirelo::media::Segment{});
        gap.segments[0].durationValue = track.durationValue();
        placeholder.addTrack(std::move(gap));
    }
}

}  // namespace

std::string MRMovie::placeholderPath() {
    return mirelo::paths::resource("NULL.mov");
}

std::shared_ptr<MRMovie> MRMovie::initWithPath(const std::string& path, Variant variant) {
    auto fail = [variant]() -> std::shared_ptr<MRMovie> {
        if (variant == Variant::Player) mirelo::logLine("Error: Couldn't init movie");
        return nullptr;
    };
    if (path.empty()) return fail();

    std::shared_ptr<MRMovie> movie(new MRMovie);
    movie->mVariant = variant;
    movie->mPath = path;
    movie->mStoredPath = path;
    movie->mFilePath = fileBehind(path);

    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        MediaError error = Movie::open(movie->mFilePath, movie->mMovie);
        if (error == MediaError::Unresolvable && variant == Variant::Editor) {
            // The media of this reference movie are gone: the project goes on with the empty
            // placeholder, which the clip shows while it keeps storing its own path.
            reference_file::Contents stored;
            const bool known = reference_file::read(movie->mFilePath, stored) == MediaError::None;
            movie->mPath = placeholderPath();
            movie->mFilePath = movie->mPath;
            movie->mIsPlaceholder = true;
            if (Movie::open(movie->mPath, movie->mMovie) != MediaError::None) return fail();
            if (known) keepLength(movie->mMovie, stored);
        } else if (error != MediaError::None) {
            return fail();
        }
    } else {
        // Nothing there yet: a new empty movie, written only by updateMovie().
        movie->mMovie = Movie(Movie::kDefaultTimeScale);
    }
    movie->mMovieWidth = static_cast<uint32_t>(std::max(movie->mMovie.naturalWidth(), 0));
    movie->mMovieHeight = static_cast<uint32_t>(std::max(movie->mMovie.naturalHeight(), 0));
    return movie;
}

std::shared_ptr<MRMovie> MRMovie::initWithMovie(const MRMovie& other) {
    const Movie& opened = other.mMovie;
    if (other.mIsPlaceholder || opened.isModified() || opened.kind() == MovieKind::New)
        return initWithPath(other.mPath);
    std::shared_ptr<MRMovie> movie(new MRMovie);
    movie->mMovie = opened;
    Movie& m = movie->mMovie;
    const Movie untouched;
    m.box = untouched.box;
    m.currentTimeValue = untouched.currentTimeValue;
    m.preferredRate = untouched.preferredRate;
    m.rate = untouched.rate;
    m.volume = untouched.volume;
    movie->mPath = other.mPath;
    movie->mStoredPath = other.mPath;
    movie->mFilePath = other.mFilePath;
    movie->mMovieWidth = other.mMovieWidth;
    movie->mMovieHeight = other.mMovieHeight;
    return movie;
}

bool MRMovie::updateMovie() {
    bool written = false;
    if (!mIsPlaceholder) {
        MovieKind kind = mMovie.kind();
        if (kind == MovieKind::New) {
            written = mMovie.writeReference(mFilePath) == MediaError::None;
        } else if (!mMovie.isModified()) {
            written = true;  // the file already holds this movie
        } else {
            // An edited reference movie is rewritten; an edited media file would have to refer
            // to itself, which writeReference refuses rather than destroy the media.
            written = mMovie.writeReference(mFilePath) == MediaError::None;
        }
    }
    if (!written && mVariant == Variant::Player)
        mirelo::logLine("Error: Couldn't update movie file");
    return written;
}

mirelo::media::FrameDecoder& MRMovie::decoder() {
    return *sharedDecoder();
}

const mirelo::media::FrameDecoder* MRMovie::currentDecoder() const {
    return mDecoder && mDecoderEdits == mMovie.editCount() ? mDecoder.get() : nullptr;
}

std::shared_ptr<mirelo::media::FrameDecoder> MRMovie::sharedDecoder() {
    if (!mDecoder || mDecoderEdits != mMovie.editCount()) {
        mDecoder = std::make_shared<mirelo::media::FrameDecoder>(mMovie);
        mDecoderEdits = mMovie.editCount();
    }
    return mDecoder;
}

void MRMovie::releaseDecoder() {
    MRDecoderPreroll::letGo(std::exchange(mDecoder, nullptr));
}

void MRMovie::prerollDecoder(int64_t timeValue) {
    std::shared_ptr<mirelo::media::FrameDecoder> decoder = sharedDecoder();
    if (decoder->serial() == mPrerolledSerial && timeValue == mPrerolledTime) return;
    mPrerolledSerial = decoder->serial();
    mPrerolledTime = timeValue;
    MRDecoderPreroll::request(std::move(decoder), timeValue);
}

int16_t firstVisualTrackIndex(const MRMovie* movie) {
    return movie ? int16_t(mirelo::media::firstTracks(movie->QTMovie()).visual) : int16_t(-1);
}

int16_t firstSoundTrackIndex(const MRMovie* movie) {
    return movie ? int16_t(mirelo::media::firstTracks(movie->QTMovie()).sound) : int16_t(-1);
}
