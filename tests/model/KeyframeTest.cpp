/*
 * Checks how a clip keeps its keyframes and works out values between them. The evaluation tests
 * give a clip static values, switch motion on, add keyframes and ask for values at chosen times.
 * The nearest keyframes before and after the time are joined by a straight line, whole numbers
 * round half away from zero, and one of several keyframes exactly at the time answers by itself.
 * With motion off, fewer than two keyframes or a time outside them, the static value is the usual
 * answer. The list tests cover adding, finding, removing and sorting, since the order of the list
 * decides between keyframes of equal time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/MRClip.h"
#include "model/MRKeyframe.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// A clip without media (the open panel is cancelled), which is all keyframes need.
std::shared_ptr<MRClip> bareClip() {
    mirelo::ScriptedInteraction ui;
    // Declared after ui, so it is destroyed first and does not outlive the object it points to.
    mirelo::ScopedInteraction scope(&ui);
    return MRClip::init();
}

// Relies on setKeyframeAtTime adding at the end of the list, whatever the time, and so takes the
// last entry. The clip owns the keyframe; the pointer is good only while the keyframe lives.
MRKeyframe* addKeyframe(MRClip& clip, double t) {
    clip.setKeyframeAtTime(t);
    return clip.keyframeAtIndex(clip.keyframeCount() - 1);
}

void setX(MRKeyframe* k, int32_t x) {
    k->setPosition({x, 0, 0});
}

}  // namespace

TEST(Keyframe, DefaultsAndCopyMe) {
    MRKeyframe k;
    EXPECT_EQ(k.position(), (_MRPosition{0, 0, 0}));
    EXPECT_EQ(k.size(), (_MRSize{0, 0}));
    EXPECT_EQ(k.opacity(), 1.0f);
    EXPECT_EQ(k.volume(), 100);
    EXPECT_EQ(k.filters(), (_MRFilters{0, 100, 0, 100, 0}));
    EXPECT_EQ(k.subdivide(), (_MRSubdivide{0, 2, 3, 50}));
    EXPECT_EQ(k.titleEffectState(), 50u);
    EXPECT_EQ(k.maskOffset(), 0u);
    EXPECT_EQ(k.crop(), (_MRCrop{0, 0, 0, 0}));
    EXPECT_EQ(k.scale3DModel(), 100);
    EXPECT_EQ(k.time(), 0.0);

    // These values differ from the defaults checked above, so a field that copyMe left out would
    // show.
    k.setPosition({1, 2, 3});
    k.setSize({4, 5});
    k.setRotation({6.5f, 7, 8});
    k.setOpacity(0.25f);
    k.setVolume(40);
    k.setFilters({1, 2, 3, 4, 5});
    k.setSubdivide({1, 7, 8, 9});
    k.setTitleEffectState(11);
    k.setMaskOffset(12);
    k.setCrop({10, 20, 30, 40});
    k.setScale3DModel(130);
    k.setTime(3.5);
    auto copy = k.copyMe();
    EXPECT_EQ(copy->position(), k.position());
    EXPECT_EQ(copy->size(), k.size());
    EXPECT_EQ(copy->rotation(), k.rotation());
    EXPECT_EQ(copy->opacity(), k.opacity());
    EXPECT_EQ(copy->volume(), k.volume());
    EXPECT_EQ(copy->filters(), k.filters());
    EXPECT_EQ(copy->subdivide(), k.subdivide());
    EXPECT_EQ(copy->titleEffectState(), k.titleEffectState());
    EXPECT_EQ(copy->maskOffset(), k.maskOffset());
    EXPECT_EQ(copy->crop(), k.crop());
    EXPECT_EQ(copy->scale3DModel(), k.scale3DModel());
    EXPECT_EQ(copy->time(), k.time());
    copy->setPosition({9, 9, 9});
    copy->setTime(1.0);
    EXPECT_EQ(k.position(), (_MRPosition{1, 2, 3}));
    EXPECT_EQ(k.time(), 3.5);
}

TEST(Keyframe, OpacityAndCropRules) {
    struct Case {
        float set;
        float expected;
    };
    // The rows run in order on one keyframe, so each depends on the one before: 1.5 and -0.1 are
    // refused and leave the 0.5 of the first row. NAN follows 1.0, and 1.0 is the answer.
    const Case opacity[] = {{0.5f, 0.5f}, {1.5f, 0.5f}, {-0.1f, 0.5f},
                            {0.0f, 0.0f}, {1.0f, 1.0f}, {NAN, 1.0f}};
    MRKeyframe k;
    for (const Case& c : opacity) {
        k.setOpacity(c.set);
        EXPECT_EQ(k.opacity(), c.expected) << c.set;
    }
    // Crop values are limited, not refused as opacity is: -5 becomes 0 and 120 becomes 100.
    k.setCrop({-5, 120, 50, 0});
    EXPECT_EQ(k.crop(), (_MRCrop{0, 100, 50, 0}));
}

TEST(KeyframeList, IndexOperationsOutOfRange) {
    auto clip = bareClip();
    clip->setKeyframeAtTime(1.0);
    clip->setKeyframeAtTime(1.0);  // no check for an existing keyframe
    EXPECT_EQ(clip->keyframeCount(), 2u);
    EXPECT_EQ(clip->keyframeAtIndex(2), nullptr);
    EXPECT_EQ(clip->keyframeAtIndex(uint32_t(-1)), nullptr);
    clip->removeKeyframeAtIndex(2);
    EXPECT_EQ(clip->keyframeCount(), 2u);
    clip->insertKeyframe(std::make_shared<MRKeyframe>(), 3);  // beyond the count: nothing
    clip->insertKeyframe(std::make_shared<MRKeyframe>(), -1);
    clip->insertKeyframe(nullptr, 0);
    EXPECT_EQ(clip->keyframeCount(), 2u);
    auto k = std::make_shared<MRKeyframe>();
    k->setTime(7.0);
    clip->insertKeyframe(k, 2);  // at the count: appended
    EXPECT_EQ(clip->keyframeAtIndex(2), k.get());
    EXPECT_EQ(clip->keyframeAtTime(7.0), k.get());
    // Times are compared exactly, so a difference of one ten-millionth is a miss.
    EXPECT_EQ(clip->keyframeAtTime(7.0000001), nullptr);
    clip->removeKeyframeAtIndex(0);
    EXPECT_EQ(clip->keyframeCount(), 2u);
    clip->p_keyframeArray().clear();  // callers may empty the list itself
    EXPECT_EQ(clip->keyframeCount(), 0u);
}

// One sort puts the times in ascending order but swaps equal ones: 3, 1, 3, 2 gives the indexes 1,
// 3, 2, 0, with the later 3 first. Evaluation takes the first of equal keyframes, so the swap can
// change the values a clip answers.
TEST(KeyframeList, SortReversesTies) {
    struct Case {
        std::vector<double> times;
        std::vector<int> expectedOrder;  // original indexes after one sort
    };
    const Case cases[] = {
        {{5, 1, 3}, {1, 2, 0}},       {{2, 2}, {1, 0}}, {{1, 2, 3}, {0, 1, 2}},
        {{3, 1, 3, 2}, {1, 3, 2, 0}}, {{}, {}},
    };
    for (const Case& c : cases) {
        auto clip = bareClip();
        std::vector<MRKeyframe*> made;
        // The pointers serve as identities: the sort reorders the clip's entries but the keyframes
        // stay the same objects.
        for (double t : c.times) made.push_back(addKeyframe(*clip, t));
        clip->sortKeyframes();
        ASSERT_EQ(clip->keyframeCount(), c.times.size());
        for (size_t i = 0; i < c.expectedOrder.size(); ++i)
            EXPECT_EQ(clip->keyframeAtIndex(uint32_t(i)), made[size_t(c.expectedOrder[i])])
                << "case of " << c.times.size() << " at " << i;
    }
    // A second sort of A(2), B(2) gives A, B again.
    auto clip = bareClip();
    MRKeyframe* a = addKeyframe(*clip, 2);
    MRKeyframe* b = addKeyframe(*clip, 2);
    clip->sortKeyframes();
    clip->sortKeyframes();
    EXPECT_EQ(clip->keyframeAtIndex(0), a);
    EXPECT_EQ(clip->keyframeAtIndex(1), b);
}

TEST(KeyframeEvaluation, PositionCases) {
    struct Key {
        double time;
        int32_t x;
    };
    struct Case {
        const char* name;
        bool motion;
        std::vector<Key> keys;
        double t;
        int32_t expected;
    };
    // No keyframe below has the x 77, so this answer points to the fallback.
    const int32_t S = 77;  // the clip's static x
    // The result is the previous x plus the slope times the time since. From 0 at 2 to 3 at 4,
    // time 3 gives 1.5 and so 2; with -3 it gives -1.5 and so -2. With 10 and 20 both at 3 and 30
    // at 5, time 4 gives 20 if the 10 is first in the list and 25 if the 20 is. From 10 at -0.5 to
    // 70 at 5.5 the slope is 10, so time 0 gives 15.
    const Case cases[] = {
        {"motion off", false, {{2, 0}, {4, 3}}, 3.0, S},
        {"no keyframes", true, {}, 3.0, S},
        {"one keyframe, even at its time", true, {{3, 10}}, 3.0, S},
        {"halfway rounds away from zero", true, {{2, 0}, {4, 3}}, 3.0, 2},
        {"negative halfway", true, {{2, 0}, {4, -3}}, 3.0, -2},
        {"exact hit", true, {{2, 0}, {4, 3}}, 2.0, 0},
        {"exact hit at the end", true, {{2, 0}, {4, 3}}, 4.0, 3},
        {"before the keyframes", true, {{2, 0}, {4, 3}}, 1.0, S},
        {"after the keyframes", true, {{2, 0}, {4, 3}}, 5.0, S},
        {"unsorted list", true, {{4, 3}, {2, 0}}, 3.0, 2},
        {"closest pair is used", true, {{0, 100}, {2, 0}, {4, 3}, {9, 50}}, 3.0, 2},
        {"quarter", true, {{0, 0}, {4, 10}}, 1.0, 3},  // 2.5 -> 3
        {"tie: first in list answers the exact time", true, {{3, 10}, {3, 20}, {5, 30}}, 3.0, 10},
        {"tie: first in list is the previous keyframe", true, {{3, 10}, {3, 20}, {5, 30}}, 4.0, 20},
        {"tie reversed", true, {{3, 20}, {3, 10}, {5, 30}}, 4.0, 25},
        {"keyframe at -1 is never previous", true, {{-1, 10}, {5, 30}}, 0.0, S},
        {"keyframe at -0.5 is previous", true, {{-0.5, 10}, {5.5, 70}}, 0.0, 15},
        {"keyframe at 1000000 is never next", true, {{0, 10}, {1000000, 30}}, 10.0, S},
        {"keyframe at 999999 is never next", true, {{0, 10}, {999999, 30}}, 10.0, S},
        {"extreme values do not overflow",
         true,
         {{0, std::numeric_limits<int32_t>::min()}, {2, std::numeric_limits<int32_t>::max()}},
         1.0,
         -1},  // -0.5 rounds away from zero
    };
    // In the last case the difference of the two values, 4294967295, does not fit 32 bits; half of
    // it added to the minimum is -0.5.
    for (const Case& c : cases) {
        auto clip = bareClip();
        clip->setPosition({S, 5, 6});
        // Keyframes are added with motion off as well, which shows that they are then ignored.
        if (c.motion) clip->enableMotion();
        for (const Key& k : c.keys) setX(addKeyframe(*clip, k.time), k.x);
        EXPECT_EQ(clip->position(c.t).x, c.expected) << c.name;
    }
}

TEST(KeyframeEvaluation, FloatsInSinglePrecision) {
    auto clip = bareClip();
    clip->setOpacity(0.5f);
    clip->enableMotion();
    MRKeyframe* a = addKeyframe(*clip, 0.0);
    MRKeyframe* b = addKeyframe(*clip, 4.0);
    a->setOpacity(0.0f);
    b->setOpacity(1.0f);
    a->setRotation({0, 10, -90});
    b->setRotation({360, 20, 90});
    a->setCrop({0, 10, 0, 100});
    b->setCrop({100, 20, 0, 0});
    EXPECT_EQ(clip->opacity(1.0), 0.25f);
    EXPECT_EQ(clip->opacity(-1.0), 0.5f);  // outside: static
    // A quarter of the way from 0 to 360 is 90: angles run straight through the full turn and take
    // no shorter way round.
    EXPECT_EQ(clip->rotation(1.0), (_MRRotation{90, 12.5f, -45}));
    EXPECT_EQ(clip->crop(3.0), (_MRCrop{75, 17.5f, 0, 25}));
    // An odd fraction is the double-precision result rounded once to single precision.
    a->setOpacity(0.1f);
    b->setOpacity(0.7f);
    // The order of operations is part of the expectation: the difference is taken in single
    // precision, divided by the interval in double, then multiplied by the time since the
    // keyframe. Another order could change the last bit, and the comparison is exact.
    const double expected = double(0.1f) + (double(0.7f - 0.1f) / 4.0) * 1.3;
    EXPECT_EQ(clip->opacity(1.3), float(expected));
}

TEST(KeyframeEvaluation, EveryGetterFollowsTheSameRules) {
    auto clip = bareClip();
    clip->setSize({640, 480});
    clip->setFilters({1, 2, 3, 4, 5});
    clip->setMaskOffset(9);
    // The static flag is 1 and both keyframes have 0, so the first member tells where a result
    // came from: it stays 1 between keyframes and is 0 on one.
    clip->setSubdivide({1, 3, 3, 50});
    clip->setTitleEffectState(7);
    clip->setScale3DModel(100);
    clip->setVolume(80);
    clip->enableMotion();
    MRKeyframe* a = addKeyframe(*clip, 10.0);
    MRKeyframe* b = addKeyframe(*clip, 12.0);
    a->setSize({100, 200});
    b->setSize({201, 100});
    a->setFilters({0, 0, 0, 0, 0});
    b->setFilters({10, -10, 5, 3, 1});
    a->setMaskOffset(0);
    b->setMaskOffset(5);
    a->setSubdivide({0, 2, 4, 10});
    b->setSubdivide({0, 5, 4, 21});
    a->setTitleEffectState(100);
    b->setTitleEffectState(0);
    a->setScale3DModel(50);
    b->setScale3DModel(150);
    a->setVolume(0);
    b->setVolume(100);

    EXPECT_EQ(clip->size(11.0), (_MRSize{151, 150}));  // 150.5 -> 151
    // Halfway, the last three filters come to 2.5, 1.5 and 0.5 and round to 3, 2 and 1.
    EXPECT_EQ(clip->filters(11.0), (_MRFilters{5, -5, 3, 2, 1}));
    EXPECT_EQ(clip->maskOffset(11.0), 3u);                          // 2.5 -> 3
    EXPECT_EQ(clip->subdivide(11.0), (_MRSubdivide{1, 4, 4, 16}));  // own flag kept
    EXPECT_EQ(clip->subdivide(10.0), (_MRSubdivide{0, 2, 4, 10}));  // exact hit: whole value
    EXPECT_EQ(clip->titleEffectState(11.0), 50u);
    // An unsigned value may also fall: 100 less 50 a second for 1.5 seconds is 25.
    EXPECT_EQ(clip->titleEffectState(11.5), 25u);
    EXPECT_EQ(clip->scale3DModel(11.0), 100);
    EXPECT_EQ(clip->volume(11.0), 50);

    // Outside the keyframes every getter answers the static value.
    EXPECT_EQ(clip->size(13.0), (_MRSize{640, 480}));
    EXPECT_EQ(clip->filters(9.0), (_MRFilters{1, 2, 3, 4, 5}));
    EXPECT_EQ(clip->maskOffset(9.0), 9u);
    EXPECT_EQ(clip->subdivide(9.0), (_MRSubdivide{1, 3, 3, 50}));
    EXPECT_EQ(clip->titleEffectState(13.0), 7u);
    EXPECT_EQ(clip->scale3DModel(13.0), 100);
    // The fallback volume is the stored one, whatever the kind (this clip is not sound).
    EXPECT_EQ(clip->volume(13.0), 80);
    clip->disableMotion();
    // This is the same time that gave 50 above, so the motion switch alone decides whether the
    // keyframes are used.
    EXPECT_EQ(clip->volume(11.0), 0);  // motion off: the clip's volume, 0 but for sound
    EXPECT_EQ(clip->size(11.0), (_MRSize{640, 480}));
}

TEST(KeyframeEvaluation, UnsignedValuesAboveTheSignedRange) {
    auto clip = bareClip();
    clip->enableMotion();
    MRKeyframe* a = addKeyframe(*clip, 0.0);
    MRKeyframe* b = addKeyframe(*clip, 2.0);
    a->setMaskOffset(0);
    b->setMaskOffset(0xFFFFFFFFu);
    // Taken as signed, the end value would be -1 and the halfway value -0.5. The second pair below
    // differs by 14, so halfway adds 7 to 0xFFFFFFF0.
    EXPECT_EQ(clip->maskOffset(1.0), 0x80000000u);  // 2147483647.5 -> away from zero
    a->setTitleEffectState(0xFFFFFFF0u);
    b->setTitleEffectState(0xFFFFFFFEu);
    EXPECT_EQ(clip->titleEffectState(1.0), 0xFFFFFFF7u);
}

// Keyframe times are absolute, so moving the start from 2.0 to 5.0 adds 3.0 to each and keeps
// their distances from the start, 0.5 and 2.0.
TEST(KeyframeEvaluation, StartPointMovesKeyframes) {
    auto clip = bareClip();
    clip->setStartPt(2.0);
    addKeyframe(*clip, 2.5);
    addKeyframe(*clip, 4.0);
    clip->setStartPt(5.0);
    EXPECT_EQ(clip->keyframeAtIndex(0)->time(), 5.5);
    EXPECT_EQ(clip->keyframeAtIndex(1)->time(), 7.0);
    EXPECT_EQ(clip->startPt(), 5.0);
}
