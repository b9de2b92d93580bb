/*
 * Turns a clip's keyframes into a preset and fits such a preset onto another clip, and looks after
 * the folders that hold preset files. presetOfClip copies the keyframes and lets infoRecord add
 * the description of their source; apply finds that description again by its negative time and
 * unpacks it into Source. apply works in two stages: it checks the preset and computes each new
 * time, position and size into a separate array, and it touches the clip after the last check that
 * can fail. The folder functions read directories through std::error_code, so a folder that cannot
 * be opened acts as an empty one.
 */
#include "editing/MRAnimationPreset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <QString>

#include "model/MRKeyframe.h"
#include "model/MRValueLimits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"

namespace fs = std::filesystem;

namespace MRAnimationPresets {

namespace {

// The description record's time for a source clip starting at 0 (a time of -0 is no record).
constexpr double kStartAtZero = -32000.0;
// The narrowest-keyframe search starts here: only narrower keyframes qualify.
constexpr int32_t kNarrowestStart = 320000;

// An error, such as a missing file or a broken link, counts as not being a file.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows a link
}

// Toward zero and held within 32 bits; not-a-number gives 0.
int32_t truncated(double v) {
    // std::clamp hands not-a-number straight through, and converting that to an integer is
    // undefined, so it is caught first.
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// To the nearest, halves away from zero, held within 32 bits.
int32_t rounded(double v) {
    // With the rounding here 7.5 becomes 8 and -2.5 becomes -3, where truncated gives 7 and -2.
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// What the preset says of its source, taken from its description record.
struct Source {
    // The start is kept as a double because it travels in the record's time; the end travels in a
    // rotation angle and comes back with float precision.
    double start = 0;
    float end = 0;
    float width = 0, height = 0;
    int32_t titleEffect = -1;
};

}  // namespace

std::string userFolder() {
    return mirelo::paths::applicationSupport() + "/Animation Presets";
}

std::string builtInFolder() {
    return mirelo::paths::resource("Animation Presets");
}

// The order makes the refresh work: once the old "_" files are gone, skip_existing lets the
// built-in ones in again, while a user's file that shares a name with one in the source folder
// stays as it is.
void renewUserFolder(const std::string& user, const std::string& builtIn) {
    if (!mirelo::paths::ensureDirectory(user)) {
        mirelo::logf("presets: cannot make %s", user.c_str());
        return;
    }
    std::error_code ec;
    // The program's own presets go and come again, so an update reaches the user.
    for (const auto& entry : fs::directory_iterator(user, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        // is_directory sets kind when the entry's type cannot be read, so the test of kind has to
        // follow it; such an entry is left in place.
        if (name.starts_with('_') && !entry.is_directory(kind) && !kind)
            fs::remove(entry.path(), kind);
    }
    for (const auto& entry : fs::directory_iterator(builtIn, ec)) {
        if (!isFile(entry.path())) continue;
        std::error_code copy;
        // A file skipped because it exists is not an error, so the log line below reports real
        // failures.
        fs::copy_file(entry.path(), fs::path(user) / entry.path().filename(),
                      fs::copy_options::skip_existing, copy);
        if (copy) mirelo::logf("presets: cannot copy %s", entry.path().c_str());
    }
}

std::vector<std::string> list(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with('.') && isFile(entry.path())) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
        const int c = qa.compare(qb, Qt::CaseInsensitive);
        // Names equal but for case fall back to byte order, which keeps the sort strict and the
        // result repeatable: "Zoom" comes before "zoom".
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

std::string refusedName(const std::string& name) {
    // An empty name is caught here too, and that makes the calls to front() below valid.
    if (name.find_first_not_of(" \t") == std::string::npos) return "Enter a name for the preset";
    if (name.find('/') != std::string::npos) return "A preset name cannot contain \"/\"";
    if (name.front() == '.') return "A preset name cannot begin with \".\"";
    if (name.front() == '_') return "Names beginning with \"_\" belong to the built-in presets";
    // Read as unsigned, the bytes of accented and other UTF-8 letters are 0x80 or more and pass;
    // as signed chars they could be negative and fall below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "A preset name cannot contain control characters";
    return {};
}

std::shared_ptr<MRKeyframe> infoRecord(const SourceInfo& info) {
    auto record = std::make_shared<MRKeyframe>();
    // A clip starting at 12.5 is recorded at -12.5. The start has to be zero or more, because a
    // negative one would give a positive time, which apply takes for an ordinary keyframe.
    record->setTime(info.start == 0.0 ? kStartAtZero : -info.start);
    record->setRotation({float(info.end), 0.0f, 0.0f});
    record->setSize({info.width, info.height});
    record->setVolume(info.specialEffect);
    record->setPosition({info.keying ? 1 : 0, info.subdivision ? 1 : 0, info.titleEffect});
    return record;
}

MRClip::KeyframeList presetOfClip(const MRClip& clip, int32_t projectWidth,
                                  int32_t projectHeight) {
    MRClip::KeyframeList preset;
    for (uint32_t i = 0; i < clip.keyframeCount(); ++i) {
        const MRKeyframe* k = clip.keyframeAtIndex(i);
        mirelo::logf("%u %f", i, k->time());
        // Copies keep the preset independent of later edits to the clip.
        preset.push_back(k->copyMe());
    }
    SourceInfo info;
    info.start = clip.startPt();
    info.end = clip.endPt();
    info.width = projectWidth;
    info.height = projectHeight;
    info.specialEffect = int32_t(clip.specialEffect());
    info.keying = clip.isKeyingEnabled();
    info.subdivision = clip.subdivide().enabled != 0;
    info.titleEffect = int32_t(clip.titleEffect());
    preset.push_back(infoRecord(info));
    return preset;
}

bool apply(MRClip& clip, const MRClip::KeyframeList& preset, const Options& o,
           const Target& target, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The code below dereferences each element and calculates with its time, so null entries and
    // times that are not finite are refused before anything else.
    for (const auto& k : preset)
        if (!k || !std::isfinite(k->time())) return fail("The preset is damaged");

    // The description is the first element with a negative time (the writer puts it last,
    // after keyframes that never have one).
    auto record =
        std::find_if(preset.begin(), preset.end(), [](const auto& k) { return k->time() < 0.0; });
    if (record == preset.end()) return fail("The preset does not describe its source clip");
    Source src;
    src.start = (*record)->time() == kStartAtZero ? 0.0 : -(*record)->time();
    src.end = (*record)->rotation().phi;
    src.width = float((*record)->size().width);
    src.height = float((*record)->size().height);
    src.titleEffect = (*record)->position().z;

    // These are borrowed pointers in list order; the preset owns the keyframes and must stay alive
    // and unchanged until the copies are made at the end.
    std::vector<MRKeyframe*> a;
    for (const auto& k : preset)
        if (k.get() != record->get()) a.push_back(k.get());
    const size_t n = a.size();
    if (n == 0) return fail("The preset holds no keyframes");

    // Smart size: the reference keyframe's size, as read, becomes the clip's size.
    float fx = 1.0f, fy = 1.0f;
    if (o.smartSize) {
        const MRKeyframe* reference = nullptr;
        // The comparison is strict, so of equal widths the first keyframe wins, and for the widest
        // search a width of 0 or less does not qualify.
        int32_t best = o.largestWidth ? 0 : kNarrowestStart;
        for (const MRKeyframe* k : a) {
            const int32_t w = k->size().width;
            if (o.largestWidth ? w > best : w < best) {
                best = w;
                reference = k;
            }
        }
        if (reference) {
            // A clip 640 wide and a reference 320 wide give a factor of 2. A zero reference size
            // gives an infinite factor or not-a-number, which the next test refuses.
            fx = float(clip.size().width) / float(reference->size().width);
            fy = float(clip.size().height) / float(reference->size().height);
        }
        if (!reference || !std::isfinite(fx) || !std::isfinite(fy))
            return fail("No keyframe of the preset has a size to fit to the clip");
    }
    const float width = float(target.width), height = float(target.height);
    // autoAlignV governs x and widths, autoAlignH y and heights. Each checks its own two sizes,
    // because the source size is a divisor below.
    if ((o.autoAlignV && !(src.width > 0.0f)) || (o.autoAlignH && !(src.height > 0.0f)) ||
        (o.autoAlignV && !(width > 0.0f)) || (o.autoAlignH && !(height > 0.0f)))
        return fail("The preset's frame size is unusable: turn off fitting to the project");
    const double span = double(src.end) - src.start;
    if (o.smartScale && (!std::isfinite(span) || span == 0.0))
        return fail("The preset's source clip has no duration: turn off the timing stretch");

    // The preset's own segment durations, before any time changes.
    const bool both = o.preserveFirst && o.preserveLast && n > 3;
    // With both options on and three keyframes or fewer, neither segment is preserved: the second
    // keyframe would also be the last but one, and the two rules would compete for its time.
    const bool first = o.preserveFirst && !o.preserveLast && n > 1;
    const bool last = !o.preserveFirst && o.preserveLast && n > 1;
    const double dp = n > 1 ? a[1]->time() - a[0]->time() : 0.0;
    const double dq = n > 1 ? a[n - 1]->time() - a[n - 2]->time() : 0.0;

    // Every new value is worked out before anything is written.
    struct Fitted {
        double time;
        _MRPosition position;
        _MRSize size;
    };
    std::vector<Fitted> fitted;
    fitted.reserve(n);
    const double start = clip.startPt(), end = clip.endPt();
    const double offset = o.offset ? target.time - start : 0.0;
    for (const MRKeyframe* k : a) {
        Fitted f{0, k->position(), k->size()};
        // With a source of 10 to 14 and a clip of 20 to 28, a keyframe at 11 lands at 20 + 1 * 8 /
        // 4 = 22 when stretched, and at 11 + 20 - 10 = 21 when only shifted.
        f.time = o.smartScale ? start + (k->time() - src.start) * (end - start) / span + offset
                              : k->time() + start - src.start + offset;
        if (o.autoAlignV) {
            f.position.x = rounded(float(f.position.x) * width / src.width);
            f.size.width = truncated(float(f.size.width) * width / src.width);
        }
        if (o.autoAlignH) {
            f.position.y = truncated(float(f.position.y) * height / src.height);
            f.size.height = truncated(float(f.size.height) * height / src.height);
        }
        if (o.smartSize) {
            // The size after the project fit is kept to find the centre: x 100 and width 200
            // halved to 100 gives x 100 + (100 - 50) = 150, centred on 200 as before.
            const _MRSize s0 = f.size;
            f.size = {truncated(float(s0.width) * fx), truncated(float(s0.height) * fy)};
            // The keyframe's centre stays where it was.
            f.position.x = truncated(double(f.position.x) +
                                     (s0.width / 2.0 - f.size.width / 2.0));
            f.position.y = truncated(double(f.position.y) +
                                     (s0.height / 2.0 - f.size.height / 2.0));
        }
        fitted.push_back(f);
    }
    // The neighbour of the fixed end is moved after all times are known: a first keyframe at 20
    // with an original gap of 1 puts the second at 21, whatever the stretch made of it.
    if (both || first) fitted[1].time = fitted[0].time + dp;
    if (both || last) fitted[n - 2].time = fitted[n - 1].time - dq;
    for (const Fitted& f : fitted)
        if (!std::isfinite(f.time)) return fail("The preset's times do not fit the clip");

    if (clip.type() == MRClipTypeBigStill && clip.isTitleEditorInUse() && src.titleEffect >= 0)
        clip.setTitleEffect(uint32_t(src.titleEffect));
    MRClip::KeyframeList& keyframes = clip.p_keyframeArray();
    // The preset must not be the clip's own keyframe list, since clearing it would release the
    // keyframes that the borrowed pointers refer to.
    if (o.supersede) keyframes.clear();
    for (size_t i = 0; i < n; ++i) {
        // Fitted, the geometry is held to the inspector's ranges like every read value.
        auto k = a[i]->copyMe();
        k->setTime(fitted[i].time);
        k->setSize(MRLimits::size(fitted[i].size));
        k->setPosition(MRLimits::position(fitted[i].position));
        k->setRotation(MRLimits::rotation(k->rotation()));
        k->setVolume(MRLimits::held(k->volume(), 0, MRLimits::kVolume));
        keyframes.push_back(std::move(k));
    }
    clip.enableMotion();
    return true;
}

}  // namespace MRAnimationPresets
