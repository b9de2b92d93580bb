// Save: the bundle built from the cache, the default names, the sound files beside it, and
// every way it can fail without losing the recording.
#include "recorder/KPSaver.h"

#include "recorder/bundle/KapBundle.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace mirelo;
using namespace mirelo::recorder;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. A file already there is replaced.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing reads as an empty string, so comparing with text that is not empty also
// checks that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The cache and the desktop of these tests are two folders in one temporary directory, which is
// removed with the fixture. No test writes to the user's own desktop.
class Saver : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        cache = mDir.path().toStdString() + "/cache";
        desktop = mDir.path().toStdString() + "/Desktop";
        fs::create_directories(cache);
        fs::create_directories(desktop);
    }
    // A test that ends early can leave the desktop without write permission, and the temporary
    // directory could then not delete what is in it.
    void TearDown() override { ::chmod(desktop.c_str(), 0755); }

    // Three images in three slots, and both sound files.
    KPRecordingFiles recording(bool withSound = true) {
        KPRecordingFiles r;
        r.cacheFolder = cache;
        // Images are appended before the slots, since each slot's key is the number of an image.
        r.index.appendImage({0, 0, 64, 48});
        r.index.appendImage({2, 2, 4, 4});
        r.index.appendImage({8, 8, 2, 2});
        r.index.appendSlot(0);
        r.index.appendSlot(1);
        // Key 0 after the first slot means that nothing new came, so the four slots hold keys 0,
        // 1, 0, 2 and only three of them bring an image.
        r.index.appendSlot(0);
        r.index.appendSlot(2);
        // Four slots in 0.16 s make 0.04 s a slot.
        r.index.setElapsedSeconds(0.16);
        // Each file's text holds its own number, so an image saved under the wrong name shows up
        // when it is read back.
        for (int n = 0; n < 3; ++n)
            writeFile(cache + "/" + kap::KapBundle::imageFileName(n), "image " + std::to_string(n));
        if (withSound) {
            writeFile(cache + "/" + kMicFileName, "mic sound");
            writeFile(cache + "/" + kSystemSoundFileName, "system sound");
        }
        return r;
    }
    // Looks at the three images and not at the sound files. A missing image reads as empty and so
    // gives false.
    bool cacheIsWhole() const {
        for (int n = 0; n < 3; ++n)
            if (readFile(cache + "/" + kap::KapBundle::imageFileName(n)) !=
                "image " + std::to_string(n))
                return false;
        return true;
    }
    // A directory iterator gives entries in no set order, so the names are sorted to compare with
    // a fixed list. What lies inside a bundle is not listed.
    std::vector<std::string> desktopEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(desktop)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir mDir;
    std::string cache, desktop;
};

TEST_F(Saver, BuildsTheBundleWithTheSoundFilesBesideItAndEmptiesTheCache) {
    const KPRecordingFiles rec = recording();
    const auto paths = defaultSavePaths(desktop);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->bundlePath, desktop + "/kapto Movie 1.kap");
    std::string error;
    ASSERT_TRUE(saveRecording(rec, *paths, &error)) << error;

    // In sorted order "[mac]" comes before "[mic]", and the bundle comes last because a space
    // sorts before a dot.
    EXPECT_EQ(desktopEntries(),
              (std::vector<std::string>{"kapto Movie 1 [mac].m4a", "kapto Movie 1 [mic].m4a",
                                        "kapto Movie 1.kap"}));
    const kap::KapBundle bundle(paths->bundlePath);
    EXPECT_TRUE(bundle.isCurrentFormat());
    EXPECT_EQ(readFile(bundle.filePath("v15")), "1");
    EXPECT_EQ(readFile(bundle.filePath("CC")), rec.index.serialize());
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(readFile(bundle.imagePath(n)), "image " + std::to_string(n));
    // The bundle holds links, not copies: each one stores the full path of the sound file beside
    // the bundle, so the files and the bundle belong together.
    EXPECT_EQ(fs::read_symlink(bundle.filePath("a.m4a")), desktop + "/kapto Movie 1 [mic].m4a");
    EXPECT_EQ(fs::read_symlink(bundle.filePath("ma.m4a")), desktop + "/kapto Movie 1 [mac].m4a");
    EXPECT_EQ(bundle.soundFile(kap::KapSound::Microphone), desktop + "/kapto Movie 1 [mic].m4a");
    EXPECT_EQ(readFile(desktop + "/kapto Movie 1 [mic].m4a"), "mic sound");
    // A save that succeeds takes everything out of the cache, the images as well as the sounds.
    EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(Saver, ARecordingWithoutSoundHasNoLinks) {
    const auto paths = defaultSavePaths(desktop);
    ASSERT_TRUE(saveRecording(recording(false), *paths));
    // symlink_status looks at the link itself. A plain exists would follow it and give false for a
    // link whose target is missing, which would hide a link made by mistake.
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths->bundlePath + "/a.m4a")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths->bundlePath + "/ma.m4a")));
    EXPECT_EQ(desktopEntries(), std::vector<std::string>{"kapto Movie 1.kap"});
}

TEST_F(Saver, DefaultNamesSkipEveryNameInUse) {
    // Each of the three files blocks its number in a different way: 1 by a movie, 2 by a sound
    // file, 3 by a bundle. The first number free of all of them is 4.
    writeFile(desktop + "/kapto Movie 1.mov", "x");
    writeFile(desktop + "/kapto Movie 2 [mic].m4a", "x");
    fs::create_directories(desktop + "/kapto Movie 3.kap");
    const auto paths = defaultSavePaths(desktop);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->bundlePath, desktop + "/kapto Movie 4.kap");
    EXPECT_EQ(paths->moviePath, desktop + "/kapto Movie 4.mov");
    EXPECT_FALSE(paths->replaceExisting);
}

TEST_F(Saver, WhenAll99NamesAreTakenNothingIsOverwritten) {
    for (int i = 1; i <= 99; ++i)
        writeFile(desktop + "/kapto Movie " + std::to_string(i) + ".mov", "keep");
    // With no number left the result is empty, and the message tells the user how to choose a name
    // instead.
    std::string error;
    EXPECT_FALSE(defaultSavePaths(desktop, &error));
    EXPECT_NE(error.find("Hold Shift"), std::string::npos);
    EXPECT_EQ(readFile(desktop + "/kapto Movie 99.mov"), "keep");
}

TEST_F(Saver, AChosenPathReplacesWhatWasThere) {
    fs::create_directories(desktop + "/Talk.kap");
    writeFile(desktop + "/Talk.kap/old", "old");
    // The other names come from the chosen one: Talk.kap gives Talk.mov for the movie and "Talk
    // [mac].m4a" for the system sound.
    const KPSavePaths paths = chosenSavePaths(desktop + "/Talk.kap");
    EXPECT_EQ(paths.moviePath, desktop + "/Talk.mov");
    ASSERT_TRUE(saveRecording(recording(), paths));
    // The old bundle is replaced as a whole and not merged with the new one, so a file that was
    // only in the old one is gone.
    EXPECT_FALSE(fs::exists(desktop + "/Talk.kap/old"));
    EXPECT_TRUE(fs::exists(desktop + "/Talk.kap/CC"));
    EXPECT_EQ(readFile(desktop + "/Talk [mac].m4a"), "system sound");
}

TEST_F(Saver, AnExistingDefaultPathIsNeverReplaced) {
    // Default paths carry replaceExisting as false, so the save has to look again: a name free
    // when it was chosen may be taken by now. Even an empty folder counts as taken.
    const auto paths = defaultSavePaths(desktop);
    fs::create_directories(paths->bundlePath);  // appeared after the name was chosen
    std::string error;
    EXPECT_FALSE(saveRecording(recording(), *paths, &error));
    EXPECT_NE(error.find("exists already"), std::string::npos);
    EXPECT_TRUE(cacheIsWhole());
}

TEST_F(Saver, NothingRecordedCannotBeSaved) {
    KPRecordingFiles empty;
    empty.cacheFolder = cache;
    std::string error;
    EXPECT_FALSE(saveRecording(empty, *defaultSavePaths(desktop), &error));
    EXPECT_EQ(error, "Nothing was recorded.");
    empty.mode = KPCaptureMode::MovieFile;
    // In movie file mode the index is not what counts. A movie file that exists but has no bytes
    // is also nothing recorded.
    writeFile(cache + "/" + kMovieFileName, "");
    EXPECT_FALSE(saveRecording(empty, *defaultSavePaths(desktop), &error));
    EXPECT_EQ(error, "Nothing was recorded.");
    EXPECT_TRUE(desktopEntries().empty());
}

TEST_F(Saver, AFolderThatCannotBeWrittenIsReportedAndTheRecordingKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    // The same recording is saved twice below, so a failed save must leave both it and its cache
    // files fit for another try.
    const KPRecordingFiles rec = recording();
    const auto paths = defaultSavePaths(desktop);
    ::chmod(desktop.c_str(), 0555);
    std::string error;
    EXPECT_FALSE(saveRecording(rec, *paths, &error));
    EXPECT_NE(error.find("could not be created"), std::string::npos) << error;
    ::chmod(desktop.c_str(), 0755);
    EXPECT_TRUE(cacheIsWhole());
    EXPECT_TRUE(fs::exists(cache + "/" + kMicFileName));
    // Nothing was lost: the same save works once the folder can be written.
    EXPECT_TRUE(saveRecording(rec, *paths, &error)) << error;
}

TEST_F(Saver, AMissingImageIsReportedAndNothingIsLeftHalfMade) {
    const KPRecordingFiles rec = recording();
    // Image 1 of 0 to 2 is gone, so the save fails partway through the images. The message has to
    // name the missing file.
    fs::remove(cache + "/C_000001");
    std::string error;
    EXPECT_FALSE(saveRecording(rec, *defaultSavePaths(desktop), &error));
    EXPECT_NE(error.find("C_000001"), std::string::npos) << error;
    // Whatever was already placed is taken back, the bundle as well as the sound files, and the
    // cache still holds its files for another try.
    EXPECT_TRUE(desktopEntries().empty());
    EXPECT_EQ(readFile(cache + "/C_000002"), "image 2");
    EXPECT_EQ(readFile(cache + "/" + kMicFileName), "mic sound");
}

TEST_F(Saver, AMissingFolderIsReported) {
    std::string error;
    // The folder "gone" was never made. The save reports this and does not create the folder
    // itself.
    EXPECT_FALSE(saveRecording(recording(), chosenSavePaths(desktop + "/gone/Talk.kap"), &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_TRUE(cacheIsWhole());
}

TEST_F(Saver, TheMovieOfTheMovieFileModeIsPlacedWithItsSound) {
    // The index stays empty here, because in this mode the movie file is the recording. No bundle
    // is made, and without a system sound file only the microphone's is placed.
    KPRecordingFiles rec;
    rec.mode = KPCaptureMode::MovieFile;
    rec.cacheFolder = cache;
    writeFile(cache + "/" + kMovieFileName, "movie");
    writeFile(cache + "/" + kMicFileName, "mic sound");
    const auto paths = defaultSavePaths(desktop);
    ASSERT_TRUE(saveRecording(rec, *paths));
    EXPECT_EQ(desktopEntries(),
              (std::vector<std::string>{"kapto Movie 1 [mic].m4a", "kapto Movie 1.mov"}));
    EXPECT_EQ(readFile(paths->moviePath), "movie");
    EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(Saver, CopiesAreVerifiedAndNeverLeftHalfWritten) {
    std::string big(300000, 'x');
    // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, so zero bytes and
    // line ends are copied too.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    writeFile(cache + "/big", big);
    std::string error;
    ASSERT_TRUE(copyFileVerified(cache + "/big", desktop + "/big", &error)) << error;
    EXPECT_EQ(readFile(desktop + "/big"), big);
    // The copy refuses a destination that exists, even one with the same content.
    EXPECT_FALSE(copyFileVerified(cache + "/big", desktop + "/big", &error));  // exists
    EXPECT_FALSE(copyFileVerified(cache + "/none", desktop + "/none", &error));
    EXPECT_FALSE(fs::exists(desktop + "/none"));
}

TEST_F(Saver, RemoveGarbageStopsAfter301MissingNumbers) {
    // After 0 and 1 the numbers 2 to 299 are missing, 298 in a row, so the search still reaches
    // 300, and then 302 after a single gap. From 303 on, 301 missing numbers end it at 603, before
    // 700.
    for (int n : {0, 1, 300, 302, 700})
        writeFile(cache + "/" + kap::KapBundle::imageFileName(n), "x");
    removeGarbage(cache);
    EXPECT_FALSE(fs::exists(cache + "/C_000300"));
    EXPECT_FALSE(fs::exists(cache + "/C_000302"));
    EXPECT_TRUE(fs::exists(cache + "/C_000700"));  // beyond 301 missing numbers in a row
}

// The recorder's cache is private (its images were written 0600); a saved recording has the
// modes the user's mask gives every other file, so a bundle copied to another user plays.
TEST_F(Saver, SavedFilesGetTheUsersUsualModes) {
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // The mask belongs to the whole process, so the old one is put back after the save, before
        // the modes are looked at.
        const mode_t old = ::umask(mask);
        // Each round needs a new recording, since the save before it emptied the cache.
        const KPRecordingFiles r = recording();
        for (int n = 0; n < 3; ++n)
            ::chmod((cache + "/" + kap::KapBundle::imageFileName(n)).c_str(), 0600);
        for (const char* sound : {kMicFileName, kSystemSoundFileName})
            ::chmod((cache + "/" + sound).c_str(), 0600);
        // The mask is written in decimal, so 022 gives "modes 18". Each round thus has names of
        // its own and nothing to replace.
        const std::string base = desktop + "/modes " + std::to_string(mask);
        ASSERT_TRUE(saveRecording(r, {base + ".kap", base + ".mov", false}));
        ::umask(old);
        auto modeOf = [](const fs::path& p) {
            struct stat st {};
            ::lstat(p.c_str(), &st);
            return st.st_mode & 0777;
        };
        // With mask 022 the folder gets 0755 and the files 0644. With 077 they get 0700 and 0600.
        EXPECT_EQ(modeOf(base + ".kap"), 0777 & ~mask);
        int files = 0;
        for (const auto& e : fs::directory_iterator(base + ".kap")) {
            // The sound links are passed over because a link's own mode does not follow the mask.
            // The files they point to are checked below.
            if (e.is_symlink()) continue;
            EXPECT_EQ(modeOf(e.path()), 0666 & ~mask) << e.path();
            ++files;
        }
        EXPECT_EQ(files, 5);  // three images, the index, the format marker
        for (const auto sound : {kap::KapSound::Microphone, kap::KapSound::System})
            EXPECT_EQ(modeOf(kap::KapBundle::soundFilePath(base + ".kap", sound)), 0666 & ~mask);
    }
}

}  // namespace
