// The inspector's mask commands. A mask is a symbolic link in the project's "mk" folder to a
// picture that stays where the user keeps it; companion pictures of the link's name may lie
// beside it. Only links directly in that folder, and their companions there, are ever
// removed, and only when no other clip (in the tracks, inside a container, or kept for undo)
// uses the same link.

#include <filesystem>
#include <system_error>

#include "editing/MRInspector.h"
#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"

namespace fs = std::filesystem;

namespace {

fs::path maskFolder() {
    const std::string project = MRServices::prefs().projectPath();
    return project.empty() ? fs::path() : fs::path(project) / "mk";
}

// Whether `path` names an entry directly inside `folder` (both made absolute and normal).
bool directlyIn(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec).lexically_normal();
    const fs::path f = fs::absolute(folder, ec).lexically_normal();
    return !ec && p.parent_path() == f;
}

// Whether c or a child of it, at any depth, other than `self`, uses `path`.
bool uses(const MRClip& c, const MRClip& self, const std::string& path) {
    if (&c != &self && c.maskImagePath() == path) return true;
    for (int32_t i = 0; i < c.childClipCount(); ++i)
        if (auto child = c.childClipAtIndex(i); child && uses(*child, self, path)) return true;
    return false;
}

void alert(const std::string& title, const std::string& message) {
    mirelo::UserInteraction::current().runAlert({title, message, {"OK"}});
}

}  // namespace

bool MRInspector::maskLinkShared(const MRClip& clip) const {
    const std::string& path = clip.maskImagePath();
    if (const auto tracks = mTracks.lock())
        for (const auto& track : *tracks)
            for (int32_t i = 0; track && i < track->clipCount(); ++i)
                if (auto c = track->clipAtIndex(i); c && uses(*c, clip, path)) return true;
    if (MRTimelineService* timeline = MRServices::timeline())
        for (const auto& c : timeline->undoPoolClips())
            if (c && uses(*c, clip, path)) return true;
    return false;
}

void MRInspector::removeMaskFiles(const MRClip& clip) {
    const std::string& path = clip.maskImagePath();
    const fs::path folder = maskFolder();
    if (path.empty() || folder.empty() || maskLinkShared(clip)) return;
    const fs::path link(path);
    std::error_code ec;
    if (!directlyIn(link, folder) || !fs::is_symlink(fs::symlink_status(link, ec))) return;
    fs::remove(link, ec);
    const std::string stem = link.stem().string();
    for (const char* size : {"_256.tiff", "_512.tiff", "_1024.tiff"}) {
        const fs::path companion = folder / (stem + size);
        if (fs::exists(fs::symlink_status(companion, ec))) fs::remove(companion, ec);
    }
}

void MRInspector::setMask() {
    if (!selectedClip()) return;
    mirelo::FilePanel panel;
    panel.title = "Choose a Mask";
    panel.extensions = {"tiff", "tif"};
    const std::vector<std::string> chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    if (!chosen.empty()) setMask(chosen.front());
}

void MRInspector::setMask(const std::string& picture) {
    auto clip = selectedClip();
    if (!clip) return;
    const fs::path folder = maskFolder();
    if (folder.empty()) {
        alert("No project folder", "Masks are kept in the project: open or save a project first.");
        return;
    }
    std::error_code ec;
    const fs::path target = fs::absolute(picture, ec).lexically_normal();
    if (directlyIn(target, folder)) {
        alert("This picture cannot be a mask",
              "It lies in the project's mask folder; choose the picture where you keep it.");
        return;
    }
    fs::create_directories(folder, ec);

    // The link takes the picture's name; a name already linked to another picture gets a
    // number ("m 2.tiff"), so the clip shows the picture chosen.
    const std::string stem = target.stem().string(), extension = target.extension().string();
    fs::path link;
    for (int n = 1; n < 10000; ++n) {
        const fs::path candidate = folder / (n == 1 ? target.filename().string()
                                                    : stem + " " + std::to_string(n) + extension);
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (!fs::exists(status)) {
            fs::create_symlink(target, candidate, ec);
            if (!ec) link = candidate;
            break;
        }
        if (fs::is_symlink(status) && fs::read_symlink(candidate, ec) == target) {
            link = candidate;  // already this picture's link
            break;
        }
    }
    if (link.empty()) {
        alert("The mask could not be linked", "The project's mask folder cannot be written.");
        return;
    }
    if (clip->maskImagePath() != link.string()) removeMaskFiles(*clip);
    clip->setMaskImagePath(link.string());
    get(true);
    if (MRMonitorService* monitor = MRServices::monitor()) monitor->canvasNeedsDisplay();
}

void MRInspector::deleteMask() {
    auto clip = selectedClip();
    if (!clip) return;
    removeMaskFiles(*clip);
    clip->setMaskImagePath("");
    get(true);
    if (MRMonitorService* monitor = MRServices::monitor()) monitor->canvasNeedsDisplay();
}
