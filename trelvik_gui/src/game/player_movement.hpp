// The per-frame systems that turn held keys into the player's pose and keep the player object and
// the camera on that pose.
#pragma once

#include "engine/keyboard.hpp"
#include "engine/registry.hpp"
#include "terrain/client_state.hpp"

namespace trelvik::client {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kTau = 6.2831855f;
inline constexpr float kMoveSpeed = 2.0f;  // units per second, along the heading and vertically
inline constexpr float kTurnSpeed = 1.0f;  // radians per second

// The pose after one frame of dt seconds with the given keys held.
Pose moved_pose(Pose pose, const Keyboard& keys, float dt);

// Reads Keyboard and Time, updates player_pose of Game.
void move_player(Registry& registry);
// Puts every DisplayPlayer entity at the pose, turned to the heading.
void move_player_object(Registry& registry);
// Puts every camera 3.5 units behind and 2 above the player, looking at a point 1 above it.
void camera_focus(Registry& registry);

}  // namespace trelvik::client
