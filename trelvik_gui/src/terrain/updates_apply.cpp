#include "terrain/updates_apply.hpp"

#include <absl/container/btree_map.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "terrain/visible_blocks.hpp"

namespace trelvik::client {

void set_ranges(Column& column, std::span<BlockLineUpdate* const> records) {
    // The starts go into a search tree while the records apply: the column's own set_range walks
    // its line from the bottom, so a poll that cuts one column into many runs would pay for every
    // run once per record.
    absl::btree_map<std::int32_t, Block> starts;
    for (auto& partition : column.line) {
        starts.emplace_hint(starts.end(), partition.start, std::move(partition.item));
    }
    const auto block_at = [&](std::int32_t z) -> const Block& {
        auto covering = starts.upper_bound(z);
        if (covering != starts.begin()) --covering;
        return covering->second;
    };

    // Each record the way set_range does it: the block above the range is kept, the starts
    // inside the range go, the range's own start and the one just above it are put.
    for (BlockLineUpdate* record : records) {
        const std::int32_t from = record->z;
        const std::int32_t to = record->to_z;
        if (from > to) continue;
        const bool has_above = to != range_partition::kMaxZ;
        Block above = has_above ? block_at(to + 1) : Block{};
        starts.erase(starts.lower_bound(from), starts.upper_bound(to));
        starts.insert_or_assign(from, std::move(record->block));
        if (has_above) starts.insert_or_assign(to + 1, std::move(above));
    }

    // Back into the line, bottom up.
    column.line.clear();
    column.line.reserve(starts.size());
    for (auto& [start, block] : starts) {
        column.line.push_back(range_partition::PartitionRange<Block>{std::move(block), start});
    }
}

void apply_updates(const SharedTerrainState& state, UpdatesReply updates) {
    // One column's records together, still in reply order: records of different columns never
    // touch the same cell, so only the order within a column counts.
    std::vector<BlockLineUpdate*> order;
    order.reserve(updates.updates.size());
    for (BlockLineUpdate& record : updates.updates)
        order.push_back(&record);
    const auto column_of = [](const BlockLineUpdate* record) {
        return std::tie(record->x, record->y);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto* a, const auto* b) { return column_of(a) < column_of(b); });

    for (auto first = order.begin(); first != order.end();) {
        const auto last = std::find_if(
            first, order.end(), [&](const auto* r) { return column_of(r) != column_of(*first); });
        const ColumnKey key{(*first)->x, (*first)->y};

        // The column is copied out and worked on outside the lock, so that the redraw never
        // waits for a whole column's records; nobody else writes `lines` meanwhile.
        Column column;
        {
            auto held = state->lock();
            const auto found = held->lines.find(key);
            if (found != held->lines.end()) column = found->second;
        }
        set_ranges(column, std::span<BlockLineUpdate* const>(first, last));
        {
            auto held = state->lock();
            std::swap(held->lines[key], column);
        }
        // `column` now holds the old one; it is freed here, outside the lock.
        first = last;
    }

    auto held = state->lock();
    held->tick = updates.tick;
    held->changed = true;
    rebuild_visible_blocks(*held);
}

}  // namespace trelvik::client
