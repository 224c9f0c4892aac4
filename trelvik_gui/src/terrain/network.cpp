#include "terrain/network.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "terrain/http_client.hpp"
#include "terrain/updates_apply.hpp"
#include "terrain/visible_blocks.hpp"
#include "wire/replies.hpp"
#include "wire/requests.hpp"

namespace trelvik::client {
namespace {

constexpr std::chrono::milliseconds kPause{1000};

// Sleeps for the pause; a stop request cuts it short.
void pause(const ServerLink& link) {
    if (link.pause) {
        link.pause(kPause, link.stop);
    } else if (!link.stop.stop_possible()) {
        std::this_thread::sleep_for(kPause);
        return;
    } else {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait_for(lock, link.stop, kPause, [] { return false; });
    }
    if (link.stop.stop_requested()) throw NetworkLoopStopped();
}

// Sends one request on the operation's own client, resending after a pause for as long as the
// server cannot be reached. Returns the reply, or throws when it arrived broken.
std::string exchange(HttpClient& client, HttpMethod method, std::string_view path,
                     std::string_view body, const ServerLink& link) {
    const std::string url = link.base_address + std::string(path);
    while (true) {
        HttpOutcome outcome = client.send(method, url, body, link.stop);
        switch (outcome.kind) {
            case HttpOutcome::Kind::Reply:
                return std::move(outcome.body);
            case HttpOutcome::Kind::ReplyBroken:
                throw NetworkThreadEnd("reply to " + std::string(path) +
                                       " broke off: " + outcome.error);
            case HttpOutcome::Kind::Stopped:
                throw NetworkLoopStopped();
            case HttpOutcome::Kind::NotSent:
                std::cout << kConnectMessage << '\n' << std::flush;
                pause(link);
                break;
        }
    }
}

template <class T>
T decoded(ReadResult<T> result, std::string_view path) {
    if (!result) {
        throw NetworkThreadEnd("cannot read the reply to " + std::string(path) + ": " +
                               result.error().text());
    }
    return std::move(result).value();
}

// The column operations rely on a column starting at the lowest z with strictly rising starts;
// the reader hands on whatever the server sent. A column that breaks this is brought into shape
// the way the scan reads it: cells below the first start hold the first partition's block, a
// later partition with the same start wins, and a column without partitions is air.
Column usable_column(Column column) {
    if (keeps_column_invariants(column)) return column;
    auto& line = column.line;
    if (line.empty()) return Column();
    std::stable_sort(line.begin(), line.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<range_partition::PartitionRange<Block>> kept;
    kept.reserve(line.size());
    for (auto& partition : line) {
        if (!kept.empty() && kept.back().start == partition.start) {
            kept.back() = std::move(partition);
        } else {
            kept.push_back(std::move(partition));
        }
    }
    kept.front().start = range_partition::kMinZ;
    return Column::from_line(std::move(kept));
}

bool near_last_fetch(const TerrainState& state) {
    const float dx = std::fabs(state.player_pose.x - state.last_fetch_centre.x);
    const float dy = std::fabs(state.player_pose.y - state.last_fetch_centre.y);
    return to_i32_saturating(dx) < kRefetchDistance && to_i32_saturating(dy) < kRefetchDistance;
}

}  // namespace

void write_json(JsonWriter& out, const PostPlayer& body) {
    out.raw("{\"player_id\":");
    out.integer(body.player_id);
    out.raw(",\"x\":");
    out.integer(body.x);
    out.raw(",\"y\":");
    out.integer(body.y);
    out.raw(",\"z\":");
    out.integer(body.z);
    out.raw('}');
}

void fetch_world(const SharedTerrainState& state, const ServerLink& link) {
    Position position;
    PlanePoint centre;
    {
        auto held = state->lock();
        if (!held->lines.empty() && near_last_fetch(*held)) return;
        position = integer_position(held->player_pose);
        centre = PlanePoint{held->player_pose.x, held->player_pose.y};
    }

    HttpClient client(link.reply_limit);
    const std::string reply =
        exchange(client, HttpMethod::Get, "/world", to_json(GetWorld{position}), link);
    std::vector<ColumnEntry> entries = decoded(read_world_reply(reply), "/world");

    ColumnMap lines;
    lines.reserve(entries.size());
    for (ColumnEntry& entry : entries) {
        lines.insert_or_assign(ColumnKey{entry.x, entry.y}, usable_column(std::move(entry.column)));
    }
    entries.clear();

    {
        auto held = state->lock();
        held->changed = true;
        std::swap(held->lines, lines);
        held->last_fetch_centre = centre;
        rebuild_visible_blocks(*held);
    }
    // `lines` now holds the old columns; they are freed here, outside the lock.
}

void send_player_position(const SharedTerrainState& state, const ServerLink& link) {
    Position position;
    {
        auto held = state->lock();
        position = integer_position(held->player_pose);
    }
    HttpClient client(link.reply_limit);
    const PostPlayer body{0, position.x, position.y, position.z};
    try {
        (void)exchange(client, HttpMethod::Post, "/player", to_json(body), link);
    } catch (const NetworkThreadEnd&) {
        // The reply began, so the position was delivered; its body is never read.
    }
}

void fetch_updates(const SharedTerrainState& state, const ServerLink& link) {
    std::uint64_t since = 0;
    {
        auto held = state->lock();
        since = held->tick;
    }

    HttpClient client(link.reply_limit);
    const std::string reply =
        exchange(client, HttpMethod::Get, "/updates", to_json(GetUpdates{since}), link);
    UpdatesReply updates = decoded(read_updates_reply(reply), "/updates");

    apply_updates(state, std::move(updates));
}

void network_loop(SharedTerrainState state, const ServerLink& link) {
    try {
        while (true) {
            fetch_world(state, link);
            send_player_position(state, link);
            fetch_updates(state, link);
            pause(link);
        }
    } catch (const NetworkLoopStopped&) {
    } catch (const std::exception& error) {
        std::cerr << "trelvik_gui: network thread stopped: " << error.what() << std::endl;
    }
}

void terrain_networking(const Game& game) {
    std::thread(network_loop, game.terrain_state, ServerLink{}).detach();
}

}  // namespace trelvik::client
