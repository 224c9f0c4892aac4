#include "world/world_json.hpp"

#include "wire/wrapping.hpp"

namespace trelvik {

BlockLineUpdate to_block_line_update(const AppliedUpdate& entry) {
    const BlockUpdate& u = entry.update;
    return BlockLineUpdate{entry.tick, u.block, u.x, u.y, u.z,
                           u.kind == BlockUpdate::Kind::Span ? u.to_z : u.z};
}

void write_block_line_updates(JsonWriter& out, const std::vector<BlockLineUpdate>& records) {
    out.raw('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out.raw(',');
        write_json(out, records[i]);
    }
    out.raw(']');
}

void write_world_columns(JsonWriter& out, const std::vector<WorldColumnEntry>& entries) {
    out.raw('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out.raw(',');
        out.raw('[');
        out.integer(entries[i].x);
        out.raw(',');
        out.integer(entries[i].y);
        out.raw(',');
        entries[i].column->serialize(out);
        out.raw(']');
    }
    out.raw(']');
}

std::vector<BlockLineUpdate> updates_since_filter(const World& world, std::uint64_t since) {
    std::vector<BlockLineUpdate> records;
    for (const AppliedUpdate& entry : world.history) {
        if (entry.tick >= since) records.push_back(to_block_line_update(entry));
    }
    return records;
}

std::string updates_json(const World& world, std::uint64_t since) {
    JsonWriter out(128);
    out.raw('[');
    out.integer(world.tick);
    out.raw(',');
    write_block_line_updates(out, updates_since_filter(world, since));
    out.raw(']');
    return out.take();
}

std::vector<WorldColumnEntry> world_window(const World& world, Position centre) {
    std::vector<WorldColumnEntry> entries;
    for (std::int32_t dx = -kWorldWindowHalf; dx < kWorldWindowHalf; ++dx) {
        const std::int32_t x = wrapping_add(centre.x, dx);
        for (std::int32_t dy = -kWorldWindowHalf; dy < kWorldWindowHalf; ++dy) {
            const std::int32_t y = wrapping_add(centre.y, dy);
            auto it = world.columns.find(ColumnKey{x, y});
            if (it != world.columns.end()) entries.push_back(WorldColumnEntry{x, y, &it->second});
        }
    }
    return entries;
}

std::string world_json(const World& world, Position position) {
    JsonWriter out(128);
    write_world_columns(out, world_window(world, position));
    return out.take();
}

}  // namespace trelvik
