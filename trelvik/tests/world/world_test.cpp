/*
 * Checks how a world stores blocks and how tick brings queued changes into it. An update is filed
 * by its delay in a wheel of 1000 slots; when a slot's turn comes its updates are applied in
 * filing order and recorded in the history under the current tick number, and the counter then
 * rises by one. A column comes into being on the first write and reads as air until then. The
 * tests look at the blocks through get_block and at the stored form through column runs, wheel
 * slots and history entries, so a change to either shows.
 */
#include "world/world.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace trelvik {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

const Block kAir{};
const Block kStone{1, {}};
const Block kGrass{7, {}};

using Line = std::vector<range_partition::PartitionRange<Block>>;

// Ticks an empty list until the counter reaches `target`.
void tick_until(World& world, std::uint64_t target) {
    // Does nothing if the counter is already at or past the target. The empty ticks leave no
    // history entries, so tests can count their own from zero.
    while (world.tick < target)
        tick(world, {});
}

TEST(World, NewWorldIsEmpty) {
    const World world = World::create(42);
    EXPECT_EQ(world.seed, 42u);
    EXPECT_EQ(world.tick, 0u);
    ASSERT_EQ(world.wheel.slot_count(), 1000u);
    for (std::size_t k = 0; k < world.wheel.slot_count(); ++k) {
        ASSERT_TRUE(world.wheel.slot(k).empty()) << k;
    }
    EXPECT_TRUE(world.history.empty());
    EXPECT_TRUE(world.columns.empty());
    EXPECT_TRUE(world.players.empty());
    EXPECT_TRUE(world.generated_chunks.empty());
    // The far corners of the range are read too, where arithmetic on a coordinate would overflow.
    // No column exists yet, so the answer has to come from the fallback to air.
    for (Position p : {Position{0, 0, 0}, Position{kMin, kMax, kMin}, Position{kMax, kMin, kMax}}) {
        EXPECT_EQ(get_block(world, p), kAir);
    }
}

TEST(World, ReadingAMissingColumnDoesNotCreateIt) {
    World world = World::create(0);
    EXPECT_EQ(get_block(world, {3, 4, 5}), kAir);
    EXPECT_TRUE(world.columns.empty());
}

TEST(World, EmptyTickOnlyRaisesTheCounter) {
    World world = World::create(0);
    tick(world, {});
    EXPECT_EQ(world.tick, 1u);
    EXPECT_TRUE(world.history.empty());
    EXPECT_TRUE(world.columns.empty());
    EXPECT_EQ(world.wheel.slot_count(), 1000u);
}

TEST(World, DelayDecidesTheTickThatAppliesAndRecords) {
    // An update filed at tick 7 is applied at 7 plus its delay, with the delay held to 999, the
    // furthest the 1000 slots reach: 998 gives 1005, while 999, 1000 and the largest value all
    // give 1006.
    const struct {
        std::uint32_t delay;
        std::uint64_t applied_at;
    } cases[] = {{0, 7},
                 {1, 8},
                 {3, 10},
                 {998, 1005},
                 {999, 1006},
                 {1000, 1006},
                 {std::numeric_limits<std::uint32_t>::max(), 1006}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay);
        World world = World::create(0);
        tick_until(world, 7);
        tick(world, {BlockUpdate::cell(1, 2, 3, c.delay, kStone)});
        // The wheel has already moved on by one slot when the call returns, so slot 0 now stands
        // for tick 8 and slot 998 for tick 1006.
        if (c.delay >= 999) {
            EXPECT_EQ(world.wheel.slot(998).size(), 1u) << "filed into the last slot";
        }
        // Stops with the counter equal to applied_at, which means that tick has not run yet; the
        // block must still be missing there and appear with one more call. For delay 0 the counter
        // is already 8, so the loop is skipped.
        while (world.tick < c.applied_at) {
            ASSERT_EQ(get_block(world, {1, 2, 3}), kAir) << "before tick " << world.tick;
            tick(world, {});
        }
        if (c.applied_at == 7) {
            // Delay 0 is applied by the call that filed it.
            EXPECT_EQ(world.tick, 8u);
        } else {
            EXPECT_EQ(get_block(world, {1, 2, 3}), kAir);
            tick(world, {});
        }
        EXPECT_EQ(get_block(world, {1, 2, 3}), kStone);
        ASSERT_EQ(world.history.size(), 1u);
        // The entry keeps the delay as it was asked for, 1000 and not the 999 it was held to, next
        // to the tick that really applied it.
        EXPECT_EQ(world.history.front(),
                  (AppliedUpdate{c.applied_at, BlockUpdate::cell(1, 2, 3, c.delay, kStone)}));
    }
}

TEST(World, ScheduledBlockWaitsForTheNextTick) {
    World world = World::create(0);
    tick_until(world, 4);
    schedule_block(world, kGrass, {5, -3, 12});
    EXPECT_EQ(get_block(world, {5, -3, 12}), kAir);
    // Scheduling only files an update with delay 0 into the slot the next tick will apply. The
    // column stays untouched until then, and the entry bears the number of that tick, 4.
    ASSERT_EQ(world.wheel.slot(0).size(), 1u);
    EXPECT_EQ(world.wheel.slot(0)[0], BlockUpdate::cell(5, -3, 12, 0, kGrass));

    tick(world, {});
    EXPECT_EQ(get_block(world, {5, -3, 12}), kGrass);
    ASSERT_EQ(world.history.size(), 1u);
    EXPECT_EQ(world.history.front().tick, 4u);
}

TEST(World, OneSlotAppliesEarlierFilingsThenScheduledThenTheCallsOwn) {
    World world = World::create(0);
    const Position cell{0, 0, 10};
    // Everything here lands in tick 2: this update from tick 0 with delay 2, the next two from
    // tick 1 with delay 1, then the scheduled blocks and the last call's own updates with delay 0.
    tick(world, {BlockUpdate::cell(0, 0, 10, 2, Block{11, {}})});
    tick(world, {BlockUpdate::cell(0, 0, 10, 1, Block{12, {}}),
                 BlockUpdate::cell(0, 0, 10, 1, Block{13, {}})});
    schedule_block(world, Block{14, {}}, cell);
    schedule_block(world, Block{15, {}}, cell);
    tick(world, {BlockUpdate::cell(0, 0, 10, 0, Block{16, {}}),
                 BlockUpdate::cell(0, 0, 10, 0, Block{17, {}})});

    std::vector<std::uint32_t> order;
    // The cell alone would show only the last writer, 17. The history has an entry for each write,
    // so it reveals the whole order.
    for (const AppliedUpdate& entry : world.history) {
        EXPECT_EQ(entry.tick, 2u);
        order.push_back(entry.update.block.id);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(get_block(world, cell), (Block{17, {}}));
}

TEST(World, HistoryKeepsTheLast101TickNumbers) {
    World world = World::create(0);
    for (std::uint64_t t = 0; t <= 150; ++t) {
        tick(world, {BlockUpdate::cell(0, 0, 0, 0, Block{static_cast<std::uint32_t>(t), {}})});
        // With one update a tick, the size equals the number of ticks kept. After tick 100 the
        // oldest is still 0 and there are 101 entries; after tick 101 the oldest is 1 and the size
        // stays 101.
        const std::uint64_t oldest = t < 100 ? 0 : t - 100;
        ASSERT_EQ(world.history.front().tick, oldest) << "after the tick carrying " << t;
        ASSERT_EQ(world.history.size(), t - oldest + 1) << "after the tick carrying " << t;
    }
}

// Entries are kept one batch a tick; walking them forwards and backwards crosses the batches'
// ends, and forgetting drops whole ticks.
TEST(World, HistoryWalksItsEntriesAcrossTicksBothWays) {
    World world = World::create(0);
    // Tick 2 applies nothing, so a walk has to pass from tick 1 straight to tick 3. The ids are
    // ten times the tick plus the place within it: 0, 10, 11, 12, 30, 31, 40.
    const std::vector<std::size_t> per_tick = {1, 3, 0, 2, 1};
    std::vector<std::uint32_t> ids;
    for (std::size_t t = 0; t < per_tick.size(); ++t) {
        std::vector<BlockUpdate> updates;
        for (std::size_t k = 0; k < per_tick[t]; ++k) {
            ids.push_back(static_cast<std::uint32_t>(10 * t + k));
            updates.push_back(BlockUpdate::cell(0, 0, 0, 0, Block{ids.back(), {}}));
        }
        tick(world, std::move(updates));
    }
    // Generic in the iterator type, so one helper serves both the forward and the reverse walk.
    const auto walked = [](auto first, auto last) {
        std::vector<std::uint32_t> seen;
        for (; first != last; ++first)
            seen.push_back(first->update.block.id);
        return seen;
    };
    // The size counts entries, seven here, not ticks.
    ASSERT_EQ(world.history.size(), ids.size());
    EXPECT_EQ(walked(world.history.begin(), world.history.end()), ids);
    EXPECT_EQ(walked(world.history.rbegin(), world.history.rend()),
              std::vector<std::uint32_t>(ids.rbegin(), ids.rend()));
    EXPECT_EQ(world.history.front().update.block.id, 0u);
    EXPECT_EQ(world.history.back().update.block.id, 40u);

    // The given tick itself is kept: ticks 0 to 2 go, while 3 and 4 stay with their three entries.
    world.history.forget_before(3);
    EXPECT_EQ(walked(world.history.begin(), world.history.end()),
              (std::vector<std::uint32_t>{30, 31, 40}));
    EXPECT_EQ(world.history.size(), 3u);
    // One past the last tick, so everything goes. An emptied history must again have equal begin
    // and end.
    world.history.forget_before(5);
    EXPECT_TRUE(world.history.empty());
    EXPECT_EQ(world.history.size(), 0u);
    EXPECT_EQ(world.history.begin(), world.history.end());
}

TEST(World, UnchangedCellsStillGetTheirHistoryEntry) {
    World world = World::create(0);
    // Two of these write air over air and the third covers nothing because its end lies below its
    // start, yet each one is recorded.
    tick(world, {BlockUpdate::cell(0, 0, 5, 0, kAir), BlockUpdate::span(0, 0, 1, 3, 0, kAir),
                 BlockUpdate::span(0, 0, 9, 2, 0, kStone)});
    EXPECT_EQ(world.history.size(), 3u);
    EXPECT_EQ(get_block(world, {0, 0, 9}), kAir) << "a span from 9 down to 2 names no cell";
}

TEST(World, SetBlockCreatesAnAirColumnAroundTheChange) {
    // A block in the middle splits the air into a run below and a run above. At kMin there is no
    // run below. At kMax there must be none above, since its start, kMax + 1, would not fit the
    // type.
    const struct {
        std::int32_t z;
        Line line;
    } cases[] = {
        {12, {{kAir, kMin}, {kStone, 12}, {kAir, 13}}},
        {kMin, {{kStone, kMin}, {kAir, kMin + 1}}},
        {kMax, {{kAir, kMin}, {kStone, kMax}}},
    };
    for (const auto& c : cases) {
        World world = World::create(0);
        set_block(world, kStone, {kMax, kMin, c.z});
        ASSERT_EQ(world.columns.size(), 1u);
        EXPECT_EQ(world.columns.at(ColumnKey{kMax, kMin}).line, c.line) << "z = " << c.z;
    }
}

TEST(World, SetBlockRangeCreatesTheColumnToo) {
    World world = World::create(0);
    set_block_range(world, kStone, {-1, 1, 3}, 9);
    // The end is inclusive: cells 3 to 9 are stone, so air starts again at 10.
    EXPECT_EQ(world.columns.at(ColumnKey{-1, 1}).line,
              (Line{{kAir, kMin}, {kStone, 3}, {kAir, 10}}));
}

TEST(World, OneCellSpanLeavesEqualNeighboursWhereACellDoesNot) {
    World world = World::create(0);
    tick(world,
         {BlockUpdate::span(0, 0, 0, 9, 0, kStone), BlockUpdate::span(1, 0, 0, 9, 0, kStone)});
    // Both write stone into the middle of a stone run from 0 to 9. The cell finds its block
    // already there and leaves the line alone; the span cuts the run at 5 and 6 without joining
    // the equal pieces. Reading any cell gives the same block either way, only the stored runs
    // differ.
    tick(world, {BlockUpdate::span(0, 0, 5, 5, 0, kStone), BlockUpdate::cell(1, 0, 5, 0, kStone)});
    EXPECT_EQ(world.columns.at(ColumnKey{0, 0}).line,
              (Line{{kAir, kMin}, {kStone, 0}, {kStone, 5}, {kStone, 6}, {kAir, 10}}));
    EXPECT_EQ(world.columns.at(ColumnKey{1, 0}).line,
              (Line{{kAir, kMin}, {kStone, 0}, {kAir, 10}}));

    // The next cell that changes something tidies the whole column.
    tick(world, {BlockUpdate::cell(0, 0, 20, 0, kGrass)});
    // The runs at 5 and 6 have joined the one at 0 again although the write was at 20. Code
    // comparing lines must therefore not assume that neighbouring runs always hold different
    // blocks.
    EXPECT_EQ(world.columns.at(ColumnKey{0, 0}).line,
              (Line{{kAir, kMin}, {kStone, 0}, {kAir, 10}, {kGrass, 20}, {kAir, 21}}));
}

TEST(World, SpanChangesEveryCellOfItsRange) {
    World world = World::create(0);
    tick(world, {BlockUpdate::span(2, 2, -3, 4, 0, kGrass)});
    // One cell beyond each end is checked as well as the ends themselves, so a range that is off
    // by one on either side fails.
    EXPECT_EQ(get_block(world, {2, 2, -4}), kAir);
    EXPECT_EQ(get_block(world, {2, 2, -3}), kGrass);
    EXPECT_EQ(get_block(world, {2, 2, 4}), kGrass);
    EXPECT_EQ(get_block(world, {2, 2, 5}), kAir);
}

}  // namespace
}  // namespace trelvik
