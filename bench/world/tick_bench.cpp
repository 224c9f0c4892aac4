// One tick applying 10,000 due updates spread over generated-like columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "terrain_like.hpp"
#include "world/world.hpp"

namespace trelvik {
namespace {

constexpr std::int64_t kPending = 10'000;

void BM_tick_10000_due(benchmark::State& state) {
    World world = bench::terrain_like_world();
    std::uint32_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Alternate the block so that every round changes the cells it names.
        const Block block{round++ % 2 == 0 ? 7u : 3u, {}};
        for (std::int64_t i = 0; i < kPending; ++i) {
            const auto x = static_cast<std::int32_t>(i % 100) - 50;
            const auto y = static_cast<std::int32_t>(i / 100) - 50;
            schedule_block(world, block, Position{x, y, 2});
        }
        state.ResumeTiming();
        tick(world, {});
    }
    state.SetItemsProcessed(state.iterations() * kPending);
    state.counters["ns_per_update"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPending),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tick_10000_due)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
