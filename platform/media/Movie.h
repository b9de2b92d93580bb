#pragma once
// A movie: what it is made of (tracks of segments of media files) and what a user has set on
// it (box, current time, rates, volume). This is the editable description; decoding lives in
// FrameDecoder and AudioReader, which any thread may open on a copy of a Movie.
//
// Three kinds of file open as a Movie, always read-only:
//  - a media file FFmpeg reads (QuickTime, MP4, AVI, DV, sound files...): one picture track
//    and/or one sound track, each a single segment over the whole file;
//  - a still picture (TIFF above all, PNG, JPEG...): a picture track of one frame, duration 0,
//    which shows its picture at every time (a clip gives a still its own duration);
//  - a reference movie, our own small file (see ReferenceMovieFile.h) whose segments refer to
//    other media files by absolute path. It opens only when every source opens.
//
// Editing (insertSegment, scaleSegment, deleteSegment, setTimeScale) changes the description
// only; writeReference() writes it as a reference movie. A media file is never rewritten.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace mirelo::media {

enum class TrackKind { Picture, Sound };

// One piece of a track: durationValue movie units showing the source from sourceStartValue on
// (in the source's own time units), played at rate source seconds per movie second.
// An empty sourcePath is a gap: nothing to see, silence.
struct Segment {
    std::string sourcePath;  // absolute
    int64_t sourceStartValue = 0;
    int32_t sourceTimeScale = 600;
    int64_t durationValue = 0;  // in the movie's time units
    double rate = 1.0;          // > 0

    bool isGap() const { return sourcePath.empty(); }
    bool operator==(const Segment&) const = default;
};

struct Track {
    TrackKind kind = TrackKind::Picture;
    double volume = 1.0;  // 1.0 is full volume; a sound track's gain in the mix
    int width = 0;        // a picture track's display size, from its first source
    int height = 0;
    std::vector<Segment> segments;

    int64_t durationValue() const;
    bool operator==(const Track&) const = default;
};

enum class MovieKind {
    New,        // made in memory, no file yet
    Media,      // a media file FFmpeg reads
    Still,      // a still picture
    Reference,  // our reference movie file
};

// What opening a file finds out without decoding any frame.
struct MovieInfo {
    MovieKind kind = MovieKind::New;
    int naturalWidth = 0;  // display size: sample aspect ratio and rotation applied
    int naturalHeight = 0;
    int64_t durationValue = 0;
    int32_t timeScale = 600;  // the file's own for QuickTime files, 600 otherwise; never 0
    // Frames per second of the picture: its stream's average rate, or its typical one when the
    // rate varies; 0 for a still, a movie without picture or one whose rate is unknown. A
    // reference movie has the rate of its first picture source.
    double frameRate = 0;
    bool hasPicture = false;
    bool hasSound = false;
};

class Movie {
  public:
    static constexpr int32_t kDefaultTimeScale = 600;

    // A new, empty movie (no tracks, duration 0, size 0 by 0).
    Movie() = default;
    explicit Movie(int32_t timeScale);

    // Opens the file at path read-only. Symbolic links are followed. On failure `out` is left
    // unchanged and the error tells why (NotFound, Unreadable, Unresolvable).
    static MediaError open(const std::string& path, Movie& out);

    // The path the movie was opened from; empty for a new movie.
    const std::string& path() const { return mPath; }
    const MovieInfo& info() const { return mInfo; }
    MovieKind kind() const { return mInfo.kind; }
    int naturalWidth() const { return mInfo.naturalWidth; }
    int naturalHeight() const { return mInfo.naturalHeight; }
    int64_t durationValue() const { return mInfo.durationValue; }
    int32_t timeScale() const { return mInfo.timeScale; }
    double durationSeconds() const {
        return static_cast<double>(mInfo.durationValue) / mInfo.timeScale;
    }
    double frameRate() const { return mInfo.frameRate; }
    bool hasPicture() const { return mInfo.hasPicture; }
    bool hasSound() const { return mInfo.hasSound; }
    const std::vector<Track>& tracks() const { return mTracks; }

    // The first track of a kind, or null.
    const Track* firstTrack(TrackKind kind) const;

    // --- editing -------------------------------------------------------------------------

    // Changes the time scale; durations are converted (rounded to the nearest unit).
    // A scale <= 0 is refused.
    bool setTimeScale(int32_t timeScale);

    // Inserts sourceDurationValue units of source from sourceStartValue (source time units)
    // at atValue (this movie's units) into the tracks of the same kinds, shifting what follows;
    // a track is added for a kind the movie lacks. Inserting past the end leaves a gap.
    // The source may itself be a reference movie: its segments are copied, never the media.
    MediaError insertSegment(const Movie& source, int64_t sourceStartValue,
                             int64_t sourceDurationValue, int64_t atValue);
    // Inserts the whole source at atValue.
    MediaError insertMovie(const Movie& source, int64_t atValue);
    // Stretches [startValue, startValue + durationValue) of every track to newDurationValue.
    MediaError scaleSegment(int64_t startValue, int64_t durationValue, int64_t newDurationValue);
    // Removes [startValue, startValue + durationValue) from every track.
    MediaError deleteSegment(int64_t startValue, int64_t durationValue);
    // Adds a track (for instance a sound track of the mix-down) and returns its index.
    size_t addTrack(Track track);
    void removeTrack(size_t index);
    void setTrackVolume(size_t index, double volume);

    // True once the description differs from the file it was opened from.
    bool isModified() const { return mEditCount != 0; }
    // Grows with every edit of the description (decoders compare it to know they are stale).
    uint64_t editCount() const { return mEditCount; }

    // Writes the description as a reference movie at path, atomically (a temporary file
    // beside it is renamed into place). Refused (InvalidArgument) when a segment refers to
    // the file at path itself, since replacing it would destroy the media.
    MediaError writeReference(const std::string& path) const;

    // --- what users set on the movie -----------------------------------------------------
    // The layer only stores these; the clip's playback and the audio mixer act on them.

    Box box;                       // where the picture goes in the drawing destination
    int64_t currentTimeValue = 0;  // the movie's current time
    double preferredRate = 1.0;    // the rate start() plays at
    double rate = 0.0;             // 0 stopped, else playing at that rate
    double volume = 1.0;           // 1.0 full volume, 0 silent

  private:
    void refreshInfo();

    std::string mPath;
    MovieInfo mInfo;
    std::vector<Track> mTracks;
    uint64_t mEditCount = 0;
};

// The 1-based numbers of a movie's first visual track (a picture stream that is not a song's
// cover picture, or a subtitle stream: text) and first sound track; -1 for none. A file is read
// for its streams; a reference movie or a new one answers from its own tracks.
struct FirstTracks {
    int visual = -1;
    int sound = -1;
};
FirstTracks firstTracks(const Movie& movie);

}  // namespace mirelo::media
