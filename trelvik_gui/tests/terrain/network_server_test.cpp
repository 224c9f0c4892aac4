// The networking thread against the real world server, in this process on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "stub_server.hpp"
#include "test_pauses.hpp"
#include "terrain/http_client.hpp"
#include "terrain/network.hpp"
#include "wire/requests.hpp"
#include "world_server.hpp"

namespace trelvik::client {
namespace {

using namespace std::chrono_literals;
using testing::kEventLimit;
using testing::StubServer;
using testing::TestPauses;
using testing::WorldServer;

using Condition = std::function<bool(const TerrainState&)>;

bool holds_columns(const TerrainState& s) {
    return !s.lines.empty();
}

// Runs network_loop on a thread against a base address with the test's pauses, stopped when it
// goes out of scope.
class NetworkThread {
  public:
    NetworkThread(SharedTerrainState state, std::string base_address, TestPauses& pauses)
        : thread_([state, base = std::move(base_address), pause = pauses.function()](
                      std::stop_token stop) { network_loop(state, ServerLink{base, stop, pause}); }) {}

  private:
    std::jthread thread_;
};

// Lets the thread run cycle after cycle, each ended by its pause, until `done` holds; false when
// the limit passed first. The server ticks on its own clock, so the cycles are spaced out a
// little instead of hammering it while a condition waits for its ticks.
bool cycle_until(TestPauses& pauses, const SharedTerrainState& state, const Condition& done,
                 std::chrono::milliseconds limit = kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(*state->lock())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::size_t at = pauses.started();
        pauses.release(at);
        if (!pauses.wait_started(at + 1, left)) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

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
    TestPauses pauses;
    NetworkThread network(state, server.base_address(), pauses);

    ASSERT_TRUE(pauses.wait_started(1)) << "one whole cycle: the world fetched and polled";
    {
        auto held = state->lock();
        EXPECT_EQ(held->lines.size(), 200u * 200u) << "the whole window around the origin";
        EXPECT_FALSE(held->visible_blocks.empty());
    }
    ASSERT_TRUE(cycle_until(pauses, state, [](const TerrainState& s) { return s.tick > 0; }));
    const std::uint64_t first_tick = state->lock()->tick;

    // A block floating in the air above the player, inside the scan box.
    HttpClient client;
    const PostBlock post{Block{8, {}}, Position{3, 4, 25}};
    const HttpOutcome posted =
        client.send(HttpMethod::Post, server.base_address() + "/block", to_json(post));
    ASSERT_EQ(posted.kind, HttpOutcome::Kind::Reply) << posted.error;

    const VisibleBlock expected{3, 4, 25, 8};
    ASSERT_TRUE(cycle_until(pauses, state, [&](const TerrainState& s) {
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
    TestPauses pauses;
    NetworkThread network(state, server.base_address(), pauses);
    ASSERT_TRUE(pauses.wait_started(1));

    // Two more cycles at 19.9: the window still ends at x = 99.
    state->lock()->player_pose.x = 19.9f;
    pauses.release(1);
    ASSERT_TRUE(pauses.wait_started(2));
    pauses.release(2);
    ASSERT_TRUE(pauses.wait_started(3));
    {
        auto held = state->lock();
        EXPECT_EQ(held->last_fetch_centre, (PlanePoint{0, 0}));
        EXPECT_EQ(held->lines.count({100, 0}), 0u);
    }

    state->lock()->player_pose.x = 20.0f;
    pauses.release(3);
    ASSERT_TRUE(pauses.wait_started(4));
    auto held = state->lock();
    EXPECT_EQ(held->last_fetch_centre, (PlanePoint{20.0f, 0}));
    EXPECT_EQ(held->lines.count({119, 0}), 1u) << "the window moved with the player";
    EXPECT_EQ(held->lines.count({-81, 0}), 0u);
}

TEST(NetworkWithServer, MessageWhileNoServerListensThenRecovery) {
    const std::uint16_t port = StubServer::free_port();
    SharedTerrainState state = TerrainState::create();
    TestPauses pauses(1);  // the second refused attempt's pause holds the thread
    ::testing::internal::CaptureStdout();
    {
        NetworkThread network(state, "http://127.0.0.1:" + std::to_string(port), pauses);
        const bool refused_twice = pauses.wait_started(2);
        EXPECT_FALSE(holds_columns(*state->lock()));
        WorldServer server(port);
        pauses.release(2);
        EXPECT_TRUE(refused_twice);
        EXPECT_TRUE(pauses.wait_started(3)) << "the third attempt got the world";
        EXPECT_TRUE(holds_columns(*state->lock()));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines(out, std::string(kConnectMessage) + "\n"), 2u) << out;
}

TEST(NetworkWithServer, ServerRestartedUnderTheClient) {
    SharedTerrainState state = TerrainState::create();
    auto server = std::make_unique<WorldServer>();
    const std::uint16_t port = server->port();
    TestPauses pauses;
    NetworkThread network(state, server->base_address(), pauses);
    ASSERT_TRUE(pauses.wait_started(1));
    // Let the first server run ahead so that its tick is well past the second one's.
    ASSERT_TRUE(cycle_until(pauses, state, [](const TerrainState& s) { return s.tick >= 60; }));

    // The thread waits in a pause while the server goes; its next cycle cannot send.
    ::testing::internal::CaptureStdout();
    server->stop();
    const std::size_t at = pauses.started();
    pauses.release(at);
    ASSERT_TRUE(pauses.wait_started(at + 1));
    ColumnMap held_columns;
    std::uint64_t tick_before = 0;
    {
        auto held = state->lock();
        held_columns = held->lines;
        tick_before = held->tick;
        held->changed = false;
    }
    server = std::make_unique<WorldServer>(port);
    ASSERT_TRUE(
        cycle_until(pauses, state, [&](const TerrainState& s) { return s.tick < tick_before; }))
        << "polling goes on from the tick the new server reports";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines(out, std::string(kConnectMessage) + "\n"), 1u) << out;

    auto held = state->lock();
    EXPECT_TRUE(held->lines == held_columns) << "the columns stay those of the last world fetch";
    EXPECT_TRUE(held->changed);
}

}  // namespace
}  // namespace trelvik::client
