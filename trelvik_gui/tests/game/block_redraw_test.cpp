/*
 * Tests the redraw that moves a fixed pool of display entities onto the nearest terrain blocks in
 * view. Once a timer period has passed, choose_redraw compares the player's pose with the last
 * drawn one and decides between doing nothing, drawing the list at hand again, and copying the
 * shared list first. The list is then culled to a triangle and a height band and laid onto the
 * pool in order. The list, its changed flag and the published pose sit behind one lock, which the
 * tests use to play the terrain side.
 */
#include "game/block_redraw.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/scene.hpp"
#include "engine/time.hpp"
#include "scene_fixture.hpp"

namespace trelvik::client {
namespace {

using std::chrono::milliseconds;

// Blocks that all lie inside the view triangle of a player at the origin facing +y, nearest
// first: columns with |x| <= y / 2 for y from 1 up, `levels` heights each.
std::vector<VisibleBlock> blocks_ahead(std::size_t count, std::uint32_t id, std::int32_t levels = 5,
                                       std::int32_t z_offset = 0) {
    std::vector<VisibleBlock> blocks;
    // Integer division sets the row width: y = 1 gives only x = 0, y = 2 gives -1 to 1. With five
    // levels the first five blocks stand at (0, 1) and the next fifteen in row 2. Only `count`
    // ends this loop, so `levels` must be at least 1.
    for (std::int32_t y = 1; blocks.size() < count; ++y) {
        for (std::int32_t x = -y / 2; x <= y / 2 && blocks.size() < count; ++x) {
            for (std::int32_t z = 0; z < levels && blocks.size() < count; ++z) {
                blocks.push_back(VisibleBlock{x, y, z + z_offset, id});
            }
        }
    }
    return blocks;
}

class Redraw : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_client_registry(registry);
        // The origin facing +y is the pose for which blocks_ahead lays out its blocks.
        registry.resource<Game>().player_pose = Pose{0, 0, 0, 0};
        // Tests address the pool by index, so it has to list the entities in the order in which
        // the redraw fills them: the DisplayBlock store first, then the RecentDisplayBlock store.
        pool.assign(registry.store<DisplayBlock>().entities().begin(),
                    registry.store<DisplayBlock>().entities().end());
        pool.insert(pool.end(), registry.store<RecentDisplayBlock>().entities().begin(),
                    registry.store<RecentDisplayBlock>().entities().end());
    }

    Game& game() { return registry.resource<Game>(); }

    void set_terrain(std::vector<VisibleBlock> visible, bool changed) {
        // One lock covers both writes, so a reader cannot see the new list with the old flag. It
        // is released when the function returns.
        auto state = game().terrain_state->lock();
        state->visible_blocks = std::move(visible);
        state->changed = changed;
    }
    // The lock is a temporary and is gone at the end of the statement, so a following frame can
    // take it again.
    bool terrain_changed() { return game().terrain_state->lock()->changed; }
    Pose published_pose() { return game().terrain_state->lock()->player_pose; }

    // One frame of the given length.
    void frame(std::chrono::nanoseconds step) {
        // The clock moves first because the redraw's timer reads the step from the Time resource.
        registry.resource<Time>().advance(step);
        display_block_updates(registry);
    }

    // Whether pooled entity k shows the block (place, material of its id, visible).
    bool shows(std::size_t k, const VisibleBlock& block) {
        const Entity entity = pool[k];
        // Exact comparison works because small whole coordinates convert to float without
        // rounding. The id indexes the material list directly, so this helper suits only ids that
        // the list contains.
        return registry.get<Transform>(entity)->translation ==
                   glm::vec3(static_cast<float>(block.x), static_cast<float>(block.y),
                             static_cast<float>(block.z)) &&
               registry.get<MaterialHandle>(entity)->material == game().materials[block.id] &&
               *registry.get<Visibility>(entity) == Visibility::Visible;
    }
    // The state of a pool entity that no redraw has placed yet. It is visible even then, so the
    // tests recognise it by its place far below and the material of id 0.
    bool parked(std::size_t k) {
        const Entity entity = pool[k];
        return registry.get<Transform>(entity)->translation == glm::vec3(0, 0, -1000) &&
               registry.get<MaterialHandle>(entity)->material == game().materials[0] &&
               *registry.get<Visibility>(entity) == Visibility::Visible;
    }

    Registry registry;
    std::vector<Entity> pool;  // the redraw's pool order
};

TEST(RedrawDecision, ThresholdsAreStrict) {
    // Angle 0 at the last redraw, so that a turn of 0.2 is exactly 0.2 in float arithmetic.
    const Pose last{100, 200, 30, 0.0f};
    const struct {
        const char* label;
        bool changed;
        bool empty;
        Pose now;
        RedrawChoice expected;
    } cases[] = {
        {"still", false, false, last, RedrawChoice::Skip},
        {"x by 10", false, false, {110, 200, 30, 0}, RedrawChoice::Skip},
        {"x by 10.5", false, false, {110.5f, 200, 30, 0}, RedrawChoice::RefreshAndRedraw},
        {"y by -10", false, false, {100, 190, 30, 0}, RedrawChoice::Skip},
        {"y by -10.5", false, false, {100, 189.5f, 30, 0}, RedrawChoice::RefreshAndRedraw},
        {"z by 10", false, false, {100, 200, 40, 0}, RedrawChoice::Skip},
        {"z by 10.5", false, false, {100, 200, 40.5f, 0}, RedrawChoice::RefreshAndRedraw},
        {"turn 0.2", false, false, {100, 200, 30, 0.2f}, RedrawChoice::Skip},
        {"turn -0.2", false, false, {100, 200, 30, -0.2f}, RedrawChoice::Skip},
        {"turn 0.25", false, false, {100, 200, 30, 0.25f}, RedrawChoice::Redraw},
        {"turn -0.25", false, false, {100, 200, 30, -0.25f}, RedrawChoice::Redraw},
        {"turn and move", false, false, {111, 200, 30, 0.25f}, RedrawChoice::RefreshAndRedraw},
        {"terrain changed", true, false, last, RedrawChoice::RefreshAndRedraw},
        {"nothing drawn", false, true, last, RedrawChoice::RefreshAndRedraw},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_redraw(c.changed, c.empty, c.now, last), c.expected) << c.label;
    }
}

TEST(ViewCull, TriangleForAPlayerAtTheOriginFacingPlusY) {
    const ViewTriangle view = view_triangle(Pose{0, 0, 0, 0});
    // Corner a lies 10 units behind the player, which puts the player's own column inside the
    // triangle instead of on its tip.
    EXPECT_EQ(view.a, (Point{0, -10}));
    EXPECT_EQ(view.b, (Point{-143, 139}));
    EXPECT_EQ(view.c, (Point{143, 139}));
    // The triangle is built from the integer position, so a fraction of a unit changes nothing.
    const ViewTriangle nudged = view_triangle(Pose{0.9f, -0.9f, 0, 0});
    // Both 0.9 and -0.9 become 0 when cut towards zero. Rounding down would turn -0.9 into -1 and
    // shift the triangle.
    EXPECT_EQ(nudged.a, view.a);
    EXPECT_EQ(nudged.b, view.b);
}

// The permitted height difference grows with the Manhattan distance |x| + |y|: it must stay below
// 20 in the player's own column and below 40 at distance 40. The block at (-20, 20) shows the
// measure, as its straight-line distance is only about 28.
TEST(ViewCull, KeepsBlocksInsideTheTriangleAndTheHeightBand) {
    // Points on an edge or corner count as outside. At y = 20 the triangle reaches 143 * 30 / 149,
    // about 28.8 units, to either side, so x = -20 is kept and x = -60 is not.
    const struct {
        const char* label;
        VisibleBlock block;
        bool kept;
    } cases[] = {
        {"own column", {0, 0, 0, 2}, true},
        {"own column 19 below", {0, 0, -19, 2}, true},
        {"own column 20 below", {0, 0, -20, 2}, false},
        {"own column 19 above", {0, 0, 19, 2}, true},
        {"own column 20 above", {0, 0, 20, 2}, false},
        {"40 ahead 39 above", {0, 40, 39, 2}, true},
        {"40 ahead 40 above", {0, 40, 40, 2}, false},
        {"manhattan 40 39 below", {-20, 20, -39, 2}, true},
        {"manhattan 40 40 below", {-20, 20, -40, 2}, false},
        {"beyond the far edge", {0, 150, 0, 2}, false},
        {"on the far edge", {0, 139, 0, 2}, false},
        {"just inside the far edge", {0, 138, 0, 2}, true},
        {"behind the back corner", {0, -11, 0, 2}, false},
        {"on the back corner", {0, -10, 0, 2}, false},
        {"off to the side", {-60, 20, 0, 2}, false},
    };
    std::vector<VisibleBlock> all;
    for (const auto& c : cases) {
        const VisibleBlock one[] = {c.block};
        // The fractions are cut off, so this pose must cull like the origin. Rounding z = 0.6 up
        // to 1 would let in the block 20 above.
        EXPECT_EQ(cull_to_view(one, Pose{0.4f, 0.4f, 0.6f, 0}).size(), c.kept ? 1u : 0u) << c.label;
        all.push_back(c.block);
    }
    // Kept blocks keep their order.
    const std::vector<VisibleBlock> kept = cull_to_view(all, Pose{0, 0, 0, 0});
    // Order matters because the pool is filled from the front, and the nearest blocks have to come
    // first when places run out.
    std::vector<VisibleBlock> expected;
    for (const auto& c : cases) {
        if (c.kept) expected.push_back(c.block);
    }
    EXPECT_EQ(kept, expected);
}

// The cull answers most points without the general polygon test; it must agree with that test
// everywhere: on edges and corners, for degenerate triangles, far away and across the wrap-around.
TEST(ViewCull, AgreesWithThePointInTriangleTest) {
    // A fixed seed repeats the same points on every run, so a mismatch can be reproduced.
    std::mt19937 random(20240611);
    const auto coordinate = [&](std::int32_t centre, std::int32_t spread) {
        // The offset is drawn in 64 bits and added as unsigned, because signed overflow would be
        // undefined. With centre -2147483647 an offset of -5 wraps round to 2147483644.
        std::uniform_int_distribution<std::int64_t> offset(-spread, spread);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(centre) +
                                         static_cast<std::uint32_t>(offset(random)));
    };
    const struct {
        std::int32_t centre;
        std::int32_t triangle_spread;
        std::int32_t point_spread;
    } regimes[] = {
        {0, 8, 12},                            // tiny triangles: many points on edges and corners
        {0, 300, 400},                         // the size of the view triangle
        {-2147483647, 300, 400},               // across the wrap-around
        {1000000, 300, 40000},                 // points far beyond the shortcut's reach
        {0, 1 << 20, 1 << 20},                 // triangles too large for the shortcut
        {2147483000, 2147483647, 2147483647},  // anything at all
    };
    int checked = 0;
    for (const auto& regime : regimes) {
        for (int i = 0; i < 4000; ++i) {
            const auto point = [&](std::int32_t spread) {
                return Point{coordinate(regime.centre, spread), coordinate(regime.centre, spread)};
            };
            ViewTriangle view{point(regime.triangle_spread), point(regime.triangle_spread),
                              point(regime.triangle_spread)};
            // Every tenth triangle collapses into a line segment, a shape that random corners
            // would hardly ever produce.
            if (i % 10 == 0) view.c = view.b;  // degenerate
            for (int j = 0; j < 8; ++j) {
                Point p = point(regime.point_spread);
                // The first two points are chosen, not drawn: corner a itself, and a point level
                // with a whose x is halfway to b. Halving before adding keeps that sum within 32
                // bits.
                if (j == 0) p = view.a;
                if (j == 1) p = Point{(view.a.x / 2) + (view.b.x / 2), view.a.y};
                // The general test serves as the reference. An assertion stops at the first
                // mismatch and prints the triangle and point instead of flooding the log.
                ASSERT_EQ(inside_view(view, p), point_in_triangle(view.a, view.b, view.c, p))
                    << view.a.x << "," << view.a.y << " " << view.b.x << "," << view.b.y << " "
                    << view.c.x << "," << view.c.y << " point " << p.x << "," << p.y;
                ++checked;
            }
        }
    }
    // Guards against a loop that silently does less work than intended; the product is 192000
    // comparisons.
    EXPECT_EQ(checked, 6 * 4000 * 8);
}

TEST(ViewCull, FarCoordinatesWrapInsteadOfTrapping) {
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const VisibleBlock far[] = {{2147483647, -2147483647 - 1, 2147483647, 1},
                                {-2147483647 - 1, 2147483647, -2147483647 - 1, 1}};
    // 3e9 lies outside the 32-bit range, where a plain cast from float to int is undefined, and
    // 2147483520 is the largest float below 2^31. The results are dropped, since the test asks
    // only that the calls complete.
    for (const Pose pose : {Pose{3e9f, -3e9f, 3e9f, 1.0f}, Pose{0, 0, 0, 0},
                            Pose{2147483520.0f, 2147483520.0f, 0, -2.0f}}) {
        (void)cull_to_view(far, pose);
    }
}

TEST_F(Redraw, TimerRedrawsOncePerFrameAndCarriesTheRemainder) {
    // With a period of 100 ms, 50 + 300 = 350 ms completes three periods and leaves 50 ms over.
    set_terrain(blocks_ahead(10, 2), true);
    frame(milliseconds(50));
    EXPECT_TRUE(terrain_changed());  // no period completed yet
    frame(milliseconds(300));        // completes the first period and spans two more
    EXPECT_FALSE(terrain_changed());

    // Dropping the remainder would leave 40 + 20 = 60 ms and no redraw at the end. Saving up the
    // two extra periods would make the 40 ms frame redraw at once. Only carrying 50 ms gives 90
    // and then 110.
    set_terrain(blocks_ahead(10, 3), true);
    frame(milliseconds(40));  // 50 ms carried over + 40 ms: still short of a period
    EXPECT_TRUE(terrain_changed());
    frame(milliseconds(20));
    EXPECT_FALSE(terrain_changed());
    EXPECT_TRUE(shows(0, VisibleBlock{0, 1, 0, 3}));
}

TEST_F(Redraw, FirstRedrawCopiesCullsPlacesAndPublishesThePose) {
    const std::vector<VisibleBlock> blocks = blocks_ahead(100, 7);
    set_terrain(blocks, true);
    // The fractions make sure that the stored and published poses are the player's exact one, not
    // the whole-number position used for culling.
    game().player_pose = Pose{0.5f, 0.25f, 0.5f, 0.1f};
    frame(milliseconds(100));

    // The complete copy is kept, not just the blocks in view, so that a later turn can cull it
    // afresh.
    EXPECT_EQ(game().drawn_blocks, blocks);
    EXPECT_FALSE(terrain_changed());
    EXPECT_EQ(game().last_drawn_pose, (Pose{0.5f, 0.25f, 0.5f, 0.1f}));
    EXPECT_EQ(published_pose(), (Pose{0.5f, 0.25f, 0.5f, 0.1f}));
    const std::vector<VisibleBlock> kept = cull_to_view(blocks, game().player_pose);
    // Without this check an empty result would let the next loop pass without testing anything.
    ASSERT_FALSE(kept.empty());
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(shows(k, kept[k])) << k;
    // The redraw touches only as many entities as there are kept blocks; the rest stay as they
    // were set up.
    for (std::size_t k = kept.size(); k < pool.size(); ++k)
        ASSERT_TRUE(parked(k)) << k;
}

TEST_F(Redraw, SmallMovesOnlyReadTheFlag) {
    set_terrain(blocks_ahead(50, 2), true);
    frame(milliseconds(100));
    // Saved for comparison: a skipped redraw must leave both the stored and the published pose at
    // this value.
    const Pose drawn_at = game().last_drawn_pose;

    // New terrain waits behind a clear flag; the player moves exactly 10 and turns exactly 0.2.
    set_terrain(blocks_ahead(50, 4), false);
    game().player_pose = Pose{10, 0, 0, 0.2f};
    frame(milliseconds(100));
    // The new list uses id 4 while the drawn one has id 2, so an unwanted copy would show up here.
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(50, 2));
    EXPECT_EQ(game().last_drawn_pose, drawn_at);
    // The terrain side learns of a new pose only through a redraw, so it still sees the old one.
    EXPECT_EQ(published_pose(), drawn_at);
    EXPECT_TRUE(shows(0, VisibleBlock{0, 1, 0, 2}));

    // 10.5 units is a refresh: the new list is copied although the flag is clear.
    game().player_pose = Pose{10.5f, 0, 0, 0.2f};
    // Distance is measured from the last drawn pose. The player moved only 0.5 since the frame
    // before, yet 10.5 in total passes the limit.
    frame(milliseconds(100));
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(50, 4));
    EXPECT_EQ(published_pose(), game().player_pose);
}

TEST_F(Redraw, TurnRedrawsTheOldListWithoutCopying) {
    set_terrain(blocks_ahead(50, 2), true);
    frame(milliseconds(100));
    // A different list is waiting with its flag clear, so the comparison below can tell a redraw
    // from a copy.
    set_terrain(blocks_ahead(50, 4), false);
    game().player_pose = Pose{0, 0, 0, 0.25f};
    frame(milliseconds(100));
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(50, 2));
    // The pose is stored and published after a plain turn too; otherwise the same turn would
    // trigger a redraw in each later period.
    EXPECT_EQ(game().last_drawn_pose.angle, 0.25f);
    EXPECT_EQ(published_pose().angle, 0.25f);
}

TEST_F(Redraw, EmptyCopyKeepsWhatIsDrawn) {
    const std::vector<VisibleBlock> blocks = blocks_ahead(30, 5);
    set_terrain(blocks, true);
    frame(milliseconds(100));
    // An empty list can arrive with the flag set. It counts as taken, so the flag is cleared, but
    // it does not replace the drawn blocks.
    set_terrain({}, true);
    frame(milliseconds(100));
    EXPECT_EQ(game().drawn_blocks, blocks);
    EXPECT_FALSE(terrain_changed());
    EXPECT_TRUE(shows(0, blocks[0]));
}

TEST_F(Redraw, BusyLockPostponesTheCopy) {
    set_terrain(blocks_ahead(20, 2), true);
    // Starting from a different list makes it visible whether the failed attempt wrote anything.
    game().drawn_blocks = blocks_ahead(20, 3);
    // `held` tells the test that the other thread has the lock, and `done` keeps it there until
    // the attempt is over. Without them the outcome would depend on thread timing.
    std::latch held(1);
    std::latch done(1);
    std::jthread holder([&] {
        auto lock = game().terrain_state->lock();
        held.count_down();
        done.wait();
    });
    held.wait();
    // The copy only tries the lock. Waiting for it would hang, because the holder lets go only
    // after `done` is counted down below. These checks must not return early either, as the
    // thread's destructor would then join a holder that waits forever.
    EXPECT_FALSE(refresh_drawn_blocks(game()));
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(20, 3));
    done.count_down();
    holder.join();
    EXPECT_TRUE(terrain_changed());  // left set, so a later period copies

    frame(milliseconds(100));
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(20, 2));
    EXPECT_FALSE(terrain_changed());
}

TEST_F(Redraw, FailedLockHolderStopsTheRedraw) {
    game().drawn_blocks = blocks_ahead(20, 3);
    try {
        // The exception destroys this guard while the stack unwinds, and that marks the lock as
        // failed for later users.
        auto lock = game().terrain_state->lock();
        throw std::runtime_error("network step failed");
    } catch (const std::runtime_error&) {
    }
    // The copy treats the failed lock as busy; the waiting lock reports it.
    EXPECT_FALSE(refresh_drawn_blocks(game()));
    EXPECT_EQ(game().drawn_blocks, blocks_ahead(20, 3));
    // The error leaves the frame as an exception instead of being swallowed, so the caller learns
    // that the terrain side has broken down.
    EXPECT_THROW(frame(milliseconds(100)), LockPoisoned);
}

TEST_F(Redraw, MoreBlocksThanPoolPlacesDrawsTheNearest) {
    const std::vector<VisibleBlock> blocks = blocks_ahead(25000, 6);
    // Nothing may be culled here, or pool place k would no longer match blocks[k]. At five levels
    // 25000 blocks fill 5000 columns, which end in row y = 100, well before the far edge at 139.
    ASSERT_EQ(cull_to_view(blocks, Pose{}).size(), blocks.size());
    set_terrain(blocks, true);
    frame(milliseconds(100));
    // With 21000 places for 25000 blocks, the last 4000 in the list go undrawn.
    ASSERT_EQ(pool.size(), 21000u);
    for (std::size_t k = 0; k < pool.size(); ++k)
        ASSERT_TRUE(shows(k, blocks[k])) << k;
    // The surplus must not spill over onto the player's own display entity, which keeps its place
    // and stays hidden.
    const Entity player = registry.store<DisplayPlayer>().entities()[0];
    EXPECT_EQ(registry.get<Transform>(player)->translation, glm::vec3(0));
    EXPECT_EQ(*registry.get<Visibility>(player), Visibility::Hidden);
}

TEST_F(Redraw, ShrinkingListLeavesTheRestOfThePoolInPlace) {
    const std::vector<VisibleBlock> first = blocks_ahead(5000, 2);
    set_terrain(first, true);
    frame(milliseconds(100));
    // The second list sits one level higher and has another id, so both place and material tell
    // which list an entity shows.
    const std::vector<VisibleBlock> second = blocks_ahead(3000, 9, 5, 1);
    set_terrain(second, true);
    frame(milliseconds(100));
    for (std::size_t k = 0; k < 3000; ++k)
        ASSERT_TRUE(shows(k, second[k])) << k;
    // Places 3000 to 4999 are not parked again after the shorter redraw; they go on showing the
    // first list.
    for (std::size_t k = 3000; k < 5000; ++k)
        ASSERT_TRUE(shows(k, first[k])) << k;
    for (std::size_t k = 5000; k < pool.size(); ++k)
        ASSERT_TRUE(parked(k)) << k;
}

TEST_F(Redraw, AirHidesAndUnknownIdsBorrowTheMaterialOfIdZero) {
    // Id 11 has an entry of its own in the material list, while 12 and 4000000000 fall back to
    // entry 0. The large id would turn negative if it were handled as a signed 32-bit number.
    const std::vector<VisibleBlock> blocks = {
        {0, 1, 0, 0}, {0, 2, 0, 11}, {0, 3, 0, 12}, {0, 4, 0, 4000000000u}};
    set_terrain(blocks, true);
    frame(milliseconds(100));
    // Air still uses up a place in the pool: the entity is moved to the block's position and then
    // hidden, so the blocks after it keep their indices.
    EXPECT_EQ(*registry.get<Visibility>(pool[0]), Visibility::Hidden);
    EXPECT_EQ(registry.get<Transform>(pool[0])->translation, glm::vec3(0, 1, 0));
    EXPECT_TRUE(shows(1, blocks[1]));
    // Checked by hand because `shows` would index the material list with these ids. The block at
    // pool place k stands at y = k + 1.
    for (std::size_t k : {2u, 3u}) {
        EXPECT_EQ(*registry.get<Visibility>(pool[k]), Visibility::Visible);
        EXPECT_EQ(registry.get<MaterialHandle>(pool[k])->material, game().materials[0]);
        EXPECT_EQ(registry.get<Transform>(pool[k])->translation,
                  glm::vec3(0, static_cast<float>(k + 1), 0));
    }
}

}  // namespace
}  // namespace trelvik::client
