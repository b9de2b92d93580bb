// Writes "Nubivent.tiff", the picture a screen-movie clip carries as its movie while its frames
// come from the recording: a soft white cloud on a pale sky, drawn here, written as TIFF.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/media/tools/WriteTiff.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Puff {
    float x, y, radius;
};

// The cloud's cover at a pixel: the union of soft-edged puffs, 0 outside, 1 inside.
float cloudCover(float x, float y) {
    static const Puff puffs[] = {
        {110, 140, 46}, {160, 118, 58}, {212, 136, 48}, {135, 160, 40},
        {188, 162, 44}, {245, 158, 32}, {80, 162, 28},
    };
    float cover = 0;
    for (const Puff& p : puffs) {
        const float d = std::hypot(x - p.x, y - p.y) / p.radius;
        // Full inside 80 % of the radius, fading to nothing at 120 %.
        const float c = std::clamp((1.2f - d) / 0.4f, 0.0f, 1.0f);
        cover = std::max(cover, c * c * (3 - 2 * c));
    }
    // A flat underside, softened too.
    return cover * std::clamp((182.0f - y) / 10.0f, 0.0f, 1.0f);
}

uint8_t mix(float a, float b, float t) {
    return uint8_t(std::lround(a + (b - a) * std::clamp(t, 0.0f, 1.0f)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float sky = float(y) / float(kHeight - 1);  // deeper blue at the top
            // The cloud is shaded: bright above, a little grey towards its underside.
            const float cover = cloudCover(float(x), float(y));
            const float shade = 255.0f - std::clamp((float(y) - 110.0f) * 0.45f, 0.0f, 40.0f);
            uint8_t* p = pixels.data() + (size_t(y) * kWidth + size_t(x)) * 4;
            p[0] = 255;  // A, R, G, B
            p[1] = mix(mix(96, 190, sky), shade, cover);
            p[2] = mix(mix(150, 218, sky), shade, cover);
            p[3] = mix(mix(220, 244, sky), std::min(255.0f, shade + 8), cover);
        }
    }
    return writeArgbTiff(argv[1], pixels.data(), kWidth, kHeight);
}
