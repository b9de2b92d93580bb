#pragma once
// The editor's own drags (a clip from the monitor's viewer or the media browser onto the
// timeline) carry no clip: the drop asks the viewer for its clip. What travels is one private
// MIME type holding a marker and a token made once per process, so a drop accepts only drags
// that began in this very program, never look-alike data from another one.

#include <memory>
#include <string>

class QMimeData;

namespace MRDragPayload {

// The private type (the "MRLO" drag type).
inline constexpr char kMimeType[] = "application/x-mirelo-mrlo";
// The marker of a drag from the monitor's viewer.
inline constexpr char kFromMonitor[] = "It's from the monitor!";

// New MIME data holding the marker with this process's token.
std::unique_ptr<QMimeData> make(const std::string& marker);
// The marker when the data came from this process, else the empty text.
std::string marker(const QMimeData* data);

}  // namespace MRDragPayload
