// Every limit the server sets on what clients can make it spend, in one value. The program makes
// it once, in create_server_parts(), from the machine it runs on (limits_for below), and gives the
// same value to the routes' shared state and to the HTTP server; nothing else holds a default.
//
// Who waits for what. Every wait is first come, first served, ends after `timeouts.room`, and a
// connection that waits may be closed at the connection cap; a request whose wait ran out is
// closed without a reply.
// - reply_bytes: the bodies of replies alive, built, kept for sharing or on their way out.
//   Builders of "/world" and "/updates" bodies wait for it before they build. A large request
//   body waits for room for an error reply quoting it before it is parsed, and gives it back as
//   soon as it parses. Bodies too small to matter are charged at once.
// - upload_bytes: compressed request bodies being decoded, set aside at the body limit since a
//   few bytes can decode to all of it; held until the body is decoded.
// - turns: request bodies of 4 KiB or more being parsed; held only while that holds a thread.
// - world_lanes, updates_lanes: bodies built at once; a key (a window, an asked tick) always
//   builds in the same lane, so a second request for it waits for that build instead of
//   repeating it.
// - max_connections: connections held at once: the open files the system allows less the
//   program's own, or on Windows, which has no such limit, a number that memory allows. At the
//   cap the one idle or waiting longest goes, or, with none, the slowest reader below
//   `slow_replies.floor`; a newcomer waits in the listen queue until one has gone.
// - slow_replies: while someone waits for reply room or for a place under the cap, the slowest
//   transfers below the floor whose going frees what is short give way, until it is freed
//   (http/give_way.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace trelvik::http {

struct ConnectionTimeouts {
    std::chrono::milliseconds idle;  // waiting for the next request
    std::chrono::milliseconds body;  // reading a request body
    // Sending a reply: it is abandoned only when no byte of it could go for this long, so a
    // reader of any pace that keeps reading gets all of it, unless it is made to give way.
    std::chrono::milliseconds progress;
    std::chrono::milliseconds room;  // any wait for room, a turn, a lane or a place
    std::chrono::milliseconds linger;
};

struct SlowReplyRule {
    // How long a transfer is watched each time its pace is judged.
    std::chrono::milliseconds window;
    // Bytes per second below which a transfer gives way while others wait for what it holds.
    std::size_t floor;
    // What the socket buffers take before the peer has read a byte: it does not count towards a
    // transfer's first pace, so a peer that never reads is found out in one window, not two.
    std::size_t buffered;
};

// What the limits are sized from.
struct Machine {
    std::uint64_t usable_memory;  // bytes the process may use; 0: unknown
    std::size_t connection_cap;   // connections the system lets it hold; 0: no known bound
    std::size_t hardware_threads;
};

struct ServerLimits {
    std::size_t reply_bytes;
    std::size_t upload_bytes;
    std::size_t workers;  // HTTP worker threads
    std::size_t turns;
    std::size_t world_lanes;
    std::size_t updates_lanes;
    std::size_t max_connections;  // 0: no cap
    ConnectionTimeouts timeouts;
    SlowReplyRule slow_replies;

  private:
    // Made only by limits_for, so that no field is left out; tests change fields of its result.
    ServerLimits() = default;
    friend ServerLimits limits_for(const Machine& machine);
};

// The limits for a machine: the fixed figures that suit one with memory to spare, or where
// memory is short a share of it small enough that the world, its caches and the allocator's own
// overhead keep the rest; never below what one reply of the largest kind or one upload needs.
ServerLimits limits_for(const Machine& machine);

}  // namespace trelvik::http
