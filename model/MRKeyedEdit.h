#pragma once
// Where an edit of a keyframed value goes: into the clip's static value while its motion is
// off, and into the keyframe lying exactly at the edit time when there is one. The inspector's
// controls and the canvas's gestures both write through here, so the two never disagree.

#include "model/MRClip.h"
#include "model/MRKeyframe.h"

// Applies `change` to the static value (only with `toClip`, and only while motion is off) and
// to the keyframe `kf`, each starting from its own stored value.
template <class T, class Change>
void keyed(MRClip& clip, MRKeyframe* kf, bool toClip, T (MRClip::*get)() const,
           void (MRClip::*set)(T), T (MRKeyframe::*kget)() const, void (MRKeyframe::*kset)(T),
           Change change) {
    if (toClip && !clip.isMotionEnabled()) {
        T v = (clip.*get)();
        change(v);
        (clip.*set)(v);
    }
    if (kf) {
        T v = (kf->*kget)();
        change(v);
        (kf->*kset)(v);
    }
}
