/*
 * Pins down the JSON text made from columns, applied updates and the window of columns around a
 * position, mostly by comparing whole strings, so a change in key order, spacing or number form
 * fails here. The update tests run tick to fill a world's history and read it back through
 * updates_json, or through updates_since followed by updates_body, which takes the batches first
 * and writes them later. Both ways must give the same text: the world's tick counter, then the
 * records from the asked tick on. The window tests put marked columns straight into world.columns
 * and check which come out, and in what order.
 */
#include "world/world_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "world/world.hpp"

namespace trelvik {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

const Block kAir{};
const Block kGrass{7, {}};

// A column that holds block `id` from z = 0 upward, so each one's JSON form is short and unique.
Column marked_column(std::uint32_t id) {
    Column column;
    // A new column is air from kMin up, so this leaves two runs: air from kMin and the block from
    // 0. column_form spells out exactly these two, so the helpers have to change together.
    column.insert_from(Block{id, {}}, 0);
    return column;
}

std::string column_json(const Column& column) {
    JsonWriter out;
    column.serialize(out);
    return out.take();
}

std::string column_form(std::uint32_t id) {
    return R"({"line":[{"item":{"id":0,"effects":[]},"start":-2147483648},{"item":{"id":)" +
           std::to_string(id) + R"(,"effects":[]},"start":0}]})";
}

TEST(ColumnJson, MatchesTheWireFormByteForByte) {
    EXPECT_EQ(column_json(Column{}),
              R"({"line":[{"item":{"id":0,"effects":[]},"start":-2147483648}]})");

    // Each call takes over everything from its z upward, so the calls go in rising z. The first
    // starts at kMin and replaces the initial air run, which is why three runs come out and not
    // four.
    Column ground;
    ground.insert_from(Block{1, {}}, kMin);
    ground.insert_from(Block{2, {}}, -83);
    ground.insert_from(kAir, 12);
    EXPECT_EQ(column_json(ground), R"({"line":[{"item":{"id":1,"effects":[]},"start":-2147483648},)"
                                   R"({"item":{"id":2,"effects":[]},"start":-83},)"
                                   R"({"item":{"id":0,"effects":[]},"start":12}]})");
}

// The ids have ten digits and two of the starts have eleven characters with their sign, the widest
// these types can print. The runs carry two, no and one effects, so the bound has to cover the
// separators between effects as well. It is only an upper limit, hence LE and not EQ.
TEST(ColumnJson, SizeBoundHoldsAtTheLongestValues) {
    constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint32_t>::max();
    Column column;
    column.insert_from(Block{kMaxId, {Effect{kMaxId}, Effect{1}}}, kMin);
    column.insert_from(Block{kMaxId, {}}, -2147483000);
    column.insert_from(Block{kMaxId, {Effect{kMaxId}}}, kMax);
    EXPECT_LE(column_json(column).size(), column.json_size_bound());
    EXPECT_LE(column_json(Column{}).size(), Column{}.json_size_bound());
}

TEST(UpdatesJson, NewWorldHasNoRecords) {
    const World world = World::create(0);
    EXPECT_EQ(updates_json(world, 0), "[0,[]]");
}

TEST(UpdatesJson, WritesTheRecordByteForByte) {
    World world = World::create(0);
    // The counter and the history are set by hand so that the two tick numbers differ: 1234 must
    // appear at the head of the body and 1230 in the record. The delay of 17 must not appear at
    // all, and to_z repeats the z of 12 because the update is a single cell.
    world.tick = 1234;
    world.history.record({AppliedUpdate{1230, BlockUpdate::cell(5, -3, 12, 17, kGrass)}});
    EXPECT_EQ(
        updates_json(world, 0),
        R"([1234,[{"tick":1230,"block":{"id":7,"effects":[]},"x":5,"y":-3,"z":12,"to_z":12}]])");
}

TEST(UpdatesJson, KeepsEntriesFromSinceOnInHistoryOrder) {
    World world = World::create(0);
    tick(world, {BlockUpdate::cell(1, 0, 0, 0, kGrass)});   // tick 0
    tick(world, {BlockUpdate::span(2, 0, 3, 9, 0, kGrass),  // tick 1
                 BlockUpdate::cell(3, 0, 3, 0, kGrass)});
    tick(world, {BlockUpdate::cell(1, 0, 0, 0, kGrass)});  // tick 2, changes nothing
    ASSERT_EQ(world.tick, 3u);

    // One expected record per applied update, in the order applied. r3 is there although its cell
    // already held grass: the history lists what was applied, not what changed.
    const std::string r0 = R"({"tick":0,"block":{"id":7,"effects":[]},"x":1,"y":0,"z":0,"to_z":0})";
    const std::string r1 = R"({"tick":1,"block":{"id":7,"effects":[]},"x":2,"y":0,"z":3,"to_z":9})";
    const std::string r2 = R"({"tick":1,"block":{"id":7,"effects":[]},"x":3,"y":0,"z":3,"to_z":3})";
    const std::string r3 = R"({"tick":2,"block":{"id":7,"effects":[]},"x":1,"y":0,"z":0,"to_z":0})";
    // The asked tick is inclusive: 1 drops r0 but keeps both records of tick 1. 3 equals the
    // counter, a tick that has not run yet, so nothing matches, and the largest value must behave
    // the same way without wrapping round.
    const struct {
        std::uint64_t since;
        std::string body;
    } cases[] = {
        {0, "[3,[" + r0 + "," + r1 + "," + r2 + "," + r3 + "]]"},
        {1, "[3,[" + r1 + "," + r2 + "," + r3 + "]]"},
        {2, "[3,[" + r3 + "]]"},
        {3, "[3,[]]"},
        {std::numeric_limits<std::uint64_t>::max(), "[3,[]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates_json(world, c.since), c.body) << c.since;
}

// Every asked tick inside the range reported reaches the same records, and the ticks just
// outside it reach others; the records are those updates_json writes.
TEST(UpdatesJson, UpdatesSinceReportsTheAskedTicksThatGiveTheSameBody) {
    // Ticks 0 and 2 leave records, ticks 1 and 3 leave none, and the counter ends at 4. The gaps
    // are what make several asked ticks share one body.
    World world = World::create(0);
    tick(world, {BlockUpdate::cell(1, 0, 0, 0, kGrass)});  // tick 0
    tick(world, {});                                       // tick 1, nothing applied
    tick(world, {BlockUpdate::cell(2, 0, 0, 0, kGrass)});  // tick 2
    tick(world, {});
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // Asking from 1 or 2 reaches only the record of tick 2, so both report the range 1 to 2. From
    // 3 on nothing is left to find, so that range is open upward and ends at the largest value.
    const struct {
        std::uint64_t since;
        std::uint64_t first;
        std::uint64_t last;
        std::size_t records;
    } cases[] = {
        {0, 0, 0, 2}, {1, 1, 2, 1}, {2, 1, 2, 1}, {3, 3, kNone, 0}, {kNone, 3, kNone, 0},
    };
    for (const auto& c : cases) {
        const UpdatesSince found = updates_since(world, c.since);
        EXPECT_EQ(found.tick, 4u);
        EXPECT_EQ(found.first_since, c.first) << c.since;
        EXPECT_EQ(found.last_since, c.last) << c.since;
        std::vector<BlockLineUpdate> records;
        // The batches are flattened in order, since the filter returns one plain list of records
        // to compare with.
        for (const History::SharedBatch& batch : found.batches) {
            for (const AppliedUpdate& entry : *batch)
                records.push_back(to_block_line_update(entry));
        }
        EXPECT_EQ(records, updates_since_filter(world, c.since)) << c.since;
        EXPECT_EQ(records.size(), c.records) << c.since;
        const std::string body = updates_json(world, c.since);
        EXPECT_EQ(updates_json(world, c.first), body) << c.since;
        EXPECT_EQ(updates_json(world, c.last), body) << c.since;
        // Both ends are guarded because the ticks are unsigned: 0 - 1 would wrap to the largest
        // value and kNone + 1 to 0, and each would ask a different question from the one meant.
        if (c.first > 0) {
            EXPECT_NE(updates_json(world, c.first - 1), body) << c.since;
        }
        if (c.last < kNone) {
            EXPECT_NE(updates_json(world, c.last + 1), body) << c.since;
        }
    }
    // With an empty history even tick 0 gives the same empty body as the asked 5, so the range
    // reaches down to 0.
    EXPECT_EQ(updates_since(World::create(0), 5).first_since, 0u) << "no history: every tick";
}

// A body of many megabytes is written in pieces and joined, from the history's own entries; the
// bytes are those of one writer going through their BlockLineUpdate records, and the string holds
// no spare room.
TEST(UpdatesJson, ALargeBodyIsTheSameTextAsOneWriterWouldWrite) {
    std::vector<Effect> effects(100'000);
    // Ids run from 0 to 699993 in steps of 7, so their printed length varies from one digit to six
    // and pieces of equal entry count differ in size.
    for (std::uint32_t i = 0; i < effects.size(); ++i)
        effects[i].id = i * 7;
    World world = World::create(0);
    for (std::int32_t i = 0; i < 30; ++i) {
        Block block{static_cast<std::uint32_t>(i), {}};
        // Ticks 3, 13 and 23 get the block with 100,000 effects and the other 27 a block with
        // none, so the work is spread very unevenly over the history.
        if (i % 10 == 3) block = Block{1, EffectSet(effects)};
        tick(world, {BlockUpdate::cell(i, -i, i, 0, block),
                     BlockUpdate::span(-i, i, i, i + 4, 0, Block{2, {}})});
    }
    // The expected text is put together by hand with a single writer. 30 is the counter after the
    // thirty ticks above.
    JsonWriter out;
    out.raw("[30,");
    write_block_line_updates(out, updates_since_filter(world, 0));
    out.raw(']');
    const std::string expected = out.take();
    // Guards the test itself: if the record form shrank so far that the body fell to 2 MiB or
    // less, the comparison below would no longer be about a large body.
    ASSERT_GT(expected.size(), std::size_t{2} << 20);
    UpdatesSince found = updates_since(world, 0);
    // The bound has to be taken before the next line, which moves the batches away.
    const std::size_t bound = updates_body_size_bound(found.batches);
    const std::string body = updates_body(found.tick, std::move(found.batches));
    EXPECT_EQ(body, expected);
    EXPECT_EQ(body.capacity(), body.size());
    EXPECT_LE(body.size(), bound);
}

// The batches taken are the world's own, so a body written after the world has moved on and let
// them go is the body of the world as it was when they were taken.
TEST(UpdatesJson, ABodyWrittenAfterTheWorldMovesOnIsThatOfTheWorldAsItWas) {
    World world = World::create(0);
    // Each tick writes a different id and effect to the same cell, so the record of one tick can't
    // pass for that of another. Asking from 5 takes ticks 5 to 19.
    for (std::uint32_t t = 0; t < 20; ++t)
        tick(world, {BlockUpdate::cell(1, 0, 0, 0, Block{t, {}}.with_effect(t + 1))});
    const std::string before = updates_json(world, 5);
    UpdatesSince found = updates_since(world, 5);
    // After 150 more ticks the last one applied is 169. The history reaches back 100 ticks from
    // there, to 69, well past the ticks that were taken.
    for (std::uint32_t t = 0; t < 150; ++t)
        tick(world, {BlockUpdate::cell(1, 0, 0, 0, Block{t, {}})});
    ASSERT_EQ(world.history.front().tick, 69u) << "the batches taken are gone from the world";
    // found.tick still says 20, so the head of the body is the old one as well as the records.
    EXPECT_EQ(updates_body(found.tick, std::move(found.batches)), before);
}

TEST(UpdatesJson, BlockLineUpdateDropsTheDelayAndTakesToZFromSpansOnly) {
    const Block fire = Block{3, {}}.with_effect(1);
    // The fields are tick, block, x, y, z and to_z. The delay of 40 shows up in neither result.
    // The span keeps its upper end of 9, while the cell gets its own z of 3.
    EXPECT_EQ(to_block_line_update(AppliedUpdate{9, BlockUpdate::span(-1, 2, 3, 9, 40, fire)}),
              (BlockLineUpdate{9, fire, -1, 2, 3, 9}));
    EXPECT_EQ(to_block_line_update(AppliedUpdate{9, BlockUpdate::cell(-1, 2, 3, 40, fire)}),
              (BlockLineUpdate{9, fire, -1, 2, 3, 3}));
}

TEST(WorldJson, WindowWithoutColumnsIsAnEmptyArray) {
    World world = World::create(0);
    world.columns[ColumnKey{100, 0}] = marked_column(1);  // just outside
    EXPECT_EQ(world_json(world, {0, 0, 0}), "[]");
}

TEST(WorldJson, WritesEntriesInWindowOrderByteForByte) {
    World world = World::create(0);
    // Filled out of order on purpose; the ids give the expected places. x decides first and y only
    // between equal x, so (-100, 99) comes before (-99, -100). The centre's z of 12345 must have
    // no effect.
    world.columns[ColumnKey{-99, 5}] = marked_column(3);
    world.columns[ColumnKey{-99, -100}] = marked_column(2);
    world.columns[ColumnKey{-100, 99}] = marked_column(1);
    world.columns[ColumnKey{99, -100}] = marked_column(4);
    EXPECT_EQ(world_json(world, {0, 0, 12345}), "[[-100,99," + column_form(1) + "],[-99,-100," +
                                                    column_form(2) + "],[-99,5," + column_form(3) +
                                                    "],[99,-100," + column_form(4) + "]]");
}

TEST(WorldJson, WindowIsMinus100To99AroundTheCentre) {
    World world = World::create(0);
    // Each offset is tried along x and along y, which makes eight columns. Only -100 and 99 lie
    // inside, so four come back: 900 and 1099 in x, 1900 and 2099 in y.
    for (std::int32_t d : {-101, -100, 99, 100}) {
        world.columns[ColumnKey{1000 + d, 2000}] = marked_column(1);
        world.columns[ColumnKey{1000, 2000 + d}] = marked_column(1);
    }
    const auto entries = world_window(world, {1000, 2000, 0});
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (const WorldColumnEntry& e : entries)
        keys.emplace_back(e.x, e.y);
    EXPECT_EQ(keys, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                        {900, 2000}, {1000, 1900}, {1000, 2099}, {1099, 2000}}));
    EXPECT_EQ(world.columns.size(), 8u) << "looking up the window creates nothing";
}

TEST(WorldJson, WindowWrapsAtTheEdgesOfTheRange) {
    World world = World::create(0);
    world.columns[ColumnKey{kMin, kMax}] = marked_column(2);
    world.columns[ColumnKey{kMax, kMin}] = marked_column(1);
    // The last x of the window: kMax - 50 + 99 is 49 past kMax, which wraps to kMin + 48.
    world.columns[ColumnKey{kMin + 48, kMin + 48}] = marked_column(3);
    // Centre near the top in x and near the bottom in y: x runs past kMax into kMin, y reaches
    // below kMin into kMax.
    const auto entries = world_window(world, {kMax - 50, kMin + 50, 0});
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (const WorldColumnEntry& e : entries)
        keys.emplace_back(e.x, e.y);
    // The order follows the walk through the window, not the size of the numbers: x = kMax is
    // reached before the wrap and so comes ahead of x = kMin. Sorting the keys by value would
    // break this.
    EXPECT_EQ(keys, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                        {kMax, kMin}, {kMin, kMax}, {kMin + 48, kMin + 48}}));
    EXPECT_EQ(world_json(world, {kMax - 50, kMin + 50, 0}),
              "[[2147483647,-2147483648," + column_form(1) + "],[-2147483648,2147483647," +
                  column_form(2) + "],[-2147483600,-2147483600," + column_form(3) + "]]");
}

}  // namespace
}  // namespace trelvik
