// Whole archives of the model: a project of tracks, one clip in memory, presets; rebasing, the
// movie fallback, thumbnails, title re-rendering, 3D models, and reads that fail changing nothing.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "ClipFixtures.h"
#include "HandStream.h"
#include "TrackFixtures.h"
#include "model/MRArchiveRecords.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"

namespace fs = std::filesystem;

namespace {

struct TitleEditor : MRTitleEditorService {
    std::vector<std::string> calls;
    void openRTFDFile(const std::string& path, float w, float h) override {
        calls.push_back("open " + path + " " + std::to_string(int(w)) + "x" +
                        std::to_string(int(h)));
    }
    void setSavePath(const std::string& path) override { calls.push_back("save path " + path); }
    void saveF(const std::shared_ptr<MRClip>&) override { calls.push_back("save"); }
    QImage image() override {
        calls.push_back("image");
        QImage picture(30, 20, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        return picture;
    }
};

class ProjectArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        project = dir.path().toStdString() + "/New.mrlo";
        for (const char* folder : {"src", "tl", "mk"})
            fs::create_directories(project + "/" + folder);
        prefs.mProjectPath = project;
        prefs.mVersion = 3.24;
        MRServices::setPrefs(&prefs);
        MRServices::setTitleEditor(&titles);
        movie = project + "/src/clip.mov";
        ASSERT_TRUE(fixtures::writeColourMovie(movie, 25));
    }
    void TearDown() override {
        MRClip::waitForThumbnailWorkers();
        QCoreApplication::processEvents();
        MRServices::setPrefs(nullptr);
        MRServices::setTitleEditor(nullptr);
    }
    QTemporaryDir dir;
    std::string project, movie;
    MRPlainPrefs prefs;
    TitleEditor titles;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scoped{&ui};
};

TEST_F(ProjectArchive, RebasesIntoTheCurrentProject) {
    prefs.mProjectPath = "/Users/b/New.mrlo";
    auto clip = MRClip::initWithMovie(nullptr);
    struct Case {
        std::string stored, expected;
    } cases[] = {
        {"/Users/a/Movies/Old.mrlo/src/clip.mov", "/Users/b/New.mrlo/src/clip.mov"},
        {"/Users/a/Old.mrlo/mk/mask.tiff", "/Users/b/New.mrlo/mk/mask.tiff"},
        {"", ""},
        {"/anywhere/Nubivent.tiff", mirelo::paths::resource("Nubivent.tiff")},
    };
    for (const Case& c : cases) EXPECT_EQ(clip->uncorruptIncludedPath(c.stored), c.expected);
}

TEST_F(ProjectArchive, MovieFallsBackToTheStoredPathOnlyWhenTheRebasedOneIsMissing) {
    const std::string elsewhere = dir.path().toStdString() + "/Old.mrlo/src";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(fixtures::writeColourMovie(elsewhere + "/clip.mov", 12));
    ASSERT_TRUE(fixtures::writeColourMovie(elsewhere + "/only.mov", 12));

    struct Case {
        std::string stored, opened;
    } cases[] = {
        {elsewhere + "/clip.mov", project + "/src/clip.mov"},  // rebased file wins
        {elsewhere + "/only.mov", elsewhere + "/only.mov"},    // rebased missing: stored one
        {"/gone/src/none.mov", ""},                            // neither: no movie
    };
    for (const Case& c : cases) {
        hand::Clip h;
        h.moviePath = c.stored;
        hand::Stream s;
        h.write(s, 3.24f);
        mirelo::LogCapture log;
        auto clip = MRProjectArchive::unarchiveClip(s.bytes);
        ASSERT_TRUE(clip);
        if (c.opened.empty()) {
            EXPECT_FALSE(clip->movie());
            EXPECT_TRUE(log.contains("-initWithCoder: mMovie nil"));
            EXPECT_TRUE(log.contains("mMovie = nil; path: /gone/src/none.mov"));
            EXPECT_EQ(clip->oldDuration(), 0.0);
            EXPECT_FALSE(fs::exists("/gone/src/none.mov"));
        } else {
            ASSERT_TRUE(clip->movie());
            EXPECT_EQ(clip->movie()->path(), c.opened);
        }
    }
    EXPECT_EQ(MRProjectArchive::unarchiveClip(hand::Stream().bytes), nullptr);
}

MRClip::ClipPtr fullClip(const std::string& movie) {
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    clip->setStartPt(3.5);
    clip->setInPt(0.25);
    clip->setOutPt(2.0);
    clip->setTransition({3, 1});
    clip->setFourCorners({1, -2, 3, -4});
    clip->setPosition({10, -20, 30});
    clip->setSize({321, 123});
    clip->setRotation({1.25f, -2.5f, 1e-40f});  // a subnormal angle
    clip->setInTrackOfType(1);
    clip->enableMotion();
    clip->setKeyframeAtTime(4.0);
    clip->keyframeAtIndex(0)->setOpacity(0.3f);
    clip->keyframeAtIndex(0)->setCrop({1, 2, 3, 4});
    clip->keyframeAtIndex(0)->setScale3DModel(77);
    clip->setMaskOffset(12);
    clip->setOpacity(0.6f);
    clip->lock();
    clip->setFilters({5, 90, -5, 110, 3});
    clip->setVolume(70);
    clip->setRate(1.5);
    clip->setStillImageDurationF(4.0);
    clip->setCrop({5, 6, 7, 8});
    clip->enableKeying();
    clip->setKeyingColor(QColor(0, 255, 0));
    clip->setKeyingTolerance(9);
    clip->setSubdivide({1, 4, 5, 20});
    clip->setTitleEffect(2);
    clip->setTitleEffectState(33);
    clip->disableDepthTest();
    clip->setSpecialEffect(6);
    clip->useAsContainerClip();
    clip->setContainerClipType(1);
    clip->insertChildClip(MRClip::initWithMovie(MRMovie::initWithPath(movie)), 0);
    clip->setScale3DModel(120);
    clip->setAltCoordSys(true);
    clip->composition()["V3"] = true;
    clip->setIsInUndoPool(true);
    clip->setTrackRefID(8);
    return clip;
}

void expectSameClip(const MRClip& a, const MRClip& b) {
    EXPECT_EQ(a.refID(), b.refID());
    EXPECT_EQ(a.trackRefID(), b.trackRefID());
    ASSERT_TRUE(b.movie());
    EXPECT_EQ(a.movie()->path(), b.movie()->path());
    EXPECT_EQ(a.startPt(), b.startPt());
    EXPECT_EQ(a.inPt(), b.inPt());
    EXPECT_EQ(a.outPt(), b.outPt());
    EXPECT_EQ(a.transition(), b.transition());
    EXPECT_EQ(a.fourCorners(), b.fourCorners());
    EXPECT_EQ(a.position(), b.position());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.rotation(), b.rotation());
    EXPECT_EQ(a.inTrackOfType(), b.inTrackOfType());
    EXPECT_EQ(a.isMotionEnabled(), b.isMotionEnabled());
    ASSERT_EQ(a.keyframeCount(), b.keyframeCount());
    EXPECT_EQ(a.keyframeAtIndex(0)->opacity(), b.keyframeAtIndex(0)->opacity());
    EXPECT_EQ(a.keyframeAtIndex(0)->crop(), b.keyframeAtIndex(0)->crop());
    EXPECT_EQ(a.keyframeAtIndex(0)->scale3DModel(), b.keyframeAtIndex(0)->scale3DModel());
    EXPECT_EQ(a.keyframeAtIndex(0)->time(), b.keyframeAtIndex(0)->time());
    EXPECT_EQ(a.maskOffset(), b.maskOffset());
    EXPECT_EQ(a.opacity(), b.opacity());
    EXPECT_EQ(a.locked(), b.locked());
    EXPECT_EQ(a.filters(), b.filters());
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.storedVolume(), b.storedVolume());
    EXPECT_EQ(a.stillImageDuration(), b.stillImageDuration());
    EXPECT_EQ(a.crop(), b.crop());
    EXPECT_EQ(a.isKeyingEnabled(), b.isKeyingEnabled());
    EXPECT_EQ(a.keyingColor(), b.keyingColor());
    EXPECT_EQ(a.keyingTolerance(), b.keyingTolerance());
    EXPECT_EQ(a.subdivide(), b.subdivide());
    EXPECT_EQ(a.titleEffect(), b.titleEffect());
    EXPECT_EQ(a.titleEffectState(), b.titleEffectState());
    EXPECT_EQ(a.depthTestDisabled(), b.depthTestDisabled());
    EXPECT_EQ(a.specialEffect(), b.specialEffect());
    EXPECT_EQ(a.isContainerClip(), b.isContainerClip());
    EXPECT_EQ(a.childClipCount(), b.childClipCount());
    EXPECT_EQ(a.containerClipType(), b.containerClipType());
    EXPECT_EQ(a.scale3DModel(), b.scale3DModel());
    EXPECT_EQ(a.altCoordSys(), b.altCoordSys());
    EXPECT_EQ(a.composition(), b.composition());
    EXPECT_EQ(a.isInUndoPool(), b.isInUndoPool());
    EXPECT_EQ(b.oldDuration(), 2.0);  // 25 frames at 10 a second, whole seconds
}

TEST_F(ProjectArchive, ProjectRoundTrip) {
    auto clip = fullClip(movie);
    prefs.mWidth = 1024, prefs.mHeight = 576, prefs.mFps = 23.98f;
    MRTracksArray tracks{MRTrack::initWithType(1), MRTrack::initWithType(2)};
    tracks[0]->setRefID(11);
    tracks[1]->setRefID(12);
    tracks[0]->addClip(clip, true);
    clip->setTrackRefID(8);  // as stored, whatever track held it last
    const std::string file = project + "/data";
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));

    prefs = MRPlainPrefs();
    prefs.mProjectPath = project;
    prefs.mVersion = 2.5;
    MRClip::resetRefIDs();
    MRTrack::resetRefIDs();
    auto back = MRProjectArchive::readProjectFile(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0]->refID(), 11u);
    EXPECT_EQ((*back)[1]->type(), 2);
    ASSERT_EQ((*back)[0]->clipCount(), 1);
    expectSameClip(*clip, *(*back)[0]->clipAtIndex(0));
    // A video track's buffers are made at the stored size.
    EXPECT_EQ((*back)[0]->PBufferSize().width, 1024.0f);
    EXPECT_EQ((*back)[0]->PBufferSize().height, 576.0f);
    EXPECT_FALSE((*back)[1]->PBuffer());
    EXPECT_GT(MRTrack::nextRefID(), 12u);
    EXPECT_EQ(prefs.mWidth, 1024);
    EXPECT_EQ(prefs.mHeight, 576);
    EXPECT_EQ(prefs.mFps, 23.98f);
    EXPECT_EQ(prefs.mVersion, double(3.24f));
    // Every id read is registered: the next one is above them all.
    EXPECT_GT(MRClip::nextRefID(), clip->refID());
    EXPECT_FALSE(MRProjectArchive::readProjectFile(project + "/missing"));
}

// Opening a project opens its clips' movies side by side: each clip still gets a movie of its
// own (two clips of one file never share one), from the file its record names, its transition's
// second movie too, and a clip whose file is gone none.
TEST_F(ProjectArchive, EveryClipOfAProjectGetsAMovieOfItsOwnFromItsFile) {
    const std::string other = project + "/src/other.mov", gone = project + "/src/gone.mov";
    ASSERT_TRUE(fixtures::writeColourMovie(other, 12));
    ASSERT_TRUE(fixtures::writeColourMovie(gone, 12));
    MRTracksArray tracks{MRTrack::initWithType(1), MRTrack::initWithType(1)};
    const std::string files[] = {movie, other, movie, gone, other, movie};
    for (int i = 0; i < 6; ++i) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(files[i]));
        clip->setStartPt(10.0 * i);
        clip->setInPt(0);
        clip->setOutPt(0.4);
        tracks[i % 2]->addClip(clip, true);
    }
    auto a = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    auto b = MRClip::initWithMovie(MRMovie::initWithPath(other));
    auto transition = MRClip::initAsTransitionWithSrcAPath(*a, *b);
    transition->setStartPt(100);
    tracks[0]->addClip(transition, true);
    const std::string file = project + "/data";
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
    fs::remove(gone);

    auto back = MRProjectArchive::readProjectFile(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    std::vector<const MRMovie*> movies;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto& clip = (*back)[i % 2]->clipAtIndex(i / 2);
        ASSERT_TRUE(clip);
        if (files[i] == gone) {
            EXPECT_FALSE(clip->movie());
            continue;
        }
        ASSERT_TRUE(clip->movie());
        EXPECT_EQ(clip->movie()->path(), files[i]);
        EXPECT_GT(clip->movie()->movieWidth(), 0u);
        movies.push_back(clip->movie().get());
    }
    const auto& read = (*back)[0]->clipAtIndex(3);
    ASSERT_TRUE(read && read->movie() && read->auxMovie());
    EXPECT_EQ(read->movie()->path(), other);
    EXPECT_EQ(read->auxMovie()->path(), movie);
    movies.push_back(read->movie().get());
    movies.push_back(read->auxMovie().get());
    std::sort(movies.begin(), movies.end());
    EXPECT_EQ(std::adjacent_find(movies.begin(), movies.end()), movies.end());
}

TEST_F(ProjectArchive, OneClipArchiveAfterAnOldProjectIsReadAsCurrent) {
    auto clip = fullClip(movie);
    const auto bytes = MRProjectArchive::archiveClip(*clip);
    prefs.mVersion = 2.5;  // a 2.5 project was opened last
    auto copy = MRProjectArchive::unarchiveClip(bytes);
    ASSERT_TRUE(copy);
    expectSameClip(*clip, *copy);
    EXPECT_EQ(prefs.mVersion, double(3.24f));
}

TEST_F(ProjectArchive, FailedReadChangesNothing) {
    hand::Track track;
    hand::Clip title;
    title.kindWord = 3;
    title.titleFlag = true;
    title.moviePath = project + "/tl/title.tiff";
    title.refID = 5000;
    track.clips = {title};
    track.width = 800;
    std::vector<uint8_t> bytes = hand::project({track}, 3.24f);
    bytes.pop_back();  // the root array is never closed

    prefs.mVersion = 2.7;
    MRClip::resetRefIDs();
    mirelo::LogCapture log;
    EXPECT_FALSE(MRProjectArchive::unarchiveTracks(bytes));
    EXPECT_EQ(prefs.mVersion, 2.7);
    EXPECT_EQ(prefs.mWidth, 640);
    EXPECT_EQ(MRClip::nextRefID(), 1u);  // nothing registered, no clip made
    EXPECT_TRUE(titles.calls.empty());
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_TRUE(log.contains("archive: the project could not be read"));
}

TEST_F(ProjectArchive, TitlesAreRenderedAgainOnlyInsideTheProject) {
    const std::string inside = project + "/tl/title.tiff";
    const std::string outside = dir.path().toStdString() + "/elsewhere/title.tiff";
    ASSERT_TRUE(fixtures::writeTiff(inside, 16, 8));
    fs::create_directories(fs::path(outside).parent_path());
    ASSERT_TRUE(fixtures::writeTiff(outside, 16, 8));
    struct Case {
        uint32_t kind;
        float version;
        std::string picture;
        bool rendered;
    } cases[] = {
        {3, 2.6f, inside, true},
        {2, 2.6f, inside, false},   // a still, not a title
        {3, 2.53f, inside, false},  // too old
        // Stored outside the project: rebased into tl/, which holds the picture, so rendered
        // there; a picture only found at its stored path is never written to.
        {3, 2.6f, "/gone/tl/title.tiff", true},
    };
    for (const Case& c : cases) {
        titles.calls.clear();
        hand::Track t;
        hand::Clip h;
        h.kindWord = c.kind;
        h.titleFlag = true;
        h.moviePath = c.picture;
        t.clips = {h};
        auto back = MRProjectArchive::unarchiveTracks(hand::project({t}, c.version));
        ASSERT_TRUE(back);
        if (!c.rendered) {
            EXPECT_TRUE(titles.calls.empty()) << c.kind << " " << c.version;
            continue;
        }
        const std::vector<std::string> expected{"open " + project + "/tl/title.rtfd 200x100",
                                                "save path " + inside, "save", "image",
                                                "save path "};
        EXPECT_EQ(titles.calls, expected);
        const auto clip = (*back)[0]->clipAtIndex(0);
        EXPECT_EQ(clip->size(), (_MRSize{30, 20}));  // reloaded from the editor's picture
    }

    // Only the stored path exists, outside the project: no rendering.
    titles.calls.clear();
    fs::remove(inside);
    hand::Track t;
    hand::Clip h;
    h.kindWord = 3;
    h.titleFlag = true;
    h.moviePath = outside;
    t.clips = {h};
    ASSERT_TRUE(MRProjectArchive::unarchiveTracks(hand::project({t}, 3.24f)));
    EXPECT_TRUE(titles.calls.empty());
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ProjectArchive, ThumbnailsFromStoredPicturesElseMadeAgain) {
    const std::string tiff = dir.path().toStdString() + "/thumb.tiff";
    ASSERT_TRUE(fixtures::writeTiff(tiff, 60, 45));
    hand::Clip h;
    h.moviePath = movie;
    h.thumbnail2Tiff = fileBytes(tiff);
    hand::Stream s;
    h.write(s, 3.24f);
    auto clip = MRProjectArchive::unarchiveClip(s.bytes);
    ASSERT_TRUE(clip);
    const QImage placeholder = MRNamedImage("MissingThn");
    const QImage second = clip->thumbnail2();
    ASSERT_EQ(second.size(), QSize(60, 45));
    EXPECT_EQ(QColor(second.pixel(10, 20)).red(), 80);  // the stored gradient
    EXPECT_EQ(QColor(second.pixel(10, 20)).green(), 160);
    EXPECT_EQ(clip->thumbnail1().convertToFormat(placeholder.format()), placeholder);

    // The clip left with a placeholder gets thumbnails made from its movie.
    MRClip::waitForThumbnailWorkers();
    QCoreApplication::processEvents();
    EXPECT_NE(clip->thumbnail1().convertToFormat(placeholder.format()), placeholder);
}

TEST_F(ProjectArchive, ModelsAreLookedForByName) {
    std::vector<std::string> opened;
    MRClip::setModelFactory([&](const std::string& path) -> std::shared_ptr<MR3DModel> {
        opened.push_back(path);
        auto token = std::make_shared<int>(1);
        return std::shared_ptr<MR3DModel>(token, reinterpret_cast<MR3DModel*>(token.get()));
    });
    const std::string library = mirelo::paths::applicationSupport() + "/3D Models";
    fs::create_directories(library);
    std::ofstream(library + "/cube.obj") << "o cube\n";
    const std::string direct = dir.path().toStdString() + "/direct.obj";
    std::ofstream(direct) << "o direct\n";

    struct Case {
        std::string stored, opened;
        bool logged;
    } cases[] = {
        {direct, direct, false},
        {"/old/models/cube.obj", library + "/cube.obj", false},
        {"/old/models/none.obj", "", false},  // kept as stored, no model
        {"", "", true},
    };
    for (const Case& c : cases) {
        opened.clear();
        hand::Clip h;
        h.modelPath = c.stored;
        hand::Stream s;
        h.write(s, 3.24f);
        mirelo::LogCapture log;
        auto clip = MRProjectArchive::unarchiveClip(s.bytes);
        ASSERT_TRUE(clip);
        EXPECT_EQ(bool(clip->model()), !c.opened.empty()) << c.stored;
        EXPECT_EQ(clip->modelPath(), c.opened.empty() ? c.stored : c.opened);
        EXPECT_EQ(log.contains("[modelPath isEqualToString:@] || modelPath == nil"), c.logged);
    }
    MRClip::setModelFactory(nullptr);
}

TEST_F(ProjectArchive, PresetsAreReadAsCurrent) {
    auto k = std::make_shared<MRKeyframe>();
    k->setCrop({1, 2, 3, 4});
    k->setScale3DModel(55);
    k->setTime(9.5);
    const std::string file = dir.path().toStdString() + "/preset";
    ASSERT_TRUE(MRProjectArchive::writeKeyframesFile({k}, file));
    prefs.mVersion = 2.5;  // gates would drop the crop and the scale
    auto back = MRProjectArchive::readKeyframesFile(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(prefs.mVersion, 2.5);  // the open project's version stays
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0]->crop(), (_MRCrop{1, 2, 3, 4}));
    EXPECT_EQ((*back)[0]->scale3DModel(), 55);
    EXPECT_EQ((*back)[0]->time(), 9.5);
    EXPECT_FALSE(MRProjectArchive::unarchiveKeyframes(
        MRProjectArchive::archiveClip(*MRClip::initWithMovie(MRMovie::initWithPath(movie)))));
}

}  // namespace

namespace {

// Clips of a project saved and opened again, with their tracks.
MRTracksArray saveAndOpen(const MRTracksArray& tracks, const std::string& file) {
    EXPECT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
    auto back = MRProjectArchive::readProjectFile(file);
    EXPECT_TRUE(back);
    return back ? *back : MRTracksArray{};
}

TEST_F(ProjectArchive, EveryClipKeepsItsOwnLayerSwitches) {
    auto first = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    auto second = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    auto child = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    first->composition() = {{"V1", true}, {"V2", false}};
    second->composition() = {{"V3", true}, {"V4", false}};
    child->composition() = {{"V5", false}, {"V6", true}, {"V7", true}};
    second->useAsContainerClip();
    second->insertChildClip(child, 0);
    second->setStartPt(10.0);
    MRTracksArray tracks{MRTrack::initWithType(1)};
    tracks[0]->addClip(first, true);
    tracks[0]->addClip(second, true);

    const MRTracksArray back = saveAndOpen(tracks, project + "/data");
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0]->clipCount(), 2);
    EXPECT_EQ(back[0]->clipAtIndex(0)->composition(), first->composition());
    EXPECT_EQ(back[0]->clipAtIndex(1)->composition(), second->composition());
    ASSERT_EQ(back[0]->clipAtIndex(1)->childClipCount(), 1);
    EXPECT_EQ(back[0]->clipAtIndex(1)->childClipAtIndex(0)->composition(), child->composition());
}

TEST_F(ProjectArchive, KeyColourComponentsComeBackExactly) {
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(movie));
    const std::array<float, 4> key{0.3f, 0.123456789f, 1.0f / 3.0f, 0.7f};
    clip->setKeyingRGBA(key);
    auto copy = MRProjectArchive::unarchiveClip(MRProjectArchive::archiveClip(*clip));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->keyingRGBA(), key);
    // Twice through the archive changes nothing either.
    auto again = MRProjectArchive::unarchiveClip(MRProjectArchive::archiveClip(*copy));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keyingRGBA(), key);
}

// A project whose media is missing when it is opened is saved with every stored path: the same
// bytes as before, and the media is found again once it is back.
TEST_F(ProjectArchive, SaveAfterOpeningWithMissingMediaKeepsEveryPath) {
    const std::string aux = project + "/src/aux.mov";
    const std::string mask = project + "/mk/mask.tiff";
    const std::string model = project + "/src/cube.obj";
    ASSERT_TRUE(fixtures::writeColourMovie(aux, 12));
    ASSERT_TRUE(fixtures::writeTiff(mask, 16, 8));
    std::ofstream(model) << "o cube\n";
    MRClip::setModelFactory([](const std::string&) -> std::shared_ptr<MR3DModel> {
        auto token = std::make_shared<int>(1);
        return std::shared_ptr<MR3DModel>(token, reinterpret_cast<MR3DModel*>(token.get()));
    });

    // The auxiliary movie of a clip is the outgoing one of a transition: a one-clip archive
    // with it set is the way a stored project carries it.
    hand::Clip h;
    h.moviePath = movie;
    h.auxMoviePath = aux;
    h.maskPath = mask;
    h.modelPath = model;
    hand::Stream s;
    h.write(s, 3.24f);
    auto clip = MRProjectArchive::unarchiveClip(s.bytes);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->movie() && clip->auxMovie() && clip->model());
    MRTracksArray tracks{MRTrack::initWithType(1)};
    tracks[0]->addClip(clip, true);
    const std::string file = project + "/data";
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
    const std::vector<uint8_t> saved = fileBytes(file);

    // Media gone and no model reader registered.
    const std::string hidden = dir.path().toStdString() + "/hidden";
    fs::create_directories(hidden);
    for (const std::string& path : {movie, aux, mask, model})
        fs::rename(path, hidden + "/" + fs::path(path).filename().string());
    MRClip::setModelFactory(nullptr);
    auto opened = MRProjectArchive::readProjectFile(file);
    ASSERT_TRUE(opened);
    const auto missing = (*opened)[0]->clipAtIndex(0);
    EXPECT_FALSE(missing->movie());
    EXPECT_FALSE(missing->auxMovie());
    EXPECT_FALSE(missing->model());
    EXPECT_EQ(missing->missingMoviePath(), movie);
    EXPECT_EQ(missing->missingAuxMoviePath(), aux);
    EXPECT_EQ(missing->maskImagePath(), mask);
    EXPECT_EQ(missing->modelPath(), model);
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(*opened, file));
    EXPECT_EQ(fileBytes(file), saved);

    // Back in place: the next open finds the movies again.
    for (const std::string& path : {movie, aux, mask, model})
        fs::rename(hidden + "/" + fs::path(path).filename().string(), path);
    auto found = MRProjectArchive::readProjectFile(file);
    ASSERT_TRUE(found);
    const auto again = (*found)[0]->clipAtIndex(0);
    ASSERT_TRUE(again->movie());
    EXPECT_EQ(again->movie()->path(), movie);
    ASSERT_TRUE(again->auxMovie());
    EXPECT_EQ(again->auxMovie()->path(), aux);
    EXPECT_TRUE(again->missingMoviePath().empty());
}

// A file asking for a 30,000 x 30,000 mesh opens with the counts held to the inspector's
// 64, on the clip and on its keyframes.
TEST_F(ProjectArchive, StoredSubdivisionIsHeldToItsBound) {
    MRClipRecord r;
    r.moviePath = movie;
    r.subEnabled = 1;
    r.subRows = r.subCols = 30000;
    auto k = std::make_shared<MRKeyframeRecord>();
    k->subRows = 0xFFFFFFFFu;
    k->subCols = 7;
    r.keyframes = {k};
    auto clip = MRProjectArchive::unarchiveClip(MREncodeClipRecord(r));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->subdivide(), (_MRSubdivide{1, 64, 64, 50}));
    ASSERT_EQ(clip->keyframeCount(), 1u);
    EXPECT_EQ(clip->keyframeAtIndex(0)->subdivide(), (_MRSubdivide{0, 64, 7, 50}));
}

}  // namespace

// The colour of a movie's frame at `seconds`, through the decoder playback uses; black when
// nothing can be drawn.
uint32_t frameColour(MRMovie& movie, double seconds) {
    std::vector<uint8_t> bytes(64 * 48 * 4, 0);
    mirelo::media::FrameBuffer buffer{bytes.data(), 64, 48, 64 * 4,
                                      mirelo::media::PixelFormat::ARGB};
    const int64_t at = int64_t(seconds * movie.QTMovie().timeScale());
    if (movie.decoder().drawFrame(at, buffer, {0, 0, 64, 48}) != mirelo::media::MediaError::None)
        return 0;
    const uint8_t* p = &bytes[(24 * 64 + 32) * 4];
    return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A clip whose media is missing when its project opens (a drive not mounted, a file moved away)
// keeps naming its own file through a save, shows no picture of another file meanwhile, and
// plays again once the media is back.
TEST_F(ProjectArchive, AMovieMissingAtOpenKeepsItsPathThroughASaveAndPlaysOnceBack) {
    const std::string drive = dir.path().toStdString() + "/drive";
    const std::string away = dir.path().toStdString() + "/away";
    fs::create_directories(drive);
    fs::create_directories(away);
    ASSERT_TRUE(fixtures::writeColourMovie(drive + "/long.mov", 30));
    {
        // What the browser makes of an imported movie: a reference movie in "src".
        mirelo::media::Movie source, reference(mirelo::media::Movie::kDefaultTimeScale);
        ASSERT_EQ(mirelo::media::Movie::open(drive + "/long.mov", source),
                  mirelo::media::MediaError::None);
        ASSERT_EQ(reference.insertMovie(source, 0), mirelo::media::MediaError::None);
        ASSERT_EQ(reference.writeReference(project + "/src/long.mov"),
                  mirelo::media::MediaError::None);
    }
    ASSERT_TRUE(fixtures::writeColourMovie(drive + "/linked.mov", 30));
    fs::create_symlink(drive + "/linked.mov", project + "/src/linked.mov");

    struct Case {
        const char* what;
        std::string clipFile;  // what the clip opens, in "src"
        std::string hidden;    // what goes away while the project is closed
    };
    const Case cases[] = {
        {"the media of a reference movie are on a drive not mounted", project + "/src/long.mov",
         drive + "/long.mov"},
        {"the file in src was moved away", movie, movie},
        {"the target of a link in src was moved away", project + "/src/linked.mov",
         drive + "/linked.mov"},
    };
    const std::string file = project + "/data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = MRMovie::initWithPath(c.clipFile);
        ASSERT_TRUE(opened);
        const uint32_t colour = frameColour(*opened, 0.55);
        ASSERT_NE(colour, 0u);
        MRTracksArray tracks{MRTrack::initWithType(1)};
        tracks[0]->addClip(MRClip::initWithMovie(opened), true);
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
        const std::vector<uint8_t> saved = fileBytes(file);

        // Opened and saved while the media is away: nothing of another file is shown, and
        // the archive still names the clip's own file.
        const std::string kept = away + "/" + fs::path(c.hidden).filename().string();
        fs::rename(c.hidden, kept);
        auto missing = MRProjectArchive::readProjectFile(file, project);
        ASSERT_TRUE(missing);
        const auto absent = (*missing)[0]->clipAtIndex(0);
        if (absent->movie()) {
            EXPECT_TRUE(absent->movie()->isPlaceholder());
            EXPECT_FALSE(absent->movie()->QTMovie().hasPicture());
        }
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(*missing, file));
        EXPECT_EQ(fileBytes(file), saved);

        // Back: the next open plays the clip's own pictures.
        fs::rename(kept, c.hidden);
        auto back = MRProjectArchive::readProjectFile(file, project);
        ASSERT_TRUE(back);
        const auto found = (*back)[0]->clipAtIndex(0);
        ASSERT_TRUE(found->movie());
        EXPECT_EQ(found->movie()->path(), c.clipFile);
        EXPECT_EQ(frameColour(*found->movie(), 0.55), colour);
    }
}

// A clip whose reference movie in "src" lost its media keeps its place and length on its track,
// with or without in and out points, shows nothing of the media, and takes part in the track's
// overlap test, so nothing new lands where it stands; once the media are back it plays again.
TEST_F(ProjectArchive, AnOfflineClipKeepsItsPlaceAndLength) {
    const std::string drive = dir.path().toStdString() + "/drive";
    fs::create_directories(drive);
    const std::string media = drive + "/long.mov", reference = project + "/src/long.mov";
    ASSERT_TRUE(fixtures::writeColourMovie(media, 85));  // 8.5 s: a clip takes 8 whole seconds
    {
        mirelo::media::Movie source, made(mirelo::media::Movie::kDefaultTimeScale);
        ASSERT_EQ(mirelo::media::Movie::open(media, source), mirelo::media::MediaError::None);
        ASSERT_EQ(made.insertMovie(source, 0), mirelo::media::MediaError::None);
        ASSERT_EQ(made.writeReference(reference), mirelo::media::MediaError::None);
    }
    struct Case {
        const char* what;
        double in, out, rate;
        double duration;
    };
    const Case cases[] = {
        {"the whole movie", -1, -1, 1.0, 8.0},
        {"the whole movie at twice the rate", -1, -1, 2.0, 4.0},
        {"from 1 s to 4 s", 1.0, 4.0, 1.0, 3.0},
    };
    const std::string file = project + "/data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(reference));
        clip->setStartPt(2.0);
        clip->setInPt(c.in);
        clip->setOutPt(c.out);
        clip->setRate(c.rate);
        ASSERT_DOUBLE_EQ(clip->duration(), c.duration);
        MRTracksArray tracks{MRTrack::initWithType(1)};
        tracks[0]->addClip(clip, true);
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
        const std::vector<uint8_t> saved = fileBytes(file);

        fs::rename(media, drive + "/away.mov");
        auto opened = MRProjectArchive::readProjectFile(file, project);
        fs::rename(drive + "/away.mov", media);
        ASSERT_TRUE(opened);
        const auto offline = (*opened)[0]->clipAtIndex(0);
        ASSERT_TRUE(offline->movie());
        EXPECT_TRUE(offline->movie()->isPlaceholder());
        EXPECT_FALSE(offline->movie()->QTMovie().hasPicture());
        EXPECT_FALSE(offline->movie()->QTMovie().hasSound());
        EXPECT_EQ(offline->startPt(), 2.0);
        EXPECT_DOUBLE_EQ(offline->duration(), c.duration);
        // Nothing new fits over it, right after it does.
        for (double start : {2.0, 3.0, 2.0 + c.duration - 0.5}) {
            auto dropped = fixtures::spanClip(start, start + 1.0);
            EXPECT_FALSE((*opened)[0]->addClip(dropped)) << start;
        }
        EXPECT_TRUE((*opened)[0]->addClip(fixtures::spanClip(2.0 + c.duration, 3.0 + c.duration)));
        // Saved meanwhile, the clip names its own file as before.
        (*opened)[0]->removeClipAtIndex(1);
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(*opened, file));
        EXPECT_EQ(fileBytes(file), saved);

        auto back = MRProjectArchive::readProjectFile(file, project);
        ASSERT_TRUE(back);
        const auto found = (*back)[0]->clipAtIndex(0);
        ASSERT_TRUE(found->movie());
        EXPECT_FALSE(found->movie()->isPlaceholder());
        EXPECT_DOUBLE_EQ(found->duration(), c.duration);
    }
}

// A stored rate outside the valid ones (0, NaN, tiny, huge) plays at 1 both in the clip's
// length and in the media time it shows; a stored hue keeps its meaning up to a whole turn
// either way, on the clip and on its keyframes, and is saved back as read.
TEST_F(ProjectArchive, StoredRatesAndHuesAreHeldOnceForEveryUse) {
    struct Case {
        double storedRate, rate;
        int32_t storedHue, hue;
    };
    const Case cases[] = {
        {0.0, 1.0, 314, 314},   {std::nan(""), 1.0, -314, -314}, {1e-9, 1.0, 628, 628},
        {1e9, 1.0, -628, -628}, {-0.05, 1.0, 700, 628},          {2.5, 2.5, -100000, -628},
        {-3.0, -3.0, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedRate) + ", hue " + std::to_string(c.storedHue));
        MRClipRecord r;
        r.moviePath = movie;
        r.kind = MRClipTypeVideo;
        r.startPt = std::bit_cast<uint64_t>(4.0);
        r.inPt = r.outPt = std::bit_cast<uint64_t>(-1.0);
        r.rate = std::bit_cast<uint64_t>(c.storedRate);
        r.filters[0] = c.storedHue;
        auto k = std::make_shared<MRKeyframeRecord>();
        k->filters[0] = c.storedHue;
        r.keyframes = {k};
        auto clip = MRProjectArchive::unarchiveClip(MREncodeClipRecord(r));
        ASSERT_TRUE(clip);
        // The movie lasts 2 whole seconds: the length and the media time go by the same rate,
        // before anything asked for the rate.
        EXPECT_DOUBLE_EQ(clip->mediaTime(4.5) - clip->mediaTime(4.0), 0.5 * std::fabs(c.rate));
        EXPECT_DOUBLE_EQ(clip->duration(), 2.0 / std::fabs(c.rate));
        EXPECT_EQ(clip->rate(), c.rate);
        EXPECT_EQ(clip->filters().hue, c.hue);
        ASSERT_EQ(clip->keyframeCount(), 1u);
        EXPECT_EQ(clip->keyframeAtIndex(0)->filters().hue, c.hue);

        // Saved and read again: the same values.
        MRTracksArray tracks{MRTrack::initWithType(1)};
        tracks[0]->addClip(clip, true);
        const std::string file = project + "/data";
        ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, file));
        auto again = MRProjectArchive::readProjectFile(file, project);
        ASSERT_TRUE(again);
        const auto read = (*again)[0]->clipAtIndex(0);
        EXPECT_EQ(read->rate(), c.rate);
        EXPECT_EQ(read->filters().hue, c.hue);
        EXPECT_EQ(read->keyframeAtIndex(0)->filters().hue, c.hue);
    }
}
