// Buffers for "/world" bodies, kept for the next build once no reply holds them any more. A body is
// about 10 MB; written into a buffer that was written before, it costs no page faults, which
// would otherwise double the time its builder holds the read lock. Only a few are kept, so the
// memory stays bounded, and the allocator returns the rest.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "world/world.hpp"

namespace trelvik {

class WorldBodyBuffers {
  public:
    explicit WorldBodyBuffers(std::size_t count) : count_(count) {}
    WorldBodyBuffers(const WorldBodyBuffers&) = delete;
    WorldBodyBuffers& operator=(const WorldBodyBuffers&) = delete;

    // A kept buffer, or a new empty one.
    std::string take();
    // Keeps the buffer for a later build while fewer than `count` are kept; frees it otherwise.
    void give(std::string buffer);
    std::size_t kept();

  private:
    std::size_t count_;
    std::mutex mutex_;
    std::vector<std::string> buffers_;
};

// The "/world" body for the window around `position`, the same bytes as world_json, written into
// `buffer`.
std::string world_body(const World& world, Position position, std::string buffer);

}  // namespace trelvik
