/*
 * Puts a missing path, a folder open to everyone, a symbolic link and a plain file through
 * ensurePrivateFolder, then checks the mode of the folder a grab view records into. The steps
 * build on each other: the link points at the folder tightened just before it, and the view's
 * cache is made inside that folder.
 */
#include "recorder/KPCacheFolder.h"
#include "recorder/KPGrabView.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace mirelo::recorder;

namespace {

// Looks at the path itself, not at what a link points to. If lstat fails, the zeroed struct gives
// mode 0, which no check here accepts.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(KPCacheFolder, IsMadePrivateOrRefusedWhenItCannotBe) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();

    const std::string fresh = base + "/a/b/kapto";
    ASSERT_TRUE(ensurePrivateFolder(fresh));
    EXPECT_EQ(modeOf(fresh), 0700u);

    const std::string open = base + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is cut down by the umask, so only chmod makes the folder really open to all.
    chmod(open.c_str(), 0777);
    ASSERT_TRUE(ensurePrivateFolder(open));
    EXPECT_EQ(modeOf(open), 0700u);

    const std::string link = base + "/link";
    ASSERT_EQ(symlink(open.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(ensurePrivateFolder(link, &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

    const std::string file = base + "/file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(ensurePrivateFolder(file, &error));

    // A recording starts only in a private folder.
    KPGrabView view(base + "/open/cache");
    view.reinit(16, 16);
    ASSERT_TRUE(view.grabBegin());
    EXPECT_EQ(modeOf(base + "/open/cache"), 0700u);
}
