/*
 * Builds and parses the bytes a clip drag carries. mimeData() wraps what encode() writes, and
 * decode() reverses it, checking the token before the marker. Both directions share marker() and
 * processToken(), so writer and reader stay in step.
 */
#include "model/MRClipDrag.h"

#include <QMimeData>
#include <QRandomGenerator>

namespace MRClipDrag {

namespace {
// decode() tries just these, so a new Source must be added here as well as in marker().
constexpr Source kSources[] = {Source::Monitor, Source::Timeline, Source::TimelineCopy};
}

const char* marker(Source source) {
    switch (source) {
        case Source::Monitor:
            return "It's from the monitor!";
        case Source::Timeline:
            return "It's from the timeline!";
        case Source::TimelineCopy:
            return "It's from the timeline! And control key is down!";
    }
    return "";
}

const QByteArray& processToken() {
    static const QByteArray token = [] {
        quint64 words[2];
        QRandomGenerator::system()->fillRange(words);
        // Two 8-byte words become 32 hex digits, so the token can't contain the '\n' that ends it.
        return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    }();
    return token;
}

// marker '\n' token '\n' archive bytes
QByteArray encode(Source source, const std::vector<uint8_t>& clipArchive) {
    QByteArray bytes(marker(source));
    bytes += '\n';
    bytes += processToken();
    bytes += '\n';
    if (source == Source::TimelineCopy)
        bytes.append(reinterpret_cast<const char*>(clipArchive.data()),
                     qsizetype(clipArchive.size()));
    return bytes;
}

std::optional<Payload> decode(const QByteArray& bytes) {
    const qsizetype first = bytes.indexOf('\n');
    if (first < 0) return std::nullopt;
    // Later newlines belong to the archive, which is raw binary and is never searched.
    const qsizetype second = bytes.indexOf('\n', first + 1);
    if (second < 0 || bytes.mid(first + 1, second - first - 1) != processToken())
        return std::nullopt;
    const QByteArray head = bytes.left(first);
    for (Source source : kSources) {
        if (head != marker(source)) continue;
        Payload payload;
        payload.source = source;
        // A copy with nothing after the second newline still decodes, with an empty clipArchive.
        if (source == Source::TimelineCopy)
            payload.clipArchive.assign(bytes.begin() + second + 1, bytes.end());
        return payload;
    }
    return std::nullopt;
}

QMimeData* mimeData(Source source, const std::vector<uint8_t>& clipArchive) {
    auto* data = new QMimeData;
    data->setData(kMimeType, encode(source, clipArchive));
    return data;
}

}  // namespace MRClipDrag
