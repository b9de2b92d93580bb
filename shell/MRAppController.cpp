// The launch and the project bundle commands.

#include "shell/MRAppController.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <system_error>
#include <utility>

#include "model/MRClip.h"
#include "model/MRProjectArchive.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/imaging/Renderer.h"
#include "render/MRCanvas.h"
#include "shell/MRBrowser.h"
#include "shell/MRExport.h"
#include "shell/MRFirstRun.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"
#include "shell/MRProjectBundle.h"

namespace fs = std::filesystem;
using mirelo::UserInteraction;

namespace {

void alert(const std::string& title, const std::string& message = {}) {
    UserInteraction::current().runAlert({title, message, {"OK"}});
}

// Copies a resource into the user's folder unless it is there already; failures are silent.
// True when it was missing.
bool installResource(const std::string& resource, const std::string& target) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return false;
    fs::create_directories(fs::path(target).parent_path(), ec);
    fs::copy(mirelo::paths::resource(resource), target, fs::copy_options::recursive, ec);
    return true;
}

// After a failed read, the clips still shown keep their ids reserved.
void reregister(const std::shared_ptr<MRTracksArray>& tracks) {
    if (!tracks) return;
    for (const auto& track : *tracks) {
        MRTrack::registerRefID(track->refID());
        for (int32_t i = 0; i < track->clipCount(); ++i)
            if (auto clip = track->clipAtIndex(i)) MRClip::registerRefID(clip->refID());
    }
}

}  // namespace

MRAppController::MRAppController(Makers makers) : mMakers(std::move(makers)) {
    MRMenus::shared().setApplicationReceiver(this);
    MRServices::setWindows(this);
    buildMenus();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The quit is ours: it asks whether to save first.
        app->setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            if (!manager.allowsInteraction() || !terminate()) manager.cancel();
            else manager.release();
        });
    }
}

MRAppController::~MRAppController() {
    MRMenus::shared().setApplicationReceiver(nullptr);
    if (MRServices::windows() == this) MRServices::setWindows(nullptr);
    for (QWidget* w : {mBrowser.data(), mMonitor.data(), mTimeline.data(), mInspector.data()})
        if (w) w->removeEventFilter(this);
    mFirstRunWindow.reset();
    mPlaceholders.clear();
}

// ---------------------------------------------------------------------------------------------
// The launch

void MRAppController::applicationWillFinishLaunching() {
    mLaunchFromDocument = false;
    mFirstRun = false;
    // Whether the filters run is decided once, before any window asks: the inspector builds
    // its Mask, Color and Keying groups from the answer, long before the canvas first draws.
    if (!mirelo::imaging::Renderer::decideAvailability())
        mirelo::logWarningf("no image filters: OpenGL here does not run GLSL 1.20");
}

void MRAppController::applicationDidFinishLaunching() {
    MRPrefs* prefs = MRPrefs::sharedPrefs();

    const std::string support = mirelo::paths::applicationSupport();
    mFirstRun = installResource("fr.txt", support + "/.mrfr");
    installResource("3D Models", support + "/3D Models");

    if (mirelo::modifierHeld(mirelo::ModOption)) {
        UserInteraction::current().runAlert(
            {"HD mode enabled", "The Alt key was held down at launch.", {"OK"}});
        prefs->makeHDReady();
        mirelo::logLine("HD mode: large textures");
    }

    showWindows();
    inspectorWindow();

    if (!mLaunchFromDocument) {
        openDefaultProject();
    } else {
        // The bundle named at the start was opened before these windows existed: the timeline
        // and the inspector made since take its composition now.
        showTracks(MRMonitor::sharedMonitor()->canvas()->p_tracksArray());
        postTimelineRefresh();
    }
    prefs->p_setVersion(kArchiveVersion);
    logProject();
    mLaunched = true;

    if (mFirstRun && !mTerminating) {  // no welcome for a launch that is quitting
        mFirstRunWindow = std::make_unique<MRFirstRun>();
        arrangeWindows(false);
        mFirstRunWindow->run();
    }
    // Keying needs nothing installed: the threshold filter is one of the renderer's own.
}

void MRAppController::openDefaultProject() {
    MRPrefs* prefs = MRPrefs::sharedPrefs();
    const std::string bundle = MRProjectBundle::defaultPath();
    std::error_code ec;
    const bool hasData = fs::exists(fs::symlink_status(MRProjectBundle::dataPath(bundle), ec));
    const bool makeAgain = mirelo::modifierHeld(mirelo::ModShift);
    std::shared_ptr<MRTracksArray> tracks;
    if (hasData && !makeAgain) {
        MRClip::resetRefIDs();
        MRProjectBundle::removeStaleTemporaries(bundle);
        prefs->setProjectPath(bundle);
        listBrowser();
        MRProjectBundle::Contents contents = MRProjectBundle::readData(bundle);
        tracks = contents.tracks;
        if (contents.status != MRProjectBundle::Contents::Status::Read) {
            const std::string kept = MRProjectBundle::keepUnreadableData(bundle);
            alert("Could not open project.",
                  kept.empty() ? "The project file could not be read. An empty project was opened "
                                 "in its place."
                               : "The project file could not be read. It was kept as \"" + kept +
                                     "\" in the project and an empty project was opened in its "
                                     "place.");
        }
    } else if (!makeAgain && MRProjectBundle::holdsKeptData(bundle)) {
        // A bundle holding an archive the user was told is kept is theirs, not a scratch
        // project to make again: it opens as it stands (its media listed, no composition).
        MRClip::resetRefIDs();
        MRProjectBundle::removeStaleTemporaries(bundle);
        MRProjectBundle::create(bundle);  // only missing folders are made
        prefs->setProjectPath(bundle);
        listBrowser();
    } else {
        if (!MRProjectBundle::remove(bundle))
            mirelo::logf("could not delete the default project %s", bundle.c_str());
        if (!MRProjectBundle::create(bundle))
            mirelo::logf("could not make the default project %s", bundle.c_str());
        prefs->setProjectPath(bundle);
    }
    showTracks(tracks ? tracks : MRProjectBundle::defaultTracksArray());
    postTimelineRefresh();
    markSaved();
    reportUnreadableMedia();
}

bool MRAppController::application_openFile(const std::string& path) {
    const std::optional<std::string> bundle = MRProjectBundle::bundleFor(path);
    if (!bundle) {
        alert("Could not open project.", "\"" + path + "\" is no Mirelo project (a folder whose "
                                       "name ends in \".mrlo\").");
        return false;
    }
    // The open project's unsaved work is the user's to keep or drop.
    if (!mayLeaveProject(Leaving::Switch)) return false;
    if (!browserMayEmpty("Cannot open a project while loading thumbnails in the browser"))
        return false;

    MRPrefs* prefs = MRPrefs::sharedPrefs();
    const std::string& P = *bundle;
    // PowerPC archives are byte-swapped; x86 and ARM machines read the usual one.
    if (!mirelo::isIntelProcessor()) {
        std::error_code ec;
        if (fs::exists(P + "/dataPPC", ec) && !fs::exists(fs::symlink_status(P + "/data", ec)))
            fs::rename(P + "/dataPPC", P + "/data", ec);
    }

    // The archive is read before anything of the open project changes, so an unreadable one
    // leaves everything as it was; it names its files in the bundle being opened.
    MRCanvas* canvas = MRMonitor::sharedMonitor()->canvas();
    const std::shared_ptr<MRTracksArray> previous = canvas->p_tracksArray();
    std::shared_ptr<MRTracksArray> tracks;
    if (mirelo::modifierHeld(mirelo::ModShift)) {
        tracks = MRProjectBundle::defaultTracksArray();
    } else {
        MRClip::resetRefIDs();
        MRProjectBundle::Contents contents = MRProjectBundle::readData(P);
        if (contents.status == MRProjectBundle::Contents::Status::Unreadable) {
            reregister(previous);
            listBrowser();  // the open project's list again
            alert("Could not open project.", "The project file \"" + MRProjectBundle::dataPath(P) +
                                                 "\" could not be read: " + contents.reason + ".");
            return false;
        }
        tracks = contents.tracks ? contents.tracks : MRProjectBundle::defaultTracksArray();
    }

    mLaunchFromDocument = true;
    removeGeneratedMaskImageFiles();
    MRProjectBundle::removeStaleTemporaries(P);
    prefs->setProjectPath(P);
    MRProjectBundle::ensureTitlesFolder(P);
    listBrowser();
    showTracks(tracks);
    postTimelineRefresh();
    MRMonitor::sharedMonitor()->switchToEditingMode();
    mirelo::NotificationCenter::defaultCenter().post(MRPrefs::kMovieSizeChanged, prefs);
    markSaved();
    if (mLaunched) logProject();  // the launch logs the project it ends with, once
    reportUnreadableMedia();
    return true;
}

void MRAppController::openHandedOver(const std::string& path) {
    if (mExporting) {
        // A bundle asked for wins over a mere request to come forward.
        if (!path.empty() || !mHandedOverDuringExport) mHandedOverDuringExport = path;
        return;
    }
    const std::optional<std::string> bundle = MRProjectBundle::bundleFor(path);
    const std::string open = MRPrefs::sharedPrefs()->projectPath();
    std::error_code ec;
    // The bundle open already is not read again: that would drop its unsaved work.
    const bool isOpen = bundle && !open.empty() && fs::equivalent(*bundle, open, ec);
    if (!path.empty() && !isOpen) application_openFile(path);
    showWindows();
    if (QWidget* monitor = monitorWindow()) {
        monitor->raise();
        monitor->activateWindow();
    }
}

void MRAppController::showTracks(const std::shared_ptr<MRTracksArray>& tracks) {
    MRCanvas* canvas = MRMonitor::sharedMonitor()->canvas();
    // The project that closes makes no more thumbnails.
    if (const std::shared_ptr<MRTracksArray> closing = canvas->p_tracksArray();
        closing && closing != tracks)
        MRClip::cancelThumbnails(*closing);
    canvas->p_setTracksArray(tracks);
}

void MRAppController::postTimelineRefresh() {
    auto& center = mirelo::NotificationCenter::defaultCenter();
    center.post("NeedRefreshedTimeline", this);
    center.post("NeedSizeToFitTimeline", this);
}

MRBrowserService* MRAppController::browser() {
    // A bundle that starts the editor is opened before the windows are made: make the browser.
    if (!MRServices::browser() && mMakers.browser) browserWindow();
    return MRServices::browser();
}

bool MRAppController::browserMayEmpty(const char* refusal) {
    MRBrowserService* browser = this->browser();
    if (!browser || browser->removeAllClipRefs()) return true;
    UserInteraction::current().beep();
    alert(refusal);
    return false;
}

void MRAppController::listBrowser() {
    if (MRBrowserService* browser = this->browser())
        browser->import(MRProjectBundle::mediaNames(MRPrefs::sharedPrefs()->projectPath()));
}

void MRAppController::reportUnreadableMedia() {
    if (mTerminating) return;  // a missing picture the user did not find ends the editor
    // The clips' movies were opened with the project: their files are known to read.
    const std::shared_ptr<MRTracksArray> tracks =
        MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
    const std::vector<MRProjectBundle::UnreadableMedium> unreadable =
        MRProjectBundle::unreadableMedia(MRPrefs::sharedPrefs()->projectPath(), tracks.get());
    if (unreadable.empty()) return;
    std::string list;
    for (const MRProjectBundle::UnreadableMedium& m : unreadable) {
        mirelo::logf("project: src/%s cannot be read: %s", m.name.c_str(), m.why.c_str());
        list += "\n\"" + m.name + "\": " + m.why + ".";
    }
    alert(
        unreadable.size() == 1 ? "A media file of the project cannot be read."
                               : "Media files of the project cannot be read.",
        "Clips made from them show no picture or sound. In the project's \"src\" folder:\n" + list);
}

void MRAppController::logProject() const {
    std::string types;
    if (auto tracks = MRMonitor::sharedMonitor()->canvas()->p_tracksArray())
        for (const auto& t : *tracks) {
            if (!types.empty()) types += ',';
            types += std::to_string(t->type());
        }
    mirelo::logf("project %s: tracks [%s], archive version %.2f",
                 MRPrefs::sharedPrefs()->projectPath().c_str(), types.c_str(),
                 MRPrefs::sharedPrefs()->p_version());
}

// ---------------------------------------------------------------------------------------------
// Project commands

void MRAppController::openProject() {
    mirelo::FilePanel panel;
    panel.title = "Open Project";
    panel.directory = mirelo::paths::movies();
    panel.extensions = {"mrlo"};
    panel.chooseDirectories = true;
    const std::vector<std::string> chosen = UserInteraction::current().runOpenPanel(panel);
    if (!chosen.empty()) application_openFile(chosen.front());
}

void MRAppController::newProject() {
    mirelo::FilePanel panel;
    panel.title = "New Project";
    panel.confirmTitle = "New";
    panel.directory = mirelo::paths::movies();
    panel.extensions = {"mrlo"};
    panel.suggestedName = MRProjectBundle::kDefaultName;
    const std::optional<std::string> chosen = UserInteraction::current().runSavePanel(panel);
    if (!chosen) return;
    const std::string P = MRProjectBundle::withExtension(*chosen);
    const std::string name = fs::path(P).filename().string();
    // Inside another bundle the Open panel would never show it, and replacing that bundle
    // would delete it unasked.
    if (const std::optional<std::string> outer = MRProjectBundle::enclosingBundle(P)) {
        const std::string outerName = fs::path(*outer).filename().string();
        const bool screenMovie = fs::path(*outer).extension() == ".kap";
        alert("Could not create project.", "\"" + name + "\" would lie inside the " +
                                               (screenMovie ? "screen movie" : "project") + " \"" +
                                               outerName + "\". Choose a folder outside it.");
        return;
    }

    std::error_code ec;
    if (fs::exists(fs::symlink_status(P, ec))) {
        if (!MRProjectBundle::isBundle(P)) {
            alert("Could not create project.",
                  "\"" + name + "\" exists and is no Mirelo project; it was left as it is.");
            return;
        }
        const int answer = UserInteraction::current().runAlert(
            {"\"" + name + "\" already exists. Do you want to replace it?",
             "The project and everything in it will be deleted.",
             {"Cancel", "Replace"}});
        if (answer != 1) return;
    }
    if (!mayLeaveProject(Leaving::Switch)) return;
    if (!browserMayEmpty("Cannot create a new project while loading thumbnails in the browser"))
        return;
    if (!MRProjectBundle::remove(P) || !MRProjectBundle::create(P)) {
        listBrowser();
        alert("Could not create project.", "The folder \"" + P + "\" could not be made.");
        return;
    }
    MRPrefs::sharedPrefs()->setProjectPath(P);
    showTracks(MRProjectBundle::defaultTracksArray());
    listBrowser();
    postTimelineRefresh();
    MRMonitor::sharedMonitor()->switchToEditingMode();
    save();
    MRPrefs::sharedPrefs()->p_setVersion(kArchiveVersion);
}

bool MRAppController::save() {
    const std::string project = MRPrefs::sharedPrefs()->projectPath();
    const std::shared_ptr<MRTracksArray> tracks = MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
    std::error_code ec;
    if (project.empty() || !fs::is_directory(project, ec)) {
        alert("Could not save project.", "The project folder \"" + project + "\" is missing.");
        return false;
    }
    const std::string data = MRProjectBundle::dataPath(project);
    std::string reason;
    if (tracks && MRProjectArchive::writeProjectFile(*tracks, data, &reason)) {
        markSaved();
        // Titles deleted for good (not even undo can bring them back) leave no files behind.
        if (MRTimelineService* timeline = MRServices::timeline())
            timeline->removeUnusedTitleFiles(project, *tracks);
        return true;
    }
    alert("Could not save project.", "\"" + data + "\" could not be written: " + reason + ".");
    return false;
}

void MRAppController::markSaved() {
    const std::shared_ptr<MRTracksArray> tracks =
        MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
    if (tracks)
        mSavedArchive = MRProjectArchive::archiveTracks(*tracks);
    else
        mSavedArchive.reset();
}

bool MRAppController::hasUnsavedChanges() const {
    const std::shared_ptr<MRTracksArray> tracks =
        MRMonitor::sharedMonitor()->canvas()->p_tracksArray();
    if (!tracks) return false;
    // Only a composition this controller read or made is a project of the user's: before that
    // the canvas shows its own empty tracks.
    if (!mSavedArchive) return false;
    // The archive is what a save writes, so it tells exactly whether one would change "data".
    if (MRProjectArchive::archiveTracks(*tracks) != *mSavedArchive) return true;
    // A project never saved (the default one made at launch, say) is made again from nothing
    // at the next launch: what the user put in it counts as unsaved work.
    const std::string project = MRPrefs::sharedPrefs()->projectPath();
    std::error_code ec;
    if (project.empty() || fs::exists(fs::symlink_status(MRProjectBundle::dataPath(project), ec)))
        return false;
    for (const char* folder : {"src", "tl", "mk"}) {
        fs::directory_iterator it(fs::path(project) / folder, ec);
        if (!ec && it != fs::directory_iterator()) return true;
    }
    return false;
}

bool MRAppController::mayLeaveProject(Leaving why) {
    if (!hasUnsavedChanges()) return true;
    mirelo::Alert question =
        why == Leaving::Quit
            ? mirelo::Alert{"Save before quit?",
                            "Would you like to save the current project file before you quit?",
                            {"Quit", "Save", "Cancel"}}
            : mirelo::Alert{"Save before closing the project?",
                            "Would you like to save the current project file before another "
                            "one takes its place?",
                            {"Don't Save", "Save", "Cancel"}};
    question.defaultButton = 1;
    question.cancelButton = 2;
    switch (UserInteraction::current().runAlert(question)) {
        case 0:
            return true;
        case 1:
            return saveProject();  // a save that failed (the user was told) keeps the work
        default:
            return false;
    }
}

void MRAppController::import() {
    mirelo::FilePanel panel;
    panel.title = "Import";
    panel.allowMultiple = true;
    // The movie, sound and picture types a drop on the browser takes too.
    panel.extensions = MRBrowser::acceptedExtensions();
    const std::vector<std::string> chosen = UserInteraction::current().runOpenPanel(panel);
    if (chosen.empty()) return;
    if (MRBrowserService* browser = this->browser()) browser->importA(chosen);
}

void MRAppController::exportMovie() {
    if (mExporting) return;
    monitorWindow();
    mExporting = true;
    MRExport::run(*MRMonitor::sharedMonitor());
    mExporting = false;
    if (std::optional<std::string> handed = std::exchange(mHandedOverDuringExport, std::nullopt))
        openHandedOver(*handed);
}

void MRAppController::removeGeneratedMaskImageFiles() {
    MRProjectBundle::removeGeneratedMaskImageFiles(MRPrefs::sharedPrefs()->projectPath());
}

// ---------------------------------------------------------------------------------------------
// Quit

bool MRAppController::applicationShouldTerminate() {
    if (!mayLeaveProject(Leaving::Quit)) return false;
    removeGeneratedMaskImageFiles();
    return true;
}

bool MRAppController::terminate() {
    if (mTerminating) return true;
    if (!applicationShouldTerminate()) return false;
    mTerminating = true;
    saveFrames();
    QCoreApplication::quit();
    return true;
}

void MRAppController::quitWithoutSaving() {
    if (mTerminating) return;
    mTerminating = true;
    removeGeneratedMaskImageFiles();
    saveFrames();
    // The request may come while the launch opens a bundle, before the main loop runs, where
    // a quit does nothing (a window run modally meanwhile would take a single queued one):
    // asked again until the loop runs and ends.
    QCoreApplication* app = QCoreApplication::instance();
    auto* again = new QTimer(app);
    connect(again, &QTimer::timeout, app, &QCoreApplication::quit);
    connect(app, &QCoreApplication::aboutToQuit, again, &QObject::deleteLater);
    again->start(50);
}
