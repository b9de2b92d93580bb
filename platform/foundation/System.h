#pragma once
// Questions about the machine the renderer and the inspector ask.

#include <functional>
#include <optional>

namespace mirelo {

// True when frame buffers in A,R,G,B memory order are uploaded with the packed
// 8_8_8_8 type (little-endian x86). Asked once, then kept.
bool isIntelProcessor();

// True when the image-filter layer (GLSL programs on the canvas's context) is available.
// The first answer of a successful probe is kept for the rest of the run; while the probe
// fails (no answer yet, for instance before a GL context exists) this answers false and
// probes again at the next call.
bool isSystem104OrLater();

// The imaging layer installs the probe; nullopt from it means the query failed.
using FilterLayerProbe = std::function<std::optional<bool>()>;
void setFilterLayerProbe(FilterLayerProbe probe);
// Forgets a kept answer (tests only).
void resetSystemQueriesForTesting();

}  // namespace mirelo
