/*
 * Checks the flowing and grass rules, each given a world, a column position and one run of that
 * column. Flowing looks below the run first: air there gives a single falling cell, its own liquid
 * gives nothing, and a solid block lets it spread to the neighbours that hold air. Grass looks at
 * the cell above the run and uses a fixed delay, so it takes no generator. Proposals are compared
 * in order, because the order also decides which draw each one gets.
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

// A run starting at kMin or kMin + 1 proposes nothing, although block 1 lies below the second one.
// Liquid below is recognised by its id alone, whatever its effects.
TEST(FlowingUpdates, ProposesNothingAtTheBottomOrOnItsOwnLiquid) {
    struct Case {
        const char* name;
        Column column;
        BlockRun run;
    };
    const Case cases[] = {
        {"lowest partition", column({{kMin, block(9)}, {5, kAir}}), run_of(block(9), kMin, 4)},
        {"second lowest position", column({{kMin, block(1)}, {kMin + 1, block(9)}, {5, kAir}}),
         run_of(block(9), kMin + 1, 4)},
        {"same id below with other effects",
         column({{kMin, block(9, {{3}})}, {0, block(9)}, {5, kAir}}), run_of(block(9), 0, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing neighbour columns read as air, so a rule that spread sideways here would be
        // caught by the empty result.
        World world = world_of({{0, 0, c.column}});
        absl::MockingBitGen gen;
        forbid_unscripted_draws(gen);
        EXPECT_THAT(flowing_updates(world, 0, 0, c.run, gen), IsEmpty());
    }
}

TEST(FlowingUpdates, FallsIntoAirBelowAsAFreshBlock) {
    World world =
        world_of({{4, -2, column({{kMin, block(1)}, {-8, kAir}, {3, block(9)}, {6, kAir}})}});
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    expect_delay(gen, 30, 90, 77);
    // Only the cell just below the run, z = 2, is filled, and effects 1 and 4 are not passed on.
    // The single scripted draw also shows that falling liquid does not spread sideways.
    EXPECT_THAT(flowing_updates(world, 4, -2, run_of(block(9, {{1}, {4}}), 3, 5), gen),
                ElementsAre(BlockUpdate::cell(4, -2, 2, 77, block(9))));
}

TEST(FlowingUpdates, SpreadsIntoTheAirAroundItInNeighbourOrder) {
    // The liquid rests on block 1 at z = 0. Around it: (x-1, y-1) is missing (reads as air),
    // (x-1, y+1) and (x+1, y) are solid at z = 0, every other neighbour is air there.
    const Column solid_at_0 = column({{kMin, block(1)}, {1, kAir}});
    World world = world_of({
        {-1, 0, floor_column()},
        {-1, 1, solid_at_0},
        {0, -1, floor_column()},
        {0, 0, column({{kMin, block(1)}, {0, block(9)}, {1, kAir}})},
        {0, 1, floor_column()},
        {1, -1, floor_column()},
        {1, 0, solid_at_0},
        {1, 1, floor_column()},
    });
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    {
        InSequence order;
        // Six draws for eight neighbours: the two solid ones must not use up a delay.
        for (std::uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u})
            expect_delay(gen, 0, 10, d);
    }
    EXPECT_THAT(
        flowing_updates(world, 0, 0, run_of(block(9, {{2}}), 0, 0), gen),
        ElementsAre(
            BlockUpdate::cell(-1, -1, 0, 1, block(9)), BlockUpdate::cell(-1, 0, 0, 2, block(9)),
            BlockUpdate::cell(0, -1, 0, 3, block(9)), BlockUpdate::cell(0, 1, 0, 4, block(9)),
            BlockUpdate::cell(1, -1, 0, 5, block(9)), BlockUpdate::cell(1, 1, 0, 6, block(9))));
}

// Unlike spreading, which saturates at the edge, flowing wraps: x = kMax + 1 becomes kMin.
TEST(FlowingUpdates, NeighboursWrapAroundTheEdgeOfTheWorld) {
    World world = world_of({
        {kMax, kMax, column({{kMin, block(1)}, {0, block(9)}, {1, kAir}})},
        {kMin, kMin, column({{kMin, block(1)}, {1, kAir}})},  // solid at z = 0
    });
    const auto proposals =
        flowing_updates(world, kMax, kMax, run_of(block(9), 0, 0), thread_random());
    ASSERT_EQ(proposals.size(), 7u);  // all neighbours but the run itself and (kMin, kMin)
    // Neighbours run through x first and then y, so the third is x - 1 with y + 1, and that y
    // wraps from kMax to kMin.
    EXPECT_EQ(proposals[2].x, kMax - 1);
    EXPECT_EQ(proposals[2].y, kMin);
    for (const BlockUpdate& p : proposals) {
        EXPECT_FALSE(p.x == kMin && p.y == kMin);
        EXPECT_LE(p.delay, 10u);
    }
}

TEST(FlowingUpdates, DelaysFromTheThreadGeneratorStayInRange) {
    // With air below the liquid the falling interval 30..90 applies, not the 0..10 of spreading.
    World world = world_of({{0, 0, column({{kMin, kAir}, {0, block(9)}, {1, kAir}})}});
    for (int i = 0; i < 200; ++i) {
        const auto proposals =
            flowing_updates(world, 0, 0, run_of(block(9), 0, 0), thread_random());
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_GE(proposals[0].delay, 30u);
        EXPECT_LE(proposals[0].delay, 90u);
    }
}

// The id of the run does not matter, only whether the cell above is air. That makes grass under
// air propose itself again.
TEST(GrassUpdates, LaysGrassOnTheTopCellOnlyUnderAir) {
    struct Case {
        const char* name;
        Column column;
        BlockRun run;
        bool proposes;
    };
    const Case cases[] = {
        {"air above", column({{kMin, block(2)}, {4, kAir}}), run_of(block(2, {{1}}), kMin, 3),
         true},
        {"grass under air lays grass again", column({{kMin, block(7)}, {4, kAir}}),
         run_of(block(7), kMin, 3), true},
        {"leaf above", column({{kMin, block(2)}, {4, block(10)}}), run_of(block(2), kMin, 3),
         false},
        {"air with effects counts as air", column({{kMin, block(2)}, {4, block(0, {{1}})}}),
         run_of(block(2), kMin, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = world_of({{3, 3, c.column}});
        const auto proposals = grass_updates(world, 3, 3, c.run);
        if (c.proposes) {
            // The run ends at z = 3, so grass goes there as plain block 7 with a delay of 5, even
            // where the run had effects.
            EXPECT_THAT(proposals, ElementsAre(BlockUpdate::cell(3, 3, 3, 5, block(7))));
        } else {
            EXPECT_THAT(proposals, IsEmpty());
        }
    }
}

// Above kMax there is no cell, and end + 1 would overflow. The top cell is tested in its place, so
// block 2 gives nothing while an air run gets grass at kMax.
TEST(GrassUpdates, ARunEndingAtTheTopLooksAtItself) {
    World capped = world_of({{0, 0, column({{kMin, block(1)}, {0, kAir}, {100, block(2)}})}});
    EXPECT_THAT(grass_updates(capped, 0, 0, run_of(block(2), 100, kMax)), IsEmpty());
    World open = world_of({{0, 0, floor_column()}});
    EXPECT_THAT(grass_updates(open, 0, 0, run_of(kAir, 0, kMax)),
                ElementsAre(BlockUpdate::cell(0, 0, kMax, 5, block(7))));
}

}  // namespace
}  // namespace trelvik
