// Cost of what the canvas asks of the composition at every draw: preparePlayback of every
// track when nothing changed (no allocation, each clip answers at once), and the overlap test
// the timeline runs while clips are dragged. Prints Google Benchmark's figures.

#include <benchmark/benchmark.h>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"

namespace {

std::shared_ptr<MRClip> stillClip(double start, double length) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    auto clip = MRClip::init();
    clip->setType(MRClipTypeStill);
    clip->setStartPt(start);
    clip->setStillImageDurationF(length);
    return clip;
}

// Four tracks (video, video, audio, audio) of `clips` one-second clips each.
MRTracksArray composition(int clips) {
    MRTracksArray tracks;
    for (int32_t type : {MRTrackTypeVideo, MRTrackTypeVideo, MRTrackTypeAudio, MRTrackTypeAudio}) {
        auto track = MRTrack::initWithType(type);
        for (int i = 0; i < clips; ++i) track->addClip(stillClip(i, 1.0));
        tracks.push_back(track);
    }
    return tracks;
}

void BM_PreparePlaybackUnchanged(benchmark::State& state) {
    MRTracksArray tracks = composition(int(state.range(0)));
    for (auto& t : tracks) t->preparePlayback();
    for (auto _ : state)
        for (auto& t : tracks) t->preparePlayback();
    state.SetItemsProcessed(state.iterations() * int64_t(tracks.size()) * state.range(0));
}
BENCHMARK(BM_PreparePlaybackUnchanged)->Arg(1)->Arg(20)->Arg(200);

void BM_ClipCouldBeAdded(benchmark::State& state) {
    MRTracksArray tracks = composition(int(state.range(0)));
    auto probe = stillClip(state.range(0) / 2 + 0.25, 0.5);
    for (auto _ : state) benchmark::DoNotOptimize(tracks[0]->clipCouldBeAdded(*probe));
}
BENCHMARK(BM_ClipCouldBeAdded)->Arg(20)->Arg(200);

// A rebuild, for scale: what a change of quality costs at 1280 by 720.
void BM_QualitySwitch(benchmark::State& state) {
    MRPlainPrefs prefs;
    prefs.mWidth = 1280;
    prefs.mHeight = 720;
    MRServices::setPrefs(&prefs);
    MRTrack track(MRTrackTypeVideo);
    int32_t code = MRQualityAdaptiveHalf;
    for (auto _ : state) {
        track.setQuality(code);
        code = code == MRQualityAdaptiveHalf ? MRQualityAdaptiveFull : MRQualityAdaptiveHalf;
    }
    MRServices::setPrefs(nullptr);
}
BENCHMARK(BM_QualitySwitch);

}  // namespace

BENCHMARK_MAIN();
