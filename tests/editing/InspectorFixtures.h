#pragma once
// An inspector over a tracks array of its own, with a monitor whose canvas time the tests set
// (and which counts play/pause requests), a timeline whose single selection they choose, the
// filter layer switched on or off, and scripted alerts and sounds.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "../model/TrackFixtures.h"
#include "editing/MRInspector.h"
#include "model/MRClip.h"
#include "model/MRKeyframe.h"
#include "editing/MRAnimationPreset.h"
#include "model/MRTrack.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"

namespace fixtures {

struct InspectorServices : MRMonitorService, MRTimelineService {
    double time = 0.0;
    int playPauses = 0;
    int redraws = 0;
    std::shared_ptr<MRClip> selected;
    std::vector<std::shared_ptr<MRClip>> pool;
    std::vector<std::shared_ptr<MRClip>> viewerLoads;  // clips handed to the source viewer
    bool followSelection = false;  // as the timeline: a deselected clip is no selection

    InspectorServices() {
        MRServices::setMonitor(this);
        MRServices::setTimeline(this);
    }
    ~InspectorServices() override {
        MRServices::setMonitor(nullptr);
        MRServices::setTimeline(nullptr);
    }
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return false; }
    void playNPause() override { ++playPauses; }
    void canvasNeedsDisplay() override { ++redraws; }
    double canvasTime() const override { return time; }
    // As the monitor's canvas: the playhead moves only in preview mode.
    bool editingMode = false;
    void setCanvasTime(double t) override {
        if (!editingMode) time = t;
    }
    void switchToPreviewMode() override { editingMode = false; }
    void loadClipInViewer(const std::shared_ptr<MRClip>& clip) override {
        viewerLoads.push_back(clip);
    }
    std::shared_ptr<MRClip> selectedClip() override {
        return followSelection && selected && !selected->isSelected() ? nullptr : selected;
    }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>&) override {}
    bool tmpKAPCFlag() const override { return false; }
    void setTmpKAPCFlag(bool) override {}
    std::vector<std::shared_ptr<MRClip>> undoPoolClips() const override { return pool; }
};

// The times of a clip's keyframes in list order.
inline std::vector<double> keyframeTimes(const MRClip& clip) {
    std::vector<double> out;
    for (uint32_t i = 0; i < clip.keyframeCount(); ++i)
        out.push_back(clip.keyframeAtIndex(i)->time());
    return out;
}

// Switches the filter layer on or off for the rest of the test.
inline void setFilterLayer(bool on) {
    mirelo::setFilterLayerProbe([on]() -> std::optional<bool> { return on; });
    mirelo::resetSystemQueriesForTesting();
}

class InspectorTest : public ::testing::Test {
  protected:
    ScopedPrefs prefs;
    InspectorServices services;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    std::shared_ptr<MRTracksArray> tracks = std::make_shared<MRTracksArray>();
    MRInspector inspector;

    InspectorTest() {
        setFilterLayer(true);
        tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        inspector.p_sendTracksArray(tracks);
    }
    ~InspectorTest() override { setFilterLayer(false); }

    // A clip of `kind` on the first track, selected in the timeline and read by the inspector.
    std::shared_ptr<MRClip> show(int16_t kind, double start = 0.0, double end = 4.0) {
        auto clip = spanClip(start, end, kind);
        show(clip);
        return clip;
    }
    void show(const std::shared_ptr<MRClip>& clip) {
        services.selected = clip;
        inspector.get();
    }
    const MRInspectorOutlets& o() const { return inspector.outlets(); }
    QStringList placed() const {
        QStringList names;
        for (MRInspectorGroup g : inspector.placedGroups()) names << MRInspectorGroupName(g);
        return names;
    }
};

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QString& value)
        : mName(name), mOld(qgetenv(name)), mHad(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() {
        if (mHad)
            qputenv(mName, mOld);
        else
            qunsetenv(mName);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* mName;
    QByteArray mOld;
    bool mHad;
};

// The inspector with the user's presets in a folder of the test's own.
class PresetTest : public InspectorTest {
  protected:
    QTemporaryDir home;
    ScopedEnv data{"XDG_DATA_HOME", home.path()};
    const MRPresetPanelOutlets& p = inspector.presetPanels();

    std::string folder() const { return MRAnimationPresets::userFolder(); }
};

}  // namespace fixtures
