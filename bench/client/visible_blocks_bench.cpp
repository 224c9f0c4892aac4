// The visible block scan over a start-area "/world" window: 200 x 200 columns around the origin
// shaped like generated terrain (base, two layers, a surface block on rolling ground), with the
// player at the start pose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "terrain/visible_blocks.hpp"

namespace {

using trelvik::Block;
using trelvik::client::Column;
using trelvik::client::TerrainState;

TerrainState start_area() {
    TerrainState state;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(-1, 1);
    auto height = [&](double x, double y, double scale, int low, int high) {
        const double wave = 0.5 + 0.25 * (std::sin(x / scale) + std::cos(y / (scale * 1.3)));
        const int h = low + static_cast<int>(wave * (high - low)) + jitter(random);
        return std::clamp(h, low, high);
    };
    for (std::int32_t x = -100; x < 100; ++x) {
        for (std::int32_t y = -100; y < 100; ++y) {
            Column column;
            column.insert_from(Block{1, {}}, range_partition::kMinZ);
            column.insert_from(Block{2, {}}, height(x, y, 11.0, -90, -70));
            column.insert_from(Block{3, {}}, height(x, y, 17.0, -40, -20));
            const int surface = height(x, y, 9.0, -10, 10);
            column.insert_from(Block{0, {}}, surface);
            column.set(Block{7, {}}, surface);
            state.lines[{x, y}] = std::move(column);
        }
    }
    state.player_pose = {0, 0, 5, 0};
    return state;
}

void BM_RebuildVisibleBlocks(benchmark::State& bench) {
    TerrainState state = start_area();
    for (auto _ : bench) {
        trelvik::client::rebuild_visible_blocks(state);
        benchmark::DoNotOptimize(state.visible_blocks.data());
    }
    bench.counters["visible"] = static_cast<double>(state.visible_blocks.size());
    bench.counters["columns"] = static_cast<double>(state.lines.size());
}
BENCHMARK(BM_RebuildVisibleBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
