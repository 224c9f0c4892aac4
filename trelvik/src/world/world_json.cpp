#include "world/world_json.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "wire/wrapping.hpp"

namespace trelvik {

BlockLineUpdate to_block_line_update(const AppliedUpdate& entry) {
    const BlockUpdate& u = entry.update;
    return BlockLineUpdate{entry.tick, u.block, u.x,
                           u.y,        u.z,     u.kind == BlockUpdate::Kind::Span ? u.to_z : u.z};
}

void write_block_line_updates(JsonWriter& out, const std::vector<BlockLineUpdate>& records) {
    out.raw('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        JsonBurst burst(out, 1 + json_size_bound(records[i]));
        if (i != 0) burst.raw(',');
        write_json(burst, records[i]);
    }
    out.raw(']');
}

void write_world_columns(JsonWriter& out, const std::vector<WorldColumnEntry>& entries) {
    // Columns lie scattered over the heap and writing one takes less time than fetching it, so
    // fetch ahead: the map slot two steps before the partitions it points to.
    constexpr std::size_t kAhead = 8;
    out.raw('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 2 * kAhead < entries.size()) __builtin_prefetch(entries[i + 2 * kAhead].column);
        if (i + kAhead < entries.size()) {
            const auto& line = entries[i + kAhead].column->line;
            const char* first = reinterpret_cast<const char*>(line.data());
            const char* last = reinterpret_cast<const char*>(line.data() + line.size());
            for (const char* at = first; at < last; at += 64)
                __builtin_prefetch(at);
        }
        const Column& column = *entries[i].column;
        JsonBurst burst(out, json_length(",[,,]") + 2 * kJsonDigitsBound<std::int32_t> +
                                 column.json_size_bound());
        if (i != 0) burst.raw(',');
        burst.raw('[');
        burst.integer(entries[i].x);
        burst.raw(',');
        burst.integer(entries[i].y);
        burst.raw(',');
        column.serialize(burst);
        burst.raw(']');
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

UpdatesSince updates_since(const World& world, std::uint64_t since) {
    UpdatesSince found;
    found.tick = world.tick;
    found.last_since = std::numeric_limits<std::uint64_t>::max();
    found.batches.reserve(world.history.batches().size());
    // The records are those of tick `since` or later, whole batches since a batch is one tick's;
    // any asked tick above the latest batch left out and not above the earliest batch kept
    // reaches the same ones.
    for (const History::SharedBatch& batch : world.history.batches()) {
        const std::uint64_t tick = batch->front().tick;
        if (tick >= since) {
            found.batches.push_back(batch);
            found.last_since = std::min(found.last_since, tick);
        } else {
            found.first_since = std::max(found.first_since, tick + 1);
        }
    }
    return found;
}

namespace {

// The entry as its BlockLineUpdate would be written, without copying its block into one.
template <class Out>
void write_record(Out& out, const AppliedUpdate& entry) {
    const BlockUpdate& u = entry.update;
    write_block_line_update(out, entry.tick, u.block, u.x, u.y, u.z,
                            u.kind == BlockUpdate::Kind::Span ? u.to_z : u.z);
}

}  // namespace

std::size_t updates_body_size_bound(const std::vector<History::SharedBatch>& batches) {
    std::size_t bytes = json_length("[,[]]") + kJsonDigitsBound<std::uint64_t>;
    for (const History::SharedBatch& batch : batches) {
        for (const AppliedUpdate& entry : *batch)
            bytes += 1 + block_line_update_size_bound(entry.update.block);
    }
    return bytes;
}

std::size_t updates_held_bytes(const std::vector<History::SharedBatch>& batches) {
    std::size_t bytes = batches.capacity() * sizeof(History::SharedBatch);
    for (const History::SharedBatch& batch : batches) {
        bytes += batch->capacity() * sizeof(AppliedUpdate);
        for (const AppliedUpdate& entry : *batch)
            bytes += entry.update.block.effects.size() * sizeof(Effect);
    }
    return bytes;
}

// Written in pieces that are joined once the whole length is known: a body of hundreds of
// megabytes grown by doubling would hold its old and its new buffer at once at every step, and
// end with up to twice the room it needs.
std::string updates_body(std::uint64_t tick, std::vector<History::SharedBatch> batches) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::string> pieces;
    JsonWriter out(128);
    out.raw('[');
    out.integer(tick);
    out.raw(",[");
    bool first = true;
    for (History::SharedBatch& batch : batches) {
        for (const AppliedUpdate& entry : *batch) {
            {
                JsonBurst burst(out, 1 + block_line_update_size_bound(entry.update.block));
                if (!first) burst.raw(',');
                write_record(burst, entry);
            }
            first = false;
            if (out.size() >= kPiece) {
                pieces.push_back(out.take());
                out = JsonWriter(128);
            }
        }
        // The world may have let it go already; then its effects go now, not with the body.
        batch.reset();
    }
    out.raw("]]");
    if (pieces.empty()) return out.take();
    pieces.push_back(out.take());
    std::size_t length = 0;
    for (const std::string& piece : pieces)
        length += piece.size();
    std::string body;
    body.reserve(length);
    for (std::string& piece : pieces) {
        body.append(piece);
        std::string().swap(piece);
    }
    return body;
}

std::string updates_json(const World& world, std::uint64_t since) {
    UpdatesSince found = updates_since(world, since);
    return updates_body(found.tick, std::move(found.batches));
}

// Sized for every integer at its longest, so the body grows once: at 10 MB, growing by doubling
// costs more in copies and fresh pages than writing the text does. Effects are left out, since
// reading every partition here would cost a second pass over the columns; the spare digits
// usually cover them, and the writer still grows if they do not.
std::size_t world_columns_size_estimate(const std::vector<WorldColumnEntry>& entries) {
    constexpr std::size_t kInt32 = 11;
    constexpr std::size_t kUint32 = 10;
    constexpr std::size_t kEntry = sizeof(R"([,,{"line":[]}],)") - 1 + 2 * kInt32;
    constexpr std::size_t kPartition =
        sizeof(R"({"item":{"id":,"effects":[]},"start":},)") - 1 + kUint32 + kInt32;
    std::size_t bytes = 2;
    for (const WorldColumnEntry& entry : entries) {
        bytes += kEntry + kPartition * entry.column->line.size();
    }
    return bytes;
}

std::vector<WorldColumnEntry> world_window(const World& world, Position centre) {
    constexpr std::size_t kWindowColumns = 4 * kWorldWindowHalf * kWorldWindowHalf;
    // Lookups land at random places in the table; starting the next few early overlaps their
    // waits for memory.
    constexpr std::int32_t kAhead = 8;
    std::vector<WorldColumnEntry> entries;
    entries.reserve(std::min(world.columns.size(), kWindowColumns));
    for (std::int32_t dx = -kWorldWindowHalf; dx < kWorldWindowHalf; ++dx) {
        const std::int32_t x = wrapping_add(centre.x, dx);
        for (std::int32_t dy = -kWorldWindowHalf; dy < kWorldWindowHalf; ++dy) {
            const std::int32_t y = wrapping_add(centre.y, dy);
            if (dy + kAhead < kWorldWindowHalf) {
                world.columns.prefetch(ColumnKey{x, wrapping_add(y, kAhead)});
            }
            auto it = world.columns.find(ColumnKey{x, y});
            if (it != world.columns.end()) entries.push_back(WorldColumnEntry{x, y, &it->second});
        }
    }
    return entries;
}

std::string world_json(const World& world, Position position) {
    const std::vector<WorldColumnEntry> entries = world_window(world, position);
    JsonWriter out(128);
    out.reserve(world_columns_size_estimate(entries));
    write_world_columns(out, entries);
    return out.take();
}

}  // namespace trelvik
