// The editor's timecode text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/MRServices.h"
#include "model/MRTimecode.h"

TEST(Timecode, Table) {
    const struct {
        double seconds;
        float fps;
        const char* text;
    } cases[] = {
        {0, 25, "00:00:00;00"},
        {3725.5, 25, "01:02:05;13"},  // 12.5 frames round away from zero
        {59.999, 30, "00:00:59;29"},  // 29.97 rounds to 30, kept below the rate
        {10.5, 23.98f, "00:00:10;12"},
        {9.04, 25, "00:00:09;01"},
        {360000, 25, "100:00:00;00"},
        {-1, 25, "00:00:00;00"},
        {std::numeric_limits<double>::quiet_NaN(), 25, "00:00:00;00"},
        {-std::numeric_limits<double>::infinity(), 25, "00:00:00;00"},
        {61.04, 29.95f, "00:01:01;01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timecodeString(c.seconds, c.fps), c.text) << c.seconds << " at " << c.fps;
    // Huge times give text, not an overflow.
    EXPECT_FALSE(timecodeString(1e300, 25).empty());
    EXPECT_FALSE(timecodeString(std::numeric_limits<double>::infinity(), 25).empty());
    // Without an argument the preferences' rate counts.
    MRPlainPrefs prefs;
    prefs.mFps = 10;
    MRServices::setPrefs(&prefs);
    EXPECT_EQ(timecodeString(1.26), "00:00:01;03");
    MRServices::setPrefs(nullptr);
}
