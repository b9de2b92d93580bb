// Opening files as movies: what each kind of file reports.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "MediaFixtures.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/Movie.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

// One movie to write and what opening it must report; duration is in units of timeScale, not in
// seconds or frames.
struct InfoCase {
    const char* name;
    ColorMovieOptions options;
    const char* fileName;
    int width, height;
    int32_t timeScale;
    int64_t duration;
    bool sound;
};

// Every movie here has the default 10 frames at 10 per second, so it lasts one second and its
// duration equals its time scale.
TEST(MovieInfo, ReportsSizeDurationTimeScaleAndStreams) {
    QTemporaryDir dir;
    ColorMovieOptions plain;
    ColorMovieOptions ownScale;
    ownScale.movieTimeScale = 1000;
    ColorMovieOptions wide;  // pixels twice as wide as high
    // The natural width is in square pixels: 64 * 2 / 1 = 128, with the height left at 48.
    wide.sampleAspectNum = 2;
    ColorMovieOptions turned;
    // A quarter turn swaps the reported sides, so 64 by 48 becomes 48 by 64.
    turned.rotationDegrees = 90;
    ColorMovieOptions sound;
    sound.withSound = true;
    ColorMovieOptions mp4;
    mp4.codec = VideoCodec::MPEG4;
    ColorMovieOptions avi;  // not a QuickTime file: counts at 600
    avi.codec = VideoCodec::MJPEG;
    const InfoCase cases[] = {
        {"plain", plain, "plain.mov", 64, 48, 600, 600, false},
        {"own time scale", ownScale, "scale.mov", 64, 48, 1000, 1000, false},
        {"non-square pixels", wide, "wide.mov", 128, 48, 600, 600, false},
        {"rotated 90", turned, "turned.mov", 48, 64, 600, 600, false},
        {"with sound", sound, "sound.mov", 64, 48, 600, 600, true},
        {"mp4", mp4, "movie.mp4", 64, 48, 600, 600, false},
        {"avi", avi, "movie.avi", 64, 48, 600, 600, false},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.filePath(c.fileName).toStdString();
        ASSERT_TRUE(writeColorMovie(path, c.options));
        Movie movie;
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        EXPECT_EQ(movie.kind(), MovieKind::Media);
        EXPECT_EQ(movie.naturalWidth(), c.width);
        EXPECT_EQ(movie.naturalHeight(), c.height);
        EXPECT_EQ(movie.timeScale(), c.timeScale);
        EXPECT_EQ(movie.durationValue(), c.duration);
        EXPECT_TRUE(movie.hasPicture());
        EXPECT_EQ(movie.hasSound(), c.sound);
        EXPECT_EQ(movie.path(), path);
    }
}

TEST(MovieInfo, SoundFileAndStillPicture) {
    QTemporaryDir dir;
    std::string wav = dir.filePath("tone.wav").toStdString();
    ASSERT_TRUE(writeSoundFile(wav, 1.5));
    Movie sound;
    ASSERT_EQ(Movie::open(wav, sound), MediaError::None);
    EXPECT_FALSE(sound.hasPicture());
    EXPECT_TRUE(sound.hasSound());
    EXPECT_EQ(sound.timeScale(), 600);
    // 1.5 s at 600 units per second.
    EXPECT_EQ(sound.durationValue(), 900);
    EXPECT_EQ(sound.naturalWidth(), 0);

    // writeStill picks the format from the last four characters: ".png" gives PNG, while "tiff"
    // falls through to TIFF.
    for (const char* name : {"still.tiff", "still.png"}) {
        SCOPED_TRACE(name);
        std::string path = dir.filePath(name).toStdString();
        // Odd sides would show up any rounding to even sizes.
        ASSERT_TRUE(writeStill(path, 33, 21, paletteColor(2)));
        Movie still;
        ASSERT_EQ(Movie::open(path, still), MediaError::None);
        EXPECT_EQ(still.kind(), MovieKind::Still);
        EXPECT_EQ(still.naturalWidth(), 33);
        EXPECT_EQ(still.naturalHeight(), 21);
        EXPECT_EQ(still.durationValue(), 0);
        // A still has no duration, yet its scale must be positive so that dividing a time by it
        // stays defined.
        EXPECT_GT(still.timeScale(), 0);
        EXPECT_TRUE(still.hasPicture());
        EXPECT_FALSE(still.hasSound());
    }
}

TEST(MovieInfo, MissingUnreadableAndDamagedFiles) {
    QTemporaryDir dir;
    // 777 differs from the scale of any file here, so an open that wrote to its target before
    // failing would show at the end.
    Movie untouched(777);
    EXPECT_EQ(Movie::open(dir.filePath("none.mov").toStdString(), untouched), MediaError::NotFound);
    EXPECT_EQ(Movie::open("", untouched), MediaError::NotFound);
    // A folder exists, so it counts as unreadable rather than not found.
    EXPECT_EQ(Movie::open(dir.path().toStdString(), untouched), MediaError::Unreadable);

    std::string text = dir.filePath("notes.mov").toStdString();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is opened.
    std::ofstream(text) << "this is not a movie at all\n";
    EXPECT_EQ(Movie::open(text, untouched), MediaError::Unreadable);

    // A real movie cut in half: either it opens (and reports sane values) or it is refused.
    std::string whole = dir.filePath("whole.mov").toStdString();
    ASSERT_TRUE(writeColorMovie(whole));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string cut = dir.filePath("cut.mov").toStdString();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    Movie damaged;
    MediaError error = Movie::open(cut, damaged);
    if (error == MediaError::None) {
        EXPECT_GT(damaged.timeScale(), 0);
    }
    EXPECT_EQ(untouched.timeScale(), 777);  // failures leave the target alone
}

TEST(QuickTimeHeader, ReadsBothVersionsAndRefusesTruncatedBoxes) {
    // Builds a box: a big-endian 32-bit size that counts its own 8 header bytes, a four-character
    // type, then the body. A 100-byte body gives a size of 108.
    auto box = [](const char* type, std::string body) {
        uint32_t size = uint32_t(body.size() + 8);
        std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        return out + std::string(type, 4) + body;
    };
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Version 0 keeps both dates in 32 bits, so the time scale comes 12 bytes into the body and a
    // 32-bit duration follows it.
    std::string v0 = box("mvhd", std::string(1, 0) + std::string(3, 0) + be32(0) + be32(0) +
                                     be32(2997) + be32(5994) + std::string(80, 0));
    // Version 1 widens the dates to 64 bits each, 16 bytes in all, and the duration too, written
    // here as a zero high half and a low half.
    std::string v1 = box("mvhd", std::string(1, 1) + std::string(3, 0) + std::string(16, 0) +
                                     be32(90000) + be32(0) + be32(180000) + std::string(80, 0));
    std::string file0 = box("ftyp", "qt  ") + box("moov", v0);
    std::string file1 = box("moov", v1);
    auto parse = [](const std::string& s) {
        return parseQuickTimeHeader(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // This must be an ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(parse(file0));
    EXPECT_EQ(parse(file0)->timeScale, 2997u);
    EXPECT_EQ(parse(file0)->duration, 5994u);
    ASSERT_TRUE(parse(file1));
    EXPECT_EQ(parse(file1)->timeScale, 90000u);
    EXPECT_EQ(parse(file1)->duration, 180000u);
    // From 48 bytes on, the prefix already holds the time scale and duration, but its boxes still
    // claim more than is there, so it must be refused up to 127 of the 128 bytes.
    for (size_t n = 0; n < file0.size(); ++n) EXPECT_FALSE(parse(file0.substr(0, n))) << n;
    // A well-formed box of another type, with no moov beside it, gives no header.
    EXPECT_FALSE(parse(box("mdat", std::string(100, 'x'))));
    // The box claims 4294967295 bytes while only 8 exist, so the size has to be checked against
    // the data before it is used.
    std::string huge = std::string("\xff\xff\xff\xff", 4) + "moov";
    EXPECT_FALSE(parse(huge));
}

}  // namespace
