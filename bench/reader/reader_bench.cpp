// Reading speed of the body readers. The "/world" body is a full 200 x 200 window of generated-like
// columns (about 10 MB); RapidJSON's DOM parse of the same bytes is the yardstick.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <random>
#include <string>

#include "wire/replies.hpp"
#include "wire/requests.hpp"

namespace trelvik {
namespace {

// Columns as generation leaves them: base block 1, then blocks 2 and 3, surface block 7 and air,
// at heights that vary from column to column.
std::string world_body() {
    std::mt19937 random(42);
    std::uniform_int_distribution<std::int32_t> height(-10, 40);
    JsonWriter out(11 << 20);
    out.raw('[');
    bool first = true;
    for (std::int32_t x = -100; x < 100; ++x) {
        for (std::int32_t y = -100; y < 100; ++y) {
            const std::int32_t h = height(random);
            BlockColumn column;
            column.insert_from(Block{1, {}}, range_partition::kMinZ);
            column.insert_from(Block{2, {}}, h - 20);
            column.insert_from(Block{3, {}}, h - 5);
            column.insert_from(Block{7, {}}, h);
            column.insert_from(Block{0, {}}, h + 1);
            if (!first) out.raw(',');
            first = false;
            out.raw('[');
            out.integer(x);
            out.raw(',');
            out.integer(y);
            out.raw(',');
            column.serialize(out);
            out.raw(']');
        }
    }
    out.raw(']');
    return out.take();
}

const std::string& world() {
    static const std::string body = world_body();
    return body;
}

void BM_ReadWorldReply(benchmark::State& state) {
    const std::string& body = world();
    for (auto _ : state) {
        auto result = read_world_reply(body);
        if (!result || result->size() != 40000) state.SkipWithError("world reply did not read");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_ReadWorldReply)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDomWorldReply(benchmark::State& state) {
    const std::string& body = world();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        if (document.HasParseError() || document.Size() != 40000)
            state.SkipWithError("RapidJSON did not parse");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RapidJsonDomWorldReply)->Unit(benchmark::kMillisecond);

void BM_ReadGetUpdates(benchmark::State& state) {
    const std::string body = R"({"tick":1234567})";
    for (auto _ : state)
        benchmark::DoNotOptimize(GetUpdates::deserialize(body));
}
BENCHMARK(BM_ReadGetUpdates);

void BM_ReadPostBlock(benchmark::State& state) {
    const std::string body =
        R"({"block":{"id":4,"effects":[{"id":1}]},"position":{"x":12,"y":-3,"z":5}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(PostBlock::deserialize(body));
}
BENCHMARK(BM_ReadPostBlock);

// A block carrying 200,000 effects, their ids ascending (arg 0) or descending (arg 1): the
// order must not change the cost of building the set.
void BM_ReadPostBlockManyEffects(benchmark::State& state) {
    constexpr std::uint32_t kEffects = 200'000;
    std::string body = R"({"block":{"id":4,"effects":[)";
    for (std::uint32_t i = 0; i < kEffects; ++i) {
        const std::uint32_t id = state.range(0) ? kEffects - i : i;
        if (i > 0) body += ',';
        body += R"({"id":)";
        body += std::to_string(id);
        body += '}';
    }
    body += R"(]},"position":{"x":12,"y":-3,"z":5}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(PostBlock::deserialize(body));
}
BENCHMARK(BM_ReadPostBlockManyEffects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
