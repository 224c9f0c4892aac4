// Applying one "/updates" reply: its records into their columns and the visible block rebuild
// that ends the poll. 100,000 records on one column is what a stack of alternating blocks posted
// for half a minute brings; the column's own set_range once per record is the way it was
// applied before, for comparison at sizes that finish.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "terrain/client_state.hpp"
#include "terrain/updates_apply.hpp"

namespace {

using namespace trelvik;
using namespace trelvik::client;

// One cell each, upwards from z = 1, two kinds of block alternating: every record adds a run.
UpdatesReply stacked(std::int64_t count) {
    UpdatesReply reply{static_cast<std::uint64_t>(count), {}};
    reply.updates.reserve(static_cast<std::size_t>(count));
    for (std::int32_t z = 1; z <= count; ++z) {
        reply.updates.push_back(BlockLineUpdate{static_cast<std::uint64_t>(z),
                                                Block{z % 2 ? 9u : 1u, {}}, 0, 0, z, z});
    }
    return reply;
}

// Ranges of up to 64 cells at places from a fixed sequence across 100,000 cells, so that later
// records cover parts of earlier ones.
UpdatesReply overlapping(std::int64_t count) {
    UpdatesReply reply{1, {}};
    std::uint32_t seed = 7;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::int64_t i = 0; i < count; ++i) {
        const auto z = static_cast<std::int32_t>(next() % 100000);
        const auto to_z = z + static_cast<std::int32_t>(next() % 64);
        reply.updates.push_back(BlockLineUpdate{1, Block{next() % 12, {}}, 0, 0, z, to_z});
    }
    return reply;
}

template <UpdatesReply (*Make)(std::int64_t)>
void BM_ApplyUpdatesOneColumn(benchmark::State& bench) {
    const UpdatesReply reply = Make(bench.range(0));
    for (auto _ : bench) {
        bench.PauseTiming();
        SharedTerrainState state = TerrainState::create();
        UpdatesReply records = reply;
        bench.ResumeTiming();
        apply_updates(state, std::move(records));
        bench.PauseTiming();
        bench.counters["runs"] = static_cast<double>(state->lock()->lines.at({0, 0}).line.size());
        state.reset();  // freeing the column is not part of applying
        bench.ResumeTiming();
    }
    bench.counters["records"] = static_cast<double>(bench.range(0));
}
BENCHMARK_TEMPLATE(BM_ApplyUpdatesOneColumn, stacked)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ApplyUpdatesOneColumn, overlapping)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// One set_range per record on the column itself.
void BM_SetRangePerRecord(benchmark::State& bench) {
    const UpdatesReply reply = stacked(bench.range(0));
    for (auto _ : bench) {
        Column column;
        for (const BlockLineUpdate& record : reply.updates) {
            column.set_range(record.block, record.z, record.to_z);
        }
        benchmark::DoNotOptimize(column);
    }
    bench.counters["records"] = static_cast<double>(bench.range(0));
}
BENCHMARK(BM_SetRangePerRecord)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
