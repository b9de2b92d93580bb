// Writes the program's own animation presets into the folder given: each as if saved from a
// clip of 0 to 4 s in a 640 by 480 project, full frame, its movement in the first second (the
// preset panel stretches the timing onto the clip it is applied to).
#include <cstdio>
#include <string>

#include "editing/MRAnimationPreset.h"
#include "model/MRKeyframe.h"
#include "model/MRProjectArchive.h"
#include "platform/foundation/StandardPaths.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

struct Key {
    double time;
    int32_t x = 0, y = 0, width = kWidth, height = kHeight;
    float opacity = 1.0f;
    float phi = 0.0f;
};

bool write(const std::string& folder, const char* name, std::initializer_list<Key> keys) {
    MRClip::KeyframeList preset;
    for (const Key& key : keys) {
        auto k = std::make_shared<MRKeyframe>();
        k->setTime(key.time);
        k->setPosition({key.x, key.y, 0});
        k->setSize({key.width, key.height});
        k->setOpacity(key.opacity);
        k->setRotation({key.phi, 0.0f, 0.0f});
        preset.push_back(std::move(k));
    }
    MRAnimationPresets::SourceInfo info;
    info.start = 0.0;
    info.end = 4.0;
    info.width = kWidth;
    info.height = kHeight;
    preset.push_back(MRAnimationPresets::infoRecord(info));  // a title keeps its own effect
    const std::string path = folder + "/" + name;
    if (MRProjectArchive::writeKeyframesFile(preset, path)) return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!mirelo::paths::ensureDirectory(folder)) {
        std::fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 1;
    }
    bool ok = write(folder, "_Slide In Left", {{0.0, -kWidth}, {1.0}, {4.0}});
    ok &= write(folder, "_Zoom In",
                {{0.0, kWidth / 2 - 16, kHeight / 2 - 12, 32, 24}, {1.0}, {4.0}});
    ok &= write(folder, "_Fade In", {{0.0, 0, 0, kWidth, kHeight, 0.0f}, {1.0}, {4.0}});
    ok &= write(folder, "_Spin", {{0.0}, {4.0, 0, 0, kWidth, kHeight, 1.0f, 360.0f}});
    return ok ? 0 : 1;
}
