// The world: every column of blocks, the tick counter, the wheel of pending changes, the history
// of applied changes, the players and the chunks generated so far.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "range_partition.hpp"
#include "wire/values.hpp"
#include "world/block_update.hpp"
#include "world/history.hpp"

namespace trelvik {

using Column = range_partition::RangePartitionVec<Block>;
using BlockRun = range_partition::BlockRun<Block>;

struct ColumnKey {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const ColumnKey&, const ColumnKey&) = default;
    friend auto operator<=>(const ColumnKey&, const ColumnKey&) = default;
    template <class H>
    friend H AbslHashValue(H h, const ColumnKey& key) {
        return H::combine(std::move(h), key.x, key.y);
    }
};

struct ChunkKey {
    std::int32_t cx = 0;
    std::int32_t cy = 0;

    friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
    friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
};

using ColumnMap = absl::flat_hash_map<ColumnKey, Column>;

// Pending changes ordered by when they fall due: slot 0 is applied by the next tick. A ring over
// a fixed array, so taking the front slot and opening a new back slot moves nothing else.
class UpdateWheel {
  public:
    static constexpr std::size_t kSlots = 1000;

    UpdateWheel() : slots_(kSlots) {}

    void file(BlockUpdate update) {
        const std::size_t slot = update.delay < kSlots ? update.delay : kSlots - 1;
        slots_[(front_ + slot) % kSlots].push_back(std::move(update));
    }

    // Removes the front slot's list; the emptied slot becomes the new back slot.
    std::vector<BlockUpdate> take_front() {
        std::vector<BlockUpdate> taken = std::move(slots_[front_]);
        slots_[front_] = {};
        front_ = (front_ + 1) % kSlots;
        return taken;
    }

    const std::vector<BlockUpdate>& slot(std::size_t k) const {
        return slots_[(front_ + k) % kSlots];
    }
    std::size_t slot_count() const { return slots_.size(); }

  private:
    std::vector<std::vector<BlockUpdate>> slots_;
    std::size_t front_ = 0;
};

struct World {
    ColumnMap columns;
    std::uint64_t tick = 0;  // the number the next tick carries
    UpdateWheel wheel;
    History history;
    std::uint64_t seed = 0;
    std::map<std::uint64_t, Position> players;
    std::set<ChunkKey> generated_chunks;

    static World create(std::uint64_t seed);
};

// Reading and changing cells.
Block get_block(const World& world, Position position);
void set_block(World& world, Block block, Position position);
void set_block_range(World& world, Block block, Position position, std::int32_t to_z);
void schedule_block(World& world, Block block, Position position);

// Files the updates into the wheel, applies the front slot, records and prunes the history and
// advances the counter.
void tick(World& world, std::vector<BlockUpdate> updates);

// Chunk generation and the start area.
void add_player(World& world, std::uint64_t player_id, Position position);
void merge_chunk(World& world, World chunk, std::int32_t offset_x, std::int32_t offset_y);
ColumnMap into_columns(World world);

// The proposals of the behaviours for the current tick (read-only; runs on the work pool).
std::vector<BlockUpdate> collect_tick_updates(const World& world);
std::vector<BlockUpdate> column_updates(const World& world, std::int32_t x, std::int32_t y);

// The reply bodies of "/updates" and "/world".
std::string updates_json(const World& world, std::uint64_t since);
std::string world_json(const World& world, Position position);

}  // namespace trelvik
