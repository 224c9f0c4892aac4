// The server's shared state: the one world behind the read-write lock every user goes through.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "async_rw_lock.hpp"
#include "build_gate.hpp"
#include "http/byte_budget.hpp"
#include "world/world.hpp"
#include "world_body_buffers.hpp"
#include "world_bodies.hpp"

namespace trelvik {

// How many "/world" requests may build a body under the read lock at once, and how many windows'
// finished bodies are kept for sharing.
inline constexpr std::size_t kWorldBuilders = 4;
inline constexpr std::size_t kKeptWorldBodies = 8;
// "/world" bodies alive at once, kept or on their way to peers; a new body is built only while
// they hold less than this.
inline constexpr std::size_t kWorldBodyBytes = std::size_t{512} << 20;
// Buffers of "/world" bodies no reply holds any more, kept for the next builds.
inline constexpr std::size_t kKeptWorldBodyBuffers = 4;

struct AppState {
    explicit AppState(World start, std::size_t world_builders = kWorldBuilders,
                      std::size_t world_body_bytes = kWorldBodyBytes)
        : world(std::move(start)),
          world_builders(world_builders),
          world_body_bytes(std::make_shared<http::ByteBudget>(world_body_bytes)),
          world_body_buffers(std::make_shared<WorldBodyBuffers>(kKeptWorldBodyBuffers)) {}

    AsyncRwLock<World> world;
    // A write phase waits for every reader granted before it, so builders of 10 MB bodies are let
    // to the lock only a few at a time, one per window, and what they build is shared while the
    // world stands.
    WindowGates world_builders;
    std::shared_ptr<http::ByteBudget> world_body_bytes;
    std::shared_ptr<WorldBodyBuffers> world_body_buffers;
    WorldBodies world_bodies{kKeptWorldBodies};
};

// Draws a fresh random seed, builds the world with player 0 at the origin (which generates the
// start area and first reads the configuration; a ConfigError stops here) and shares it.
std::shared_ptr<AppState> create_app_state();

}  // namespace trelvik
