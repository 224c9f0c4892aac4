#include "world_body_buffers.hpp"

#include <utility>

#include "world/world_json.hpp"

namespace trelvik {

// The charge goes with the buffer: the body written into it is charged on its own.
std::string WorldBodyBuffers::take() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return {};
    std::string buffer = std::move(buffers_.back().buffer);
    buffers_.pop_back();
    return buffer;
}

void WorldBodyBuffers::give(std::string buffer) {
    std::lock_guard lock(mutex_);
    if (buffers_.size() >= count_ || !budget_->has_room()) return;
    http::ByteBudget::Charge charge = budget_->charge(buffer.capacity());
    buffers_.push_back(Kept{std::move(buffer), std::move(charge)});
}

void WorldBodyBuffers::forget_all() {
    std::vector<Kept> freed;
    {
        std::lock_guard lock(mutex_);
        freed.swap(buffers_);
    }
}

std::size_t WorldBodyBuffers::kept() {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

namespace {

std::string write_body(const std::vector<WorldColumnEntry>& entries, std::string buffer) {
    JsonWriter out(std::move(buffer));
    out.reserve(world_columns_size_estimate(entries));
    write_world_columns(out, entries);
    return out.take();
}

}  // namespace

std::size_t WindowCopy::held_bytes() const {
    std::size_t bytes = columns.capacity() * sizeof(Column) +
                        entries.capacity() * sizeof(WorldColumnEntry);
    for (const Column& column : columns) {
        bytes += column.line.capacity() * sizeof(column.line.front());
        for (const auto& partition : column.line)
            bytes += partition.item.effects.size() * sizeof(Effect);
    }
    return bytes;
}

WindowCopy copy_window(const World& world, Position position) {
    WindowCopy copy;
    copy.built_at = world.tick;
    copy.entries = world_window(world, position);
    copy.columns.reserve(copy.entries.size());
    for (WorldColumnEntry& entry : copy.entries) {
        copy.columns.push_back(*entry.column);
        entry.column = &copy.columns.back();
    }
    return copy;
}

std::string world_body(const World& world, Position position, std::string buffer) {
    return write_body(world_window(world, position), std::move(buffer));
}

std::string world_body(const WindowCopy& copy, std::string buffer) {
    return write_body(copy.entries, std::move(buffer));
}

}  // namespace trelvik
