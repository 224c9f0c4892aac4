/*
 * Builds the starting scene: it fills the material list in Game, then queues the light, both block
 * pools, the player object and the camera as spawn commands. The materials must come first,
 * because the pools and the player object take material 0 from that list.
 */
#include "game/scene_setup.hpp"

#include "engine/assets.hpp"
#include "engine/commands.hpp"
#include "engine/scene.hpp"
#include "terrain/client_state.hpp"

namespace trelvik::client {

namespace {

PointLight scene_light() {
    PointLight light;
    light.color = Color::white();
    light.intensity = 360000.0f;
    light.range = 1000.0f;
    light.shadows_enabled = true;
    return light;
}

// Queues count unit cubes tagged with Marker, the type by which the redraw finds each pool. They
// start visible but parked at kParkedZ, far below the scene, until the redraw moves them onto
// blocks.
template <class Marker>
void queue_block_pool(Registry& registry, const Game& game, std::size_t count) {
    auto& meshes = registry.resource<Assets<Mesh>>();
    auto& commands = registry.resource<Commands>();
    for (std::size_t i = 0; i < count; ++i) {
        commands.spawn(MeshHandle{meshes.add(Mesh::cube(1.0f))}, MaterialHandle{game.material(0)},
                       Transform::from_xyz(0.0f, 0.0f, kParkedZ), Visibility::Visible, Marker{});
    }
}

}  // namespace

void setup(Registry& registry) {
    Game& game = registry.resource<Game>();
    auto& materials = registry.resource<Assets<Material>>();
    auto& asset_server = registry.resource<AssetServer>();
    auto& meshes = registry.resource<Assets<Mesh>>();
    auto& commands = registry.resource<Commands>();

    game.player_pose = Pose{0.0f, 0.0f, 5.0f, 0.0f};

    // The position in kBlockLooks becomes the block id, so reordering the table changes how blocks
    // look: entry 1, lava.png, is drawn for id 1.
    for (const BlockLook& look : kBlockLooks) {
        Material material;
        if (look.base_color) material.base_color = *look.base_color;
        if (!look.texture.empty()) material.base_color_texture = asset_server.load(look.texture);
        game.materials.push_back(materials.add(std::move(material)));
    }

    commands.spawn(Transform::from_xyz(40.0f, 40.0f, 80.0f), scene_light(), Visibility::Visible);
    queue_block_pool<DisplayBlock>(registry, game, kBlockPoolSize);
    queue_block_pool<RecentDisplayBlock>(registry, game, kRecentBlockPoolSize);
    commands.spawn(MeshHandle{meshes.add(Mesh::cube(1.0f))}, MaterialHandle{game.material(0)},
                   Transform::from_xyz(0.0f, 0.0f, 0.0f), Visibility::Hidden, DisplayPlayer{});

    Transform camera = Transform::from_xyz(0.0f, 0.0f, 10.0f);
    // The camera looks straight down from z = 10, so +z would be parallel to the view direction
    // and could not serve as up; +y does instead.
    camera.look_at(glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    commands.spawn(camera, Camera3d{}, Visibility::Visible);
}

}  // namespace trelvik::client
