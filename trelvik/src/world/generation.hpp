// Chunk generation: each chunk of 128 x 128 columns comes from its own seed, so the start area
// depends only on the world seed, whatever thread made which chunk.
#pragma once

#include <cstdint>

#include "biome/chunk_random.hpp"
#include "world/world.hpp"

namespace trelvik {

inline constexpr std::int32_t kChunkSize = 128;

// The chunk holding a column coordinate: floor(v / 128).
constexpr std::int32_t chunk_of(std::int32_t v) {
    return v >> 7;
}

std::uint64_t chunk_seed(std::uint64_t world_seed, std::int32_t cx, std::int32_t cy);

// A chunk in its own coordinates: the 128 x 128 columns from 0 and whatever columns its
// templates reached past 127. Throws ConfigError when the configuration cannot be used.
World generate_chunk(std::uint64_t seed);

// The terrain of a fresh chunk before its templates: block 1 everywhere, the two layers, air and
// the surface block, from the generator's first three height maps.
void add_terrain(World& chunk, ChunkRandom& random);

// Starts the block at the height map's value plus offset (saturating) in every column of the
// chunk's square, creating missing columns.
void add_layer(World& chunk, std::uint8_t block_id, std::int32_t offset, ChunkRandom& random);

}  // namespace trelvik
