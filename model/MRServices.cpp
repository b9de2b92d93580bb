/*
 * Keeps one process-wide pointer per service, swapped by the setters and read by the getters. Only
 * the preferences have a fallback object, so the other getters give null until something is
 * installed.
 */
#include "model/MRServices.h"

#include <atomic>

namespace {
// Shared and mutable: a width of 1280 set here before an install is read again after
// setPrefs(nullptr), not 640.
MRPlainPrefs gPlainPrefs;
std::atomic<MRPrefsService*> gPrefs{nullptr};
std::atomic<MRMonitorService*> gMonitor{nullptr};
std::atomic<MRTimelineService*> gTimeline{nullptr};
std::atomic<MRInspectorService*> gInspector{nullptr};
std::atomic<MRTitleEditorService*> gTitleEditor{nullptr};
std::atomic<MRWindowsService*> gWindows{nullptr};
std::atomic<MRBrowserService*> gBrowser{nullptr};
}  // namespace

MRPrefsService& MRServices::prefs() {
    // Loaded once, so the test and the dereference see the same pointer even if setPrefs runs in
    // between.
    MRPrefsService* p = gPrefs.load();
    return p ? *p : gPlainPrefs;
}
MRMonitorService* MRServices::monitor() { return gMonitor.load(); }
MRTimelineService* MRServices::timeline() { return gTimeline.load(); }
MRInspectorService* MRServices::inspector() { return gInspector.load(); }
MRTitleEditorService* MRServices::titleEditor() { return gTitleEditor.load(); }
MRWindowsService* MRServices::windows() { return gWindows.load(); }
MRBrowserService* MRServices::browser() { return gBrowser.load(); }

// Only the pointer swap is atomic: references already handed out still name the former object,
// which must outlive their use.
void MRServices::setPrefs(MRPrefsService* prefs) { gPrefs = prefs; }
void MRServices::setMonitor(MRMonitorService* monitor) { gMonitor = monitor; }
void MRServices::setTimeline(MRTimelineService* timeline) { gTimeline = timeline; }
void MRServices::setInspector(MRInspectorService* inspector) { gInspector = inspector; }
void MRServices::setTitleEditor(MRTitleEditorService* titleEditor) { gTitleEditor = titleEditor; }
void MRServices::setWindows(MRWindowsService* windows) { gWindows = windows; }
void MRServices::setBrowser(MRBrowserService* browser) { gBrowser = browser; }
