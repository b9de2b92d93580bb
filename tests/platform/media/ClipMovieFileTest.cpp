// Clip files written from a stretch of a movie: read back by the ffprobe and ffmpeg tools (a
// player's view of them), for their length, frame count, first picture and sound.

#include <gtest/gtest.h>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/ClipMovieFile.h"
#include "platform/media/Movie.h"
#include "tests/support/RunProgram.h"

using namespace mirelo::media;
using mirelo::testing::ColorMovieOptions;
using mirelo::testing::paletteIndexOf;
using mirelo::testing::Rgb;

namespace {

// Standard output of a run that succeeded. A failed run gives nullopt, so callers can tell it from
// a tool that ran and printed nothing.
std::optional<QByteArray> runTool(const QString& tool, const QStringList& args) {
    const mirelo::test::ProgramRun run = mirelo::test::runProgram(tool, args);
    if (!run.succeeded()) return std::nullopt;
    return run.out;
}

// What ffprobe says of a file: "key=value" lines of its first picture and sound streams.
struct Probe {
    // A key ffprobe printed no line for reads as an empty string through operator[], which matches
    // no expected count.
    std::map<std::string, std::string> video, audio;
    double duration = 0;  // the container's
};

// Runs ffprobe three times: once for each stream kind, then once for the container's length. A
// failed run drops the whole result, so a returned Probe comes from three good runs.
std::optional<Probe> probe(const std::string& path) {
    Probe p;
    // Each selector is paired with a pointer to the map it fills. -count_frames makes ffprobe
    // decode the stream, so nb_read_frames counts frames that really came out, not a number stored
    // in the header.
    for (const auto& [select, into] : {std::pair{"v:0", &p.video}, std::pair{"a:0", &p.audio}}) {
        auto out = runTool(
            "ffprobe", {"-v", "error", "-count_frames", "-select_streams", select, "-show_entries",
                        "stream=codec_name,nb_read_frames,duration,sample_rate", "-of",
                        "default=nw=1", QString::fromStdString(path)});
        if (!out) return std::nullopt;
        for (const QByteArray& line : out->split('\n')) {
            // Splits at the first '=', so a value may hold further ones. The empty piece after the
            // last newline has none, gives -1 and is passed over.
            const int eq = line.indexOf('=');
            if (eq > 0) (*into)[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
        }
    }
    // nk=1 drops the key and leaves the bare number. Text that is no number converts to 0, which
    // the length checks then reject.
    auto out = runTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=nw=1:nk=1", QString::fromStdString(path)});
    if (!out) return std::nullopt;
    p.duration = out->trimmed().toDouble();
    return p;
}

// The first frame's centre pixel, as ffmpeg decodes it.
std::optional<Rgb> firstPicture(const std::string& path, int width, int height) {
    auto out = runTool("ffmpeg", {"-v", "error", "-nostdin", "-i", QString::fromStdString(path),
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Exactly one rgb24 picture of the expected size: this catches a wrong size or no frame at
    // all, and keeps the pixel offset below inside the buffer.
    if (!out || out->size() != width * height * 3) return std::nullopt;
    // Row height / 2, column width / 2, three bytes a pixel: for 64 x 48 that is (24 * 64 + 32) *
    // 3 = byte 4704 of 9216.
    const auto* p = reinterpret_cast<const uint8_t*>(out->constData()) +
                    (size_t(height / 2) * size_t(width) + size_t(width / 2)) * 3;
    return Rgb{p[0], p[1], p[2]};
}

// The left channel of the sound, as ffmpeg decodes it.
std::optional<std::vector<float>> firstChannel(const std::string& path) {
    // No -ar here: the samples keep the file's own rate, so their count also checks that rate.
    auto out = runTool("ffmpeg", {"-v", "error", "-nostdin", "-i", QString::fromStdString(path),
                                  "-map", "0:a:0", "-ac", "2", "-f", "f32le", "-"});
    if (!out) return std::nullopt;
    std::vector<float> stereo(size_t(out->size()) / sizeof(float));
    std::memcpy(stereo.data(), out->constData(), stereo.size() * sizeof(float));
    std::vector<float> left;
    // The two channels are interleaved, left first, so the even indices are the left one.
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
}

// Each test gets its own fixture and so its own empty directory, removed with it. A skip in SetUp
// keeps the test body from running.
class ClipMovieFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (QStandardPaths::findExecutable("ffprobe").isEmpty() ||
            QStandardPaths::findExecutable("ffmpeg").isEmpty())
            GTEST_SKIP() << "the ffmpeg tools are missing";
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

}  // namespace

// A 2 s movie at 10 frames a second, each frame its own colour, each tenth of a second of
// sound its own level; the stretch 0.4 .. 1.2 s of it, copied where the codecs allow.
TEST_F(ClipMovieFile, TheStretchPlaysInAnyPlayerWithItsLengthFramesAndSound) {
    struct Case {
        const char* name;
        VideoCodec codec;
        ClipFileWay way;
    };
    const Case cases[] = {{"photo-jpeg.mov", VideoCodec::MJPEG, ClipFileWay::Copied},
                          {"h264.mov", VideoCodec::H264, ClipFileWay::Encoded},
                          {"animation.mov", VideoCodec::Animation, ClipFileWay::Encoded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorMovieOptions options;
        options.codec = c.codec;
        options.frames = 20;
        options.withSound = true;
        // With key frames asked for 12 apart, the stretch of frames 4 to 11 starts between two of
        // them, not on one.
        options.keyFrameInterval = 12;
        ASSERT_TRUE(mirelo::testing::writeColorMovie(path(c.name), options));
        Movie movie;
        ASSERT_EQ(Movie::open(path(c.name), movie), MediaError::None);
        const int64_t scale = movie.timeScale();
        ClipFileWay way{};
        // Start and duration, not start and end, in the movie's time scale: at 600 they are 240
        // and 480. Multiplying before dividing keeps the integer division from losing units early.
        // Each case writes the same clip.mov, so its checks must finish before the next round.
        ASSERT_EQ(writeClipMovieFile(movie, scale * 4 / 10, scale * 8 / 10, path("clip.mov"), &way),
                  MediaError::None);
        EXPECT_EQ(way, c.way);

        auto p = probe(path("clip.mov"));
        ASSERT_TRUE(p) << "ffprobe could not open the clip file";
        EXPECT_EQ(p->video["nb_read_frames"], "8");
        EXPECT_NEAR(std::stod(p->video["duration"]), 0.8, 0.001);
        EXPECT_NEAR(std::stod(p->audio["duration"]), 0.8, 0.001);
        EXPECT_NEAR(p->duration, 0.8, 0.001);

        const auto first = firstPicture(path("clip.mov"), 64, 48);
        ASSERT_TRUE(first);
        // Colour 4 is source frame 4, the one at 0.4 s. Starting from an earlier key frame would
        // show another colour.
        EXPECT_EQ(paletteIndexOf(*first), 4);
        const auto sound = firstChannel(path("clip.mov"));
        ASSERT_TRUE(sound);
        // 38400 samples, give or take 1 ms.
        ASSERT_NEAR(double(sound->size()), 0.8 * 48000, 48);
        // Tenths 4 .. 11 of the source: levels 0.25 .. 0.60, from the first sample on.
        for (int tenth = 0; tenth < 8; ++tenth) {
            const float expected = 0.05f * float(tenth + 5);
            // The first tenth is read at its very first sample, so silence or a fade-in at the
            // start fails. The others are read in their middle, away from the level steps: tenth 3
            // at 14400 + 2400 = 16800, level 0.40.
            const size_t at = size_t(tenth) * 4800 + (tenth == 0 ? 0 : 2400);
            EXPECT_NEAR((*sound)[at], expected, 0.01) << "tenth " << tenth;
        }
    }
}

TEST_F(ClipMovieFile, AnEditedMovieIsEncodedInItsOrder) {
    ColorMovieOptions options;
    options.frames = 20;
    ASSERT_TRUE(mirelo::testing::writeColorMovie(path("source.mov"), options));
    Movie source;
    ASSERT_EQ(Movie::open(path("source.mov"), source), MediaError::None);
    const int64_t s = source.timeScale();
    // Frames 10 .. 14, then frames 0 .. 4.
    Movie edited(600);
    // The source range is in the source's time scale, the insertion point in the edited movie's:
    // the first half second fills 0 to 300, and the second joins at 300 for a total of 600.
    ASSERT_EQ(edited.insertSegment(source, s, s / 2, 0), MediaError::None);
    ASSERT_EQ(edited.insertSegment(source, 0, s / 2, 300), MediaError::None);
    ClipFileWay way{};
    ASSERT_EQ(writeClipMovieFile(edited, 0, 600, path("clip.mov"), &way), MediaError::None);
    EXPECT_EQ(way, ClipFileWay::Encoded);
    auto p = probe(path("clip.mov"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->video["nb_read_frames"], "10");
    EXPECT_NEAR(p->duration, 1.0, 0.001);
    const auto first = firstPicture(path("clip.mov"), 64, 48);
    ASSERT_TRUE(first);
    // The clip opens with source frame 10, so the edit's order was kept, not the source's.
    EXPECT_EQ(paletteIndexOf(*first), 10);
}

TEST_F(ClipMovieFile, AStretchOutsideTheMovieIsRefusedAndWritesNothing) {
    ASSERT_TRUE(mirelo::testing::writeColorMovie(path("source.mov")));
    Movie movie;
    ASSERT_EQ(Movie::open(path("source.mov"), movie), MediaError::None);
    const int64_t d = movie.durationValue();
    // In turn: no length, a start before 0, one unit too long, a start at the very end, and a
    // valid start whose length runs past the end.
    const std::pair<int64_t, int64_t> bad[] = {{0, 0}, {-1, 10}, {0, d + 1}, {d, 1}, {d / 2, d}};
    for (const auto& [start, duration] : bad)
        EXPECT_EQ(writeClipMovieFile(movie, start, duration, path("clip.mov")),
                  MediaError::InvalidArgument)
            << start << " " << duration;
    EXPECT_EQ(writeClipMovieFile(Movie(), 0, 1, path("clip.mov")), MediaError::InvalidArgument);
    // Every refused call named this same path in a fresh directory, so one check at the end covers
    // them all.
    EXPECT_FALSE(std::ifstream(path("clip.mov")).good());
}
