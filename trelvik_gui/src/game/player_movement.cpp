/*
 * Turns held keys and frame time into a new player pose, then copies that pose onto the player
 * object and the camera. The pose in Game is the shared state: move_player alone writes it here,
 * while the other two systems derive their transforms from it afresh on each run, so no error
 * builds up in them.
 */
#include "game/player_movement.hpp"

#include <cmath>

#include "engine/scene.hpp"
#include "engine/time.hpp"

namespace trelvik::client {

Pose moved_pose(Pose pose, const Keyboard& keys, float dt) {
    // Both moves use the angle from before this frame's turn.
    const float a = pose.angle;
    // Scaling by dt makes speed independent of frame rate: a frame of 0.05 s moves 0.1 units.
    // Opposite keys held together cancel out.
    const float step = kMoveSpeed * dt;
    if (keys.pressed(Key::Up)) {
        pose.x += step * std::sin(a);
        pose.y += step * std::cos(a);
    }
    if (keys.pressed(Key::Down)) {
        pose.x -= step * std::sin(a);
        pose.y -= step * std::cos(a);
    }
    if (keys.pressed(Key::Left)) pose.angle -= kTurnSpeed * dt;
    if (keys.pressed(Key::Right)) pose.angle += kTurnSpeed * dt;
    if (keys.pressed(Key::Space)) pose.z += step;
    if (keys.pressed(Key::LeftShift) || keys.pressed(Key::RightShift)) pose.z -= step;
    // Keeps the angle within half a turn either way: 3.2 becomes about -3.083, the same heading.
    // One correction is enough as long as a single frame turns by less than a full circle.
    if (pose.angle > kPi) pose.angle -= kTau;
    if (pose.angle < -kPi) pose.angle += kTau;
    return pose;
}

void move_player(Registry& registry) {
    Game& game = registry.resource<Game>();
    game.player_pose = moved_pose(game.player_pose, registry.resource<Keyboard>(),
                                  registry.resource<Time>().delta_seconds());
}

void move_player_object(Registry& registry) {
    const Pose pose = registry.resource<Game>().player_pose;
    registry.each<DisplayPlayer, Transform>([&](Entity, DisplayPlayer&, Transform& transform) {
        transform.translation = glm::vec3(pose.x, pose.y, pose.z);
        // A turn about z by -angle carries the object's local +y onto the heading.
        const float half = -pose.angle / 2.0f;
        // The arguments run w, x, y, z. At angle pi/2 the object turns by -90 degrees about z,
        // which takes +y to +x, the heading (sin, cos) = (1, 0).
        transform.rotation = glm::quat(std::cos(half), 0.0f, 0.0f, std::sin(half));
    });
}

void camera_focus(Registry& registry) {
    const Pose pose = registry.resource<Game>().player_pose;
    registry.each<Camera3d, Transform>([&](Entity, Camera3d&, Transform& transform) {
        const float a = pose.angle;
        // At angle 0 the heading is +y, so the camera sits at (x, y - 3.5, z + 2).
        transform.translation = glm::vec3(pose.x - 3.5f * std::sin(a), pose.y - 3.5f * std::cos(a),
                                          (pose.z + 1.0f) + 1.0f);
        transform.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        transform.scale = glm::vec3(1.0f);
        transform.look_at(glm::vec3(pose.x, pose.y, pose.z + 1.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    });
}

}  // namespace trelvik::client
