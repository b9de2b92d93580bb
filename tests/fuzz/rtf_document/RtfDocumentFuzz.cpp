// A title's text as the title editor takes it: RTF bytes mapped onto a rich-text document, and
// the title package ("name.rtfd" holding "TXT.rtf") read from disk. A refused text leaves the
// document as it was; an accepted one written back (to bytes and to a package) reads again to
// the same text and the same formats.
#include "platform/text/RtfTextDocument.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace mirelo::text;

namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "fuzz_rtf_document";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    return *instance;
}

const QString& packageFolder() {
    static QTemporaryDir dir;
    static const QString path = dir.path() + "/Title.rtfd";
    return path;
}

// Aborts with both texts shown, escaped, so a finding says what changed.
void mustMatch(const QString& a, const QString& b) {
    if (a == b) return;
    auto show = [](const QString& t) {
        QString out;
        for (QChar c : t)
            out += c.unicode() < 0x20 || c.unicode() > 0x7e
                       ? QStringLiteral("<%1>").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                       : QString(c);
        return out.toStdString();
    };
    std::fprintf(stderr, "texts differ:\n  %s\n  %s\n", show(a).c_str(), show(b).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        app();
        return true;
    }();
    (void)ready;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QTextDocument document;
    document.setPlainText(QStringLiteral("before"));
    std::string error;
    if (!readRtf(bytes, document, &error)) {
        if (error.empty()) std::abort();  // a refusal says why
        if (document.toPlainText() != QStringLiteral("before")) std::abort();
        return 0;
    }

    const QByteArray written = writeRtf(document);
    QTextDocument again;
    if (!readRtf(written, again)) std::abort();
    mustMatch(again.toPlainText(), document.toPlainText());
    mustMatch(QString::fromLatin1(writeRtf(again)), QString::fromLatin1(written));

    // Through the package on disk, as a title is saved and opened again.
    QDir(packageFolder()).removeRecursively();
    if (!writeRtfdPackage(packageFolder(), document)) std::abort();
    QTextDocument reopened;
    if (!readRtfdPackage(packageFolder(), reopened)) std::abort();
    if (writeRtf(reopened) != written) std::abort();

    // The bytes themselves as a package's text file.
    QFile file(rtfdTextPath(packageFolder()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
    file.close();
    QTextDocument fromPackage;
    if (!readRtfdPackage(packageFolder(), fromPackage)) std::abort();
    mustMatch(fromPackage.toPlainText(), document.toPlainText());
    return 0;
}
