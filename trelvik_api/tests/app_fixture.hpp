// Small worlds behind the server's shared state, a way to run one coroutine to its end, and one
// to see whether a request needs the world's lock while it writes its reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_state.hpp"
#include "http/app.hpp"
#include "test_limits.hpp"
#include "wait_until.hpp"
#include "world/world.hpp"

namespace trelvik::test {

// Two columns in the "/world" window of the origin, one far outside it, and one applied change
// (tick 0) in the history; the next tick carries number 1.
inline World sample_world() {
    World world = World::create(7);
    set_block(world, Block{3, {}}, Position::make(1, 2, 5));
    set_block(world, Block{4, {Effect{1}}}, Position::make(-3, 7, 0));
    set_block(world, Block{2, {}}, Position::make(5000, 5000, 0));
    schedule_block(world, Block{5, {}}, Position::make(1, 2, 6));
    tick(world, {});
    return world;
}

// Shared state under a test's limits: `lanes` lanes of each kind, a reply budget of `reply_bytes`.
inline std::shared_ptr<AppState> state_of(World world, std::size_t lanes = 4,
                                          std::size_t reply_bytes = std::size_t{512} << 20) {
    http::ServerLimits limits = test_limits();
    limits.world_lanes = lanes;
    limits.updates_lanes = lanes;
    limits.reply_bytes = reply_bytes;
    return std::make_shared<AppState>(std::move(world), limits);
}

inline std::shared_ptr<AppState> sample_state() {
    return state_of(sample_world());
}

template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result.emplace(std::move(value));
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// Blocks with 200,000 effects each in four columns near the origin, applied: their "/world" and
// "/updates" bodies are megabytes of text.
inline World long_effects_world() {
    World world = World::create(7);
    std::vector<Effect> effects(200'000);
    for (std::uint32_t i = 0; i < effects.size(); ++i)
        effects[i].id = i;
    for (std::int32_t x = 0; x < 4; ++x)
        schedule_block(world, Block{1, EffectSet(effects)}, Position::make(x, 0, 0));
    tick(world, {});
    return world;
}

struct ReplyUnderWriter {
    std::optional<http::Response> reply;
    bool charged = false;     // the request charged the reply budget before it replied
    bool copied = false;      // the request made its copy of the world before it replied
    bool while_held = false;  // the reply came while a writer held the world's lock
};

// Runs `request` on a thread of its own. Once it has charged the reply budget and made its copy
// of the world, a writer takes the world's lock and keeps it until the reply is there, or until
// waiting for it has long passed what it needs.
inline ReplyUnderWriter reply_while_a_writer_holds_the_lock(
    const std::shared_ptr<AppState>& state, boost::asio::awaitable<http::Response> request) {
    namespace asio = boost::asio;
    ReplyUnderWriter result;
    asio::io_context request_loop;
    std::atomic<bool> replied{false};
    asio::co_spawn(request_loop, std::move(request), [&](std::exception_ptr, http::Response done) {
        result.reply = std::move(done);
        replied = true;
    });
    std::thread requester([&] { request_loop.run(); });
    const std::uint64_t copies = state->copies_made.load();
    result.charged = wait_until([&] { return state->reply_bytes->used() != 0; });
    result.copied = wait_until([&] { return state->copies_made.load() != copies; });
    {
        const SharedWorld::UniqueGuard writer = run_to_end(state->world.lock());
        result.while_held = wait_until([&] { return replied.load(); });
    }
    requester.join();
    return result;
}

}  // namespace trelvik::test
