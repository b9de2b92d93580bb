#pragma once
// A timeline controller over a tracks array of its own, with services the tests read back:
// a monitor whose canvas time they set, an inspector that counts its re-reads, and scripted
// alerts and sounds.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "../model/TrackFixtures.h"
#include "editing/MRTimelineController.h"
#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/Modifiers.h"

namespace fixtures {

struct TimelineServices : MRMonitorService, MRInspectorService {
    double time = 0.0;
    int inspectorGets = 0;
    int previewSwitches = 0;
    int stops = 0;
    int kapTasks = 0;
    int plays = 0;
    int keyframeSteps = 0;  // -1 per step back, +1 per step forward
    std::vector<double> canvasTimes;  // every setCanvasTime
    std::function<std::shared_ptr<MRClip>()> viewerClip;  // the source viewer's drag clip
    std::vector<std::shared_ptr<MRClip>> loadedInViewer;

    TimelineServices() {
        MRServices::setMonitor(this);
        MRServices::setInspector(this);
    }
    ~TimelineServices() override {
        MRServices::setMonitor(nullptr);
        MRServices::setInspector(nullptr);
    }
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return false; }
    void playNPause() override { ++plays; }
    double canvasTime() const override { return time; }
    void setCanvasTime(double t) override {
        time = t;
        canvasTimes.push_back(t);
    }
    void switchToPreviewMode() override { ++previewSwitches; }
    void stopIfPlaying() override { ++stops; }
    std::shared_ptr<MRClip> dragData() override { return viewerClip ? viewerClip() : nullptr; }
    void loadClipInViewer(const std::shared_ptr<MRClip>& clip) override {
        loadedInViewer.push_back(clip);
    }
    void kapTask() override { ++kapTasks; }
    std::shared_ptr<MRClip> selectedClip() override { return nullptr; }
    std::vector<double> inspectorReads;  // the canvas time at every get
    void get() override {
        ++inspectorGets;
        inspectorReads.push_back(time);
    }
    void previousKeyframe() override { --keyframeSteps; }
    void nextKeyframe() override { keyframeSteps += 2; }
};

// A span of a clip on a track: start, end and kind.
struct Span {
    double start, end;
    int16_t kind = MRClipTypeVideo;
};

class TimelineTest : public ::testing::Test {
  protected:
    ScopedPrefs prefs;
    TimelineServices services;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    std::shared_ptr<MRTracksArray> tracks = std::make_shared<MRTracksArray>();
    MRTimelineController timeline;

    ~TimelineTest() override { mirelo::setModifierOverride(std::nullopt); }

    // Appends a track holding clips at the spans (before the array is handed over).
    std::shared_ptr<MRTrack> addTrack(int32_t type, std::initializer_list<Span> spans = {}) {
        auto track = MRTrack::initWithType(type);
        for (const Span& s : spans) {
            auto clip = spanClip(s.start, s.end, s.kind);
            EXPECT_TRUE(track->addClip(clip));
            clip->setClipNotInTrackF(false);
        }
        tracks->push_back(track);
        return track;
    }
    void handOver() { timeline.p_sendTracksArray(tracks); }
    std::shared_ptr<MRClip> clip(size_t track, int32_t index) const {
        return (*tracks)[track]->clipAtIndex(index);
    }
    std::vector<double> starts(size_t track) const {
        std::vector<double> out;
        for (int32_t i = 0; i < (*tracks)[track]->clipCount(); ++i)
            out.push_back((*tracks)[track]->clipAtIndex(i)->startPt());
        return out;
    }
    void holdKeys(unsigned flags) { mirelo::setModifierOverride(flags); }
};

}  // namespace fixtures
