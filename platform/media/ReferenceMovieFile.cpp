/*
 * Reads and writes the text form of a movie that refers to other media files. read() checks that
 * the path is a regular file, loads it up to a size limit and hands the text to parse(), which
 * goes through it line by line and gives its result out only when the whole text is good.
 * serialize() produces the lines in the order parse() demands, and write() puts them on disk
 * through AtomicFile. Paths are escaped on the way out and unescaped on the way in, and numbers
 * are formatted and parsed without regard to the locale.
 */
#include "platform/media/ReferenceMovieFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/foundation/Log.h"
#include "platform/media/AtomicFile.h"
#include "platform/media/RegularFile.h"

namespace mirelo::media::reference_file {

namespace {

constexpr int kVersion = 1;
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxSegments = 100000;
constexpr size_t kMaxTracks = 1000;

// A raw newline would end the item's line, and the backslash is doubled so that unescapePath() can
// tell the two apart. Spaces stay as they are, because the path is the last thing on its line.
std::string escapePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool unescapePath(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash with nothing after it is refused, as is one before any character but a
        // backslash or n.
        if (++i == text.size()) return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// Splits off the next space-separated word of a line.
std::string_view nextWord(std::string_view& rest) {
    // Two spaces in a row give an empty word, which parseNumber() refuses. Without a space the
    // whole text is the word and the rest becomes empty.
    size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

// The whole word must be the number: "12x", a leading plus sign and a value too large for T all
// fail.
template <typename T>
bool parseNumber(std::string_view word, T& value) {
    if (word.empty()) return false;
    const char* end = word.data() + word.size();
    auto result = std::from_chars(word.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// from_chars also reads "inf" and "nan", which would slip through or upset the range checks.
bool parseDouble(std::string_view word, double& value) {
    if (!parseNumber(word, value)) return false;
    return std::isfinite(value);
}

// to_chars without a precision gives the shortest text that reads back as the same double, so
// saving and loading does not drift.
std::string formatDouble(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

// The file type is checked before opening, since opening a FIFO could block.
bool looksLikeReference(const std::string& path) {
    if (!isRegularFile(path)) return false;
    std::ifstream in(path, std::ios::binary);
    // One less than kMagic's size leaves out its terminating NUL, which is not in the file.
    char head[sizeof kMagic - 1] = {};
    in.read(head, sizeof head);
    return in.gcount() == static_cast<std::streamsize>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

// Everything is gathered in a local Contents, so out is unchanged after a refusal.
MediaError parse(const std::string& text, Contents& out, std::string* why) {
    Contents contents;
    std::string_view rest(text);
    // Counted over all tracks together, gaps included.
    size_t segments = 0;
    int lineNumber = 0;
    bool sawMagic = false, sawEnd = false;
    long double trackSeconds = 0;  // the length of the last track so far
    auto bad = [&](const char* what) {
        if (why) *why = "line " + std::to_string(lineNumber) + ": " + what;
        return MediaError::Unreadable;
    };
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        ++lineNumber;
        // Even the last line must end in a newline, which reveals a file cut off in mid-line.
        if (newline == std::string_view::npos) return bad("cut short");
        std::string_view line = rest.substr(0, newline);
        rest = rest.substr(newline + 1);
        if (sawEnd) return bad("text after the end");
        std::string_view words = line;
        std::string_view item = nextWord(words);
        if (!sawMagic) {
            int version = 0;
            // The || operands run left to right, so each nextWord() takes the next field; the
            // tests below depend on this order too.
            if (item != kMagic || !parseNumber(nextWord(words), version) || version != kVersion ||
                !words.empty())
                return bad("not a reference movie of a version we read");
            sawMagic = true;
        } else if (item == "timescale") {
            int32_t scale = 0;
            if (!parseNumber(nextWord(words), scale) || scale <= 0 || !words.empty())
                return bad("bad time scale");
            // Track lengths are checked in seconds as they are read.
            if (!contents.tracks.empty()) return bad("time scale after the first track");
            // The line is optional, and a repeated one before the first track replaces the earlier
            // value.
            contents.timeScale = scale;
        } else if (item == "track") {
            if (contents.tracks.size() >= kMaxTracks) return bad("too many tracks");
            Track track;
            std::string_view kind = nextWord(words);
            // The volume comes second for both kinds of track, so it is read before the kind is
            // judged.
            if (!parseDouble(nextWord(words), track.volume) || track.volume < 0 ||
                track.volume > kMaxVolume)
                return bad("bad volume");
            if (kind == "picture") {
                track.kind = TrackKind::Picture;
                if (!parseNumber(nextWord(words), track.width) ||
                    !parseNumber(nextWord(words), track.height) || track.width < 0 ||
                    track.height < 0 || track.width > media::kMaxPictureSide ||
                    track.height > media::kMaxPictureSide)
                    return bad("bad picture size");
            } else if (kind == "sound") {
                track.kind = TrackKind::Sound;
            } else {
                return bad("unknown kind of track");
            }
            if (!words.empty()) return bad("unknown words after a track");
            contents.tracks.push_back(std::move(track));
            trackSeconds = 0;
        } else if (item == "segment" || item == "gap") {
            if (contents.tracks.empty()) return bad("a segment before any track");
            if (++segments > kMaxSegments) return bad("too many segments");
            Segment segment;
            if (item == "gap") {
                if (!parseNumber(nextWord(words), segment.durationValue) || !words.empty())
                    return bad("bad gap");
            } else {
                if (!parseNumber(nextWord(words), segment.sourceStartValue) ||
                    !parseNumber(nextWord(words), segment.sourceTimeScale) ||
                    !parseNumber(nextWord(words), segment.durationValue) ||
                    !parseDouble(nextWord(words), segment.rate))
                    return bad("bad segment");
                // What is left of the line is the path, spaces included; it must be absolute.
                if (!unescapePath(words, segment.sourcePath) || segment.sourcePath.empty() ||
                    segment.sourcePath[0] != '/')
                    return bad("bad source path");
                // C calls would take the path to end at the NUL and open another file.
                if (segment.sourcePath.find('\0') != std::string::npos)
                    return bad("a NUL inside a source path");
                if (segment.sourceStartValue < 0 || segment.sourceTimeScale <= 0 ||
                    !(segment.rate >= kMinRate) || !(segment.rate <= kMaxRate))
                    return bad("source time or rate out of range");
                // The scale is known to be positive by now, so the division is sound: 1200 at
                // scale 600 is 2 seconds.
                if (static_cast<long double>(segment.sourceStartValue) / segment.sourceTimeScale >
                    kMaxMovieSeconds)
                    return bad("source start out of range");
            }
            if (segment.durationValue < 0) return bad("negative duration");
            // A duration of 1200 at time scale 600 lasts 2 seconds; at rate 3 it covers 6 seconds
            // of the source, which is limited separately below.
            const long double seconds =
                static_cast<long double>(segment.durationValue) / contents.timeScale;
            trackSeconds += seconds;
            if (trackSeconds > kMaxMovieSeconds) return bad("track too long");
            if (!segment.isGap() && seconds * segment.rate > kMaxMovieSeconds)
                return bad("segment covers too much of its source");
            contents.tracks.back().segments.push_back(std::move(segment));
        } else if (item == "end") {
            if (!words.empty()) return bad("unknown words after the end");
            sawEnd = true;
        } else {
            return bad("unknown item");
        }
    }
    if (!sawEnd) return bad("no end line");
    out = std::move(contents);
    return MediaError::None;
}

// A missing file is returned as NotFound without a log line; the other failures go through
// refuse(), which logs the reason.
MediaError read(const std::string& path, Contents& out) {
    auto refuse = [&](const std::string& why) {
        logf("reference movie %s refused: %s", path.c_str(), why.c_str());
        return MediaError::Unreadable;
    };
    if (MediaError error = checkRegularFile(path); error != MediaError::None)
        return error == MediaError::NotFound ? error : refuse("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return MediaError::NotFound;
    std::string text;
    char buffer[65536];
    // The last, short read sets the stream's fail state, so gcount() is what keeps its bytes from
    // being dropped.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Tested after each block, so memory use stays within one block of the limit however long
        // the file is.
        if (text.size() > kMaxFileBytes) return refuse("larger than 16 MB");
    }
    std::string why;
    if (parse(text, out, &why) != MediaError::None) return refuse(why);
    return MediaError::None;
}

// Nothing is checked against the limits here: values outside them are written as they are, and
// parse() refuses them later.
std::string serialize(const Contents& contents) {
    std::ostringstream out;
    out << kMagic << ' ' << kVersion << '\n';
    // Must come before the tracks, since parse() refuses a time scale after the first one.
    out << "timescale " << contents.timeScale << '\n';
    for (const Track& track : contents.tracks) {
        if (track.kind == TrackKind::Picture)
            out << "track picture " << formatDouble(track.volume) << ' ' << track.width << ' '
                << track.height << '\n';
        else
            out << "track sound " << formatDouble(track.volume) << '\n';
        for (const Segment& s : track.segments) {
            if (s.isGap())
                out << "gap " << s.durationValue << '\n';
            else
                out << "segment " << s.sourceStartValue << ' ' << s.sourceTimeScale << ' '
                    << s.durationValue << ' ' << formatDouble(s.rate) << ' '
                    << escapePath(s.sourcePath) << '\n';
        }
    }
    out << "end\n";
    return out.str();
}

MediaError write(const std::string& path, const Contents& contents) {
    AtomicFile file(path);
    // commit() runs only when the file opened and the whole text was written.
    if (!file.isOpen() || !file.write(serialize(contents)) || !file.commit())
        return MediaError::Write;
    return MediaError::None;
}

}  // namespace mirelo::media::reference_file
