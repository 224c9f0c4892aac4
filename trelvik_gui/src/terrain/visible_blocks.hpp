// The list of exposed blocks around the player, nearest first, that the redraw culls and draws.
#pragma once

#include "terrain/client_state.hpp"

namespace trelvik::client {

// Half-extents of the scanned box around the player's integer position: x and y from c - 120 to
// c + 119, z from c - 30 to c + 29.
inline constexpr std::int32_t kScanHalfWidth = 120;
inline constexpr std::int32_t kScanHalfHeight = 30;

// Replaces visible_blocks with every non-air cell of the box that has an open face, sorted by
// squared distance (stable, so ties stay in x, y, z order). The caller holds the state's lock;
// raising `changed` is the caller's task.
void rebuild_visible_blocks(TerrainState& state);

}  // namespace trelvik::client
