/*
 * Checks clips, the pixel buffers behind stills and titles, and the stock thumbnail pictures by
 * setting values and reading back what was stored. Clips start from one helper that makes them
 * without a movie, so durations and end points come from known numbers and not from media. Changes
 * are followed in two ways: through getters, and through observers on the default notification
 * center. The reference id counter, the model factory and the preferences are set through static
 * calls and outlive a single test. Tests that install a factory or preferences therefore clear
 * them again before their locals go away.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "model/MRNamedImages.h"
#include "model/MRServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// Makes a clip with no movie. The scripted interaction has no answers queued and is in scope while
// init() runs, so the open panel counts as cancelled. The scope ends only after the return value
// has been made, and the clip then lives on without it.
std::shared_ptr<MRClip> bareClip() {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    return MRClip::init();
}

// Counts one notification name and remembers the clip's recorded end at each post.
struct DurationWatcher {
    // The callback captures this, so a watcher has to stay at one address for as long as it
    // observes; a copy's callback would still write into the first object. endsAtPost is declared
    // before observation so that the vector exists when the callback is registered and is
    // destroyed after the observation.
    explicit DurationWatcher(const MRClip* clip)
        : observation(mirelo::NotificationCenter::defaultCenter().observe(
              "ClipDurationChangedNotif", clip, [this, clip](const mirelo::Notification&) {
                  endsAtPost.push_back(clip->endPtBeforeDurationChange());
              })) {}
    std::vector<double> endsAtPost;
    mirelo::Observation observation;
};

}  // namespace

TEST(Clip, DefaultsOfANewClip) {
    auto clip = bareClip();
    EXPECT_GT(clip->refID(), 0u);
    EXPECT_EQ(clip->movie(), nullptr);  // the open panel was cancelled
    EXPECT_EQ(clip->type(), MRClipTypeUndefined);
    // Later tests build on this start of 2.0: an end point of 5.5, for example, is 2.0 plus a
    // duration of 3.5.
    EXPECT_EQ(clip->startPt(), 2.0);
    EXPECT_EQ(clip->oldDuration(), 0.0);
    EXPECT_EQ(clip->inPt(), -1.0);
    EXPECT_EQ(clip->outPt(), -1.0);
    EXPECT_EQ(clip->fourCorners(), (_MR4Corners{0, 0, 0, 0}));
    EXPECT_EQ(clip->position(), (_MRPosition{0, 0, 0}));
    EXPECT_EQ(clip->size(), (_MRSize{0, 0}));
    EXPECT_EQ(clip->rotation(), (_MRRotation{0, 0, 0}));
    EXPECT_EQ(clip->opacity(), 1.0f);
    EXPECT_FALSE(clip->isMotionEnabled());
    EXPECT_EQ(clip->keyframeCount(), 0u);
    EXPECT_EQ(clip->transition(), (_MRTransition{0, 0}));
    EXPECT_EQ(clip->auxMovie(), nullptr);
    EXPECT_EQ(clip->maskImagePath(), "");
    EXPECT_TRUE(clip->maskThumbnail().isNull());
    EXPECT_EQ(clip->filters(), (_MRFilters{0, 100, 0, 100, 0}));
    EXPECT_EQ(clip->thumbnail1(), MRNamedImage("MissingThn"));
    EXPECT_EQ(clip->thumbnail2(), MRNamedImage("MissingThn"));
    EXPECT_EQ(clip->thumbnail1().size(), QSize(60, 45));
    EXPECT_TRUE(clip->stillImage().isNull());
    EXPECT_EQ(clip->stillImageDuration(), 2.0);
    EXPECT_EQ(clip->rate(), 1.0);
    // The stored volume and the effective one are separate values: 100 is kept even while volume()
    // answers 0 for a clip of this kind.
    EXPECT_EQ(clip->storedVolume(), 100);
    EXPECT_EQ(clip->volume(), 0);  // not a sound clip
    EXPECT_EQ(clip->crop(), (_MRCrop{0, 0, 0, 0}));
    EXPECT_FALSE(clip->isKeyingEnabled());
    EXPECT_EQ(clip->keyingColor(), QColor(0, 0, 255));
    EXPECT_EQ(clip->keyingTolerance(), 5u);
    EXPECT_EQ(clip->subdivide(), (_MRSubdivide{0, 3, 3, 50}));
    EXPECT_EQ(clip->PBuffer(), nullptr);
    EXPECT_EQ(clip->PBufferSize(), (_MRFloatSize{0, 0}));
    EXPECT_FALSE(clip->isTitleEditorInUse());
    EXPECT_EQ(clip->titleSize(), (_MRFloatSize{0, 0}));
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_FALSE(clip->playbackPrepared());
    EXPECT_EQ(clip->titleLetterRectCount(), 0);
    EXPECT_EQ(clip->titleEffect(), 0u);
    EXPECT_EQ(clip->titleEffectState(), 50u);
    EXPECT_FALSE(clip->depthTestDisabled());
    EXPECT_EQ(clip->maskOffset(), 0u);
    EXPECT_EQ(clip->specialEffect(), 0u);
    EXPECT_FALSE(clip->isContainerClip());
    EXPECT_EQ(clip->childClipCount(), 0);
    EXPECT_EQ(clip->selectedChildClipIndex(), 0u);
    EXPECT_TRUE(clip->clipNotInTrack());
    EXPECT_EQ(clip->model(), nullptr);
    EXPECT_EQ(clip->scale3DModel(), 100);
    EXPECT_FALSE(clip->altCoordSys());
    EXPECT_FALSE(clip->isSelected());
    EXPECT_FALSE(clip->locked());
    EXPECT_EQ(clip->endPtBeforeDurationChange(), 0.0);
    EXPECT_EQ(clip->trackRefID(), 0u);
    EXPECT_EQ(clip->inTrackOfType(), 0);
    // Ten entries with V1 to V10 each found leave no room for another key. The size is asserted
    // first because at() throws on a key that is not there.
    ASSERT_EQ(clip->composition().size(), 10u);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(clip->composition().at("V" + std::to_string(i)), false);
}

TEST(Clip, WithoutMediaDurationIsZero) {
    auto clip = bareClip();
    clip->setType(MRClipTypeVideo);
    EXPECT_EQ(clip->duration(), 0.0);
    EXPECT_EQ(clip->endPt(), 2.0);
}

// In and out points 8 s apart and a rate of 2 must not affect these kinds: the duration stays at
// the default of 2.0 until the still duration itself is set. The end then follows as 2.0 + 3.5 =
// 5.5.
TEST(Clip, StillKindsLastTheirStillDuration) {
    const int16_t kinds[] = {MRClipTypeStill, MRClipTypeBigStill, MRClipTypeComposition};
    for (int16_t kind : kinds) {
        auto clip = bareClip();
        clip->setType(kind);
        clip->setInPt(1.0);
        clip->setOutPt(9.0);
        clip->setRate(2.0);
        EXPECT_EQ(clip->duration(), 2.0) << kind;
        clip->setStillImageDurationF(3.5);
        EXPECT_EQ(clip->duration(), 3.5) << kind;
        EXPECT_EQ(clip->endPt(), 5.5) << kind;
    }
}

// A rate is taken when its magnitude lies from 0.1 to 10, both bounds included, with either sign.
// Every case starts on a new clip, whose rate is 1.0, so a stored 1.0 marks a value that was not
// taken. NAN has its own case because every ordered comparison with it is false, so a check
// written as "too small or too large" would let it through.
TEST(Clip, RateCheck) {
    struct Case {
        double set;
        double stored;
    };
    const Case cases[] = {{0.05, 1.0},  {0.0, 1.0}, {10.5, 1.0}, {-11, 1.0},
                          {10, 10},     {-10, -10}, {0.1, 0.1},  {-0.1, -0.1},
                          {-0.05, 1.0}, {2, 2},     {NAN, 1.0},  {INFINITY, 1.0}};
    for (const Case& c : cases) {
        auto clip = bareClip();
        DurationWatcher watcher(clip.get());
        clip->setRate(c.set);
        EXPECT_EQ(clip->rate(), c.stored) << c.set;
        // A refused rate posts too, and exactly once, so observers cannot take a post as proof
        // that the rate changed.
        EXPECT_EQ(watcher.endsAtPost.size(), 1u) << c.set;
    }
}

// The two setters treat bad input differently. An opacity outside 0 to 1 is dropped and the
// previous value stays, here 0.4. A crop is taken with each side limited to 0 to 100 on its own,
// so {-5, 120, 50, 0} becomes {0, 100, 50, 0}.
TEST(Clip, OpacityAndCropChecks) {
    auto clip = bareClip();
    clip->setOpacity(0.4f);
    clip->setOpacity(1.5f);
    EXPECT_EQ(clip->opacity(), 0.4f);
    clip->setOpacity(-0.01f);
    EXPECT_EQ(clip->opacity(), 0.4f);
    clip->setOpacity(1.0f);
    EXPECT_EQ(clip->opacity(), 1.0f);

    struct Case {
        _MRCrop set, stored;
    };
    const Case cases[] = {
        {{-5, 120, 50, 0}, {0, 100, 50, 0}},
        {{0, 100, 100.5f, -0.5f}, {0, 100, 100, 0}},
        {{12.25f, 33, 1, 99}, {12.25f, 33, 1, 99}},
    };
    for (const Case& c : cases) {
        clip->setCrop(c.set);
        EXPECT_EQ(clip->crop(), c.stored);
    }
}

TEST(Clip, OneDurationNotificationPerSetterWithTheOldEnd) {
    auto clip = bareClip();
    clip->setType(MRClipTypeBigStill);  // duration = still duration, known without media
    // Created after setType(), so the list holds nothing but posts from the setters below.
    DurationWatcher watcher(clip.get());
    clip->setStillImageDuration(5.0);  // end was 2 + 2
    clip->setStillImageDuration(5.0);  // unchanged: still posts, end now 2 + 5
    clip->setInPt(1.0);
    clip->setInPt(1.0);
    clip->setOutPt(3.0);
    clip->setRate(2.0);
    clip->setStillImageDurationF(1.0);  // no notification
    clip->setStartPt(10.0);             // no notification
    // Six posting setters give six entries. The first sees the end before the change, 2 + 2 = 4.
    // The other five see 2 + 5 = 7, because in point, out point and rate do not alter the length
    // of a still. The two silent setters add no entry.
    EXPECT_EQ(watcher.endsAtPost, (std::vector<double>{4.0, 7.0, 7.0, 7.0, 7.0, 7.0}));
    // The silent setters have meanwhile moved the end to 10 + 1 = 11, and the next post is where
    // that shows up as the old end.
    clip->setRate(0.5);
    EXPECT_EQ(watcher.endsAtPost.back(), 11.0);
}

TEST(Clip, StartPointMovesContainerChildren) {
    auto container = bareClip();
    container->setType(MRClipTypeBigStill);
    container->useAsContainerClip();
    auto a = bareClip(), b = bareClip();
    a->setStartPt(1.0);
    b->setStartPt(8.0);
    b->setKeyframeAtTime(9.0);
    container->insertChildClip(a, 0);
    container->insertChildClip(b, 1);
    // Children are put at the container's new start, not shifted by the distance it moved: it goes
    // from 2 to 5, yet the children at 1 and 8 both land on 5. The keyframe of b moves by its own
    // clip's shift, 5 - 8 = -3, so 9 becomes 6.
    container->setStartPt(5.0);
    EXPECT_EQ(a->startPt(), 5.0);
    EXPECT_EQ(b->startPt(), 5.0);
    EXPECT_EQ(b->keyframeAtIndex(0)->time(), 6.0);  // moved with its clip

    // Only a kind 3 container moves its children.
    auto other = bareClip();
    // No kind is set here, so it stays undefined. Being a container is not enough, and the child
    // keeps its default start of 2.0.
    other->useAsContainerClip();
    auto c = bareClip();
    other->insertChildClip(c, 0);
    other->setStartPt(9.0);
    EXPECT_EQ(c->startPt(), 2.0);
}

// An insert index may be at most the current count, and inserting at 0 pushes earlier children up,
// so b ends up before a. The null clip and the clip itself are offered at the valid index 0, which
// shows that they are refused for what they are and not for their position.
TEST(Clip, ChildClipIndexes) {
    auto clip = bareClip();
    auto a = bareClip(), b = bareClip();
    clip->insertChildClip(a, 1);  // beyond the count: nothing
    EXPECT_EQ(clip->childClipCount(), 0);
    clip->insertChildClip(a, 0);
    clip->insertChildClip(b, 0);
    clip->insertChildClip(nullptr, 0);
    clip->insertChildClip(clip, 0);  // never its own child
    ASSERT_EQ(clip->childClipCount(), 2);
    EXPECT_EQ(clip->childClipAtIndex(0), b);
    EXPECT_EQ(clip->childClipAtIndex(1), a);
    EXPECT_EQ(clip->childClipAtIndex(2), nullptr);
    EXPECT_EQ(clip->childClipAtIndex(-1), nullptr);
    clip->removeChildClipAtIndex(2);
    // As an unsigned number -1 is 4294967295, which has to count as beyond the last child and
    // remove nothing.
    clip->removeChildClipAtIndex(uint32_t(-1));
    EXPECT_EQ(clip->childClipCount(), 2);
    clip->removeChildClipAtIndex(0);
    EXPECT_EQ(clip->childClipAtIndex(0), a);
    // The selected index is stored as given, with no check against the child count, so the value
    // turns back into -1 when read as signed.
    clip->setSelectedChildClipIndex(uint32_t(-1));  // the pop-up's "none"
    EXPECT_EQ(int32_t(clip->selectedChildClipIndex()), -1);
}

// A loop would make any recursive walk down the children endless, so an insert is refused when the
// new child is the container itself or already holds it at some depth. With a > b > c, neither a
// nor b may go into c, and the counts stay at 1, 1 and 0.
TEST(Clip, NoContainerHoldsItselfAtAnyDepth) {
    auto a = bareClip(), b = bareClip(), c = bareClip(), other = bareClip();
    b->insertChildClip(c, 0);
    a->insertChildClip(b, 0);  // a > b > c
    c->insertChildClip(a, 0);  // its grandparent
    b->insertChildClip(a, 0);  // its parent
    c->insertChildClip(b, 0);
    c->insertChildClip(c, 0);
    EXPECT_EQ(a->childClipCount(), 1);
    EXPECT_EQ(b->childClipCount(), 1);
    EXPECT_EQ(c->childClipCount(), 0);
    // A clip that is no ancestor may be held twice, also beside one of its own kind.
    c->insertChildClip(other, 0);
    // Now a reaches the same clip twice, directly and through b and c. Sharing a child this way
    // makes no loop, so it is allowed.
    a->insertChildClip(other, 1);
    EXPECT_EQ(c->childClipCount(), 1);
    EXPECT_EQ(a->childClipCount(), 2);
    EXPECT_TRUE(a->containsClip(*other));
    EXPECT_FALSE(other->containsClip(*a));
}

// The two middle values are counts and are cut down to kMRMaxSubdivision, while 0 is left alone.
// 0xFFFFFFFF is tried because read as a signed number it would be -1 and slip under an upper
// bound. The last value is not limited.
TEST(Clip, SubdivisionIsHeldToItsBound) {
    auto clip = bareClip();
    struct Case {
        _MRSubdivide set, held;
    } cases[] = {
        {{1, 30000, 30000, 50}, {1, kMRMaxSubdivision, kMRMaxSubdivision, 50}},
        {{1, 0xFFFFFFFFu, 4, 7}, {1, kMRMaxSubdivision, 4, 7}},
        {{0, 256, 255, 0xFFFFFFFFu}, {0, 256, 255, 0xFFFFFFFFu}},  // the gap is not a count
        {{1, 0, 3, 50}, {1, 0, 3, 50}},
    };
    for (const Case& c : cases) {
        clip->setSubdivide(c.set);
        EXPECT_EQ(clip->subdivide(), c.held);
        // Keyframes carry a subdivision of their own, set through their own setter, so the same
        // limit has to hold there as well.
        MRKeyframe k;
        k.setSubdivide(c.set);
        EXPECT_EQ(k.subdivide(), c.held);
    }
}

// The list holds at most 199 rectangles. Of the 200 appended, numbered 0 to 199 by their first
// value, the last is dropped and index 198 is the final one. Reads outside the list give a zero
// rectangle, also at index 0 once it has been emptied, and appending then starts again at 0.
TEST(Clip, TitleLetterRectangles) {
    auto clip = bareClip();
    for (int i = 0; i < 200; ++i) clip->appendTitleLetterRect({float(i), 1, 2, 3});
    EXPECT_EQ(clip->titleLetterRectCount(), 199);
    EXPECT_EQ(clip->titleLetterRectAtIndex(198), (_MRRect{198, 1, 2, 3}));
    EXPECT_EQ(clip->titleLetterRectAtIndex(199), (_MRRect{}));
    EXPECT_EQ(clip->titleLetterRectAtIndex(-1), (_MRRect{}));
    clip->removeAllTitleLetterRects();
    EXPECT_EQ(clip->titleLetterRectCount(), 0);
    EXPECT_EQ(clip->titleLetterRectAtIndex(0), (_MRRect{}));
    clip->appendTitleLetterRect({5, 6, 7, 8});
    EXPECT_EQ(clip->titleLetterRectAtIndex(0), (_MRRect{5, 6, 7, 8}));
}

TEST(Clip, DisplayNamesOfKinds) {
    struct Case {
        int16_t kind;
        bool title, container;
        const char* expected;
    };
    const Case cases[] = {
        {MRClipTypeBigStill, true, false, "Title"},
        {MRClipTypeBigStill, false, true, ""},
        {MRClipTypeBigStill, true, true, ""},  // the container test comes first
        {MRClipTypeComposition, false, false, "Composition"},
        {MRClipTypeVideo, true, false, ""},  // no movie, no file name
    };
    // The title and container flags matter for the big still kind only in these cases: a video
    // clip using the title editor still gets its name from the movie, which is absent here.
    for (const Case& c : cases) {
        auto clip = bareClip();
        if (c.title) clip->useTitleEditor();
        if (c.container) clip->useAsContainerClip();
        clip->setType(c.kind);
        EXPECT_EQ(clip->displayName(), c.expected);
        EXPECT_EQ(clip->shortDisplayName(), c.expected);
    }
}

// The counter is shared by all clips, so it is reset first to make the numbers independent of
// earlier tests. Registering 41 raises it so that 42 comes next; registering 7 changes nothing.
// Creating a clip takes a number (44), and so does newRefID() (45).
TEST(Clip, ReferenceIds) {
    MRClip::resetRefIDs();
    EXPECT_EQ(MRClip::nextRefID(), 1u);
    MRClip::registerRefID(41);
    EXPECT_EQ(MRClip::nextRefID(), 42u);
    MRClip::registerRefID(7);  // never goes down
    EXPECT_EQ(MRClip::nextRefID(), 43u);
    auto clip = bareClip();
    EXPECT_EQ(clip->refID(), 44u);
    clip->newRefID();
    EXPECT_EQ(clip->refID(), 45u);
    // The reset takes no account of living clips: numbering restarts at 1 while clip still holds
    // 45.
    MRClip::resetRefIDs();
    EXPECT_EQ(bareClip()->refID(), 1u);
}

// Selecting and deselecting post under the same name, and posts are not held back when the state
// stays the same: two calls of each give 4. An observer has to ask the clip which state it is in.
TEST(Clip, SelectionPostsEveryTime) {
    auto clip = bareClip();
    int posts = 0;
    auto o = mirelo::NotificationCenter::defaultCenter().observe(
        "SelectionChangedNotif", clip.get(), [&](const mirelo::Notification&) { ++posts; });
    clip->select();
    EXPECT_TRUE(clip->isSelected());
    clip->select();
    EXPECT_EQ(posts, 2);
    clip->deselect();
    clip->deselect();
    EXPECT_FALSE(clip->isSelected());
    EXPECT_EQ(posts, 4);
}

TEST(Clip, LayerSwitchesModelGroupsAndModelFactory) {
    auto clip = bareClip();
    clip->composition()["V3"] = true;
    EXPECT_TRUE(clip->composition().at("V3"));

    _MRModelGroup g;
    g.visisble = 1;
    g.bgColor = QColor(10, 20, 30);
    g.imageFrom = 2;
    g.imageFromFile = "/tmp/x.tiff";
    // Valid group indexes run from 0 to 7. Writing to 8 is ignored, and reading there gives a
    // default group, the same as one that was never set.
    clip->setModelGroup(g, 7);
    clip->setModelGroup(g, 8);  // outside: nothing
    EXPECT_EQ(clip->modelGroupAtIndex(7), g);
    EXPECT_EQ(clip->modelGroupAtIndex(0), _MRModelGroup{});
    EXPECT_EQ(clip->modelGroupAtIndex(8), _MRModelGroup{});

    // Without a registered factory no model can be made.
    MRClip::setModelFactory(nullptr);
    clip->setModelWithPath("/some/model.obj");
    EXPECT_EQ(clip->model(), nullptr);

    std::vector<std::string> opened;
    MRClip::setModelFactory([&](const std::string& path) -> std::shared_ptr<MR3DModel> {
        opened.push_back(path);
        // The model type is the renderer's; any owned object stands for it here.
        auto token = std::make_shared<int>(1);
        // This constructor shares ownership with the int token but hands out a pointer of the
        // model type. Releasing it deletes the int, so no model destructor is needed. The pointer
        // may be compared with null but must not be dereferenced.
        return std::shared_ptr<MR3DModel>(token, reinterpret_cast<MR3DModel*>(token.get()));
    });
    clip->setModelWithPath("/some/model.obj");
    EXPECT_NE(clip->model(), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"/some/model.obj"}));
    // An empty path drops the model without asking the factory, which is why opened still has one
    // entry.
    clip->setModelWithPath("");
    EXPECT_EQ(clip->model(), nullptr);
    EXPECT_EQ(opened.size(), 1u);
    // The factory is static and its lambda refers to the local opened, so it must be removed
    // before this test returns.
    MRClip::setModelFactory(nullptr);
}

TEST(Clip, TransitionFromTwoClips) {
    MRPlainPrefs prefs;
    prefs.mWidth = 720;
    prefs.mHeight = 576;
    // The services get the address of a local, so it has to be in place before the transition
    // reads the frame size and be withdrawn before prefs goes out of scope.
    MRServices::setPrefs(&prefs);
    auto a = bareClip(), b = bareClip();
    a->setOutPt(20.0);
    b->setInPt(10.0);
    auto t = MRClip::initAsTransitionWithSrcAPath(*a, *b);
    MRServices::setPrefs(nullptr);
    EXPECT_EQ(t->type(), MRClipTypeTransition);
    // The transition lasts one second and has two source ranges. The main one is the second before
    // b's in point, 10 - 1 = 9 to 10. The auxiliary one is the second after a's out point, 20 to
    // 20 + 1 = 21. Its own start is 0, unlike the 2.0 of an ordinary new clip.
    EXPECT_EQ(t->inPt(), 9.0);
    EXPECT_EQ(t->outPt(), 10.0);
    EXPECT_EQ(t->auxInPt(), 20.0);
    EXPECT_EQ(t->auxOutPt(), 21.0);
    EXPECT_EQ(t->startPt(), 0.0);
    EXPECT_EQ(t->duration(), 1.0);
    EXPECT_EQ(t->size(), (_MRSize{720, 576}));
    EXPECT_EQ(t->transition(), (_MRTransition{2, 0}));
    EXPECT_EQ(t->storedVolume(), 0);
    EXPECT_EQ(t->scale3DModel(), 0);
    EXPECT_TRUE(t->composition().empty());
    EXPECT_NE(t->refID(), a->refID());
    EXPECT_NE(t->refID(), b->refID());
}

// The results match volume times 2.55 with the fraction cut off: 50 gives 127.5 and so 127, 99
// gives 252.45 and so 252. Precision decides the case of 100: in double the product comes out just
// below 255 and would be cut to 254, while in float it rounds to 255.
TEST(Clip, MovieVolumeInSinglePrecision) {
    struct Case {
        int32_t volume;
        int16_t units;
    };
    const Case cases[] = {{100, 255}, {50, 127}, {0, 0}, {1, 2}, {10, 25}, {99, 252}, {40, 102}};
    for (const Case& c : cases) EXPECT_EQ(MRClip::movieVolumeFor(c.volume), c.units) << c.volume;
}

TEST(Clip, MaskThumbnail) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/mask.png").toStdString();
    // Twice the thumbnail size in each direction, so a correct size of 60 by 45 proves that the
    // picture was scaled.
    QImage mask(120, 90, QImage::Format_ARGB32);
    mask.fill(Qt::white);
    ASSERT_TRUE(mask.save(QString::fromStdString(path)));
    auto clip = bareClip();
    clip->setMaskImagePath(path);
    EXPECT_EQ(clip->maskImagePath(), path);
    EXPECT_EQ(clip->maskThumbnail().size(), QSize(60, 45));
    clip->setMaskImagePath("");
    EXPECT_TRUE(clip->maskThumbnail().isNull());
    clip->setMaskImagePath(path + ".missing");  // unreadable: kept path, empty thumbnail
    EXPECT_TRUE(clip->maskThumbnail().isNull());
}

TEST(Clip, ReloadForTitleEditorMakesTheOwnBuffer) {
    auto clip = bareClip();
    clip->setType(MRClipTypeBigStill);
    clip->useTitleEditor();
    QImage title(30, 12, QImage::Format_RGBA8888);
    title.fill(QColor(10, 20, 30, 40));
    clip->reloadForTitleEditor(title);
    EXPECT_EQ(clip->size(), (_MRSize{30, 12}));
    ASSERT_NE(clip->PBuffer(), nullptr);
    EXPECT_EQ(clip->PBufferSize(), (_MRFloatSize{30, 12}));
    EXPECT_EQ(clip->PBuffer()->rowBytes(), 120);
    // The last pixel of the last row, at byte 29 * 4 = 116 of a 120 byte row, so a wrong row
    // length or a copy that stops early shows here. The buffer has alpha first, which turns the
    // picture's 10, 20, 30, 40 into 40, 10, 20, 30.
    const uint8_t* px = clip->PBuffer()->row(11) + 29 * 4;
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{40, 10, 20, 30}));
    clip->setType(MRClipTypeVideo);
    EXPECT_EQ(clip->PBufferSize(), (_MRFloatSize{0, 0}));  // only kind 3 tells its size
}

// A row length of 0 asks for tightly packed rows: 16 pixels make 64 bytes at four bytes each, or
// 32 at two. A longer row such as 100 is kept as padding, but 63 cannot hold the pixels and is
// refused. Empty, negative and very large sizes give null.
TEST(FrameBuffer, CreateRejectsBadSizes) {
    using F = MRFrameBuffer::Format;
    struct Case {
        F format;
        int w, h, rowBytes;
        bool ok;
        int expectedRow;
    };
    const Case cases[] = {
        {F::ARGB32, 16, 2, 0, true, 64},    {F::RGB555, 16, 2, 0, true, 32},
        {F::ARGB32, 16, 2, 100, true, 100}, {F::ARGB32, 16, 2, 63, false, 0},
        {F::ARGB32, 0, 2, 0, false, 0},     {F::ARGB32, 2, -1, 0, false, 0},
        {F::ARGB32, 20000, 2, 0, false, 0},
    };
    for (const Case& c : cases) {
        auto fb = MRFrameBuffer::create(c.format, c.w, c.h, c.rowBytes);
        ASSERT_EQ(fb != nullptr, c.ok) << c.w << "x" << c.h << " row " << c.rowBytes;
        if (!fb) continue;
        EXPECT_EQ(fb->rowBytes(), c.expectedRow);
        EXPECT_EQ(fb->byteCount(), size_t(c.expectedRow) * size_t(c.h));
        // New buffers are all zero, padding included.
        for (size_t i = 0; i < fb->byteCount(); ++i) ASSERT_EQ(fb->data()[i], 0);
    }
}

// The copy covers the smaller width and the smaller height of the two, and each side steps by its
// own row length. A 9 by 7 picture thus fills a 4 by 3 buffer exactly, and a 3 by 2 picture leaves
// the rest of an 8 by 5 buffer alone.
TEST(FrameBuffer, CopyConvertsRgbaToArgbOverTheOverlap) {
    struct Case {
        int srcW, srcH, dstW, dstH, dstRow;
    };
    const Case cases[] = {
        {4, 3, 4, 3, 0},     // same size
        {9, 7, 4, 3, 0},     // picture larger than the buffer: no overrun
        {3, 2, 8, 5, 0},     // picture smaller: the rest stays untouched
        {5, 4, 6, 6, 40},    // padded buffer rows
        {17, 3, 16, 3, 64},  // picture rows padded by Qt's own alignment
    };
    for (const Case& c : cases) {
        QImage src(c.srcW, c.srcH, QImage::Format_RGBA8888);
        for (int y = 0; y < c.srcH; ++y)
            for (int x = 0; x < c.srcW; ++x)
                src.setPixelColor(x, y, QColor(x * 10, y * 10, 7, 200));
        auto fb = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, c.dstW, c.dstH, c.dstRow);
        ASSERT_NE(fb, nullptr);
        // 0xEE is 238, a value the copy never writes here: alpha is 200, blue is 7, and red and
        // green reach at most 160. A byte still at 0xEE was therefore not touched.
        std::memset(fb->data(), 0xEE, fb->byteCount());
        ASSERT_TRUE(copyBitmapToGWorld(src, *fb));
        for (int y = 0; y < c.dstH; ++y) {
            for (int x = 0; x < c.dstW; ++x) {
                const uint8_t* p = fb->row(y) + x * 4;
                if (x < c.srcW && y < c.srcH) {
                    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                              (std::vector<int>{200, x * 10, y * 10, 7}))
                        << x << "," << y;
                } else {
                    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                              (std::vector<int>{0xEE, 0xEE, 0xEE, 0xEE}));
                }
            }
        }
    }
}

// ARGB32 keeps each pixel as one 32-bit word, so its byte order in memory differs from the RGBA
// pictures above. The result must have alpha first all the same. Two pixels fill one packed row of
// 8 bytes, so the whole buffer can be compared at once.
TEST(FrameBuffer, CopyConvertsOtherPictureFormats) {
    QImage src(2, 1, QImage::Format_ARGB32);  // B, G, R, A in memory on this processor
    src.setPixel(0, 0, qRgba(1, 2, 3, 255));
    src.setPixel(1, 0, qRgba(200, 100, 50, 255));
    auto fb = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, 2, 1);
    ASSERT_TRUE(copyBitmapToGWorld(src, *fb));
    EXPECT_EQ((std::vector<int>(fb->data(), fb->data() + 8)),
              (std::vector<int>{255, 1, 2, 3, 255, 200, 100, 50}));
    auto sixteen = MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, 2, 1);
    // A 16-bit target and a null picture are both reported as false rather than converted.
    EXPECT_FALSE(copyBitmapToGWorld(src, *sixteen));
    EXPECT_FALSE(copyBitmapToGWorld(QImage(), *fb));
}

// The row length is the next multiple of 64 strictly above width * 4. Width 15 needs 60 bytes and
// gets 64, but width 16 needs exactly 64 and gets 128. Ordinary rounding up would fail at 16 and
// 32.
TEST(Clip, StillBitmapRowLength) {
    struct Case {
        int width, rowBytes;
    };
    const Case cases[] = {{16, 128}, {1, 64}, {15, 64}, {17, 128}, {32, 192}, {100, 448}};
    for (const Case& c : cases) EXPECT_EQ(MRStillBitmapRowBytes(c.width), c.rowBytes) << c.width;
}

TEST(NamedImages, KindPicturesAreDistinct) {
    const char* names[] = {"Text", "Container", "Composition", "MissingThn"};
    std::vector<QImage> images;
    for (const char* n : names) {
        QImage image = MRNamedImage(n);
        EXPECT_EQ(image.size(), QSize(60, 45)) << n;
        // Each picture is compared with those before it, so every pair is checked once.
        for (const QImage& other : images) EXPECT_NE(image, other) << n;
        images.push_back(image);
    }
    // An unknown name gives a null image, not the MissingThn picture.
    EXPECT_TRUE(MRNamedImage("Nothing").isNull());
}
