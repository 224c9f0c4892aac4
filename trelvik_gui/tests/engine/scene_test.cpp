/*
 * Checks the engine's small helpers: aiming a transform, converting colours to linear light and
 * finding the assets folder. Transforms and colours are compared within a tolerance because they
 * pass through float arithmetic. The folder search runs against a real directory tree in the
 * system's temporary folder, which the test builds and removes.
 */
#include "engine/scene.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <glm/geometric.hpp>

#include "engine/assets.hpp"

namespace trelvik::client {
namespace {

void expect_near(glm::vec3 actual, glm::vec3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

TEST(Transform, LookAtPointsForwardAtTheTargetWithUpAsNearAsPossible) {
    const struct {
        glm::vec3 from;
        glm::vec3 target;
        glm::vec3 up;
    } cases[] = {
        {{0, -3.5f, 7}, {0, 0, 6}, {0, 0, 1}},
        {{0, 0, 10}, {0, 0, 0}, {0, 1, 0}},
        {{5, 5, 5}, {-1, 2, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        Transform transform = Transform::from_xyz(c.from.x, c.from.y, c.from.z);
        transform.look_at(c.target, c.up);
        expect_near(transform.forward(), glm::normalize(c.target - c.from));
        // A right angle to forward, together with a positive share of the requested up below,
        // leaves just one possible up direction.
        EXPECT_NEAR(glm::dot(transform.up(), transform.forward()), 0.0f, 1e-5f);
        EXPECT_GT(glm::dot(transform.up(), c.up), 0.0f);
        EXPECT_NEAR(glm::length(transform.rotation), 1.0f, 1e-5f);
    }

    // Looking straight along up still gives a usable rotation; looking at itself keeps it.
    Transform straight_down = Transform::from_xyz(0, 0, 10);
    // View direction and up are parallel here, so their cross product is zero and cannot supply a
    // sideways axis; `look_at` needs another one to avoid NaN.
    straight_down.look_at(glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    expect_near(straight_down.forward(), glm::vec3(0, 0, -1));
    Transform same = Transform::from_xyz(1, 1, 1);
    same.rotation = glm::angleAxis(0.5f, glm::vec3(0, 0, 1));
    const glm::quat before = same.rotation;
    // The direction to its own position has length zero and cannot be normalized, so the rotation
    // must stay exactly as it was.
    same.look_at(glm::vec3(1, 1, 1), glm::vec3(0, 0, 1));
    EXPECT_EQ(same.rotation, before);
}

TEST(Color, SrgbToLinear) {
    const glm::vec4 linear = Color::srgb(0.0f, 0.5f, 1.0f).to_linear();
    EXPECT_FLOAT_EQ(linear.r, 0.0f);
    // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214.
    EXPECT_NEAR(linear.g, 0.21404f, 1e-4f);
    EXPECT_FLOAT_EQ(linear.b, 1.0f);
    EXPECT_FLOAT_EQ(linear.a, 1.0f);
}

TEST(AssetFolder, NearestAssetsDirectoryUpward) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that overlap in time out of each other's tree.
    const fs::path root =
        fs::temp_directory_path() / ("assets-search-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "b" / "c");
    // This holds only while no folder above the temporary one contains an `assets` directory,
    // since the search climbs past `root`.
    EXPECT_EQ(find_assets_upward(root / "a" / "b" / "c"), std::nullopt);
    fs::create_directories(root / "assets");
    fs::create_directories(root / "a" / "assets");
    // The plain file lies nearer to the start than a/assets and must be passed over. The unnamed
    // stream closes at the end of the statement, so the file is complete before the search.
    std::ofstream(root / "a" / "b" / "assets") << "a file, not a folder";
    EXPECT_EQ(find_assets_upward(root / "a" / "b" / "c"), root / "a" / "assets");
    // The starting folder itself is searched before its parents.
    EXPECT_EQ(find_assets_upward(root), root / "assets");
    fs::remove_all(root);
}

}  // namespace
}  // namespace trelvik::client
