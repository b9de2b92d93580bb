// Any text given to the motion-path reader: a path or a message, never a crash, and a path
// always within its limits.

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "editing/MRMotionPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto path =
        MRParseMotionPath(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (path) {
        if (!(path->secondsPerSample > 0) || !std::isfinite(path->secondsPerSample)) std::abort();
        if (path->points.size() > kMRMaxMotionPathSamples) std::abort();
        for (const auto& p : path->points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
