// A finished "/world" body is shared exactly while the columns it shows stay as they were.
#include "world_bodies.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app_fixture.hpp"
#include "routes.hpp"
#include "wait_until.hpp"
#include "world/world_json.hpp"
#include "world_body_buffers.hpp"

namespace {

using trelvik::World;

TEST(WorldBodies, SharedOnlyWhileTheWorldIsUnchanged) {
    const struct {
        const char* what;
        std::function<void(World&)> between;
        bool shared;
    } cases[] = {
        {"nothing happens", [](World&) {}, true},
        {"a tick that applies nothing", [](World& w) { trelvik::tick(w, {}); }, true},
        {"a block scheduled but not yet applied",
         [](World& w) {
             trelvik::schedule_block(w, trelvik::Block{9, {}}, trelvik::Position::make(1, 2, 9));
         },
         true},
        {"a tick that applies a change far outside the window",
         [](World& w) {
             trelvik::schedule_block(w, trelvik::Block{9, {}},
                                     trelvik::Position::make(9000, 9000, 0));
             trelvik::tick(w, {});
         },
         false},
        {"a change applied, then 100 quiet ticks",
         [](World& w) {
             trelvik::schedule_block(w, trelvik::Block{9, {}}, trelvik::Position::make(1, 2, 9));
             for (int i = 0; i < 101; ++i)
                 trelvik::tick(w, {});
         },
         false},
        {"more quiet ticks than the history reaches back",
         [](World& w) {
             for (int i = 0; i < 101; ++i)
                 trelvik::tick(w, {});
         },
         false},
    };
    for (const auto& c : cases) {
        World world = trelvik::test::sample_world();
        trelvik::WorldBodies bodies(4);
        const auto body = std::make_shared<const std::string>("built");
        bodies.keep(world.tick, 0, 0, body);
        c.between(world);
        EXPECT_EQ(bodies.find(world, 0, 0) == body, c.shared) << c.what;
        EXPECT_EQ(bodies.find(world, 0, 1), nullptr) << c.what << ": another window";
    }
}

TEST(WorldBodies, KeepsTheMostRecentlyUsedWindows) {
    const World world = trelvik::test::sample_world();
    trelvik::WorldBodies bodies(2);
    const auto body = [](const char* text) { return std::make_shared<const std::string>(text); };
    bodies.keep(world.tick, 0, 0, body("a"));
    bodies.keep(world.tick, 1, 0, body("b"));
    ASSERT_NE(bodies.find(world, 0, 0), nullptr);  // now "b" is the least recently used
    bodies.keep(world.tick, 2, 0, body("c"));
    EXPECT_NE(bodies.find(world, 0, 0), nullptr);
    EXPECT_EQ(bodies.find(world, 1, 0), nullptr);
    EXPECT_EQ(*bodies.find(world, 2, 0), "c");
    bodies.keep(world.tick, 2, 0, body("c again"));
    EXPECT_EQ(*bodies.find(world, 2, 0), "c again");
    EXPECT_NE(bodies.find(world, 0, 0), nullptr);
}

// Requests for the same window share one body, with the bytes the world writes for it; a change
// applied in between gives the next request a new body with the change in it.
TEST(WorldBodies, GetWorldRepliesShareOneBodyUntilTheWorldChanges) {
    const auto state = trelvik::test::sample_state();
    const auto fetch = [&](trelvik::Position at) {
        return trelvik::test::run_to_end(trelvik::get_world(state, trelvik::GetWorld{at}));
    };
    const auto origin = trelvik::Position::make(0, 0, 0);
    const auto first = fetch(origin);
    const auto second = fetch(trelvik::Position::make(0, 0, 77));  // z takes no part
    ASSERT_NE(first.body().shared(), nullptr);
    EXPECT_EQ(first.body().shared(), second.body().shared());
    EXPECT_EQ(first[boost::beast::http::field::content_type], "application/octet-stream");

    std::string expected;
    trelvik::test::run_to_end([](std::shared_ptr<trelvik::AppState> state,
                                 std::string& expected) -> boost::asio::awaitable<int> {
        auto world = co_await state->world.lock();
        expected = trelvik::world_json(*world, trelvik::Position::make(0, 0, 0));
        trelvik::schedule_block(*world, trelvik::Block{6, {}}, trelvik::Position::make(1, 2, 7));
        trelvik::tick(*world, {});
        co_return 0;
    }(state, expected));
    EXPECT_EQ(first.body(), expected);

    const auto third = fetch(origin);
    EXPECT_NE(third.body().shared(), first.body().shared());
    EXPECT_NE(third.body(), expected);
    EXPECT_NE(third.body().view().find(R"({"item":{"id":6,"effects":[]},"start":7})"),
              std::string::npos);
}

}  // namespace

namespace {

// A new body is built only while the bodies alive stay under their budget: with room for one,
// a second window waits until the reply holding the first is gone.
TEST(WorldBodies, NewBodyWaitsForRoomUntilReplyIsGone) {
    using trelvik::test::run_until;
    auto state = trelvik::test::state_of(trelvik::test::sample_world(), 2, 1);
    boost::asio::io_context io;
    std::optional<trelvik::http::Response> first;
    std::optional<trelvik::http::Response> second;
    const auto fetch = [&](std::int32_t x, std::optional<trelvik::http::Response>& into) {
        boost::asio::co_spawn(io, trelvik::get_world(state, {trelvik::Position::make(x, 0, 0)}),
                              [&into](std::exception_ptr, trelvik::http::Response reply) {
                                  into = std::move(reply);
                              });
    };
    fetch(0, first);
    ASSERT_TRUE(run_until(io, [&] { return first.has_value(); }));
    fetch(1, second);
    ASSERT_TRUE(run_until(io, [&] { return second || state->reply_bytes->waiting() == 1; }));
    EXPECT_FALSE(second) << "built while the first body still fills the budget";
    EXPECT_GT(state->reply_bytes->used(), 0u);

    first.reset();
    ASSERT_TRUE(run_until(io, [&] { return second.has_value(); }));
    EXPECT_EQ(second->body(), [&] {
        return trelvik::world_json(trelvik::test::sample_world(), trelvik::Position::make(1, 0, 0));
    }());
    second.reset();
    state->world_bodies.forget_all();
    EXPECT_EQ(state->reply_bytes->used(), 0u) << "every body gone, every byte back";
}

}  // namespace

namespace {

// Kept buffers count against the reply budget with their whole room, and none is kept while the
// budget is short.
TEST(WorldBodyBuffers, KeepsAFewBuffersWithTheirRoomAgainstTheBudget) {
    const auto budget = std::make_shared<trelvik::http::ByteBudget>(2500);
    trelvik::WorldBodyBuffers buffers(2, budget);
    const auto give = [&] {
        std::string buffer;
        buffer.reserve(1000);
        const std::size_t room = buffer.capacity();
        buffers.give(std::move(buffer));
        return room;
    };
    const std::size_t room = give();
    give();
    give();
    EXPECT_EQ(buffers.kept(), 2u);
    EXPECT_EQ(budget->used(), 2 * room);
    const std::string taken = buffers.take();
    EXPECT_TRUE(taken.empty());
    EXPECT_GE(taken.capacity(), 1000u);
    EXPECT_EQ(buffers.kept(), 1u);
    EXPECT_EQ(budget->used(), room) << "the room goes with the buffer taken";
    buffers.forget_all();
    EXPECT_EQ(buffers.kept(), 0u);
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_EQ(buffers.take().capacity(), std::string().capacity()) << "none kept: a new one";

    auto charge = budget->charge(2500);
    give();
    EXPECT_EQ(buffers.kept(), 0u) << "kept while the budget is full";
}

// A body written from a window's copy has the bytes the world itself writes for that window, also
// when the copy reuses the room of a larger window with long effect lists, and at the edge where
// coordinates wrap.
TEST(WorldBodyBuffers, ACopysBodyHasTheWorldsBytesWhateverTheCopyHeldBefore) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    World world = trelvik::test::sample_world();
    // Columns of several runs, some of whose blocks carry effects, around the origin and across
    // the wrap.
    for (std::int32_t i = 0; i < 60; ++i) {
        const std::int32_t x = i % 2 == 0 ? i - 30 : kMax - i;
        const std::int32_t y = i % 3 == 0 ? kMin + i : i - 30;
        for (std::int32_t z = 0; z < i % 7 + 1; ++z) {
            trelvik::EffectSet effects;
            for (std::uint32_t e = 0; e < static_cast<std::uint32_t>(z * i % 5); ++e)
                effects.insert(trelvik::Effect{e});
            trelvik::set_block(world, trelvik::Block{static_cast<std::uint32_t>(z + 1), effects},
                               trelvik::Position::make(x, y, 2 * z));
        }
    }
    const struct {
        const char* what;
        trelvik::Position at;
    } cases[] = {
        {"the origin", trelvik::Position::make(0, 0, 0)},
        {"across the wrap", trelvik::Position::make(kMax, kMin, 0)},
        {"a lone column", trelvik::Position::make(5000, 5000, 0)},
        {"no columns at all", trelvik::Position::make(-90000, 90000, 0)},
        {"the origin again, after an empty copy", trelvik::Position::make(0, 0, 0)},
        {"one side of the wrap", trelvik::Position::make(kMax - 50, 0, 0)},
    };
    trelvik::WindowCopy copy;
    for (const auto& c : cases) {
        trelvik::empty_for_reuse(copy);
        trelvik::copy_window(world, c.at, copy);
        EXPECT_EQ(trelvik::world_body(copy, "left over"), trelvik::world_json(world, c.at))
            << c.what;
    }
}

// A copy made in steps, with ticks between them, shows the columns as they are at its last step:
// what changed in rows already copied is copied again, and a change it cannot place starts it
// again.
TEST(WorldBodyBuffers, ACopyInStepsShowsTheWorldAsItIsAtTheLastStep) {
    using trelvik::Block;
    using trelvik::Position;
    const auto place = [](World& w, std::int32_t x, std::int32_t y, std::uint32_t id) {
        trelvik::schedule_block(w, Block{id, {trelvik::Effect{id}}}, Position::make(x, y, 3));
        trelvik::tick(w, {});
    };
    // The window round the origin is copied 50 rows at a time, rows of x = -100 ..= -51 first.
    const struct {
        const char* what;
        std::function<void(World&)> between;
    } cases[] = {
        {"nothing changes", [](World&) {}},
        {"a column in rows already copied", [&](World& w) { place(w, -93, 5, 11); }},
        {"a column in rows not yet copied", [&](World& w) { place(w, 12, -40, 12); }},
        {"one column changed by two ticks",
         [&](World& w) {
             place(w, -86, 12, 13);
             place(w, -86, 12, 14);
         }},
        {"a new column in rows already copied", [&](World& w) { place(w, -99, 1, 15); }},
        {"a change outside the window", [&](World& w) { place(w, -300, 0, 16); }},
        {"more ticks than the history reaches",
         [&](World& w) {
             place(w, -72, 26, 17);
             for (int i = 0; i < 120; ++i)
                 trelvik::tick(w, {});
         }},
    };
    for (const auto& c : cases) {
        World world = World::create(7);
        for (std::int32_t x = -100; x < 100; x += 7) {
            for (std::int32_t y = -100; y < 100; y += 7)
                trelvik::set_block(world, Block{2, {}}, Position::make(x, y, 1));
        }
        trelvik::WindowCopy copy;
        trelvik::WindowCopier copier(Position::make(0, 0, 0), copy, 50);
        EXPECT_FALSE(copier.step(world)) << c.what;
        c.between(world);
        while (!copier.step(world)) {
        }
        EXPECT_EQ(copy.built_at, world.tick) << c.what;
        EXPECT_EQ(trelvik::world_body(copy, {}), trelvik::world_json(world, Position::make(0, 0, 0)))
            << c.what;
    }
}

// Once neither a reply nor the kept bodies hold a body, its memory is what the next build
// writes into, with the bytes the world writes for that window.
TEST(WorldBodyBuffers, ABodysBufferIsReusedOnceNothingHoldsIt) {
    const auto state = trelvik::test::sample_state();
    const auto fetch = [&](trelvik::Position at) {
        return trelvik::test::run_to_end(trelvik::get_world(state, trelvik::GetWorld{at}));
    };
    const char* first_bytes = nullptr;
    {
        const auto reply = fetch(trelvik::Position::make(0, 0, 0));
        first_bytes = reply.body().view().data();
        state->world_bodies.forget_all();
        EXPECT_EQ(state->world_body_buffers->kept(), 0u) << "the reply still holds it";
    }
    EXPECT_EQ(state->world_body_buffers->kept(), 1u);

    const auto at = trelvik::Position::make(-3, 7, 0);
    const auto next = fetch(at);
    EXPECT_EQ(next.body().view().data(), first_bytes);
    const std::string expected =
        trelvik::test::run_to_end([](std::shared_ptr<trelvik::AppState> state,
                                     trelvik::Position at) -> boost::asio::awaitable<std::string> {
            auto world = co_await state->world.lock_shared();
            co_return trelvik::world_json(*world, at);
        }(state, at));
    EXPECT_EQ(next.body(), expected);
}

}  // namespace

namespace {

// Bodies of a world that has changed since are let go the next time a body is built, so they go
// back to the buffers instead of waiting to be pushed out.
TEST(WorldBodies, OutdatedBodiesAreLetGoWhenANewOneIsKept) {
    World world = trelvik::test::sample_world();
    trelvik::WorldBodies bodies(4);
    const auto old_body = std::make_shared<const std::string>("old");
    bodies.keep(world.tick, 0, 0, old_body);
    trelvik::schedule_block(world, trelvik::Block{9, {}}, trelvik::Position::make(1, 2, 9));
    trelvik::tick(world, {});
    // As a builder does: under the read lock, then with the body it built.
    bodies.forget_outdated(world);
    bodies.keep(world.tick, 5, 5, std::make_shared<const std::string>("new"));
    EXPECT_EQ(old_body.use_count(), 1);
    EXPECT_NE(bodies.find(world, 5, 5), nullptr);
}

// The window's columns are charged once copied out, after the read lock is gone and before the
// text is written; from then on the builder needs the lock no more, so a writer that takes it
// then and keeps it does not hold the reply back, however long the effect lists make the text.
TEST(WorldBodies, ALargeBodyIsWrittenWhileAWriterHoldsTheLock) {
    World world = trelvik::test::long_effects_world();
    const auto origin = trelvik::Position::make(0, 0, 0);
    const std::string expected = trelvik::world_json(world, origin);
    const auto state = trelvik::test::state_of(std::move(world));
    const auto result = trelvik::test::reply_while_a_writer_holds_the_lock(
        state, trelvik::get_world(state, trelvik::GetWorld{origin}));
    EXPECT_TRUE(result.charged) << "the columns were never charged";
    EXPECT_TRUE(result.copied);
    EXPECT_TRUE(result.while_held);
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(result.reply->body(), expected);
}

}  // namespace
