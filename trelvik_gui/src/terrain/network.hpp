// The networking thread: keeps TerrainState in step with the world server by fetching the columns
// around the player, reporting the player's position and polling the changes, once a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "terrain/client_state.hpp"
#include "terrain/http_client.hpp"
#include "wire/json_writer.hpp"

namespace trelvik::client {

// The server's address is fixed: the local machine, port 8080.
inline constexpr std::string_view kServerAddress = "http://127.0.0.1:8080";
inline constexpr std::string_view kConnectMessage =
    "Unable to connect to server. Start trelvik_api first";

// Columns are fetched again once the player is this far from the last fetch's centre on an axis.
inline constexpr std::int32_t kRefetchDistance = 20;

// Waits out one pause of the given length, or less once the token fires.
using PauseFunction = std::function<void(std::chrono::milliseconds, std::stop_token)>;

// Where the thread sends its requests. The fixed address is the only one the program uses;
// tests point the thread at a server of their own, stop it through the token and decide when
// each pause is over, so that the pace of resends is theirs to step through.
struct ServerLink {
    std::string base_address{kServerAddress};
    std::stop_token stop;
    PauseFunction pause{};  // empty: the real sleep
    std::size_t reply_limit = HttpClient::kMaxBody;
};

// The body of POST "/player".
struct PostPlayer {
    std::uint64_t player_id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend bool operator==(const PostPlayer&, const PostPlayer&) = default;
};
void write_json(JsonWriter& out, const PostPlayer& body);

// Start-up system: starts the networking thread on a second reference to the game's terrain
// state and lets it go; it is never joined. Throws std::system_error when no thread can be
// started.
void terrain_networking(const Game& game);

// The thread's body: cycles until a reply cannot be decoded or the state's lock is poisoned (the
// error then goes to standard error), or until the link's stop token fires.
void network_loop(SharedTerrainState state, const ServerLink& link = {});

// One step each. They resend while the server cannot be reached, printing kConnectMessage once
// per failed attempt, and throw NetworkThreadEnd for a reply that cannot be decoded.
void fetch_world(const SharedTerrainState& state, const ServerLink& link = {});
void send_player_position(const SharedTerrainState& state, const ServerLink& link = {});
void fetch_updates(const SharedTerrainState& state, const ServerLink& link = {});

class NetworkThreadEnd : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown out of a step when the link's stop token fires; network_loop then returns quietly.
class NetworkLoopStopped : public std::exception {
  public:
    const char* what() const noexcept override { return "network loop stopped"; }
};

}  // namespace trelvik::client
