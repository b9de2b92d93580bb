#pragma once
// The monitor's button and volume pictures, drawn in code so the program carries no binary
// for them: "Play", "Stop", "StepBackward", "StepForward", "InPt", "OutPt", "Insert",
// "Wireframe", "MotionBlur", "Loop", "Preview", "VolumeImage0" to "VolumeImage3" (a speaker
// with none to three waves) and "VQ" (the badge of preview mode).

#include <string>

#include <QImage>

// The picture of that name (24 by 24, transparent around the drawing), or a null image.
QImage MRMonitorImage(const std::string& name);
