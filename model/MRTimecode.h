#pragma once
// The editor's one timecode text, hh:mm:ss;ff, used by the transport strip, the timeline's
// tooltips and the inspector.

#include <string>

// Seconds as hours:minutes:seconds;frames, each field two digits at least (hours may have
// more). Frames count at `fps`, rounded with halves away from zero and kept below the rounded
// frame rate. The time is held within 0 ... 2^31 - 1 first (NaN gives 0).
std::string timecodeString(double seconds, float fps);
// The same at the preferences' frame rate.
std::string timecodeString(double seconds);
