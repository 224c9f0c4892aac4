#include "world/generation.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "biome/diamond_square.hpp"
#include "template/place_template.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {

namespace {

constexpr std::uint8_t kBaseBlock = 1;
constexpr std::uint8_t kFirstLayerBlock = 2;
constexpr std::uint8_t kSecondLayerBlock = 3;
constexpr std::uint8_t kAirBlock = 0;
constexpr std::uint32_t kSurfaceBlock = 7;

constexpr std::size_t kSide = kChunkSize;
constexpr std::size_t kChunkColumns = kSide * kSide;

// The surface block goes on the lowest cell of the topmost air.
void add_surface(Column& column) {
    if (const std::optional<std::int32_t> z = air_start(column)) {
        column.set(Block{kSurfaceBlock, {}}, *z);
    }
}

}  // namespace

std::uint64_t chunk_seed(std::uint64_t world_seed, std::int32_t cx, std::int32_t cy) {
    const auto x_part = static_cast<std::uint64_t>(static_cast<std::int64_t>(cx));
    const auto y_part = static_cast<std::uint64_t>(static_cast<std::uint32_t>(cy)) << 32;
    return world_seed + x_part + y_part + 0x7FFFFFFF7FFFFFFFull;
}

void add_layer(World& chunk, std::uint8_t block_id, std::int32_t offset, ChunkRandom& random) {
    const HeightMap map = diamond_square_heightmap(random);
    for (std::int32_t x = 0; x < kChunkSize; ++x) {
        for (std::int32_t y = 0; y < kChunkSize; ++y) {
            const std::int32_t height = saturating_add(
                map[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], offset);
            chunk.columns[ColumnKey{x, y}].insert_from(Block{block_id, {}}, height);
        }
    }
}

// The same steps as base, add_layer three times and surface, but each column is built whole
// before it enters the map: one lookup instead of five, no pass over 16384 scattered columns
// per layer, and one grid reused for the three maps (fresh grids cost more in page faults than
// the subdivision). Only the square's corner of each map is rounded, as only it is read. The
// maps draw in the same order and each column sees the same operations.
void add_terrain(World& chunk, ChunkRandom& random) {
    struct Layer {
        std::uint8_t block_id;
        std::int32_t offset;
    };
    constexpr Layer kLayers[] = {{kFirstLayerBlock, -80}, {kSecondLayerBlock, -30}, {kAirBlock, 0}};

    HeightGrid scratch;
    std::vector<std::int32_t> heights(std::size(kLayers) * kChunkColumns);
    for (std::size_t layer = 0; layer < std::size(kLayers); ++layer) {
        diamond_square_grid(scratch, random);
        std::int32_t* out = heights.data() + layer * kChunkColumns;
        for (std::size_t x = 0; x < kSide; ++x) {
            for (std::size_t y = 0; y < kSide; ++y) {
                out[x * kSide + y] =
                    saturating_add(height_to_i32(scratch[y][x]), kLayers[layer].offset);
            }
        }
    }

    chunk.columns.reserve(chunk.columns.size() + kChunkColumns);
    for (std::size_t x = 0; x < kSide; ++x) {
        for (std::size_t y = 0; y < kSide; ++y) {
            const std::size_t index = x * kSide + y;
            Column column;
            column.insert_from(Block{kBaseBlock, {}}, range_partition::kMinZ);
            for (std::size_t layer = 0; layer < std::size(kLayers); ++layer) {
                column.insert_from(Block{kLayers[layer].block_id, {}},
                                   heights[layer * kChunkColumns + index]);
            }
            add_surface(column);
            const ColumnKey key{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            chunk.columns.insert_or_assign(key, std::move(column));
        }
    }
}

World generate_chunk(std::uint64_t seed) {
    World chunk = World::create(seed);
    ChunkRandom random(seed);

    add_terrain(chunk, random);
    place_template(chunk, "tree", random);
    place_template(chunk, "water_pool", random);
    place_template(chunk, "lava_pool", random);
    return chunk;
}

void merge_chunk(World& world, World chunk, std::int32_t offset_x, std::int32_t offset_y) {
    ColumnMap columns = into_columns(std::move(chunk));
    world.columns.reserve(world.columns.size() + columns.size());
    for (auto& [key, column] : columns) {
        const ColumnKey at{wrapping_add(key.x, offset_x), wrapping_add(key.y, offset_y)};
        world.columns.insert_or_assign(at, std::move(column));
    }
}

void add_player(World& world, std::uint64_t player_id, Position position) {
    const std::int32_t cx = chunk_of(position.x);
    const std::int32_t cy = chunk_of(position.y);

    std::vector<ChunkKey> missing;
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            const ChunkKey key{cx + dx, cy + dy};
            if (!world.generated_chunks.contains(key)) missing.push_back(key);
        }
    }

    // One job per chunk; each result has its own slot, so the merge order below is the list
    // order however the pool schedules the jobs. The pool rethrows the first job's exception.
    std::vector<World> chunks(missing.size());
    const std::uint64_t world_seed = world.seed;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, missing.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                chunks[i] = generate_chunk(chunk_seed(world_seed, missing[i].cx, missing[i].cy));
            }
        },
        tbb::simple_partitioner{});

    std::size_t total = world.columns.size();
    for (const World& chunk : chunks)
        total += chunk.columns.size();
    world.columns.reserve(total);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        merge_chunk(world, std::move(chunks[i]), wrapping_mul(missing[i].cx, kChunkSize),
                    wrapping_mul(missing[i].cy, kChunkSize));
        world.generated_chunks.insert(missing[i]);
    }

    world.players.insert_or_assign(player_id, position);
}

}  // namespace trelvik
