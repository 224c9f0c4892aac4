// A world filled the way generation leaves it: bedrock, two layers and a one-cell surface under
// air, with the boundaries a few cells apart from column to column.
#pragma once

#include <cstdint>

#include "world/world.hpp"

namespace trelvik::bench {

inline Column terrain_like_column(std::int32_t x, std::int32_t y) {
    const auto wobble = [&](std::uint32_t salt) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                          static_cast<std::uint32_t>(y) * 19349663u ^ salt * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<std::int32_t>(h % 7) - 3;
    };
    const std::int32_t surface = wobble(3);
    Column column;
    column.insert_from(Block{1, {}}, range_partition::kMinZ);
    column.insert_from(Block{2, {}}, -80 + wobble(1));
    column.insert_from(Block{3, {}}, -30 + wobble(2));
    column.insert_from(Block{7, {}}, surface);
    column.insert_from(Block{0, {}}, surface + 1);
    return column;
}

// Every column of the 200 x 200 window around (0, 0).
inline World terrain_like_world() {
    World world = World::create(1);
    for (std::int32_t x = -100; x < 100; ++x) {
        for (std::int32_t y = -100; y < 100; ++y) {
            world.columns[ColumnKey{x, y}] = terrain_like_column(x, y);
        }
    }
    return world;
}

}  // namespace trelvik::bench
