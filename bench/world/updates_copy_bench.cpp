// What an "/updates" build does with the world: the copy it takes under the read lock, which a
// tick waiting for the write lock waits for, and the text it writes from that copy afterwards.
// The history holds 80 posted blocks of 180,000 effects each (about what a 2-MiB request body
// carries), one a tick, among ticks of small changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "world/world.hpp"
#include "world/world_json.hpp"

namespace trelvik {
namespace {

constexpr std::uint32_t kPostedBlocks = 80;
constexpr std::uint32_t kEffectsPerBlock = 180'000;

const World& the_world() {
    static const World world = [] {
        World made = World::create(0);
        std::vector<Effect> effects(kEffectsPerBlock);
        for (std::uint32_t k = 0; k < kEffectsPerBlock; ++k)
            effects[k].id = 1000 + k;
        const Block posted{4000, EffectSet(effects)};
        for (std::uint32_t i = 0; i < kPostedBlocks; ++i) {
            const auto x = static_cast<std::int32_t>(60 + i % 10);
            const auto y = static_cast<std::int32_t>(60 + i / 10);
            tick(made, {BlockUpdate::cell(x, y, 1000, 0, posted),
                        BlockUpdate::cell(x, y, 0, 0, Block{2, {}}),
                        BlockUpdate::span(x, y, 1, 5, 0, Block{3, {}})});
        }
        return made;
    }();
    return world;
}

// The least of the repetitions: on a shared machine it is the figure least disturbed by others.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The copy alone; letting it go happens after the lock in the server, so it is not timed.
void BM_updates_copy_under_lock(benchmark::State& state) {
    const World& world = the_world();
    for (auto _ : state) {
        UpdatesSince found = updates_since(world, 0);
        benchmark::DoNotOptimize(found);
        state.PauseTiming();
        found = UpdatesSince{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_updates_copy_under_lock)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// The whole build: the copy, then the body written from it.
void BM_updates_copy_and_body(benchmark::State& state) {
    const World& world = the_world();
    std::size_t bytes = 0;
    for (auto _ : state) {
        UpdatesSince found = updates_since(world, 0);
        std::string body = updates_body(found.tick, std::move(found.batches));
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_updates_copy_and_body)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
