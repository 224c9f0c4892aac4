// The server's shared state: the one world behind the read-write lock every user goes through,
// and the reply bodies built from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "build_gate.hpp"
#include "http/byte_budget.hpp"
#include "http/limits.hpp"
#include "shared_world.hpp"
#include "updates_bodies.hpp"
#include "world/world.hpp"
#include "world_bodies.hpp"
#include "world_body_buffers.hpp"

namespace trelvik {

// How many windows' and asked ticks' finished bodies are kept for sharing. What is kept counts
// against the reply budget and goes first when a build needs the room.
inline constexpr std::size_t kKeptWorldBodies = 8;
inline constexpr std::size_t kKeptUpdatesBodies = 8;
// Rows of a "/world" window (of 200) copied under one hold of the read lock.
inline constexpr std::int32_t kWindowRowsPerStep = 20;

struct AppState {
    // Buffers of "/world" bodies no reply holds any more, and copies of windows no build holds
    // any more, are kept for the next builds: one of each for every lane.
    AppState(World start, const http::ServerLimits& limits)
        : world(std::move(start)),
          room_wait(limits.timeouts.room),
          world_builders(limits.world_lanes),
          updates_builders(limits.updates_lanes),
          reply_bytes(std::make_shared<http::ByteBudget>(limits.reply_bytes)),
          world_body_buffers(
              std::make_shared<WorldBodyBuffers>(limits.world_lanes, this->reply_bytes)),
          window_copies(std::make_shared<WindowCopies>(limits.world_lanes, this->reply_bytes)),
          body_builders(limits.world_lanes + limits.updates_lanes) {}

    SharedWorld world;
    // The longest a request waits for a lane or for room before it is closed unanswered.
    std::chrono::milliseconds room_wait;
    // Builders copy their window under the read lock and write the body after it; one lane per
    // builder keeps two requests for the same window from building it twice, and what they build
    // is shared while the world stands.
    WindowGates world_builders;
    // "/updates" bodies are written outside the lock; their lanes keep two requests for the same
    // asked tick from building the same body twice.
    WindowGates updates_builders;
    // Builders of "/updates" bodies pass one at a time from the look at the budget to their
    // charge, so that two large bodies cannot both find room that only one of them has.
    BuildGate updates_room{1};
    std::shared_ptr<http::ByteBudget> reply_bytes;
    std::shared_ptr<WorldBodyBuffers> world_body_buffers;
    std::shared_ptr<WindowCopies> window_copies;
    WorldBodies world_bodies{kKeptWorldBodies};
    UpdatesBodies updates_bodies{kKeptUpdatesBodies};
    // Bodies are built on threads of their own, one per lane, not on the HTTP workers: a body
    // holding blocks with long effect lists can take seconds to write, and the connections that
    // share its worker would wait that long. Last, so that its threads end before the rest goes.
    boost::asio::thread_pool body_builders;
};

// Draws a fresh random seed, builds the world with player 0 at the origin (which generates the
// start area and first reads the configuration; a ConfigError stops here) and shares it under
// `limits`.
std::shared_ptr<AppState> create_app_state(const http::ServerLimits& limits);

}  // namespace trelvik
