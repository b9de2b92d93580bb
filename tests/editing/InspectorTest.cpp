// The inspector's panel and property mapping without a display: the groups stacked for each
// clip kind (with and without the filter layer), the values read from the clip, the values
// written back through the controls (the keyframed rule, twins, ranges, the still duration
// and its undo step), the transition list and warning, the chosen child clip, and the keys.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "../platform/media/MediaFixtures.h"
#include "InspectorFixtures.h"
#include "editing/MRTimeline.h"
#include "editing/MRTimelineController.h"
#include "model/MRMovie.h"

using namespace fixtures;

namespace {

// Types text into a field as the user does and confirms it.
void type(MRIntField* field, const QString& text) {
    field->setText(text);
    // setText clears Qt's modified flag and emits no editingFinished, so the flag is set after the
    // text and the signal is sent by hand. In the other order the field would count as untouched.
    field->setModified(true);
    emit field->editingFinished();
}

// Adds up the heights of the groups now stacked, which gives 0 for an empty panel. The kind test
// uses it as an independent check on the inspector's own counter and on the size of the document
// view.
int sumOfHeights(const MRInspector& inspector) {
    int sum = 0;
    for (MRInspectorGroup g : inspector.placedGroups())
        sum += inspector.outlets().group(g)->height();
    return sum;
}

// One row of the kind test: how to build the clip, and the group names expected from top to bottom
// with and without the filter layer. The kind alone does not decide the panel, since a big still
// changes with the title editor, the title effect and the container flag.
struct KindCase {
    const char* name;
    int16_t kind;
    bool title = false;
    uint32_t titleEffect = 0;
    bool container = false;
    QStringList withFilters, withoutFilters;
};

const QStringList kVideo = {"clip type", "geometry",       "motion",  "duration", "mask",
                            "opacity",   "transition",     "filters", "crop",     "corners",
                            "subdivide", "special effect", "keying",  "3d model"};
// The list above less "mask", "filters" and "keying", the three groups that go when the filter
// layer is off. The order of the remaining eleven is unchanged.
const QStringList kVideoPlain = {"clip type", "geometry",       "motion",  "duration",
                                 "opacity",   "transition",     "crop",    "corners",
                                 "subdivide", "special effect", "3d model"};

}  // namespace

class InspectorKinds : public InspectorTest, public ::testing::WithParamInterface<KindCase> {};

// Runs both layer states on one inspector, so the second pass also checks that a panel built with
// the filter layer is properly replaced by one without it.
TEST_P(InspectorKinds, StacksTheGroupsOfTheKindInOrder) {
    const KindCase& c = GetParam();
    for (bool filters : {true, false}) {
        SCOPED_TRACE(filters ? "filter layer" : "no filter layer");
        // The layer is switched before the clip is shown, because the expected list belongs to the
        // state in force when the panel is built.
        setFilterLayer(filters);
        auto clip = spanClip(0, 4, c.kind);
        if (c.title) clip->useTitleEditor();
        clip->setTitleEffect(c.titleEffect);
        if (c.container) clip->useAsContainerClip();
        show(clip);
        EXPECT_EQ(placed(), filters ? c.withFilters : c.withoutFilters);
        // The counter, the document view's height and the summed group heights have to be the same
        // number. If they drift apart, the scrolled area is too short for its groups or ends in
        // blank space.
        EXPECT_EQ(inspector.heightCounter(), sumOfHeights(inspector));
        EXPECT_EQ(inspector.documentView()->size(), QSize(285, sumOfHeights(inspector)));
        for (MRInspectorGroup g : inspector.placedGroups()) {
            EXPECT_EQ(inspector.outlets().group(g)->parentWidget(), inspector.documentView());
            EXPECT_EQ(inspector.outlets().group(g)->width(), 285);
        }
        // Groups are stacked without gaps, top down.
        int y = 0;
        // y carries the bottom edge of the previous group, so the first group must start at 0 and
        // the next one exactly where the last one ended. A gap or an overlap fails with the name
        // of the group concerned.
        for (MRInspectorGroup g : inspector.placedGroups()) {
            EXPECT_EQ(inspector.outlets().group(g)->y(), y) << MRInspectorGroupName(g);
            y += inspector.outlets().group(g)->height();
        }
    }
}

// The big still rows share one kind and differ in their flags. Title effect 0 keeps crop, corners
// and subdivide while effect 3 drops them, and a container loses them too but has "3d model". The
// row names become test name suffixes, so they must be unique and use letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InspectorKinds,
    ::testing::Values(
        KindCase{"video", MRClipTypeVideo, false, 0, false, kVideo, kVideoPlain},
        KindCase{"screen_movie", MRClipTypeScreenMovie, false, 0, false, kVideo, kVideoPlain},
        KindCase{"still", MRClipTypeStill, false, 0, false, kVideo, kVideoPlain},
        KindCase{"audio",
                 MRClipTypeAudio,
                 false,
                 0,
                 false,
                 {"clip type", "motion", "duration", "volume"},
                 {"clip type", "motion", "duration", "volume"}},
        KindCase{"legacy_transition",
                 MRClipTypeTransition,
                 false,
                 0,
                 false,
                 {"clip type", "mask", "transition", "filters", "special effect", "keying"},
                 {"clip type", "transition", "special effect"}},
        KindCase{"title_effect_0",
                 MRClipTypeBigStill,
                 true,
                 0,
                 false,
                 {"clip type", "geometry", "motion", "duration", "opacity", "crop", "corners",
                  "subdivide", "title effect", "depth test"},
                 {"clip type", "geometry", "motion", "duration", "opacity", "crop", "corners",
                  "subdivide", "title effect", "depth test"}},
        KindCase{"title_effect_3",
                 MRClipTypeBigStill,
                 true,
                 3,
                 false,
                 {"clip type", "geometry", "motion", "duration", "opacity", "title effect",
                  "depth test"},
                 {"clip type", "geometry", "motion", "duration", "opacity", "title effect",
                  "depth test"}},
        KindCase{"container",
                 MRClipTypeBigStill,
                 false,
                 0,
                 true,
                 {"clip type", "geometry", "motion", "duration", "opacity", "3d model"},
                 {"clip type", "geometry", "motion", "duration", "opacity", "3d model"}},
        KindCase{"big_still",
                 MRClipTypeBigStill,
                 false,
                 0,
                 false,
                 {"clip type", "geometry", "motion", "duration", "opacity", "crop", "corners",
                  "subdivide", "3d model"},
                 {"clip type", "geometry", "motion", "duration", "opacity", "crop", "corners",
                  "subdivide", "3d model"}},
        KindCase{
            "composition",
            MRClipTypeComposition,
            false,
            0,
            false,
            {"clip type", "geometry", "motion", "duration", "opacity", "3d model", "composition"},
            {"clip type", "geometry", "motion", "duration", "opacity", "3d model", "composition"}},
        KindCase{"kind_5", MRClipTypeUndefined, false, 0, false, {"clip type"}, {"clip type"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tells two empty panels apart: before the first fill the document view is 285 by 900, while a
// get() with no selected clip leaves it at height 0 and disables the controls.
TEST_F(InspectorTest, EmptyPanelBeforeAndWithoutAClip) {
    EXPECT_EQ(inspector.documentView()->size(), QSize(285, 900));
    EXPECT_TRUE(inspector.placedGroups().empty());
    EXPECT_FALSE(inspector.isVisible());
    show(MRClipTypeVideo);
    services.selected = nullptr;
    inspector.get();
    EXPECT_EQ(inspector.documentView()->size(), QSize(285, 0));
    EXPECT_FALSE(o().mOpacityField->isEnabled());
    EXPECT_FALSE(o().mChildClipsPopUp->isEnabled());
}

// Rate and still duration exclude each other: audio gets the rate controls, a still image gets the
// two duration steppers. The native size button is there for a still but hidden for audio and for
// a screen movie.
TEST_F(InspectorTest, EnablesRateOrStillDurationByKindAndNativeSizeForVideoAndStill) {
    show(MRClipTypeAudio);
    EXPECT_TRUE(o().mRateField->isEnabled());
    EXPECT_TRUE(o().mRateSlider->isEnabled());
    EXPECT_FALSE(o().mDurationSStepper->isEnabled());
    // isVisibleTo asks whether the button would show if its group did. Plain isVisible would be
    // false for every kind here, because the inspector window itself is not on screen.
    EXPECT_FALSE(o().mNormalSize->isVisibleTo(o().group(MRInspectorGroup::Geometry)));
    show(MRClipTypeStill);
    EXPECT_FALSE(o().mRateField->isEnabled());
    EXPECT_TRUE(o().mDurationSStepper->isEnabled());
    EXPECT_TRUE(o().mDurationFStepper->isEnabled());
    EXPECT_TRUE(o().mNormalSize->isVisibleTo(o().group(MRInspectorGroup::Geometry)));
    show(MRClipTypeScreenMovie);
    EXPECT_FALSE(o().mNormalSize->isVisibleTo(o().group(MRInspectorGroup::Geometry)));
    EXPECT_EQ(o().mClipTypeField->text(), "KAP 'kapto video format' Clip");
}

TEST_F(InspectorTest, TabOrderFollowsTheStacking) {
    show(MRClipTypeVideo);
    // From the last geometry control the next focus stop is in the motion group.
    QWidget* w = o().mPositionXField;
    QWidget* motion = o().group(MRInspectorGroup::Motion);
    // Qt's focus chain is a ring, so the walk is limited to 20 steps. If no control of the motion
    // group turns up by then, w is some other widget and the comparison below fails instead of
    // looping forever.
    for (int i = 0; i < 20 && w->parentWidget() != motion; ++i) w = w->nextInFocusChain();
    EXPECT_EQ(w, o().mMotionCheckBox);
}

// --- the keyframed rule ---

TEST_F(InspectorTest, MotionOnWithoutKeyframeAtTheTimeWritesNothing) {
    auto clip = spanClip(0, 10);
    clip->enableMotion();
    clip->setKeyframeAtTime(0);
    clip->setKeyframeAtTime(10);
    clip->keyframeAtIndex(0)->setOpacity(0.0f);
    clip->keyframeAtIndex(1)->setOpacity(1.0f);
    services.time = 5;
    show(clip);
    // Time 5 lies halfway between opacity 0 at time 0 and opacity 1 at time 10, so the field shows
    // the interpolated 50 and not the clip's own value of 1.
    EXPECT_EQ(o().mOpacityField->text(), "50");
    // With motion on, an edit belongs to the keyframe at the current time, and there is none at 5.
    // The 80 is therefore dropped: the clip and both keyframes stay as they were, and the next
    // get() brings 50 back.
    type(o().mOpacityField, "80");
    EXPECT_FLOAT_EQ(clip->opacity(), 1.0f);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(0)->opacity(), 0.0f);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(1)->opacity(), 1.0f);
    inspector.get();
    EXPECT_EQ(o().mOpacityField->text(), "50");
}

// With motion off, the typed 25 goes to the clip and also to the keyframe lying at time 3, so the
// two agree. Once motion is on, 60 reaches the keyframe alone and the clip stays at 0.25.
TEST_F(InspectorTest, MotionOffWithKeyframeAtTheTimeWritesBoth) {
    auto clip = spanClip(0, 10);
    clip->setKeyframeAtTime(3);
    services.time = 3;
    show(clip);
    type(o().mOpacityField, "25");
    EXPECT_FLOAT_EQ(clip->opacity(), 0.25f);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(0)->opacity(), 0.25f);
    // Motion on with the keyframe there: the keyframe only.
    clip->enableMotion();
    inspector.get();
    type(o().mOpacityField, "60");
    EXPECT_FLOAT_EQ(clip->opacity(), 0.25f);
    EXPECT_FLOAT_EQ(clip->keyframeAtIndex(0)->opacity(), 0.6f);
}

// Two different rules for input out of range. Opacity 150 is refused and the old 0.7 stays, while
// crop is moved to the nearest limit, so 150 becomes 100 and -5 becomes 0.
TEST_F(InspectorTest, OutOfRangeOpacityIsIgnoredAndCropIsHeld) {
    auto clip = show(MRClipTypeVideo);
    clip->setOpacity(0.7f);
    inspector.get();
    type(o().mOpacityField, "150");
    EXPECT_FLOAT_EQ(clip->opacity(), 0.7f);
    type(o().mCropLeftField, "150");
    type(o().mCropTopField, "-5");
    EXPECT_FLOAT_EQ(clip->crop().cropLeft, 100.0f);
    EXPECT_FLOAT_EQ(clip->crop().cropTop, 0.0f);
}

// The field holds percent and the clip a factor, so 250 is stored as 2.5 and -50 as -0.5. A rate
// the clip does not accept is not moved to the nearest limit: 5 percent would be 0.05, but the
// clip goes to 1.0.
TEST_F(InspectorTest, RateOutsideTheClipsRangePlaysAtOne) {
    struct {
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {
        {"5", 1.0, "100"}, {"1000", 10.0, "1000"}, {"-50", -0.5, "-50"}, {"250", 2.5, "250"}};
    auto clip = show(MRClipTypeVideo);
    for (const auto& c : cases) {
        type(o().mRateField, c.typed);
        EXPECT_DOUBLE_EQ(clip->rate(), c.stored) << c.typed;
        // Reading the clip back replaces the typed text with the stored rate, which is how a typed
        // 5 comes to show as 100.
        inspector.get();
        EXPECT_EQ(o().mRateField->text(), c.shown) << c.typed;
    }
}

// --- the still-image duration ---

struct StillTimeline : InspectorTest {
    // Holds the undo history that a duration edit made in the inspector is recorded in. It gets
    // the same tracks array as the inspector.
    MRTimelineController timeline;
    std::shared_ptr<MRClip> still;
    StillTimeline() {
        still = spanClip(0, 2, MRClipTypeStill);
        EXPECT_TRUE((*tracks)[0]->addClip(still));
        // The flag is set by hand next to adding the clip, so that the clip and the track agree
        // that the clip is in the track.
        still->setClipNotInTrackF(false);
        timeline.p_sendTracksArray(tracks);
        inspector.p_sendTracksArray(tracks);
    }
};

// Setting 12 frames on a clip of 2 seconds gives 2 + 12/25 = 2.48 s. A single undo must return to
// 2.0, so the seconds and the frames may not be recorded as separate steps.
TEST_F(StillTimeline, SecondsAndFramesMakeOneUndoStep) {
    show(still);
    o().mDurationFStepper->setValue(12);
    EXPECT_FLOAT_EQ(float(still->stillImageDuration()), 2.48f);
    EXPECT_EQ(o().mDurationSFField->text(), "02:12");
    EXPECT_TRUE(timeline.history().canUndo());
    inspector.get();
    EXPECT_EQ(o().mDurationSFField->text(), "02:12");
    EXPECT_EQ(o().mDurationSStepper->value(), 2);
    EXPECT_EQ(o().mDurationFStepper->value(), 12);
    timeline.undo();
    EXPECT_DOUBLE_EQ(still->stillImageDuration(), 2.0);
}

// The highest frame number is the rate rounded to a whole number, less one: 29.95 gives 30 and so
// 29. The fraction of a second is rounded to frames: 2.98 s at 25 fps is 24.5 frames, which rounds
// to 25, a full second, and so shows as 03:00 and not as 02:25.
TEST_F(StillTimeline, FramesFollowTheRateAndCarryIntoSeconds) {
    struct {
        float fps;
        double d;
        int max, S, F;
        const char* text;
    } cases[] = {
        {29.95f, 2.5, 29, 2, 15, "02:15"},  {25.0f, 2.98, 24, 3, 0, "03:00"},
        {25.0f, 0.0, 24, 0, 0, "00:00"},    {24.0f, 1.5, 23, 1, 12, "01:12"},
        {23.98f, 9.99, 23, 10, 0, "10:00"}, {8.0f, 3.125, 7, 3, 1, "03:01"},
    };
    for (const auto& c : cases) {
        // The rate and the duration have to be in place before show(), which fills the steppers,
        // their maximum and the text from both.
        prefs.mFps = c.fps;
        still->setStillImageDurationF(c.d);
        show(still);
        EXPECT_EQ(o().mDurationFStepper->maximum(), c.max) << c.fps;
        EXPECT_EQ(o().mDurationSStepper->value(), c.S) << c.d;
        EXPECT_EQ(o().mDurationFStepper->value(), c.F) << c.d;
        EXPECT_EQ(o().mDurationSFField->text(), c.text) << c.d;
    }
}

// The values are ones that the controls cannot hold exactly: 45.7 and 33.3 do not fit whole-number
// fields, and 2.5 s at 29.95 fps shows as 02:15, which reads back as about 2.5008. If an opacity
// edit wrote the other controls too, these clip values would shift.
TEST_F(StillTimeline, AnOpacityEditTouchesNothingElse) {
    prefs.mFps = 29.95f;
    still->setStillImageDurationF(2.5);
    still->setRotation({0.0f, 45.7f, 0.0f});
    // The first member is the left crop and the fourth the top crop, as the checks below read
    // them.
    still->setCrop({12.5f, 0, 0, 33.3f});
    show(still);
    type(o().mOpacityField, "40");
    EXPECT_FLOAT_EQ(still->opacity(), 0.4f);
    EXPECT_FLOAT_EQ(still->rotation().theta, 45.7f);
    EXPECT_FLOAT_EQ(still->crop().cropLeft, 12.5f);
    EXPECT_FLOAT_EQ(still->crop().cropTop, 33.3f);
    EXPECT_DOUBLE_EQ(still->stillImageDuration(), 2.5);
    // Unlike a change of the still duration, the opacity edit leaves nothing to undo in the
    // timeline's history.
    EXPECT_FALSE(timeline.history().canUndo());
    // Editing one angle leaves the others as they were.
    type(o().mRotationPhiField, "10");
    // Phi is the first member and theta the second. Theta must still be 45.7 and not the whole
    // number its field shows.
    EXPECT_EQ(still->rotation(), (_MRRotation{10.0f, 45.7f, 0.0f}));
}

// --- twins and ranges ---

TEST_F(InspectorTest, TwinsTakeTheSendersValueBeforeTheWrite) {
    // A field and its slider form a pair for one value. Whichever is edited passes its number to
    // the other before the clip is written, so a write that reads either of them gets the new
    // value and not the stale one.
    auto clip = show(MRClipTypeVideo);
    o().mOpacitySlider->setValue(40);  // tag 9
    EXPECT_EQ(o().mOpacityField->text(), "40");
    EXPECT_FLOAT_EQ(clip->opacity(), 0.4f);
    type(o().mHueField, "-30");  // tag 101
    EXPECT_EQ(o().mHueSlider->value(), -30);
    EXPECT_EQ(clip->filters().hue, -30);
    o().mContrastSlider->setValue(150);  // tag 130
    EXPECT_EQ(o().mContrastField->text(), "150");
    // Hue is the first member and contrast the fourth. The other three still have the values the
    // clip started with, so editing one filter does not disturb its neighbours.
    EXPECT_EQ(clip->filters(), (_MRFilters{-30, 100, 0, 150, 0}));
    // The tolerance field reaches the clip through its slider.
    type(o().mKeyingToleranceField, "42");
    EXPECT_EQ(o().mKeyingToleranceSlider->value(), 42);
    EXPECT_EQ(clip->keyingTolerance(), 42u);
    // The slider counts tenths of a second, so position 25 reads as 2.5 in the field.
    o().mTransitionDurationSlider->setValue(25);  // tag 19
    EXPECT_EQ(o().mTransitionDurationField->text(), "2.5");
}

// The transition's Seconds field takes typed seconds, held to the slider's 0.5 to 5 s.
TEST_F(InspectorTest, TransitionSecondsAreTyped) {
    show(MRClipTypeVideo);
    // This field is driven with real key presses instead of the type() helper, since setText would
    // bypass whatever the field does with single keys, such as refusing the decimal point.
    QLineEdit* field = o().mTransitionDurationField;
    ASSERT_TRUE(field->isEnabled());
    struct {
        const char* typed;
        int slider;
        const char* shown;
    } cases[] = {{"0.5", 5, "0.5"}, {"2", 20, "2.0"},  {"3.7", 37, "3.7"},
                 {"9", 50, "5.0"},  {"0.1", 5, "0.5"}, {"1.0", 10, "1.0"}};
    for (const auto& c : cases) {
        // With the old text selected, the first key replaces it. Otherwise the digits would be
        // added to what the previous row left behind.
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        // Checked before Return, because the limits apply on confirming and not while typing: "9"
        // stays "9" here and turns into 5.0, slider position 50, on the next line.
        EXPECT_EQ(field->text().toStdString(), c.typed) << "the field takes what is typed";
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(o().mTransitionDurationSlider->value(), c.slider) << c.typed;
        EXPECT_EQ(field->text().toStdString(), c.shown) << c.typed;
    }
}

// The typed 70 has to arrive both at the slider and at the clip. The clip is a title because the
// title effect group belongs to titles.
TEST_F(InspectorTest, TitleStateFieldReachesTheClip) {
    auto clip = spanClip(0, 4, MRClipTypeBigStill);
    clip->useTitleEditor();
    show(clip);
    type(o().mTitleEffectStateField, "70");
    EXPECT_EQ(o().mTitleEffectStateSlider->value(), 70);
    EXPECT_EQ(clip->titleEffectState(), 70u);
}

TEST_F(InspectorTest, TypedValuesAreHeldToTheirRanges) {
    auto clip = show(MRClipTypeVideo);
    struct {
        MRIntField* field;
        const char* typed;
        // A function and not a value, because the clip has to be read after the typing. The table
        // is built before the first edit is made.
        std::function<int64_t()> stored;
        int64_t want;
    } cases[] = {
        {o().mSubdivideRowsField, "100000", [&] { return int64_t(clip->subdivide().rows); }, 64},
        {o().mSubdivideColsField, "-3", [&] { return int64_t(clip->subdivide().cols); }, 0},
        {o().mSubdivideDField, "99999999999", [&] { return int64_t(clip->subdivide().d); }, 2000},
        {o().mMaskOffsetField, "-5", [&] { return int64_t(clip->maskOffset()); }, 0},
        {o().mMaskOffsetField, "20000", [&] { return int64_t(clip->maskOffset()); }, 10000},
        {o().mScale3DModelField, "0", [&] { return int64_t(clip->scale3DModel()); }, 1},
        {o().mSaturationField, "500", [&] { return int64_t(clip->filters().saturation); }, 200},
        {o().mKeyingToleranceField, "-1", [&] { return int64_t(clip->keyingTolerance()); }, 0},
    };
    // The rows cover negative input to values that cannot be negative (-3 columns become 0 and do
    // not wrap around), a number too large for 32 bits (99999999999 becomes 2000), and a lower
    // limit other than zero (scale 0 becomes 1).
    for (const auto& c : cases) {
        type(c.field, c.typed);
        EXPECT_EQ(c.stored(), c.want) << c.typed;
    }
}

// Typed from the keyboard and confirmed with Return, a value outside the field's range still
// reaches the clip's rule, and the field then shows what the clip holds, never a number the clip
// does not have. Text that is no number is taken back when the field loses the keyboard.
TEST_F(InspectorTest, AFieldShowsWhatTheClipHoldsAfterATypedValue) {
    auto clip = show(MRClipTypeVideo);
    clip->setOpacity(0.7f);
    inspector.get();
    struct {
        MRIntField* field;
        const char* typed;
        bool confirm;  // Return, else the keyboard leaves the field
        const char* shown;
        std::function<int64_t()> stored;
        int64_t want;
    } cases[] = {
        {o().mHueField, "314", true, "314", [&] { return int64_t(clip->filters().hue); }, 314},
        {o().mHueField, "700", true, "628", [&] { return int64_t(clip->filters().hue); }, 628},
        {o().mHueField, "-650", true, "-628", [&] { return int64_t(clip->filters().hue); }, -628},
        {o().mOpacityField, "150", true, "70",
         [&] { return int64_t(std::lround(clip->opacity() * 100)); }, 70},
        {o().mOpacityField, "150", false, "70",
         [&] { return int64_t(std::lround(clip->opacity() * 100)); }, 70},
        {o().mSaturationField, "300", false, "200",
         [&] { return int64_t(clip->filters().saturation); }, 200},
        {o().mBrightnessField, "-", false, "0", [&] { return int64_t(clip->filters().brightness); },
         0},
        {o().mContrastField, "", true, "100", [&] { return int64_t(clip->filters().contrast); },
         100},
    };
    for (const auto& c : cases) {
        c.field->setFocus();
        c.field->selectAll();
        // Backspace on the selection empties the field as a user would. In the row whose text is
        // "" this is the whole edit, since keyClicks then sends nothing.
        QTest::keyClick(c.field, Qt::Key_Backspace);
        QTest::keyClicks(c.field, c.typed);
        if (c.confirm) QTest::keyClick(c.field, Qt::Key_Return);
        // The loss of focus is delivered by hand, so it does not depend on a window that really
        // has the keyboard. Rows without Return rely on this event alone to finish the edit; for
        // the others it comes second and must change nothing more.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(c.field, &out);
        EXPECT_EQ(c.field->text().toStdString(), c.shown) << c.typed;
        EXPECT_EQ(c.stored(), c.want) << c.typed;
    }
    // The sliders follow what the clip kept and not what was typed last: -650 was held at -628,
    // while opacity 150 was refused and 70 stayed.
    EXPECT_EQ(o().mHueSlider->value(), -628);
    EXPECT_EQ(o().mOpacitySlider->value(), 70);
}

// The on/off switch is written to the clip even though motion is on and a keyframe lies at the
// current time. The row count follows the keyframed rule, so 8 goes to the keyframe and the clip
// keeps 3.
TEST_F(InspectorTest, SubdivisionSwitchIsTheClipsAndValuesFollowTheRule) {
    auto clip = spanClip(0, 10);
    clip->setSubdivide({0, 3, 3, 50});
    clip->enableMotion();
    clip->setKeyframeAtTime(2);
    services.time = 2;
    show(clip);
    o().mSubdivideEnabledCheckBox->click();
    type(o().mSubdivideRowsField, "8");
    EXPECT_EQ(clip->subdivide(), (_MRSubdivide{1, 3, 3, 50}));
    EXPECT_EQ(clip->keyframeAtIndex(0)->subdivide().rows, 8u);
    EXPECT_EQ(clip->keyframeAtIndex(0)->subdivide().enabled, 1);
}

TEST_F(InspectorTest, WithoutTheFilterLayerFilterValuesAreNeitherShownNorWritten) {
    auto first = spanClip(0, 4);
    first->setFilters({10, 120, 5, 90, 3});
    first->setMaskOffset(7);
    show(first);
    setFilterLayer(false);
    auto second = show(MRClipTypeVideo);
    // The second clip has hue 0, yet the field still holds the first clip's 10, because filter
    // controls are not filled while the layer is off. Writing has to stop as well, or that
    // leftover value could end up in the wrong clip.
    EXPECT_EQ(o().mHueField->text(), "10");  // what it showed before
    EXPECT_EQ(o().mMaskOffsetField->text(), "7");
    type(o().mHueField, "50");
    type(o().mMaskOffsetField, "9");
    EXPECT_EQ(second->filters(), (_MRFilters{0, 100, 0, 100, 0}));
    EXPECT_EQ(second->maskOffset(), 0u);
}

TEST_F(InspectorTest, EmptyChildListWritesNothing) {
    auto clip = spanClip(0, 4, MRClipTypeBigStill);
    clip->useAsContainerClip();
    clip->setSelectedChildClipIndex(3);
    show(clip);
    EXPECT_EQ(o().mChildClipsPopUp->count(), 0);
    // An empty combo box has the current index -1. Writing that to the clip would destroy the
    // stored selection of 3, so set() must leave the clip alone.
    inspector.set(o().mChildClipsPopUp);
    EXPECT_EQ(clip->selectedChildClipIndex(), 3u);
}

// --- lists ---

TEST_F(InspectorTest, TransitionItemsByKind) {
    struct {
        int16_t kind;
        uint32_t type;
        int index;
        QString text;
        bool enabled;
    } cases[] = {
        {MRClipTypeTransition, 5, 3, "Push", true},     {MRClipTypeVideo, 5, 4, "Push", true},
        {MRClipTypeVideo, 0, 0, "None", true},          {MRClipTypeStill, 12, 11, "Swap", true},
        {MRClipTypeTransition, 2, 0, "Dissolve", true}, {MRClipTypeBigStill, 5, 0, "None", false},
    };
    // A list row is not the transition type. The legacy transition kind has 11 rows starting with
    // type 2, so type 5 is row 3. Video and still put "None" first and have 12 rows, so type 5 is
    // row 4 and type 12 is row 11. A big still shows "None" whatever type it stores.
    for (const auto& c : cases) {
        auto clip = spanClip(0, 4, c.kind);
        clip->setTransition({c.type, 0});
        show(clip);
        QComboBox* p = o().mTransitionTypePopUp;
        EXPECT_EQ(p->currentIndex(), c.index) << c.kind << " " << c.type;
        EXPECT_EQ(p->currentText(), c.text) << c.kind << " " << c.type;
        EXPECT_EQ(p->count(), c.kind == MRClipTypeTransition ? 11 : 12);
        // The panel of a big still has no transition group, so the enabled state of the list is
        // not checked for it.
        if (c.kind != MRClipTypeBigStill) {
            EXPECT_EQ(p->isEnabled(), c.enabled);
        }
    }
    // Choosing writes the type back, option 0.
    auto clip = show(MRClipTypeTransition);
    o().mTransitionTypePopUp->setCurrentIndex(6);
    // setCurrentIndex does not emit activated, the signal Qt sends for a user's choice, so the
    // write is asked for directly. Row 6 of this list is type 6 + 2 = 8.
    inspector.set(o().mTransitionTypePopUp);
    EXPECT_EQ(clip->transition(), (_MRTransition{8, 0}));
    auto video = show(MRClipTypeVideo);
    o().mTransitionTypePopUp->setCurrentIndex(0);
    inspector.set(o().mTransitionTypePopUp);
    EXPECT_EQ(video->transition().type, 0u);
}

TEST_F(InspectorTest, TransitionWarningWantsOneSecondOfMediaAfterTheOutPoint) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("m.mov").toStdString();
    mirelo::testing::ColorMovieOptions three;
    three.frames = 26;  // 2.6 s of media: the clip's whole seconds say 2
    ASSERT_TRUE(mirelo::testing::writeColorMovie(path, three));
    struct {
        double out;
        uint32_t type;
        bool warned;
    } cases[] = {
        {2.1, 2, true},                     // 0.5 s before the end
        {-1.0, 2, true},                    // the end of the media
        {1.6, 2, false},                    // exactly one second left
        {1.0, 2, false}, {-1.0, 0, false},  // "None"
    };
    for (const auto& c : cases) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        ASSERT_TRUE(clip);
        clip->setType(MRClipTypeVideo);
        clip->setInPt(0);
        clip->setOutPt(c.out);
        clip->setTransition({c.type, 0});
        show(clip);
        EXPECT_EQ(o().mTransitionWarning->isVisibleTo(inspector.documentView()), c.warned)
            << c.out << " " << c.type;
        // Refreshes the values without building the panel anew. The warning has to come out the
        // same on this path as after show().
        inspector.get(true);
        EXPECT_EQ(o().mTransitionWarning->isVisibleTo(inspector.documentView()), c.warned)
            << c.out << " kept panel";
    }
    // The last row left the warning hidden, but click() works on a hidden button as long as it is
    // enabled, so the message can be checked without another clip.
    o().mTransitionWarning->click();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Transition setup invalid");
    EXPECT_EQ(ui.alerts[0].message, "Surplus frames (1 sec) at tail necessary.");
}

// Row 0 is the "-" for no keyframe, so keyframe n is found in row n and three keyframes make four
// rows. Time 1.0 selects row 2. The keyframe at 2.4 s reads 02;10, as 0.4 s is 10 frames at 25
// fps.
TEST_F(InspectorTest, KeyframeListSelectsTheKeyframeAtTheTime) {
    auto clip = spanClip(0, 10);
    for (double t : {0.0, 1.0, 2.4}) clip->setKeyframeAtTime(t);
    services.time = 1.0;
    show(clip);
    QComboBox* p = o().mKeyframePopUp;
    ASSERT_EQ(p->count(), 4);
    EXPECT_EQ(p->itemText(0), "-");
    EXPECT_EQ(p->itemText(2), "2         00:00:01;00");
    EXPECT_EQ(p->itemText(3), "3         00:00:02;10");
    EXPECT_EQ(p->currentIndex(), 2);
    EXPECT_TRUE(o().mKeyframeActionMenu->isEnabled());
    // No keyframe lies at 1.5, so the list falls back to "-" and the keyframe menu, which needs a
    // keyframe to act on, is disabled.
    services.time = 1.5;
    inspector.get(true);
    EXPECT_EQ(p->currentIndex(), 0);
    EXPECT_FALSE(o().mKeyframeActionMenu->isEnabled());
}

TEST_F(InspectorTest, CompositionSwitchesInCaseInsensitiveOrder) {
    auto clip = spanClip(0, 4, MRClipTypeComposition);
    // Switches with an odd number start on, the even ones off. The names are ordered as text,
    // which puts V10 between V1 and V2.
    for (int i = 1; i <= 10; ++i) clip->composition()["V" + std::to_string(i)] = i % 2 == 1;
    show(clip);
    QStringList items;
    for (int i = 0; i < o().mCompositionPopUp->count(); ++i)
        items << o().mCompositionPopUp->itemText(i);
    EXPECT_EQ(items, (QStringList{"V1", "V10", "V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9"}));
    EXPECT_EQ(o().mCompositionPopUp->currentIndex(), 0);
    EXPECT_TRUE(o().mCompositionCheckBox->isChecked());
    // Switching V1 off writes that switch only; a refill selects V1 again.
    o().mCompositionCheckBox->click();
    EXPECT_FALSE(clip->composition()["V1"]);
    EXPECT_TRUE(clip->composition()["V3"]);
    // Row 2 is V2. The refill must go back to the first row and show V1 as off, which proves that
    // the click was stored in the clip and not just in the check box.
    o().mCompositionPopUp->setCurrentIndex(2);
    inspector.get(true);
    EXPECT_EQ(o().mCompositionPopUp->currentText(), "V1");
    EXPECT_FALSE(o().mCompositionCheckBox->isChecked());
}

// Children are numbered from 1 in the list although their index starts at 0. The second child is a
// big still by kind and is listed as a title clip because of its title editor.
TEST_F(InspectorTest, ChildListNamesTheKinds) {
    auto container = spanClip(0, 4, MRClipTypeBigStill);
    container->useAsContainerClip();
    auto title = spanClip(0, 2, MRClipTypeBigStill);
    title->useTitleEditor();
    container->insertChildClip(spanClip(0, 2, MRClipTypeStill), 0);
    container->insertChildClip(title, 1);
    container->setSelectedChildClipIndex(1);
    show(container);
    ASSERT_EQ(o().mChildClipsPopUp->count(), 2);
    EXPECT_EQ(o().mChildClipsPopUp->itemText(0), "# 1               [still image clip]");
    EXPECT_EQ(o().mChildClipsPopUp->itemText(1), "# 2               [title clip]");
    EXPECT_EQ(o().mChildClipsPopUp->currentIndex(), 1);
}

TEST_F(InspectorTest, TitleEffectChangeRebuildsThePanelAtOnce) {
    auto clip = spanClip(0, 4, MRClipTypeBigStill);
    clip->useTitleEditor();
    clip->setCrop({10, 0, 0, 0});
    show(clip);
    EXPECT_TRUE(placed().contains("crop"));
    o().mTitleEffectPopUp->setCurrentIndex(3);
    // Changing the index in code does not emit activated, so the signal is sent by hand. The
    // checks below follow without a get(), since the panel has to be rebuilt within the action
    // itself.
    emit o().mTitleEffectPopUp->activated(3);
    EXPECT_EQ(clip->titleEffect(), 3u);
    EXPECT_FALSE(placed().contains("crop"));
    EXPECT_FALSE(placed().contains("corners"));
    EXPECT_FALSE(placed().contains("subdivide"));
    EXPECT_EQ(clip->crop().cropLeft, 10.0f);  // the effect alone was written
    // Without a clip the action only empties the panel.
    services.selected = nullptr;
    // With no clip selected the panel returns to its initial size of 285 by 900, not to the height
    // of 0 that get() leaves.
    inspector.titleEffectAction(o().mTitleEffectPopUp);
    EXPECT_TRUE(inspector.placedGroups().empty());
    EXPECT_EQ(inspector.documentView()->size(), QSize(285, 900));
}

// --- which clip ---

TEST_F(InspectorTest, ChosenChildIsHeldWeaklyAndForgottenWhenItLeaves) {
    auto container = spanClip(0, 4, MRClipTypeBigStill);
    container->useAsContainerClip();
    auto child = spanClip(0, 2, MRClipTypeStill);
    container->insertChildClip(child, 0);
    ASSERT_TRUE((*tracks)[0]->addClip(container));
    container->setClipNotInTrackF(false);

    inspector.setSelectedChild(child);
    EXPECT_EQ(inspector.selectedClip(), child);
    container->removeChildClipAtIndex(0);
    // No timeline clip is selected at this point, so once the child has left its container there
    // is nothing to fall back on and the answer is null.
    EXPECT_EQ(inspector.selectedClip(), nullptr);

    // The container leaving its track takes the child with it.
    container->insertChildClip(child, 0);
    inspector.setSelectedChild(child);
    EXPECT_EQ(inspector.selectedClip(), child);
    (*tracks)[0]->removeClipAtIndex(0);
    // The child is still inside the container, but the container is no longer in a track. The flag
    // is set by hand to match the removal above.
    container->setClipNotInTrackF(true);
    EXPECT_EQ(inspector.selectedClip(), nullptr);

    // A new tracks array forgets it; so does a timeline selection.
    ASSERT_TRUE((*tracks)[0]->addClip(container));
    container->setClipNotInTrackF(false);
    inspector.setSelectedChild(child);
    // This is the same array as before. Being sent an array is enough to drop the chosen child,
    // even if the tracks have not changed.
    inspector.p_sendTracksArray(tracks);
    EXPECT_EQ(inspector.selectedClip(), nullptr);
    inspector.setSelectedChild(child);
    services.selected = container;
    EXPECT_EQ(inspector.selectedClip(), container);
    // Clearing the timeline selection must not bring the earlier child back: selecting the
    // container dropped it for good, it was not merely hidden behind the selection.
    services.selected = nullptr;
    EXPECT_EQ(inspector.selectedClip(), nullptr);

    // Held weakly: a child that is gone answers none.
    auto loose = spanClip(0, 1, MRClipTypeStill);
    inspector.setSelectedChild(loose);
    loose.reset();
    EXPECT_EQ(inspector.selectedClip(), nullptr);
}

TEST_F(InspectorTest, TheTimelineHandsItsTracksOn) {
    // The timeline is not given the inspector directly but finds it through the services, so it
    // must be registered before the tracks are sent.
    MRServices::setInspector(&inspector);
    {
        MRTimeline timeline;
        auto array = std::make_shared<MRTracksArray>();
        timeline.p_sendTracksArray(array);
        EXPECT_EQ(inspector.tracks(), array);
        timeline.p_sendTracksArray(nullptr);
        EXPECT_EQ(inspector.tracks(), nullptr);
    }
    // Unregistered before the fixture's inspector is destroyed, so that the services do not keep a
    // dangling pointer into the next test. The inner block has ended the timeline's life before
    // this.
    MRServices::setInspector(nullptr);
}

// --- keys ---

TEST_F(InspectorTest, SpacePlaysAndArrowsStepKeyframes) {
    auto clip = spanClip(0, 10);
    for (double t : {1.0, 2.0, 3.0}) clip->setKeyframeAtTime(t);
    show(clip);
    QTest::keyClick(&inspector, Qt::Key_Space);
    EXPECT_EQ(services.playPauses, 1);
    QTest::keyClick(&inspector, Qt::Key_Right);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(services.time, 1.0);
    // From keyframe 1 two presses reach the last one at 3.0. The third must stay there and not
    // wrap round to the first.
    QTest::keyClick(&inspector, Qt::Key_Right);
    QTest::keyClick(&inspector, Qt::Key_Right);
    QTest::keyClick(&inspector, Qt::Key_Right);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 3);
    EXPECT_DOUBLE_EQ(services.time, 3.0);
    QTest::keyClick(&inspector, Qt::Key_Left);
    EXPECT_EQ(o().mKeyframePopUp->currentIndex(), 2);
    EXPECT_DOUBLE_EQ(services.time, 2.0);
    EXPECT_TRUE(o().mKeyframeActionMenu->isEnabled());
    // A control other than a text field passes them to the inspector.
    QTest::keyClick(o().mOpacitySlider, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(services.time, 1.0);
    // A check box would normally toggle on Space and a slider would move on an arrow key. That
    // motion stays off while the play count rises shows that the inspector got the key instead.
    QTest::keyClick(o().mMotionCheckBox, Qt::Key_Space);
    EXPECT_EQ(services.playPauses, 2);
    EXPECT_FALSE(clip->isMotionEnabled());
    // A text field keeps its own.
    QTest::keyClick(o().mPositionXField, Qt::Key_Right);
    QTest::keyClick(o().mPositionXField, Qt::Key_Space);
    EXPECT_DOUBLE_EQ(services.time, 1.0);
    EXPECT_EQ(services.playPauses, 2);
    // Other keys do nothing; without keyframes the arrows beep.
    QTest::keyClick(&inspector, Qt::Key_A);
    show(MRClipTypeVideo);
    QTest::keyClick(&inspector, Qt::Key_Right);
    // The list covers the whole test, so this one beep also shows that the A key and the press
    // past the last keyframe made no sound.
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"beep"}));
}
