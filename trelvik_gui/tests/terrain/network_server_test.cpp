// The networking thread against the real world server, in this process on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "stub_server.hpp"
#include "terrain/http_client.hpp"
#include "terrain/network.hpp"
#include "wire/requests.hpp"
#include "world_server.hpp"

namespace trelvik::client {
namespace {

using namespace std::chrono_literals;
using testing::StubServer;
using testing::WorldServer;

// Polls `done` under the state's lock until it holds or the time is up.
bool wait_for(const SharedTerrainState& state, std::chrono::milliseconds limit,
              const std::function<bool(const TerrainState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(*state->lock())) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool holds_columns(const TerrainState& s) {
    return !s.lines.empty();
}

// Runs network_loop on a thread against a base address, stopped when it goes out of scope.
class NetworkThread {
  public:
    NetworkThread(SharedTerrainState state, std::string base_address)
        : thread_([state, base = std::move(base_address)](std::stop_token stop) {
              network_loop(state, ServerLink{base, stop});
          }) {}

  private:
    std::jthread thread_;
};

std::size_t count_lines(const std::string& out, std::string_view line) {
    std::size_t n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        ++n;
    }
    return n;
}

TEST(NetworkWithServer, FirstFetchThenAPostedBlockArrivesAndTicksAdvance) {
    WorldServer server;
    SharedTerrainState state = TerrainState::create();
    NetworkThread network(state, server.base_address());

    ASSERT_TRUE(wait_for(state, 5s, holds_columns));
    std::uint64_t first_tick = 0;
    {
        auto held = state->lock();
        EXPECT_EQ(held->lines.size(), 200u * 200u) << "the whole window around the origin";
        EXPECT_FALSE(held->visible_blocks.empty());
    }
    ASSERT_TRUE(wait_for(state, 3s, [](const TerrainState& s) { return s.tick > 0; }));
    first_tick = state->lock()->tick;

    // A block floating in the air above the player, inside the scan box.
    HttpClient client;
    const PostBlock post{Block{8, {}}, Position{3, 4, 25}};
    const HttpOutcome posted =
        client.send(HttpMethod::Post, server.base_address() + "/block", to_json(post));
    ASSERT_EQ(posted.kind, HttpOutcome::Kind::Reply) << posted.error;

    const VisibleBlock expected{3, 4, 25, 8};
    ASSERT_TRUE(wait_for(state, 4s, [&](const TerrainState& s) {
        return std::find(s.visible_blocks.begin(), s.visible_blocks.end(), expected) !=
               s.visible_blocks.end();
    }));
    auto held = state->lock();
    EXPECT_EQ(held->lines.at({3, 4}).get(25).id, 8u);
    EXPECT_GT(held->tick, first_tick) << "each poll stores the server's newer tick";
}

TEST(NetworkWithServer, WorldIsFetchedAgainOnlyFromTwentyUnitsAway) {
    WorldServer server;
    SharedTerrainState state = TerrainState::create();
    NetworkThread network(state, server.base_address());
    ASSERT_TRUE(wait_for(state, 5s, holds_columns));

    // Wait out two polls at 19.9: the window still ends at x = 99.
    state->lock()->player_pose.x = 19.9f;
    const std::uint64_t tick = state->lock()->tick;
    ASSERT_TRUE(wait_for(state, 4s, [&](const TerrainState& s) { return s.tick > tick; }));
    const std::uint64_t later = state->lock()->tick;
    ASSERT_TRUE(wait_for(state, 4s, [&](const TerrainState& s) { return s.tick > later; }));
    {
        auto held = state->lock();
        EXPECT_EQ(held->last_fetch_centre, (PlanePoint{0, 0}));
        EXPECT_EQ(held->lines.count({100, 0}), 0u);
    }

    state->lock()->player_pose.x = 20.0f;
    ASSERT_TRUE(wait_for(state, 4s, [](const TerrainState& s) {
        return s.last_fetch_centre == PlanePoint{20.0f, 0};
    }));
    auto held = state->lock();
    EXPECT_EQ(held->lines.count({119, 0}), 1u) << "the window moved with the player";
    EXPECT_EQ(held->lines.count({-81, 0}), 0u);
}

TEST(NetworkWithServer, MessageWhileNoServerListensThenRecovery) {
    const std::uint16_t port = StubServer::free_port();
    SharedTerrainState state = TerrainState::create();
    ::testing::internal::CaptureStdout();
    {
        NetworkThread network(state, "http://127.0.0.1:" + std::to_string(port));
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(holds_columns(*state->lock()));
        WorldServer server(port);
        EXPECT_TRUE(wait_for(state, 5s, holds_columns));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(count_lines(out, std::string(kConnectMessage) + "\n"), 2u) << out;
}

TEST(NetworkWithServer, ServerRestartedUnderTheClient) {
    SharedTerrainState state = TerrainState::create();
    auto server = std::make_unique<WorldServer>();
    const std::uint16_t port = server->port();
    NetworkThread network(state, server->base_address());
    ASSERT_TRUE(wait_for(state, 5s, holds_columns));
    // Let the first server run ahead so that its tick is well past the second one's.
    ASSERT_TRUE(wait_for(state, 4s, [](const TerrainState& s) { return s.tick >= 60; }));

    ::testing::internal::CaptureStdout();
    server->stop();
    std::this_thread::sleep_for(1500ms);
    ColumnMap held_columns;
    std::uint64_t tick_before = 0;
    {
        auto held = state->lock();
        held_columns = held->lines;
        tick_before = held->tick;
        held->changed = false;
    }
    server = std::make_unique<WorldServer>(port);
    ASSERT_TRUE(wait_for(state, 5s, [&](const TerrainState& s) { return s.tick < tick_before; }))
        << "polling goes on from the tick the new server reports";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(count_lines(out, std::string(kConnectMessage) + "\n"), 1u);

    auto held = state->lock();
    EXPECT_TRUE(held->lines == held_columns) << "the columns stay those of the last world fetch";
    EXPECT_TRUE(held->changed);
}

}  // namespace
}  // namespace trelvik::client
