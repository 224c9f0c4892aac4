/*
 * Turns JSON reply bodies into block columns and block updates. The two read functions at the end
 * hand a lambda to read_body, and inside it nested sequence, tuple and record callbacks fill one
 * element at a time, down to the deserialize overloads. A callback receives the index of the field
 * or tuple item and picks the member from it, so the name tables and the branches must agree.
 * keeps_column_invariants is a separate test on a finished column.
 */
#include "wire/replies.hpp"

#include "wire/value_readers.hpp"

namespace trelvik {

namespace {

constexpr std::string_view kColumnFields[] = {"line"};
constexpr RecordShape kColumnShape{"struct RangePartitionVec",
                                   "struct RangePartitionVec with 1 element", kColumnFields};

// The order matters: the reader below takes index 0 as the item and the other as the start.
constexpr std::string_view kPartitionFields[] = {"item", "start"};
constexpr RecordShape kPartitionShape{"struct PartitionRange",
                                      "struct PartitionRange with 2 elements", kPartitionFields};

// Positions match the case labels in the BlockLineUpdate reader, with to_z, the last, falling to
// its default; a new name needs its own case.
constexpr std::string_view kUpdateFields[] = {"tick", "block", "x", "y", "z", "to_z"};
constexpr RecordShape kUpdateShape{"struct BlockLineUpdate",
                                   "struct BlockLineUpdate with 6 elements", kUpdateFields};

}  // namespace

void deserialize(JsonReader& in, range_partition::PartitionRange<Block>& out) {
    // Both members are reset first, so no value from an earlier use of out remains. A read that
    // throws part-way leaves out partly filled.
    out.item = Block{};
    out.start = 0;
    read_record(in, kPartitionShape, [&](JsonReader& r, std::size_t field) {
        if (field == 0)
            deserialize(r, out.item);
        else
            out.start = r.read_i32();
    });
}

void deserialize(JsonReader& in, BlockColumn& out) {
    std::vector<range_partition::PartitionRange<Block>> line;
    // The room a new column has, so that the client's later changes rarely move the line.
    line.reserve(8);
    // The shape has a single field, so the index needs no test.
    read_record(in, kColumnShape, [&](JsonReader& r, std::size_t) {
        read_sequence(r, [&](JsonReader& e) { deserialize(e, line.emplace_back()); });
    });
    // The ranges are gathered in a local vector and assigned only here, so a failure thrown while
    // reading leaves out as it was.
    out = BlockColumn::from_line(std::move(line));
}

void deserialize(JsonReader& in, BlockLineUpdate& out) {
    out = BlockLineUpdate{};
    read_record(in, kUpdateShape, [&](JsonReader& r, std::size_t field) {
        switch (field) {
            case 0:
                out.tick = r.read_u64();
                break;
            case 1:
                deserialize(r, out.block);
                break;
            case 2:
                out.x = r.read_i32();
                break;
            case 3:
                out.y = r.read_i32();
                break;
            case 4:
                out.z = r.read_i32();
                break;
            default:
                out.to_z = r.read_i32();
                break;
        }
    });
}

ReadResult<std::vector<ColumnEntry>> read_world_reply(std::string_view body) {
    return read_body(body, [](JsonReader& in) {
        std::vector<ColumnEntry> entries;
        read_sequence(in, [&](JsonReader& r) {
            // The reference stays valid while the tuple is read, because entries grows only when
            // the next element begins.
            ColumnEntry& entry = entries.emplace_back();
            read_tuple(r, "a tuple of size 3", 3, [&](JsonReader& e, std::size_t index) {
                if (index == 0)
                    entry.x = e.read_i32();
                else if (index == 1)
                    entry.y = e.read_i32();
                else
                    deserialize(e, entry.column);
            });
        });
        return entries;
    });
}

ReadResult<UpdatesReply> read_updates_reply(std::string_view body) {
    return read_body(body, [](JsonReader& in) {
        UpdatesReply reply;
        read_tuple(in, "a tuple of size 2", 2, [&](JsonReader& r, std::size_t index) {
            if (index == 0) {
                reply.tick = r.read_u64();
                return;
            }
            // Index 1 is the list of updates, appended in the order of the body; an empty list
            // leaves updates empty.
            read_sequence(r, [&](JsonReader& e) { deserialize(e, reply.updates.emplace_back()); });
        });
        return reply;
    });
}

bool keeps_column_invariants(const BlockColumn& column) {
    // The emptiness test comes first because front() needs an element. The first range must start
    // exactly at kMinZ, so no z below it is left without a range.
    if (column.line.empty() || column.line.front().start != range_partition::kMinZ) return false;
    for (std::size_t i = 1; i < column.line.size(); ++i)
        if (column.line[i].start <= column.line[i - 1].start) return false;
    return true;
}

}  // namespace trelvik
