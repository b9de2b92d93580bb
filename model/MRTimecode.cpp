/*
 * Splits a time into whole seconds, divided into hours, minutes and seconds, and a fraction that
 * is multiplied by the frame rate to give frames.
 */
#include "model/MRTimecode.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "model/MRServices.h"

std::string timecodeString(double t, float fps) {
    // Out-of-range times would overflow the integer conversions below.
    if (!(t >= 0)) t = 0;
    if (t > 2147483647.0) t = 2147483647.0;
    const double whole = std::floor(t);
    const auto seconds = uint32_t(int32_t(whole));
    const auto hours = uint16_t(seconds / 3600);
    const auto minutes = uint16_t((seconds % 3600) / 60);
    const auto secs = uint16_t(seconds % 60);
    const double rate = double(fps);  // widened from 32 bits, as the preferences hold it
    auto frames = uint16_t(int32_t(std::round(rate * (t - whole))));
    // Rounding can reach the full rate: 1.99 s at 30 fps gives 29.7, rounded to 30, so 29 is
    // shown. The zero test keeps a rate of 0 from wrapping to 65535.
    if (frames == uint16_t(int32_t(std::round(rate))) && frames > 0) --frames;
    char text[48];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u;%02u", unsigned(hours), unsigned(minutes),
                  unsigned(secs), unsigned(frames));
    return text;
}

std::string timecodeString(double seconds) {
    return timecodeString(seconds, MRServices::prefs().fps());
}
