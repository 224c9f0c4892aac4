#include "app_state.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

// Start-up builds the start area around player 0 from the repository's configuration (the tests
// run below it), each time from a new seed.
TEST(AppState, EachStartHasItsOwnSeedAndPlayerZeroAtTheOrigin) {
    const auto read = [](std::shared_ptr<trelvik::AppState> state) {
        return trelvik::test::run_to_end(
            [](std::shared_ptr<trelvik::AppState> state) -> boost::asio::awaitable<trelvik::World> {
                auto world = co_await state->world.lock_shared();
                co_return *world;
            }(std::move(state)));
    };
    const trelvik::World first = read(trelvik::create_app_state(trelvik::test::test_limits()));
    const trelvik::World second = read(trelvik::create_app_state(trelvik::test::test_limits()));

    EXPECT_NE(first.seed, second.seed);
    ASSERT_EQ(first.players.size(), 1u);
    EXPECT_EQ(first.players.at(0), trelvik::Position::make(0, 0, 0));
    EXPECT_EQ(first.generated_chunks.size(), 9u);
    EXPECT_EQ(first.tick, 0u) << "no tick before the tick task runs";
    EXPECT_FALSE(first.columns.empty());
}

}  // namespace
