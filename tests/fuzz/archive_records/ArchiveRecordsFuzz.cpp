// The project records' reader on arbitrary bytes, as a project, a one-clip archive and a preset,
// under the current and an old governing version. Whatever it accepts must write back into a
// stream that reads again to the same bytes.

#include <cstdlib>

#include "model/MRArchiveRecords.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        mirelo::setLogHook([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> bytes(data, size);
    for (double version : {3.24, 2.5}) {
        if (auto tracks = MRDecodeTrackRecords(bytes, version)) {
            const auto again = MREncodeTrackRecords(*tracks);
            auto back = MRDecodeTrackRecords(again, 3.24);
            if (!back || MREncodeTrackRecords(*back) != again) std::abort();
        }
        if (auto clip = MRDecodeClipRecord(bytes, version)) {
            const auto again = MREncodeClipRecord(*clip);
            auto back = MRDecodeClipRecord(again, 3.24);
            if (!back || MREncodeClipRecord(*back) != again) std::abort();
        }
        if (auto keyframes = MRDecodeKeyframeRecords(bytes, version)) {
            const auto again = MREncodeKeyframeRecords(*keyframes);
            auto back = MRDecodeKeyframeRecords(again, 3.24);
            if (!back || MREncodeKeyframeRecords(*back) != again) std::abort();
        }
    }
    return 0;
}
