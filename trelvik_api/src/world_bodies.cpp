#include "world_bodies.hpp"

#include <algorithm>
#include <utility>

namespace trelvik {

namespace {

// Columns change only in tick(), which records every change it applies in the history under the
// number of that tick and keeps the entries of the last 101 numbers. So the columns are as they
// were at counter `built_at` exactly when no entry of tick `built_at` or later exists, which the
// history can still tell while the counter is at most 100 ahead.
bool unchanged_since(const World& world, std::uint64_t built_at) {
    if (world.tick == built_at) return true;
    if (world.tick < built_at || world.tick - built_at > 100) return false;
    return world.history.empty() || world.history.back().tick < built_at;
}

}  // namespace

std::shared_ptr<const std::string> WorldBodies::find(const World& world, std::int32_t x,
                                                     std::int32_t y) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.x != x || entry.y != y) continue;
        if (!unchanged_since(world, entry.built_at)) return nullptr;
        entry.used = ++uses_;
        return entry.body;
    }
    return nullptr;
}

void WorldBodies::forget_outdated(const World& world) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_,
                  [&](const Entry& entry) { return !unchanged_since(world, entry.built_at); });
}

void WorldBodies::keep(std::uint64_t built_at, std::int32_t x, std::int32_t y,
                       std::shared_ptr<const std::string> body) {
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.x == x && entry.y == y; });
    if (it == entries_.end()) {
        if (entries_.size() < capacity_) {
            it = entries_.emplace(entries_.end());
        } else {
            it = std::min_element(entries_.begin(), entries_.end(),
                                  [](const Entry& a, const Entry& b) { return a.used < b.used; });
        }
    }
    *it = Entry{x, y, built_at, ++uses_, std::move(body)};
}

void WorldBodies::forget_all() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace trelvik
