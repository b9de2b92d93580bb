#include "platform/audio/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirelo {

namespace {
constexpr size_t kInputChunkFrames = 4096;
// Beyond this a voice would read the source at many times real time for sound nobody can use.
constexpr double kMaxStep = 64.0;
}  // namespace

RateConverter::RateConverter(std::shared_ptr<AudioSource> source, double rate)
    : mSource(std::move(source)),
      mStep(std::isfinite(rate) ? std::min(std::fabs(rate), kMaxStep) : 0.0) {
    mInput.resize((kInputChunkFrames + 2) * 2);
}

// Drops the frames already passed (keeping the one interpolation still needs) and reads more.
bool RateConverter::refill() {
    if (mSourceEnded || !mSource) return false;
    const size_t keepFrom = std::min(static_cast<size_t>(mPosition), mInputFrames);
    const size_t kept = mInputFrames - keepFrom;
    std::memmove(mInput.data(), mInput.data() + keepFrom * 2, kept * 2 * sizeof(float));
    mInputFrames = kept;
    mPosition -= static_cast<double>(keepFrom);
    const size_t room = mInput.size() / 2 - mInputFrames;
    const size_t got = mSource->read(mInput.data() + mInputFrames * 2, room);
    if (got == 0) {
        mSourceEnded = true;
        return false;
    }
    mInputFrames += std::min(got, room);
    return true;
}

size_t RateConverter::read(float* out, size_t frames) {
    if (mEnded) return 0;
    if (mStep == 0.0) {
        std::memset(out, 0, frames * 2 * sizeof(float));
        return frames;
    }
    size_t produced = 0;
    while (produced < frames) {
        const size_t index = static_cast<size_t>(mPosition);
        const double fraction = mPosition - static_cast<double>(index);
        // The frame after `index` is needed unless we sit exactly on a frame.
        const size_t needed = fraction > 0.0 ? index + 2 : index + 1;
        if (needed > mInputFrames) {
            if (!refill()) {
                mEnded = true;
                break;
            }
            continue;
        }
        const float* a = &mInput[index * 2];
        if (fraction > 0.0) {
            const float f = static_cast<float>(fraction);
            out[produced * 2] = a[0] + (a[2] - a[0]) * f;
            out[produced * 2 + 1] = a[1] + (a[3] - a[1]) * f;
        } else {
            out[produced * 2] = a[0];
            out[produced * 2 + 1] = a[1];
        }
        ++produced;
        mPosition += mStep;
    }
    return produced;
}

}  // namespace mirelo
