#include "world_body_buffers.hpp"

#include <utility>

#include "world/world_json.hpp"

namespace trelvik {

std::string WorldBodyBuffers::take() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return {};
    std::string buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
}

void WorldBodyBuffers::give(std::string buffer) {
    std::lock_guard lock(mutex_);
    if (buffers_.size() < count_) buffers_.push_back(std::move(buffer));
}

std::size_t WorldBodyBuffers::kept() {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

std::string world_body(const World& world, Position position, std::string buffer) {
    const std::vector<WorldColumnEntry> entries = world_window(world, position);
    JsonWriter out(std::move(buffer));
    out.reserve(world_columns_size_estimate(entries));
    write_world_columns(out, entries);
    return out.take();
}

}  // namespace trelvik
