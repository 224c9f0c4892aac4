// Deferred entity creation: start-up systems queue their entities here and the application
// creates them, in the order queued, once the whole start-up stage has run.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "engine/registry.hpp"

namespace trelvik::client {

class Commands {
  public:
    template <class... Components>
    void spawn(Components... components) {
        queued_.push_back([... parts = std::move(components)](Registry& registry) mutable {
            registry.spawn_with(std::move(parts)...);
        });
    }

    std::size_t pending() const { return queued_.size(); }

    // Runs the queue in order and leaves it empty; commands queued meanwhile wait for the next
    // call.
    void apply(Registry& registry) {
        std::vector<std::function<void(Registry&)>> batch;
        batch.swap(queued_);
        for (auto& command : batch)
            command(registry);
    }

  private:
    std::vector<std::function<void(Registry&)>> queued_;
};

// Applies the registry's own command queue.
inline void apply_commands(Registry& registry) {
    if (Commands* commands = registry.find_resource<Commands>()) commands->apply(registry);
}

}  // namespace trelvik::client
