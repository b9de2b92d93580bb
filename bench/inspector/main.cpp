// The inspector's re-read of a clip with 100 keyframes at a keyframe's time: get with the
// panel rebuilt for the clip's kind (a selection change) and with the panel kept (after the
// inspector's own commands). Prints Google Benchmark's figures. Runs without a display.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "editing/MRInspector.h"
#include "model/MRClip.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"

namespace {

struct Services : MRMonitorService, MRTimelineService {
    std::shared_ptr<MRClip> clip;
    double time = 0;
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return false; }
    void playNPause() override {}
    double canvasTime() const override { return time; }
    std::shared_ptr<MRClip> selectedClip() override { return clip; }
    void p_sendTracksArray(const std::shared_ptr<MRTracksArray>&) override {}
    bool tmpKAPCFlag() const override { return false; }
    void setTmpKAPCFlag(bool) override {}
};

void BM_Get(benchmark::State& state) {
    const bool rebuild = state.range(0) == 1;
    mirelo::setFilterLayerProbe([]() -> std::optional<bool> { return true; });
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope(&ui);
    Services services;
    services.clip = MRClip::init();
    services.clip->setType(MRClipTypeVideo);
    services.clip->enableMotion();
    for (int i = 0; i < 100; ++i) services.clip->setKeyframeAtTime(i * 0.5);
    services.time = 25.0;  // keyframe 51
    MRServices::setMonitor(&services);
    MRServices::setTimeline(&services);
    MRInspector inspector;
    for (auto _ : state) inspector.get(!rebuild);
    MRServices::setMonitor(nullptr);
    MRServices::setTimeline(nullptr);
}
BENCHMARK(BM_Get)->ArgName("rebuild")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
