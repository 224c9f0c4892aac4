// A stand-in for the start area the client receives: 200 x 200 columns around the origin with
// rolling ground (stone, dirt, a grass surface), ponds in the hollows, the odd lava cell and
// trees with a trunk and a crown of leaves.
#pragma once

#include <cmath>
#include <cstdint>

#include "terrain/client_state.hpp"

namespace trelvik::client::bench {

// Rough like a diamond-square surface: smooth waves plus a fixed per-column jitter of -2..2.
inline Column start_column(std::int32_t x, std::int32_t y) {
    const std::uint32_t hash = (static_cast<std::uint32_t>(x) * 73856093u) ^
                               (static_cast<std::uint32_t>(y) * 19349663u);
    const int jitter = static_cast<int>((hash >> 7) % 5) - 2;
    const int ground = 3 + jitter +
                       static_cast<int>(std::lround(3.0 * std::sin(x / 9.0) +
                                                    2.0 * std::cos(y / 7.0) +
                                                    1.5 * std::sin((x + y) / 5.0)));
    Column column;
    column.insert_from(Block{2, {}}, range_partition::kMinZ);
    column.insert_from(Block{3, {}}, ground - 3);
    if (ground < 1) {
        column.insert_from(Block{6, {}}, ground);  // water up to level 1
        column.insert_from(Block{0, {}}, 2);
        return column;
    }
    const std::uint32_t surface = (x * 7 + y * 3) % 97 == 0 ? 1 : 7;
    column.insert_from(Block{surface, {}}, ground);
    const int tx = ((x % 13) + 13) % 13;
    const int ty = ((y % 11) + 11) % 11;
    if (tx == 5 && ty == 3) {
        column.insert_from(Block{4, {}}, ground + 1);  // trunk
        column.insert_from(Block{5, {}}, ground + 5);  // crown
        column.insert_from(Block{0, {}}, ground + 7);
    } else if (std::abs(tx - 5) <= 1 && std::abs(ty - 3) <= 1) {
        column.insert_from(Block{0, {}}, ground + 1);
        column.insert_from(Block{5, {}}, ground + 4);
        column.insert_from(Block{0, {}}, ground + 7);
    } else {
        column.insert_from(Block{0, {}}, ground + 1);
    }
    return column;
}

// The terrain state after the first world fetch for a player at the start pose.
inline void fill_start_area(TerrainState& state) {
    state.lines.clear();
    for (std::int32_t x = -100; x < 100; ++x) {
        for (std::int32_t y = -100; y < 100; ++y) state.lines[{x, y}] = start_column(x, y);
    }
    state.player_pose = Pose{0, 0, 5, 0};
}

}  // namespace trelvik::client::bench
