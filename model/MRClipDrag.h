#pragma once
// The payload of every clip drag inside the editor: the media browser and the source viewer
// drag the viewer's clip, the timeline drags its selected clip (a new clip on its media, or a
// copy with every attribute). The payload travels under one private MIME type and carries a
// marker of what it is, a token of this process (a drag from another running editor, or from
// anything else, is refused: its clip and its viewer are not ours), and for a copy the clip
// itself as a one-clip archive.

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

class QMimeData;

namespace MRClipDrag {

// The one MIME type the timeline accepts.
inline const QString kMimeType = QStringLiteral("application/x-mirelo-clip");

enum class Source {
    Monitor,       // "It's from the monitor!": the source viewer's clip
    Timeline,      // "It's from the timeline!": a new clip on the selected clip's media
    TimelineCopy,  // "It's from the timeline! And control key is down!": a copy of it
};

const char* marker(Source source);

struct Payload {
    Source source = Source::Monitor;
    std::vector<uint8_t> clipArchive;  // the copy; empty for the other two
};

// The bytes stored under kMimeType.
QByteArray encode(Source source, const std::vector<uint8_t>& clipArchive = {});
// Nothing for another process's payload, an unknown marker or bytes that are no payload.
std::optional<Payload> decode(const QByteArray& bytes);
// A new mime data object holding the payload (the drag owns it).
QMimeData* mimeData(Source source, const std::vector<uint8_t>& clipArchive = {});

// This process's token: random, made once.
const QByteArray& processToken();

}  // namespace MRClipDrag
