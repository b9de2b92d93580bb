// The movie wrapper: opening by path, links, new movies, the placeholder and the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "MediaFixtures.h"
#include "model/MRMovie.h"
#include "platform/foundation/Log.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;
namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte; one that cannot be opened gives an empty string. Tests compare the
// contents before and after a call to show that the file was left alone.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Gives each test its own folder with one 80 by 60 movie in it. The folder and what the test put
// there are removed when the fixture is destroyed.
class MRMovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        movie = dir.filePath("colors.mov").toStdString();
        ColorMovieOptions o;
        o.width = 80;
        o.height = 60;
        // A failed assertion here skips the test body, so no test runs without its movie.
        ASSERT_TRUE(writeColorMovie(movie, o));
    }
    std::string at(const char* name) { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
    std::string movie;
};

TEST_F(MRMovieTest, OpensAMovieWithItsPathAndSize) {
    for (auto variant : {MRMovie::Variant::Editor, MRMovie::Variant::Player}) {
        auto m = MRMovie::initWithPath(movie, variant);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->path(), movie);
        EXPECT_EQ(m->movieWidth(), 80u);
        EXPECT_EQ(m->movieHeight(), 60u);
        EXPECT_EQ(m->QTMovie().durationValue(), 600);
        EXPECT_EQ(m->QTMovie().timeScale(), 600);
        EXPECT_DOUBLE_EQ(m->frameRate(), 10.0);
        std::vector<uint8_t> bytes(80 * 60 * 4);
        // 320 is the length of a row in bytes, 80 pixels of 4 bytes each.
        FrameBuffer buffer{bytes.data(), 80, 60, 320, PixelFormat::ARGB};
        // At 600 units and 10 frames a second a frame lasts 60 units, so time 300 is the start of
        // frame 5, which is painted in palette colour 5.
        ASSERT_EQ(m->decoder().drawFrame(300, buffer, {0, 0, 80, 60}), MediaError::None);
        EXPECT_EQ(paletteIndexOf(pixelAt(buffer, 40, 30)), 5);
    }
}

TEST_F(MRMovieTest, TheEmptyPathAndUnreadableFilesGiveNone) {
    EXPECT_FALSE(MRMovie::initWithPath(""));
    std::string text = at("text.mov");
    std::ofstream(text) << "no movie";
    {
        // The block ends this capture before the next one begins, so the single line counted below
        // belongs to the player's attempt.
        LogCapture log;
        EXPECT_FALSE(MRMovie::initWithPath(text));
        EXPECT_FALSE(log.contains("Error: Couldn't init movie"));  // the editor says nothing
    }
    LogCapture log;
    EXPECT_FALSE(MRMovie::initWithPath("", MRMovie::Variant::Player));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("Error: Couldn't init movie"));
    EXPECT_EQ(readAll(text), "no movie");
}

TEST_F(MRMovieTest, ASymbolicLinkOpensItsTargetAndKeepsItsOwnPath) {
    std::string link = at("link.mov");
    // The system resolves a relative target from the folder of the link, so the working directory
    // does not matter.
    ASSERT_EQ(symlink("colors.mov", link.c_str()), 0);  // relative, as the browser's links may be
    auto m = MRMovie::initWithPath(link);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), link);
    EXPECT_EQ(m->movieWidth(), 80u);
    EXPECT_EQ(m->QTMovie().durationValue(), 600);
}

TEST_F(MRMovieTest, AMissingFileGivesANewMovieAndCreatesNothing) {
    std::string fresh = at("fresh.mov");
    // Opening succeeds without a file: the new movie has 600 units a second and no length, and
    // reaches the disk only through updateMovie() below.
    auto m = MRMovie::initWithPath(fresh);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), fresh);
    EXPECT_EQ(m->movieWidth(), 0u);
    EXPECT_EQ(m->movieHeight(), 0u);
    EXPECT_EQ(m->QTMovie().durationValue(), 0);
    EXPECT_EQ(m->QTMovie().timeScale(), 600);
    EXPECT_EQ(m->frameRate(), 0.0);
    EXPECT_FALSE(fs::exists(fresh));

    // Filled and written, it holds a reference to the media it was given.
    auto source = MRMovie::initWithPath(movie);
    // The file written next only refers to the fixture's movie, so that movie must still be there
    // when the new file is opened again.
    ASSERT_EQ(m->QTMovie().insertMovie(source->QTMovie(), 0), MediaError::None);
    EXPECT_TRUE(m->updateMovie());
    EXPECT_TRUE(fs::exists(fresh));
    auto reopened = MRMovie::initWithPath(fresh);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->QTMovie().kind(), MovieKind::Reference);
    EXPECT_DOUBLE_EQ(m->frameRate(), 10.0);  // the rate of the media it was given
    EXPECT_DOUBLE_EQ(reopened->frameRate(), 10.0);
    EXPECT_EQ(reopened->movieWidth(), 80u);
    EXPECT_EQ(reopened->QTMovie().durationValue(), 600);

    // A link whose target is missing: the new movie is written at the target.
    std::string target = at("target.mov");
    std::string dangling = at("dangling.mov");
    ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
    auto viaLink = MRMovie::initWithPath(dangling);
    ASSERT_TRUE(viaLink);
    EXPECT_FALSE(fs::exists(target));
    // Writing goes through the link: the movie appears at the target, and the link stays a link
    // instead of being replaced by a file.
    EXPECT_TRUE(viaLink->updateMovie());
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(MRMovieTest, ReadOnlyFoldersAndFilesOpen) {
    fs::path folder = at("locked");
    fs::create_directory(folder);
    std::string inside = (folder / "m.mov").string();
    fs::copy_file(movie, inside);
    chmod(inside.c_str(), 0444);
    chmod(folder.c_str(), 0555);
    auto m = MRMovie::initWithPath(inside);
    // The folder is made writable again before the assertion that could leave the test, as its
    // contents could not be removed otherwise. The file itself stays read-only for the update
    // below.
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->movieWidth(), 80u);
    // Nothing to write for an unchanged movie, so no failure either.
    EXPECT_TRUE(m->updateMovie());
}

TEST_F(MRMovieTest, AnUnresolvableReferenceFallsBackToThePlaceholderInTheEditorOnly) {
    // The reference is made to a copy, so that its media can be deleted without touching the
    // fixture's own movie.
    std::string copy = at("copy.mov");
    fs::copy_file(movie, copy);
    media::Movie source;
    ASSERT_EQ(media::Movie::open(copy, source), MediaError::None);
    media::Movie reference(600);
    ASSERT_EQ(reference.insertMovie(source, 0), MediaError::None);
    std::string ref = at("ref.mov");
    ASSERT_EQ(reference.writeReference(ref), MediaError::None);
    // The copy goes only after the reference is written, because building the reference needs it
    // open.
    fs::remove(copy);

    ASSERT_TRUE(fs::exists(MRMovie::placeholderPath())) << MRMovie::placeholderPath();
    auto m = MRMovie::initWithPath(ref);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), MRMovie::placeholderPath());
    EXPECT_EQ(m->movieWidth(), 0u);
    EXPECT_EQ(m->movieHeight(), 0u);
    // It lasts as long as the reference, and shows and plays nothing of the missing media.
    EXPECT_EQ(m->QTMovie().timeScale(), 600);
    // The placeholder file has a duration of 0, so this length comes from the reference and not
    // from the file that path() names.
    EXPECT_EQ(m->QTMovie().durationValue(), reference.durationValue());
    EXPECT_GT(m->QTMovie().durationValue(), 0);
    EXPECT_FALSE(m->QTMovie().hasPicture());
    EXPECT_FALSE(m->QTMovie().hasSound());
    // The placeholder is one of the program's resources and is never written.
    std::string before = readAll(MRMovie::placeholderPath());
    // An unchanged movie reports success in the other tests, so something is inserted first to
    // make the refusal visible.
    m->QTMovie().insertMovie(media::Movie(600), 0);
    EXPECT_FALSE(m->updateMovie());
    EXPECT_EQ(readAll(MRMovie::placeholderPath()), before);

    LogCapture log;
    EXPECT_FALSE(MRMovie::initWithPath(ref, MRMovie::Variant::Player));
    EXPECT_TRUE(log.contains("Error: Couldn't init movie"));
}

TEST_F(MRMovieTest, UpdateNeverRewritesMediaAndThePlayerSaysSo) {
    std::string before = readAll(movie);
    auto m = MRMovie::initWithPath(movie, MRMovie::Variant::Player);
    ASSERT_TRUE(m);
    LogCapture log;
    EXPECT_TRUE(m->updateMovie());  // unchanged: nothing to do
    EXPECT_FALSE(log.contains("Error"));
    // Cuts 60 units, the first frame. The file holds the media itself, so the update that follows
    // is refused rather than written over it.
    ASSERT_EQ(m->QTMovie().deleteSegment(0, 60), MediaError::None);
    EXPECT_FALSE(m->updateMovie());
    EXPECT_TRUE(log.contains("Error: Couldn't update movie file"));
    EXPECT_EQ(readAll(movie), before);
    // The decoder follows the edit.
    std::vector<uint8_t> bytes(80 * 60 * 4);
    FrameBuffer buffer{bytes.data(), 80, 60, 320, PixelFormat::ARGB};
    // Time 0 now falls on what was frame 1, hence colour 1 instead of 0.
    ASSERT_EQ(m->decoder().drawFrame(0, buffer, {0, 0, 80, 60}), MediaError::None);
    EXPECT_EQ(paletteIndexOf(pixelAt(buffer, 40, 30)), 1);
}

// Opens the file directly, without the fallback in MRMovie, so the result describes what is on
// disk.
TEST(MRMoviePlaceholder, TheBuildMadeAnEmptyMovie) {
    media::Movie placeholder;
    ASSERT_EQ(media::Movie::open(MRMovie::placeholderPath(), placeholder), MediaError::None);
    EXPECT_EQ(placeholder.durationValue(), 0);
    EXPECT_EQ(placeholder.timeScale(), 600);
    EXPECT_FALSE(placeholder.hasPicture());
    EXPECT_FALSE(placeholder.hasSound());
}

}  // namespace
