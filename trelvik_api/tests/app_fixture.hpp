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

inline std::shared_ptr<AppState> sample_state() {
    return std::make_shared<AppState>(sample_world());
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
    bool while_held = false;  // the reply came while a writer held the world's lock
};

// Runs `request` on a thread of its own. Once it has charged the reply budget (for what it
// copied out of the world), a writer takes the world's lock and keeps it until the reply is
// there, or for 30 s at most.
inline ReplyUnderWriter reply_while_a_writer_holds_the_lock(
    const std::shared_ptr<AppState>& state, boost::asio::awaitable<http::Response> request) {
    namespace asio = boost::asio;
    using namespace std::chrono_literals;
    ReplyUnderWriter result;
    asio::io_context request_loop;
    std::atomic<bool> replied{false};
    asio::co_spawn(request_loop, std::move(request),
                   [&](std::exception_ptr, http::Response done) {
                       result.reply = std::move(done);
                       replied = true;
                   });
    std::thread requester([&] { request_loop.run(); });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (state->reply_bytes->used() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    result.charged = state->reply_bytes->used() != 0;

    result.while_held = run_to_end(
        [](std::shared_ptr<AppState> state, const std::atomic<bool>& replied,
           std::chrono::steady_clock::time_point give_up) -> asio::awaitable<bool> {
            auto world = co_await state->world.lock();
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (!replied && std::chrono::steady_clock::now() < give_up) {
                timer.expires_after(1ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            co_return replied.load();
        }(state, replied, give_up));
    requester.join();
    return result;
}

}  // namespace trelvik::test
