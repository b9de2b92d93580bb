// Cost of the keyframe-evaluated getters the renderer calls for every clip in every frame:
// each scans the list twice and caches nothing. Prints Google Benchmark's figures.

#include <benchmark/benchmark.h>

#include "model/MRClip.h"
#include "platform/foundation/UserInteraction.h"

namespace {

// The scripted interaction is in force only while the clip is built; scope is destroyed before the
// ui it points to, and the clip outlives both.
std::shared_ptr<MRClip> clipWithKeyframes(int count) {
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    auto clip = MRClip::init();
    clip->enableMotion();
    for (int i = 0; i < count; ++i) {
        clip->setKeyframeAtTime(i * 0.5);
        // Times rise with i, so the keyframe just set is looked up as the last one: i = 3 is at
        // 1.5 and gets position (30, 15, 0) and opacity 1.
        MRKeyframe* k = clip->keyframeAtIndex(uint32_t(i));
        k->setPosition({i * 10, i * 5, 0});
        k->setOpacity(i % 2 ? 1.0f : 0.5f);
        k->setRotation({float(i), 0, 0});
    }
    return clip;
}

void BM_Position(benchmark::State& state) {
    auto clip = clipWithKeyframes(int(state.range(0)));
    double t = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clip->position(t));
        t += 0.37;
        // Steps of 0.37 against a spacing of 0.5 vary the place between keyframes. With 2
        // keyframes t runs 0.1, 0.47, 0.84, then 1.21 passes 1.0 and wraps; 0.84 lies past the
        // last keyframe at 0.5.
        if (t > state.range(0) * 0.5) t = 0.1;
    }
}
BENCHMARK(BM_Position)->Arg(2)->Arg(10)->Arg(100)->Arg(1000);

// What the renderer asks of one clip in one frame.
void BM_AllGettersOfAFrame(benchmark::State& state) {
    auto clip = clipWithKeyframes(int(state.range(0)));
    double t = 0.1;
    for (auto _ : state) {
        // One iteration makes all nine calls at the same t, so the time reported is their sum.
        benchmark::DoNotOptimize(clip->position(t));
        benchmark::DoNotOptimize(clip->size(t));
        benchmark::DoNotOptimize(clip->rotation(t));
        benchmark::DoNotOptimize(clip->opacity(t));
        benchmark::DoNotOptimize(clip->filters(t));
        benchmark::DoNotOptimize(clip->crop(t));
        benchmark::DoNotOptimize(clip->subdivide(t));
        benchmark::DoNotOptimize(clip->titleEffectState(t));
        benchmark::DoNotOptimize(clip->scale3DModel(t));
        t += 0.37;
        if (t > state.range(0) * 0.5) t = 0.1;
    }
}
BENCHMARK(BM_AllGettersOfAFrame)->Arg(2)->Arg(10)->Arg(100);

void BM_Sort(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting changes the clip, so each iteration needs a fresh one, built with the clock
        // paused.
        auto clip = clipWithKeyframes(0);
        // Gives distinct times out of order: 0, 919, 838, 757 and so on.
        for (int i = 0; i < state.range(0); ++i) clip->setKeyframeAtTime((i * 7919) % 1000);
        state.ResumeTiming();
        clip->sortKeyframes();
    }
}
BENCHMARK(BM_Sort)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
