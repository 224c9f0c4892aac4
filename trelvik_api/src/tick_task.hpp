// The background task that advances the world every 50 ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <oneapi/tbb/task_arena.h>

#include "app_state.hpp"
#include "conf/once_value.hpp"
#include "world/tick_evaluation.hpp"

namespace trelvik {

inline constexpr std::chrono::nanoseconds kTickPeriod{50'000'000};

// How many threads the behaviours' evaluation may use at once: half the hardware threads, at
// least one. The HTTP layer runs a worker on every hardware thread, and a heavy tick must not
// take them all while requests wait.
int tick_thread_share();

// Where a cycle's heavy steps run: the behaviours' evaluation, the tick's changes and the freeing
// of outdated bodies. They run on the library's own threads, in an arena of tick_thread_share(),
// so that the loop running the tick task, which in the program also accepts connections, stays
// free while a heavy tick is worked out.
//
// A finished step's result is posted to the loop of the task that handed it over. So destroy this
// only once that loop runs no more cycles, and before the loop itself: it waits for any step still
// running.
class TickWork {
  public:
    TickWork();
    ~TickWork() noexcept;
    TickWork(const TickWork&) = delete;
    TickWork& operator=(const TickWork&) = delete;

    // Runs step() in the arena, then resumes the caller on its own executor with what step
    // returned, or with what it threw. Steps capture by reference only: GCC 12 destroys a
    // temporary of a co_await expression twice.
    template <class Step>
    boost::asio::awaitable<std::invoke_result_t<Step&>> run(Step step) {
        using Result = std::invoke_result_t<Step&>;
        if constexpr (std::is_void_v<Result>) {
            co_await run([&] {
                step();
                return true;
            });
        } else {
            co_return co_await boost::asio::async_initiate<
                decltype(boost::asio::use_awaitable), void(std::exception_ptr, Result)>(
                [this, &step](auto handler) { hand_over(std::move(step), std::move(handler)); },
                boost::asio::use_awaitable);
        }
    }

    // Until every step handed over has ended.
    void wait();

  private:
    template <class Step, class Handler>
    void hand_over(Step step, Handler handler) {
        using Result = std::invoke_result_t<Step&>;
        struct Job {
            std::optional<Step> step;
            Handler handler;
        };
        // The arena keeps its task as a constant, and a handler is called once, as an rvalue.
        auto job = std::make_shared<Job>(Job{std::move(step), std::move(handler)});
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        arena_.enqueue([this, job] {
            std::exception_ptr failure;
            Result result{};
            try {
                result = (*job->step)();
            } catch (...) {
                failure = std::current_exception();
            }
            job->step.reset();
            const auto executor = boost::asio::get_associated_executor(job->handler);
            boost::asio::post(executor, [handler = std::move(job->handler), failure,
                                         result = std::move(result)]() mutable {
                std::move(handler)(failure, std::move(result));
            });
            // Last: once the count is down this may be gone, so nothing of it is touched after.
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idle_.notify_all();
        });
    }

    tbb::task_arena arena_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// One cycle after another, forever: the behaviours' proposals under the read lock, then the tick
// under the write lock, then the "/updates" bodies of the world as it was are let go, each step in
// `work`, then the wait for the next deadline. Deadlines lie a period apart from
// the first run, whenever each was served; one already past is served at once, so late cycles
// are made up back to back and none is skipped or merged.
//
// Timer is the waitable timer to schedule by (its clock lets tests move time themselves). A
// configuration error ends this task only: its guard is released, the message goes to standard
// error and the world stays as it was. Any other failure, running out of memory above all, leaves
// the world in doubt and propagates out of the task.
template <class Timer>
boost::asio::awaitable<void> run_tick_cycles(std::shared_ptr<AppState> state, TickWork& work) {
    Timer timer(co_await boost::asio::this_coro::executor);
    auto deadline = Timer::clock_type::now();
    try {
        for (;;) {
            TickProposals proposals;
            {
                auto world = co_await state->world.lock_shared();
                proposals = co_await work.run([&] { return collect_tick_proposals(*world); });
            }
            // A configuration file first read during a tick and found broken stops the task
            // before anything is applied, rather than ticking on without those behaviours.
            if (proposals.config_failure) throw ConfigError(*proposals.config_failure);
            {
                auto world = co_await state->world.lock();
                co_await work.run([&] { tick(*world, std::move(proposals.updates)); });
            }
            // Outside the lock, since the last holder of a large body frees it here.
            co_await work.run([&] { state->updates_bodies.forget_outdated(state->world.tick()); });
            timer.expires_at(deadline);
            co_await timer.async_wait(boost::asio::use_awaitable);
            deadline += std::chrono::duration_cast<typename Timer::duration>(kTickPeriod);
        }
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

// Starts the tick task on `executor`'s loop, detached. The task first runs once that loop next
// looks for work, never inside this call: a caller already on the loop, as the start-up sequence
// is, keeps the thread until it next waits, so the first cycle follows the bind and the start of
// the workers, and none runs if start-up ends first. A failure that propagates out of the task
// leaves the loop's run() and so ends the program.
template <class Timer>
void start_tick_cycles(const boost::asio::any_io_executor& executor,
                       std::shared_ptr<AppState> state, TickWork& work) {
    boost::asio::post(executor, [executor, state = std::move(state), &work]() mutable {
        boost::asio::co_spawn(executor, run_tick_cycles<Timer>(std::move(state), work),
                              [](std::exception_ptr failure) {
                                  if (failure) std::rethrow_exception(failure);
                              });
    });
}

// The server's tick task, on the real monotonic clock.
boost::asio::awaitable<void> world_tick_task(std::shared_ptr<AppState> state, TickWork& work);

// start_tick_cycles for the server's tick task.
void start_world_tick_task(const boost::asio::any_io_executor& executor,
                           std::shared_ptr<AppState> state, TickWork& work);

}  // namespace trelvik
