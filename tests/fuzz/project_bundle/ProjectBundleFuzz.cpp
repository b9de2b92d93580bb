// A whole project bundle opened as the editor opens one: its archive "data" read into live
// tracks and clips against the bundle's own "src", "tl" and "mk" folders, which hold the files
// the input brings (a picture in "src" and in "mk", a title package in "tl"). Whatever opens
// must hold its clips in order on their tracks and save to an archive that opens again to the
// same bytes.
#include "model/MRClip.h"
#include "model/MRProjectArchive.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "tests/fuzz/FuzzModel.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

const std::string& bundleFolder() {
    static const std::string path = fuzzing::privateFolder("project") + "/Movie.mrlo";
    return path;
}

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// Input: the archive, then optionally 0xff 0xfe and the bytes of the bundle's files, each
// separated by 0xff 0xfe: "src/picture.tiff", "mk/mask.tiff", "tl/Title.rtfd/TXT.rtf".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MRPlainPrefs& prefs = fuzzing::setUpModel();

    const fs::path bundle = bundleFolder();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::create_directories(bundle / "src");
    fs::create_directories(bundle / "tl");
    fs::create_directories(bundle / "mk");
    prefs.mProjectPath = bundle.string();

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const char* names[] = {"data", "src/picture.tiff", "mk/mask.tiff", "tl/Title.rtfd/TXT.rtf"};
    for (const char* name : names) {
        const size_t cut = rest.find("\xff\xfe");
        put(bundle / name, rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
    }

    MRClip::resetRefIDs();
    const auto tracks = MRProjectArchive::readProjectFile((bundle / "data").string());
    if (!tracks) return 0;
    for (const auto& track : *tracks) {
        if (!track) std::abort();
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            const auto clip = track->clipAtIndex(i);
            if (!clip) std::abort();
            (void)clip->duration();
        }
        (void)track->calcDuration();
    }

    // Saved and opened again, as the next session would.
    const std::vector<uint8_t> once = MRProjectArchive::archiveTracks(*tracks);
    MRClip::resetRefIDs();
    const auto again = MRProjectArchive::unarchiveTracks(once);
    if (!again || MRProjectArchive::archiveTracks(*again) != once) std::abort();
    return 0;
}
