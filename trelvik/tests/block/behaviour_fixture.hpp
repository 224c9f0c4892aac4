// Small worlds and scripted draws for the behaviour and tick tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include <absl/random/mock_distributions.h>
#include <absl/random/mocking_bit_gen.h>
#include <gmock/gmock.h>

#include "world/world.hpp"

namespace trelvik {

// Readable failure output for proposals.
inline void PrintTo(const Block& b, std::ostream* os) {
    *os << "{id " << b.id << ", effects {";
    for (const Effect& e : b.effects)
        *os << ' ' << e.id;
    *os << " }}";
}
inline void PrintTo(const BlockUpdate& u, std::ostream* os) {
    *os << (u.kind == BlockUpdate::Kind::Cell ? "Cell" : "Span") << " (" << u.x << ", " << u.y
        << ", " << u.z << ".." << u.to_z << ") delay " << u.delay << " block ";
    PrintTo(u.block, os);
}

}  // namespace trelvik

namespace trelvik::testing {

inline constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

inline Block block(std::uint32_t id, std::initializer_list<Effect> effects = {}) {
    return Block{id, EffectSet(effects)};
}
inline const Block kAir{};

// A column given bottom-up as (start, block) partitions; the first must start at kMin.
inline Column column(std::initializer_list<std::pair<std::int32_t, Block>> partitions) {
    std::vector<range_partition::PartitionRange<Block>> line;
    for (const auto& [start, item] : partitions)
        line.push_back({item, start});
    return Column::from_line(std::move(line));
}

// Ground of block 1 below z = 0 and air from z = 0: the usual floor of a test world.
inline Column floor_column() {
    return column({{kMin, block(1)}, {0, kAir}});
}

struct PlacedColumn {
    std::int32_t x;
    std::int32_t y;
    Column column;
};

inline World world_of(std::vector<PlacedColumn> columns, std::uint64_t tick = 0) {
    World world = World::create(0);
    world.tick = tick;
    for (auto& placed : columns)
        world.columns[ColumnKey{placed.x, placed.y}] = std::move(placed.column);
    return world;
}

inline BlockRun run_of(Block b, std::int32_t start, std::int32_t end) {
    return BlockRun{std::move(b), start, end};
}

// Scripted draws: each expectation names the exact interval the behaviour must ask for and the
// value it gets; with ::testing::InSequence the order of the draws is checked as well.
inline void expect_delay(absl::MockingBitGen& gen, std::uint32_t low, std::uint32_t high,
                         std::uint32_t value) {
    EXPECT_CALL(absl::MockUniform<std::uint32_t>(), Call(absl::IntervalClosed, gen, low, high))
        .WillOnce(::testing::Return(value));
}
inline void expect_coordinate(absl::MockingBitGen& gen, std::int32_t low, std::int32_t high,
                              std::int32_t value) {
    EXPECT_CALL(absl::MockUniform<std::int32_t>(), Call(absl::IntervalClosed, gen, low, high))
        .WillOnce(::testing::Return(value));
}
// Any draw not scripted afterwards fails the test.
inline void forbid_unscripted_draws(absl::MockingBitGen& gen) {
    using ::testing::_;
    EXPECT_CALL(absl::MockUniform<std::uint32_t>(), Call(absl::IntervalClosed, gen, _, _)).Times(0);
    EXPECT_CALL(absl::MockUniform<std::int32_t>(), Call(absl::IntervalClosed, gen, _, _)).Times(0);
}

}  // namespace trelvik::testing
