// The redraw step: copy of the visible list out of the terrain state, cull, placing of the pooled
// entities, and the renderer's rebuild of its per-material face buffers (everything before the
// upload). Each iteration alternates between two headings so that every placing really changes
// the entities and every rebuild is needed. Two terrains: the generated start area (about 17000
// kept blocks) and rougher ground whose view holds more blocks than the 21000 pooled boxes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/box_batch.hpp"
#include "engine/box_snapshot.hpp"
#include "engine/commands.hpp"
#include "game/block_redraw.hpp"
#include "game/scene_setup.hpp"
#include "start_area.hpp"
#include "terrain/visible_blocks.hpp"

namespace {

using namespace trelvik::client;

enum Terrain { kStartArea = 0, kRough = 1 };

struct RedrawScene {
    Registry registry;
    BoxSnapshot snapshot;
    BoxBatcher batcher;

    explicit RedrawScene(Terrain terrain) {
        registry.insert_resource(Game{});
        add_scene_resources(registry);
        setup(registry);
        apply_commands(registry);
        auto state = registry.resource<Game>().terrain_state->lock();
        if (terrain == kStartArea) {
            bench::fill_start_area(*state);
        } else {
            bench::fill_rough_area(*state);
        }
        rebuild_visible_blocks(*state);
    }
};

void BM_RedrawStep(benchmark::State& bench) {
    RedrawScene scene(static_cast<Terrain>(bench.range(0)));
    Game& game = scene.registry.resource<Game>();
    const std::vector<MaterialRef> materials(
        scene.registry.resource<Assets<Material>>().all().begin(),
        scene.registry.resource<Assets<Material>>().all().end());
    const Pose poses[] = {{0, 0, 5, 0}, {0, 0, 5, 0.5f}};
    std::size_t turn = 0;
    std::size_t kept_count = 0;
    std::size_t faces = 0;
    // Time spent in each phase, in seconds, summed over the iterations.
    double phase[4] = {0, 0, 0, 0};
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : bench) {
        bench.PauseTiming();
        game.terrain_state->lock()->changed = true;
        const Pose pose = poses[turn++ % 2];
        bench.ResumeTiming();

        auto start = Clock::now();
        refresh_drawn_blocks(game);
        phase[0] += since(start);
        start = Clock::now();
        const std::vector<VisibleBlock> kept = cull_to_view(game.drawn_blocks, pose);
        phase[1] += since(start);
        start = Clock::now();
        place_blocks(scene.registry, game, kept);
        phase[2] += since(start);
        start = Clock::now();
        scene.snapshot.refresh(scene.registry);
        const BoxBatch& batch = scene.batcher.build(scene.snapshot.instances(materials),
                                                    static_cast<std::uint32_t>(materials.size()));
        phase[3] += since(start);
        benchmark::DoNotOptimize(batch.vertices.data());
        kept_count = kept.size();
        faces = batch.face_count();
    }
    const char* names[4] = {"copy_ms", "cull_ms", "place_ms", "rebuild_ms"};
    for (int i = 0; i < 4; ++i) {
        bench.counters[names[i]] =
            benchmark::Counter(phase[i] * 1000.0, benchmark::Counter::kAvgIterations);
    }
    bench.counters["visible"] = static_cast<double>(game.drawn_blocks.size());
    bench.counters["kept"] = static_cast<double>(kept_count);
    bench.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_RedrawStep)
    ->ArgName("rough")
    ->Arg(kStartArea)
    ->Arg(kRough)
    ->Unit(benchmark::kMillisecond);

// The cull on its own, with the same alternation.
void BM_Cull(benchmark::State& bench) {
    RedrawScene scene(static_cast<Terrain>(bench.range(0)));
    Game& game = scene.registry.resource<Game>();
    refresh_drawn_blocks(game);
    float angle = 0;
    for (auto _ : bench) {
        angle = angle == 0 ? 0.5f : 0.0f;
        benchmark::DoNotOptimize(cull_to_view(game.drawn_blocks, Pose{0, 0, 5, angle}).data());
    }
}
BENCHMARK(BM_Cull)->ArgName("rough")->Arg(kStartArea)->Arg(kRough)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
