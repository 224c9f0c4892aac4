/*
 * Checks the scene that start-up builds in a Registry: the number of entities of each kind, the
 * placing of light and camera, the material behind each block id, and the state in which the two
 * pools of boxes begin. The fixture builds a new registry for each test through
 * make_client_registry, which runs setup and then applies the pending commands, so the tests see
 * finished entities. They only read stores, components and resources.
 */
#include "game/scene_setup.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/assets.hpp"
#include "engine/scene.hpp"
#include "scene_fixture.hpp"

namespace trelvik::client {
namespace {

class SceneSetup : public ::testing::Test {
  protected:
    void SetUp() override { testing::make_client_registry(registry); }

    Game& game() { return registry.resource<Game>(); }

    Registry registry;
};

TEST_F(SceneSetup, CreatesTheSceneEntitiesOnce) {
    EXPECT_EQ(registry.store<DisplayBlock>().size(), 20000u);
    EXPECT_EQ(registry.store<RecentDisplayBlock>().size(), 1000u);
    EXPECT_EQ(registry.store<DisplayPlayer>().size(), 1u);
    EXPECT_EQ(registry.store<PointLight>().size(), 1u);
    EXPECT_EQ(registry.store<Camera3d>().size(), 1u);
    // One light, 20000 blocks, 1000 recent blocks, one player object and one camera make 21003.
    // The exact total also catches a stray entity that has none of these components.
    EXPECT_EQ(registry.entity_count(), 1u + 20000u + 1000u + 1u + 1u);
    // apply_commands must leave nothing in the queue.
    EXPECT_EQ(registry.resource<Commands>().pending(), 0u);

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(game().player_pose, (Pose{0, 0, 5, 0}));
    // The start pose reaches the terrain state only with the first redraw.
    EXPECT_EQ(game().terrain_state->lock()->player_pose, Pose{});
}

TEST_F(SceneSetup, LightAndCameraStandWhereTheSceneNeedsThem) {
    // The lambda runs for entities that have both components; that there is exactly one light is
    // checked in CreatesTheSceneEntitiesOnce.
    registry.each<PointLight, Transform>([](Entity, PointLight& light, Transform& transform) {
        EXPECT_EQ(transform.translation, glm::vec3(40, 40, 80));
        EXPECT_EQ(light.intensity, 360000.0f);
        EXPECT_EQ(light.range, 1000.0f);
        EXPECT_TRUE(light.shadows_enabled);
        EXPECT_EQ(light.color, Color::white());
    });
    registry.each<Camera3d, Transform>([](Entity, Camera3d&, Transform& transform) {
        EXPECT_EQ(transform.translation, glm::vec3(0, 0, 10));
        const glm::vec3 forward = transform.forward();
        // The first view is straight down from z = 10. Up is checked as well, because a downward
        // direction alone leaves the turn about z open.
        EXPECT_NEAR(forward.z, -1.0f, 1e-6f);
        EXPECT_NEAR(transform.up().y, 1.0f, 1e-6f);
    });
}

TEST_F(SceneSetup, MaterialsFollowTheBlockTable) {
    struct Expected {
        std::uint32_t id;
        Color colour;
        std::string texture;
    };
    // Textured rows have a white base colour, the others a plain colour of their own. The ids run
    // from 0 to 11 without a gap, matching the size of the materials list.
    const Expected table[] = {
        {0, Color::srgb(1.0f, 0.84f, 0.0f), ""}, {1, Color::white(), "lava.png"},
        {2, Color::srgb(0.5f, 0.5f, 0.5f), ""},  {3, Color::srgb(0.58f, 0.26f, 0.2f), ""},
        {4, Color::white(), "bark.png"},         {5, Color::white(), "leaf.png"},
        {6, Color::white(), "water.png"},        {7, Color::white(), "grass.png"},
        {8, Color::srgb(0.0f, 0.0f, 0.0f), ""},  {9, Color::srgb(0.5f, 0.0f, 0.0f), ""},
        {10, Color::srgb(1.0f, 1.0f, 1.0f), ""}, {11, Color::srgb(1.0f, 1.0f, 0.0f), ""},
    };
    ASSERT_EQ(game().materials.size(), 12u);
    for (const Expected& row : table) {
        const MaterialRef material = game().material(row.id);
        // This has to be an ASSERT, because the lines below dereference the material.
        ASSERT_TRUE(material) << row.id;
        EXPECT_EQ(material->base_color, row.colour) << row.id;
        // The texture reference may be null, so the name is read only when there is one.
        const std::string texture =
            material->base_color_texture ? material->base_color_texture->name : "";
        EXPECT_EQ(texture, row.texture) << row.id;
    }
    std::vector<std::string> requested;
    for (const auto& image : registry.resource<AssetServer>().requested()) {
        requested.push_back(image->name);
    }
    // Comparing whole vectors checks order and number too: one request per textured id, in rising
    // order 1, 4, 5, 6, 7.
    EXPECT_EQ(requested, (std::vector<std::string>{"lava.png", "bark.png", "leaf.png", "water.png",
                                                   "grass.png"}));
}

TEST_F(SceneSetup, PoolsStartParkedVisibleWithTheMaterialOfIdZero) {
    // A reference rather than a copy, so the test itself adds nothing to the use count checked at
    // the end.
    const MaterialRef& air = game().materials[0];
    // Collects mesh addresses from both pools and the player; a mesh shared by two entities would
    // make the set smaller than the number of entities.
    std::set<const Mesh*> meshes;
    // The lambda captures previous and first by reference, so they carry over from one check_pool
    // call to the next. The first entity of the second pool is thus compared with the last of the
    // first pool, and the two calls below must stay in this order.
    Entity previous = 0;
    bool first = true;
    const auto check_pool = [&](std::span<const Entity> pool) {
        for (const Entity entity : pool) {
            // Pool order is creation order: the first pool entirely before the second.
            if (!first) {
                EXPECT_GT(entity, previous);
            }
            first = false;
            previous = entity;
            EXPECT_EQ(registry.get<Transform>(entity)->translation, glm::vec3(0, 0, -1000));
            // glm::quat takes w first, so this is the identity rotation.
            EXPECT_EQ(registry.get<Transform>(entity)->rotation, glm::quat(1, 0, 0, 0));
            EXPECT_EQ(registry.get<Transform>(entity)->scale, glm::vec3(1));
            EXPECT_EQ(*registry.get<Visibility>(entity), Visibility::Visible);
            EXPECT_EQ(registry.get<MaterialHandle>(entity)->material, air);
            const MeshHandle* mesh = registry.get<MeshHandle>(entity);
            // Half extents of 0.5 make a box one unit long on each edge.
            EXPECT_EQ(mesh->mesh->half_extents, glm::vec3(0.5f));
            meshes.insert(mesh->mesh.get());
        }
    };
    check_pool(registry.store<DisplayBlock>().entities());
    check_pool(registry.store<RecentDisplayBlock>().entities());

    // The player object: at the origin, never drawn, with a mesh of its own.
    const Entity player = registry.store<DisplayPlayer>().entities()[0];
    EXPECT_EQ(registry.get<Transform>(player)->translation, glm::vec3(0));
    EXPECT_EQ(*registry.get<Visibility>(player), Visibility::Hidden);
    EXPECT_EQ(registry.get<MaterialHandle>(player)->material, air);
    meshes.insert(registry.get<MeshHandle>(player)->mesh.get());

    // 20000 + 1000 + 1 different addresses mean that each entity has its own mesh. The equal count
    // in the asset store shows that no further mesh was added.
    EXPECT_EQ(meshes.size(), 21001u);
    EXPECT_EQ(registry.resource<Assets<Mesh>>().size(), 21001u);
    // One material shared by every box, not a copy each.
    EXPECT_GE(air.use_count(), 21001 + 1);
}

}  // namespace
}  // namespace trelvik::client
