// The server's shared state: the one world behind the read-write lock every user goes through,
// and the reply bodies built from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "http/byte_budget.hpp"
#include "http/limits.hpp"
#include "lanes.hpp"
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
          world_lanes(limits.world_lanes),
          updates_lanes(limits.updates_lanes),
          reply_bytes(std::make_shared<http::ByteBudget>(limits.reply_bytes)),
          world_body_buffers(
              std::make_shared<WorldBodyBuffers>(limits.world_lanes, this->reply_bytes)),
          window_copies(std::make_shared<WindowCopies>(limits.world_lanes, this->reply_bytes)),
          body_builders(limits.world_lanes + limits.updates_lanes) {}

    SharedWorld world;
    // One lane per builder keeps two requests for the same window, or the same asked tick, from
    // building the same body twice; what they build is shared while it is current.
    Lanes world_lanes;
    Lanes updates_lanes;
    // The reply budget, limits.reply_bytes: every body built, kept or on its way out.
    std::shared_ptr<http::ByteBudget> reply_bytes;
    // What the last "/world" build held, its copy and its body, charged up front by the next.
    std::atomic<std::size_t> world_build_bytes{std::size_t{24} << 20};
    // Copies of the world that builds have finished, the lock let go: from then on a build
    // writes its body without the world.
    std::atomic<std::uint64_t> copies_made{0};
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
