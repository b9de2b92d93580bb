#include "shell/MRWindowFrames.h"

#include <algorithm>

namespace MRWindowFrames {

QRect keptOnScreen(const QVariant& stored, const QRect& screen) {
    if (!stored.isValid() || !screen.isValid()) return {};
    const QRect frame = stored.toRect();
    if (!frame.isValid()) return {};
    // Sizes first, in 64 bits: a stored corner far out must not overflow the arithmetic.
    const int width = std::min(frame.width(), screen.width());
    const int height = std::min(frame.height(), screen.height());
    const auto place = [](long long at, int size, int lo, int span) {
        return int(std::clamp<long long>(at, lo, (long long)lo + span - size));
    };
    return {place(frame.x(), width, screen.x(), screen.width()),
            place(frame.y(), height, screen.y(), screen.height()), width, height};
}

}  // namespace MRWindowFrames
