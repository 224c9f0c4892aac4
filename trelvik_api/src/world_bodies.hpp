// Finished "/world" bodies, shared by every request for the same window while the world's columns
// stay as they were when the body was built. A few windows are kept, the least recently used
// going first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "world/world.hpp"

namespace trelvik {

class WorldBodies {
  public:
    explicit WorldBodies(std::size_t capacity) : capacity_(capacity) {}
    WorldBodies(const WorldBodies&) = delete;
    WorldBodies& operator=(const WorldBodies&) = delete;

    // Call with the world's read lock held: the body for the window around (x, y) if one was
    // built from the world as it stands, else null.
    std::shared_ptr<const std::string> find(const World& world, std::int32_t x, std::int32_t y);

    // Needs no lock: a body built from the world as it was at counter `built_at`, shared only
    // while the world's columns are as they were then.
    void keep(std::uint64_t built_at, std::int32_t x, std::int32_t y,
              std::shared_ptr<const std::string> body);

    // Call with the read lock held: lets go of the bodies of a world that has changed since,
    // so they go back to the buffers instead of waiting to be pushed out.
    void forget_outdated(const World& world);

    // Lets go of every body kept, so that they count against no budget once peers have them.
    void forget_all();

  private:
    struct Entry {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint64_t built_at = 0;  // the world's counter when the body was built
        std::uint64_t used = 0;
        std::shared_ptr<const std::string> body;
    };

    std::size_t capacity_;
    std::mutex mutex_;
    std::uint64_t uses_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace trelvik
