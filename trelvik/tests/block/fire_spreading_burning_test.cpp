/*
 * Checks how the fire, burning and spreading rules turn one block run into proposed updates. A
 * case builds a small world, passes a run and a random source to the rule and compares the
 * proposals that come back. Where the draws are scripted, the interval asked for and the number of
 * draws are checked too; with the thread generator only the range of the delays can be. Spreading
 * is also compared on a larger patch with a plain version of the rule kept here, which must use up
 * the generator in the same way.
 */
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "behaviour_fixture.hpp"
#include "block/behaviours.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {
namespace {

using namespace trelvik::testing;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::IsEmpty;

// The run arrives as an argument, so an empty world is enough. Effect 1 joins effect 3 over the
// full span -4..9, and a run that already carries effect 1 gives no second proposal.
TEST(FireUpdates, MarksTheWholeRunOnceKeepingItsOtherEffects) {
    World world = world_of({});
    absl::MockingBitGen gen;
    // This has to come before the scripted draws: gMock tries the newest expectation first, so set
    // up last it would catch the scripted draw and fail the test.
    forbid_unscripted_draws(gen);
    expect_delay(gen, 30, 100, 64);
    EXPECT_THAT(fire_updates(world, 2, 3, run_of(block(5, {{3}}), -4, 9), gen),
                ElementsAre(BlockUpdate::span(2, 3, -4, 9, 64, block(5, {{1}, {3}}))));
    // The one scripted delay is used up by now, so a draw made before the check for effect 1 would
    // fail here as well.
    EXPECT_THAT(fire_updates(world, 2, 3, run_of(block(5, {{1}, {3}}), -4, 9), gen), IsEmpty());
}

// Effect 1, the one fire adds, is what lets a run burn away. The whole span becomes air without
// effects, so effect 2 is lost with the block. A run with no effects, or with effect 2 alone,
// proposes nothing and draws nothing.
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
        // Stops the test before fire[0] or burning[0] could index an empty vector.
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
constexpr std::uint32_t kStone = 2;
constexpr std::uint32_t kLava = 12;
// The ids that may take the effect. Stone and lava are not among them, so a case that wants to
// reach those must pass its own list.
const std::vector<std::uint32_t> kFuel = {kWood, kLeaf};

// The spreading run is wood from z = 10 to 12 at (0, 0); the window with range 1 is 9..13.
TEST(SpreadingUpdates, ReachesRunsInTheWindowInColumnAndRunOrder) {
    // Spans are cut to the window 9..13: the leaf at 0..10 in column (-1, 0) becomes 9..10, and
    // the leaf at 13..20 in column (0, 0) becomes 13..13. The leaf at z = 11 is marked already,
    // and block 3 is not fuel, so both are passed over.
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
        // One draw for each proposal, in proposal order; 30 and 300 are the two ends of the
        // interval.
        for (std::uint32_t d : {30u, 31u, 32u, 33u, 34u, 300u})
            expect_delay(gen, 30, 300, d);
    }
    // The spreading run is a target like the others: it gets the mark over 10..12 and keeps effect
    // 2.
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
    // In turn: no id can match, no column is in reach, and the only run in the window has the mark
    // already.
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
    // The wood touching the run at z = 9 and z = 13 and the wood in the next column must stay out.
    // Only the block is compared because the delay is not predictable here.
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
    // Six visits with two runs each. The window reaches up to z = 4, so it also covers air from z
    // = 0, but air is not fuel.
    ASSERT_EQ(proposals.size(), 12u);
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const BlockUpdate& p = proposals[i];
        EXPECT_EQ(p.x, kMax);
        EXPECT_EQ(p.y, 0);
        // Each visit lists the leaf cell at kMin first and the wood above it second, so even and
        // odd places tell the two apart.
        EXPECT_EQ(p.z, i % 2 == 0 ? kMin : kMin + 1);
        EXPECT_EQ(p.to_z, i % 2 == 0 ? kMin : -1);
        EXPECT_GE(p.delay, 30u);
        EXPECT_LE(p.delay, 300u);
    }
}


// Every run of every column in reach, each tested against the window: the plain reading of the
// rule, which the behaviour must match proposal for proposal and draw for draw.
std::vector<BlockUpdate> spreading_by_every_run(const World& world, std::int32_t x, std::int32_t y,
                                                const BlockRun& run, std::int32_t range,
                                                std::uint32_t effect_id,
                                                const std::vector<std::uint32_t>& block_ids,
                                                absl::BitGenRef random) {
    std::vector<BlockUpdate> proposals;
    const std::int32_t low = saturating_sub(run.start, range);
    const std::int32_t high = saturating_add(run.end, range);
    // 64-bit counters let the loop end even for a range of kMax, where a 32-bit counter would
    // overflow on its last step. A negative range gives no rounds at all.
    for (std::int64_t dx = -std::int64_t{range}; dx <= range; ++dx) {
        for (std::int64_t dy = -std::int64_t{range}; dy <= range; ++dy) {
            // Saturating means that columns past the edge fold onto the edge column, which is then
            // visited again and proposes again.
            const std::int32_t cx = saturating_add(x, static_cast<std::int32_t>(dx));
            const std::int32_t cy = saturating_add(y, static_cast<std::int32_t>(dy));
            auto column = world.columns.find(ColumnKey{cx, cy});
            if (column == world.columns.end()) continue;
            for (const BlockRun& r : column->second.runs()) {
                // Run ends are inclusive, so a run that shares just one cell with the window still
                // counts.
                if (r.end < low || r.start > high) continue;
                if (std::find(block_ids.begin(), block_ids.end(), r.block.id) == block_ids.end())
                    continue;
                if (r.block.effects.contains(Effect{effect_id})) continue;
                // Drawn only after all the checks have passed; a draw for a skipped run would
                // shift every later delay.
                const auto delay =
                    absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 300u);
                proposals.push_back(BlockUpdate::span(cx, cy, std::max(r.start, low),
                                                      std::min(r.end, high), delay,
                                                      r.block.with_effect(effect_id)));
            }
        }
    }
    return proposals;
}

// A 7 x 7 patch stacked with lava, stone and wood in turn, stacks of different heights and runs of
// one to three cells, some wood already marked, so that windows cut runs at both ends, reach past
// the top of shorter stacks and pass over marked runs.
World stacked_patch() {
    World world = World::create(0);
    for (std::int32_t x = -3; x <= 3; ++x) {
        for (std::int32_t y = -3; y <= 3; ++y) {
            Column& column = world.columns[ColumnKey{x, y}];
            column.insert_from(block(1), kMin);
            std::int32_t z = 0;
            // The stack height varies with the column, from a limit of 52 at (-3, -3) to 148 at
            // (3, 3). The last piece may pass the limit by a cell or two.
            for (int k = 0; z < 100 + 4 * (x + 3 * y); ++k) {
                const Block kinds[] = {block(kLava), block(kStone), block(kWood),
                                       block(kWood, {{kMark}})};
                // x * y can be as low as -9, so adding 9 keeps the index from going negative. As k
                // grows by one each time, neighbouring pieces always differ in kind.
                column.insert_from(kinds[(k + x * y + 9) % 4], z);
                z += 1 + (k + x + 3) % 3;
            }
            column.insert_from(kAir, z);
        }
    }
    return world;
}

TEST(SpreadingUpdates, InATallPatchMatchesTheRuleRunForRun) {
    const World world = stacked_patch();
    const std::vector<std::uint32_t> lists[] = {{kLava, kStone, kWood}, {kWood}, {}};
    for (const std::int32_t range : {0, 1, 3}) {
        for (const auto& block_ids : lists) {
            // Column -3 lies on the rim of the patch, so ranges above 0 also reach for columns
            // that do not exist.
            for (const std::int32_t x : {0, -3}) {
                const Column& own = world.columns.find(ColumnKey{x, 1})->second;
                for (const BlockRun& run : own.runs()) {
                    SCOPED_TRACE(::testing::Message() << "range " << range << ", ids "
                                                      << block_ids.size() << ", column " << x
                                                      << ", run from " << run.start);
                    // Two generators with the same seed, one for each version, so that equal draws
                    // give equal delays.
                    std::mt19937 expected_random(static_cast<unsigned>(run.start));
                    std::mt19937 random(static_cast<unsigned>(run.start));
                    const auto expected = spreading_by_every_run(world, x, 1, run, range, kMark,
                                                                 block_ids, expected_random);
                    ASSERT_EQ(spreading_updates(world, x, 1, run, range, kMark, block_ids, random),
                              expected);
                    // Equal next outputs show that both versions left their generators at the same
                    // point, even where no proposals came back.
                    ASSERT_EQ(random(), expected_random());
                }
            }
        }
    }
}

}  // namespace
}  // namespace trelvik
