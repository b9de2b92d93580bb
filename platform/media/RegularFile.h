#pragma once
// Media are read from regular files only: opening a FIFO or a device for reading can block
// for ever (a FIFO with no writer) or never end. Internal to the media layer.

#include <string>

#include "platform/media/MediaTypes.h"

namespace mirelo::media {

// True when path (symbolic links followed) is a regular file.
bool isRegularFile(const std::string& path);

// NotFound when nothing is at path; Unreadable, with a line in the log, when it is a
// directory, a FIFO, a socket or a device.
MediaError checkRegularFile(const std::string& path);

}  // namespace mirelo::media
