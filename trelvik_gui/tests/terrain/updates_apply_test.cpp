// A poll's records applied column by column give the columns that applying them one by one with
// the column's own set_range gives, boundaries included.
#include "terrain/updates_apply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "terrain/visible_blocks.hpp"

namespace trelvik::client {
namespace {

using range_partition::kMaxZ;
using range_partition::kMinZ;

Column solid_to(std::int32_t top, std::uint32_t id) {
    Column column;
    column.set_range(Block{id, {}}, kMinZ, top);
    return column;
}

BlockLineUpdate record(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t to_z,
                       Block block) {
    // The record's own tick is always 1, unlike the reply's 42, so the check on the state's tick
    // tells the two apart.
    return BlockLineUpdate{1, std::move(block), x, y, z, to_z};
}

// Odd cells get block 2 and even cells block 3, so no two neighbours are equal and every record
// leaves a run of its own: stack(4) gives 2, 3, 2, 3 at z 1 to 4.
std::vector<BlockLineUpdate> stack(std::int32_t height) {
    std::vector<BlockLineUpdate> records;
    for (std::int32_t z = 1; z <= height; ++z) {
        records.push_back(record(0, 0, z, z, Block{z % 2 ? 2u : 3u, {}}));
    }
    return records;
}

// Ranges that overlap each other in every way, from a fixed sequence.
std::vector<BlockLineUpdate> overlapping(std::size_t count) {
    std::vector<BlockLineUpdate> records;
    std::uint32_t seed = 12345;
    const auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
        // The shift drops the low bits, which vary least in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
        // Starts lie in -50 to 50 and lengths in -2 to 17. The end is inclusive, so length 0 is
        // one cell, while -1 and -2 put the end before the start.
        const auto z = static_cast<std::int32_t>(next() % 101) - 50;
        const auto length = static_cast<std::int32_t>(next() % 20) - 2;  // some are empty
        records.push_back(record(0, 0, z, z + length, Block{next() % 4, {}}));
    }
    return records;
}

TEST(ApplyUpdates, ColumnsMatchOneSetRangePerRecord) {
    const Block burning{6, {Effect{1}}};
    const struct {
        const char* what;
        std::vector<BlockLineUpdate> records;
    } cases[] = {
        {"a stack of alternating blocks", stack(200)},
        {"overlapping ranges, some empty", overlapping(400)},
        {"ranges reaching the ends of z",
         {record(0, 0, kMinZ, 5, Block{2, {}}), record(0, 0, 3, kMaxZ, burning),
          record(0, 0, 10, 9, Block{4, {}}), record(0, 0, -7, -7, Block{0, {}}),
          record(0, 0, kMinZ, kMaxZ, Block{5, {}}), record(0, 0, kMaxZ, kMaxZ, burning)}},
        {"several columns interleaved, two of them not held",
         {record(0, 0, 2, 4, burning), record(1, 0, 0, 0, Block{2, {}}),
          record(5, 5, -1, 3, Block{3, {}}), record(0, 0, 3, 3, Block{0, {}}),
          record(7, 7, 4, 3, Block{2, {}}), record(1, 0, -3, 1, Block{4, {}}),
          record(5, 5, 0, 0, burning)}},
    };
    for (const auto& c : cases) {
        // Only (0, 0) and (1, 0) are held at first; the records for (5, 5) and (7, 7) meet a
        // missing column.
        ColumnMap expected{{{0, 0}, solid_to(0, 1)}, {{1, 0}, solid_to(-2, 1)}};
        SharedTerrainState state = TerrainState::create();
        state->lock()->lines = expected;
        // try_emplace keeps a held column and adds an empty one otherwise, even for the record 4
        // to 3 at (7, 7), so apply_updates must end up with that key too.
        for (const BlockLineUpdate& r : c.records) {
            expected.try_emplace(ColumnKey{r.x, r.y})
                .first->second.set_range(r.block, r.z, r.to_z);
        }

        apply_updates(state, UpdatesReply{42, c.records});

        auto held = state->lock();
        EXPECT_TRUE(held->lines == expected) << c.what;
        EXPECT_EQ(held->tick, 42u) << c.what;
        EXPECT_TRUE(held->changed) << c.what;
        // The list that apply_updates left is copied before the full rebuild overwrites it; the
        // two must agree, order included.
        const std::vector<VisibleBlock> rebuilt = held->visible_blocks;
        rebuild_visible_blocks(*held);
        EXPECT_EQ(rebuilt, held->visible_blocks) << c.what;
    }
}

}  // namespace
}  // namespace trelvik::client
