// The project bundle commands of the application controller, run in this process with
// scripted panels and alerts: open (with and without Shift, unreadable, missing, refused),
// New Project replacing, save failures, the quit question and the mask clean-up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../model/ClipFixtures.h"
#include "editing/MRTimeline.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "shell/MRAppController.h"
#include "shell/MRBrowser.h"
#include "shell/MRMenus.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"
#include "shell/MRProjectBundle.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/FullDisk.h"
#include "tests/support/SavePanelDriver.h"
#include "tests/support/WithoutFileOverride.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<int32_t> trackTypes(const std::shared_ptr<MRTracksArray>& tracks) {
    std::vector<int32_t> types;
    if (tracks)
        for (const auto& t : *tracks) types.push_back(t->type());
    return types;
}

// A project of three tracks (video, audio, audio), saved as "data" in a new bundle.
std::string makeProject(const std::string& path) {
    EXPECT_TRUE(MRProjectBundle::create(path));
    MRTracksArray tracks{MRTrack::initWithType(MRTrackTypeVideo),
                         MRTrack::initWithType(MRTrackTypeAudio),
                         MRTrack::initWithType(MRTrackTypeAudio)};
    EXPECT_TRUE(MRProjectArchive::writeProjectFile(tracks, MRProjectBundle::dataPath(path)));
    return path;
}

// A browser that lists what it is given and may be busy with thumbnails.
struct Browser : MRBrowserService {
    bool busy = false;
    std::vector<std::string> listed, imported;
    bool removeAllClipRefs() override {
        if (!busy) listed.clear();
        return !busy;
    }
    std::function<void()> onImport;  // the editor lists "src" after the archive's read
    void import(const std::vector<std::string>& names) override {
        listed = names;
        if (onImport) onImport();
    }
    void importA(const std::vector<std::string>& paths) override { imported = paths; }
};

class AppController : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        mirelo::UserInteraction::install(&ui);
        mirelo::setModifierOverride(0u);
        // Tests of other windows share the settings file: the inspector's showing starts from
        // the default (shown with the monitor's preview, not with the other windows).
        MRPrefs::sharedPrefs()->outlets().autoShowInspector->setChecked(true);
        controller = std::make_unique<MRAppController>();
        // A project open before each case: the default tracks under a bundle of ours.
        current = root + "/Current.mrlo";
        ASSERT_TRUE(MRProjectBundle::create(current));
        ASSERT_TRUE(controller->application_openFile(current));
        ASSERT_TRUE(ui.alerts.empty());
    }
    void TearDown() override {
        MRServices::setBrowser(nullptr);
        controller.reset();
        MRMenus::releaseShared();
        mirelo::setModifierOverride(std::nullopt);
        mirelo::UserInteraction::install(nullptr);
    }
    MRCanvas* canvas() { return MRMonitor::sharedMonitor()->canvas(); }
    // An edit of the open composition that a save would keep: a track added.
    void change() { canvas()->p_tracksArray()->push_back(MRTrack::initWithType(MRTrackTypeAudio)); }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& a : ui.alerts) titles.push_back(a.title);
        return titles;
    }

    QTemporaryDir dir;
    std::string root, current;
    mirelo::ScriptedInteraction ui;
    std::unique_ptr<MRAppController> controller;
};

TEST_F(AppController, OpenReadsTheBundleAndPostsTheRefreshes) {
    const std::string project = makeProject(root + "/Three.mrlo");
    fs::remove_all(project + "/tl");
    std::vector<std::string> posted;
    auto& center = mirelo::NotificationCenter::defaultCenter();
    auto seen = center.observe("", nullptr, [&](const mirelo::Notification& n) {
        if (n.name.find("Timeline") != std::string::npos || n.name.find("MovieSize") != std::string::npos)
            posted.push_back(n.name);
    });

    // A file picked inside the bundle opens the bundle.
    ui.openAnswers.push_back({project + "/data"});
    controller->openProject();

    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);
    EXPECT_EQ(trackTypes(canvas()->p_tracksArray()), (std::vector<int32_t>{1, 2, 2}));
    EXPECT_TRUE(fs::is_directory(project + "/tl"));
    EXPECT_EQ(posted, (std::vector<std::string>{"NeedRefreshedTimeline", "NeedSizeToFitTimeline",
                                                "MovieSizePrefsChangedNotif"}));
}

// What a save killed midway left in a bundle goes when the bundle opens; the archive it was
// replacing opens, and files of other names stay.
TEST_F(AppController, OpenRemovesTheTemporariesOfKilledSaves) {
    const std::string project = makeProject(root + "/Killed.mrlo");
    const std::string before = readAll(project + "/data");
    writeAll(project + "/.data.k1LLed", "half an archive");
    for (const char* other : {".data.notes", "data.k1LLed", "src/.data.k1LLed"})
        writeAll(project + "/" + other, "kept");
    EXPECT_TRUE(controller->application_openFile(project));
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(trackTypes(canvas()->p_tracksArray()), (std::vector<int32_t>{1, 2, 2}));
    EXPECT_FALSE(fs::exists(project + "/.data.k1LLed"));
    for (const char* other : {".data.notes", "data.k1LLed", "src/.data.k1LLed"})
        EXPECT_EQ(readAll(project + "/" + other), "kept") << other;
    EXPECT_EQ(readAll(project + "/data"), before);
}

TEST_F(AppController, OpenWithShiftGivesEmptyTracksAndLeavesDataAlone) {
    const std::string project = makeProject(root + "/Kept.mrlo");
    const std::string before = readAll(project + "/data");
    mirelo::setModifierOverride(mirelo::ModShift);
    EXPECT_TRUE(controller->application_openFile(project));
    EXPECT_EQ(trackTypes(canvas()->p_tracksArray()), (std::vector<int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);
    EXPECT_EQ(readAll(project + "/data"), before);
}

TEST_F(AppController, OpenOfAnUnreadableArchiveChangesNothing) {
    const std::string project = root + "/Broken.mrlo";
    ASSERT_TRUE(MRProjectBundle::create(project));
    writeAll(project + "/data", "not an archive at all");
    const auto shown = canvas()->p_tracksArray();

    EXPECT_FALSE(controller->application_openFile(project));
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Could not open project."}));
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
    EXPECT_EQ(canvas()->p_tracksArray(), shown);
    EXPECT_EQ(readAll(project + "/data"), "not an archive at all");
}

// A project whose archive is there but cannot be read is refused with the system's reason,
// never opened as an empty project.
TEST_F(AppController, UnreadableArchivesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(const std::string& data)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"garbage", [](const std::string& d) { writeAll(d, "not an archive at all"); },
         "damaged"},
        {"link loop",
         [](const std::string& d) {
             fs::create_symlink("data2", d);
             fs::create_symlink("data", d + "2");
         },
         "Too many levels of symbolic links"},
        {"dangling link", [](const std::string& d) { fs::create_symlink("nowhere", d); },
         "No such file or directory"},
        {"no permission",
         [](const std::string& d) {
             writeAll(d, "x");
             fs::permissions(d, fs::perms::none);
         },
         "Permission denied"},
        {"a folder", [](const std::string& d) { fs::create_directory(d); }, "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = root + "/" + c.name + ".mrlo";
        ASSERT_TRUE(MRProjectBundle::create(project));
        c.make(MRProjectBundle::dataPath(project));
        const auto shown = canvas()->p_tracksArray();
        ui.alerts.clear();
        {
            WithoutFileOverride asUser;
            EXPECT_FALSE(controller->application_openFile(project));
        }
        ASSERT_EQ(alertTitles(), (std::vector<std::string>{"Could not open project."}));
        EXPECT_NE(ui.alerts[0].message.find(project + "/data"), std::string::npos)
            << ui.alerts[0].message;
        EXPECT_NE(ui.alerts[0].message.find(c.reason), std::string::npos) << ui.alerts[0].message;
        EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
        EXPECT_EQ(canvas()->p_tracksArray(), shown);
    }
}

TEST_F(AppController, OpenWithoutArchiveGivesTheDefaultTracks) {
    // The composition shown before must never move under the new path.
    canvas()->p_setTracksArray(std::make_shared<MRTracksArray>(
        MRTracksArray{MRTrack::initWithType(MRTrackTypeAudio)}));
    const std::string project = root + "/Empty.mrlo";
    ASSERT_TRUE(MRProjectBundle::create(project));
    EXPECT_TRUE(controller->application_openFile(project));
    EXPECT_EQ(trackTypes(canvas()->p_tracksArray()), (std::vector<int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);
}

// Media of "src" that cannot be read are named after the project opened, each with why, in
// one alert; what can be read is not named, and nothing that never ends is read.
TEST_F(AppController, OpenNamesTheMediaThatCannotBeReadInOneAlert) {
    MRBrowser browser;  // lists "src" as the editor's does
    browser.setViewerLoader([](const std::string&) {});
    MRServices::setBrowser(&browser);
    const std::string project = makeProject(root + "/Unreadable.mrlo");
    const std::string src = project + "/src";
    ASSERT_TRUE(mirelo::testing::writeColorMovie(src + "/good.mov"));
    ASSERT_TRUE(mirelo::testing::writeColorMovie(root + "/whole.mov"));
    std::string damaged = readAll(root + "/whole.mov");
    // The header's boxes overwritten: their sizes and types say nothing a reader can follow.
    for (std::size_t i = 0; i < 64 && i < damaged.size(); ++i) damaged[i] = char(0xA5 ^ i);
    writeAll(src + "/damaged.mov", damaged);
    writeAll(src + "/empty.mov", "");
    fs::create_symlink("/dev/zero", src + "/zero.mov");
    ASSERT_EQ(mkfifo((src + "/fifo.mov").c_str(), 0600), 0);
    fs::create_symlink(root + "/gone.mov", src + "/gone.mov");
    writeAll(src + "/notes.txt", "");  // none of ours: not named

    ui.alerts.clear();
    ASSERT_TRUE(controller->application_openFile(project));
    ASSERT_EQ(ui.alerts.size(), 1u) << (ui.alerts.empty() ? "" : ui.alerts[1].title);
    EXPECT_EQ(ui.alerts[0].title, "Media files of the project cannot be read.");
    const std::string& message = ui.alerts[0].message;
    const struct {
        const char* name;
        const char* why;
    } named[] = {
        {"damaged.mov", "it is damaged, or no movie, sound or picture Mirelo can read"},
        {"empty.mov", "it is empty"},
        {"fifo.mov", "it is not a file but a FIFO or a device"},
        {"gone.mov", "it is a link to a file that is not there"},
        {"zero.mov", "it is not a file but a FIFO or a device"},
    };
    for (const auto& n : named)
        EXPECT_NE(message.find("\"" + std::string(n.name) + "\": " + n.why + "."),
                  std::string::npos)
            << n.name << "\n"
            << message;
    for (const char* fine : {"good.mov", "notes.txt"})
        EXPECT_EQ(message.find(fine), std::string::npos) << message;
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);

    // A project whose media all read says nothing.
    ui.alerts.clear();
    for (const auto& n : named) fs::remove(src + "/" + n.name);
    ASSERT_TRUE(controller->application_openFile(project));
    EXPECT_TRUE(ui.alerts.empty());
    MRServices::setBrowser(nullptr);
}

// The media the clips' movies were opened from by the project's read are not opened again
// for the report: a file that changed after the read is not named (its clips hold what was
// read). A file no clip holds is read, and a movie that stands in for missing media is named.
TEST_F(AppController, OpenDoesNotReadTheClipsMediaAgainForItsReport) {
    Browser browser;
    MRServices::setBrowser(&browser);
    const std::string project = root + "/Held.mrlo";
    ASSERT_TRUE(MRProjectBundle::create(project));
    const std::string src = project + "/src";
    for (const char* name : {"held.mov", "loose.mov"})
        ASSERT_TRUE(mirelo::testing::writeColorMovie(src + "/" + name));
    // A reference movie whose media are gone by the open.
    ASSERT_TRUE(mirelo::testing::writeColorMovie(root + "/media.mov"));
    mirelo::media::Movie media, reference(mirelo::media::Movie::kDefaultTimeScale);
    ASSERT_EQ(mirelo::media::Movie::open(root + "/media.mov", media),
              mirelo::media::MediaError::None);
    ASSERT_EQ(reference.insertMovie(media, 0), mirelo::media::MediaError::None);
    ASSERT_EQ(reference.writeReference(src + "/gone.mov"), mirelo::media::MediaError::None);
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    double start = 0;
    for (const char* name : {"held.mov", "gone.mov"}) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(src + "/" + name));
        ASSERT_NE(clip->movie(), nullptr) << name;
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(start);
        start += 5;
        ASSERT_TRUE(track->addClip(clip)) << name;
    }
    MRTracksArray tracks{track, MRTrack::initWithType(MRTrackTypeAudio)};
    ASSERT_TRUE(MRProjectArchive::writeProjectFile(tracks, MRProjectBundle::dataPath(project)));
    fs::remove(root + "/media.mov");
    // Both movies of "src" damaged once the archive was read, before the report.
    std::string damaged = readAll(src + "/held.mov");
    for (std::size_t i = 0; i < 64 && i < damaged.size(); ++i) damaged[i] = char(0xA5 ^ i);
    browser.onImport = [&] {
        for (const char* name : {"held.mov", "loose.mov"}) writeAll(src + "/" + name, damaged);
    };

    ui.alerts.clear();
    ASSERT_TRUE(controller->application_openFile(project));
    browser.onImport = nullptr;
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Media files of the project cannot be read.");
    const std::string& message = ui.alerts[0].message;
    EXPECT_EQ(message.find("held.mov"), std::string::npos) << message;
    EXPECT_NE(message.find("\"loose.mov\": it is damaged, or no movie, sound or picture Mirelo "
                           "can read."),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("\"gone.mov\": the media it refers to are missing or cannot be read."),
              std::string::npos)
        << message;
    // The clip holds the movie as read.
    const std::shared_ptr<MRClip> held = canvas()->p_tracksArray()->at(0)->clipAtIndex(0);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->movie(), nullptr);
    EXPECT_FALSE(held->movie()->isPlaceholder());
    EXPECT_GT(held->movie()->QTMovie().durationValue(), 0);
}

TEST_F(AppController, OpenRefusesWhatIsNoProject) {
    fs::create_directories(root + "/Folder");
    writeAll(root + "/movie.mrlo", "a file");
    fs::create_directory_symlink(makeProject(root + "/Real.mrlo"), root + "/Link.mrlo");
    for (const std::string& path : {root + "/Folder", root + "/movie.mrlo", root + "/Link.mrlo",
                                    root + "/Missing.mrlo", std::string()}) {
        SCOPED_TRACE(path);
        ui.alerts.clear();
        EXPECT_FALSE(controller->application_openFile(path));
        EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Could not open project."}));
        EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
    }
}

TEST_F(AppController, OpenCleansTheMasksOfTheProjectItLeaves) {
    fs::create_directories(current + "/mk");
    writeAll(current + "/mk/sky_512.tiff", "generated");
    EXPECT_TRUE(controller->application_openFile(makeProject(root + "/Next.mrlo")));
    EXPECT_FALSE(fs::exists(current + "/mk/sky_512.tiff"));
}

TEST_F(AppController, MaskCleanUpTable) {
    const std::string mk = current + "/mk";
    fs::create_directories(mk);
    writeAll(root + "/picture.tiff", "a mask picture");
    struct Case {
        std::string name;
        bool link;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"sky.tiff", true, false},          {"sky_256.tiff", false, true},
        {"sky_512.tiff", false, true},      {"sky_1024.tiff", false, true},
        {"abcd_HD.tiff", false, true},      // 12 characters
        {"ab_HD.tiff", false, true},        // 10 characters
        {"a_HD.tiff", false, false},        // 9 characters
        {"x256.tiff", false, false},        // 9 characters
        {"sky_512.tiff.txt", false, false}, {"clouds_512.tiff", true, false},  // a link
        {"sky_512.png", false, false},
    };
    for (const Case& c : cases) {
        if (c.link)
            fs::create_symlink(root + "/picture.tiff", mk + "/" + c.name);
        else
            writeAll(mk + "/" + c.name, "x");
    }
    fs::create_directories(mk + "/folder_512.tiff");
    controller->removeGeneratedMaskImageFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!fs::exists(fs::symlink_status(mk + "/" + c.name)), c.deleted);
    }
    EXPECT_TRUE(fs::is_directory(mk + "/folder_512.tiff"));
    EXPECT_TRUE(fs::exists(root + "/picture.tiff"));
}

TEST_F(AppController, NewProjectReplacesAnExistingBundleAfterAsking) {
    const std::string project = makeProject(root + "/Movie.mrlo");
    writeAll(project + "/src/old.mov", "old media");
    // The panel answers without the extension: it is always added.
    ui.saveAnswers.push_back(root + "/Movie");
    ui.alertAnswers = {1};  // "Replace"
    controller->newProject();

    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Cancel", "Replace"}));
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);
    EXPECT_FALSE(fs::exists(project + "/src/old.mov"));
    EXPECT_TRUE(fs::is_directory(project + "/tl"));
    EXPECT_DOUBLE_EQ(MRPrefs::sharedPrefs()->p_version(), 3.24);
    ASSERT_TRUE(fs::exists(project + "/data"));
    auto saved = MRProjectArchive::readProjectFile(project + "/data");
    ASSERT_TRUE(saved);
    EXPECT_EQ(trackTypes(std::make_shared<MRTracksArray>(*saved)), (std::vector<int32_t>{1, 1, 2, 2}));
}

TEST_F(AppController, NewProjectCancelledOrOntoSomethingElseDeletesNothing) {
    const std::string project = makeProject(root + "/Keep.mrlo");
    const std::string before = readAll(project + "/data");
    ui.saveAnswers.push_back(project);
    ui.alertAnswers = {0};  // "Cancel"
    controller->newProject();
    EXPECT_EQ(readAll(project + "/data"), before);
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);

    // A file with the name, and a link to a bundle: never deleted, never followed.
    writeAll(root + "/File.mrlo", "precious");
    fs::create_directory_symlink(project, root + "/Link.mrlo");
    for (const std::string& target : {root + "/File.mrlo", root + "/Link.mrlo"}) {
        ui.alerts.clear();
        ui.saveAnswers.push_back(target);
        ui.alertAnswers = {1};
        controller->newProject();
        EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Could not create project."}));
    }
    EXPECT_EQ(readAll(root + "/File.mrlo"), "precious");
    EXPECT_EQ(readAll(project + "/data"), before);
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
}

// A project is never made inside another bundle, where the Open panel would not show it and
// replacing the outer one would delete it unasked: refused with a word, nothing made.
TEST_F(AppController, NewProjectInsideABundleIsRefused) {
    const std::string outer = makeProject(root + "/A.mrlo");
    const std::string before = readAll(outer + "/data");
    fs::create_directories(root + "/R.kap");
    fs::create_directories(root + "/Plain");
    fs::create_directory_symlink(outer, root + "/Link");
    struct Case {
        std::string chosen;
        bool refused;
    } cases[] = {
        {root + "/A.mrlo/Nested", true},     {root + "/A.mrlo/src/Deep.mrlo", true},
        {root + "/A.mrlo/New/Folder", true}, {root + "/Link/Nested", true},
        {root + "/Plain/../A.mrlo/x", true}, {root + "/R.kap/Nested", true},
        {root + "/Plain/Nested", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        ui.alerts.clear();
        ui.saveAnswers.push_back(c.chosen);
        controller->newProject();
        const std::string made = c.chosen + ".mrlo";
        if (c.refused) {
            ASSERT_EQ(alertTitles(), (std::vector<std::string>{"Could not create project."}));
            EXPECT_NE(ui.alerts[0].message.find("inside"), std::string::npos);
            EXPECT_FALSE(fs::exists(made));
            EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
        } else {
            EXPECT_TRUE(ui.alerts.empty());
            EXPECT_TRUE(fs::exists(made + "/data"));
            EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), made);
        }
    }
    EXPECT_EQ(readAll(outer + "/data"), before);
    EXPECT_EQ(fs::directory_iterator(outer + "/src"), fs::directory_iterator());

    // The same path typed into the real New Project panel.
    save_panel::RealPanels panels;
    mirelo::ScopedInteraction real(&panels);
    save_panel::Seen seen;
    save_panel::typeName(QString::fromStdString(outer + "/Nested"), false, &seen);
    controller->newProject();
    EXPECT_TRUE(seen.shown);
    EXPECT_FALSE(seen.leftOpen);
    EXPECT_EQ(panels.alerts, (std::vector<std::string>{"Could not create project."}));
    EXPECT_FALSE(fs::exists(outer + "/Nested.mrlo"));
}

TEST_F(AppController, SaveIntoAReadOnlyBundleAlertsAndKeepsTheOldArchive) {
    const std::string project = makeProject(root + "/ReadOnly.mrlo");
    ASSERT_TRUE(controller->application_openFile(project));
    const std::string before = readAll(project + "/data");
    canvas()->p_setTracksArray(MRProjectBundle::defaultTracksArray());
    fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec);
    {
        WithoutFileOverride asUser;
        EXPECT_FALSE(controller->save());
    }
    fs::permissions(project, fs::perms::owner_all);
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Could not save project."}));
    EXPECT_EQ(readAll(project + "/data"), before);
    // Nor does a save go anywhere once the bundle is gone.
    ui.alerts.clear();
    fs::remove_all(project);
    EXPECT_FALSE(controller->save());
    EXPECT_FALSE(fs::exists(project));
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Could not save project."}));
}

// Each failure to save names the file and the system's reason, and leaves the last archive.
TEST_F(AppController, FailedSavesSayWhichFileAndWhy) {
    struct Case {
        const char* name;
        std::function<void(const std::string& bundle)> breakIt;
        const char* reason;
    };
    FullDisk disk(root + "/small");
    const Case cases[] = {
        {"read-only bundle folder",
         [](const std::string& b) { fs::permissions(b, fs::perms::owner_read | fs::perms::owner_exec); },
         "Permission denied"},
        {"read-only data",
         [](const std::string& b) { fs::permissions(b + "/data", fs::perms::owner_read); },
         "Permission denied"},
        {"full disk", [&](const std::string&) { disk.fill(); }, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool full = std::string(c.name) == "full disk";
        if (full && !disk.available()) {
            ADD_FAILURE() << "no file system of the test's own could be mounted";
            continue;
        }
        const std::string project =
            makeProject((full ? disk.path() : root) + "/" + c.name + ".mrlo");
        ASSERT_TRUE(controller->application_openFile(project));
        const std::string before = readAll(project + "/data");
        canvas()->p_setTracksArray(MRProjectBundle::defaultTracksArray());
        ui.alerts.clear();
        c.breakIt(project);
        {
            WithoutFileOverride asUser;
            EXPECT_FALSE(controller->save());
        }
        fs::permissions(project, fs::perms::owner_all);
        ASSERT_EQ(alertTitles(), (std::vector<std::string>{"Could not save project."}));
        EXPECT_NE(ui.alerts[0].message.find(project + "/data"), std::string::npos)
            << ui.alerts[0].message;
        EXPECT_NE(ui.alerts[0].message.find(c.reason), std::string::npos) << ui.alerts[0].message;
        EXPECT_EQ(readAll(project + "/data"), before);
        for (const auto& entry : fs::directory_iterator(project))
            EXPECT_EQ(entry.path().filename().string().find(".data."), std::string::npos)
                << "a temporary file was left: " << entry.path();
    }
}

TEST_F(AppController, QuitAsksWhetherToSave) {
    const std::string data = current + "/data";
    change();
    // "Quit" ends without writing.
    ui.alertAnswers = {0};
    EXPECT_TRUE(controller->applicationShouldTerminate());
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Save before quit?");
    EXPECT_EQ(ui.alerts[0].message, "Would you like to save the current project file before you quit?");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Quit", "Save", "Cancel"}));
    // Return saves; Escape and the close box keep the editor open.
    EXPECT_EQ(ui.alerts[0].defaultButton, 1);
    EXPECT_EQ(ui.alerts[0].cancelButton, 2);
    EXPECT_FALSE(fs::exists(data));

    // "Cancel" keeps the editor and the work as they are.
    ui.alertAnswers = {2};
    EXPECT_FALSE(controller->applicationShouldTerminate());
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(canvas()->p_tracksArray()->size(), 5u);

    // "Save" writes the archive first.
    ui.alertAnswers = {1};
    EXPECT_TRUE(controller->applicationShouldTerminate());
    auto saved = MRProjectArchive::readProjectFile(data);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 5u);

    // A save that fails cancels the quit.
    change();
    fs::remove_all(current);
    ui.alerts.clear();
    ui.alertAnswers = {1};
    EXPECT_FALSE(controller->applicationShouldTerminate());
    EXPECT_EQ(alertTitles(),
              (std::vector<std::string>{"Save before quit?", "Could not save project."}));
}

// A save takes away the title files no clip can use any more: at once those of a title that
// was gone before the project was opened, and those of a title deleted now once undo can no
// longer bring it back. Files of titles on the timeline or within reach of undo stay.
TEST_F(AppController, ASaveRemovesTheFilesOfTitlesNoClipCanUse) {
    MRTimeline timeline;
    MRServices::setTimeline(&timeline);
    struct Uninstall {
        ~Uninstall() { MRServices::setTimeline(nullptr); }
    } uninstall;
    const std::string tl = current + "/tl/";
    auto track = MRTrack::initWithType(MRTrackTypeVideo);
    std::vector<std::shared_ptr<MRClip>> titles;
    for (int n = 1; n <= 3; ++n) {
        const std::string picture = tl + "t_000" + std::to_string(n) + ".tiff";
        ASSERT_TRUE(fixtures::writeTiff(picture, 8, 8));
        fs::create_directories(tl + "t_000" + std::to_string(n) + ".rtfd");
        writeAll(tl + "t_000" + std::to_string(n) + ".rtfd/TXT.rtf", "{\\rtf1 title}");
        if (n == 3) continue;  // its clip was deleted in an earlier session
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(picture));
        ASSERT_TRUE(clip->movie());
        clip->setType(MRClipTypeBigStill);
        clip->useTitleEditor();
        clip->setStillImageDurationF(2.0);
        clip->setStartPt(n * 5.0);
        ASSERT_TRUE(track->addClip(clip));
        titles.push_back(clip);
    }
    auto tracks = MRProjectBundle::defaultTracksArray();
    tracks->at(0) = track;
    canvas()->p_setTracksArray(tracks);
    ASSERT_EQ(timeline.p_tracksArray(), tracks);
    const auto exists = [&](int n) {
        const std::string name = tl + "t_000" + std::to_string(n);
        const bool picture = fs::exists(name + ".tiff"), text = fs::exists(name + ".rtfd");
        EXPECT_EQ(picture, text) << n;
        return picture && text;
    };

    titles[1]->select();
    timeline.controller().deleteSelected();
    ASSERT_EQ(track->clipCount(), 1);
    ASSERT_TRUE(controller->save());
    EXPECT_TRUE(exists(1));
    EXPECT_TRUE(exists(2));  // undo can bring it back
    EXPECT_FALSE(exists(3));
    auto saved = MRProjectArchive::readProjectFile(current + "/data");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[0]->clipCount(), 1);

    // Undone, the title is whole; deleted again and the history reset, its files go.
    timeline.controller().undo();
    ASSERT_EQ(track->clipCount(), 2);
    ASSERT_TRUE(controller->save());
    EXPECT_TRUE(exists(2));
    titles[1]->select();
    timeline.controller().deleteSelected();
    timeline.controller().history().reset();
    ASSERT_TRUE(controller->save());
    EXPECT_TRUE(exists(1));
    EXPECT_FALSE(exists(2));
    EXPECT_TRUE(fs::is_directory(current + "/tl"));
}

TEST_F(AppController, QuitCleansTheMasks) {
    fs::create_directories(current + "/mk");
    writeAll(current + "/mk/sky_256.tiff", "generated");
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_FALSE(fs::exists(current + "/mk/sky_256.tiff"));
}

TEST_F(AppController, ArrangesItsWindowsWhenTheTimelineAsks) {
    // The timeline reaches the other windows through the windows service the controller is.
    MRWindowsService* windows = MRServices::windows();
    ASSERT_EQ(windows, static_cast<MRWindowsService*>(controller.get()));
    controller->showWindows();
    EXPECT_FALSE(windows->inspectorVisible());
    windows->showInspector();
    EXPECT_TRUE(windows->inspectorVisible());

    const QRect monitor(200, 60, 640, 480), inspector(20, 60, 300, 426);
    windows->setMonitorFrame(monitor);
    windows->setInspectorFrame(inspector);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->monitorWindow()->frameGeometry(), monitor);
    EXPECT_EQ(windows->inspectorFrame(), inspector);
    controller.reset();
    EXPECT_EQ(MRServices::windows(), nullptr);
}

TEST_F(AppController, ClosingTheLastMainWindowQuitsUnlessTheSaveFails) {
    controller->showWindows();
    for (QWidget* w : {controller->browserWindow(), controller->timelineWindow()}) w->close();
    QWidget* monitor = controller->monitorWindow();
    ASSERT_TRUE(monitor->isVisible());
    EXPECT_TRUE(ui.alerts.empty());  // not the last one yet

    change();
    fs::remove_all(current);
    ui.alertAnswers = {1};  // "Save", which fails
    EXPECT_FALSE(monitor->close());
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Save before quit?", "Could not save project."}));
}

TEST_F(AppController, PanelsOfTheProjectCommands) {
    Browser browser;
    MRServices::setBrowser(&browser);
    controller->newProject();  // cancelled
    controller->openProject();
    controller->import();
    ASSERT_EQ(ui.panels.size(), 3u);
    EXPECT_EQ(ui.panels[0].title, "New Project");
    EXPECT_EQ(ui.panels[0].confirmTitle, "New");
    EXPECT_EQ(ui.panels[0].suggestedName, "My Great Movie");
    EXPECT_EQ(ui.panels[0].extensions, (std::vector<std::string>{"mrlo"}));
    EXPECT_FALSE(ui.panels[1].allowMultiple);
    EXPECT_TRUE(ui.panels[2].allowMultiple);
    for (const char* type : {"mov", "mp3", "m4a", "aac", "aiff", "mp4", "m4v", "avi", "dv", "tiff"})
        EXPECT_NE(std::find(ui.panels[2].extensions.begin(), ui.panels[2].extensions.end(), type),
                  ui.panels[2].extensions.end()) << type;
    // The panel and a drop on the browser take one list, stills and every sound type included.
    EXPECT_EQ(ui.panels[2].extensions, MRBrowser::acceptedExtensions());
    for (const char* type :
         {"flac", "ogg", "ts", "mts", "m2ts", "3gp", "png", "jpg", "jpeg", "gif", "bmp", "webp"})
        EXPECT_NE(std::find(ui.panels[2].extensions.begin(), ui.panels[2].extensions.end(), type),
                  ui.panels[2].extensions.end())
            << type;
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);

    ui.openAnswers.push_back({root + "/a.mov", root + "/b.tiff"});
    controller->import();
    EXPECT_EQ(browser.imported, (std::vector<std::string>{root + "/a.mov", root + "/b.tiff"}));
}

TEST_F(AppController, TheBrowserListsTheOpenedBundle) {
    Browser browser;
    MRServices::setBrowser(&browser);
    const std::string project = makeProject(root + "/Media.mrlo");
    writeAll(project + "/src/b.mov", "");
    writeAll(project + "/src/a.tiff", "");
    ASSERT_TRUE(controller->application_openFile(project));
    EXPECT_EQ(browser.listed, (std::vector<std::string>{"a.tiff", "b.mov"}));
}

// A bundle that starts the editor is opened before the windows exist: the browser is made
// for it and lists its media.
TEST_F(AppController, TheBundleThatStartsTheEditorIsListed) {
    Browser browser;
    MRAppController::Makers makers;
    makers.browser = [&browser] {
        MRServices::setBrowser(&browser);
        return static_cast<MRBrowserService*>(&browser);
    };
    controller.reset();
    controller = std::make_unique<MRAppController>(makers);
    const std::string project = makeProject(root + "/Started.mrlo");
    writeAll(project + "/src/c.mov", "");
    controller->applicationWillFinishLaunching();
    ASSERT_TRUE(controller->application_openFile(project));
    EXPECT_EQ(browser.listed, std::vector<std::string>{"c.mov"});
}

// A timeline that keeps what it was handed last.
struct Timeline : MRTimelineService {
    std::shared_ptr<MRTracksArray> tracks;
    int handed = 0;
    std::shared_ptr<MRClip> selectedClip() override { return nullptr; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>& t) override {
        tracks = t;
        ++handed;
    }
    bool tmpKAPCFlag() const override { return false; }
    void setTmpKAPCFlag(bool) override {}
};

// The bundle named at the start is opened before the timeline exists; the timeline made by
// the launch must show its tracks all the same, and the launch names the project once.
TEST_F(AppController, TheTimelineMadeAtLaunchShowsTheStartingBundle) {
    // No welcome window: it is not the first run.
    const std::string support = mirelo::paths::applicationSupport();
    fs::create_directories(support);
    writeAll(support + "/.mrfr", "");
    Timeline timeline;
    MRAppController::Makers makers;
    makers.timeline = [&timeline] {
        MRServices::setTimeline(&timeline);
        return static_cast<MRTimelineService*>(&timeline);
    };
    controller.reset();
    controller = std::make_unique<MRAppController>(makers);
    const std::string project = makeProject(root + "/My Great Movie.mrlo");
    mirelo::LogCapture log;
    controller->applicationWillFinishLaunching();
    ASSERT_TRUE(controller->application_openFile(project));
    EXPECT_EQ(timeline.handed, 0);  // not made yet
    controller->applicationDidFinishLaunching();

    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), project);
    ASSERT_TRUE(timeline.tracks);
    EXPECT_EQ(timeline.tracks, canvas()->p_tracksArray());
    EXPECT_EQ(trackTypes(timeline.tracks), (std::vector<int32_t>{1, 2, 2}));
    int named = 0;
    for (const std::string& line : log.lines())
        if (line.find("project " + project + ":") != std::string::npos) ++named;
    EXPECT_EQ(named, 1);
    // Opened after the launch, a bundle reaches the timeline at once and is named again.
    const std::string next = makeProject(root + "/Next.mrlo");
    ASSERT_TRUE(controller->application_openFile(next));
    EXPECT_EQ(timeline.tracks, canvas()->p_tracksArray());
    EXPECT_TRUE(log.contains("project " + next + ":"));
    MRServices::setTimeline(nullptr);
}

// A project whose picture moved away from its link: opening it asks where the picture went
// and points the link there; refusing to say ends the program after the alert, without the
// question whether to save (the canvas still holds the project before).
TEST_F(AppController, OpenWithAMovedPictureAsksForItOrQuitsUnsaved) {
    MRBrowser browser;
    browser.setViewerLoader([](const std::string&) {});
    MRServices::setBrowser(&browser);
    const std::string project = makeProject(root + "/Moved.mrlo");
    fs::create_symlink(root + "/gone.tiff", project + "/src/photo.tiff");
    ASSERT_TRUE(mirelo::testing::writeStill(root + "/found.tiff", 8, 8, {200, 40, 40}));
    const std::string archive = readAll(project + "/data");

    ui.openAnswers = {{root + "/found.tiff"}};
    ASSERT_TRUE(controller->application_openFile(project));
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(fs::read_symlink(project + "/src/photo.tiff"), root + "/found.tiff");
    ASSERT_EQ(browser.rowCount(), 1);
    EXPECT_EQ(browser.file(0), project + "/src/photo.tiff");

    fs::remove(project + "/src/photo.tiff");
    fs::create_symlink(root + "/gone.tiff", project + "/src/photo.tiff");
    ASSERT_TRUE(controller->application_openFile(current));
    ui.panels.clear();
    controller->application_openFile(project);
    ASSERT_EQ(ui.panels.size(), 1u);
    EXPECT_EQ(ui.panels[0].title, "TIFF file moved. Please locate the file: photo.tiff");
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Mirelo must re-initialize itself."});
    // The quit comes through the event loop (the request may come before it runs).
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Mirelo must re-initialize itself."});
    EXPECT_EQ(readAll(project + "/data"), archive);
    EXPECT_FALSE(fs::exists(current + "/data"));
    MRServices::setBrowser(nullptr);
}

TEST_F(AppController, ABusyBrowserRefusesOpenAndNew) {
    Browser browser;
    browser.busy = true;
    browser.listed = {"current.mov"};
    MRServices::setBrowser(&browser);
    const auto shown = canvas()->p_tracksArray();
    const std::string project = makeProject(root + "/Later.mrlo");

    EXPECT_FALSE(controller->application_openFile(project));
    ui.saveAnswers.push_back(root + "/Fresh");
    controller->newProject();

    EXPECT_EQ(alertTitles(), (std::vector<std::string>{
                                 "Cannot open a project while loading thumbnails in the browser",
                                 "Cannot create a new project while loading thumbnails in the browser"}));
    EXPECT_EQ(ui.sounds, (std::vector<std::string>{"beep", "beep"}));
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
    EXPECT_EQ(canvas()->p_tracksArray(), shown);
    EXPECT_EQ(browser.listed, (std::vector<std::string>{"current.mov"}));
    EXPECT_FALSE(fs::exists(root + "/Fresh.mrlo"));
}

// Only what a save would keep counts as unsaved: nothing right after opening or saving, nor
// after an edit undone; an edit does, and so does media gathered in a bundle never saved (the
// default project is made again from nothing at the next launch).
TEST_F(AppController, OnlyUnsavedWorkMakesTheQuitAsk) {
    struct Case {
        const char* what;
        std::function<void()> before;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"just opened", [] {}, false},
        {"a track added", [&] { change(); }, true},
        {"saved with Ctrl+S", [&] { ASSERT_TRUE(controller->save()); }, false},
        {"a track added and taken away again",
         [&] {
             change();
             canvas()->p_tracksArray()->pop_back();
         },
         false},
        {"media imported, never saved",
         [&] {
             fs::remove(current + "/data");
             writeAll(current + "/src/clip.mov", "");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.alerts.clear();
        ui.alertAnswers = {2};  // "Cancel", when asked
        c.before();
        EXPECT_EQ(controller->hasUnsavedChanges(), c.asks);
        EXPECT_EQ(controller->applicationShouldTerminate(), !c.asks);
        EXPECT_EQ(alertTitles(), c.asks ? std::vector<std::string>{"Save before quit?"}
                                        : std::vector<std::string>{});
    }
}

// New Project, Open Project and the hand-over of a second start leave unsaved work only when
// the user says so: Cancel keeps everything, "Save" writes it first, "Don't Save" drops it.
TEST_F(AppController, SwitchingProjectsAsksWhenWorkIsUnsaved) {
    const std::string other = makeProject(root + "/Other.mrlo");
    struct Road {
        const char* what;
        std::function<void()> take;
        std::string lands;  // the project open afterwards
    };
    const std::vector<Road> roads = {
        {"Open Project",
         [&] {
             ui.openAnswers.push_back({other});
             controller->openProject();
         },
         other},
        {"a second start", [&] { controller->openHandedOver(other); }, other},
        {"New Project",
         [&] {
             ui.saveAnswers.push_back(root + "/Fresh");
             controller->newProject();
         },
         root + "/Fresh.mrlo"},
    };
    enum Answer { DontSave = 0, Save = 1, Cancel = 2 };
    for (const Road& road : roads)
        for (const Answer answer : {Cancel, DontSave, Save}) {
            SCOPED_TRACE(std::string(road.what) + ", answered " + std::to_string(answer));
            fs::remove(current + "/data");
            fs::remove_all(root + "/Fresh.mrlo");
            ASSERT_TRUE(controller->application_openFile(current));
            change();
            const auto edited = canvas()->p_tracksArray();
            ui.alerts.clear();
            ui.alertAnswers = {answer};
            road.take();

            ASSERT_EQ(alertTitles(), std::vector<std::string>{"Save before closing the project?"});
            EXPECT_EQ(ui.alerts[0].buttons,
                      (std::vector<std::string>{"Don't Save", "Save", "Cancel"}));
            EXPECT_EQ(ui.alerts[0].defaultButton, Save);
            EXPECT_EQ(ui.alerts[0].cancelButton, Cancel);
            if (answer == Cancel) {
                EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
                EXPECT_EQ(canvas()->p_tracksArray(), edited);
                EXPECT_TRUE(controller->hasUnsavedChanges());
                EXPECT_FALSE(fs::exists(root + "/Fresh.mrlo"));
            } else {
                EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), road.lands);
                EXPECT_NE(canvas()->p_tracksArray(), edited);
                EXPECT_FALSE(controller->hasUnsavedChanges());
            }
            auto saved = MRProjectArchive::readProjectFile(current + "/data", current);
            EXPECT_EQ(bool(saved), answer == Save);
            if (saved) {
                EXPECT_EQ(saved->size(), 5u);
            }
        }

    // Nothing unsaved: no question.
    ASSERT_TRUE(controller->application_openFile(current));
    ui.alerts.clear();
    EXPECT_TRUE(controller->application_openFile(other));
    EXPECT_TRUE(ui.alerts.empty());
}

// A second start while the Export command runs (here while its panel is up) waits for it: the
// export goes on with the project it started with, and the bundle handed over opens afterwards.
TEST_F(AppController, ABundleHandedOverDuringAnExportOpensAfterIt) {
    const std::string other = makeProject(root + "/Other.mrlo");
    const auto exported = canvas()->p_tracksArray();
    struct HandingOver : mirelo::ScriptedInteraction {
        std::function<void()> meanwhile;
        std::optional<std::string> runSavePanel(const mirelo::FilePanel& panel) override {
            if (meanwhile) meanwhile();
            // The settings dialog that comes next is taken as it stands.
            auto* accept = new QTimer(QApplication::instance());
            QObject::connect(accept, &QTimer::timeout, [accept] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    d->accept();
                    accept->deleteLater();
                }
            });
            accept->start(10);
            return ScriptedInteraction::runSavePanel(panel);
        }
    } handing;
    mirelo::ScopedInteraction scope(&handing);
    handing.saveAnswers = {root + "/Out.mov"};
    bool waited = false;
    handing.meanwhile = [&] {
        controller->openHandedOver(other);
        waited = MRPrefs::sharedPrefs()->projectPath() == current &&
                 canvas()->p_tracksArray() == exported;
    };
    controller->performCommand("export");
    EXPECT_TRUE(waited);
    ASSERT_EQ(handing.panels.size(), 1u);
    EXPECT_EQ(handing.panels[0].title, "Export");
    EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), other);
    EXPECT_NE(canvas()->p_tracksArray(), exported);
}

// A second start naming the bundle open already brings the windows forward and reads nothing:
// the work in it stays as it is.
TEST_F(AppController, ASecondStartWithTheOpenBundleRaisesItsWindows) {
    controller->showWindows();
    controller->monitorWindow()->hide();
    ASSERT_TRUE(controller->save());
    change();
    const auto edited = canvas()->p_tracksArray();
    for (const std::string& path : {current, current + "/", current + "/data", std::string()}) {
        SCOPED_TRACE(path);
        controller->openHandedOver(path);
        EXPECT_TRUE(ui.alerts.empty());
        EXPECT_EQ(canvas()->p_tracksArray(), edited);
        EXPECT_EQ(MRPrefs::sharedPrefs()->projectPath(), current);
        EXPECT_TRUE(controller->monitorWindow()->isVisible());
    }
    EXPECT_TRUE(controller->hasUnsavedChanges());
}

// The monitor shows its editing page for the project just opened or made.
TEST_F(AppController, OpenAndNewSwitchTheMonitorToEditing) {
    MRMonitor* monitor = MRMonitor::sharedMonitor();
    const std::string project = makeProject(root + "/Shown.mrlo");
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"open", [&] { ASSERT_TRUE(controller->application_openFile(project)); }},
        {"new",
         [&] {
             ui.saveAnswers.push_back(root + "/Made");
             controller->newProject();
             ASSERT_EQ(MRPrefs::sharedPrefs()->projectPath(), root + "/Made.mrlo");
         }},
    };
    for (const auto& [what, take] : roads) {
        SCOPED_TRACE(what);
        monitor->switchToPreviewMode();
        ASSERT_TRUE(monitor->inPreviewMode());
        take();
        EXPECT_FALSE(monitor->inPreviewMode());
    }
}

// A title editor that says which title documents it was given.
struct TitleEditor : MRTitleEditorService {
    std::vector<std::string> opened;
    void openRTFDFile(const std::string& path, float, float) override { opened.push_back(path); }
    void setSavePath(const std::string&) override {}
    void saveF(const std::shared_ptr<MRClip>&) override {}
    QImage image() override {
        QImage picture(40, 20, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        return picture;
    }
};

// Two projects whose movie, mask and title have the same names: the one opened while the other
// is open (by Open Project, by a second start, as a copy moved elsewhere) finds its own files,
// and a save keeps naming them.
TEST_F(AppController, AnOpenedProjectFindsItsOwnFilesNotThoseOfTheOneOpenBefore) {
    TitleEditor titles;
    MRServices::setTitleEditor(&titles);
    // A bundle with "src/clip.mov", "mk/mask.tiff" and the title "tl/t_0001", its archive
    // naming them.
    auto makeBundle = [&](const std::string& path, int paletteOffset) {
        makeProject(path);
        fs::create_directories(path + "/mk");
        mirelo::testing::ColorMovieOptions options;
        options.paletteOffset = paletteOffset;
        EXPECT_TRUE(mirelo::testing::writeColorMovie(path + "/src/clip.mov", options));
        EXPECT_TRUE(mirelo::testing::writeStill(path + "/mk/mask.tiff", 16, 16, {255, 255, 255}));
        EXPECT_TRUE(mirelo::testing::writeStill(path + "/tl/t_0001.tiff", 40, 20, {0, 0, 0}));
        fs::create_directories(path + "/tl/t_0001.rtfd");
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path + "/src/clip.mov"));
        clip->setMaskImagePath(path + "/mk/mask.tiff");
        auto title = MRClip::initWithMovie(MRMovie::initWithPath(path + "/tl/t_0001.tiff"));
        title->setType(MRClipTypeBigStill);
        title->useTitleEditor();
        title->setStartPt(20);
        MRTracksArray tracks{MRTrack::initWithType(MRTrackTypeVideo)};
        tracks[0]->addClip(clip, true);
        tracks[0]->addClip(title, true);
        EXPECT_TRUE(MRProjectArchive::writeProjectFile(tracks, MRProjectBundle::dataPath(path)));
    };
    const std::string a = root + "/A.mrlo", b = root + "/B.mrlo";
    makeBundle(a, 0);
    makeBundle(b, 8);
    fs::create_directories(root + "/moved");
    fs::copy(a, root + "/moved/C.mrlo", fs::copy_options::recursive);

    struct Road {
        const char* what;
        std::string bundle;
        std::function<void()> take;
    };
    const std::vector<Road> roads = {
        {"Open Project", a,
         [&] {
             ui.openAnswers.push_back({a});
             controller->openProject();
         }},
        {"a second start", a, [&] { controller->openHandedOver(a); }},
        {"a copy elsewhere", root + "/moved/C.mrlo",
         [&] { ASSERT_TRUE(controller->application_openFile(root + "/moved/C.mrlo")); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        const std::string& P = road.bundle;
        ASSERT_TRUE(controller->application_openFile(b));
        titles.opened.clear();
        road.take();
        ASSERT_EQ(MRPrefs::sharedPrefs()->projectPath(), P);
        const auto track = canvas()->p_tracksArray()->front();
        ASSERT_EQ(track->clipCount(), 2);
        const auto clip = track->clipAtIndex(0), title = track->clipAtIndex(1);
        ASSERT_TRUE(clip->movie() && title->movie());
        EXPECT_EQ(clip->movie()->path(), P + "/src/clip.mov");
        EXPECT_EQ(clip->maskImagePath(), P + "/mk/mask.tiff");
        EXPECT_EQ(title->movie()->path(), P + "/tl/t_0001.tiff");
        EXPECT_EQ(titles.opened, std::vector<std::string>{P + "/tl/t_0001.rtfd"});

        // Saved: the archive names this bundle's files, none of B's.
        ASSERT_TRUE(controller->save());
        const std::string archive = readAll(P + "/data");
        EXPECT_NE(archive.find(P + "/src/clip.mov"), std::string::npos);
        EXPECT_EQ(archive.find(b), std::string::npos);
    }
    MRServices::setTitleEditor(nullptr);
}

}  // namespace
