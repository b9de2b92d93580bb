/*
 * Drives clips against real media files: lengths, volume, names, still pictures, thumbnails and
 * reloading. The tests write small movies, pictures or sounds into a temporary folder, open them
 * as an MRMovie and make a clip from that. Since a frame's colour tells its number, a thumbnail
 * shows which frame was decoded. Thumbnails are made by pool threads and handed over on the main
 * thread, so a test must run the event loop before it looks at them. The pool and the
 * decoded-frame counter outlive a test, so counts are compared with earlier readings or start from
 * an idle pool.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ClipFixtures.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRTrack.h"
#include "platform/foundation/BackgroundWork.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// A 10.9 s movie: 109 frames at 10 a second.
constexpr int kTenSecondFrames = 109;

// gtest builds a new fixture for each test, so each has its own empty folder, deleted with its
// content at the end, and tests may reuse file names. A failed SetUp skips the test's body.
class ClipMedia : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string path(const std::string& name) const {
        return (dir.path() + "/" + QString::fromStdString(name)).toStdString();
    }

    // A clip on a colour-coded movie of `frames` frames at 10 frames a second.
    std::shared_ptr<MRClip> movieClip(const std::string& name, int frames) {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // failure the test goes on, perhaps with a clip without a movie.
        const std::string p = path(name);
        EXPECT_TRUE(fixtures::writeColourMovie(p, frames));
        auto movie = MRMovie::initWithPath(p);
        EXPECT_NE(movie, nullptr);
        return MRClip::initWithMovie(movie);
    }

    QTemporaryDir dir;
};

// Runs the event loop until `done` or a generous limit (slow sanitizer builds).
template <class Done>
bool spinUntil(Done done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    // Results reach the main thread as events, so a plain wait would block what it waits for. The
    // condition is tried first: if it holds already, no event is run.
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// A 64x48 movie fits 60x45 without bars, so the corners must carry the frame's colour as well as
// the middle. Red grows by 2 a frame and the tolerance is 3, so frames two or more apart are told
// apart: 20 gives 40, 22 gives 44.
void expectFrameColour(const QImage& thumbnail, int frame, const char* what) {
    ASSERT_EQ(thumbnail.size(), QSize(60, 45)) << what;
    for (QPoint p : {QPoint(30, 22), QPoint(0, 0), QPoint(59, 44)}) {
        const QColor c = thumbnail.pixelColor(p);
        EXPECT_NEAR(c.red(), fixtures::frameRed(frame), 3) << what << " frame " << frame;
        EXPECT_NEAR(c.green(), fixtures::frameGreen(frame), 3) << what << " frame " << frame;
        EXPECT_NEAR(c.blue(), fixtures::kFrameBlue, 3) << what;
    }
}

// The handler writes through this, so a watcher must not be copied or moved. The observation is
// declared last and so begins after both fields have their values.
struct RefreshWatcher {
    explicit RefreshWatcher(const MRClip* clip)
        : observation(mirelo::NotificationCenter::defaultCenter().observe(
              "NeedRefreshedTimeline", clip, [this](const mirelo::Notification&) {
                  ++posts;
                  onMainThread = onMainThread &&
                                 QThread::currentThread() == QCoreApplication::instance()->thread();
              })) {}
    int posts = 0;
    bool onMainThread = true;
    mirelo::Observation observation;
};

}  // namespace

TEST_F(ClipMedia, ConstructorTakesItsOwnMovie) {
    const std::string p = path("clip.mov");
    ASSERT_TRUE(fixtures::writeColourMovie(p, kTenSecondFrames));
    auto movie = MRMovie::initWithPath(p);
    ASSERT_NE(movie, nullptr);
    auto clip = MRClip::initWithMovie(movie);
    ASSERT_NE(clip->movie(), nullptr);
    EXPECT_NE(clip->movie(), movie);  // never the caller's object
    EXPECT_EQ(clip->movie()->path(), p);
    EXPECT_EQ(clip->size(), (_MRSize{64, 48}));
    EXPECT_EQ(clip->oldDuration(), 10.0);  // 10.9 s in whole seconds
    EXPECT_EQ(clip->type(), MRClipTypeUndefined);
    EXPECT_EQ(clip->displayName(), "clip.mov");
}

TEST_F(ClipMedia, ConstructorTakesTheMovieAsOpenedWithoutReadingItAgain) {
    // The caller opened the movie a moment ago: its file is not probed a second time. Only
    // what the file holds is taken, nothing set on the caller's movie; an edited movie is
    // opened from its file as it stands.
    struct Case {
        const char* name;
        bool replaceFile;  // the file holds another movie by the time the clip is made
        bool setOnMovie;   // box, time, rates and volume set on the caller's movie
        bool edit;         // the caller's movie lost its first 5 s
        _MRSize size;
        double duration;
    };
    // The length tells which source was used. The first file is replaced by a 2.5 s movie, yet the
    // clip has the opened one's 10 s; with an edit as well, the replaced file is read and gives
    // 32x24 and 2 s. The edit alone leaves 10 s, though the caller's movie is down to 5.9 s.
    const Case cases[] = {
        {"file replaced", true, false, false, {64, 48}, 10.0},
        {"set on the movie", false, true, false, {64, 48}, 10.0},
        {"edited", false, false, true, {64, 48}, 10.0},
        {"edited, file replaced", true, false, true, {32, 24}, 2.0},
    };
    for (const Case& c : cases) {
        const std::string p = path(std::string(c.name) + ".mov");
        ASSERT_TRUE(fixtures::writeColourMovie(p, kTenSecondFrames));
        auto movie = MRMovie::initWithPath(p);
        ASSERT_NE(movie, nullptr) << c.name;
        mirelo::media::Movie& m = movie->QTMovie();
        if (c.setOnMovie) {
            m.box = {5, 6, 20, 10};
            m.currentTimeValue = 3 * m.timeScale();
            m.preferredRate = 2;
            m.rate = 2;
            m.volume = 0.5;
        }
        if (c.edit) {
            ASSERT_EQ(m.deleteSegment(0, 5 * int64_t(m.timeScale())),
                      mirelo::media::MediaError::None);
        }
        if (c.replaceFile) {
            // Must come after the caller's movie is open and before the clip is made; otherwise
            // both would see the same file.
            ASSERT_TRUE(fixtures::writeColourMovie(p, 25, 10, 32, 24));
        }

        auto clip = MRClip::initWithMovie(movie);
        ASSERT_NE(clip->movie(), nullptr) << c.name;
        EXPECT_NE(clip->movie(), movie) << c.name;
        EXPECT_EQ(clip->movie()->path(), p) << c.name;
        EXPECT_EQ(clip->movie()->storedPath(), p) << c.name;
        EXPECT_EQ(clip->size(), c.size) << c.name;
        EXPECT_EQ(clip->oldDuration(), c.duration) << c.name;
        const mirelo::media::Movie& own = clip->movie()->QTMovie();
        EXPECT_FALSE(own.isModified()) << c.name;
        EXPECT_EQ(own.box, (mirelo::media::Box{0, 0, int(c.size.width), int(c.size.height)}))
            << c.name;
        EXPECT_EQ(own.currentTimeValue, 0) << c.name;
        EXPECT_EQ(own.preferredRate, 1.0) << c.name;
        EXPECT_EQ(own.rate, 0.0) << c.name;
        EXPECT_EQ(own.volume, 1.0) << c.name;
        EXPECT_FALSE(clip->movie()->hasDecoder()) << c.name;
    }
}

TEST_F(ClipMedia, DurationForRatesAndPoints) {
    auto clip = movieClip("ten.mov", kTenSecondFrames);
    struct Case {
        double in, out, rate, duration;
    };
    // -1 leaves a point unset, and one unset point is enough to use the whole 10 s. With both set
    // the length is out minus in, over the rate without its sign: 1 to 4 at -2 gives 3 / 2 = 1.5.
    // An in point of 0 counts as set here.
    const Case cases[] = {
        {-1, -1, 1, 10.0}, {-1, -1, 2, 5.0}, {-1, -1, -0.5, 20.0}, {1, 4, 1, 3.0},
        {1, 4, -2, 1.5},   {1, -1, 1, 10.0}, {-1, 4, 1, 10.0},     {0, 4, 1, 4.0},
    };
    for (const Case& c : cases) {
        clip->setInPt(c.in);
        clip->setOutPt(c.out);
        clip->setRate(c.rate);
        EXPECT_DOUBLE_EQ(clip->duration(), c.duration) << c.in << ".." << c.out << " @" << c.rate;
        EXPECT_DOUBLE_EQ(clip->endPt(), 2.0 + c.duration);
    }
}

TEST_F(ClipMedia, OpenPanelChoosesTheMovie) {
    const std::string p = path("chosen.mov");
    ASSERT_TRUE(fixtures::writeColourMovie(p, 25));
    mirelo::ScriptedInteraction ui;
    // The answer is queued and the scope opened before init, because init itself asks for the
    // file. The scope is declared after ui and so ends before the object it points to.
    ui.openAnswers.push_back({p});
    mirelo::ScopedInteraction scope(&ui);
    auto clip = MRClip::init();
    ASSERT_NE(clip->movie(), nullptr);
    EXPECT_EQ(clip->movie()->path(), p);
    EXPECT_EQ(clip->oldDuration(), 2.0);
}

TEST_F(ClipMedia, VolumeReachesOnlySoundMovies) {
    auto clip = movieClip("sound.mov", 10);
    // The file holds colour frames and no sound: the clip's type alone decides that the volume is
    // passed on.
    clip->setType(MRClipTypeAudio);
    clip->setVolume(100);
    EXPECT_EQ(clip->volume(), 100);
    EXPECT_DOUBLE_EQ(clip->movie()->QTMovie().volume, 255.0 / 256.0);
    clip->setVolume(50);
    // The percentage is scaled to 0..255 and cut to a whole step, then divided by 256: 50 gives
    // 127.5, cut to 127, and 100 gives 255, just short of 1.
    EXPECT_DOUBLE_EQ(clip->movie()->QTMovie().volume, 127.0 / 256.0);

    auto video = movieClip("video.mov", 10);
    video->setType(MRClipTypeVideo);
    video->setVolume(100);
    EXPECT_EQ(video->volume(), 0);
    EXPECT_EQ(video->storedVolume(), 100);
    EXPECT_EQ(video->movie()->QTMovie().volume, 0.0);
}

TEST_F(ClipMedia, DisplayNameCut) {
    struct Case {
        const char* file;
        const char* shortName;
    };
    // The limit decides whether to cut, not how long the result is: a cut name has 14 characters
    // and three dots, 17 in all, so a name of 15 comes out longer.
    const Case cases[] = {
        {"abcdefghij.mov", "abcdefghij.mov"},      // 14 characters: whole
        {"abcdefghijk.mov", "abcdefghijk.mo..."},  // 15: first 14 and "..."
        {"été-été-ét.mov", "été-été-ét.mov"},      // 14 characters, more bytes: whole
        {"été-été-été.mov", "été-été-été.mo..."},  // 15 characters
        {"a.mov", "a.mov"},
    };
    for (const Case& c : cases) {
        auto clip = movieClip(c.file, 2);
        EXPECT_EQ(clip->displayName(), c.file);
        EXPECT_EQ(clip->shortDisplayName(), c.shortName);
    }
}

TEST_F(ClipMedia, StillPictures) {
    const std::string p = path("pic.tiff");
    ASSERT_TRUE(fixtures::writeTiff(p, 16, 5));
    auto still = MRClip::initWithMovie(MRMovie::initWithPath(p));
    still->setType(MRClipTypeStill);
    const QImage bitmap = still->stillImageBitmapRep();
    ASSERT_FALSE(bitmap.isNull());
    EXPECT_EQ(bitmap.size(), QSize(16, 5));
    EXPECT_EQ(bitmap.bytesPerLine(), 128);  // 16 pixels: 64 bytes rounded up plus 64
    EXPECT_EQ(bitmap.format(), QImage::Format_RGBA8888);
    // Row 3, pixel 2 of the gradient: x * 8 = 16, y * 8 = 24, blue 100, opaque. Going through the
    // scan line takes in the row padding that a plain width * 4 step would miss.
    const uint8_t* px = bitmap.constScanLine(3) + 2 * 4;
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{16, 24, 100, 255}));
    EXPECT_FALSE(still->stillImage().isNull());
    EXPECT_EQ(still->duration(), 2.0);
    EXPECT_EQ(still->displayName(), "pic.tiff");

    auto big = MRClip::initWithMovie(MRMovie::initWithPath(p));
    big->setType(MRClipTypeBigStill);
    EXPECT_TRUE(big->stillImage().isNull());  // traded for its own buffer
    EXPECT_TRUE(big->stillImageBitmapRep().isNull());
    ASSERT_NE(big->PBuffer(), nullptr);
    EXPECT_EQ(big->PBufferSize(), (_MRFloatSize{16, 5}));
    const uint8_t* argb = big->PBuffer()->row(3) + 2 * 4;
    EXPECT_EQ((std::vector<int>{argb[0], argb[1], argb[2], argb[3]}),
              (std::vector<int>{255, 16, 24, 100}));
    EXPECT_EQ(big->displayName(), "pic.tiff");

    // Only "tiff" files are decoded as pictures.
    auto video = movieClip("notpic.mov", 3);
    video->setType(MRClipTypeStill);
    EXPECT_TRUE(video->stillImage().isNull());
    EXPECT_EQ(video->PBuffer(), nullptr);
}

TEST_F(ClipMedia, ThumbnailsFromTheInAndOutFrames) {
    auto clip = movieClip("coded.mov", kTenSecondFrames);
    struct Case {
        double in, out;
        int firstFrame, secondFrame;
    };
    // At 10 frames a second a time's frame is ten times its seconds, and the last of 109 frames is
    // 108. One unset point drops both, so an in of 0 also discards the out of 5; duration, by
    // contrast, takes an in of 0 as set.
    const Case cases[] = {
        {2.0, 5.0, 20, 50},
        {-1, -1, 0, 108},      // no points: first frame and the end of the movie
        {0.0, 5.0, 0, 108},    // in exactly 0 counts as unset
        {3.0, 12.0, 30, 108},  // out beyond the movie: its end
    };
    for (const Case& c : cases) {
        clip->setInPt(c.in);
        clip->setOutPt(c.out);
        RefreshWatcher watcher(clip.get());
        clip->loadThumbnails();
        EXPECT_TRUE(clip->thumbnailThreadRunning());
        ASSERT_TRUE(spinUntil([&] { return watcher.posts > 0 && !clip->thumbnailThreadRunning(); }))
            << "in " << c.in << " out " << c.out;
        EXPECT_EQ(watcher.posts, 1);
        EXPECT_TRUE(watcher.onMainThread);
        expectFrameColour(clip->thumbnail1(), c.firstFrame, "first");
        expectFrameColour(clip->thumbnail2(), c.secondFrame, "second");
    }
}

TEST_F(ClipMedia, NewerThumbnailRequestWins) {
    auto clip = movieClip("race.mov", 60);
    RefreshWatcher watcher(clip.get());
    clip->setInPt(1.0);
    clip->setOutPt(2.0);
    // No events run between the two requests, so the first cannot deliver before the second is
    // made. Its frames 10 and 20 must not land, and the single post belongs to the pair 30 and 40.
    clip->loadThumbnails();
    clip->setInPt(3.0);
    clip->setOutPt(4.0);
    clip->loadThumbnails();
    ASSERT_TRUE(spinUntil([&] { return !clip->thumbnailThreadRunning(); }));
    EXPECT_EQ(watcher.posts, 1);
    expectFrameColour(clip->thumbnail1(), 30, "first");
    expectFrameColour(clip->thumbnail2(), 40, "second");
}

TEST_F(ClipMedia, ClipsSharingAMovieFrameDecodeItOnce) {
    const std::string p = path("shared.mov");
    ASSERT_TRUE(fixtures::writeColourMovie(p, 60));
    // Each clip gets an MRMovie opened on its own, so frames can only be shared through the file
    // they come from, not through a common movie object.
    auto clipOf = [&](double in, double out) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        clip->setInPt(in);
        clip->setOutPt(out);
        return clip;
    };
    auto made = [](const std::shared_ptr<MRClip>& clip) {
        clip->loadThumbnails();
        // Waiting for one clip before the next starts makes the counts certain: its frames are
        // already there to be found.
        return spinUntil([&] { return !clip->thumbnailThreadRunning(); });
    };
    struct Case {
        double in, out;
        int firstFrame, secondFrame;
        uint64_t decoded;  // frames no clip had made before
    };
    // The last case finds 2 s made as another clip's first frame and uses it as its second; only 1
    // s is decoded.
    const Case cases[] = {
        {2.0, 4.0, 20, 40, 2},
        {2.0, 4.0, 20, 40, 0},  // a copy
        {4.0, 5.0, 40, 50, 1},  // the second half of a split at 4 s
        {1.0, 2.0, 10, 20, 1},
    };
    std::vector<std::shared_ptr<MRClip>> clips;
    for (const Case& c : cases) {
        auto clip = clipOf(c.in, c.out);
        const uint64_t before = MRClip::thumbnailFramesDecoded();
        ASSERT_TRUE(made(clip)) << c.in;
        EXPECT_EQ(MRClip::thumbnailFramesDecoded() - before, c.decoded) << c.in << " " << c.out;
        expectFrameColour(clip->thumbnail1(), c.firstFrame, "first");
        expectFrameColour(clip->thumbnail2(), c.secondFrame, "second");
        clips.push_back(clip);
    }

    // The file written again, twice as many frames a second: the same times are other frames,
    // decoded anew.
    ASSERT_TRUE(fixtures::writeColourMovie(p, 120, 20));
    // At 20 frames a second, 2 s and 4 s are frames 40 and 80, not 20 and 40. A frame kept under
    // path and time alone would give the old colours.
    auto again = clipOf(2.0, 4.0);
    const uint64_t before = MRClip::thumbnailFramesDecoded();
    ASSERT_TRUE(made(again));
    EXPECT_EQ(MRClip::thumbnailFramesDecoded() - before, 2u);
    expectFrameColour(again->thumbnail1(), 40, "first, file written again");
    expectFrameColour(again->thumbnail2(), 80, "second, file written again");
}

TEST_F(ClipMedia, ThumbnailWorkerSurvivesItsClip) {
    // The clip goes away while its worker decodes: the results land nowhere, nothing crashes.
    auto clip = movieClip("gone.mov", 60);
    int posts = 0;
    // A null sender hears posts from any clip; the pointer of the one under test will be gone by
    // the time a post could come.
    auto o = mirelo::NotificationCenter::defaultCenter().observe(
        "NeedRefreshedTimeline", nullptr, [&](const mirelo::Notification&) { ++posts; });
    clip->loadThumbnails();
    clip.reset();
    // Workers must finish before the events run: the other way round, a late result could still be
    // queued when posts is checked.
    MRClip::waitForThumbnailWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 0);
}

TEST_F(ClipMedia, ThumbnailWithoutAPictureKeepsTheOldOne) {
    // A reference movie showing frames for its first two seconds, then a gap until 6 s.
    const std::string source = path("source.mov");
    ASSERT_TRUE(fixtures::writeColourMovie(source, 40));
    mirelo::media::Movie sourceMovie, gapped(600);
    ASSERT_EQ(mirelo::media::Movie::open(source, sourceMovie), mirelo::media::MediaError::None);
    const int64_t s = sourceMovie.timeScale();
    // Lengths and source times count in the source's units, the place in the new movie in its own
    // 600 a second: two seconds at 0 and one second at 6 s leave 2 to 6 s empty.
    ASSERT_EQ(gapped.insertSegment(sourceMovie, 0, 2 * s, 0), mirelo::media::MediaError::None);
    ASSERT_EQ(gapped.insertSegment(sourceMovie, 0, 1 * s, 6 * 600),
              mirelo::media::MediaError::None);
    const std::string p = path("gap.mov");
    ASSERT_EQ(gapped.writeReference(p), mirelo::media::MediaError::None);

    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
    ASSERT_NE(clip->movie(), nullptr);
    const QImage placeholder = clip->thumbnail2();
    RefreshWatcher watcher(clip.get());
    clip->setInPt(1.0);   // frame 10 of the source
    clip->setOutPt(4.0);  // inside the gap: no picture
    clip->loadThumbnails();
    ASSERT_TRUE(spinUntil([&] { return !clip->thumbnailThreadRunning(); }));
    expectFrameColour(clip->thumbnail1(), 10, "first");
    EXPECT_EQ(clip->thumbnail2(), placeholder);
    EXPECT_EQ(watcher.posts, 0);  // the timeline is told only of a full pair

    // A sound file has no picture at all: both thumbnails stay as they were.
    const std::string sound = path("sound.wav");
    ASSERT_TRUE(fixtures::writeSoundFile(sound));
    auto audio = MRClip::initWithMovie(MRMovie::initWithPath(sound));
    ASSERT_NE(audio->movie(), nullptr);
    RefreshWatcher audioWatcher(audio.get());
    audio->loadThumbnails();
    ASSERT_TRUE(spinUntil([&] { return !audio->thumbnailThreadRunning(); }));
    EXPECT_EQ(audio->thumbnail1(), MRNamedImage("MissingThn"));
    EXPECT_EQ(audio->thumbnail2(), MRNamedImage("MissingThn"));
    EXPECT_EQ(audioWatcher.posts, 0);
}

TEST_F(ClipMedia, KindPictureThumbnails) {
    struct Case {
        int16_t kind;
        bool title, container;
        const char* picture;
    };
    // The pictures have an order: a composition shows its own whatever the flags say, and of the
    // two flags the container's wins over the title's.
    const Case cases[] = {
        {MRClipTypeBigStill, true, false, "Text"},
        {MRClipTypeBigStill, false, true, "Container"},
        {MRClipTypeBigStill, true, true, "Container"},
        {MRClipTypeComposition, true, true, "Composition"},
        {MRClipTypeComposition, false, false, "Composition"},
    };
    const std::string p = path("kind.tiff");
    ASSERT_TRUE(fixtures::writeTiff(p, 8, 8));
    for (const Case& c : cases) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        if (c.title) clip->useTitleEditor();
        if (c.container) clip->useAsContainerClip();
        clip->setType(c.kind);
        RefreshWatcher watcher(clip.get());
        clip->loadThumbnails();
        ASSERT_TRUE(spinUntil([&] { return watcher.posts > 0; })) << c.picture;
        EXPECT_TRUE(watcher.onMainThread);
        EXPECT_EQ(clip->thumbnail1(), MRNamedImage(c.picture)) << c.picture;
        EXPECT_EQ(clip->thumbnail2(), MRNamedImage(c.picture)) << c.picture;
    }
}

TEST_F(ClipMedia, ReloadMovieAfterTheFileChanged) {
    struct Case {
        double out;
        double in, expectedIn, expectedOut;
    };
    // The file shrinks from 15 s to 10.9 s. An out of 12 no longer fits and clears both points,
    // although the in of 3 still would; an out of 9 leaves both alone.
    const Case cases[] = {{12.0, 3.0, -1.0, -1.0}, {9.0, 3.0, 3.0, 9.0}};
    for (const Case& c : cases) {
        const std::string p = path("reload.mov");
        ASSERT_TRUE(fixtures::writeColourMovie(p, 150));  // 15 s
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        EXPECT_EQ(clip->oldDuration(), 15.0);
        clip->setInPt(c.in);
        clip->setOutPt(c.out);
        clip->setSize({10, 10});
        ASSERT_TRUE(fixtures::writeColourMovie(p, kTenSecondFrames));  // now 10.9 s
        int posts = 0;
        auto o = mirelo::NotificationCenter::defaultCenter().observe(
            "", clip.get(), [&](const mirelo::Notification&) { ++posts; });
        clip->reloadMovie();
        EXPECT_EQ(clip->oldDuration(), 10.0);
        EXPECT_EQ(clip->inPt(), c.expectedIn);
        EXPECT_EQ(clip->outPt(), c.expectedOut);
        EXPECT_EQ(clip->size(), (_MRSize{10, 10}));  // the box and size stay
        EXPECT_EQ(clip->movie()->path(), p);
        EXPECT_EQ(posts, 0);
    }
    auto none = MRClip::initWithMovie(nullptr);
    none->reloadMovie();  // without a movie: nothing
    EXPECT_EQ(none->movie(), nullptr);
}

TEST_F(ClipMedia, ThumbnailsOfAClosingProjectAreDroppedAndTheWorkersStayBounded) {
    // Fifty clips ask for thumbnails while every thread of the pool is held busy; the project
    // then closes. No clip of it decodes, and the pool never ran more than its bound.
    mirelo::BackgroundWork& pool = mirelo::BackgroundWork::shared();
    // Jobs left by earlier tests would upset the counts and keep threads from the blockers below.
    pool.waitForDone();
    const std::string p = path("fifty.mov");
    ASSERT_TRUE(fixtures::writeColourMovie(p, 20));
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    std::vector<std::shared_ptr<MRClip>> clips;
    for (int i = 0; i < 50; ++i) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(2.0 * i);
        clip->setClipNotInTrackF(false);
        track->addClip(clip, true);
        clips.push_back(clip);
    }
    const QImage placeholder = clips[0]->thumbnail1();

    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool release = false;
    const unsigned bound = pool.maxThreads();
    // One blocker for each thread. They hold references to this test's locals, so they must be let
    // go before the test can end; until release is set only EXPECT is used, since an ASSERT would
    // return with them still waiting.
    for (unsigned i = 0; i < bound; ++i)
        pool.submit(&held, {[&] {
                                std::unique_lock lock(mutex);
                                ++held;
                                changed.notify_all();
                                changed.wait(lock, [&] { return release; });
                            },
                            {}});
    {
        // All blockers must be running before the clips ask; a free thread would take a request
        // and the waiting count would fall below 50.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held == int(bound); });
    }
    const uint64_t droppedBefore = pool.counts().dropped;
    mirelo::LogCapture log;
    for (const auto& clip : clips) clip->loadThumbnails();
    EXPECT_EQ(pool.counts().waiting, 50u);
    for (const auto& clip : clips) EXPECT_TRUE(clip->thumbnailThreadRunning());

    // Drops the clips' jobs while they are still queued; the running blockers belong to no clip of
    // this track and stay.
    MRClip::cancelThumbnails(MRTracksArray{track});
    EXPECT_EQ(pool.counts().dropped - droppedBefore, 50u);
    EXPECT_EQ(pool.counts().waiting, 0u);
    {
        // Set under the lock, so a blocker between its test of release and its sleep cannot miss
        // the wake-up.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    MRClip::waitForThumbnailWorkers();
    QCoreApplication::processEvents();
    EXPECT_LE(pool.counts().threads, bound);
    EXPECT_LE(pool.counts().mostRunning, bound);
    EXPECT_FALSE(log.contains("thumbnailThread start"));
    for (const auto& clip : clips) {
        // A dropped job must also lower the flag its request raised, or code waiting on that flag
        // would not end.
        EXPECT_FALSE(clip->thumbnailThreadRunning());
        EXPECT_EQ(clip->thumbnail1(), placeholder);
    }

    // A later request of the same clips is made as usual, on no more threads than the bound.
    RefreshWatcher watcher(clips[7].get());
    for (const auto& clip : clips) clip->loadThumbnails();
    ASSERT_TRUE(spinUntil([&] {
        return std::none_of(clips.begin(), clips.end(),
                            [](const auto& c) { return c->thumbnailThreadRunning(); });
    }));
    EXPECT_EQ(watcher.posts, 1);
    expectFrameColour(clips[7]->thumbnail1(), 0, "first");
    EXPECT_LE(pool.counts().threads, bound);
    EXPECT_LE(pool.counts().mostRunning, bound);
}
