// Stamping the structures of the templates configuration into a freshly generated chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "biome/chunk_random.hpp"
#include "world/world.hpp"

namespace trelvik {

// The start of the column's highest partition that is plain air (id 0, no effects): one above
// its highest solid cell. Absent only for a column with no air partition at all.
std::optional<std::int32_t> air_start(const Column& column);

// Makes 32 placement attempts of the named template, each resting on the air start of the
// column under the middle of the template's first layer. Throws ConfigError: "no entry found
// for key" for an unknown name or symbol, "Malformed template: <name>" for a template without
// a first row.
void place_template(World& chunk, std::string_view name, ChunkRandom& random);

// The block, without effects, that the symbol names in the block types. Throws ConfigError
// "no entry found for key" for a symbol no block type has.
Block block_from_symbol(std::string_view symbol);

}  // namespace trelvik
