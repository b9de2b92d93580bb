// The timeline's numbers without a window: rows, content size, zoom, saturation, labels,
// finders and the window arrangement.

#include <limits>

#include "TimelineFixtures.h"
#include "editing/MRTimelineGeometry.h"

using namespace fixtures;

// Rows stack downwards from y 10 with no gap: a video row takes 48 pixels and an audio row 25, so
// the four tracks here start at 10, 58, 106 and 131.
TEST(TimelineGeometry, ContentSize) {
    ScopedPrefs prefs;
    MRTracksArray tracks;
    for (int32_t type : {MRTrackTypeVideo, MRTrackTypeVideo, MRTrackTypeAudio, MRTrackTypeAudio})
        tracks.push_back(MRTrack::initWithType(type));
    // One more than the last row's bottom at 156.
    EXPECT_EQ(timeline::contentHeight(tracks), 157);
    const auto rows = timeline::rows(tracks);
    // Asserted rather than expected, because the lines below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].top, 10);
    EXPECT_EQ(rows[1].bottom, 106);
    EXPECT_EQ(rows[3].top, 131);
    EXPECT_EQ(rows[3].bottom, 156);

    // The width is duration times scale plus 80% of the view, and no less than the view itself.
    // The margin follows the view: 800 adds 640, so 10 * 100 gives 1640. A product too large for
    // int32_t stops at its maximum instead of wrapping.
    struct Case {
        double duration, scale, view;
        int32_t width;
    } cases[] = {
        {0, 10, 600, 600},     // empty: the clip view's width
        {100, 10, 600, 1480},  // 1000 + 480
        {100, 1, 600, 600},    // 100 + 480 is narrower than the view
        {10, 100, 800, 1640}, {1e12, 100, 600, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeline::contentWidth(c.duration, c.scale, c.view), c.width) << c.duration;
}

TEST(TimelineGeometry, ZoomSliderAndPixels) {
    // The scale is about ten times the slider in whole steps. 0.25 gives 2, so 2.5 doesn't go up
    // as a half does in pixelsForTime, and 0.05 still gives 1, not a scale of zero.
    struct Case {
        double slider;
        int32_t scale;
    } cases[] = {{0.1, 1}, {0.25, 2}, {1.0, 10}, {10.0, 100}, {0.05, 1}};
    for (const Case& c : cases) EXPECT_EQ(timeline::scaleForSlider(c.slider), c.scale) << c.slider;

    // Results beyond int32_t are held at its limits, and NaN has to map to a fixed 0, since
    // converting any of these doubles directly is undefined behaviour.
    struct Pixels {
        double t, scale;
        int32_t x;
    } pixels[] = {
        {2.45, 10, 25},  // halves away from zero
        {-2.45, 10, -25},
        {1e300, 100, std::numeric_limits<int32_t>::max()},
        {-1e300, 100, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 10, 0},
        {std::numeric_limits<double>::infinity(), 10, std::numeric_limits<int32_t>::max()},
    };
    for (const Pixels& p : pixels) EXPECT_EQ(timeline::pixelsForTime(p.t, p.scale), p.x) << p.t;
}

TEST(TimelineGeometry, LabelsTopToBottom) {
    ScopedPrefs prefs;
    MRTracksArray tracks;
    // Video numbers count up from the track next to the audio, so V1 is index 2 and V3 is index 0,
    // while audio numbers follow track order.
    for (int32_t type :
         {MRTrackTypeVideo, MRTrackTypeVideo, MRTrackTypeVideo, MRTrackTypeAudio, MRTrackTypeAudio})
        tracks.push_back(MRTrack::initWithType(type));
    const auto labels = timeline::labels(tracks);
    std::vector<std::tuple<std::string, int, int>> got;
    for (const auto& l : labels) got.emplace_back(l.text, l.trackIndex, l.y);
    // Each video label 10 below its row's top, each audio label 2 below.
    const std::vector<std::tuple<std::string, int, int>> want = {
        {"V1", 2, 116}, {"V2", 1, 68}, {"V3", 0, 20}, {"A1", 3, 156}, {"A2", 4, 181}};
    EXPECT_EQ(got, want);
    const auto rows = timeline::rows(tracks);
    for (const auto& l : labels) {
        const int below = l.y - rows[size_t(l.trackIndex)].top;
        EXPECT_EQ(below, tracks[size_t(l.trackIndex)]->type() == MRTrackTypeVideo ? 10 : 2);
    }
}

TEST(TimelineGeometry, ShiftArrangementOnA900HighScreen) {
    // Here y grows upwards from the bottom of the screen. The new timeline is 213 high and the
    // panels start 10 above it: 100 + 213 + 10 = 323, and 323 + 545 = 868, 32 short of the top. In
    // the second case the timeline's y of 300 comes down to 235; in the third its width is raised
    // to 790.
    struct Case {
        QRect timeline;
        bool inspector;
        int y, h;
        QRect newTimeline;
    } cases[] = {
        {{40, 100, 1000, 250}, false, 323, 545, {20, 100, 1020, 213}},
        {{40, 300, 1000, 250}, true, 458, 410, {20, 235, 1020, 213}},
        {{0, 100, 500, 250}, false, 323, 545, {20, 100, 790, 213}},
    };
    for (const Case& c : cases) {
        const auto a = timeline::arrangement(900, c.timeline, c.inspector);
        EXPECT_EQ(a.browser, QRect(20, c.y, 300, c.h));
        EXPECT_EQ(a.inspector, c.inspector ? QRect(20, c.y, 300, c.h) : QRect());
        // The monitor ends at the old timeline's right edge, written as x + width because
        // QRect::right() is one less.
        EXPECT_EQ(a.monitor, QRect(330, c.y, c.timeline.x() + c.timeline.width() - 330, c.h));
        EXPECT_EQ(a.timeline, c.newTimeline);
    }
    // The flipped y is 900 - 100 - 213 = 587.
    EXPECT_EQ(timeline::flipScreenRect(QRect(20, 100, 300, 213), 900), QRect(20, 587, 300, 213));
}

class TimelineFinders : public TimelineTest {};

TEST_F(TimelineFinders, TiesGoToTheFirstInTrackOrder) {
    // Added out of time order; two clips share the start 20 and two share 5.
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    // Keeps the order of adding, so the indices below identify clips that share a start.
    std::vector<std::shared_ptr<MRClip>> clips;
    for (auto [s, e] : std::vector<std::pair<double, double>>{
             {10, 10}, {20, 20}, {5, 5}, {20, 20}, {5, 5}, {30, 31}})
        clips.push_back(spanClip(s, e)), track->addClip(clips.back(), true);
    tracks->push_back(track);
    handOver();
    // Behind means the nearest later start, in front the nearest earlier one. From 10 these are 20
    // and 5, each held by two clips.
    EXPECT_EQ(timeline.findClipBehindClip(*clips[0], *track), clips[1]);
    EXPECT_EQ(timeline.findClipInFrontOfClip(*clips[0], *track), clips[2]);
    EXPECT_EQ(timeline.findClipBehindClip(*clips[1], *track), clips[5]);  // not its twin
    EXPECT_EQ(timeline.findClipInFrontOfClip(*clips[2], *track), nullptr);
    EXPECT_EQ(timeline.findClipBehindClip(*clips[5], *track), nullptr);
}

TEST_F(TimelineFinders, TracksByIdAndA1) {
    EXPECT_EQ(timeline.findA1(), nullptr);
    auto v1 = addTrack(MRTrackTypeVideo);
    handOver();
    EXPECT_EQ(timeline.findA1(), v1);  // no audio track: the last track
    auto a1 = addTrack(MRTrackTypeAudio);
    addTrack(MRTrackTypeAudio);
    // The controller shares the array, so tracks added after handOver are found without another
    // call.
    EXPECT_EQ(timeline.findA1(), a1);
    EXPECT_EQ(timeline.findTrackWithRefID(a1->refID()), a1);
    EXPECT_EQ(timeline.findTrackWithRefID(987654321), nullptr);
}
