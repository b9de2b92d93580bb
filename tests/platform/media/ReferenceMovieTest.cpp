// Movies made of segments of other movies, and their file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "MediaFixtures.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/ReferenceMovieFile.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

// Draws the frame at t with a decoder of its own, so no call depends on where an earlier one left
// off, and names it by the palette index of the centre pixel of a 16 by 16 picture. A time with no
// picture gives -3 and any other failure -2, so a gap can be told from an error.
int frameAt(const Movie& movie, int64_t t) {
    FrameDecoder decoder(movie);
    std::vector<uint8_t> bytes(16 * 16 * 4);
    FrameBuffer buffer{bytes.data(), 16, 16, 64, PixelFormat::ARGB};
    MediaError e = decoder.drawFrame(t, buffer, {0, 0, 16, 16});
    if (e == MediaError::NoPicture) return -3;
    if (e != MediaError::None) return -2;
    return paletteIndexOf(pixelAt(buffer, 8, 8));
}

// The offset in SetUp keeps the two movies' colours apart, so one index tells both the source and
// its frame: 0 to 9 come from a, 10 to 15 from b. Frames last 60 units of 1/600 s.
class ReferenceMovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = dir.filePath("a.mov").toStdString();
        b = dir.filePath("b.mov").toStdString();
        ColorMovieOptions ob;
        ob.paletteOffset = 10;  // b's frame i is colour 10 + i
        ob.frames = 6;
        ASSERT_TRUE(writeColorMovie(a));
        ASSERT_TRUE(writeColorMovie(b, ob));
        ASSERT_EQ(Movie::open(a, movieA), MediaError::None);
        ASSERT_EQ(Movie::open(b, movieB), MediaError::None);
    }
    // Declared before the movies, so it is destroyed, and its files removed, only after they are
    // gone.
    QTemporaryDir dir;
    std::string a, b;
    Movie movieA, movieB;
};

// Segments are given as source, start in the source, length and place in the edit. With 60 units a
// frame, start 120 and length 120 cover frames 2 and 3, and start 300 is frame 5, which shows as
// colour 10 + 5 = 15.
TEST_F(ReferenceMovieTest, TwoSegmentsPlayAsOneMovieAndSurviveTheFile) {
    Movie edit(600);
    ASSERT_EQ(edit.insertSegment(movieA, 120, 120, 0), MediaError::None);   // a's frames 2, 3
    ASSERT_EQ(edit.insertSegment(movieB, 300, 60, 120), MediaError::None);  // b's frame 5
    EXPECT_EQ(edit.durationValue(), 180);
    EXPECT_EQ(edit.naturalWidth(), 64);
    EXPECT_EQ(edit.naturalHeight(), 48);
    std::string ref = dir.filePath("edit.mov").toStdString();
    ASSERT_EQ(edit.writeReference(ref), MediaError::None);

    Movie opened;
    ASSERT_EQ(Movie::open(ref, opened), MediaError::None);
    EXPECT_EQ(opened.kind(), MovieKind::Reference);
    EXPECT_EQ(opened.tracks(), edit.tracks());
    EXPECT_EQ(opened.durationValue(), 180);
    EXPECT_EQ(opened.timeScale(), 600);
    const struct {
        int64_t t;
        // Both sides of each frame boundary are asked for; 180 and 500 lie at and past the end,
        // where the last frame stays on show.
        int frame;
    } cases[] = {{0, 2}, {59, 2}, {60, 3}, {119, 3}, {120, 15}, {179, 15}, {180, 15}, {500, 15}};
    for (const auto& c : cases) EXPECT_EQ(frameAt(opened, c.t), c.frame) << "t=" << c.t;

    // Inserting in the middle shifts what follows; a reference of a reference copies segments.
    Movie nested(1000);
    // The place is in the edit's own scale of 1000, the source range in the source's 600. The 180
    // units become 300, and b's 60 become 100 more, put at 100: frame 2, then b's 0, then 3, then
    // 15, each 100 long.
    ASSERT_EQ(nested.insertMovie(opened, 0), MediaError::None);
    ASSERT_EQ(nested.insertSegment(movieB, 0, 60, 100), MediaError::None);  // b's frame 0 at 0.1 s
    EXPECT_EQ(nested.durationValue(), 400);
    // No segment may name edit.mov, the file the inserted movie was read from.
    for (const auto& seg : nested.firstTrack(TrackKind::Picture)->segments)
        EXPECT_TRUE(seg.sourcePath == a || seg.sourcePath == b) << seg.sourcePath;
    EXPECT_EQ(frameAt(nested, 50), 2);
    EXPECT_EQ(frameAt(nested, 150), 10);
    EXPECT_EQ(frameAt(nested, 250), 3);
    EXPECT_EQ(frameAt(nested, 350), 15);
}

TEST_F(ReferenceMovieTest, ScalingDeletingAndTimeScale) {
    Movie edit(600);
    ASSERT_EQ(edit.insertMovie(movieA, 0), MediaError::None);
    // Ten frames over 1200 units last 120 each, so the first change falls at 120 and 1199 is still
    // in frame 9.
    ASSERT_EQ(edit.scaleSegment(0, 600, 1200), MediaError::None);  // half speed
    EXPECT_EQ(edit.durationValue(), 1200);
    EXPECT_EQ(frameAt(edit, 119), 0);
    EXPECT_EQ(frameAt(edit, 120), 1);
    EXPECT_EQ(frameAt(edit, 1199), 9);
    ASSERT_EQ(edit.deleteSegment(0, 240), MediaError::None);  // drop frames 0 and 1
    EXPECT_EQ(edit.durationValue(), 960);
    EXPECT_EQ(frameAt(edit, 0), 2);
    // Changing the scale keeps the real times: 960 * 9000 / 600 = 14400, and 1800 is 0.2 s, the
    // old 120, one frame after frame 2. A scale of zero is refused and leaves the old one in
    // place.
    ASSERT_TRUE(edit.setTimeScale(9000));
    EXPECT_EQ(edit.durationValue(), 14400);
    EXPECT_EQ(frameAt(edit, 1800), 3);
    EXPECT_FALSE(edit.setTimeScale(0));
    EXPECT_EQ(edit.timeScale(), 9000);
    // Inserting past the end leaves a gap, which has no picture.
    Movie gap(600);
    // The empty movie gets 120 units of nothing before the segment, so 60 falls in the gap and 150
    // is 30 units into a's frame 0.
    ASSERT_EQ(gap.insertSegment(movieA, 0, 60, 120), MediaError::None);
    EXPECT_EQ(gap.durationValue(), 180);
    EXPECT_EQ(frameAt(gap, 60), -3);
    EXPECT_EQ(frameAt(gap, 150), 0);
    EXPECT_EQ(gap.insertSegment(movieA, -1, 60, 0), MediaError::InvalidArgument);
}

// A reference holds paths, not media, so one lost source fails the whole open even though a is
// still there, and the movie passed in stays New.
TEST_F(ReferenceMovieTest, AMissingSourceMakesItUnresolvable) {
    Movie edit(600);
    ASSERT_EQ(edit.insertMovie(movieA, 0), MediaError::None);
    ASSERT_EQ(edit.insertMovie(movieB, 600), MediaError::None);
    std::string ref = dir.filePath("both.mov").toStdString();
    ASSERT_EQ(edit.writeReference(ref), MediaError::None);
    std::filesystem::remove(b);
    Movie opened;
    EXPECT_EQ(Movie::open(ref, opened), MediaError::Unresolvable);
    EXPECT_EQ(opened.kind(), MovieKind::New);
}

// The edited copy still reads its pictures from a, so writing the reference there would destroy
// what it refers to. The refusal must come before the file is touched, hence the size check and
// the reopening as Media.
TEST_F(ReferenceMovieTest, NeverWritesOverItsOwnMedia) {
    Movie edited = movieA;
    ASSERT_EQ(edited.deleteSegment(0, 60), MediaError::None);
    EXPECT_TRUE(edited.isModified());
    auto before = std::filesystem::file_size(a);
    EXPECT_EQ(edited.writeReference(a), MediaError::InvalidArgument);
    EXPECT_EQ(std::filesystem::file_size(a), before);
    Movie again;
    EXPECT_EQ(Movie::open(a, again), MediaError::None);
    EXPECT_EQ(again.kind(), MovieKind::Media);
    // Writing leaves no temporary file behind.
    ASSERT_EQ(edited.writeReference(dir.filePath("x.mov").toStdString()), MediaError::None);
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path().toStdString())) {
        (void)entry;
        ++files;
    }
    // These are a.mov, b.mov and x.mov; a leftover would make four.
    EXPECT_EQ(files, 3);
}

TEST(ReferenceMovieFile, RoundTripsAndRefusesMalformedText) {
    reference_file::Contents contents;
    contents.timeScale = 9000;
    Track picture;
    picture.width = 320;
    picture.height = 240;
    // The format is made of lines, so a newline or backslash in a path has to be escaped to come
    // back whole. The fractions used here are exact in binary, so tracks can be compared for
    // equality.
    picture.segments.push_back({"/media/with space\nand\\slash.mov", 1200, 600, 9000, 0.5});
    picture.segments.push_back({"", 0, 600, 4500, 1.0});
    Track sound;
    sound.kind = TrackKind::Sound;
    sound.volume = 0.25;
    sound.segments.push_back({"/media/tone.wav", 0, 600, 100, 2.0});
    contents.tracks = {picture, sound};
    std::string text = reference_file::serialize(contents);
    reference_file::Contents back;
    ASSERT_EQ(reference_file::parse(text, back), MediaError::None);
    EXPECT_EQ(back.timeScale, 9000);
    EXPECT_EQ(back.tracks, contents.tracks);

    const std::string head = "MIRELO-REFMOVIE 1\ntimescale 600\n";
    // Among the numbers, nan matters because it fails every ordered comparison and could slip past
    // a plain range check, and the twenty-digit one does not fit in 64 bits.
    const char* bad[] = {
        "",
        "MIRELO-REFMOVIE 2\nend\n",
        "NOT-A-REFMOVIE 1\nend\n",
        "MIRELO-REFMOVIE 1\ntimescale 0\nend\n",
        "MIRELO-REFMOVIE 1\ntimescale -5\nend\n",
        "MIRELO-REFMOVIE 1\ntimescale 600\n",                   // no end
        "MIRELO-REFMOVIE 1\ntimescale 600\nend",                // cut inside the last line
        "MIRELO-REFMOVIE 1\nsegment 0 600 60 1 /a.mov\nend\n",  // segment before any track
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 60 0 /a.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 60 nan /a.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 60 1 relative.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 0 60 1 /a.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment -1 600 60 1 /a.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 -60 1 /a.mov\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 99999999999999999999 1 /a\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 10 10\nsegment 0 600 60 1 /a\\q\nend\n",
        "MIRELO-REFMOVIE 1\ntrack video 1 10 10\nend\n",
        "MIRELO-REFMOVIE 1\ntrack sound -1\nend\n",
        "MIRELO-REFMOVIE 1\ntrack picture 1 -10 10\nend\n",
        "MIRELO-REFMOVIE 1\nend\nend\n",
        "MIRELO-REFMOVIE 1\nwhatever\nend\n",
    };
    for (const char* text : bad) {
        reference_file::Contents untouched;
        // A mark to show that a failed parse leaves its output alone, even when a valid timescale
        // line was read before the fault.
        untouched.timeScale = 42;
        EXPECT_EQ(reference_file::parse(text, untouched), MediaError::Unreadable) << text;
        EXPECT_EQ(untouched.timeScale, 42);
    }
    reference_file::Contents fine;
    // The same head without its end line is among the refused texts, so here the end line alone
    // makes the difference; a movie with no tracks is valid.
    EXPECT_EQ(reference_file::parse(head + "end\n", fine), MediaError::None);
    EXPECT_TRUE(fine.tracks.empty());
}

}  // namespace
