// The client's reading of the server's "/world" and "/updates" reply bodies.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "range_partition.hpp"
#include "wire/block_line_update.hpp"
#include "wire/json_reader.hpp"
#include "wire/values.hpp"

namespace trelvik {

using BlockColumn = range_partition::RangePartitionVec<Block>;

// One element of the "/world" reply: [x, y, column].
struct ColumnEntry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    BlockColumn column;

    friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
};

// [x,y,column], the form the server writes.
inline void write_json(JsonWriter& out, const ColumnEntry& entry) {
    out.raw('[');
    out.integer(entry.x);
    out.raw(',');
    out.integer(entry.y);
    out.raw(',');
    entry.column.serialize(out);
    out.raw(']');
}

// The "/updates" reply: [tick, [BlockLineUpdate...]]; tick is the number of the server's next tick.
struct UpdatesReply {
    std::uint64_t tick = 0;
    std::vector<BlockLineUpdate> updates;

    friend bool operator==(const UpdatesReply&, const UpdatesReply&) = default;
};

// The column entries in reply order. Columns are handed on as the reply gives them, even when
// they break the container's invariants (see keeps_column_invariants).
ReadResult<std::vector<ColumnEntry>> read_world_reply(std::string_view body);
ReadResult<UpdatesReply> read_updates_reply(std::string_view body);

// Records inside the replies, read at the reading point (object or array form).
void deserialize(JsonReader& in, BlockColumn& out);
void deserialize(JsonReader& in, range_partition::PartitionRange<Block>& out);
void deserialize(JsonReader& in, BlockLineUpdate& out);

// Whether a column holds at least one partition, starts at the lowest z and has strictly
// ascending starts. The column operations rely on this; the readers do not demand it, so a
// caller about to use a received column checks it here.
bool keeps_column_invariants(const BlockColumn& column);

}  // namespace trelvik
