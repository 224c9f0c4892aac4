// The JSON bodies that leave the world: the "/updates" change list and the "/world" columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/block_line_update.hpp"
#include "wire/json_writer.hpp"
#include "world/world.hpp"

namespace trelvik {

BlockLineUpdate to_block_line_update(const AppliedUpdate& entry);

// A column of the "/world" body; points into the world, which must outlive it.
struct WorldColumnEntry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    const Column* column = nullptr;
};

// The "/world" window reaches this many columns to each side (-100 ..= 99).
inline constexpr std::int32_t kWorldWindowHalf = 100;

void write_block_line_updates(JsonWriter& out, const std::vector<BlockLineUpdate>& records);
void write_world_columns(JsonWriter& out, const std::vector<WorldColumnEntry>& entries);

std::vector<BlockLineUpdate> updates_since_filter(const World& world, std::uint64_t since);

// What updates_json(world, since) writes, taken out of the world so that the text can be written
// without it: the counter, the history's batches that hold the records (shared, not copied), and
// the range of asked ticks that reach exactly these records (every tick from first_since to
// last_since, both included, gives the same body).
struct UpdatesSince {
    std::uint64_t tick = 0;
    std::vector<History::SharedBatch> batches;
    std::uint64_t first_since = 0;
    std::uint64_t last_since = 0;
};
UpdatesSince updates_since(const World& world, std::uint64_t since);

// The "/updates" body of the records in these batches at counter `tick`. Each batch is let go
// once written.
std::string updates_body(std::uint64_t tick, std::vector<History::SharedBatch> batches);
// The most bytes that body can take.
std::size_t updates_body_size_bound(const std::vector<History::SharedBatch>& batches);
// The bytes these batches hold: theirs alone once the world has let them go, which it may do
// while their body is written.
std::size_t updates_held_bytes(const std::vector<History::SharedBatch>& batches);
std::vector<WorldColumnEntry> world_window(const World& world, Position centre);
// Room for write_world_columns to write these entries in one go (effects not counted).
std::size_t world_columns_size_estimate(const std::vector<WorldColumnEntry>& entries);

}  // namespace trelvik
