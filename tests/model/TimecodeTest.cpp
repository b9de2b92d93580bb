// The editor's timecode text at the preferences' frame rate.

#include <gtest/gtest.h>

#include <limits>

#include "TrackFixtures.h"
#include "model/MRTimecode.h"

TEST(Timecode, FieldsAndFrames) {
    fixtures::ScopedPrefs prefs;
    struct Case {
        double seconds;
        float fps;
        const char* text;
    } cases[] = {
        {0, 25, "00:00:00;00"},
        {3725.5, 25, "01:02:05;13"},  // round(12.5)
        {59.999, 30, "00:00:59;29"},  // 30 frames is the next second: held at 29
        {10.5, 23.98f, "00:00:10;12"},
        {360000, 25, "100:00:00;00"},
        {9.04, 25, "00:00:09;01"},
        {-3, 25, "00:00:00;00"},
        {std::numeric_limits<double>::quiet_NaN(), 25, "00:00:00;00"},
    };
    for (const Case& c : cases) {
        prefs.mFps = c.fps;
        EXPECT_EQ(timecodeString(c.seconds), c.text) << c.seconds;
    }
}
