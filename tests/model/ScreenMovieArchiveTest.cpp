// Screen-movie clips (kind 6) in the project archive: the bundle path kept across a save, the
// record made again from the bundle, a missing bundle asked for, and clips whose bundle stays
// missing dropped from their track. Bundles are made here with the bundle library.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>

#include "HandStream.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "recorder/bundle/KapBundle.h"
#include "recorder/bundle/KapFrameBuffer.h"
#include "recorder/bundle/KapIndex.h"

namespace fs = std::filesystem;
namespace kap = mirelo::kap;

namespace {

// Checks what becomes of a clip that refers to a bundle on disk when it is written to archive
// bytes and read back. The fixture makes one real bundle and installs scripted user answers; a
// test then takes its clip from MRClip itself or builds the bytes by hand, which lets it name
// paths that do not exist. Reading goes through MRProjectArchive, and expectRecordOf compares the
// resulting record with the values writeBundle wrote, so those two must change together. Answers
// for alerts and panels have to be queued in ui before the read, and the recorded alerts are
// looked at after it.
constexpr uint32_t kW = 48, kH = 32;

// A bundle of three slots (a whole frame, a change, nothing) over 0.3 s, pair 2 active.
std::string writeBundle(const std::string& path) {
    fs::create_directories(path);
    const kap::KapBundle bundle(path);
    kap::KapIndex index;
    // The frame is never painted: these tests compare sizes, counts and times, not pixels.
    kap::KapFrameBuffer frame(kW, kH);
    const kap::KapRect rects[] = {{0, 0, float(kW), float(kH)}, {4, 4, 8, 8}};
    for (uint32_t n = 0; n < 2; ++n) {
        std::vector<uint8_t> data;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(frame.encodeImage(rects[n], data));
        EXPECT_TRUE(bundle.writeImage(n, data));
        index.appendImage(rects[n]);
    }
    // A slot's key is the number of its first image, and 0 in a later slot means no image. So the
    // keys 0, 1, 0 read as image 0, image 1, nothing.
    index.appendSlot(0);
    index.appendSlot(1);
    index.appendSlot(0);
    index.setElapsedSeconds(0.3);
    EXPECT_TRUE(bundle.writeIndex(index));
    EXPECT_TRUE(bundle.writeFormatMarker());
    EXPECT_TRUE(bundle.writePair(2, {0.1, 0.25}));
    EXPECT_TRUE(bundle.writeSelectedPair(2));
    return path;
}

// The segment is checked in two places, the record and the clip's titleEffectState, which must
// agree.
void expectRecordOf(const MRClip& clip, const std::string& bundle, uint32_t segment) {
    EXPECT_EQ(clip.type(), MRClipTypeScreenMovie);
    const auto& r = clip.kapRecord();
    // On failure this leaves only the helper; the calling test goes on.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, bundle);
    EXPECT_EQ(r->width, kW);
    EXPECT_EQ(r->height, kH);
    EXPECT_EQ(r->rectCount(), 2u);
    EXPECT_EQ(r->slotCount(), 3u);
    EXPECT_FLOAT_EQ(r->duration, 0.3f);
    EXPECT_EQ(r->segment, segment);
    EXPECT_EQ(clip.titleEffectState(), segment);
    // The duration is held as a float, so the exact comparison needs 0.3f widened to double, which
    // is not equal to 0.3.
    EXPECT_EQ(clip.oldDuration(), double(0.3f));
}

// The temporary directory holds both the project and the recording, the latter outside the project
// folder.
class ScreenMovieArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        project = dir.path().toStdString() + "/New.mrlo";
        fs::create_directories(project + "/src");
        prefs.mProjectPath = project;
        prefs.mVersion = 3.24;
        MRServices::setPrefs(&prefs);
        bundle = writeBundle(dir.path().toStdString() + "/Recordings/rec.kap");
    }
    void TearDown() override {
        // Workers are waited for before events run, so that anything they have posted is handled
        // while the prefs and the fixture's members still exist.
        MRClip::waitForThumbnailWorkers();
        QCoreApplication::processEvents();
        MRServices::setPrefs(nullptr);
    }

    // A clip record of kind 6 naming `kapPath`, or a plain movie clip when the path is empty.
    static hand::Clip handClip(uint64_t refID, const std::string& kapPath) {
        hand::Clip c;
        c.refID = refID;
        if (!kapPath.empty()) {
            c.kindWord = 6;
            c.kapPath = kapPath;
        }
        return c;
    }

    static std::vector<uint64_t> refIDs(const MRTrack& track) {
        std::vector<uint64_t> ids;
        for (int32_t i = 0; i < track.clipCount(); ++i)
            ids.push_back(track.clipAtIndex(i)->refID());
        return ids;
    }

    QTemporaryDir dir;
    std::string project, bundle;
    MRPlainPrefs prefs;
    mirelo::ScriptedInteraction ui;
    // Declared after ui, so it is destroyed first and never outlives the object it points to.
    mirelo::ScopedInteraction scoped{&ui};
};

TEST_F(ScreenMovieArchive, RoundTripKeepsTheBundleAndItsRecord) {
    auto clip = MRClip::initWithkapPath(bundle);
    ASSERT_TRUE(clip);
    // Differs from the start of 2.0 that a clip newly made from a bundle gets, so the later check
    // can only pass if the start was stored.
    clip->setStartPt(3.5);
    expectRecordOf(*clip, bundle, 2);

    struct Route {
        const char* name;
        std::function<MRClip::ClipPtr()> roundTrip;
    } routes[] = {
        {"project file",
         [&]() -> MRClip::ClipPtr {
             MRTracksArray tracks{MRTrack::initWithType(1)};
             tracks[0]->addClip(clip, true);
             // A failure returns null instead of asserting, since the lambda returns a value; the
             // loop's ASSERT_TRUE(back) reports it.
             if (!MRProjectArchive::writeProjectFile(tracks, project + "/data")) return nullptr;
             auto back = MRProjectArchive::readProjectFile(project + "/data");
             if (!back || back->size() != 1 || (*back)[0]->clipCount() != 1) return nullptr;
             return (*back)[0]->clipAtIndex(0);
         }},
        {"one-clip archive",
         [&] { return MRProjectArchive::unarchiveClip(MRProjectArchive::archiveClip(*clip)); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        // The bundle's own active pair moves on; the clip keeps the one it was saved with.
        ASSERT_TRUE(kap::KapBundle(bundle).writeSelectedPair(3));
        auto back = route.roundTrip();
        ASSERT_TRUE(back);
        expectRecordOf(*back, bundle, 2);
        EXPECT_EQ(back->refID(), clip->refID());
        EXPECT_EQ(back->startPt(), 3.5);
        // The placeholder movie is found again among the program's resources.
        ASSERT_TRUE(back->movie());
        EXPECT_EQ(back->movie()->path(), mirelo::paths::resource("Nubivent.tiff"));
        // The stored in and out points, not the pair file's.
        EXPECT_EQ(back->inPt(), clip->inPt());
        EXPECT_EQ(back->outPt(), clip->outPt());
        EXPECT_TRUE(ui.alerts.empty());
        ASSERT_TRUE(kap::KapBundle(bundle).writeSelectedPair(2));
    }
}

TEST_F(ScreenMovieArchive, OfflineClipsAreDroppedAndTheOthersKeepTheirOrder) {
    hand::Track track;
    track.clips = {
        handClip(1, "/gone/a.kap"),  // removed
        handClip(2, ""),
        handClip(3, "/gone/b.kap"),  // located, panel cancelled
        handClip(4, bundle),
        handClip(5, ""),
        handClip(6, "/gone/c.kap"),  // removed, last
    };
    // Answers are button indexes: 0 is "Locate kap file", 1 is "Remove kap clip". They are used in
    // clip order, for clips 1, 3 and 6.
    ui.alertAnswers = {1, 0, 1};
    // One empty answer stands for a cancelled panel, so clip 3 is dropped just like the removed
    // ones.
    ui.openAnswers = {{}};
    mirelo::LogCapture log;
    auto tracks = MRProjectArchive::unarchiveTracks(hand::project({track}, 3.24f));
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ(refIDs(*(*tracks)[0]), (std::vector<uint64_t>{2, 4, 5}));
    // Index 1 is clip 4, since clips 1 and 3 before it are gone.
    expectRecordOf(*(*tracks)[0]->clipAtIndex(1), bundle, 2);

    ASSERT_EQ(ui.alerts.size(), 3u);
    const char* oldPaths[] = {"/gone/a.kap", "/gone/b.kap", "/gone/c.kap"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ui.alerts[i].title, "Missing [or moved offline] .kap file");
        EXPECT_EQ(ui.alerts[i].message, std::string("Old location:\n") + oldPaths[i]);
        EXPECT_EQ(ui.alerts[i].buttons,
                  (std::vector<std::string>{"Locate kap file", "Remove kap clip"}));
    }
    EXPECT_TRUE(ui.openAnswers.empty());  // the panel was shown once, for "Locate"
    EXPECT_TRUE(log.contains("archive: screen movie clip 1 dropped, its bundle is offline"));
}

TEST_F(ScreenMovieArchive, FilesUpTo253HoldNoBundleAndDropTheClipSilently) {
    hand::Track track;
    // Clip 2 names a bundle that does exist, so its loss comes from the file's version and not
    // from a missing path.
    track.clips = {handClip(1, ""), handClip(2, bundle), handClip(3, "")};
    auto tracks = MRProjectArchive::unarchiveTracks(hand::project({track}, 2.53f));
    ASSERT_TRUE(tracks);
    EXPECT_EQ(refIDs(*(*tracks)[0]), (std::vector<uint64_t>{1, 3}));
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(ScreenMovieArchive, MovedBundleIsLocatedByTheUser) {
    const std::string moved = dir.path().toStdString() + "/Elsewhere/rec.kap";
    // The target's parent must exist before the rename.
    fs::create_directories(fs::path(moved).parent_path());
    fs::rename(bundle, moved);

    hand::Clip stored = handClip(9, bundle);
    hand::Track track;
    track.clips = {stored};
    ui.alertAnswers = {0};
    ui.openAnswers = {{moved}};
    auto tracks = MRProjectArchive::unarchiveTracks(hand::project({track}, 3.24f));
    ASSERT_TRUE(tracks);
    ASSERT_EQ((*tracks)[0]->clipCount(), 1);
    const auto clip = (*tracks)[0]->clipAtIndex(0);
    expectRecordOf(*clip, moved, 2);
    // In and out points as stored, not from the pair file.
    EXPECT_EQ(clip->inPt(), 0.5);
    EXPECT_EQ(clip->outPt(), 2.5);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].message, "Old location:\n" + bundle);

    // Saved again, the clip names the bundle where it was found.
    const auto again = MRProjectArchive::unarchiveClip(MRProjectArchive::archiveClip(*clip));
    ASSERT_TRUE(again);
    expectRecordOf(*again, moved, 2);
    // Still the one alert from the first read: the new path was found without asking.
    EXPECT_EQ(ui.alerts.size(), 1u);
}

TEST_F(ScreenMovieArchive, FailedReadShowsNoAlert) {
    hand::Track track;
    // Clip 1 is complete in the bytes before the cut, so a reader that asked about bundles while
    // still parsing would show an alert here.
    track.clips = {handClip(1, "/gone/a.kap"), handClip(2, bundle)};
    std::vector<uint8_t> projectBytes = hand::project({track}, 3.24f);
    projectBytes.pop_back();  // the root array is never closed
    hand::Stream one;
    handClip(3, "/gone/b.kap").write(one, 3.24f);
    std::vector<uint8_t> clipBytes = one.bytes;
    clipBytes.resize(clipBytes.size() - 3);

    // Usable answers are queued on purpose: had anything been asked, the alert would be recorded
    // and the panel's answer used up.
    ui.alertAnswers = {0};
    ui.openAnswers = {{bundle}};
    EXPECT_FALSE(MRProjectArchive::unarchiveTracks(projectBytes));
    EXPECT_FALSE(MRProjectArchive::unarchiveClip(clipBytes));
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(ui.openAnswers.size(), 1u);  // no panel either
}

}  // namespace
