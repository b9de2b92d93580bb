/*
 * Picks an unused picture name in the project's "tl" folder, copies a resource picture to it and
 * wraps the copy in a clip. newPictureClip() gets its name from claimTitlePicturePath(), which
 * asks freeTitlePicturePath(); an empty path at either step ends as a null clip. A name is only
 * looked up, not reserved: it counts as taken once a file has it or a pool clip uses it.
 * startNewTitle() is a separate step for a clip that already has its movie.
 */
#include "editing/MRProjectPictures.h"

#include <QSizeF>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"

namespace fs = std::filesystem;

namespace MRProjectPictures {

namespace {

void alert(const std::string& title, const std::string& message) {
    mirelo::UserInteraction::current().runAlert({title, message, {"OK"}});
}

}  // namespace

std::string documentPath(const std::string& picturePath) {
    return fs::path(picturePath).replace_extension(".rtfd").string();
}

std::string freeTitlePicturePath(const ClipList& pool) {
    const std::string project = MRServices::prefs().projectPath();
    if (project.empty()) return {};
    const std::string folder = project + "/tl";
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/t_%04d.tiff", n);
        const std::string picture = folder + name;
        std::error_code ec;
        // symlink_status() does not follow links, so a dangling link also counts as a taken name.
        if (fs::exists(fs::symlink_status(picture, ec)) ||
            fs::exists(fs::symlink_status(documentPath(picture), ec)))
            continue;
        // A clip kept for undo may name a picture whose file is gone; reusing that name would give
        // the clip another title's picture when it returns.
        if (std::any_of(pool.begin(), pool.end(), [&](const std::shared_ptr<MRClip>& c) {
                return c->movie() && c->movie()->path() == picture;
            }))
            continue;
        return picture;
    }
    return {};
}

std::string claimTitlePicturePath(const ClipList& pool) {
    const std::string picture = freeTitlePicturePath(pool);
    if (picture.empty()) {
        alert("No picture name is free in the project's \"tl\" folder.",
              "Remove unused title clips and save the project.");
        return {};
    }
    std::error_code ec;
    fs::create_directories(fs::path(picture).parent_path(), ec);  // a missing "tl" is made
    return picture;
}

std::shared_ptr<MRClip> newPictureClip(const std::string& resource, int16_t kind, double still,
                                       const ClipList& pool) {
    const std::string picture = claimTitlePicturePath(pool);
    if (picture.empty()) return nullptr;
    std::error_code ec;
    // copy_file() without options refuses to overwrite. A folder that could not be created above
    // also shows up here as a failed copy.
    if (!fs::copy_file(mirelo::paths::resource(resource), picture, ec)) {
        alert("The picture could not be copied into the project.", ec.message());
        return nullptr;
    }
    const std::shared_ptr<MRClip> clip = MRClip::initWithMovie(MRMovie::initWithPath(picture));
    clip->setType(kind);
    clip->setStillImageDurationF(still);
    clip->setInScrubMode(true);
    return clip;
}

void startNewTitle(const std::shared_ptr<MRClip>& clip) {
    MRTitleEditorService* editor = MRServices::titleEditor();
    if (!editor || !clip || !clip->movie()) return;
    editor->showWindow();
    // The editor's saves go to this title alone from now on.
    editor->bindClip(clip);
    editor->setSavePath(clip->movie()->path());
    editor->save(true);
    // The size is read after the first save, and the second save runs once the clip carries that
    // size.
    const QSizeF size = editor->textViewSize();
    clip->setTitleSize({float(size.width()), float(size.height())});
    editor->save(false);
}

}  // namespace MRProjectPictures
