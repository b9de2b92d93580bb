// An animation preset file from outside, as the preset panel applies it: the keyframes archive
// read, then fitted to a clip under the options the input's last byte picks. A refused preset
// leaves the clip exactly as it was and says why; an applied one leaves keyframes at finite
// times that archive and read back to the same clip.
#include "editing/MRAnimationPreset.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "tests/fuzz/FuzzModel.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdlib>

namespace P = MRAnimationPresets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::setUpModel();
    if (size == 0) return 0;
    const uint8_t choice = data[size - 1];
    const auto preset = MRProjectArchive::unarchiveKeyframes({data, size - 1});
    if (!preset) return 0;

    P::Options o;
    o.autoAlignV = choice & 1;
    o.autoAlignH = choice & 2;
    o.smartSize = choice & 4;
    o.largestWidth = choice & 8;
    o.smartScale = choice & 16;
    o.preserveFirst = choice & 32;
    o.preserveLast = choice & 64;
    o.supersede = choice & 128;
    o.offset = (choice % 3) == 0;

    const MRClip::ClipPtr clip = MRClip::init();
    clip->setType(MRClipTypeStill);
    clip->setStillImageDurationF(4.0);
    clip->setStartPt(2.0);
    const std::vector<uint8_t> before = MRProjectArchive::archiveClip(*clip);

    std::string error;
    const P::Target target{640, 480, 3.0};
    if (!P::apply(*clip, *preset, o, target, &error)) {
        if (error.empty()) std::abort();
        if (MRProjectArchive::archiveClip(*clip) != before) std::abort();
        return 0;
    }
    for (const auto& k : clip->p_keyframeArray())
        if (!k || !std::isfinite(k->time())) std::abort();
    const std::vector<uint8_t> once = MRProjectArchive::archiveClip(*clip);
    const auto again = MRProjectArchive::unarchiveClip(once);
    if (!again || MRProjectArchive::archiveClip(*again) != once) std::abort();
    return 0;
}
