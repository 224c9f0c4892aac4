// Frame time of the client at 1280 x 720 with the start area in view: the client's own systems
// and renderer, the terrain state filled as after the first world fetch, no network thread.
// Needs a display; run it as
//   xvfb-run -s "-screen 0 1280x720x24" build/bench/gui/bench_gui_frames
// Each iteration is one frame; median and 95th percentile come out as counters (in ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/app.hpp"
#include "engine/keyboard.hpp"
#include "engine/scene.hpp"
#include "game/client_app.hpp"
#include "start_area.hpp"
#include "terrain/visible_blocks.hpp"

namespace {

using namespace trelvik::client;

void run_frames(benchmark::State& bench, bool turning) {
    if (!std::getenv("DISPLAY")) {
        bench.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    App app;
    const DefaultPlugins plugins = add_client(app);
    {
        auto state = app.registry.resource<Game>().terrain_state->lock();
        bench::fill_start_area(*state);
        rebuild_visible_blocks(*state);
        state->changed = true;
    }

    Window window(plugins.window);
    Renderer renderer(plugins.render);
    window.attach_keyboard(&app.registry.resource<Keyboard>());
    app.run_startup();
    // Until the first redraw has placed the blocks and the shadow map is drawn.
    for (int frame = 0; frame < 20 || renderer.stats().geometry_rebuilds < 2; ++frame) {
        app.run_frame(window, renderer);
        if (frame > 200) break;
    }
    if (turning) app.registry.resource<Keyboard>().press(Key::Right);

    std::vector<double> frame_ms;
    const std::uint64_t rebuilds_before = renderer.stats().geometry_rebuilds;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        app.run_frame(window, renderer);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        bench.SetIterationTime(spent.count());
        frame_ms.push_back(spent.count() * 1000.0);
    }
    std::sort(frame_ms.begin(), frame_ms.end());
    if (frame_ms.empty()) return;
    bench.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
    bench.counters["p95_ms"] = frame_ms[std::min(frame_ms.size() - 1, frame_ms.size() * 95 / 100)];
    bench.counters["faces"] = renderer.stats().faces;
    bench.counters["faces_drawn"] = renderer.stats().faces_drawn;
    bench.counters["rebuilds"] =
        static_cast<double>(renderer.stats().geometry_rebuilds - rebuilds_before);
}

void BM_FrameStill(benchmark::State& bench) {
    run_frames(bench, false);
}
void BM_FrameTurning(benchmark::State& bench) {
    run_frames(bench, true);
}
BENCHMARK(BM_FrameStill)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTurning)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
