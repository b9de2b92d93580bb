#pragma once
// The sizes the scale menu offers: the screen's size (in points, the pixel size halved in
// retina mode) times 1, 3/4, 2/3, 1/2, 1/3, 1/4, and in retina mode 2/1 (the full pixels).

#include <cstdint>

namespace mirelo::recorder {

inline constexpr int kScaleCount = 6;        // "1/1" .. "1/4"
inline constexpr int kRetinaScaleIndex = 6;  // "2/1", offered only in retina mode

struct KPViewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const KPViewSize&) const = default;
};

// The recorded picture's size for scale `index` of a screen of `pixelsWide` x `pixelsHigh`.
inline KPViewSize scaledViewSize(int index, int pixelsWide, int pixelsHigh, bool retina) {
    const float d = retina ? 2.0f : 1.0f;
    const float w = float(pixelsWide) / d, h = float(pixelsHigh) / d;
    auto scale = [index](float v) {
        switch (index) {
            case 1:
                return v * 0.75f;
            case 2:
                return (v + v) / 3;
            case 3:
                return v * 0.5f;
            case 4:
                return v / 3;
            case 5:
                return v * 0.25f;
            case 6:
                return v * 2;
            default:
                return v;
        }
    };
    return {std::uint32_t(scale(w)), std::uint32_t(scale(h))};
}

}  // namespace mirelo::recorder
