// Any text as a reference movie: reading never fails badly, what reads stays within the limits
// the decoders count on, and writes back to text that reads to the same movie.
#include <cstdlib>
#include <string>

#include "platform/media/ReferenceMovieFile.h"

using namespace mirelo::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    reference_file::Contents contents;
    if (reference_file::parse(text, contents) != MediaError::None) return 0;
    if (contents.timeScale <= 0) std::abort();
    for (const Track& track : contents.tracks) {
        if (track.width < 0 || track.width > kMaxPictureSide || track.height < 0 ||
            track.height > kMaxPictureSide || !(track.volume >= 0))
            std::abort();
        long double seconds = 0;
        for (const Segment& s : track.segments) {
            if (s.durationValue < 0) std::abort();
            seconds += static_cast<long double>(s.durationValue) / contents.timeScale;
            if (s.isGap()) continue;
            if (s.sourcePath.empty() || s.sourcePath[0] != '/' ||
                s.sourcePath.find('\0') != std::string::npos || s.sourceTimeScale <= 0 ||
                s.sourceStartValue < 0 || !(s.rate >= reference_file::kMinRate) ||
                !(s.rate <= reference_file::kMaxRate))
                std::abort();
        }
        if (seconds > kMaxMovieSeconds) std::abort();
        (void)track.durationValue();  // the sum a movie takes: UBSan watches it
    }
    const std::string written = reference_file::serialize(contents);
    reference_file::Contents again;
    if (reference_file::parse(written, again) != MediaError::None ||
        again.timeScale != contents.timeScale || again.tracks != contents.tracks ||
        reference_file::serialize(again) != written)
        std::abort();
    return 0;
}
