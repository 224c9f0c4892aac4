/*
 * Checks which columns a tick visits, which behaviours act there and in what order their proposals
 * come out. The tests climb from choosing columns around players, through single components, runs
 * and columns, to collecting a whole tick. Small tables built by functions stand in for the
 * configuration; they are wrapped in OnceValue and handed over through TickTables, which also
 * records a failure to build one. Exact proposal order matters throughout, so most comparisons are
 * made on ordered lists.
 */
#include "world/tick_evaluation.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "../block/behaviour_fixture.hpp"
#include "block/behaviours.hpp"

namespace trelvik {
namespace {

using namespace trelvik::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The set removes the repeats from the many y values of one x and returns the rest in ascending
// order.
std::vector<std::int32_t> xs_of(const std::vector<ColumnKey>& columns) {
    std::set<std::int32_t> xs;
    for (const ColumnKey& key : columns)
        xs.insert(key.x);
    return {xs.begin(), xs.end()};
}

// Player ids are the indices of the list, and the world has no columns; the column choice depends
// on positions and the tick alone.
World with_players(std::vector<Position> positions, std::uint64_t tick) {
    World world = World::create(0);
    world.tick = tick;
    for (std::uint64_t id = 0; id < positions.size(); ++id)
        world.players[id] = positions[id];
    return world;
}

// The window spans -50 to 49 on both axes, and a tick takes the x values whose remainder by 10
// equals that of the tick. Tick 3 thus takes -47, -37 and so on up to 43. Ten x values with 100 y
// values each give 1000 columns, and tick 1009 repeats tick 9.
TEST(TickColumns, APlayerAtTheOriginTakesATenthOfItsWindowPerTick) {
    struct Case {
        std::uint64_t tick;
        std::vector<std::int32_t> xs;
    };
    const Case cases[] = {
        {0, {-50, -40, -30, -20, -10, 0, 10, 20, 30, 40}},
        {3, {-47, -37, -27, -17, -7, 3, 13, 23, 33, 43}},
        {9, {-41, -31, -21, -11, -1, 9, 19, 29, 39, 49}},
        {1009, {-41, -31, -21, -11, -1, 9, 19, 29, 39, 49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        const auto columns = tick_columns(with_players({{0, 0, 0}}, c.tick));
        EXPECT_EQ(xs_of(columns), c.xs);
        ASSERT_EQ(columns.size(), 1000u);
        for (const ColumnKey& key : columns) {
            EXPECT_GE(key.y, -50);
            EXPECT_LE(key.y, 49);
        }
    }
}

// The remainder must be non-negative: -1 belongs to remainder 9 and -10 to 0. The C++ operator
// gives -1 for -1 % 10, which would match no tick and leave such columns out for good.
TEST(TickColumns, NegativeColumnsFollowTheirResidue) {
    for (std::uint64_t tick = 0; tick < 30; ++tick) {
        World world = with_players({{0, 0, 0}}, tick);
        const auto xs = xs_of(tick_columns(world));
        const bool has_minus_10 = std::count(xs.begin(), xs.end(), -10) == 1;
        const bool has_minus_1 = std::count(xs.begin(), xs.end(), -1) == 1;
        EXPECT_EQ(has_minus_10, tick % 10 == 0) << tick;
        EXPECT_EQ(has_minus_1, tick % 10 == 9) << tick;
    }
}

TEST(TickColumns, OverlappingWindowsTakeEachColumnOnce) {
    const auto columns = tick_columns(with_players({{0, 0, 0}, {20, 30, 0}}, 0));
    // x -50, -40 only in the first window (y -50..49), 50 and 60 only in the second (y -20..79),
    // -30..40 in both (y -50..79).
    EXPECT_EQ(columns.size(), 2 * 100 + 2 * 100 + 8 * 130u);
    // The sorted order is a promise of its own, and the binary searches below rely on it. With
    // equal keys side by side, finding no equal neighbours proves there are no duplicates.
    EXPECT_TRUE(std::is_sorted(columns.begin(), columns.end()));
    EXPECT_EQ(std::adjacent_find(columns.begin(), columns.end()), columns.end());
    auto has = [&](std::int32_t x, std::int32_t y) {
        return std::binary_search(columns.begin(), columns.end(), ColumnKey{x, y});
    };
    EXPECT_TRUE(has(60, 79));
    EXPECT_TRUE(has(60, -20));
    EXPECT_FALSE(has(60, -21));
    EXPECT_FALSE(has(60, 80));
    EXPECT_TRUE(has(-50, -50));
    EXPECT_FALSE(has(-50, 50));
    EXPECT_TRUE(has(0, 79));
}

TEST(TickColumns, WindowsWrapAroundTheEdgeOfTheWorld) {
    // x from kMax - 50 through kMax, then on from kMin up to kMin + 48; the y window wraps too.
    const auto columns = tick_columns(with_players({{kMax, kMin, 0}}, 0));
    // The remainder belongs to the wrapped coordinate, not to the distance from the player. The
    // last x before the edge is 2147483640 and the next is kMin + 8 = -2147483640, a step of 16
    // instead of 10.
    EXPECT_EQ(xs_of(columns), (std::vector<std::int32_t>{kMin + 8, kMin + 18, kMin + 28, kMin + 38,
                                                         kMin + 48, 2147483600, 2147483610,
                                                         2147483620, 2147483630, 2147483640}));
    EXPECT_EQ(columns.size(), 1000u);
    EXPECT_TRUE(std::binary_search(columns.begin(), columns.end(), ColumnKey{kMin + 8, kMax - 49}));
    EXPECT_TRUE(std::binary_search(columns.begin(), columns.end(), ColumnKey{kMin + 8, kMin + 49}));
}

TEST(TickColumns, NoPlayersNoColumns) {
    EXPECT_THAT(tick_columns(with_players({}, 0)), IsEmpty());
}

// A run at z = 0 of block 9 on block 1 with air above, alone in its column at (0, 0), on which
// every behaviour proposes something.
struct Acting {
    Component component;
    Block block;
};

// Ticks 50 and 59 share the group 5, their value divided by 10, so the same two components act in
// both. Group 6 has just the component with index 1, and group 1 has none.
TEST(ComponentUpdates, EachComponentActsOnlyInTheTickGroupsOfItsPeriod) {
    // Listed in variant order, because the indices are collected in this order and compared with
    // ascending lists. Burning needs a block that carries effect 1.
    const Acting components[] = {
        {Flowing{}, block(9)},        {Growing{4, 1, 10}, block(9)},
        {Fire{}, block(9)},           {Spreading{0, 2, {9}}, block(9)},
        {Burning{}, block(9, {{1}})}, {Grass{}, block(9)},
    };
    struct Case {
        std::uint64_t tick;
        std::vector<std::size_t> acting;  // variant indices
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4, 5}},
        {10, {}},
        {50, {0, 4}},
        {59, {0, 4}},
        {60, {1}},
        {100, {0, 2, 3, 4, 5}},
        {300, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        std::vector<std::size_t> acting;
        for (const Acting& a : components) {
            World world =
                world_of({{0, 0, column({{kMin, block(1)}, {0, a.block}, {1, kAir}})}}, c.tick);
            // The run passed in must match the one in the column, here the single cell z = 0. A
            // component counts as acting when it proposes at least one update.
            if (!component_updates(a.component, world, 0, 0, run_of(a.block, 0, 0)).empty()) {
                acting.push_back(a.component.index());
            }
        }
        EXPECT_EQ(acting, c.acting);
    }
}

// Tables the tests hand to the evaluation instead of the configuration files.
ComponentTable example_block_table() {
    // The index is the block id, so ids 0 to 11 are covered, and an entry left empty means a block
    // without behaviour.
    ComponentTable table(12);
    table[7] = {Grass{}};
    table[9] = {Grass{}, Flowing{}};  // list order, not variant order
    return table;
}
ComponentTable example_effect_table() {
    // Indexed by effect id in the same way, from 0 to 3.
    ComponentTable table(4);
    table[1] = {Burning{}};
    table[3] = {Spreading{0, 4, {9}}};
    return table;
}
const OnceValue<ComponentTable> kBlockTable{&example_block_table};
const OnceValue<ComponentTable> kEffectTable{&example_effect_table};

TEST(BlockUpdates, TypeComponentsComeFirstThenEachEffectsComponents) {
    // The effects are written as 3 then 1, yet the components of effect 1 are expected first, so
    // the order follows the effect ids and not the way they were listed.
    const Block burning_wood = block(9, {{3}, {1}});
    World world = world_of({{0, 0, column({{kMin, block(1)}, {0, burning_wood}, {3, kAir}})}});
    TickTables tables(kBlockTable, kEffectTable);
    EXPECT_THAT(effect_components(burning_wood, tables),
                ElementsAre(Component{Burning{}}, Component{Spreading{0, 4, {9}}}));

    const auto proposals =
        block_updates(world, 0, 0, run_of(burning_wood, 0, 2), tables, thread_random());
    // One from Grass, eight from Flowing, one from Burning and one from Spreading. Grass precedes
    // Flowing because the table lists it first, although its variant index is higher.
    ASSERT_EQ(proposals.size(), 1u + 8u + 1u + 1u);
    // The run covers z = 0 to 2, and Grass proposes for its top cell, z = 2.
    EXPECT_EQ(proposals[0], BlockUpdate::cell(0, 0, 2, 5, block(7)));  // Grass
    for (std::size_t i = 1; i <= 8; ++i) {                             // Flowing into 8 neighbours
        EXPECT_EQ(proposals[i].kind, BlockUpdate::Kind::Cell);
        EXPECT_EQ(proposals[i].block, block(9));
    }
    EXPECT_EQ(proposals[9].block, kAir);                        // Burning, effect 1
    // The proposed block keeps effects 1 and 3 and gains 4, the effect named in the Spreading
    // entry.
    EXPECT_EQ(proposals[10].block, block(9, {{1}, {3}, {4}}));  // Spreading, effect 3
    EXPECT_EQ(tables.failure(), std::nullopt);
}

// Unknown ids must be skipped without reading past the end of a table and without being reported
// as a failure. The two runs of block 7 at z = 0 and z = 4 still propose, the lower one first.
TEST(ColumnUpdates, LowerRunsProposeFirstAndUnknownIdsProposeNothing) {
    // Block 1000 lies beyond the block table and effect 77 beyond the effect table.
    World world = world_of({{5, 5,
                             column({{kMin, block(1000)},
                                     {0, block(7)},
                                     {1, block(0, {{77}})},
                                     {4, block(7)},
                                     {5, kAir}})}});
    TickTables tables(kBlockTable, kEffectTable);
    EXPECT_THAT(column_updates(world, 5, 5, tables, thread_random()),
                ElementsAre(BlockUpdate::cell(5, 5, 0, 5, block(7)),
                            BlockUpdate::cell(5, 5, 4, 5, block(7))));
    // No column exists at (6, 5), which must give an empty list and not an error.
    EXPECT_THAT(column_updates(world, 6, 5, tables, thread_random()), IsEmpty());
    EXPECT_EQ(tables.failure(), std::nullopt);
}

TEST(CollectTickProposals, JoinsColumnsInColumnListOrder) {
    // Grass in every other column of the window's tick-0 columns, and in columns the tick does
    // not choose (x = 1, far away); each proposes at its own column.
    World world = with_players({{0, 0, 0}}, 0);
    std::vector<ColumnKey> expected;
    for (std::int32_t x = -60; x <= 60; ++x) {
        for (std::int32_t y = -60; y <= 60; y += 2) {
            world.columns[ColumnKey{x, y}] = column({{kMin, block(7)}, {0, kAir}});
            // Keeps the columns that tick 0 visits: x divisible by 10 and both coordinates inside
            // the window. The loops run x first and then y, which is also the sorted order of the
            // column list.
            if (x % 10 == 0 && x >= -50 && x <= 40 && y >= -50 && y <= 49) {
                expected.push_back(ColumnKey{x, y});
            }
        }
    }
    // Divisible by 10 but far outside the window, so it must not propose.
    world.columns[ColumnKey{1000, 0}] = column({{kMin, block(7)}, {0, kAir}});
    TickTables tables(kBlockTable, kEffectTable);
    const TickProposals proposals = collect_tick_proposals(world, tables);
    std::vector<ColumnKey> proposed;
    for (const BlockUpdate& update : proposals.updates) {
        // Block 7 fills the column up to z = -1 because air starts at 0, so the update is at -1.
        EXPECT_EQ(update, BlockUpdate::cell(update.x, update.y, -1, 5, block(7)));
        proposed.push_back(ColumnKey{update.x, update.y});
    }
    EXPECT_THAT(proposed, ElementsAreArray(expected));
    EXPECT_EQ(proposals.config_failure, std::nullopt);
}

// The grass could act at this tick, but without a player no column is chosen.
TEST(CollectTickProposals, AWorldWithoutPlayersProposesNothing) {
    World world = world_of({{0, 0, column({{kMin, block(7)}, {0, kAir}})}});
    TickTables tables(kBlockTable, kEffectTable);
    EXPECT_THAT(collect_tick_proposals(world, tables).updates, IsEmpty());
}

// Throws in place of building a table, as an unreadable configuration file would; the text has to
// come back unchanged in config_failure.
ComponentTable missing_effect_file() {
    throw ConfigError("Missing conf/effect_information.json: No such file or directory");
}
ComponentTable missing_block_file() {
    throw ConfigError("Missing conf/block_information.json: No such file or directory");
}
const OnceValue<ComponentTable> kBrokenEffectTable{&missing_effect_file};
const OnceValue<ComponentTable> kBrokenBlockTable{&missing_block_file};

// A table is built when first needed. Block 7 without effects does not ask for the effect table,
// so the first collection reports nothing even though that table cannot be built.
TEST(CollectTickProposals, ATableThatCannotBeBuiltGivesNoComponentsAndIsReported) {
    // Grass at (0, 0); grass carrying effect 1 at (0, 1).
    World world = with_players({{0, 0, 0}}, 0);
    world.columns[ColumnKey{0, 0}] = column({{kMin, block(7)}, {0, kAir}});
    {
        TickTables tables(kBlockTable, kBrokenEffectTable);
        const TickProposals only_plain = collect_tick_proposals(world, tables);
        EXPECT_EQ(only_plain.updates.size(), 1u);
        EXPECT_EQ(only_plain.config_failure, std::nullopt) << "the effect table was not needed";
    }
    world.columns[ColumnKey{0, 1}] = column({{kMin, block(7, {{1}})}, {0, kAir}});
    for (int tick = 0; tick < 2; ++tick) {  // a failed table stays failed, and stays harmless
        // Each round gets new TickTables over the same OnceValue, so the second round meets a
        // table that has already failed and must report the same message again.
        TickTables tables(kBlockTable, kBrokenEffectTable);
        const TickProposals proposals = collect_tick_proposals(world, tables);
        // Losing the effect table costs just the components of effect 1; the grass at (0, 1) still
        // proposes by its block type.
        EXPECT_THAT(proposals.updates, ElementsAre(BlockUpdate::cell(0, 0, -1, 5, block(7)),
                                                   BlockUpdate::cell(0, 1, -1, 5, block(7))));
        EXPECT_EQ(proposals.config_failure,
                  "Missing conf/effect_information.json: No such file or directory");
    }
    // The opposite case: without the block table neither grass acts, and the one proposal left
    // comes from effect 1 at (0, 1), which turns its cell into air.
    TickTables tables(kBrokenBlockTable, kEffectTable);
    const TickProposals proposals = collect_tick_proposals(world, tables);
    ASSERT_EQ(proposals.updates.size(), 1u);  // effect 1 burns, block 7 itself does nothing
    EXPECT_EQ(proposals.updates[0].block, kAir);
    EXPECT_EQ(proposals.config_failure,
              "Missing conf/block_information.json: No such file or directory");
}

}  // namespace
}  // namespace trelvik
