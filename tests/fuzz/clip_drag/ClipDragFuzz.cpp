// The payload of a clip dragged between the editor's windows, as a drop reads it: the marker
// line, this process's token, and for a copy the clip's archive. The input's first byte picks
// the marker, the rest is the archive. A payload must decode to what was encoded, bytes that
// lack the token must be refused, and a clip read from a copy's archive must archive again to
// bytes that read to the same clip (as a drop and a later save would), and be placeable or
// refused by a track of its kind without harm.
#include "model/MRClipDrag.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <span>

namespace {

MRPlainPrefs& prefs() {
    static MRPlainPrefs p;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        fuzzing::quietLog();
        MRServices::setPrefs(&prefs());
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;

    // Bytes from outside this process never carry its token.
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    if (MRClipDrag::decode(raw)) std::abort();

    using MRClipDrag::Source;
    const Source source = Source(data[0] % 3);
    const std::vector<uint8_t> archive(data + 1, data + size);
    const auto payload = MRClipDrag::decode(MRClipDrag::encode(source, archive));
    if (!payload || payload->source != source) std::abort();
    if (source != Source::TimelineCopy) return 0;
    if (payload->clipArchive != archive) std::abort();

    const MRClip::ClipPtr clip = MRProjectArchive::unarchiveClip(payload->clipArchive);
    if (!clip) return 0;
    const std::vector<uint8_t> once = MRProjectArchive::archiveClip(*clip);
    const MRClip::ClipPtr again = MRProjectArchive::unarchiveClip(once);
    if (!again || MRProjectArchive::archiveClip(*again) != once) std::abort();

    // What a drop does with it: a track of its kind, the start under the pointer.
    const auto track = MRTrack::initWithType(clip->type() == MRClipTypeAudio ? MRTrackTypeAudio
                                                                             : MRTrackTypeVideo);
    clip->setStartPt(double(data[0]));
    if (track->clipCouldBeAdded(*clip)) {
        clip->newRefID();
        (void)track->addClip(clip);
    }
    return 0;
}
