/*
 * Checks the growing rule, which proposes at most one new trunk cell above a run and then makes up
 * to four attempts to place a leaf. An attempt draws x, y and z from a window around the trunk,
 * and a delay only if the cell found is air. The scripted cases fix this order of draws, since a
 * swapped or extra draw would change every later result. Other cases push the windows to the ends
 * of the 32-bit range, and the last two use the thread generator to check bounds only.
 */
#include <gtest/gtest.h>

#include "behaviour_fixture.hpp"
#include "block/behaviours.hpp"

namespace trelvik {
namespace {

using namespace trelvik::testing;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::IsEmpty;

constexpr std::uint32_t kTrunk = 9;
constexpr std::uint32_t kLeaf = 10;

// A trunk of block 9 on the floor at (0, 0) from z = 0 to `top`, with `above` on top of it and
// air from there up.
World trunk_world(std::int32_t top, Block above = kAir) {
    // Both top + 1 and top + 2 must fit in 32 bits, so top may be at most kMax - 2.
    return world_of({{0, 0,
                      column({{kMin, block(1)},
                              {0, block(kTrunk)},
                              {top + 1, std::move(above)},
                              {top + 2, kAir}})}});
}

TEST(GrowingUpdates, GrowsIntoAirOrALeafAsAFreshTrunkBlock) {
    struct Case {
        const char* name;
        Block above;
        bool grows;
    };
    // A leaf gives way to the trunk whatever its effects, while another block stops growth. The
    // leaf attempts go on in either case.
    const Case cases[] = {
        {"air above", kAir, true},
        {"leaf above", block(kLeaf), true},
        {"leaf with effects above", block(kLeaf, {{1}}), true},
        {"other block above", block(3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = world_of({{0, 0,
                                 column({{kMin, block(1)},
                                         {0, block(kTrunk)},
                                         {1, c.above},
                                         {2, block(3)},
                                         {4, kAir}})}});
        absl::MockingBitGen gen;
        forbid_unscripted_draws(gen);
        // From here on the expectations must be met in the order written, so the trunk delay has
        // to be drawn before the first leaf coordinate.
        InSequence order;
        if (c.grows) expect_delay(gen, 30, 60, 44);
        // leaf_range 0, max_height 4: Z is 2..4 in the trunk's column. Every attempt but the last
        // meets block 3; the last finds air at z = 4.
        for (std::int32_t z : {2, 3, 2, 4}) {
            // Coordinates are drawn even when the window holds a single value, as with 0..0 here.
            expect_coordinate(gen, 0, 0, 0);
            expect_coordinate(gen, 0, 0, 0);
            expect_coordinate(gen, 2, 4, z);
        }
        expect_delay(gen, 10, 60, 12);

        const auto proposals =
            growing_updates(world, 0, 0, run_of(block(kTrunk, {{1}}), 0, 0), 4, 0, kLeaf, gen);
        // The leaf and the trunk cell are fresh blocks; effect 1 of the run shows up in neither.
        const BlockUpdate leaf = BlockUpdate::cell(0, 0, 4, 12, block(kLeaf));
        if (c.grows) {
            EXPECT_THAT(proposals,
                        ElementsAre(BlockUpdate::cell(0, 0, 1, 44, block(kTrunk)), leaf));
        } else {
            EXPECT_THAT(proposals, ElementsAre(leaf));
        }
    }
}

// The run covers 0..5, so end - start is 5 and has reached the limit of 5: no growth, although z =
// 6 is air. The Z window still counts from the start of the run, 0 + 5 / 2 = 2 up to 0 + 5 + 2 =
// 7.
TEST(GrowingUpdates, StopsAtTheHeightLimitButKeepsTryingLeaves) {
    World world = trunk_world(5);
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    InSequence order;
    for (int i = 0; i < 4; ++i) {  // every attempt lands in the trunk
        expect_coordinate(gen, -2, 2, 0);
        expect_coordinate(gen, -2, 2, 0);
        expect_coordinate(gen, 2, 7, 3);
    }
    // No delay is scripted, so a leaf attempt that lands in the trunk must end without drawing
    // one.
    EXPECT_THAT(growing_updates(world, 0, 0, run_of(block(kTrunk), 0, 5), 5, 2, kLeaf, gen),
                IsEmpty());
}

TEST(GrowingUpdates, LeafWindowsAndDrawOrder) {
    // max_height 5, leaf_range 2 around (10, -20), trunk from z = 0: X 8..12, Y -22..-18, Z 2..7.
    World world = world_of({{10, -20, column({{kMin, block(1)}, {0, block(kTrunk)}, {2, kAir}})},
                            {11, -19, column({{kMin, kAir}, {5, block(kLeaf)}, {6, kAir}})}});
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    InSequence order;
    expect_delay(gen, 30, 60, 31);      // growth first
    // Column (12, -22) does not exist, and its cells read as air.
    expect_coordinate(gen, 8, 12, 12);  // attempt 1: air
    expect_coordinate(gen, -22, -18, -22);
    expect_coordinate(gen, 2, 7, 7);
    expect_delay(gen, 10, 60, 59);
    // A cell that already holds a leaf is not proposed again, so no delay follows these three
    // draws.
    expect_coordinate(gen, 8, 12, 11);  // attempt 2: a leaf already there
    expect_coordinate(gen, -22, -18, -19);
    expect_coordinate(gen, 2, 7, 5);
    expect_coordinate(gen, 8, 12, 12);  // attempts 3 and 4: the same air cell as attempt 1
    expect_coordinate(gen, -22, -18, -22);
    expect_coordinate(gen, 2, 7, 7);
    expect_delay(gen, 10, 60, 10);
    expect_coordinate(gen, 8, 12, 12);
    expect_coordinate(gen, -22, -18, -22);
    expect_coordinate(gen, 2, 7, 7);
    expect_delay(gen, 10, 60, 60);

    // Proposals are not merged: the same cell comes back three times, each with its own delay,
    // because earlier proposals do not change the world that later attempts look at.
    EXPECT_THAT(growing_updates(world, 10, -20, run_of(block(kTrunk), 0, 1), 5, 2, kLeaf, gen),
                ElementsAre(BlockUpdate::cell(10, -20, 2, 31, block(kTrunk)),
                            BlockUpdate::cell(12, -22, 7, 59, block(kLeaf)),
                            BlockUpdate::cell(12, -22, 7, 10, block(kLeaf)),
                            BlockUpdate::cell(12, -22, 7, 60, block(kLeaf))));
}

// Windows that cannot be drawn from make no attempts; windows that reach past the ends of the
// signed 32-bit range are cut to it; growth at the ends of the z range never overflows.
TEST(GrowingUpdates, WindowsAtTheLimitsNeverFail) {
    // Both ends are inclusive, like the intervals the rule draws from.
    struct Window {
        std::int32_t low, high;
    };
    struct Case {
        const char* name;
        std::int32_t x;
        BlockRun run;
        std::int32_t max_height;
        std::int32_t leaf_range;
        bool grows;
        bool attempts;
        Window wx{}, wy{}, wz{};
        bool leaves =
            false;  // each attempt draws (wx.low, wy.low, wz.high); air there takes a leaf
    };
    const BlockRun low_trunk = run_of(block(kTrunk), 0, 0);
    // The Z window runs from start + max_height / 2 to start + max_height + leaf_range, cut to the
    // 32-bit range. With start kMax - 5 and both values 4 that is kMax - 3 up to kMax + 3, cut to
    // kMax. A height of -10 gives -5 down to -10, so there is nothing to draw from. For the run
    // from kMin to 5, end - start does not fit in 32 bits and must still count as above the limit.
    const Case cases[] = {
        {"negative leaf range", 0, low_trunk, 4, -1, true, false},
        {"Z window upside down", 0, low_trunk, -10, 0, false, false},
        {"Z window wholly above the top", 0, run_of(block(kTrunk), kMax - 3, kMax - 3), 10, 2, true,
         false},
        {"Z window cut at the top",
         0,
         run_of(block(kTrunk), kMax - 5, kMax - 5),
         4,
         4,
         true,
         true,
         {-4, 4},
         {-4, 4},
         {kMax - 3, kMax},
         true},
        {"X window cut at the edge",
         kMax - 1,
         low_trunk,
         4,
         3,
         true,
         true,
         {kMax - 4, kMax},
         {-3, 3},
         {2, 7},
         true},
        {"widest windows",
         0,
         low_trunk,
         1,
         kMax,
         true,
         true,
         {-kMax, kMax},
         {-kMax, kMax},
         {0, kMax},
         true},
        {"run ending at the top has nothing to grow into", 0, run_of(block(kTrunk), kMax, kMax), 4,
         0, false, false},
        {"extent beyond 32 bits is above any limit",
         0,
         run_of(block(kTrunk), kMin, 5),
         kMax,
         0,
         false,
         true,
         {0, 0},
         {0, 0},
         {kMin + kMax / 2, -1},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The column holds only the run, so growth always finds air above it.
        Column trunk = column({{kMin, kAir}});
        // Setting the run over a column of air also works for runs that touch kMin or kMax, where
        // a list of partitions would need a start beyond the range.
        trunk.set_range(c.run.block, c.run.start, c.run.end);
        World world = world_of({{c.x, 0, std::move(trunk)}});
        absl::MockingBitGen gen;
        forbid_unscripted_draws(gen);
        InSequence order;
        if (c.grows) expect_delay(gen, 30, 60, 30);
        // With attempts false the loop makes no round, so any coordinate drawn would be unscripted
        // and fail the test.
        for (int i = 0; c.attempts && i < 4; ++i) {
            expect_coordinate(gen, c.wx.low, c.wx.high, c.wx.low);
            expect_coordinate(gen, c.wy.low, c.wy.high, c.wy.low);
            // Taking the high end of Z puts the leaf cell at the outermost height. In the last
            // case that is -1, inside the run, so no leaf comes of it.
            expect_coordinate(gen, c.wz.low, c.wz.high, c.wz.high);
            if (c.leaves) expect_delay(gen, 10, 60, 10);
        }
        const auto proposals =
            growing_updates(world, c.x, 0, c.run, c.max_height, c.leaf_range, kLeaf, gen);
        // Positions are already fixed by the scripted draws, so counting is enough: one trunk cell
        // and up to four leaves.
        EXPECT_EQ(proposals.size(), (c.grows ? 1u : 0u) + (c.leaves ? 4u : 0u));
    }
}

TEST(GrowingUpdates, RandomDrawsStayInsideTheirWindows) {
    World world = trunk_world(0);
    for (int i = 0; i < 200; ++i) {
        for (const BlockUpdate& p : growing_updates(world, 0, 0, run_of(block(kTrunk), 0, 0), 5, 2,
                                                    kLeaf, thread_random())) {
            // The id tells the two kinds of proposal apart, as each has its own position and delay
            // bounds.
            if (p.block.id == kTrunk) {
                EXPECT_EQ(p.z, 1);
                EXPECT_GE(p.delay, 30u);
                EXPECT_LE(p.delay, 60u);
            } else {
                EXPECT_GE(p.x, -2);
                EXPECT_LE(p.x, 2);
                EXPECT_GE(p.y, -2);
                EXPECT_LE(p.y, 2);
                EXPECT_GE(p.z, 2);
                EXPECT_LE(p.z, 7);
                EXPECT_GE(p.delay, 10u);
                EXPECT_LE(p.delay, 60u);
            }
        }
    }
}

// X and Y reach from -kMax to kMax, a width that does not fit in a signed 32-bit integer, so the
// draw itself is put to the test.
TEST(GrowingUpdates, TheWidestWindowsDrawFromTheThreadGenerator) {
    World world = trunk_world(0);
    for (int i = 0; i < 50; ++i) {
        const auto proposals = growing_updates(world, 0, 0, run_of(block(kTrunk), 0, 0), 1, kMax,
                                               kLeaf, thread_random());
        // One trunk cell and four leaves at most; attempts that meet something other than air
        // lower the count.
        EXPECT_LE(proposals.size(), 5u);
    }
}

}  // namespace
}  // namespace trelvik
