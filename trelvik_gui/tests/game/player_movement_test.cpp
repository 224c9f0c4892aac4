/*
 * Checks how held keys and frame time become the player's pose, and how the camera and the player
 * object follow that pose. moved_pose is tested directly against tables of start and end poses;
 * move_player, camera_focus and move_player_object run on a Registry. The pose in the Game
 * resource links those three: move_player writes it, and the other two turn it into a Transform.
 * Angle 0 heads along +y and pi/2 along +x. The expected values fix a speed of 2 units and a turn
 * of 1 radian per second.
 */
#include "game/player_movement.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>

#include "engine/scene.hpp"
#include "engine/time.hpp"
#include "scene_fixture.hpp"

namespace trelvik::client {
namespace {

// Presses all the given keys at once, so a table row can name a combination; an empty list gives a
// keyboard with nothing held.
Keyboard holding(std::initializer_list<Key> keys) {
    Keyboard keyboard;
    for (Key key : keys)
        keyboard.press(key);
    return keyboard;
}

// The tolerance absorbs float rounding from sines and wrapped angles. The angle is compared as a
// plain number, so pi and -pi count as different here.
void expect_pose_near(const Pose& actual, const Pose& expected, const std::string& label) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << label;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << label;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << label;
    EXPECT_NEAR(actual.angle, expected.angle, 1e-5f) << label;
}

TEST(MovePlayer, OneFrameOfEachKeyCombination) {
    const float half_pi = kPi / 2;
    const struct {
        const char* label;
        Pose start;
        // The array behind each list lives as long as cases, because the table is
        // brace-initialised in place. A row copied out to outlive the table would be left with a
        // dangling list.
        std::initializer_list<Key> keys;
        float dt;
        // For example, "right past pi wraps" turns 3.1 by 0.1 s at 1 rad/s to 3.2, which is above
        // pi, so a full turn comes off and leaves about -3.083.
        Pose expected;
    } cases[] = {
        {"no key", {1, 2, 3, 0.5f}, {}, 0.5f, {1, 2, 3, 0.5f}},
        {"no key keeps pi", {0, 0, 0, kPi}, {}, 0.5f, {0, 0, 0, kPi}},
        {"up at 0", {0, 0, 5, 0}, {Key::Up}, 1.0f, {0, 2, 5, 0}},
        {"up at pi/2", {0, 0, 5, half_pi}, {Key::Up}, 1.0f, {2, 0, 5, half_pi}},
        {"down at 0", {0, 0, 5, 0}, {Key::Down}, 0.5f, {0, -1, 5, 0}},
        {"up and down cancel", {3, 4, 5, 1}, {Key::Up, Key::Down}, 0.25f, {3, 4, 5, 1}},
        {"left", {0, 0, 0, 0}, {Key::Left}, 1.0f, {0, 0, 0, -1}},
        {"right", {0, 0, 0, 0}, {Key::Right}, 0.5f, {0, 0, 0, 0.5f}},
        {"space", {0, 0, 5, 0}, {Key::Space}, 0.5f, {0, 0, 6, 0}},
        {"left shift", {0, 0, 5, 0}, {Key::LeftShift}, 0.5f, {0, 0, 4, 0}},
        {"right shift", {0, 0, 5, 0}, {Key::RightShift}, 0.5f, {0, 0, 4, 0}},
        {"both shifts count once",
         {0, 0, 5, 0},
         {Key::LeftShift, Key::RightShift},
         0.5f,
         {0, 0, 4, 0}},
        {"space and shift cancel", {0, 0, 5, 0}, {Key::Space, Key::LeftShift}, 0.5f, {0, 0, 5, 0}},
        // The move uses the angle from before this frame's turn.
        {"up and left", {0, 0, 0, 0}, {Key::Up, Key::Left}, 0.5f, {0, 1, 0, -0.5f}},
        {"right past pi wraps", {0, 0, 0, 3.1f}, {Key::Right}, 0.1f, {0, 0, 0, 3.2f - kTau}},
        {"left past -pi wraps", {0, 0, 0, -3.1f}, {Key::Left}, 0.1f, {0, 0, 0, kTau - 3.2f}},
    };
    for (const auto& c : cases) {
        expect_pose_near(moved_pose(c.start, holding(c.keys), c.dt), c.expected, c.label);
    }
}

TEST(MovePlayer, AngleStaysWithinPlusMinusPiWhileTurning) {
    Pose pose;
    const Keyboard right = holding({Key::Right});
    float lowest = 0;
    // 400 steps of 1/60 rad make about 6.67 rad, more than a full turn, so the angle must cross
    // pi. It does so on step 189: 3.15 - 6.283 is about -3.133. A step is about 0.0167 rad, so the
    // first angle past the wrap lies within the 0.02 margin checked below.
    for (int frame = 0; frame < 400; ++frame) {
        pose = moved_pose(pose, right, 1.0f / 60.0f);
        EXPECT_LE(pose.angle, kPi);
        EXPECT_GE(pose.angle, -kPi);
        lowest = std::min(lowest, pose.angle);
    }
    // Passing pi lands just above -pi.
    EXPECT_LT(lowest, -kPi + 0.02f);
}

TEST(MovePlayer, SystemReadsKeysAndFrameTime) {
    Registry registry;
    registry.insert_resource(Game{});
    registry.insert_resource(holding({Key::Up}));
    Time time;
    // At 2 units per second, 250 ms gives the 0.5 in y expected below. The clock is advanced
    // before it goes into the registry, so move_player finds this step as its frame time.
    time.advance(std::chrono::milliseconds(250));
    registry.insert_resource(time);
    registry.resource<Game>().player_pose = Pose{0, 0, 5, 0};
    move_player(registry);
    expect_pose_near(registry.resource<Game>().player_pose, Pose{0, 0.5f, 5, 0}, "quarter second");
}

class FollowingSystems : public ::testing::Test {
  protected:
    void SetUp() override { testing::make_client_registry(registry); }

    Transform& camera() {
        // Setup creates a single camera, so index 0 is the one. The dereference relies on SetUp
        // having run.
        return *registry.get<Transform>(registry.store<Camera3d>().entities()[0]);
    }
    Transform& player_object() {
        return *registry.get<Transform>(registry.store<DisplayPlayer>().entities()[0]);
    }

    Registry registry;
};

TEST_F(FollowingSystems, CameraSitsBehindAndAboveLookingAtThePlayer) {
    const struct {
        Pose pose;
        // The camera belongs 3.5 units behind the heading and 2 above the pose. At pi/2 the
        // heading is +x, so x is 4 - 3.5 = 0.5, y stays 6 and z is 5 + 2 = 7.
        glm::vec3 place;
    } cases[] = {
        {{4, 6, 5, 0}, {4, 2.5f, 7}},
        {{4, 6, 5, kPi / 2}, {0.5f, 6, 7}},
        {{0, 0, -3, kPi}, {0, 3.5f, -1}},
    };
    for (const auto& c : cases) {
        registry.resource<Game>().player_pose = c.pose;
        // An earlier scale must not survive: camera_focus has to bring it back to 1.
        camera().scale = glm::vec3(3);
        camera_focus(registry);
        const Transform& placed = camera();
        EXPECT_NEAR(placed.translation.x, c.place.x, 1e-5f);
        EXPECT_NEAR(placed.translation.y, c.place.y, 1e-5f);
        EXPECT_NEAR(placed.translation.z, c.place.z, 1e-5f);
        EXPECT_EQ(placed.scale, glm::vec3(1));
        // It looks at the point one unit above the player, with +z as near to up as it can be.
        const glm::vec3 target(c.pose.x, c.pose.y, c.pose.z + 1);
        const glm::vec3 wanted = glm::normalize(target - placed.translation);
        const glm::vec3 forward = placed.forward();
        EXPECT_NEAR(forward.x, wanted.x, 1e-5f);
        EXPECT_NEAR(forward.y, wanted.y, 1e-5f);
        EXPECT_NEAR(forward.z, wanted.z, 1e-5f);
        // The camera is 2 above the pose and its target 1 above, so the view drops 1 unit over
        // 3.5. That tilt leaves up.z at 3.5 / sqrt(13.25), about 0.96.
        EXPECT_GT(placed.up().z, 0.9f);
        EXPECT_NEAR(glm::dot(placed.up(), forward), 0.0f, 1e-5f);
    }
    // At angle 0 the view points toward +y and slightly down.
    registry.resource<Game>().player_pose = Pose{0, 0, 0, 0};
    camera_focus(registry);
    EXPECT_GT(camera().forward().y, 0.9f);
    EXPECT_LT(camera().forward().z, 0.0f);
}

TEST_F(FollowingSystems, PlayerObjectTakesThePoseAndFacesTheHeading) {
    // Unlike the camera, the player object keeps its scale, so this value must still be there
    // after every move.
    player_object().scale = glm::vec3(2);
    for (const float angle : {0.0f, 0.7f, -2.5f, kPi}) {
        registry.resource<Game>().player_pose = Pose{1, -2, 3, angle};
        move_player_object(registry);
        const Transform& placed = player_object();
        EXPECT_EQ(placed.translation, glm::vec3(1, -2, 3));
        // glm::quat takes w first, so this is a turn by -angle about z. Headings grow clockwise
        // from +y while positive turns about z go counterclockwise, hence the minus sign.
        EXPECT_EQ(placed.rotation, glm::quat(std::cos(-angle / 2), 0, 0, std::sin(-angle / 2)));
        const glm::vec3 local_y = placed.rotation * glm::vec3(0, 1, 0);
        EXPECT_NEAR(local_y.x, std::sin(angle), 1e-5f) << angle;
        EXPECT_NEAR(local_y.y, std::cos(angle), 1e-5f) << angle;
        EXPECT_EQ(placed.scale, glm::vec3(2));
    }
    // Moving the object never makes it visible.
    EXPECT_EQ(*registry.get<Visibility>(registry.store<DisplayPlayer>().entities()[0]),
              Visibility::Hidden);
}

}  // namespace
}  // namespace trelvik::client
