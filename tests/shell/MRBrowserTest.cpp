// The media browser under Xvfb on media the tests write: what an import leaves in "src" and
// "srca", the rows before and after the thumbnail worker, refusals, Delete, the drag, pictures
// moved away from their links, and files dropped on the table (also from another process).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MediaFixtures.h"
#include "model/MRClipDrag.h"
#include "model/MRNamedImages.h"
#include "model/MRServices.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/ReferenceMovieFile.h"
#include "shell/MRBrowser.h"
#include "shell/MRMonitor.h"
#include "shell/MRMovieView.h"
#include "tests/support/Waits.h"
#include "tests/support/XdotoolDrag.h"

namespace fs = std::filesystem;
using mirelo::testing::Rgb;

namespace {

// Polls `done` about every 20 ms. `QTest::qWait` runs the event loop between checks, so results
// that arrive as queued events can land while a test waits. Only the waits are counted against
// `ms`, so a slow `done` makes the real time longer.
bool eventually(const std::function<bool()>& done, int ms = mirelo::test::kWaitMs) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        QTest::qWait(20);
    }
    // One last check after the final wait: with `ms` = 50 the loop checks at 0, 20 and 40, and
    // this line catches a change that came by 60.
    return done();
}

Rgb rgbAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The application's side of a quit: counted, nothing ends.
struct Windows : MRWindowsService {
    int quits = 0;
    bool inspectorVisible() const override { return false; }
    QRect inspectorFrame() const override { return {}; }
    void setInspectorFrame(const QRect&) override {}
    void setBrowserFrame(const QRect&) override {}
    void setMonitorFrame(const QRect&) override {}
    void quitWithoutSaving() override { ++quits; }
};

class Browser : public ::testing::Test {
  protected:
    // The preferences and the windows service are registered before the browser is constructed, so
    // both are there from its first moment. Only "src" is made here. The tests that find links in
    // "srca" therefore also show that an import makes that folder.
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mRoot = mDir.path().toStdString();
        mProject = mRoot + "/p.mirelo";
        fs::create_directories(mProject + "/src");
        fs::create_directories(mRoot + "/media");
        mPrefs.mProjectPath = mProject;
        MRServices::setPrefs(&mPrefs);
        MRServices::setWindows(&mWindows);
        mBrowser = std::make_unique<MRBrowser>();
        // With a loader set, the browser reports each path it would show and the tests read them
        // from `mViewed`, with no monitor window involved. A test that wants the real monitor has
        // to make a browser without this loader.
        mBrowser->setViewerLoader([this](const std::string& path) { mViewed.push_back(path); });
    }
    // The browser goes first, while the services it was built with are still registered. Its
    // destruction may have to wait for a running worker, so clearing the services earlier would
    // pull them away under live code. A test that has already reset the browser is fine, as a
    // second reset does nothing.
    void TearDown() override {
        mBrowser.reset();
        MRServices::setWindows(nullptr);
        MRServices::setPrefs(nullptr);
    }

    std::string media(const std::string& name) const { return mRoot + "/media/" + name; }
    std::string src(const std::string& name) const { return mProject + "/src/" + name; }
    std::string srca(const std::string& name) const { return mProject + "/srca/" + name; }

    // A 65-second movie at one frame a second, frame i of palette colour i: a QuickTime file
    // under the given name (imports go by the name and open by the content).
    std::string movie(const std::string& name) {
        // 65 frames at 1 fps last 65 s, which the rows show as 00:01:05. The fixture writes to the
        // name plus ".mov" and the rename then gives the wanted name, so "clip.avi" is first
        // "clip.avi.mov". The write is checked with EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        mirelo::testing::ColorMovieOptions options;
        options.frames = 65;
        options.fps = 1;
        options.width = 64;
        options.height = 48;
        EXPECT_TRUE(mirelo::testing::writeColorMovie(media(name + ".mov"), options));
        fs::rename(media(name + ".mov"), media(name));
        return media(name);
    }
    // Waits until no worker runs and no row still has its first text, which is the file name and a
    // newline, as in "clip.mov\n". A finished row ends in a size or a duration instead. Both
    // conditions count, since a row may still be waiting for its text when no thread is running.
    // It starts no worker itself, and expects every row's text to be non-empty.
    bool workersDone() {
        return eventually([&] {
            if (mBrowser->thumbnailThreadRunning()) return false;
            for (int r = 0; r < mBrowser->rowCount(); ++r)
                if (mBrowser->information(r).back() == '\n') return false;
            return true;
        });
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed last,
    // after everything that might hold files in it.
    QTemporaryDir mDir;
    std::string mRoot, mProject;
    MRPlainPrefs mPrefs;
    Windows mWindows;
    mirelo::ScriptedInteraction mUi;
    // Takes the address of `mUi`, so it must be declared after it: it is then built later and
    // destroyed earlier, and never refers to a dead object.
    mirelo::ScopedInteraction mInstalled{&mUi};
    std::unique_ptr<MRBrowser> mBrowser;
    std::vector<std::string> mViewed;
};

TEST(BrowserFormat, HoursMinutesSeconds) {
    // Hours are not wrapped at a day and may grow past two digits: 360000 / 3600 = 100. 3599 and
    // 86399 sit one second below a carry into the hours and past the last hour of a day.
    const std::pair<uint64_t, const char*> cases[] = {{0, "00:00:00"},
                                                      {65, "00:01:05"},
                                                      {3599, "00:59:59"},
                                                      {86399, "23:59:59"},
                                                      {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(MRBrowser::formatSecondsAsHMS(seconds), text) << seconds;
}

TEST_F(Browser, MovieImportMakesASmallReferenceALinkAndItsRow) {
    const std::string clip = movie("clip.avi");
    mBrowser->importA({clip});

    ASSERT_EQ(mBrowser->rowCount(), 1);
    EXPECT_EQ(mBrowser->file(0), src("clip.mov"));
    // Before a worker has been there, the row shows the file name with its extension and an empty
    // second line. `workersDone` relies on that trailing newline.
    EXPECT_EQ(mBrowser->information(0), "clip.mov\n");
    EXPECT_FALSE(mBrowser->hasOwnThumbnail(0));
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"Bottle"});
    EXPECT_EQ(mViewed, std::vector<std::string>{src("clip.mov")});

    EXPECT_TRUE(mirelo::media::reference_file::looksLikeReference(src("clip.mov")));
    // The imported file only refers to the media, so it stays under 4 KB however long the movie
    // is. A copy of the frames would not be a reference.
    EXPECT_LT(fs::file_size(src("clip.mov")), 4096u);
    mirelo::media::Movie reference;
    ASSERT_EQ(mirelo::media::Movie::open(src("clip.mov"), reference),
              mirelo::media::MediaError::None);
    EXPECT_EQ(reference.naturalWidth(), 64);
    EXPECT_EQ(reference.naturalHeight(), 48);
    EXPECT_NEAR(reference.durationSeconds(), 65.0, 0.01);
    ASSERT_TRUE(fs::is_symlink(srca("clip.avi")));
    // The link in "srca" keeps the original's own name and extension, while the entry in "src" is
    // always named ".mov" for a movie.
    EXPECT_EQ(fs::read_symlink(srca("clip.avi")), clip);

    ASSERT_TRUE(workersDone());
    // The worker's text replaces the whole first one: the extension is gone from the name and the
    // second line holds kind, size and duration.
    EXPECT_EQ(mBrowser->information(0), "clip\nMOVIE     64 x 48     00:01:05");
    ASSERT_TRUE(mBrowser->hasOwnThumbnail(0));
    const QImage thumb = mBrowser->thumbnail(0);
    // 64 x 48 and 60 x 45 are both 4:3, so the picture fills the thumbnail without bars and the
    // centre pixel surely belongs to the frame.
    ASSERT_EQ(thumb.size(), QSize(60, 45));
    // The frame at half the duration (32.5 s: frame 32), inside a black frame.
    EXPECT_TRUE(mirelo::testing::near(rgbAt(thumb, 30, 22), mirelo::testing::paletteColor(32)));
    // Checking the neighbour too proves that the palette colours of frames 31 and 32 can be told
    // apart, so the line above would notice an error of one frame.
    EXPECT_FALSE(mirelo::testing::near(rgbAt(thumb, 30, 22), mirelo::testing::paletteColor(31)));
    // Four corners and the middle of the bottom edge: the black frame runs along an edge and is
    // not only in the corners.
    for (const QPoint p :
         {QPoint(0, 0), QPoint(59, 0), QPoint(0, 44), QPoint(59, 44), QPoint(30, 44)})
        EXPECT_EQ(thumb.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
}

TEST_F(Browser, SoundAndPictureRows) {
    ASSERT_TRUE(mirelo::testing::writeSoundFile(media("tone.wav"), 5.0));
    ASSERT_TRUE(mirelo::testing::writeStill(media("photo.tiff"), 32, 24, {200, 40, 40}));
    ASSERT_TRUE(mirelo::testing::writeStill(media("shot.TIF"), 16, 12, {20, 200, 40}));
    mBrowser->importA({media("tone.wav"), media("photo.tiff"), media("shot.TIF")});

    ASSERT_EQ(mBrowser->rowCount(), 3);
    // A sound gets a ".mov" entry like a movie does. A TIFF needs no reference file: its entry in
    // "src" is a link straight to the picture, with the extension normalised, so "shot.TIF"
    // becomes "shot.tiff".
    EXPECT_EQ(mBrowser->file(0), src("tone.mov"));
    EXPECT_EQ(mBrowser->file(1), src("photo.tiff"));
    EXPECT_EQ(mBrowser->file(2), src("shot.tiff"));  // a TIFF by its content
    EXPECT_TRUE(fs::is_symlink(src("photo.tiff")));
    EXPECT_EQ(fs::read_symlink(src("shot.tiff")), media("shot.TIF"));
    EXPECT_EQ(mBrowser->information(1), "photo.tiff\n");

    ASSERT_TRUE(workersDone());
    EXPECT_EQ(mBrowser->information(0), "tone\nAUDIO     00:00:05");
    // Only the start of the text is compared, up to the end of the size: 5 for the name, 1
    // newline, 4 for "TIFF", 5 spaces and 7 for "32 x 24" make 22. What follows the size is left
    // open.
    EXPECT_EQ(mBrowser->information(1).substr(0, 22), "photo\nTIFF     32 x 24");
    EXPECT_EQ(mBrowser->information(2).substr(0, 21), "shot\nTIFF     16 x 12");

    // Both images are brought to one format first, so that equal pixels give equal values whatever
    // format each image came in.
    const QImage sound = mBrowser->thumbnail(0).convertToFormat(QImage::Format_ARGB32);
    const QImage strip = MRNamedImage("AudioThnBlack").convertToFormat(QImage::Format_ARGB32);
    // The strip covers 50 x 15 pixels of the thumbnail and comes from rows 30 to 44 of the named
    // image: pixel (5, 14) is the image's (0, 30), and (54, 28) is its (49, 44). ASSERT stops at
    // the first difference instead of reporting up to 750.
    for (int y = 14; y < 29; ++y)
        for (int x = 5; x < 55; ++x)
            ASSERT_EQ(sound.pixel(x, y), strip.pixel(x - 5, y - 14 + 30)) << x << "," << y;
    EXPECT_EQ(qAlpha(sound.pixel(3, 5)), 0);  // nothing outside the strip but the frame
    EXPECT_EQ(sound.pixelColor(0, 0), QColor(Qt::black));

    const QImage photo = mBrowser->thumbnail(1);
    EXPECT_TRUE(mirelo::testing::near(rgbAt(photo, 30, 22), {200, 40, 40}));
}

TEST_F(Browser, DuplicatesAndTheSameNameWithAnotherExtension) {
    const std::string a = movie("a.avi");
    mBrowser->importA({a});
    // The same file a second time adds no row.
    mBrowser->importA({a});
    EXPECT_EQ(mBrowser->rowCount(), 1);
    fs::copy_file(a, media("a.mp4"));
    // "a.mp4" has the stem of "a.avi", so both lead to "src/a.mov". The first import wins: the
    // entry is not rewritten and no second row appears.
    mBrowser->importA({media("a.mp4")});
    ASSERT_EQ(mBrowser->rowCount(), 1);
    mirelo::media::reference_file::Contents contents;
    ASSERT_EQ(mirelo::media::reference_file::read(src("a.mov"), contents),
              mirelo::media::MediaError::None);
    const std::string text = mirelo::media::reference_file::serialize(contents);
    // The reference is read back as text to see which original it names: still the first one's
    // path, with no trace of "a.mp4". Only "srca" gains a second link.
    EXPECT_NE(text.find(a), std::string::npos);
    EXPECT_EQ(text.find("a.mp4"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(srca("a.avi")));
    EXPECT_TRUE(fs::is_symlink(srca("a.mp4")));
}

TEST_F(Browser, BrokenAndUnacceptedFilesAreRefused) {
    { std::ofstream(media("broken.avi")) << "not a movie at all"; }
    { std::ofstream(media("notes.txt")) << "text"; }
    // With nothing accepted the import ends in "beep". The last check of this test shows the other
    // side: one accepted file is enough for "Bottle", even when others were refused.
    mBrowser->importA({media("notes.txt")});
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(mBrowser->rowCount(), 0);
    // Refused by its type, and told so by name.
    ASSERT_EQ(mUi.alerts.size(), 1u);
    EXPECT_NE(mUi.alerts[0].message.find("notes.txt"), std::string::npos);

    mUi.sounds.clear();
    mUi.alerts.clear();
    // Two kinds of refusal in one import: "notes.txt" fails by its type, while "broken.avi" has an
    // accepted type and fails when it is opened. Both are named in a single alert, and the good
    // file is imported all the same.
    mBrowser->importA({media("notes.txt"), media("broken.avi"), movie("good.avi")});
    ASSERT_EQ(mBrowser->rowCount(), 1);
    EXPECT_EQ(mBrowser->file(0), src("good.mov"));
    EXPECT_FALSE(fs::exists(src("broken.mov")));
    // Asks about the link itself. `fs::exists` follows links, so it would answer for the target
    // and miss a link that leads nowhere.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(srca("broken.avi"))));
    EXPECT_FALSE(fs::exists(srca("notes.txt")));
    ASSERT_EQ(mUi.alerts.size(), 1u);
    EXPECT_NE(mUi.alerts[0].message.find("broken.avi"), std::string::npos);
    EXPECT_NE(mUi.alerts[0].message.find("notes.txt"), std::string::npos);
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"Bottle"});
}

// Stills of every kind FFmpeg reads become TIFF pictures of their own in "src": one picture,
// the source's size and colours, its alpha kept.
TEST_F(Browser, StillPicturesImportAsTiffPicturesWithTheirAlpha) {
    // The sources are made with the ffmpeg tool at run time, so without it there is nothing to
    // import and the test is skipped, not failed.
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no ffmpeg tool";
    struct Case {
        const char* name;
        int alpha;      // of the source's pixels
        int tolerance;  // of its colour after the format's own coding
    };
    // The stems must differ, because each picture lands in "src" as its stem plus ".tiff": a
    // "photo.JPEG" beside "photo.jpg" would meet it at "photo.tiff". The tolerance is 0 where the
    // coding must give the colour back exactly and widest for the GIF.
    const Case cases[] = {{"half.png", 128, 0},  {"photo.jpg", 255, 8}, {"photo2.JPEG", 255, 8},
                          {"anim.gif", 255, 40}, {"plain.bmp", 255, 0}, {"web.webp", 128, 8}};
    std::vector<std::string> files;
    for (const Case& c : cases) {
        // Half opacity gives an alpha of about 128 (0.5 x 255 = 127.5), which is why the alpha is
        // compared with a margin of 1.
        const QString colour = c.alpha == 255 ? "0x3366CC" : "0x3366CC@0.5";
        QProcess make;
        // The GIF is given three frames, so its import also shows that an animation becomes one
        // still picture. "-update 1" lets ffmpeg write a picture to a plain name without a number
        // pattern, and "-nostdin" keeps it from waiting for input.
        make.start("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                              "color=c=" + colour + ":s=32x24:d=0.3,format=rgba", "-frames:v",
                              QString(std::string(c.name) == "anim.gif" ? "3" : "1"), "-update",
                              "1", "-lossless", "1", "-y", QString::fromStdString(media(c.name))});
        ASSERT_TRUE(make.waitForFinished(30000));
        ASSERT_EQ(make.exitCode(), 0) << c.name << make.readAllStandardError().toStdString();
        files.push_back(media(c.name));
    }
    mBrowser->importA(files);
    EXPECT_TRUE(mUi.alerts.empty()) << (mUi.alerts.empty() ? "" : mUi.alerts[0].message);
    ASSERT_EQ(mBrowser->rowCount(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string tiff = src(fs::path(c.name).stem().string() + ".tiff");
        EXPECT_EQ(mBrowser->file(int(i)), tiff);
        // A picture converted on import is a file of its own in "src", unlike a TIFF source, which
        // is only linked there. The link in "srca" still leads to the original.
        EXPECT_FALSE(fs::is_symlink(tiff));
        EXPECT_TRUE(fs::is_symlink(srca(c.name)));
        mirelo::media::Movie still;
        ASSERT_EQ(mirelo::media::Movie::open(tiff, still), mirelo::media::MediaError::None);
        EXPECT_EQ(still.kind(), mirelo::media::MovieKind::Still);
        ASSERT_EQ(still.naturalWidth(), 32);
        ASSERT_EQ(still.naturalHeight(), 24);
        std::vector<uint8_t> pixels(32 * 24 * 4);
        mirelo::media::FrameDecoder decoder(still);
        // The buffer is 32 x 24 pixels of 4 bytes, so one row is 32 x 4 = 128 bytes. The target
        // rectangle has the picture's own size, so no scaling touches the colours.
        ASSERT_EQ(
            decoder.drawFrame(0, {pixels.data(), 32, 24, 128, mirelo::media::PixelFormat::RGBA},
                              {0, 0, 32, 24}),
            mirelo::media::MediaError::None);
        // The pixel at (16, 12), the middle of the picture: (12 x 32 + 16) x 4 = byte 1600.
        const uint8_t* p = pixels.data() + (12 * 32 + 16) * 4;
        EXPECT_NEAR(p[3], c.alpha, 1);
        // The colour is expected unmultiplied by the alpha. In "half.png" a premultiplied red
        // would read about 0x33 x 128 / 255 = 26 instead of 51, and a tolerance of 0 would show
        // it.
        EXPECT_TRUE(mirelo::testing::near({p[0], p[1], p[2]}, {0x33, 0x66, 0xCC}, c.tolerance))
            << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(mBrowser->information(0).substr(0, 21), "half\nTIFF     32 x 24");
}

TEST_F(Browser, ListingNamesOfTheSrcFolder) {
    mBrowser->importA({movie("m.avi")});
    // Emptying the list drops the rows only. The entry in "src" stays on disk, which is what lets
    // the next import list it again by name.
    ASSERT_TRUE(mBrowser->removeAllClipRefs());
    EXPECT_EQ(mBrowser->rowCount(), 0);
    { std::ofstream(src("stray.txt")) << "x"; }
    // Plain names are looked up in "src". Hidden files and files of other types are passed over,
    // so one row comes from three names.
    mBrowser->import({"m.mov", ".hidden.mov", "stray.txt"});
    ASSERT_EQ(mBrowser->rowCount(), 1);
    EXPECT_EQ(mBrowser->file(0), src("m.mov"));
    EXPECT_EQ(mBrowser->information(0), "m.mov\n");

    // A clip saved into "src" comes by its full path and is listed as it stands.
    fs::copy_file(src("m.mov"), src("saved.mov"));
    mBrowser->import({src("saved.mov")});
    ASSERT_EQ(mBrowser->rowCount(), 2);
    EXPECT_EQ(mBrowser->file(1), src("saved.mov"));
    EXPECT_EQ(mViewed.back(), src("saved.mov"));
}

TEST_F(Browser, EmptyingAndDeleteAreRefusedWhileAWorkerCanDeliver) {
    mBrowser->importA({movie("w.avi")});
    // Started by hand so that a worker is surely on its way. No wait comes before the refusals are
    // checked, so the test does not let the worker's results in first.
    mBrowser->startThumbnailThread();
    EXPECT_TRUE(mBrowser->thumbnailThreadRunning());
    EXPECT_FALSE(mBrowser->removeAllClipRefs());
    mBrowser->deleteSelected();
    // One alert means that the refusal came in place of the question whether to delete, not in
    // addition to it.
    ASSERT_EQ(mUi.alerts.size(), 1u);
    EXPECT_EQ(mUi.alerts[0].message,
              "Cannot remove clips in the browser while loading thumbnails.");
    EXPECT_EQ(mUi.sounds.back(), "beep");
    EXPECT_EQ(mBrowser->rowCount(), 1);
    ASSERT_TRUE(workersDone());
    EXPECT_TRUE(mBrowser->removeAllClipRefs());
    EXPECT_EQ(mBrowser->rowCount(), 0);
}

TEST_F(Browser, DeleteRemovesTheSrcEntryAndOnlyAMatchingSrcaLink) {
    // The two names differ on purpose. "x.mov" has the same name in "src" and "srca", so deleting
    // its row removes both. "y.avi" is "y.mov" in "src", so no link of that name exists in "srca"
    // and "y.avi" stays.
    const std::string x = movie("x.mov");
    const std::string y = movie("y.avi");
    mBrowser->importA({x, y});
    ASSERT_TRUE(workersDone());
    ASSERT_EQ(mBrowser->rowCount(), 2);

    mBrowser->click(0);
    // Answers are indexes into the alert's buttons, here "Yes" = 0 and "No" = 1. They are set anew
    // before each question.
    mUi.alertAnswers = {1};  // "No"
    mBrowser->deleteSelected();
    EXPECT_EQ(mBrowser->rowCount(), 2);
    EXPECT_TRUE(fs::exists(src("x.mov")));
    // Escape, or closing the alert, answers "No".
    ASSERT_EQ(mUi.alerts.size(), 1u);
    EXPECT_EQ(mUi.alerts[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(mUi.alerts[0].cancelButton, 1);

    mUi.alertAnswers = {0};  // "Yes"
    mBrowser->deleteSelected();
    ASSERT_EQ(mBrowser->rowCount(), 1);
    EXPECT_EQ(mUi.alerts.back().title,
              "Are you sure you want to remove these files from the project permanently?");
    EXPECT_FALSE(fs::exists(src("x.mov")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(srca("x.mov"))));
    EXPECT_TRUE(fs::exists(x));  // never the original

    // Removing the first row moved "y" up, so it is now row 0. The click selects it again before
    // the second delete.
    mBrowser->click(0);
    mUi.alertAnswers = {0};
    mBrowser->deleteSelected();
    EXPECT_EQ(mBrowser->rowCount(), 0);
    EXPECT_FALSE(fs::exists(src("y.mov")));
    EXPECT_TRUE(fs::is_symlink(srca("y.avi")));  // named apart from the src entry: stays
    EXPECT_TRUE(fs::exists(y));
}

TEST_F(Browser, AClickedRowGoesToTheMonitorWhileTheBrowserKeepsTheKeyboard) {
    mBrowser->importA({movie("k1.avi"), movie("k2.avi")});
    ASSERT_TRUE(workersDone());
    // The browser as the editor makes it, showing its rows in the shared monitor.
    mBrowser = std::make_unique<MRBrowser>();
    mBrowser->import({"k1.mov", "k2.mov"});
    ASSERT_EQ(mBrowser->rowCount(), 2);
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    // The monitor is shown before the browser is activated, so both windows are up and the click
    // has a visible monitor to load into.
    monitor->show();
    mBrowser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mBrowser.get(), mirelo::test::kWaitMs));
    mBrowser->activateWindow();
    // The window system activates windows in its own time, so the test waits until the browser
    // really is the active one. Without this the check after the click would prove nothing.
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == mBrowser.get(); }));

    mBrowser->click(0);
    EXPECT_EQ(monitor->viewer()->movie().path(), src("k1.mov"));
    // Gives a late activation of the monitor time to arrive. Checked at once, the browser would
    // still be active even if the click had handed the keyboard over.
    QTest::qWait(200);
    // Delete and the menu's other commands go to the active window: still the browser.
    EXPECT_EQ(QApplication::activeWindow(), mBrowser.get());
    // The browser shows its rows in the shared monitor, so it goes before the monitor is released.
    // `TearDown` then finds no browser and only clears the services.
    mBrowser.reset();
    MRMonitor::releaseSharedMonitor();
}

TEST_F(Browser, DragLoadsTheDraggedRowAndCarriesTheMonitorMarker) {
    mBrowser->importA({movie("d1.avi"), movie("d2.avi")});
    mViewed.clear();
    // Row 1 is selected and row 0 is dragged, so the last path viewed tells whether the drag loads
    // its own row or relies on the selection.
    mBrowser->click(1);
    // The drag is built but never run, so the test owns it and has to delete it.
    std::unique_ptr<QDrag> drag(mBrowser->makeDrag(0));
    ASSERT_TRUE(drag);
    EXPECT_EQ(mViewed.back(), src("d1.mov"));
    // The pointer holds the picture at its left edge, halfway down: 45 / 2 = 22.
    EXPECT_EQ(drag->hotSpot(), QPoint(0, 22));
    EXPECT_EQ(drag->pixmap().size(), QSize(60, 45));
    const auto payload = MRClipDrag::decode(drag->mimeData()->data(MRClipDrag::kMimeType));
    ASSERT_TRUE(payload);
    // The payload names the monitor as its source, not a file. That is why the dragged row has to
    // be loaded there first: whoever takes the drop gets what the monitor holds.
    EXPECT_EQ(payload->source, MRClipDrag::Source::Monitor);
    // A row that does not exist gives no drag at all, so callers must be ready for null.
    EXPECT_EQ(mBrowser->makeDrag(5), nullptr);
}

TEST_F(Browser, PressOnARowShowsItAndRowsAre45PixelsHigh) {
    mBrowser->importA({movie("r1.avi"), movie("r2.avi")});
    mBrowser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mBrowser.get(), mirelo::test::kWaitMs));
    mViewed.clear();
    QWidget* viewport = mBrowser->table()->viewport();
    // y = 55 in the viewport's own coordinates, which leave out any header. With rows 45 pixels
    // high, row 1 covers 45 to 89, so the press falls there and not on row 0.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 45 + 10));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 45 + 10));
    ASSERT_FALSE(mViewed.empty());
    EXPECT_EQ(mViewed.back(), src("r2.mov"));
    EXPECT_EQ(mBrowser->table()->currentRow(), 1);
    EXPECT_TRUE(mBrowser->validateMenuItem(nullptr, "delete"));
    ASSERT_TRUE(workersDone());
}

}  // namespace

namespace {

// Emptying, importing and quitting while workers run, again and again: the rows a worker
// delivers for a list that changed under it are dropped, and nothing races (the sanitizers
// watch).
TEST_F(Browser, ImportsAndEmptyingWhileWorkersRun) {
    const std::string s1 = movie("s1.avi");
    const std::string s2 = movie("s2.avi");
    for (int round = 0; round < 12; ++round) {
        // Emptying is refused while a worker runs, and only a granted one lets the folder be
        // deleted. Otherwise files would vanish under a list that still names them, and under the
        // worker reading them.
        if (mBrowser->removeAllClipRefs()) fs::remove_all(mProject + "/src");
        // The order of the two movies alternates from round to round, so a late result for row 0
        // would often meet the other movie there.
        mBrowser->importA({round % 2 ? s1 : s2});
        mBrowser->startThumbnailThread();
        mBrowser->importA({round % 2 ? s2 : s1});
        mBrowser->startThumbnailThread();
        // Waits 0, 5 and 10 ms in turn, so that the next round catches the workers at different
        // stages.
        QTest::qWait(round % 3 * 5);
        // When emptying was refused the old rows are still there, and importing the same two
        // movies again must not add to them.
        ASSERT_LE(mBrowser->rowCount(), 2);
    }
    ASSERT_TRUE(workersDone());
    for (int r = 0; r < mBrowser->rowCount(); ++r) {
        // Each row's text must carry the name of its own file, so a result delivered to the wrong
        // row would be seen here.
        const std::string stem = fs::path(mBrowser->file(r)).stem().string();
        EXPECT_EQ(mBrowser->information(r), stem + "\nMOVIE     64 x 48     00:01:05");
    }
    // Quitting with a worker still running waits for it.
    mBrowser->startThumbnailThread();
    mBrowser->importA({s1});
    mBrowser->startThumbnailThread();
    mBrowser.reset();
}

TEST_F(Browser, ScreenshotWithRowsOfEachKind) {
    ASSERT_TRUE(mirelo::testing::writeSoundFile(media("tone.wav"), 5.0));
    ASSERT_TRUE(mirelo::testing::writeStill(media("photo.tiff"), 32, 24, {200, 40, 40}));
    mBrowser->importA({movie("clip.avi"), media("tone.wav"), media("photo.tiff")});
    mBrowser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mBrowser.get(), mirelo::test::kWaitMs));
    ASSERT_TRUE(workersDone());
    // Lets the table paint the texts and thumbnails that have just arrived before it is captured.
    QTest::qWait(50);
    const QImage shot = mBrowser->grab().toImage();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + "/browser.png"));
    // The movie row's thumbnail shows at the top left of the table: its frame's colour.
    const QPoint inTable = mBrowser->table()->viewport()->mapTo(mBrowser.get(), QPoint(30, 22));
    EXPECT_TRUE(mirelo::testing::near(rgbAt(shot, inTable.x(), inTable.y()),
                                      mirelo::testing::paletteColor(32), 12));
}

}  // namespace

namespace {

// A picture moved away from under its link in "src": the listing asks where it went and points
// the link there; refusing to say ends the program without a save; importing the picture from
// its new place points the link there without asking.
TEST_F(Browser, MovedPictureIsLocatedOrTheProgramQuits) {
    ASSERT_TRUE(mirelo::testing::writeStill(media("photo.tiff"), 32, 24, {200, 40, 40}));
    ASSERT_TRUE(mirelo::testing::writeSoundFile(media("tone.wav"), 1.0));
    { std::ofstream(media("notes.tiff.txt")) << "no picture"; }
    mBrowser->importA({media("photo.tiff"), media("tone.wav")});
    ASSERT_TRUE(workersDone());
    fs::create_directories(mRoot + "/moved");
    const std::string moved = mRoot + "/moved/photo.tiff";
    // The link "src/photo.tiff" now leads nowhere. Emptying the list next makes the following
    // import meet that link afresh.
    fs::rename(media("photo.tiff"), moved);
    ASSERT_TRUE(mBrowser->removeAllClipRefs());

    // Located: first a file that is no picture (asked again), then the picture.
    mUi.sounds.clear();
    // One inner list for each panel, in the order the panels open. The first answer has ".tiff"
    // inside its name but is a text file.
    mUi.openAnswers = {{media("notes.tiff.txt")}, {moved}};
    mBrowser->import({"photo.tiff", "tone.mov"});
    ASSERT_EQ(mUi.panels.size(), 2u);
    EXPECT_EQ(mUi.panels[0].title, "TIFF file moved. Please locate the file: photo.tiff");
    EXPECT_FALSE(mUi.panels[0].allowMultiple);
    // One beep for each question, and no "Bottle": listing what "src" already holds does not sound
    // like an import. The wrong choice is answered with a new panel, not with an alert.
    EXPECT_EQ(mUi.sounds, (std::vector<std::string>{"beep", "beep"}));
    EXPECT_TRUE(mUi.alerts.empty());
    EXPECT_EQ(fs::read_symlink(src("photo.tiff")), moved);
    ASSERT_EQ(mBrowser->rowCount(), 2);
    EXPECT_EQ(mBrowser->file(0), src("photo.tiff"));
    EXPECT_EQ(mBrowser->file(1), src("tone.mov"));
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(mBrowser->information(0).substr(0, 22), "photo\nTIFF     32 x 24");
    EXPECT_EQ(mWindows.quits, 0);

    // Not located: the alert, the quit without a save, and the listing goes no further.
    ASSERT_TRUE(mBrowser->removeAllClipRefs());
    fs::create_directories(mRoot + "/again");
    const std::string again = mRoot + "/again/photo.tiff";
    fs::rename(moved, again);
    // A second broken link behind the first. If the listing went on after the refusal, it would
    // ask for this one too and there would be two panels.
    fs::create_symlink(mRoot + "/nowhere.tiff", src("later.tiff"));
    mUi.panels.clear();
    mUi.sounds.clear();
    mViewed.clear();
    // No further answer is scripted for the panel, so the question for "photo.tiff" goes
    // unanswered. "tone.mov" stands before it and is listed, "later.tiff" after it is never
    // reached.
    mBrowser->import({"tone.mov", "photo.tiff", "later.tiff"});
    ASSERT_EQ(mUi.panels.size(), 1u);
    ASSERT_EQ(mUi.alerts.size(), 1u);
    EXPECT_EQ(mUi.alerts[0].title, "Mirelo must re-initialize itself.");
    EXPECT_EQ(mUi.alerts[0].message,
              "Please choose 'Quit' and start Mirelo again. Cannot open a project with missing "
              "TIFF files.");
    EXPECT_EQ(mUi.alerts[0].buttons, std::vector<std::string>{"Quit"});
    EXPECT_EQ(mWindows.quits, 1);
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(mBrowser->rowCount(), 1);  // the row before it
    EXPECT_TRUE(mViewed.empty());
    EXPECT_EQ(fs::read_symlink(src("photo.tiff")), moved);  // left as it was

    // The picture imported from where it is now: the link follows it, no question.
    mUi.panels.clear();
    mUi.sounds.clear();
    mBrowser->importA({again});
    EXPECT_TRUE(mUi.panels.empty());
    EXPECT_EQ(fs::read_symlink(src("photo.tiff")), again);
    ASSERT_EQ(mBrowser->rowCount(), 2);
    EXPECT_EQ(mBrowser->file(1), src("photo.tiff"));
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"Bottle"});
    EXPECT_EQ(mWindows.quits, 1);
    ASSERT_TRUE(workersDone());
}

}  // namespace

namespace {

// Sends a drag over the table and lets go; answers whether the drop was taken, and as what.
Qt::DropAction dropOn(QWidget* rows, QMimeData* data, Qt::DropActions offered) {
    QDragEnterEvent enter(QPoint(60, 20), offered, data, Qt::LeftButton, {});
    QApplication::sendEvent(rows, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDropEvent drop(QPointF(60, 20), offered, data, Qt::LeftButton, {});
    QApplication::sendEvent(rows, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

QList<QUrl> fileUrls(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    return urls;
}

// Accepted, refused and mixed lists dropped on the table, with their sounds; the drop is taken
// as a copy, never a move, and only file drags are taken.
TEST_F(Browser, DroppedFiles) {
    const std::string good = movie("good.avi");
    ASSERT_TRUE(mirelo::testing::writeSoundFile(media("tone.WAV"), 1.0));
    ASSERT_TRUE(mirelo::testing::writeStill(media("photo.tiff"), 8, 8, {1, 2, 3}));
    { std::ofstream(media("notes.txt")) << "text"; }
    mBrowser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mBrowser.get(), mirelo::test::kWaitMs));
    QWidget* rows = mBrowser->table()->viewport();

    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> rows;
        const char* sound;
    } cases[] = {
        {{good, media("tone.WAV")}, {"good.mov", "tone.mov"}, "Bottle"},
        {{media("notes.txt")}, {}, "beep"},
        {{media("notes.txt"), media("photo.tiff"), good}, {"photo.tiff", "good.mov"}, "Bottle"},
    };
    for (const Case& c : cases) {
        // Emptying is refused while a worker runs, so each case first waits for the last one's.
        // Both folders are then deleted, so the links checked below can only come from this case.
        ASSERT_TRUE(workersDone());
        ASSERT_TRUE(mBrowser->removeAllClipRefs());
        fs::remove_all(mProject + "/src");
        fs::remove_all(mProject + "/srca");
        mUi.sounds.clear();
        QMimeData data;
        data.setUrls(fileUrls(c.files));
        EXPECT_EQ(dropOn(rows, &data, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction),
                  Qt::CopyAction);
        // The import may run after the drop event has returned, so the test waits for its sound
        // before it reads the rows.
        ASSERT_TRUE(eventually([&] { return !mUi.sounds.empty(); }));
        EXPECT_EQ(mUi.sounds, std::vector<std::string>{c.sound}) << c.files.size();
        std::vector<std::string> listed;
        for (int r = 0; r < mBrowser->rowCount(); ++r)
            listed.push_back(fs::path(mBrowser->file(r)).filename().string());
        // Rows follow the order of the drop with the refused files left out: "notes.txt",
        // "photo.tiff" and "good.avi" give "photo.tiff" and "good.mov".
        EXPECT_EQ(listed, c.rows);
        for (const std::string& f : c.files)
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(mProject + "/srca/" +
                                                        fs::path(f).filename().string())),
                      MRBrowser::acceptsFile(f))
                << f;
    }

    // Not taken: a move only, and a drag without files (a clip dragged out of the editor).
    QMimeData moveOnly;
    moveOnly.setUrls(fileUrls({good}));
    EXPECT_EQ(dropOn(rows, &moveOnly, Qt::MoveAction), Qt::IgnoreAction);
    std::unique_ptr<QMimeData> clip(MRClipDrag::mimeData(MRClipDrag::Source::Monitor));
    EXPECT_EQ(dropOn(rows, clip.get(), Qt::CopyAction), Qt::IgnoreAction);
    // Leaves time for an import that would start late, so that the single "Bottle" of the last
    // case really means that neither drag was taken.
    QTest::qWait(50);
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"Bottle"});
    ASSERT_TRUE(workersDone());
}

// Run as its own process by the test below: a window that drags the files named in
// MIRELO_FILE_DRAG_SOURCE (one a line) when pressed, and says how the drop was taken.
class FileDragSource : public QWidget {
  protected:
    // `exec` does not return until the drag is over, so the line printed after it carries the
    // final answer. The drag takes ownership of the data, and Qt deletes the drag itself, so
    // neither is deleted here.
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p :
             QString::fromLocal8Bit(qgetenv("MIRELO_FILE_DRAG_SOURCE")).split('\n'))
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction taken = drag->exec(Qt::CopyAction | Qt::MoveAction);
        std::printf("TAKEN %d\n", int(taken));
        // Output to a pipe is buffered, so without the flush the reading test would get the line
        // only when this process ends.
        std::fflush(stdout);
        // The drop asks for the file names once the drag has ended here: stay to answer.
        QTimer::singleShot(3000, this, &QWidget::close);
    }
};

TEST(BrowserFileDragSource, Helper) {
    // A normal run of the whole test program meets this test too. Without the variable it skips
    // instead of opening a window and waiting for a press.
    if (qgetenv("MIRELO_FILE_DRAG_SOURCE").isEmpty()) GTEST_SKIP() << "run by another test";
    FileDragSource source;
    xdotool_drag::serve(source);
}

// Files dragged from another program through the window system: the accepted ones are
// imported, the source is told a copy was made, and its files stay where they are.
TEST_F(Browser, FilesDroppedFromAnotherProgram) {
    const std::string good = movie("good.avi");
    { std::ofstream(media("notes.txt")) << "text"; }
    mBrowser->setGeometry(50, 50, 300, 300);
    mBrowser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mBrowser.get(), mirelo::test::kWaitMs));

    xdotool_drag::OtherProgram helper("BrowserFileDragSource.Helper", "MIRELO_FILE_DRAG_SOURCE",
                                      QString::fromStdString(media("notes.txt") + "\n" + good));
    // The drop point is given in screen coordinates, because the pointer crosses from the other
    // program's window into this one.
    helper.dragTo(mBrowser->table()->viewport()->mapToGlobal(QPoint(100, 60)));
    // The wait keeps this process's event loop running. The drop arrives through it, and the file
    // names are fetched from the other process, so it allows 10 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mUi.sounds.empty(); }, 10000));
    const QString taken = helper.line("TAKEN", 5000);

    EXPECT_EQ(taken, QString("TAKEN %1").arg(int(Qt::CopyAction)));
    EXPECT_EQ(mUi.sounds, std::vector<std::string>{"Bottle"});
    ASSERT_EQ(mBrowser->rowCount(), 1);
    EXPECT_EQ(mBrowser->file(0), src("good.mov"));
    EXPECT_TRUE(fs::is_symlink(srca("good.avi")));
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(fs::exists(media("notes.txt")));
    ASSERT_TRUE(workersDone());
}

}  // namespace
