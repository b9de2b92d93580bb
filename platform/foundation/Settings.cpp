#include "platform/foundation/Settings.h"

#include <QFileInfo>

namespace mirelo::settings {

std::unique_ptr<QSettings> open(const std::string& path) {
    const QString file = QString::fromStdString(path);
    paths::ensureDirectory(QFileInfo(file).absolutePath().toStdString());
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

std::optional<bool> storedRetina(const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile()) return std::nullopt;
    QSettings settings(file, QSettings::IniFormat);
    const QVariant value = settings.value(kRetinaKey);
    // QSettings reads a stored boolean back as the text "true" or "false"; a hand-edited 1
    // counts as on too, anything else as off.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == "true" || text == "1";
}

}  // namespace mirelo::settings
