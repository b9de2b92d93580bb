#pragma once
// The editor's one timecode text, hours:minutes:seconds;frames at the preferences' frame rate
// (the timeline's tooltip, the transport strip and the inspector show the same form).

#include <string>

// "00:00:00;00" style; each field has two digits at least. Negative and non-finite times
// count as 0, and the frame number stays below the rounded frame rate.
std::string timecodeString(double seconds);
