// "/updates" bodies are shared per asked range and tick, count against the reply budget while
// they live, and are written without the world's lock.
#include "updates_bodies.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_fixture.hpp"
#include "routes.hpp"
#include "wait_until.hpp"

namespace {

namespace asio = boost::asio;
using trelvik::World;

std::string updates_now(const std::shared_ptr<trelvik::AppState>& state, std::uint64_t since) {
    return trelvik::test::run_to_end([](std::shared_ptr<trelvik::AppState> state,
                                        std::uint64_t since) -> asio::awaitable<std::string> {
        auto world = co_await state->world.lock_shared();
        co_return trelvik::updates_json(*world, since);
    }(state, since));
}

void tick_with_block(const std::shared_ptr<trelvik::AppState>& state) {
    trelvik::test::run_to_end([](std::shared_ptr<trelvik::AppState> state) -> asio::awaitable<int> {
        auto world = co_await state->world.lock();
        trelvik::schedule_block(*world, trelvik::Block{6, {}}, trelvik::Position::make(1, 2, 7));
        trelvik::tick(*world, {});
        co_return 0;
    }(state));
}

// The sample world is at counter 1 with one entry of tick 0: asked ticks 1 and above reach no
// entry and share the empty list, tick 0 has a body of its own; a tick gives each a new body.
TEST(UpdatesBodies, GetUpdatesRepliesShareOneBodyPerRangeUntilTheNextTick) {
    const auto state = trelvik::test::sample_state();
    const auto fetch = [&](std::uint64_t since) {
        return trelvik::test::run_to_end(trelvik::get_updates(state, trelvik::GetUpdates{since}));
    };
    const auto from_0 = fetch(0);
    const auto from_1 = fetch(1);
    ASSERT_NE(from_0.body().shared(), nullptr);
    EXPECT_EQ(from_0[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
    const struct {
        std::uint64_t since;
        const trelvik::http::Response& shares;
    } cases[] = {{0, from_0}, {1, from_1}, {2, from_1}, {UINT64_MAX, from_1}};
    for (const auto& c : cases) {
        const auto reply = fetch(c.since);
        EXPECT_EQ(reply.body().shared(), c.shares.body().shared()) << c.since;
        EXPECT_EQ(reply.body(), updates_now(state, c.since)) << c.since;
    }
    EXPECT_NE(from_0.body().shared(), from_1.body().shared());

    tick_with_block(state);
    for (const std::uint64_t since : {0, 1}) {
        const auto reply = fetch(since);
        EXPECT_NE(reply.body().shared(), from_0.body().shared()) << since;
        EXPECT_NE(reply.body().shared(), from_1.body().shared()) << since;
        EXPECT_EQ(reply.body(), updates_now(state, since)) << since;
    }
    EXPECT_EQ(fetch(1).body(),
              R"([2,[{"tick":1,"block":{"id":6,"effects":[]},"x":1,"y":2,"z":7,"to_z":7}]])");
}

// While a reply or the kept bodies hold a body, its whole room is charged, and nothing else: the
// copy it was written from is given back once it is written.
TEST(UpdatesBodies, TheBodyIsChargedWhileItLives) {
    const auto state = trelvik::test::sample_state();
    std::optional<trelvik::http::Response> reply =
        trelvik::test::run_to_end(trelvik::get_updates(state, trelvik::GetUpdates{0}));
    EXPECT_EQ(state->reply_bytes->used(), reply->body().shared()->capacity());
    state->updates_bodies.forget_all();
    EXPECT_EQ(state->reply_bytes->used(), reply->body().shared()->capacity());
    reply.reset();
    EXPECT_EQ(state->reply_bytes->used(), 0u);
}

// A new large body is built only while the bodies alive leave room: with room for one byte, a
// second asked range waits until the reply holding the first body is gone.
TEST(UpdatesBodies, ANewBodyWaitsForRoomUntilTheReplyHoldingTheLastIsGone) {
    using trelvik::test::run_until;
    // Two ticks of blocks with long effect lists, so that both asked ranges have bodies of
    // megabytes: a small body is made at once, whatever the budget holds.
    World world = trelvik::test::long_effects_world();
    schedule_block(world, world.history.back().update.block, trelvik::Position::make(9, 0, 0));
    tick(world, {});
    const auto state = trelvik::test::state_of(std::move(world), 2, 1);
    asio::io_context io;
    std::optional<trelvik::http::Response> first;
    std::optional<trelvik::http::Response> second;
    const auto fetch = [&](std::uint64_t since, std::optional<trelvik::http::Response>& into) {
        asio::co_spawn(io, trelvik::get_updates(state, trelvik::GetUpdates{since}),
                       [&into](std::exception_ptr, trelvik::http::Response reply) {
                           into = std::move(reply);
                       });
    };
    fetch(0, first);
    ASSERT_TRUE(run_until(io, [&] { return first.has_value(); }));
    fetch(1, second);
    ASSERT_TRUE(run_until(io, [&] { return second || state->reply_bytes->waiting() == 1; }));
    EXPECT_FALSE(second) << "built while the first body still fills the budget";

    first.reset();
    ASSERT_TRUE(run_until(io, [&] { return second.has_value(); }));
    EXPECT_EQ(second->body(), updates_now(state, 1));
}

// The records are charged once copied out, after the read lock is gone and before the text is
// written; from then on the builder needs the lock no more, so a writer that takes it then and
// keeps it does not hold the reply back.
TEST(UpdatesBodies, ALargeBodyIsWrittenWhileAWriterHoldsTheLock) {
    World world = trelvik::test::long_effects_world();
    const std::string expected = trelvik::updates_json(world, 0);
    const auto state = trelvik::test::state_of(std::move(world));
    const auto result = trelvik::test::reply_while_a_writer_holds_the_lock(
        state, trelvik::get_updates(state, trelvik::GetUpdates{0}));
    EXPECT_TRUE(result.charged) << "the records were never charged";
    EXPECT_TRUE(result.copied);
    EXPECT_TRUE(result.while_held);
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(result.reply->body(), expected);
}

// A request takes the newest body of its counter or later whose range holds its tick; a body
// kept lets go of those built before it, and one built late is kept for its own requests.
TEST(UpdatesBodies, FindsTheNewestBodyForTheRangeAndKeepsNoneOutdated) {
    trelvik::UpdatesBodies bodies(4);
    const auto body = [](const char* text) { return std::make_shared<const std::string>(text); };
    const auto old_body = body("9: 0..4");
    bodies.keep(9, 9, 0, 4, old_body);
    bodies.keep(10, 10, 0, 4, body("10: 0..4"));
    EXPECT_EQ(old_body.use_count(), 1) << "a body of an older counter is let go";
    bodies.keep(10, 10, 5, 9, body("10: 5..9"));
    bodies.keep(11, 11, 0, 4, body("11: 0..4"));
    bodies.keep(11, 10, 5, 9, body("10: 5..9 late"));
    const struct {
        std::uint64_t at_least;
        std::uint64_t since;
        const char* found;
    } cases[] = {
        {10, 3, "11: 0..4"}, {11, 3, "11: 0..4"}, {10, 7, "10: 5..9 late"},
        {11, 7, nullptr},    {10, 10, nullptr},   {12, 3, nullptr},
    };
    for (const auto& c : cases) {
        const auto found = bodies.find(c.at_least, c.since);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.at_least << " " << c.since;
        } else {
            ASSERT_NE(found, nullptr) << c.at_least << " " << c.since;
            EXPECT_EQ(*found, c.found) << c.at_least << " " << c.since;
        }
    }

    // Once the world has moved on, a body stays a while for the requests that waited for it.
    constexpr std::uint64_t kLinger = trelvik::UpdatesBodies::kLinger;
    bodies.forget_outdated(11 + kLinger - 1);
    EXPECT_NE(bodies.find(11, 3), nullptr);
    EXPECT_NE(bodies.find(10, 7), nullptr);
    bodies.forget_outdated(11 + kLinger);
    EXPECT_EQ(bodies.find(11, 3), nullptr);
    EXPECT_EQ(bodies.find(10, 7), nullptr);
}

}  // namespace
