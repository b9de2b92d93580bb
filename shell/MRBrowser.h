#pragma once
// The media browser: the "Browser" window listing the project's "src" folder, one 45-pixel row
// per file with a 60 by 45 thumbnail and an information text. Importing makes a reference movie
// (or, for a TIFF picture, a link) in "src" and a link to the original in "srca"; the rows show
// their file name at once, and a worker started a second later makes their thumbnails and texts.
//
// Workers never touch the lists: each gets (row, path) pairs, decodes with its own decoder and
// hands every finished row to the main thread, which keeps it only while that row still holds
// that path. While a worker can still deliver, the list refuses to be emptied or shortened.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/MRServices.h"
#include "shell/MRMenus.h"

class QTableWidget;
class QDrag;

class MRBrowser : public QWidget, public MRBrowserService, public MRCommandReceiver {
    Q_OBJECT
  public:
    // The one browser, made on first use and installed as the model's browser service.
    static MRBrowser* sharedBrowser();
    // Waits for its workers and destroys it (before the application object goes).
    static void releaseSharedBrowser();

    MRBrowser();
    ~MRBrowser() override;

    // --- MRBrowserService
    bool removeAllClipRefs() override;
    // Names of the "src" folder, or full paths of files already in the project (a saved clip).
    void import(const std::vector<std::string>& names) override;
    // Files from elsewhere: those of an accepted type are imported and linked into "srca";
    // "Bottle" when something was imported, the beep when nothing passed.
    void importA(const std::vector<std::string>& paths) override;
    QWidget* window() override { return this; }

    // --- The list (row i is file i).
    int rowCount() const { return int(mFiles.size()); }
    const std::string& file(int row) const { return mFiles.at(size_t(row)); }
    const QImage& thumbnail(int row) const { return mThumbnails.at(size_t(row)).image; }
    bool hasOwnThumbnail(int row) const { return !mThumbnails.at(size_t(row)).placeholder; }
    const std::string& information(int row) const { return mInformation.at(size_t(row)); }
    bool thumbnailThreadRunning() const { return mRunningWorkers > 0; }
    QTableWidget* table() const { return mTable; }

    // The Delete command.
    void deleteSelected();
    // A press on a row: selects it and shows its file in the source viewer.
    void click(int row);
    // The drag of a row: loads it into the viewer and makes the drag (not yet run); null when
    // the row is not in the list.
    QDrag* makeDrag(int row);
    // The timer's action a second after an import: a worker for the rows still showing the
    // placeholder.
    void startThumbnailThread();
    // Waits until every worker has ended (their last rows are dropped).
    void waitForWorkers();

    // --- MRCommandReceiver: "delete" with rows (Import stays the application's).
    bool respondsToCommand(const std::string& command) const override;
    bool validateMenuItem(QAction* item, const std::string& command) override;
    void performCommand(const std::string& command) override;

    // Whole seconds as HH:MM:SS; hours grow past two digits.
    static std::string formatSecondsAsHMS(uint64_t seconds);
    // Whether a file is a TIFF picture: its name ends "tiff" or its content starts with the
    // TIFF signature.
    static bool isTiffPicture(const std::string& path);
    // Whether a drop or the Import panel takes this file (by extension, any case, or a TIFF).
    static bool acceptsFile(const std::string& path);
    // The one list of extensions a drop and the Import panel take.
    static const std::vector<std::string>& acceptedExtensions();
    // Still pictures besides TIFF (PNG, JPEG, GIF, BMP, WebP): imported as a TIFF picture in
    // "src" made from their first picture, alpha kept.
    static const std::vector<std::string>& stillExtensions();
    static bool isStillPicture(const std::string& path);

    // What the worker makes of one file: its information text and thumbnail (null image when
    // no picture could be taken). False when the file does not open as a movie.
    struct RowResult {
        std::string information;
        QImage thumbnail;
    };
    static bool describeFile(const std::string& path, RowResult& out);

    // Where rows are shown (the monitor's source viewer); tests replace it.
    void setViewerLoader(std::function<void(const std::string&)> loader) {
        mLoadInViewer = std::move(loader);
    }

  private:
    struct Thumbnail {
        QImage image;
        bool placeholder = true;
    };
    struct Worker;

    struct ImportOutcome {
        std::vector<std::string> imported;  // listed now or before
        std::vector<std::string> refused;   // could not be opened as movies
        bool quitting = false;              // a moved picture was not located: the program ends
    };

    std::string srcFolder() const;
    // Imports full paths (a listing's entries come as their own paths in "src").
    ImportOutcome importPaths(const std::vector<std::string>& paths);
    // Points the dead link `entry` at the picture again: at `path` when that is the moved
    // picture imported anew, else where the user says. False when the user would not say.
    bool relinkMovedPicture(const std::string& path, const std::string& entry);
    void appendRow(const std::string& path);
    void reloadData();
    void reloadRow(int row);
    void loadInViewer(const std::string& path);
    void scheduleWorker();
    void rowFinished(int row, const std::string& path, const RowResult& result);
    void workerFinished(uint64_t id);
    static void refuseAlert(const std::vector<std::string>& refused);

    QTableWidget* mTable = nullptr;
    std::vector<std::string> mFiles;
    std::vector<Thumbnail> mThumbnails;
    std::vector<std::string> mInformation;
    int mRunningWorkers = 0;  // main thread only
    std::vector<std::unique_ptr<Worker>> mWorkers;
    std::function<void(const std::string&)> mLoadInViewer;
};
