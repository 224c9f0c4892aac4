#include "world_body_buffers.hpp"

#include <utility>

#include "world/world_json.hpp"

namespace trelvik {

namespace {

std::string write_body(const std::vector<WorldColumnEntry>& entries, std::string buffer) {
    JsonWriter out(std::move(buffer));
    out.reserve(world_columns_size_estimate(entries));
    write_world_columns(out, entries);
    return out.take();
}

// What world_columns_size_estimate gives for the same columns.
std::size_t size_estimate(const WindowCopy& copy) {
    constexpr std::size_t kInt32 = kJsonDigitsBound<std::int32_t>;
    constexpr std::size_t kUint32 = kJsonDigitsBound<std::uint32_t>;
    constexpr std::size_t kEntry = json_length(R"([,,{"line":[]}],)") + 2 * kInt32;
    constexpr std::size_t kPartition =
        json_length(R"({"item":{"id":,"effects":[]},"start":},)") + kUint32 + kInt32;
    return 2 + kEntry * copy.columns.size() + kPartition * copy.runs.size();
}

// The bytes write_world_columns writes for the same columns: each column as [x,y,<column>].
std::string write_body(const WindowCopy& copy, std::string buffer) {
    JsonWriter out(std::move(buffer));
    out.reserve(size_estimate(copy));
    out.raw('[');
    std::size_t begin = 0;
    for (std::size_t i = 0; i < copy.columns.size(); ++i) {
        const WindowCopy::Entry& entry = copy.columns[i];
        std::size_t bytes = json_length(R"(,[,,{"line":[]}])") + 2 * kJsonDigitsBound<std::int32_t>;
        for (std::size_t k = begin; k < entry.end; ++k)
            bytes += copy.runs[k].json_size_bound() + 1;
        JsonBurst burst(out, bytes);
        if (i != 0) burst.raw(',');
        burst.raw('[');
        burst.integer(entry.x);
        burst.raw(',');
        burst.integer(entry.y);
        burst.raw(R"(,{"line":[)");
        for (std::size_t k = begin; k < entry.end; ++k) {
            if (k != begin) burst.raw(',');
            copy.runs[k].serialize(burst);
        }
        burst.raw("]}]");
        begin = entry.end;
    }
    out.raw(']');
    return out.take();
}

}  // namespace

std::size_t WindowCopy::held_bytes() const {
    std::size_t bytes = columns.capacity() * sizeof(Entry) +
                        runs.capacity() * sizeof(Run);
    for (const Run& run : runs)
        bytes += run.item.effects.size() * sizeof(Effect);
    return bytes;
}

void empty_for_reuse(WindowCopy& copy) {
    copy.columns.clear();
    copy.runs.clear();
}

// Two passes over the window's columns, so that the runs take one allocation at most.
void copy_window(const World& world, Position position, WindowCopy& copy) {
    const std::vector<WorldColumnEntry> entries = world_window(world, position);
    std::size_t runs = 0;
    for (const WorldColumnEntry& entry : entries)
        runs += entry.column->line.size();
    empty_for_reuse(copy);
    copy.built_at = world.tick;
    copy.columns.reserve(entries.size());
    copy.runs.reserve(runs);
    for (const WorldColumnEntry& entry : entries) {
        copy.runs.insert(copy.runs.end(), entry.column->line.begin(), entry.column->line.end());
        copy.columns.push_back(WindowCopy::Entry{entry.x, entry.y, copy.runs.size()});
    }
}

std::string world_body(const World& world, Position position, std::string buffer) {
    return write_body(world_window(world, position), std::move(buffer));
}

std::string world_body(const WindowCopy& copy, std::string buffer) {
    return write_body(copy, std::move(buffer));
}

}  // namespace trelvik
