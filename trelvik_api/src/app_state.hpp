// The server's shared state: the one world behind the read-write lock every user goes through.
#pragma once

#include <memory>
#include <utility>

#include "async_rw_lock.hpp"
#include "world/world.hpp"

namespace trelvik {

struct AppState {
    explicit AppState(World start) : world(std::move(start)) {}

    AsyncRwLock<World> world;
};

// Draws a fresh random seed, builds the world with player 0 at the origin (which generates the
// start area and first reads the configuration; a ConfigError stops here) and shares it.
std::shared_ptr<AppState> create_app_state();

}  // namespace trelvik
