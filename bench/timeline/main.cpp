// The timeline's costs: a full redraw of a large composition, a click on empty space among
// 4,000 selected clips (with the selection bookkeeping run once, beside running it per clip),
// one undo step over a pool of 4,000 clips, and undoing and redoing 1,000 edits.
// Prints Google Benchmark's figures. Runs without a display (QT_QPA_PLATFORM=offscreen).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "editing/MRTimelineController.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelinePainter.h"
#include "model/MRClip.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"

namespace {

struct CountingInspector : MRInspectorService {
    int64_t gets = 0;
    std::shared_ptr<MRClip> selectedClip() override { return nullptr; }
    void get() override { ++gets; }
};

std::shared_ptr<MRClip> clipAt(double start, double length, int16_t kind) {
    auto clip = MRClip::init();
    clip->setType(kind);
    clip->setStartPt(start);
    clip->setInPt(0);
    clip->setOutPt(length);
    clip->setClipNotInTrackF(false);
    return clip;
}

// `tracks` rows (the last quarter audio) of `clips` clips each: 3 s long, 1 s apart.
std::shared_ptr<MRTracksArray> composition(int tracks, int clips) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    auto array = std::make_shared<MRTracksArray>();
    for (int t = 0; t < tracks; ++t) {
        const bool audio = t >= tracks - tracks / 4;
        auto track = MRTrack::initWithType(audio ? MRTrackTypeAudio : MRTrackTypeVideo);
        for (int i = 0; i < clips; ++i)
            track->addClip(clipAt(i * 4.0, 3.0, audio ? MRClipTypeAudio : MRClipTypeVideo), true);
        array->push_back(track);
    }
    return array;
}

void BM_FullRedraw(benchmark::State& state) {
    MRTimelineController timeline;
    timeline.p_sendTracksArray(composition(20, 200));
    timeline.setScaleFactor(int32_t(state.range(0)));
    (*timeline.tracks())[0]->clipAtIndex(3)->select();
    const int height = timeline::contentHeight(*timeline.tracks());
    QImage image(1600, height, QImage::Format_ARGB32_Premultiplied);
    const int width = timeline::contentWidth(timeline.calcDuration(), timeline.scaleFactor(), 1600);
    for (auto _ : state) {
        QPainter p(&image);
        MRPaintTimeline(p, timeline, QRect(0, 0, 1600, height), width, 0);
    }
    state.counters["content_px"] = width;
}
BENCHMARK(BM_FullRedraw)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The click on empty space deselects every selected clip. Arg 1: the bookkeeping once per
// click (as the timeline does); arg 0: once per clip notification, for comparison.
void BM_ClickOnEmptySpace(benchmark::State& state) {
    CountingInspector inspector;
    MRServices::setInspector(&inspector);
    MRTimelineController timeline;
    timeline.p_sendTracksArray(composition(20, 200));
    std::vector<std::shared_ptr<MRClip>> clips;
    for (const auto& t : *timeline.tracks())
        for (int32_t i = 0; i < t->clipCount(); ++i) clips.push_back(t->clipAtIndex(i));
    const bool once = state.range(0) == 1;
    int64_t gets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            MRTimelineController::SelectionBatch batch(timeline);
            for (auto& c : clips) c->select();
        }
        inspector.gets = 0;
        state.ResumeTiming();
        if (once) {
            timeline.selectNone();
        } else {
            for (auto& c : clips) c->deselect();
        }
        gets += inspector.gets;
    }
    state.counters["inspector_rereads"] = double(gets) / double(state.iterations());
    MRServices::setInspector(nullptr);
}
BENCHMARK(BM_ClickOnEmptySpace)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_OneStepWith4000PoolClips(benchmark::State& state) {
    MRTimelineController timeline;
    timeline.p_sendTracksArray(composition(20, 200));
    auto clip = (*timeline.tracks())[0]->clipAtIndex(0);
    double start = 0;
    for (auto _ : state) {
        timeline.takeSnapshot();
        clip->setStartPt(start += 0.001);
        timeline.checkSnapshot();
        // Keep the histories from growing across iterations.
        state.PauseTiming();
        timeline.history().reset();
        state.ResumeTiming();
    }
    state.counters["pool"] = double(timeline.history().pool().size());
}
BENCHMARK(BM_OneStepWith4000PoolClips)->Unit(benchmark::kMicrosecond);

void BM_UndoRedo1000Edits(benchmark::State& state) {
    MRTimelineController timeline;
    timeline.p_sendTracksArray(composition(4, 25));
    std::vector<std::shared_ptr<MRClip>> clips;
    for (const auto& t : *timeline.tracks())
        for (int32_t i = 0; i < t->clipCount(); ++i) clips.push_back(t->clipAtIndex(i));
    for (int e = 0; e < 1000; ++e) {
        timeline.takeSnapshot();
        auto& c = clips[size_t(e) % clips.size()];
        c->setStartPt(c->startPt() + 0.25 * ((e / 100) % 2 ? -1 : 1));
        timeline.checkSnapshot();
    }
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) timeline.undo();
        for (int i = 0; i < 1000; ++i) timeline.redo();
    }
    state.counters["pool"] = double(clips.size());
}
BENCHMARK(BM_UndoRedo1000Edits)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
