// The start-up system on the program's own address: the local machine, port 8080.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stub_server.hpp"
#include "terrain/network.hpp"
#include "test_pauses.hpp"

namespace trelvik::client {
namespace {

using namespace std::chrono_literals;
using testing::StubReply;
using testing::StubRequest;
using testing::StubServer;

TEST(TerrainNetworking, StartsTheThreadOnASecondReferenceAgainstPort8080) {
    // The stub has to listen before terrain_networking starts the thread, so that the first
    // request finds a server.
    StubServer server(
        [](const StubRequest& r) {
            // One column at (0, 0): id 1 from the lowest int32 up to z = 0, then id 0 from z = 1
            // upward.
            if (r.path == "/world") {
                return StubReply{200, R"([[0,0,{"line":[{"item":{"id":1,"effects":[]},)"
                                      R"("start":-2147483648},{"item":{"id":0,"effects":[]},)"
                                      R"("start":1}]}]])"};
            }
            // Other paths get tick 1 and an empty list; that tick is what the loop below waits
            // for.
            return StubReply{200, "[1,[]]"};
        },
        8080);
    Game game;
    terrain_networking(game);
    EXPECT_EQ(game.terrain_state.use_count(), 2) << "the thread holds its own reference";

    const auto deadline = std::chrono::steady_clock::now() + testing::kEventLimit;
    bool polled = false;
    while (!polled && std::chrono::steady_clock::now() < deadline) {
        // The guard lasts only for this statement, so the thread can take the lock between two
        // looks.
        polled = game.terrain_state->lock()->tick == 1;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(polled);
    auto held = game.terrain_state->lock();
    EXPECT_EQ(held->lines.size(), 1u);
    // From -30 to 0 inclusive makes 31 blocks.
    EXPECT_EQ(held->visible_blocks.size(), 31u) << "a lone column shows z = -30 ..= 0";
    // The thread is never joined; it ends with this test's process.
}

}  // namespace
}  // namespace trelvik::client
