#include <gtest/gtest.h>

#include "behaviour_fixture.hpp"
#include "block/behaviours.hpp"

namespace trelvik {
namespace {

using namespace trelvik::testing;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::IsEmpty;

TEST(FireUpdates, MarksTheWholeRunOnceKeepingItsOtherEffects) {
    World world = world_of({});
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    expect_delay(gen, 30, 100, 64);
    EXPECT_THAT(fire_updates(world, 2, 3, run_of(block(5, {{3}}), -4, 9), gen),
                ElementsAre(BlockUpdate::span(2, 3, -4, 9, 64, block(5, {{1}, {3}}))));
    EXPECT_THAT(fire_updates(world, 2, 3, run_of(block(5, {{1}, {3}}), -4, 9), gen), IsEmpty());
}

TEST(BurningUpdates, TurnsOnlyABurningRunIntoPlainAir) {
    World world = world_of({});
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    expect_delay(gen, 30, 100, 99);
    EXPECT_THAT(burning_updates(world, -1, 0, run_of(block(4, {{1}, {2}}), 7, kMax), gen),
                ElementsAre(BlockUpdate::span(-1, 0, 7, kMax, 99, kAir)));
    EXPECT_THAT(burning_updates(world, -1, 0, run_of(block(4), 7, kMax), gen), IsEmpty());
    EXPECT_THAT(burning_updates(world, -1, 0, run_of(block(4, {{2}}), 7, kMax), gen), IsEmpty());
}

TEST(FireAndBurningUpdates, DelaysFromTheThreadGeneratorStayInRange) {
    World world = world_of({});
    for (int i = 0; i < 200; ++i) {
        const auto fire = fire_updates(world, 0, 0, run_of(block(5), 0, 0), thread_random());
        const auto burning =
            burning_updates(world, 0, 0, run_of(block(5, {{1}}), 0, 0), thread_random());
        ASSERT_EQ(fire.size(), 1u);
        ASSERT_EQ(burning.size(), 1u);
        for (std::uint32_t delay : {fire[0].delay, burning[0].delay}) {
            EXPECT_GE(delay, 30u);
            EXPECT_LE(delay, 100u);
        }
    }
}

constexpr std::uint32_t kWood = 9;
constexpr std::uint32_t kLeaf = 10;
constexpr std::uint32_t kMark = 4;  // the effect that spreads in these cases
const std::vector<std::uint32_t> kFuel = {kWood, kLeaf};

// The spreading run is wood from z = 10 to 12 at (0, 0); the window with range 1 is 9..13.
TEST(SpreadingUpdates, ReachesRunsInTheWindowInColumnAndRunOrder) {
    World world = world_of({
        // (-1, -1) is missing and proposes nothing.
        {-1, 0,
         column({{kMin, block(1)}, {0, block(kLeaf)}, {11, block(kLeaf, {{kMark}})}, {12, kAir}})},
        {-1, 1, column({{kMin, block(1)}, {14, block(kLeaf)}, {20, kAir}})},  // above the window
        {0, 0,
         column({{kMin, block(1)},
                 {0, block(kWood)},
                 {10, block(kWood, {{2}})},
                 {13, block(kLeaf)},
                 {21, kAir}})},
        {1, 1,
         column({{kMin, block(3)},
                 {9, block(kLeaf)},
                 {10, block(3)},
                 {13, block(kWood)},
                 {14, kAir}})},
    });
    absl::MockingBitGen gen;
    forbid_unscripted_draws(gen);
    {
        InSequence order;
        for (std::uint32_t d : {30u, 31u, 32u, 33u, 34u, 300u})
            expect_delay(gen, 30, 300, d);
    }
    EXPECT_THAT(
        spreading_updates(world, 0, 0, run_of(block(kWood, {{2}}), 10, 12), 1, kMark, kFuel, gen),
        ElementsAre(BlockUpdate::span(-1, 0, 9, 10, 30, block(kLeaf, {{kMark}})),
                    BlockUpdate::span(0, 0, 9, 9, 31, block(kWood, {{kMark}})),
                    BlockUpdate::span(0, 0, 10, 12, 32, block(kWood, {{2}, {kMark}})),
                    BlockUpdate::span(0, 0, 13, 13, 33, block(kLeaf, {{kMark}})),
                    BlockUpdate::span(1, 1, 9, 9, 34, block(kLeaf, {{kMark}})),
                    BlockUpdate::span(1, 1, 13, 13, 300, block(kWood, {{kMark}}))));
}

TEST(SpreadingUpdates, ProposesNothingWhereNothingQualifies) {
    struct Case {
        const char* name;
        std::int32_t range;
        std::vector<std::uint32_t> block_ids;
        BlockRun run;
    };
    const Case cases[] = {
        {"empty block list", 3, {}, run_of(block(kWood), 10, 12)},
        {"negative range", -1, kFuel, run_of(block(kWood), 10, 12)},
        {"own run already marked, range 0", 0, kFuel, run_of(block(kWood, {{kMark}}), 10, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wood on wood: with range 0 only the run's own cells are in the window.
        World world = world_of(
            {{0, 0, column({{kMin, block(kWood)}, {10, c.run.block}, {13, block(kWood)}})}});
        absl::MockingBitGen gen;
        forbid_unscripted_draws(gen);
        EXPECT_THAT(spreading_updates(world, 0, 0, c.run, c.range, kMark, c.block_ids, gen),
                    IsEmpty());
    }
}

TEST(SpreadingUpdates, RangeZeroReachesOnlyItsOwnRun) {
    World world = world_of({
        {0, 0, column({{kMin, block(kWood)}, {10, block(kWood, {{2}})}, {13, block(kWood)}})},
        {1, 0, column({{kMin, block(kWood)}})},
    });
    EXPECT_THAT(spreading_updates(world, 0, 0, run_of(block(kWood, {{2}}), 10, 12), 0, kMark, kFuel,
                                  thread_random()),
                ElementsAre(::testing::Field(&BlockUpdate::block, block(kWood, {{2}, {kMark}}))));
}

TEST(SpreadingUpdates, WindowAndColumnsSaturateAtTheEdges) {
    // The window of a run from kMin + 1 with range 5 starts at kMin. Columns x + 1 .. x + 5 from
    // kMax saturate back to kMax, so the run's own column is visited six times, and the column
    // at kMin is never reached.
    World world = world_of({
        {kMax, 0, column({{kMin, block(kLeaf)}, {kMin + 1, block(kWood)}, {0, kAir}})},
        {kMin, 0, column({{kMin, block(kWood)}})},
    });
    const auto proposals = spreading_updates(world, kMax, 0, run_of(block(kWood), kMin + 1, -1), 5,
                                             kMark, kFuel, thread_random());
    ASSERT_EQ(proposals.size(), 12u);
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const BlockUpdate& p = proposals[i];
        EXPECT_EQ(p.x, kMax);
        EXPECT_EQ(p.y, 0);
        EXPECT_EQ(p.z, i % 2 == 0 ? kMin : kMin + 1);
        EXPECT_EQ(p.to_z, i % 2 == 0 ? kMin : -1);
        EXPECT_GE(p.delay, 30u);
        EXPECT_LE(p.delay, 300u);
    }
}

}  // namespace
}  // namespace trelvik
