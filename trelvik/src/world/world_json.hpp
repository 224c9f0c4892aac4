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
// without it: the counter, the records, and the range of asked ticks that reach exactly these
// records (every tick from first_since to last_since, both included, gives the same body).
struct UpdatesSince {
    std::uint64_t tick = 0;
    std::vector<BlockLineUpdate> records;
    std::uint64_t first_since = 0;
    std::uint64_t last_since = 0;
};
UpdatesSince updates_since(const World& world, std::uint64_t since);

// The "/updates" body of these records at counter `tick`. Each record is let go once written.
std::string updates_body(std::uint64_t tick, std::vector<BlockLineUpdate> records);
// The most bytes that body can take.
std::size_t updates_body_size_bound(const std::vector<BlockLineUpdate>& records);
std::vector<WorldColumnEntry> world_window(const World& world, Position centre);
// Room for write_world_columns to write these entries in one go (effects not counted).
std::size_t world_columns_size_estimate(const std::vector<WorldColumnEntry>& entries);

}  // namespace trelvik
