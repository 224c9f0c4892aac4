// A small world behind the server's shared state, and a way to run one coroutine to its end.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state.hpp"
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

}  // namespace trelvik::test
