// The desktop's knowledge of the suite, as scripts/install-desktop leaves it in a home of its
// own: valid entries that start this build's programs, the bundles' document types known by
// their names, and our programs as the ones that open them, unless the user chose others.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

namespace {

class DesktopIntegration : public ::testing::Test {
  protected:
    static inline QTemporaryDir home;

    // Runs a tool in the private home; its standard output, trimmed, or nothing when it failed.
    static std::optional<QString> run(const QString& program, const QStringList& arguments) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("share"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.remove("XDG_CURRENT_DESKTOP");  // the tools' own way, not a desktop's
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                          << ": " << p.readAllStandardError().toStdString();
            return std::nullopt;
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static QString installer() { return QString(MIRELO_SOURCE_DIR) + "/scripts/install-desktop"; }
    static QString entry(const QString& id) { return home.filePath("share/applications/" + id); }

    static void SetUpTestSuite() {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(run(installer(), {MIRELO_BUILD_DIR}));
    }
};

TEST_F(DesktopIntegration, EntriesStartThisBuildsPrograms) {
    struct Case {
        const char* id;
        const char* program;
        const char* type;  // the document type it opens; empty: none
    } cases[] = {
        {"mirelo.desktop", "Mirelo", "application/x-mirelo-project"},
        {"mirelo-kap_player.desktop", "kap_player", "application/x-mirelo-screen-movie"},
        {"mirelo-kapto.desktop", "kapto", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(QFile::exists(entry(c.id)));
        EXPECT_TRUE(run("desktop-file-validate", {entry(c.id)}));
        QSettings desktop(entry(c.id), QSettings::IniFormat);
        desktop.beginGroup("Desktop Entry");
        const QString program = QString(MIRELO_BUILD_DIR) + "/bin/" + c.program;
        EXPECT_EQ(desktop.value("TryExec").toString().toStdString(), program.toStdString());
        EXPECT_TRUE(QFileInfo(program).isExecutable());
        // Exec is a command line: the program quoted, then the file for a program that opens one.
        QFile file(entry(c.id));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString exec = "Exec=\"" + program + "\"" + (*c.type ? " %f" : "");
        EXPECT_TRUE(text.contains(exec + "\n")) << text.toStdString();
        if (*c.type)
            EXPECT_TRUE(text.contains(QString("\nMimeType=%1;\n").arg(c.type)));
        else
            EXPECT_FALSE(text.contains("MimeType="));
    }
}

// A bundle is a folder, and every file browser and "xdg-mime query filetype" call it
// "inode/directory" before they look at its name: its type is known by the name alone (as
// programs ask when they open a file by name), a kind of folder, and opened by our program.
TEST_F(DesktopIntegration, BundlesAreKnownByTheirNamesAndOpenInOurPrograms) {
    qputenv("XDG_DATA_HOME", home.filePath("share").toUtf8());
    const QMimeDatabase types;
    struct Case {
        const char* name;
        const char* type;
        const char* opener;
    } cases[] = {
        {"My Great Movie.mrlo", "application/x-mirelo-project", "mirelo.desktop"},
        {"kapto Movie 1.kap", "application/x-mirelo-screen-movie", "mirelo-kap_player.desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(home.path()).mkpath(c.name));
        const QMimeType type =
            types.mimeTypeForFile(home.filePath(c.name), QMimeDatabase::MatchExtension);
        EXPECT_EQ(type.name().toStdString(), c.type);
        EXPECT_TRUE(type.inherits("inode/directory"));
        EXPECT_EQ(run("xdg-mime", {"query", "default", c.type}).value_or("").toStdString(),
                  c.opener);
    }
}

// Run again (every scripts/run does), it keeps a program the user chose for a type.
TEST_F(DesktopIntegration, TheUsersOwnChoiceStays) {
    QFile other(entry("other-editor.desktop"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(
        "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\n"
        "MimeType=application/x-mirelo-project;\n");
    other.close();
    ASSERT_TRUE(
        run("xdg-mime", {"default", "other-editor.desktop", "application/x-mirelo-project"}));
    ASSERT_TRUE(run(installer(), {MIRELO_BUILD_DIR}));
    EXPECT_EQ(run("xdg-mime", {"query", "default", "application/x-mirelo-project"})
                  .value_or("")
                  .toStdString(),
              "other-editor.desktop");
    EXPECT_EQ(run("xdg-mime", {"query", "default", "application/x-mirelo-screen-movie"})
                  .value_or("")
                  .toStdString(),
              "mirelo-kap_player.desktop");
}

}  // namespace
