// Any text as an index: reading never fails badly, what reads writes back to text that reads
// to the same index, and the slot arithmetic stays in bounds.
#include "recorder/bundle/KapIndex.h"

#include <cstdlib>
#include <string_view>

using namespace mirelo::kap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto index = KapIndex::parse(text);
    if (!index) return 0;
    const std::string written = index->serialize();
    const auto again = KapIndex::parse(written);
    if (!again || again->serialize() != written) std::abort();

    const std::int64_t n = index->slotCount();
    for (std::int64_t k : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, n / 2, n, n + 1}) {
        const KapImageRange r = index->imagesOfSlot(k);
        if ((k < 1 || k > n) && !r.empty()) std::abort();
        for (std::uint32_t i = r.first; i < r.end && i < r.first + 64; ++i)
            (void)index->isImageUsable(i);
        (void)index->slotStartsWithWholeFrame(k);
        const double t = index->k2time(k);
        if (k >= 1 && index->time2k(t) != k) std::abort();
    }
    (void)index->time2k(1e300);
    (void)index->time2k(-1e300);
    return 0;
}
