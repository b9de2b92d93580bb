#pragma once
// The Gaussian blur of a picture in memory, worked out on the processor before the picture is
// uploaded, so that a blurred movie picture is drawn in one plain draw. It draws what the
// renderer's CIGaussianBlur draws (Reference.cpp's tap-by-tap rule): a Gaussian over 3 sigma
// each side, across then down, on premultiplied colour, the edge pixels repeated beyond the
// picture. Rows are cut into bands that a caller-given runner may work on at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mirelo::imaging {

class CpuBlur {
  public:
    // Runs part(i) for every i in [0, parts) and returns once all are done; the parts may run
    // at once on several threads. Empty: one after the other on the caller's thread.
    using Runner = std::function<void(int parts, const std::function<void(int)>& part)>;
    // The widest blur taken here, as a standard deviation in pixels (the inspector's widest is
    // 5); a wider one is left to the renderer.
    static constexpr float kMaxSigma = 16;

    // Blurs `width` x `height` straight-alpha A,R,G,B pixels of `from` (rows `fromRowBytes`
    // apart) by a Gaussian of standard deviation `sigma` into `to`, straight A,R,G,B in whole
    // levels (rows `toRowBytes` apart; `to` must not overlap `from`). False, with nothing
    // written, when the blur is not taken here: an empty picture, or sigma not in
    // (0, kMaxSigma].
    bool blur(const uint8_t* from, size_t fromRowBytes, uint8_t* to, size_t toRowBytes, int width,
              int height, float sigma, const Runner& runner = {});

  private:
    // The picture blurred across (premultiplied, in levels), shrunk down, and blurred down.
    std::vector<float> mAcross, mShrunk, mBlurred;
};

}  // namespace mirelo::imaging
