#pragma once
// Animation presets: the keyframes of one clip saved under a name, with a description of the
// clip and the project they came from, and applied to another clip fitted to its timing, its
// size and the project's frame.
//
// A preset file is an archived array of keyframes: the source clip's keyframes at their
// absolute times, then one description record, a keyframe whose negative time is minus the
// source clip's start (-32000 for a start of 0), whose rotation phi is the source clip's end,
// whose size is the project's frame size, whose volume is the clip's special effect and whose
// position is (keying on, subdivision on, title effect). A preset's name is its file name.
//
// User presets live in <data>/Mirelo/Animation Presets; the program's own, whose names begin
// with "_", in <resources>/Animation Presets, and are copied into the user folder afresh at
// every launch.

#include <cstdint>
#include <string>
#include <vector>

#include "model/MRClip.h"

namespace MRAnimationPresets {

std::string userFolder();
std::string builtInFolder();

// The launch-time refresh: makes `user` when missing, removes the files in it whose names begin
// with "_" and copies every file of `builtIn` into it, never replacing a file that is there.
void renewUserFolder(const std::string& user, const std::string& builtIn);

// The preset names of a folder: its files (not directories, not names beginning with "."),
// sorted by name.
std::vector<std::string> list(const std::string& folder);

// Why the save panel refuses `name` (an alert title), or empty when it is a usable name:
// blank names, names holding "/" or control characters, and names beginning with "." (never
// listed) or "_" (the built-in presets' names) are refused.
std::string refusedName(const std::string& name);

// The description record of a clip that spans `start` to `end` in a project of `width` by
// `height`.
struct SourceInfo {
    double start = 0;
    double end = 0;
    int32_t width = 0, height = 0;
    int32_t specialEffect = 0;
    bool keying = false;
    bool subdivision = false;
    int32_t titleEffect = -1;  // below 0: the preset leaves a title's effect alone
};
std::shared_ptr<MRKeyframe> infoRecord(const SourceInfo& info);

// The preset of a clip: copies of its keyframes in list order, then its description record.
MRClip::KeyframeList presetOfClip(const MRClip& clip, int32_t projectWidth, int32_t projectHeight);

// The preset panel's options.
struct Options {
    bool autoAlignV = true;     // x and widths scaled to the project width
    bool autoAlignH = true;     // y and heights scaled to the project height
    bool smartSize = false;     // a reference keyframe takes the clip's size, centres kept
    bool largestWidth = true;   // the reference: the widest keyframe, else the narrowest
    bool smartScale = true;     // the preset's timing stretched onto the clip's span
    bool preserveFirst = false; // the first segment keeps its duration
    bool preserveLast = false;  // the last segment keeps its duration
    bool supersede = true;      // the clip's keyframes go first
    bool offset = false;        // the preset starts at the playhead, not at the clip's start
};

// Where the preset is applied: the project's frame now and the canvas time.
struct Target {
    int32_t width = 0, height = 0;
    double time = 0;
};

// Fits the preset's keyframes to `clip` and adds them (after its own unless superseding), sets
// a title clip's effect from the preset and turns motion on. Everything is checked first: on
// failure the clip is left as it was and `error` (an alert title) says why.
bool apply(MRClip& clip, const MRClip::KeyframeList& preset, const Options& options,
           const Target& target, std::string* error);

}  // namespace MRAnimationPresets
