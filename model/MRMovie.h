#pragma once
// The editor's (and the player's) handle on one movie file: its path, its natural size and the
// movie itself, on the media layer. Every clip holds its media through one; two clips of one
// file hold two.
//
// Opening never writes: a path where no file exists gives a new empty movie (0 by 0,
// duration 0) whose file is made only by updateMovie(). Media files are opened read-only, so
// movies in read-only folders open.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"

class MRMovie {
  public:
    // Which program's behaviour the wrapper follows.
    enum class Variant {
        Editor,  // an unresolvable reference movie opens the placeholder "NULL.mov"
        Player,  // no placeholder; failures are logged "Error: Couldn't init movie"
    };

    // Opens the movie at path. None for the empty path and for a file that exists but cannot be
    // read. A symbolic link opens its target while path() keeps the link's path; a link whose
    // target is missing gives a new movie that updateMovie() writes at the target.
    static std::shared_ptr<MRMovie> initWithPath(const std::string& path,
                                                 Variant variant = Variant::Editor);

    // A movie of its own, as initWithPath(other.path()) opens it, without reading the file
    // again: other's description, with nothing a user set on it (box, time, rates, volume).
    // An edited movie, a new one and the placeholder are opened from their path as before.
    static std::shared_ptr<MRMovie> initWithMovie(const MRMovie& other);

    // The path opened with; after the placeholder fallback the placeholder's path.
    const std::string& path() const { return mPath; }
    // The path a project stores for this movie: the one opened with, also while the placeholder
    // stands in for media that cannot be found (a drive not mounted), so the clip finds its own
    // media again once they are back.
    const std::string& storedPath() const { return mStoredPath; }
    bool isPlaceholder() const { return mIsPlaceholder; }

    // The movie: users read and edit it (box, time, rate, volume, segments) directly.
    mirelo::media::Movie& QTMovie() { return mMovie; }
    const mirelo::media::Movie& QTMovie() const { return mMovie; }

    // Natural size in pixels (display size: pixel aspect and rotation applied).
    uint32_t movieWidth() const { return mMovieWidth; }
    uint32_t movieHeight() const { return mMovieHeight; }
    // Frames per second of the picture (its average rate, or its typical one when it varies);
    // 0 for a still, a sound or a new movie. Frame steps and exports go by it.
    double frameRate() const { return mMovie.frameRate(); }

    // Writes the movie into its file (at the link's target for a link), as a reference movie,
    // atomically. Nothing is written when the movie was not changed since it was read (a
    // media file is never rewritten), and the placeholder is never written. Returns whether
    // the file now holds the movie; the player logs "Error: Couldn't update movie file" when
    // it does not.
    bool updateMovie();

    // The decoder of this wrapper's movie, made on first use, for the thread that owns the
    // wrapper (the main thread). Reopened after the movie was edited. Other threads open a
    // FrameDecoder of their own on a copy of QTMovie().
    mirelo::media::FrameDecoder& decoder();
    // The same decoder, shared: a tick's decode batch keeps it alive on a worker even if the
    // clip goes or the movie is edited (and the decoder reopened) meanwhile.
    std::shared_ptr<mirelo::media::FrameDecoder> sharedDecoder();
    // The decoder decoder() would use now, or null when none is open for the movie as it stands
    // (never opened, or the movie was edited since): nothing is opened.
    const mirelo::media::FrameDecoder* currentDecoder() const;
    // Lets the decoder go, with its file, codec and threads, closed on another thread
    // (MRDecoderPreroll::letGo); the next decoder() opens a new one. A decode batch still
    // holding it keeps it until its job is done.
    void releaseDecoder();
    // Gets the decoder ready at timeValue on a thread of its own (MRDecoderPreroll), opening
    // one when none is open; asked again for the same decoder and time, nothing is done.
    void prerollDecoder(int64_t timeValue);
    bool hasDecoder() const { return mDecoder != nullptr; }

    // Path of the editor's placeholder movie among the resources.
    static std::string placeholderPath();

  private:
    MRMovie() = default;

    mirelo::media::Movie mMovie;
    std::string mPath;        // as given, or the placeholder's after the fallback
    std::string mStoredPath;  // as given
    std::string mFilePath;    // where the movie's file is: the link's target for a link
    bool mIsPlaceholder = false;
    Variant mVariant = Variant::Editor;
    uint32_t mMovieWidth = 0;
    uint32_t mMovieHeight = 0;
    std::shared_ptr<mirelo::media::FrameDecoder> mDecoder;
    uint64_t mDecoderEdits = 0;
    uint64_t mPrerolledSerial = 0;  // the decoder and time last asked for by prerollDecoder
    int64_t mPrerolledTime = 0;
};

// The 1-based number of the movie's first visual track (picture or text) and of its first sound
// track; -1 when it has none (and for no movie). They tell which rows a movie may go on.
int16_t firstVisualTrackIndex(const MRMovie* movie);
int16_t firstSoundTrackIndex(const MRMovie* movie);
