/*
 * Checks when a snapshot of the box entities counts as changed and what it then hands on.
 * `refresh` compares the registry with what the snapshot stored last time, stores the new state
 * and returns whether the picture differs. `instances` takes no registry, so it works from that
 * stored state and needs a `refresh` before it. It turns materials into indices of the list passed
 * by the caller.
 */
#include "engine/box_snapshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace trelvik::client {
namespace {

class Snapshot : public ::testing::Test {
  protected:
    // Each box gets a mesh object of its own, a cube of edge 1, while the material is shared
    // through the reference passed in.
    Entity add_box(glm::vec3 at, const MaterialRef& material, Visibility visibility) {
        Transform transform;
        transform.translation = at;
        return registry.spawn_with(MeshHandle{std::make_shared<Mesh>(Mesh::cube(1))},
                                   MaterialHandle{material}, transform, visibility);
    }

    Registry registry;
    MaterialRef red = std::make_shared<Material>(Material{Color::srgb(1, 0, 0), nullptr});
    MaterialRef blue = std::make_shared<Material>(Material{Color::srgb(0, 0, 1), nullptr});
    BoxSnapshot snapshot;
};

TEST_F(Snapshot, ReportsOnlyChangesThatAlterThePicture) {
    const Entity shown = add_box({1, 2, 3}, red, Visibility::Visible);
    const Entity hidden = add_box({0, 0, 0}, red, Visibility::Hidden);
    registry.spawn_with(Transform{}, Camera3d{});  // no mesh: never part of the boxes
    // The snapshot starts empty, so the one visible box already makes the first call report a
    // change.
    EXPECT_TRUE(snapshot.refresh(registry));
    EXPECT_FALSE(snapshot.refresh(registry));

    // A hidden entity may move and change material without a rebuild.
    registry.get<Transform>(hidden)->translation = glm::vec3(5, 5, 5);
    registry.get<MaterialHandle>(hidden)->material = blue;
    EXPECT_FALSE(snapshot.refresh(registry));
    // Writing the same values again is no change either.
    registry.get<Transform>(shown)->translation = glm::vec3(1, 2, 3);
    EXPECT_FALSE(snapshot.refresh(registry));

    const struct {
        const char* label;
        // A plain function pointer, so the lambdas cannot capture anything; the entity and the new
        // material reach them as arguments.
        void (*change)(Registry&, Entity, const MaterialRef&);
    } changes[] = {
        {"move", [](Registry& w, Entity e,
                    const MaterialRef&) { w.get<Transform>(e)->translation.x += 1; }},
        {"scale", [](Registry& w, Entity e,
                     const MaterialRef&) { w.get<Transform>(e)->scale = glm::vec3(2); }},
        {"material", [](Registry& w, Entity e,
                        const MaterialRef& m) { w.get<MaterialHandle>(e)->material = m; }},
        {"hide", [](Registry& w, Entity e,
                    const MaterialRef&) { *w.get<Visibility>(e) = Visibility::Hidden; }},
        {"show", [](Registry& w, Entity e,
                    const MaterialRef&) { *w.get<Visibility>(e) = Visibility::Visible; }},
    };
    // The changes build on one another, so their order matters: "show" is a change only because
    // "hide" ran just before it.
    for (const auto& c : changes) {
        c.change(registry, shown, blue);
        EXPECT_TRUE(snapshot.refresh(registry)) << c.label;
        // The second call shows that the first one stored the new state and did not merely notice
        // it.
        EXPECT_FALSE(snapshot.refresh(registry)) << c.label;
    }
    // Showing the hidden entity counts.
    *registry.get<Visibility>(hidden) = Visibility::Visible;
    // The place and material written while the entity was hidden enter the picture only now.
    EXPECT_TRUE(snapshot.refresh(registry));
}

TEST_F(Snapshot, InstancesCarryTheMaterialSlotAndScaledSize) {
    const Entity a = add_box({1, 2, 3}, blue, Visibility::Visible);
    add_box({4, 5, 6}, red, Visibility::Hidden);
    add_box({7, 8, 9}, std::make_shared<Material>(), Visibility::Visible);  // not in the list
    // Only x is doubled, so the half size of the unit cube becomes 0.5 * 2 = 1 in x and stays 0.5
    // in y and z.
    registry.get<Transform>(a)->scale = glm::vec3(2, 1, 1);
    snapshot.refresh(registry);
    const std::vector<MaterialRef> materials = {red, blue};
    const std::vector<BoxInstance> boxes = snapshot.instances(materials);
    // Three boxes were spawned; the hidden one and the one whose material is missing from the list
    // drop out.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].translation, glm::vec3(1, 2, 3));
    EXPECT_EQ(boxes[0].half_size, glm::vec3(1, 0.5f, 0.5f));
    // Blue stands second in `materials`, hence index 1.
    EXPECT_EQ(boxes[0].material, 1u);
}

}  // namespace
}  // namespace trelvik::client
