#include "world_body_buffers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "wire/wrapping.hpp"

#include "world/world_json.hpp"

namespace trelvik {

namespace {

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
    for (std::size_t i = 0; i < copy.columns.size(); ++i) {
        const WindowCopy::Entry& entry = copy.columns[i];
        const std::size_t begin = entry.begin;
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
    }
    out.raw(']');
    return out.take();
}

}  // namespace

std::size_t WindowCopy::held_bytes() const {
    std::size_t bytes = columns.capacity() * sizeof(Entry) + runs.capacity() * sizeof(Run) +
                        slots.capacity() * sizeof(std::int32_t);
    for (const Run& run : runs)
        bytes += run.item.effects.size() * sizeof(Effect);
    return bytes;
}

void empty_for_reuse(WindowCopy& copy) {
    copy.columns.clear();
    copy.runs.clear();
    copy.slots.clear();
}

namespace {

constexpr std::int32_t kSide = 2 * kWorldWindowHalf;
// Runs a window of the start area holds, about; room for them is made before the first step.
constexpr std::size_t kRunsAbout = std::size_t{kSide} * kSide * 6;
constexpr std::int32_t kAhead = 8;

// Room for `count` elements, written once if it is new. Fresh room is only mapped: each of its
// pages is faulted in where it is first written, which under Wine costs the copy steps several
// times their copying, all of it under the read lock.
template <class T>
void make_resident(std::vector<T>& room, std::size_t count) {
    if (room.capacity() >= count) return;
    room.resize(count);
    room.clear();
}

}  // namespace

WindowCopier::WindowCopier(Position centre, WindowCopy& copy, std::int32_t rows_per_step)
    : centre_(centre), copy_(copy), rows_per_step_(std::clamp(rows_per_step, 1, kSide)) {
    restart();
    // Made here, before any lock, so that the steps seldom wait for the allocator.
    make_resident(copy_.columns, std::size_t{kSide} * kSide);
    make_resident(copy_.runs, kRunsAbout);
}

void WindowCopier::restart() {
    empty_for_reuse(copy_);
    copy_.slots.assign(std::size_t{kSide} * kSide, -1);
    next_row_ = 0;
}

void WindowCopier::copy_column(const Column& column, std::size_t slot, std::int32_t x,
                               std::int32_t y) {
    const std::size_t begin = copy_.runs.size();
    copy_.runs.insert(copy_.runs.end(), column.line.begin(), column.line.end());
    const WindowCopy::Entry entry{x, y, begin, copy_.runs.size()};
    if (copy_.slots[slot] >= 0) {
        copy_.columns[static_cast<std::size_t>(copy_.slots[slot])] = entry;
    } else {
        copy_.slots[slot] = static_cast<std::int32_t>(copy_.columns.size());
        copy_.columns.push_back(entry);
    }
}

// Every change a tick applies is in the history under that tick's number, for 101 numbers.
bool WindowCopier::copy_again_what_changed(const World& world) {
    const std::uint64_t since = copy_.built_at;
    if (world.tick == since) return true;
    if (world.tick < since || world.tick - since > 100) return false;
    const std::size_t fresh_from = copy_.runs.size();
    for (auto it = world.history.rbegin(); it != world.history.rend() && it->tick >= since; ++it) {
        const std::int32_t row = wrapping_sub(it->update.x, centre_.x) + kWorldWindowHalf;
        const std::int32_t cell = wrapping_sub(it->update.y, centre_.y) + kWorldWindowHalf;
        if (row < 0 || row >= next_row_ || cell < 0 || cell >= kSide) continue;
        const std::size_t slot = static_cast<std::size_t>(row) * kSide + cell;
        auto found = world.columns.find(ColumnKey{it->update.x, it->update.y});
        // A column new to rows already copied would have to go between the others.
        if (copy_.slots[slot] < 0 || found == world.columns.end()) return false;
        // A column changed several times is copied once, as it is now.
        const WindowCopy::Entry& entry = copy_.columns[static_cast<std::size_t>(copy_.slots[slot])];
        if (entry.begin >= fresh_from && entry.end > entry.begin) continue;
        copy_column(found->second, slot, it->update.x, it->update.y);
    }
    return true;
}

bool WindowCopier::step(const World& world) {
    if (started_ && !copy_again_what_changed(world)) {
        restart();
        rows_per_step_ = kSide;
    }
    started_ = true;
    const std::int32_t last = std::min(next_row_ + rows_per_step_, kSide);
    for (; next_row_ < last; ++next_row_) {
        const std::int32_t x = wrapping_add(centre_.x, next_row_ - kWorldWindowHalf);
        for (std::int32_t cell = 0; cell < kSide; ++cell) {
            const std::int32_t y = wrapping_add(centre_.y, cell - kWorldWindowHalf);
            // Lookups land at random places in the table; starting the next few early overlaps
            // their waits for memory.
            if (cell + kAhead < kSide) world.columns.prefetch(ColumnKey{x, wrapping_add(y, kAhead)});
            auto found = world.columns.find(ColumnKey{x, y});
            if (found == world.columns.end()) continue;
            copy_column(found->second, static_cast<std::size_t>(next_row_) * kSide + cell, x, y);
        }
    }
    copy_.built_at = world.tick;
    return next_row_ == kSide;
}

void copy_window(const World& world, Position position, WindowCopy& copy) {
    WindowCopier copier(position, copy, kSide);
    copier.step(world);
}

std::string world_body(const WindowCopy& copy, std::string buffer) {
    return write_body(copy, std::move(buffer));
}

}  // namespace trelvik
