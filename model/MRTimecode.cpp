#include "model/MRTimecode.h"

#include <cmath>
#include <cstdio>

#include "model/MRServices.h"

std::string timecodeString(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const double whole = std::floor(seconds);
    const uint32_t w = whole >= 4294967295.0 ? 4294967295u : uint32_t(whole);
    const uint32_t hours = w / 3600, minutes = (w % 3600) / 60, secs = w % 60;
    const double fps = double(MRServices::prefs().fps());
    long frames = std::lround(fps * (seconds - whole));
    if (frames == std::lround(fps) && frames > 0) --frames;
    char text[48];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u;%02ld", hours, minutes, secs, frames);
    return text;
}
