/*
 * Shows the media of the open project as a table of thumbnails and descriptions, and brings new
 * files into it. Files go through importPaths(), which gives them an entry in the project's "src"
 * folder, adds a row and schedules a worker. mFiles, mThumbnails and mInformation hold one element
 * per row and must change together; the table is only a copy, refilled from them. Workers on the
 * background pool read the files and post their results to the main thread, where rowFinished()
 * stores them. The destructor must stop the workers before the object goes.
 */
#include "shell/MRBrowser.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model/MRClipDrag.h"
#include "model/MRNamedImages.h"
#include "platform/foundation/BackgroundWork.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/PictureData.h"
#include "shell/MRMonitor.h"

namespace fs = std::filesystem;
using mirelo::UserInteraction;

namespace {

// Equal to kThumbHeight, so a thumbnail fills its row from top to bottom.
constexpr int kRowHeight = 45;
constexpr int kThumbWidth = 60;
constexpr int kThumbHeight = 45;
constexpr int kWorkerDelayMs = 1000;

MRBrowser* gShared = nullptr;

std::string lowercase(std::string s) {
    // std::tolower is undefined for negative values, and a plain char may be negative for the
    // bytes of a UTF-8 name.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extensionOf(const std::string& path) {
    // The library keeps the dot, which is dropped here: "clip.MOV" gives "MOV", a name without
    // extension gives "".
    const std::string ext = fs::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The table: a press selects and shows the row, a drag past the usual distance drags it, and
// files dropped anywhere on it are imported.
class BrowserTable : public QTableWidget {
  public:
    explicit BrowserTable(MRBrowser* browser) : QTableWidget(browser), mBrowser(browser) {
        setAcceptDrops(true);
        // The table is a scroll area, whose drag events arrive at its viewport.
        viewport()->setAcceptDrops(true);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override { answerFileDrag(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { answerFileDrag(event); }
    void dropEvent(QDropEvent* event) override {
        if (!answerFileDrag(event)) return;
        std::vector<std::string> paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        // The import may ask the user: first the drop is answered, so the source is not kept
        // waiting behind an alert.
        QMetaObject::invokeMethod(
            mBrowser, [browser = mBrowser, paths] { browser->importA(paths); },
            Qt::QueuedConnection);
    }
    void mousePressEvent(QMouseEvent* event) override {
        QTableWidget::mousePressEvent(event);
        mPressPos = event->position().toPoint();
        // rowAt() gives -1 below the last row, and other buttons give -1 too, so neither a click
        // nor a drag starts from there.
        mPressRow = event->button() == Qt::LeftButton ? rowAt(mPressPos.y()) : -1;
        if (mPressRow >= 0) mBrowser->click(mPressRow);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (mPressRow >= 0 && (event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - mPressPos).manhattanLength() >=
                QApplication::startDragDistance()) {
            const int row = mPressRow;
            // Cleared before exec(), which runs its own event loop until the drop: a further move
            // must not start a second drag from the same press.
            mPressRow = -1;
            if (QDrag* drag = mBrowser->makeDrag(row)) drag->exec(Qt::CopyAction);
            return;
        }
        QTableWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        mPressRow = -1;
        QTableWidget::mouseReleaseEvent(event);
    }

  private:
    // File names are taken as a copy, or failing that a link: never a move, which would have
    // the source delete the user's files. Our own clip drags are not files.
    static bool answerFileDrag(QDropEvent* event) {
        const Qt::DropActions offered = event->possibleActions();
        if (!event->mimeData()->hasUrls() || !(offered & (Qt::CopyAction | Qt::LinkAction))) {
            event->ignore();
            return false;
        }
        // Copy wins when both are offered; link is taken only when copy is not.
        event->setDropAction(offered & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
        event->accept();
        return true;
    }

    MRBrowser* mBrowser;
    QPoint mPressPos;
    int mPressRow = -1;
};

}  // namespace

// One worker, a job of the process's background pool: the flag that stops it at quit.
struct MRBrowser::Worker {
    // Lets workerFinished() find the worker by number, without a pointer that may be gone by then.
    uint64_t id = 0;
    // Atomic because the main thread sets it while a pool thread reads it.
    std::atomic<bool> stop{false};
};

MRBrowser* MRBrowser::sharedBrowser() {
    if (!gShared) {
        gShared = new MRBrowser();
        MRServices::setBrowser(gShared);
    }
    return gShared;
}

void MRBrowser::releaseSharedBrowser() {
    if (!gShared) return;
    // Withdraws the registration before the delete, so that nobody is handed a dying browser, but
    // leaves a different browser registered in its place alone.
    if (MRServices::browser() == gShared) MRServices::setBrowser(nullptr);
    delete gShared;
    gShared = nullptr;
}

MRBrowser::MRBrowser() : QWidget(nullptr, Qt::Window) {
    setWindowTitle("Browser");
    setObjectName("Browser");
    mTable = new BrowserTable(this);
    mTable->setColumnCount(2);
    mTable->horizontalHeader()->hide();
    mTable->verticalHeader()->hide();
    mTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    mTable->verticalHeader()->setDefaultSectionSize(kRowHeight);
    mTable->verticalHeader()->setMinimumSectionSize(kRowHeight);
    mTable->setColumnWidth(0, kThumbWidth);
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->setIconSize(QSize(kThumbWidth, kThumbHeight));
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setShowGrid(false);
    mTable->setWordWrap(false);
    // Qt's own item drag stays off; BrowserTable starts the drag itself with what makeDrag()
    // builds.
    mTable->setDragEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mTable);
    resize(300, 400);
    MRMenus::shared().setReceiver(this, this);
    mLoadInViewer = [](const std::string& path) {
        MRMonitor* monitor = MRMonitor::sharedMonitor();
        monitor->loadInViewer(path);
        // In front, the keyboard left with the browser: its Delete stays the one the menu
        // and the key reach.
        monitor->raise();
    };
}

MRBrowser::~MRBrowser() {
    // Must come first: a running job holds `this` and a pointer into mWorkers.
    waitForWorkers();
    MRMenus::shared().setReceiver(this, nullptr);
}

std::string MRBrowser::srcFolder() const {
    // Worked out on each call, since the project path changes when another project is opened.
    return (fs::path(MRServices::prefs().projectPath()) / "src").string();
}

// --- formatting -------------------------------------------------------------------------------

std::string MRBrowser::formatSecondsAsHMS(uint64_t seconds) {
    // 3725 seconds give "01:02:05". The two digits are a minimum, so 100 hours print as
    // "100:00:00".
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

bool MRBrowser::isTiffPicture(const std::string& path) {
    // The name alone is enough here, without reading the file. importPaths() relies on this: a
    // link "x.tiff" whose picture has moved cannot be read, yet has to count as a picture to reach
    // relinkMovedPicture().
    if (endsWith(path, "tiff")) return true;
    // Only a regular file is read: a FIFO would block the editor for good.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, 4)) return false;
    // The two byte orders a TIFF file can begin with: "II" with the low byte of 42 first, "MM"
    // with the high byte first.
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

const std::vector<std::string>& MRBrowser::acceptedExtensions() {
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> list = {
            "mov", "qt",  "mp4", "m4v", "avi", "dv",  "mpg",  "mpeg", "mkv", "webm", "3gp", "ts",
            "mts", "m2ts", "mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "tif", "tiff"};
        // Taken from stillExtensions(), so a still format added there is accepted here as well.
        list.insert(list.end(), stillExtensions().begin(), stillExtensions().end());
        return list;
    }();
    return extensions;
}

const std::vector<std::string>& MRBrowser::stillExtensions() {
    static const std::vector<std::string> extensions = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
    return extensions;
}

bool MRBrowser::isStillPicture(const std::string& path) {
    const std::string ext = lowercase(extensionOf(path));
    const auto& list = stillExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

bool MRBrowser::acceptsFile(const std::string& path) {
    const std::string ext = lowercase(extensionOf(path));
    const auto& list = acceptedExtensions();
    // The extension is tested first; the file is opened only when its extension is not in the
    // list. A TIFF picture under another name is accepted that way.
    return std::find(list.begin(), list.end(), ext) != list.end() || isTiffPicture(path);
}

// --- import -----------------------------------------------------------------------------------

void MRBrowser::appendRow(const std::string& path) {
    mFiles.push_back(path);
    // The true marks the picture as a placeholder, which is how startThumbnailThread() finds the
    // rows that still need work.
    mThumbnails.push_back({MRNamedImage("MissingThn"), true});
    mInformation.push_back(fs::path(path).filename().string() + "\n");
}

// Serves both new files and the entries already in "src". `imported` also takes files that were
// listed before, `refused` those that could not be brought in. `quitting` means the user gave up
// on a missing picture: the rest was not handled, and the caller should do nothing more.
MRBrowser::ImportOutcome MRBrowser::importPaths(const std::vector<std::string>& paths) {
    ImportOutcome outcome;
    const fs::path src = srcFolder();
    std::error_code ec;
    fs::create_directories(src, ec);
    for (const std::string& p : paths) {
        const bool tiff = isTiffPicture(p);
        // Other stills become TIFF pictures of their own in "src", so that they are stills
        // everywhere a TIFF picture is one.
        const bool still = !tiff && isStillPicture(p);
        // The entry's name comes from the stem: "/a/clip.mp4" gives "src/clip.mov", "/a/pic.png"
        // gives "src/pic.tiff". An entry of "src" itself, such as "src/clip.mov", maps to its own
        // path, which is how an existing project gets listed without being changed.
        const std::string d =
            (src / (fs::path(p).stem().string() + (tiff || still ? ".tiff" : ".mov"))).string();
        if (std::find(mFiles.begin(), mFiles.end(), d) != mFiles.end()) {
            outcome.imported.push_back(p);  // listed already
            continue;
        }
        // symlink_status() looks at the link itself while exists() follows it, so a link that does
        // not exist is one whose target is gone.
        bool isLink = fs::is_symlink(fs::symlink_status(d, ec));
        bool exists = fs::exists(d, ec);
        if (still && isLink && !exists) {
            fs::remove(d, ec);  // a picture moved away, replaced by this one
            isLink = false;
        }
        if (isLink && !exists && tiff) {
            if (!relinkMovedPicture(p, d)) {
                outcome.quitting = true;
                reloadData();
                return outcome;
            }
        } else if (isLink && !exists) {
            // A movie's link pointing nowhere is none of ours; the row would show nothing.
            mirelo::logLine("browser: skipping " + d + ": its link points nowhere");
            UserInteraction::current().beep();
            continue;
        } else if (!exists) {
            if (still) {
                if (mirelo::media::writePictureAsTiff(p, d) != mirelo::media::MediaError::None) {
                    outcome.refused.push_back(p);
                    continue;
                }
            } else if (tiff) {
                // The target is made absolute because a relative one would be resolved from "src",
                // not from where the user's file is.
                fs::create_symlink(fs::absolute(p, ec), d, ec);
                if (ec) {
                    outcome.refused.push_back(p);
                    continue;
                }
            } else {
                // A movie of our own that refers to the file's media for its whole length.
                mirelo::media::Movie source;
                mirelo::media::Movie reference(mirelo::media::Movie::kDefaultTimeScale);
                // The steps stop at the first failure, and one alert later names all the refused
                // files.
                if (mirelo::media::Movie::open(p, source) != mirelo::media::MediaError::None ||
                    reference.insertMovie(source, 0) != mirelo::media::MediaError::None ||
                    reference.writeReference(d) != mirelo::media::MediaError::None) {
                    outcome.refused.push_back(p);
                    continue;
                }
            }
        }
        // Also reached when the entry was there already and only has to be listed.
        appendRow(d);
        outcome.imported.push_back(p);
    }
    // The table is refilled once after the loop, not for each file, and one worker then takes all
    // the new rows.
    reloadData();
    scheduleWorker();
    if (!mFiles.empty() && !mFiles.back().empty()) loadInViewer(mFiles.back());
    return outcome;
}

bool MRBrowser::relinkMovedPicture(const std::string& path, const std::string& entry) {
    UserInteraction& ui = UserInteraction::current();
    std::error_code ec;
    std::string picture;
    // The two are equal when the entry was listed from "src"; they differ when the user imports a
    // picture whose entry has lost its target, and that picture then becomes the new one without a
    // question.
    if (path != entry) {
        picture = fs::absolute(path, ec).string();  // the picture itself is being imported
    } else {
        ui.beep();
        mirelo::FilePanel panel;
        panel.title = "TIFF file moved. Please locate the file: " + fs::path(entry).filename().string();
        panel.extensions = {"tiff", "tif"};
        // Where it was, when that folder is still there.
        const fs::path was = fs::read_symlink(entry, ec).parent_path();
        // Tests `ec` first, as the folder means nothing when the link could not be read.
        if (!ec && was.is_absolute() && fs::is_directory(was, ec)) panel.directory = was.string();
        while (picture.empty()) {
            const std::vector<std::string> chosen = ui.runOpenPanel(panel);
            // An empty choice means that the panel was cancelled. This is the only way to return
            // false.
            if (chosen.empty()) {
                ui.runAlert({"Mirelo must re-initialize itself.",
                             "Please choose 'Quit' and start Mirelo again. Cannot open a project "
                             "with missing TIFF files.",
                             {"Quit"}});
                // The project path names this bundle while the canvas may still hold the one
                // before it: a save now would write the wrong project, so none is offered.
                if (MRWindowsService* windows = MRServices::windows()) windows->quitWithoutSaving();
                return false;
            }
            if (isTiffPicture(chosen.front()))
                picture = fs::absolute(chosen.front(), ec).string();
            else
                ui.beep();  // not a picture of ours: ask again
        }
    }
    // The old link has to go first, since create_symlink() fails when the name is taken.
    fs::remove(entry, ec);
    fs::create_symlink(picture, entry, ec);
    if (ec) mirelo::logLine("browser: could not link " + entry + " to " + picture + ": " + ec.message());
    return true;
}

void MRBrowser::refuseAlert(const std::vector<std::string>& refused) {
    if (refused.empty()) return;
    std::string names;
    for (const std::string& p : refused)
        names += (names.empty() ? "" : ", ") + fs::path(p).filename().string();
    UserInteraction::current().runAlert(
        {"Some files could not be imported.",
         "These files are no movie, sound or picture Mirelo can open: " + names,
         {"OK"}});
}

void MRBrowser::import(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // A name with a slash is a path and is passed on as it is; a bare name means a file in
        // "src" and has to pass the test below.
        if (name.find('/') != std::string::npos) {
            paths.push_back(name);
            continue;
        }
        // Leaves out hidden files and whatever does not carry one of the two extensions
        // importPaths() gives its entries.
        if (name.empty() || name[0] == '.' || !(endsWith(name, ".mov") || endsWith(name, ".tiff"))) {
            mirelo::logLine("browser: skipping \"" + name + "\" in src: not one of ours");
            continue;
        }
        paths.push_back((fs::path(srcFolder()) / name).string());
    }
    const ImportOutcome outcome = importPaths(paths);
    if (!outcome.quitting) refuseAlert(outcome.refused);
}

void MRBrowser::importA(const std::vector<std::string>& paths) {
    std::vector<std::string> passed, unaccepted;
    for (const std::string& p : paths) (acceptsFile(p) ? passed : unaccepted).push_back(p);
    if (passed.empty()) {
        UserInteraction::current().beep();
        refuseAlert(unaccepted);
        return;
    }
    ImportOutcome outcome = importPaths(passed);
    // The quit is under way, so no links are made and no further alert is shown.
    if (outcome.quitting) return;
    const fs::path srca = fs::path(MRServices::prefs().projectPath()) / "srca";
    std::error_code ec;
    fs::create_directories(srca, ec);
    for (const std::string& p : outcome.imported) {
        const fs::path link = srca / fs::path(p).filename();
        // An entry of that name is kept as it is. The link test is needed beside exists(), which
        // is false for a link with a missing target, where create_symlink() would fail.
        if (fs::is_symlink(fs::symlink_status(link, ec)) || fs::exists(link, ec)) continue;
        fs::create_symlink(fs::absolute(p, ec), link, ec);
    }
    // Files turned down by name and files that failed to open share one alert, those turned down
    // by name first.
    outcome.refused.insert(outcome.refused.begin(), unaccepted.begin(), unaccepted.end());
    refuseAlert(outcome.refused);
    if (outcome.imported.empty())
        UserInteraction::current().beep();
    else
        UserInteraction::current().playSystemSound("Bottle");
}

bool MRBrowser::removeAllClipRefs() {
    // Nothing is cleared while a worker runs; the caller learns from the false that the old rows
    // are still there.
    if (thumbnailThreadRunning()) return false;
    mFiles.clear();
    mThumbnails.clear();
    mInformation.clear();
    reloadData();
    return true;
}

// --- the table --------------------------------------------------------------------------------

void MRBrowser::reloadRow(int row) {
    auto* thumb = new QTableWidgetItem;
    // Pixmaps belong to the main thread, so the workers deliver a QImage and it is converted here.
    thumb->setData(Qt::DecorationRole, QPixmap::fromImage(mThumbnails[size_t(row)].image));
    thumb->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    mTable->setItem(row, 0, thumb);
    auto* info = new QTableWidgetItem(QString::fromStdString(mInformation[size_t(row)]));
    QFont font = QApplication::font();
    font.setPixelSize(12);
    info->setFont(font);
    info->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    mTable->setItem(row, 1, info);
}

void MRBrowser::reloadData() {
    const int selected = mTable->currentRow();
    mTable->setRowCount(rowCount());
    for (int row = 0; row < rowCount(); ++row) reloadRow(row);
    // Selects the same row number again, not the same file. After a delete that is the row that
    // moved up, and nothing is selected anew when the number is past the end.
    if (selected >= 0 && selected < rowCount()) mTable->selectRow(selected);
}

void MRBrowser::loadInViewer(const std::string& path) {
    if (mLoadInViewer) mLoadInViewer(path);
}

void MRBrowser::click(int row) {
    if (row < 0 || row >= rowCount()) return;
    mTable->selectRow(row);
    loadInViewer(mFiles[size_t(row)]);
}

QDrag* MRBrowser::makeDrag(int row) {
    if (row < 0 || row >= rowCount()) return nullptr;
    // The drop takes the viewer's clip: make it this row's, whatever was clicked before.
    click(row);
    auto* drag = new QDrag(mTable);
    drag->setMimeData(MRClipDrag::mimeData(MRClipDrag::Source::Monitor));
    drag->setPixmap(QPixmap::fromImage(mThumbnails[size_t(row)].image.scaled(
        kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    // Holds the picture at its left edge, about halfway down: 22 of 45.
    drag->setHotSpot(QPoint(0, 22));
    return drag;
}

// --- delete -----------------------------------------------------------------------------------

void MRBrowser::deleteSelected() {
    UserInteraction& ui = UserInteraction::current();
    if (thumbnailThreadRunning()) {
        ui.beep();
        ui.runAlert({"", "Cannot remove clips in the browser while loading thumbnails.", {"OK"}});
        return;
    }
    const int row = mTable->currentRow();
    // Escape answers "No".
    const int answer =
        ui.runAlert({"Are you sure you want to remove these files from the project permanently?",
                     "Please check that these files are not in use.",
                     {"Yes", "No"},
                     0,
                     1});
    // The row is -1 when nothing is selected; "Yes" then removes nothing.
    if (answer != 0 || row < 0 || row >= rowCount()) return;
    const fs::path file = mFiles[size_t(row)];
    std::error_code ec;
    // Only our link goes from "srca", never a file the user put there nor a link's target.
    const fs::path linked = fs::path(MRServices::prefs().projectPath()) / "srca" / file.filename();
    if (fs::is_symlink(fs::symlink_status(linked, ec))) fs::remove(linked, ec);
    fs::remove(file, ec);  // a link goes, never its target
    // The same index leaves all three vectors, or the rows below would show another file's picture
    // and text.
    mFiles.erase(mFiles.begin() + row);
    mThumbnails.erase(mThumbnails.begin() + row);
    mInformation.erase(mInformation.begin() + row);
    reloadData();
}

bool MRBrowser::respondsToCommand(const std::string& command) const {
    return command == "delete";
}

bool MRBrowser::validateMenuItem(QAction*, const std::string& command) {
    return command == "delete" && rowCount() > 0;
}

void MRBrowser::performCommand(const std::string& command) {
    if (command == "delete") deleteSelected();
}

// --- thumbnails -------------------------------------------------------------------------------

bool MRBrowser::describeFile(const std::string& path, RowResult& out) {
    using namespace mirelo::media;
    // Runs on a pool thread, so it writes to `out` only and leaves the browser's members alone.
    Movie movie;
    if (Movie::open(path, movie) != MediaError::None) return false;
    const int w = movie.naturalWidth();
    const int h = movie.naturalHeight();
    // Whole seconds, the fraction dropped: a duration of 2500 at a time scale of 600 gives 4. A
    // duration of zero or less gives 0.
    const int64_t seconds =
        movie.durationValue() > 0 ? movie.durationValue() / movie.timeScale() : 0;
    const std::string duration = formatSecondsAsHMS(uint64_t(seconds));
    const std::string name = fs::path(path).stem().string();
    char text[128];
    // A height of 0 means there is no picture, so the row is described as sound.
    if (h == 0)
        out.information = name + "\nAUDIO     " + duration;
    else {
        // Only the kind and the size go through the fixed buffer. The name is added outside it, so
        // a long one is not cut off.
        std::snprintf(text, sizeof text, "\n%s     %i x %i     ",
                      extensionOf(path) == "tiff" ? "TIFF" : "MOVIE", w, h);
        out.information = name + text + duration;
    }

    QImage picture(kThumbWidth, kThumbHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    if (h == 0) {
        // The sound strip of the audio picture.
        painter.drawImage(QRect(5, 14, 50, 15), MRNamedImage("AudioThnBlack"), QRect(0, 30, 50, 15));
    } else {
        QImage frame(kThumbWidth, kThumbHeight, QImage::Format_RGBA8888);
        frame.fill(Qt::transparent);
        // The buffer points into the memory of `frame`, and the decoder draws straight into it.
        FrameBuffer buffer{frame.bits(), frame.width(), frame.height(), int(frame.bytesPerLine()),
                           PixelFormat::RGBA};
        FrameDecoder decoder(movie, FrameDecoder::Threads::Single);
        // Takes the frame at the middle of the movie, drawn into the whole 60 x 45 box.
        const MediaError drawn =
            decoder.drawFrame(movie.durationValue() / 2, buffer, Box{0, 0, kThumbWidth, kThumbHeight});
        if (drawn != MediaError::None) {
            mirelo::logLine("browser: no thumbnail for " + path + ": " + describe(drawn));
            // The null image tells rowFinished() to take the text but leave the picture as it is.
            out.thumbnail = QImage();
            return true;  // the row keeps its placeholder; a later worker tries again
        }
        painter.drawImage(0, 0, frame);
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // An outline one pixel wide reaches one pixel past the given size, so 59 x 44 frames the full
    // 60 x 45.
    painter.drawRect(0, 0, kThumbWidth - 1, kThumbHeight - 1);
    painter.end();
    out.thumbnail = picture;
    return true;
}

void MRBrowser::scheduleWorker() {
    // The timer is tied to `this` and does not fire once the browser is gone. Several imports
    // within the delay each start a worker of their own.
    QTimer::singleShot(kWorkerDelayMs, this, [this] { startThumbnailThread(); });
}

void MRBrowser::startThumbnailThread() {
    std::vector<std::pair<int, std::string>> rows;
    // Copies the row numbers and paths, so the job does not read the vectors while the main thread
    // changes them. Two workers may take the same row when it is still a placeholder; the later
    // result then replaces the earlier.
    for (int row = 0; row < rowCount(); ++row)
        if (mThumbnails[size_t(row)].placeholder) rows.emplace_back(row, mFiles[size_t(row)]);
    if (rows.empty()) return;
    ++mRunningWorkers;
    static uint64_t nextId = 0;
    auto worker = std::make_unique<Worker>();
    worker->id = ++nextId;
    // Stays valid for the whole job: the worker is erased in workerFinished(), which the job posts
    // as its last act, or in waitForWorkers() after the wait.
    Worker* w = worker.get();
    const uint64_t id = worker->id;
    mWorkers.push_back(std::move(worker));
    // The rows of one batch go in their order, one after the other.
    mirelo::BackgroundWork::shared().submit(
        this,
        {[this, w, id, rows = std::move(rows)] {
             for (const auto& [row, path] : rows) {
                 // Looked at between files, so a file being read is finished first.
                 if (w->stop) break;
                 RowResult result;
                 // A file that cannot be opened posts nothing, and its row stays a placeholder.
                 if (!describeFile(path, result)) continue;
                 QMetaObject::invokeMethod(
                     this,
                     [this, row = row, path = path, result] { rowFinished(row, path, result); },
                     Qt::QueuedConnection);
             }
             // Posted after the row results to the same thread, so it is handled after them. It is
             // posted after a stop as well.
             QMetaObject::invokeMethod(
                 this, [this, id] { workerFinished(id); }, Qt::QueuedConnection);
         },
         {}});
}

void MRBrowser::rowFinished(int row, const std::string& path, const RowResult& result) {
    // Both tests are needed: rows may have been removed since the job copied them, and another
    // file may now be at this number.
    if (row >= rowCount() || mFiles[size_t(row)] != path) return;  // the row went meanwhile
    // Without a thumbnail the placeholder mark stays set, so the next batch includes the row
    // again.
    if (!result.thumbnail.isNull()) mThumbnails[size_t(row)] = {result.thumbnail, false};
    mInformation[size_t(row)] = result.information;
    reloadRow(row);
}

void MRBrowser::workerFinished(uint64_t id) {
    auto it = std::find_if(mWorkers.begin(), mWorkers.end(),
                           [id](const auto& w) { return w->id == id; });
    // The worker may already have been cleared by waitForWorkers(); the count must not go down a
    // second time.
    if (it == mWorkers.end()) return;
    mWorkers.erase(it);
    --mRunningWorkers;
}

void MRBrowser::waitForWorkers() {
    // The flags are set first so that a running batch ends after its current file. Then the
    // browser's jobs are cancelled and waited for, and only after that may the workers be freed,
    // since a job reads its stop flag through a plain pointer.
    for (auto& w : mWorkers) w->stop = true;
    mirelo::BackgroundWork::shared().cancel(this);
    mirelo::BackgroundWork::shared().waitFor(this);
    mWorkers.clear();
    mRunningWorkers = 0;
}
