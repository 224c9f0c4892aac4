// The background task that advances the world every 50 ms.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "app_state.hpp"
#include "conf/once_value.hpp"
#include "world/tick_evaluation.hpp"

namespace trelvik {

inline constexpr std::chrono::nanoseconds kTickPeriod{50'000'000};

// One cycle after another, forever: the behaviours' proposals under the read lock, then the tick
// under the write lock, then the wait for the next deadline. Deadlines lie a period apart from
// the first run, whenever each was served; one already past is served at once, so late cycles
// are made up back to back and none is skipped or merged.
//
// Timer is the waitable timer to schedule by (its clock lets tests move time themselves). A world
// operation that fails ends this task only: its guard is released, the message goes to standard
// error and the world stays as it was.
template <class Timer>
boost::asio::awaitable<void> run_tick_cycles(std::shared_ptr<AppState> state) {
    Timer timer(co_await boost::asio::this_coro::executor);
    auto deadline = Timer::clock_type::now();
    try {
        for (;;) {
            TickProposals proposals;
            {
                auto world = co_await state->world.lock_shared();
                proposals = collect_tick_proposals(*world);
            }
            // A configuration file first read during a tick and found broken stops the task
            // before anything is applied, rather than ticking on without those behaviours.
            if (proposals.config_failure) throw ConfigError(*proposals.config_failure);
            {
                auto world = co_await state->world.lock();
                tick(*world, std::move(proposals.updates));
            }
            timer.expires_at(deadline);
            co_await timer.async_wait(boost::asio::use_awaitable);
            deadline += std::chrono::duration_cast<typename Timer::duration>(kTickPeriod);
        }
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::operation_aborted) throw;  // abandoned at exit
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

// The server's tick task, on the real monotonic clock.
boost::asio::awaitable<void> world_tick_task(std::shared_ptr<AppState> state);

}  // namespace trelvik
