/*
 * Packs a marker behind a per-process token and a newline, and gives it back only when the token
 * matches the running process.
 */
#include "model/MRDragPayload.h"

#include <QMimeData>
#include <QUuid>

namespace {

const QByteArray& processToken() {
    static const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return token;
}

}  // namespace

namespace MRDragPayload {

std::unique_ptr<QMimeData> make(const std::string& marker) {
    auto data = std::make_unique<QMimeData>();
    data->setData(kMimeType, processToken() + '\n' + QByteArray::fromStdString(marker));
    return data;
}

std::string marker(const QMimeData* data) {
    if (!data || !data->hasFormat(kMimeType)) return {};
    const QByteArray bytes = data->data(kMimeType);
    // The token is hex digits and hyphens, so the first newline ends it and the marker may hold
    // newlines itself.
    const qsizetype newline = bytes.indexOf('\n');
    if (newline < 0 || bytes.left(newline) != processToken()) return {};
    return bytes.mid(newline + 1).toStdString();
}

}  // namespace MRDragPayload
