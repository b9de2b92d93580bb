// The project records' reader on arbitrary bytes. The last byte chooses what the rest is read
// as (a project's tracks, a one-clip archive or a preset) and under which governing version
// (the current or an old one), so each input costs one read and one round trip. Whatever it
// accepts must write back into a stream that reads again to the same bytes.

#include <cstdlib>

#include "model/MRArchiveRecords.h"
#include "platform/foundation/Log.h"

namespace {

template <typename Decode, typename Encode>
void roundTrip(std::span<const uint8_t> bytes, double version, Decode decode, Encode encode) {
    auto records = decode(bytes, version);
    if (!records) return;
    const auto again = encode(*records);
    auto back = decode(again, 3.24);
    if (!back || encode(*back) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        mirelo::setLogHook([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t choice = data[size - 1];
    const std::span<const uint8_t> bytes(data, size - 1);
    const double version = (choice / 3) % 2 == 0 ? 3.24 : 2.5;
    switch (choice % 3) {
        case 0:
            roundTrip(
                bytes, version, [](auto b, double v) { return MRDecodeTrackRecords(b, v); },
                [](const auto& r) { return MREncodeTrackRecords(r); });
            break;
        case 1:
            roundTrip(
                bytes, version, [](auto b, double v) { return MRDecodeClipRecord(b, v); },
                [](const auto& r) { return MREncodeClipRecord(r); });
            break;
        default:
            roundTrip(
                bytes, version, [](auto b, double v) { return MRDecodeKeyframeRecords(b, v); },
                [](const auto& r) { return MREncodeKeyframeRecords(r); });
            break;
    }
    return 0;
}
