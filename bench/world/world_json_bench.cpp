// The "/world" body for a full window: our writer, RapidJSON's writer producing the same bytes,
// and a memcpy of that many bytes as the ceiling.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terrain_like.hpp"
#include "wire/wrapping.hpp"
#include "world/world_json.hpp"

namespace trelvik {
namespace {

// The function-local static is built on the first call, which `main` makes for its comparison, so
// filling the world falls outside every timed loop. All the benchmarks then read this one const
// world.
const World& the_world() {
    static const World world = bench::terrain_like_world();
    return world;
}

// The origin matches `terrain_like_world`, which fills x and y from -100 to 99.
constexpr Position kCentre{0, 0, 0};

// The same walk as world_json, written through RapidJSON.
void write_with_rapidjson(const World& world, Position centre, rapidjson::StringBuffer& buffer) {
    // This writer puts no whitespace between tokens, which the byte-for-byte comparison in `main`
    // depends on.
    rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
    out.StartArray();
    // The range is half-open, so the window holds 2 * `kWorldWindowHalf` values along each axis.
    // With x outside and y inside, the loops fix the order of the columns, which must agree with
    // `world_json` or the bodies differ.
    for (std::int32_t dx = -kWorldWindowHalf; dx < kWorldWindowHalf; ++dx) {
        const std::int32_t x = wrapping_add(centre.x, dx);
        for (std::int32_t dy = -kWorldWindowHalf; dy < kWorldWindowHalf; ++dy) {
            const std::int32_t y = wrapping_add(centre.y, dy);
            auto it = world.columns.find(ColumnKey{x, y});
            // An absent column leaves no entry at all, not an empty one.
            if (it == world.columns.end()) continue;
            out.StartArray();
            out.Int(x);
            out.Int(y);
            out.StartObject();
            // The second argument is the length of the key and must change with the literal, as 4
            // for `line` and 7 for `effects`.
            out.Key("line", 4);
            out.StartArray();
            // A partition of block 7 starting at -2 comes out as
            // {"item":{"id":7,"effects":[]},"start":-2}. The terrain blocks are made without
            // effects, so in this benchmark the inner array stays empty.
            for (const auto& partition : it->second.line) {
                out.StartObject();
                out.Key("item", 4);
                out.StartObject();
                out.Key("id", 2);
                out.Uint(partition.item.id);
                out.Key("effects", 7);
                out.StartArray();
                for (const Effect& effect : partition.item.effects) {
                    out.StartObject();
                    out.Key("id", 2);
                    out.Uint(effect.id);
                    out.EndObject();
                }
                out.EndArray();
                out.EndObject();
                out.Key("start", 5);
                out.Int(partition.start);
                out.EndObject();
            }
            out.EndArray();
            out.EndObject();
            out.EndArray();
        }
    }
    out.EndArray();
}

// Only the check in `main` needs a string; the benchmark reads the size from the buffer and so
// never pays for this copy.
std::string rapidjson_body(const World& world, Position centre) {
    rapidjson::StringBuffer buffer;
    write_with_rapidjson(world, centre, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The least of the repetitions: on a shared machine it is the figure least disturbed by others.
double fastest(const std::vector<double>& times) {
    // The result is dereferenced at once, so `times` must hold at least one value.
    return *std::min_element(times.begin(), times.end());
}

// `bytes` is the size of one body: the throughput needs the total over all iterations, while the
// counter shows the single size.
void report_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_world_json(benchmark::State& state) {
    const World& world = the_world();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = world_json(world, kCentre);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_world_json)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_rapidjson_writer(benchmark::State& state) {
    const World& world = the_world();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh buffer on each pass keeps its allocation and growth inside the timing, as the
        // new string does in `BM_world_json`.
        rapidjson::StringBuffer buffer;
        write_with_rapidjson(world, kCentre, buffer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_rapidjson_writer)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_memcpy_same_bytes(benchmark::State& state) {
    // Source and target are prepared before the loop, so neither writing the body nor allocating
    // is timed.
    const std::string source = world_json(the_world(), kCentre);
    std::vector<char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        // Nothing reads `target`, so the compiler must be told that its memory is observed, or it
        // could drop the copies.
        benchmark::ClobberMemory();
    }
    report_bytes(state, source.size());
}
BENCHMARK(BM_memcpy_same_bytes)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
    using namespace trelvik;
    // The comparison means something only when both writers produce the very same body.
    const std::string ours = world_json(the_world(), kCentre);
    if (ours != rapidjson_body(the_world(), kCentre)) {
        std::fprintf(stderr, "world_json and the RapidJSON body differ\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    // `Initialize` has by now removed the flags it knows from `argv`, so whatever remains is
    // reported and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
