// Chunk generation: one height map, one chunk, and the nine-chunk start area on one pool thread
// and on all of them. Run from inside the repository so the upward search finds conf/.
#include <cstdint>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "biome/diamond_square.hpp"
#include "world/generation.hpp"
#include "world/world.hpp"

namespace {

using namespace trelvik;

void BM_HeightMap(benchmark::State& state) {
    ChunkRandom random(0x7FFFFFFF7FFFFFFFull);
    for (auto _ : state)
        benchmark::DoNotOptimize(diamond_square_heightmap(random));
}
BENCHMARK(BM_HeightMap)->Unit(benchmark::kMicrosecond);

void BM_ChunkTerrain(benchmark::State& state) {
    std::uint64_t seed = 1;
    for (auto _ : state) {
        World chunk = World::create(seed);
        ChunkRandom random(seed++);
        add_terrain(chunk, random);
        benchmark::DoNotOptimize(chunk.columns.size());
    }
}
BENCHMARK(BM_ChunkTerrain)->Unit(benchmark::kMillisecond);

void BM_Chunk(benchmark::State& state) {
    std::uint64_t seed = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(generate_chunk(seed++).columns.size());
}
BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond);

// The whole start area as the server makes it, on an arena of state.range(0) threads.
void BM_StartArea(benchmark::State& state) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::uint64_t seed = 1;
    for (auto _ : state) {
        World world = World::create(seed++);
        arena.execute([&] { add_player(world, 0, Position{0, 0, 0}); });
        benchmark::DoNotOptimize(world.columns.size());
        state.PauseTiming();
        world = World{};  // freeing the columns is not part of generation
        state.ResumeTiming();
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StartArea)
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
