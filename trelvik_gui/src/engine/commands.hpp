// Deferred entity creation: start-up systems queue their entities here and the application
// creates them, in the order queued, once the whole start-up stage has run.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "engine/world.hpp"

namespace trelvik::client {

class Commands {
  public:
    template <class... Components>
    void spawn(Components... components) {
        queued_.push_back([... parts = std::move(components)](World& world) mutable {
            world.spawn_with(std::move(parts)...);
        });
    }

    std::size_t pending() const { return queued_.size(); }

    // Runs the queue in order and leaves it empty; commands queued meanwhile wait for the next
    // call.
    void apply(World& world) {
        std::vector<std::function<void(World&)>> batch;
        batch.swap(queued_);
        for (auto& command : batch)
            command(world);
    }

  private:
    std::vector<std::function<void(World&)>> queued_;
};

// Applies the world's own command queue.
inline void apply_commands(World& world) {
    if (Commands* commands = world.find_resource<Commands>()) commands->apply(world);
}

}  // namespace trelvik::client
