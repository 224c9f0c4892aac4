// One server tick on the start area: the behaviours' proposals, then filing and applying them.
// Every iteration advances the world, so a run walks through all residues and tick groups; the
// median and 99th percentile per tick are reported as counters. Run from inside the repository
// so the upward search finds conf/.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "world/world.hpp"

namespace {

using namespace trelvik;
using Clock = std::chrono::steady_clock;

// Start area ticked for a while first, so pending changes and the history are in steady use.
World started_world(tbb::task_arena& arena, int warm_up_ticks) {
    World world = World::create(7);
    arena.execute([&] {
        add_player(world, 0, Position{0, 0, 0});
        for (int i = 0; i < warm_up_ticks; ++i)
            tick(world, collect_tick_updates(world));
    });
    return world;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void report(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_Tick(benchmark::State& state) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    World world = started_world(arena, 600);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto begin = Clock::now();
        arena.execute([&] { tick(world, collect_tick_updates(world)); });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    report(state, micros);
}
BENCHMARK(BM_Tick)
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The read phase alone, as the tick task runs it under the read lock.
void BM_CollectTickUpdates(benchmark::State& state) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    World world = started_world(arena, 600);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto begin = Clock::now();
        std::vector<BlockUpdate> updates;
        arena.execute([&] { updates = collect_tick_updates(world); });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        state.PauseTiming();
        tick(world, std::move(updates));
        state.ResumeTiming();
    }
    report(state, micros);
}
BENCHMARK(BM_CollectTickUpdates)
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The start area with a 7 x 7 patch at the origin stacked with lava and stone in turn, about as
// high as 16 clients posting for 30 s make it, read at the ten ticks of a group in which the
// lava's spreading acts: the slowest of them is what holds up the tick task.
void BM_CollectSpreadingTicks(benchmark::State& state) {
    constexpr std::int32_t kCells = 2800;
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    World world = started_world(arena, 0);
    for (std::int32_t x = -3; x <= 3; ++x) {
        for (std::int32_t y = -3; y <= 3; ++y) {
            Column& column = world.columns[ColumnKey{x, y}];
            const std::int32_t ground = column.runs().back().start;
            for (std::int32_t z = 0; z < kCells; ++z)
                column.insert_from(Block{z % 2 == 0 ? 9u : 2u, {}}, ground + z);
            column.insert_from(Block{}, ground + kCells);
        }
    }
    std::vector<double> micros;
    std::uint64_t next = 0;
    for (auto _ : state) {
        world.tick = 1000 + next++ % 10;
        const auto begin = Clock::now();
        arena.execute([&] { benchmark::DoNotOptimize(collect_tick_updates(world)); });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    report(state, micros);
}
BENCHMARK(BM_CollectSpreadingTicks)
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
