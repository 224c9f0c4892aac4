// The redraw: at most every 0.1 s, and only when the terrain changed or the player moved or
// turned far enough, it keeps the drawn blocks that lie in a triangle of view ahead of the player
// and moves the pooled block entities onto them. Each step is its own function so that the
// decision, the copy, the cull and the placing can be checked one by one.
#pragma once

#include <span>
#include <vector>

#include "engine/registry.hpp"
#include "terrain/client_state.hpp"
#include "terrain/polygon.hpp"

namespace trelvik::client {

inline constexpr float kRefreshDistance = 10.0f;  // units on any one axis
inline constexpr float kRedrawTurn = 0.2f;        // radians

enum class RedrawChoice { Skip, Redraw, RefreshAndRedraw };

RedrawChoice choose_redraw(bool terrain_changed, bool nothing_drawn, const Pose& now,
                           const Pose& last_drawn);

// Copies visible_blocks out of the terrain state when its lock is free at once, and clears
// `changed`. A busy (or failed) lock leaves everything as it was, so a later period copies. An
// empty copy leaves drawn_blocks as it was. True when a copy was taken.
bool refresh_drawn_blocks(Game& game);

struct ViewTriangle {
    Point a;  // 10 behind the player
    Point b;  // 200 ahead, 0.8 rad to the left of the heading
    Point c;  // 200 ahead, 0.8 rad to the right
};

ViewTriangle view_triangle(const Pose& pose);

// point_in_triangle of the view triangle, answered without the general test where that cannot
// change the answer.
bool inside_view(const ViewTriangle& view, Point p);

// Whether a block lies within the height band around the player's integer position: the band
// widens by one for every two columns of distance.
bool within_height_band(Position player, const VisibleBlock& block);

// The blocks strictly inside the view triangle and within the height band, in their given order.
std::vector<VisibleBlock> cull_to_view(std::span<const VisibleBlock> blocks, const Pose& pose);

// Moves the k-th pooled entity (the DisplayBlock pool, then the RecentDisplayBlock pool, each in
// creation order) onto the k-th kept block. Entities past the end of the list keep what they
// show; blocks past the end of the pools are not drawn. A block id without a material of its own
// is drawn with the material of id 0.
void place_blocks(Registry& registry, const Game& game, std::span<const VisibleBlock> kept);

// The per-frame system. Reads Time; advances WorldDrawTimer; reads and writes Game; locks the
// shared terrain state; writes the pooled entities.
void display_block_updates(Registry& registry);

}  // namespace trelvik::client
