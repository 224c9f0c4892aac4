// The server's shared state: the one world behind the read-write lock every user goes through,
// and the reply bodies built from it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "build_gate.hpp"
#include "http/byte_budget.hpp"
#include "shared_world.hpp"
#include "updates_bodies.hpp"
#include "world/world.hpp"
#include "world_bodies.hpp"
#include "world_body_buffers.hpp"

namespace trelvik {

// How many "/world" requests may build a body at once, each copying its window under the read
// lock, and how many windows' finished bodies are kept for sharing.
inline constexpr std::size_t kWorldBuilders = 4;
inline constexpr std::size_t kKeptWorldBodies = 8;
// How many "/updates" bodies are built at once (outside the lock), and how many kept.
inline constexpr std::size_t kUpdatesBuilders = 4;
inline constexpr std::size_t kKeptUpdatesBodies = 8;
// Reply bodies alive at once, kept, on their way to peers or being built, and the buffers kept
// for them; a new body is built only while they hold less than this.
inline constexpr std::size_t kReplyBytes = std::size_t{512} << 20;
// Buffers of "/world" bodies no reply holds any more, and copies of windows no build holds any
// more, kept for the next builds: one for each builder.
inline constexpr std::size_t kKeptWorldBodyBuffers = 4;
inline constexpr std::size_t kKeptWindowCopies = kWorldBuilders;
// Rows of a "/world" window (of 200) copied under one hold of the read lock.
inline constexpr std::int32_t kWindowRowsPerStep = 20;

struct AppState {
    explicit AppState(World start, std::size_t world_builders = kWorldBuilders,
                      std::size_t reply_bytes = kReplyBytes)
        : world(std::move(start)),
          world_builders(world_builders),
          reply_bytes(std::make_shared<http::ByteBudget>(reply_bytes)),
          world_body_buffers(
              std::make_shared<WorldBodyBuffers>(kKeptWorldBodyBuffers, this->reply_bytes)),
          window_copies(std::make_shared<WindowCopies>(kKeptWindowCopies, this->reply_bytes)) {}

    SharedWorld world;
    // Builders copy their window under the read lock and write the body after it; one lane per
    // builder keeps two requests for the same window from building it twice, and what they build
    // is shared while the world stands.
    WindowGates world_builders;
    // "/updates" bodies are written outside the lock; their lanes keep two requests for the same
    // asked tick from building the same body twice.
    WindowGates updates_builders{kUpdatesBuilders};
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
    boost::asio::thread_pool body_builders{kWorldBuilders + kUpdatesBuilders};
};

// Draws a fresh random seed, builds the world with player 0 at the origin (which generates the
// start area and first reads the configuration; a ConfigError stops here) and shares it. Reply
// bodies held at once stay within `reply_bytes`.
std::shared_ptr<AppState> create_app_state(std::size_t reply_bytes = kReplyBytes);

}  // namespace trelvik
