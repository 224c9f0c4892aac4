// The lava's spreading in one column of a 7 x 7 patch stacked with lava and stone in turn, as 16
// clients posting for 30 s leave it (about 2,800 cells a column), and in lower stacks to show how
// the cost grows with the number of runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "block/behaviours.hpp"
#include "world/world.hpp"

namespace trelvik {
namespace {

constexpr std::uint32_t kStone = 2;
constexpr std::uint32_t kLava = 9;

// Ground below z = 0, then lava and stone one cell each up to `height`, air above.
World stacked_patch(std::int32_t height) {
    World world = World::create(1);
    for (std::int32_t x = -3; x <= 3; ++x) {
        for (std::int32_t y = -3; y <= 3; ++y) {
            Column& column = world.columns[ColumnKey{x, y}];
            column.insert_from(Block{1, {}}, range_partition::kMinZ);
            for (std::int32_t z = 0; z < height; ++z)
                column.insert_from(Block{z % 2 == 0 ? kLava : kStone, {}}, z);
            column.insert_from(Block{}, height);
        }
    }
    return world;
}

// What the tick asks of the centre column in a tick group where spreading acts: both of the
// lava's spreading components for each of its lava runs.
void BM_SpreadingOneColumn(benchmark::State& state) {
    const auto height = static_cast<std::int32_t>(state.range(0));
    const World world = stacked_patch(height);
    const Column& centre = world.columns.find(ColumnKey{0, 0})->second;
    const std::vector<BlockRun> runs = centre.runs();
    const std::array<std::uint32_t, 2> wood_and_leaves{4, 5};
    const std::array<std::uint32_t, 1> water{6};
    std::size_t proposals = 0;
    for (auto _ : state) {
        for (const BlockRun& run : runs) {
            if (run.block.id != kLava) continue;
            proposals += spreading_updates(world, 0, 0, run, 3, 1, wood_and_leaves,
                                           thread_random())
                             .size();
            proposals += spreading_updates(world, 0, 0, run, 3, 2, water, thread_random()).size();
        }
    }
    benchmark::DoNotOptimize(proposals);
    state.counters["runs"] = static_cast<double>(runs.size());
}
BENCHMARK(BM_SpreadingOneColumn)
    ->Arg(100)
    ->Arg(700)
    ->Arg(2800)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
