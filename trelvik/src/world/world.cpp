/*
 * Reads and writes cells and spans of the column map, and advances the world by one tick. Direct
 * writes go straight to a column, while scheduled ones wait in the wheel until tick takes its
 * front slot and writes them through the same setters. The setters record no history; tick does
 * that for what it applies.
 */
#include "world/world.hpp"

namespace trelvik {

World World::create(std::uint64_t seed) {
    World world;
    world.seed = seed;
    return world;
}

Block get_block(const World& world, Position position) {
    auto it = world.columns.find(ColumnKey{position.x, position.y});
    if (it == world.columns.end()) return Block{};
    return it->second.get(position.z);
}

void set_block(World& world, Block block, Position position) {
    // Indexing creates a missing column, whereas get_block looks it up and leaves the map as it
    // was.
    world.columns[ColumnKey{position.x, position.y}].set(std::move(block), position.z);
}

void set_block_range(World& world, Block block, Position position, std::int32_t to_z) {
    world.columns[ColumnKey{position.x, position.y}].set_range(std::move(block), position.z, to_z);
}

void schedule_block(World& world, Block block, Position position) {
    world.wheel.file(BlockUpdate::cell(position.x, position.y, position.z, 0, std::move(block)));
}

void tick(World& world, std::vector<BlockUpdate> updates) {
    const std::uint64_t now = world.tick;

    // Filed before the front slot is taken, so an update with delay 0 is applied in this very
    // tick, after those already waiting there.
    for (BlockUpdate& update : updates)
        world.wheel.file(std::move(update));

    std::vector<BlockUpdate> due = world.wheel.take_front();
    History::Batch applied;
    applied.reserve(due.size());
    // A slot's updates hit columns all over the map; looking a few ahead up early overlaps
    // their waits for memory.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (i + kAhead < due.size()) {
            world.columns.prefetch(ColumnKey{due[i + kAhead].x, due[i + kAhead].y});
        }
        BlockUpdate& update = due[i];
        // The history's copy must be made first, since the setters below move the block out of the
        // update.
        applied.push_back(AppliedUpdate{now, update});
        const Position at{update.x, update.y, update.z};
        if (update.kind == BlockUpdate::Kind::Cell) {
            set_block(world, std::move(update.block), at);
        } else {
            set_block_range(world, std::move(update.block), at, update.to_z);
        }
    }

    // Keep the changes of the last 101 tick numbers: enough for a client polling once a second.
    world.history.record(std::move(applied));
    // The subtraction is unsigned and would wrap below 100. At tick 250 the bound is 150, which
    // leaves 150 to 250.
    world.history.forget_before(now < 100 ? 0 : now - 100);

    world.tick = now + 1;
}

ColumnMap into_columns(World world) {
    // A member of a parameter is not moved implicitly on return; without the move the whole map
    // would be copied.
    return std::move(world.columns);
}

}  // namespace trelvik
