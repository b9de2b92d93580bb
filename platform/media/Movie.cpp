/*
 * Turns a movie file or an edit request into lists of timed segments, one list per track, and
 * keeps the summary in mInfo in step with them. Opening builds the tracks either from a reference
 * movie's contents or as one segment over a whole media file. The range edits cut tracks with
 * splitAt() so that the range starts and ends on segment boundaries, change the pieces between,
 * then call tidy(). Edits work in the movie's time units, while a segment's start stays in its
 * source's own units. An edit that changes tracks or their timing must end by raising mEditCount
 * and calling refreshInfo(), or the cached duration, size and content flags go stale.
 */
#include "platform/media/Movie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/media/MediaProbe.h"
#include "platform/media/ReferenceMovieFile.h"
#include "platform/media/RegularFile.h"

namespace mirelo::media {

namespace {

// value * num / den, rounded to nearest, without overflow for any sane movie.
int64_t rescale(int64_t value, int64_t num, int64_t den) {
    // The product is formed in floating point, so it cannot wrap as an int64_t product could. 100
    // units at 600 per second become 166.67, so 167, at 1000 per second; halves round away from
    // zero.
    long double exact = static_cast<long double>(value) * num / den;
    return static_cast<int64_t>(std::llround(exact));
}

// The source time a segment reaches after offsetValue movie units.
int64_t sourceOffset(const Segment& s, int64_t offsetValue, int32_t movieTimeScale) {
    // Movie units become movie seconds, the rate turns those into source seconds, and the source's
    // scale into source units. With offset 300, movie scale 600, rate 2 and source scale 24000,
    // that is 0.5 s, 1 s, then 24000 units.
    long double seconds = static_cast<long double>(offsetValue) / movieTimeScale * s.rate;
    return static_cast<int64_t>(std::llround(seconds * s.sourceTimeScale));
}

// Resolves symbolic links in the part of the path that exists and accepts a tail that does not, so
// a file still to be written gets a comparable name too. If that fails, the path is only made
// absolute and normalised as text.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return std::filesystem::absolute(path, error).lexically_normal().string();
    return canonical.string();
}

// Cuts the track at movie time t so that a segment starts there; returns that segment's
// index (== segments.size() when t is at or past the end). Past the end, a gap fills up to t
// when padToTime is set.
size_t splitAt(Track& track, int64_t t, int32_t timeScale, bool padToTime) {
    // The start of the segment under examination, summed from the lengths before it. Callers pass
    // t >= 0. A second cut at the same or a later time leaves the index from the first one valid,
    // since it inserts only behind it; the range edits rely on this when they cut the start first.
    int64_t start = 0;
    for (size_t i = 0; i < track.segments.size(); ++i) {
        Segment& s = track.segments[i];
        if (t == start) return i;
        if (t < start + s.durationValue) {
            // The tail is copied while s still has its full length. The insert below may move the
            // vector's storage, so s must not be used after it.
            Segment tail = s;
            int64_t offset = t - start;
            s.durationValue = offset;
            tail.durationValue -= offset;
            if (!tail.isGap()) tail.sourceStartValue += sourceOffset(s, offset, timeScale);
            track.segments.insert(track.segments.begin() + static_cast<long>(i) + 1, tail);
            return i + 1;
        }
        start += s.durationValue;
    }
    // With a track of 600 units and t = 900, this appends a gap of 300, and the returned index is
    // the end, exactly at 900.
    if (padToTime && t > start) {
        Segment gap;
        gap.durationValue = t - start;
        track.segments.push_back(gap);
    }
    return track.segments.size();
}

bool hasContent(const Track& track) {
    return std::any_of(track.segments.begin(), track.segments.end(),
                       [](const Segment& s) { return !s.isGap(); });
}

// Joins neighbouring gaps and drops empty pieces, so edits do not pile up fragments.
void tidy(Track& track) {
    std::vector<Segment> out;
    for (Segment& s : track.segments) {
        // Only gaps are dropped for having no length. A media piece of duration 0 stays, as that
        // is what a still picture's single segment looks like.
        if (s.durationValue <= 0 && s.isGap()) continue;
        if (!out.empty() && out.back().isGap() && s.isGap()) {
            out.back().durationValue += s.durationValue;
            continue;
        }
        out.push_back(std::move(s));
    }
    track.segments = std::move(out);
}

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator left out; a value outside
// the enumeration reaches the last return.
const char* describe(MediaError error) {
    switch (error) {
        case MediaError::None:
            return "no error";
        case MediaError::NotFound:
            return "no such file";
        case MediaError::Unreadable:
            return "not a movie, picture or sound that can be read";
        case MediaError::Unresolvable:
            return "a source of the reference movie cannot be found";
        case MediaError::NoPicture:
            return "no picture";
        case MediaError::NoSound:
            return "no sound";
        case MediaError::InvalidArgument:
            return "invalid argument";
        case MediaError::Decode:
            return "damaged media";
        case MediaError::Write:
            return "the file could not be written";
    }
    return "unknown error";
}

// Gaps count as well, so this is the time at which the last segment ends.
int64_t Track::durationValue() const {
    int64_t total = 0;
    for (const Segment& s : segments) total += s.durationValue;
    return total;
}

Movie::Movie(int32_t timeScale) {
    // A scale of zero or less falls back to the default, because the scale is used as a divisor
    // throughout.
    mInfo.timeScale = timeScale > 0 ? timeScale : kDefaultTimeScale;
}

MediaError Movie::open(const std::string& path, Movie& out) {
    if (MediaError error = checkRegularFile(path); error != MediaError::None) return error;
    std::string absolute = absolutePath(path);

    // Everything is built in a local movie and moved to out only at the very end, so an early
    // return leaves the caller's movie as it was.
    Movie movie;
    movie.mPath = path;
    if (reference_file::looksLikeReference(absolute)) {
        reference_file::Contents contents;
        MediaError error = reference_file::read(absolute, contents);
        if (error != MediaError::None) return MediaError::Unreadable;
        // Every source must open, and must be media: references are kept flat, never nested.
        std::map<std::string, bool> checked;
        for (const Track& track : contents.tracks) {
            for (const Segment& s : track.segments) {
                // A source used by many segments is probed once. An entry is made only after
                // success, since a failure returns at once.
                if (s.isGap() || checked.count(s.sourcePath)) continue;
                MovieInfo sourceInfo;
                bool ok = !reference_file::looksLikeReference(s.sourcePath) &&
                          probeMediaFile(s.sourcePath, sourceInfo) == MediaError::None;
                if (!ok) return MediaError::Unresolvable;
                checked[s.sourcePath] = true;
                if (track.kind == TrackKind::Picture && movie.mInfo.frameRate == 0)
                    movie.mInfo.frameRate = sourceInfo.frameRate;
            }
        }
        movie.mInfo.kind = MovieKind::Reference;
        movie.mInfo.timeScale = contents.timeScale;
        movie.mTracks = std::move(contents.tracks);
        // The tracks must be in place by now: duration, size and content flags are derived from
        // them, while kind, time scale and frame rate are set here by hand.
        movie.refreshInfo();
        out = std::move(movie);
        return MediaError::None;
    }

    MovieInfo info;
    MediaError error = probeMediaFile(absolute, info);
    if (error != MediaError::None) return error;
    movie.mInfo = info;
    // The movie takes the file's own time scale, so movie units and source units coincide and the
    // default start 0 and rate 1 cover the whole file. Picture and sound share this segment. For a
    // still the duration is 0.
    Segment whole;
    whole.sourcePath = absolute;
    whole.sourceTimeScale = info.timeScale;
    whole.durationValue = info.durationValue;
    if (info.hasPicture) {
        Track picture;
        picture.kind = TrackKind::Picture;
        picture.width = info.naturalWidth;
        picture.height = info.naturalHeight;
        picture.segments.push_back(whole);
        movie.mTracks.push_back(std::move(picture));
    }
    if (info.hasSound) {
        Track sound;
        sound.kind = TrackKind::Sound;
        sound.segments.push_back(whole);
        movie.mTracks.push_back(std::move(sound));
    }
    out = std::move(movie);
    return MediaError::None;
}

// The pointer goes into mTracks, so adding or removing a track can invalidate it.
const Track* Movie::firstTrack(TrackKind kind) const {
    for (const Track& t : mTracks)
        if (t.kind == kind) return &t;
    return nullptr;
}

void Movie::refreshInfo() {
    if (mInfo.kind == MovieKind::Still) return;  // one picture, duration 0, whatever is done
    int64_t duration = 0;
    mInfo.hasPicture = mInfo.hasSound = false;
    mInfo.naturalWidth = mInfo.naturalHeight = 0;
    for (const Track& t : mTracks) {
        // The length is taken before the content test, so a track of nothing but gaps still
        // extends the movie, though it gives neither size nor picture or sound.
        duration = std::max(duration, t.durationValue());
        if (!hasContent(t)) continue;
        if (t.kind == TrackKind::Picture && !mInfo.hasPicture) {
            mInfo.hasPicture = true;
            mInfo.naturalWidth = t.width;
            mInfo.naturalHeight = t.height;
        }
        if (t.kind == TrackKind::Sound) mInfo.hasSound = true;
    }
    mInfo.durationValue = duration;
}

bool Movie::setTimeScale(int32_t timeScale) {
    if (timeScale <= 0) return false;
    if (timeScale == mInfo.timeScale) return true;
    for (Track& track : mTracks) {
        // Convert boundaries, not lengths, so rounding never accumulates.
        int64_t oldStart = 0, newStart = 0;
        for (Segment& s : track.segments) {
            int64_t oldEnd = oldStart + s.durationValue;
            // Three pieces of 1 unit going from 600 to 1000 end at 2, 3 and 5, so their lengths
            // become 2, 1 and 2. Converted one by one they would be 2 each, 6 in all. Source
            // starts are left alone, being in source units.
            int64_t newEnd = rescale(oldEnd, timeScale, mInfo.timeScale);
            s.durationValue = newEnd - newStart;
            oldStart = oldEnd;
            newStart = newEnd;
        }
    }
    currentTimeValue = rescale(currentTimeValue, timeScale, mInfo.timeScale);
    if (mInfo.kind == MovieKind::Still) mInfo.durationValue = 0;
    // Set only after the conversions above, which still divide by the old scale.
    mInfo.timeScale = timeScale;
    ++mEditCount;
    refreshInfo();
    return true;
}

MediaError Movie::insertSegment(const Movie& source, int64_t sourceStartValue,
                                int64_t sourceDurationValue, int64_t atValue) {
    if (sourceStartValue < 0 || sourceDurationValue < 0 || atValue < 0)
        return MediaError::InvalidArgument;
    const int32_t srcScale = source.timeScale();
    const bool still = source.kind() == MovieKind::Still;
    // A range reaching past the source's end is cut to what exists. A still has no length of its
    // own, so the requested duration is taken as it is.
    if (!still) {
        sourceStartValue = std::min(sourceStartValue, source.durationValue());
        sourceDurationValue =
            std::min(sourceDurationValue, source.durationValue() - sourceStartValue);
    }
    int64_t insertedValue = rescale(sourceDurationValue, mInfo.timeScale, srcScale);
    // Nothing to insert, or less than half a unit of this movie: success, without counting an
    // edit.
    if (!still && insertedValue == 0) return MediaError::None;

    bool inserted[2] = {false, false};
    for (TrackKind kind : {TrackKind::Picture, TrackKind::Sound}) {
        const Track* from = source.firstTrack(kind);
        if (!from || !hasContent(*from)) continue;

        // The pieces of the source track inside the range, in this movie's units.
        std::vector<Segment> pieces;
        if (still) {
            Segment s = from->segments.front();
            s.durationValue = insertedValue;
            pieces.push_back(s);
        } else {
            // Cutting works on a copy, as the source is const and must keep its segments whole.
            Track cut = *from;
            size_t first = splitAt(cut, sourceStartValue, srcScale, false);
            size_t last = splitAt(cut, sourceStartValue + sourceDurationValue, srcScale, false);
            int64_t srcPos = sourceStartValue, newPos = 0;
            for (size_t i = first; i < last; ++i) {
                Segment s = cut.segments[i];
                int64_t srcEnd = srcPos + s.durationValue;
                // Ends are measured from the start of the range, so a track filling the range ends
                // on exactly insertedValue. The rate needs no change: it relates seconds to
                // seconds, whatever the scales.
                int64_t newEnd = rescale(srcEnd - sourceStartValue, mInfo.timeScale, srcScale);
                s.durationValue = newEnd - newPos;
                srcPos = srcEnd;
                newPos = newEnd;
                pieces.push_back(s);
            }
        }

        Track* to = nullptr;
        for (Track& t : mTracks)
            if (t.kind == kind) {
                to = &t;
                break;
            }
        if (!to) {
            Track fresh;
            fresh.kind = kind;
            fresh.width = from->width;
            fresh.height = from->height;
            mTracks.push_back(fresh);
            to = &mTracks.back();
        }
        // A picture track holding only gaps has no size worth keeping and takes the source's; one
        // with content keeps its own, and the new pieces do not alter it.
        if (to->kind == TrackKind::Picture && !hasContent(*to)) {
            to->width = from->width;
            to->height = from->height;
        }
        size_t at = splitAt(*to, atValue, mInfo.timeScale, true);
        to->segments.insert(to->segments.begin() + static_cast<long>(at), pieces.begin(),
                            pieces.end());
        tidy(*to);
        inserted[kind == TrackKind::Picture ? 0 : 1] = true;
    }
    // Tracks that got nothing of the source make room too, so they stay in step.
    for (Track& t : mTracks) {
        // Only the first track of a kind receives pieces, so further tracks of that kind, and
        // kinds the source lacks, get a gap instead. One that ends at or before atValue has
        // nothing to shift.
        bool got = inserted[t.kind == TrackKind::Picture ? 0 : 1] && &t == firstTrack(t.kind);
        if (got || atValue >= t.durationValue()) continue;
        size_t at = splitAt(t, atValue, mInfo.timeScale, false);
        Segment gap;
        gap.durationValue = insertedValue;
        t.segments.insert(t.segments.begin() + static_cast<long>(at), gap);
        tidy(t);
    }
    if (mInfo.kind == MovieKind::New && !mTracks.empty()) mInfo.kind = MovieKind::Reference;
    if (mInfo.frameRate == 0 && inserted[0]) mInfo.frameRate = source.frameRate();
    ++mEditCount;
    refreshInfo();
    return MediaError::None;
}

MediaError Movie::insertMovie(const Movie& source, int64_t atValue) {
    return insertSegment(source, 0, source.durationValue(), atValue);
}

MediaError Movie::scaleSegment(int64_t startValue, int64_t durationValue,
                               int64_t newDurationValue) {
    if (startValue < 0 || durationValue <= 0 || newDurationValue <= 0)
        return MediaError::InvalidArgument;
    for (Track& track : mTracks) {
        if (startValue >= track.durationValue()) continue;
        size_t first = splitAt(track, startValue, mInfo.timeScale, false);
        size_t last = splitAt(track, startValue + durationValue, mInfo.timeScale, false);
        int64_t oldPos = 0, newPos = 0;
        for (size_t i = first; i < last; ++i) {
            Segment& s = track.segments[i];
            int64_t oldEnd = oldPos + s.durationValue;
            // Ends are scaled relative to the start of the range. Going from 600 to 300, pieces of
            // 200 and 400 end at 100 and 300, so they last 100 and 200.
            int64_t newEnd = rescale(oldEnd, newDurationValue, durationValue);
            // The rate is worked out before the old length is overwritten, and from the rounded
            // new length, so the piece still covers the same stretch of source: 200 units squeezed
            // into 100 double the rate. A piece rounded to nothing keeps its rate, which avoids a
            // division by zero.
            if (!s.isGap() && newEnd > newPos)
                s.rate = s.rate * static_cast<double>(s.durationValue) / (newEnd - newPos);
            s.durationValue = newEnd - newPos;
            oldPos = oldEnd;
            newPos = newEnd;
        }
        tidy(track);
    }
    ++mEditCount;
    refreshInfo();
    return MediaError::None;
}

MediaError Movie::deleteSegment(int64_t startValue, int64_t durationValue) {
    if (startValue < 0 || durationValue < 0) return MediaError::InvalidArgument;
    for (Track& track : mTracks) {
        size_t first = splitAt(track, startValue, mInfo.timeScale, false);
        size_t last = splitAt(track, startValue + durationValue, mInfo.timeScale, false);
        // What follows moves up to startValue. For a track that ends before the range, both
        // indexes are the end and nothing is erased. Cuts made in media segments stay, since
        // tidy() joins only gaps.
        track.segments.erase(track.segments.begin() + static_cast<long>(first),
                             track.segments.begin() + static_cast<long>(last));
        tidy(track);
    }
    ++mEditCount;
    refreshInfo();
    return MediaError::None;
}

// The index returned holds until an earlier track is removed, as removeTrack() moves the later
// ones down by one.
size_t Movie::addTrack(Track track) {
    mTracks.push_back(std::move(track));
    if (mInfo.kind == MovieKind::New) mInfo.kind = MovieKind::Reference;
    ++mEditCount;
    refreshInfo();
    return mTracks.size() - 1;
}

void Movie::removeTrack(size_t index) {
    if (index >= mTracks.size()) return;
    mTracks.erase(mTracks.begin() + static_cast<long>(index));
    ++mEditCount;
    refreshInfo();
}

void Movie::setTrackVolume(size_t index, double trackVolume) {
    // Written as a negated comparison so that NaN is refused along with negative values; there is
    // no upper limit. The summary does not depend on volume, so refreshInfo() is not needed.
    if (index >= mTracks.size() || !(trackVolume >= 0)) return;
    mTracks[index].volume = trackVolume;
    ++mEditCount;
}

MediaError Movie::writeReference(const std::string& path) const {
    if (path.empty()) return MediaError::InvalidArgument;
    // Both sides of the comparison go through absolutePath(), so a relative path or a symbolic
    // link to a source is recognised as that source.
    std::string target = absolutePath(path);
    for (const Track& t : mTracks)
        for (const Segment& s : t.segments)
            if (!s.isGap() && absolutePath(s.sourcePath) == target)
                return MediaError::InvalidArgument;  // would destroy its own media
    // Only the time scale and the tracks are handed over, not the box, current time, rates or
    // overall volume. The method is const, so isModified() and path() answer as before after a
    // successful write.
    reference_file::Contents contents;
    contents.timeScale = mInfo.timeScale;
    contents.tracks = mTracks;
    return reference_file::write(target, contents);
}

}  // namespace mirelo::media
