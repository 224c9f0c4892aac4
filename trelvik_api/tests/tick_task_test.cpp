// The tick task's schedule, on a clock the test moves, and its place in the lock's queue.
#include "tick_task.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app_fixture.hpp"
#include "manual_clock.hpp"
#include "program.hpp"
#include "routes.hpp"
#include "wait_until.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

using trelvik::test::ManualClock;

// What the tick task uses of a waitable timer, on the manual clock. Clock and timers are used on
// the test's thread only.
class ManualTimer {
  public:
    using clock_type = ManualClock;
    using duration = ManualClock::duration;

    explicit ManualTimer(const asio::any_io_executor& executor) : wake_(executor) {
        ManualClock::sleepers.insert(&wake_);
    }
    ~ManualTimer() { ManualClock::sleepers.erase(&wake_); }

    void expires_at(ManualClock::time_point deadline) { deadline_ = deadline; }
    asio::awaitable<void> async_wait(const asio::use_awaitable_t<>&) {
        while (ManualClock::now() < deadline_) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

  private:
    asio::steady_timer wake_;
    ManualClock::time_point deadline_;
};

// The tick task runs on the test's own thread, one loop turn at a time, each turn waiting for the
// steps it handed over, so after each turn the world shows exactly what the time given so far
// allows.
class TickTask : public ::testing::Test {
  protected:
    TickTask() {
        asio::co_spawn(loop_, trelvik::run_tick_cycles<ManualTimer>(state_, work_), rethrow);
    }

    static void rethrow(std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
    }

    // Runs the task's loop until nothing is left to do until the clock moves.
    void settle() {
        do {
            work_.wait();
            loop_.restart();
        } while (loop_.poll() != 0);
    }

    std::uint64_t ticks() {
        return trelvik::test::run_to_end(
            [](std::shared_ptr<trelvik::AppState> state) -> asio::awaitable<std::uint64_t> {
                auto world = co_await state->world.lock_shared();
                co_return world->tick;
            }(state_));
    }

    void expect_ticks(std::uint64_t count, const char* when) {
        settle();
        EXPECT_EQ(ticks(), count) << when;
    }

    // Holds the world's read lock, as a slow GET "/world" would, until it is reset.
    trelvik::SharedWorld::SharedGuard read_lock() {
        return trelvik::test::run_to_end(state_->world.lock_shared());
    }

    // A world without players: each cycle is cheap and only advances the counter.
    std::shared_ptr<trelvik::AppState> state_ =
        trelvik::test::state_of(trelvik::World::create(3));
    asio::io_context loop_;
    trelvik::TickWork work_;
};

TEST_F(TickTask, FirstTwoCyclesBackToBackThenOnePerPeriod) {
    expect_ticks(2, "at start");
    ManualClock::advance(49ms);
    expect_ticks(2, "1 ms before the first deadline");
    ManualClock::advance(1ms);
    expect_ticks(3, "at the first deadline");
    ManualClock::advance(50ms);
    expect_ticks(4, "at the second deadline");
    ManualClock::advance(30ms);
    expect_ticks(4, "between deadlines");
}

// A cycle that starts 170 ms after its deadline leaves three deadlines behind it; they are served
// at once, one cycle each, and the cycle after them waits for its own deadline again.
TEST_F(TickTask, LateCycleIsFollowedByCatchUpCycles) {
    expect_ticks(2, "at start");
    ManualClock::advance(50ms);
    expect_ticks(3, "at the first deadline");
    ManualClock::advance(50ms + 170ms);
    expect_ticks(3 + 1 + 3, "after the late cycle");
    ManualClock::advance(30ms);
    expect_ticks(8, "back on schedule");
}

TEST_F(TickTask, TwentyCyclesPerSecond) {
    expect_ticks(2, "at start");
    for (int step = 0; step < 100; ++step) {
        ManualClock::advance(10ms);
        settle();
    }
    expect_ticks(2 + 20, "one second later");
}

std::string history(const std::shared_ptr<trelvik::AppState>& state) {
    return trelvik::test::run_to_end(trelvik::get_updates(state, {0})).body();
}

// The tick's write phase waits behind a reader; a post and a read that come after it wait for it.
TEST_F(TickTask, RequestsAfterTheTicksWriteRequestWaitForItsWritePhase) {
    expect_ticks(2, "at start");
    auto reader = read_lock();
    ManualClock::advance(50ms);
    settle();  // the third cycle reads beside the reader, then waits to write
    int posted = 0;
    std::optional<std::string> updates;
    asio::co_spawn(
        loop_,
        [&]() -> asio::awaitable<void> {
            co_await trelvik::post_block(state_,
                                         {trelvik::Block{9, {}}, trelvik::Position::make(1, 1, 1)});
            ++posted;
        },
        rethrow);
    asio::co_spawn(
        loop_,
        [&]() -> asio::awaitable<void> {
            updates = (co_await trelvik::get_updates(state_, {0})).body();
        },
        rethrow);
    settle();
    // The read asks for the lock from a thread of its own; a fixed look lets it get that far. A
    // read that asks later still comes after the third cycle's write phase.
    std::this_thread::sleep_for(20ms);
    settle();
    EXPECT_EQ(posted, 0);
    EXPECT_FALSE(updates);
    reader = {};
    ASSERT_TRUE(trelvik::test::run_until(loop_, [&] { return posted == 1 && updates; }));

    EXPECT_EQ(*updates, "[3,[]]") << "served after the third cycle's write phase";
    ManualClock::advance(50ms);
    expect_ticks(4, "fourth cycle");
    EXPECT_EQ(history(state_),
              R"([4,[{"tick":3,"block":{"id":9,"effects":[]},"x":1,"y":1,"z":1,"to_z":1}]])")
        << "applied by the cycle after";
}

// A post queued before the tick asks for the lock goes first and that very cycle applies it.
TEST_F(TickTask, PostQueuedBeforeTheTickIsAppliedByThatCycle) {
    expect_ticks(2, "at start");
    auto reader = read_lock();
    asio::co_spawn(
        loop_,
        trelvik::post_block(state_, {trelvik::Block{9, {}}, trelvik::Position::make(1, 1, 1)}),
        asio::detached);
    settle();  // the post waits behind the reader
    ManualClock::advance(50ms);
    settle();  // the third cycle's read phase queues behind the post
    reader = {};

    expect_ticks(3, "third cycle");
    EXPECT_EQ(history(state_),
              R"([3,[{"tick":2,"block":{"id":9,"effects":[]},"x":1,"y":1,"z":1,"to_z":1}]])")
        << "applied by the third cycle, which carries number 2";
}

// Notes, when the tick task first runs, whether the start-up around it had bound its port yet,
// and ends the start-up's serving, which lasts until then.
struct StartWitness : asio::steady_timer {
    explicit StartWitness(const asio::any_io_executor& executor) : asio::steady_timer(executor) {
        ran = true;
        ran_after_bind = bound;
        if (serving) serving->cancel();
    }
    static inline bool bound = false;
    static inline bool ran = false;
    static inline bool ran_after_bind = false;
    static inline asio::steady_timer* serving = nullptr;
};

// Started as the program's start-up sequence starts it, from a task already on the loop: the
// first cycle waits until that sequence has bound its port and gives up the thread, and a
// sequence that ends at a failed bind leaves no cycle to run.
TEST(TickTaskStart, FirstCycleComesAfterTheBindAndNotAtAllAfterAFailedOne) {
    for (const bool bind_fails : {false, true}) {
        StartWitness::bound = false;
        StartWitness::ran = false;
        auto state = trelvik::test::state_of(trelvik::World::create(3));
        asio::io_context loop(1);
        trelvik::TickWork work;
        const trelvik::SequenceEnd end =
            trelvik::run_sequence(loop, [&]() -> asio::awaitable<boost::system::error_code> {
                trelvik::start_tick_cycles<StartWitness>(loop.get_executor(), state, work);
                if (bind_fails) co_return asio::error::address_in_use;
                StartWitness::bound = true;
                // Serves until the first cycle has begun, or for long enough to be sure it
                // never will.
                asio::steady_timer serving(loop, trelvik::test::kEventDeadline);
                StartWitness::serving = &serving;
                co_await serving.async_wait(asio::as_tuple(asio::use_awaitable));
                StartWitness::serving = nullptr;
                co_return boost::system::error_code{};
            }());
        EXPECT_FALSE(end.failure);
        if (bind_fails) {
            EXPECT_FALSE(StartWitness::ran) << "a cycle ran although the bind failed";
        } else {
            EXPECT_TRUE(StartWitness::ran);
            EXPECT_TRUE(StartWitness::ran_after_bind) << "the first cycle came before the bind";
        }
    }
}

// A timer whose wait runs out of memory, as any allocation in a cycle might.
struct ExhaustedTimer {
    using clock_type = std::chrono::steady_clock;
    using duration = clock_type::duration;
    explicit ExhaustedTimer(const asio::any_io_executor&) {}
    void expires_at(clock_type::time_point) {}
    asio::awaitable<void> async_wait(const asio::use_awaitable_t<>&) {
        throw std::bad_alloc();
        co_return;
    }
};

// Only a configuration error ends the tick task quietly; running out of memory ends the task
// with the failure, and the task started for the program lets it out of the loop, which ends the
// program.
TEST(TickTaskFailure, RunningOutOfMemoryIsNotSwallowed) {
    auto state = trelvik::test::state_of(trelvik::World::create(3));
    {
        asio::io_context loop;
        trelvik::TickWork work;
        std::exception_ptr failure;
        asio::co_spawn(loop, trelvik::run_tick_cycles<ExhaustedTimer>(state, work),
                       [&](std::exception_ptr error) { failure = error; });
        loop.run();
        ASSERT_TRUE(failure) << "the task swallowed the failure";
        EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
    }
    {
        asio::io_context loop;
        trelvik::TickWork work;
        trelvik::start_tick_cycles<ExhaustedTimer>(loop.get_executor(), state, work);
        EXPECT_THROW(loop.run(), std::bad_alloc);
    }
}

// A cycle's heavy step runs on a thread of its own while the loop that handed it over goes on
// serving: in the program that loop accepts the connections. The caller resumes on its loop.
TEST(TickWork, LoopServesOthersWhileAStepRuns) {
    asio::io_context loop;
    trelvik::TickWork work;
    std::promise<void> served;
    std::future<void> served_seen = served.get_future();
    std::optional<bool> step_saw_service;
    std::thread::id step_thread, resumed_on;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            step_saw_service = co_await work.run([&] {
                step_thread = std::this_thread::get_id();
                return served_seen.wait_for(trelvik::test::kEventDeadline) ==
                       std::future_status::ready;
            });
            resumed_on = std::this_thread::get_id();
        },
        [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });
    asio::post(loop, [&] { served.set_value(); });
    loop.run_for(2 * trelvik::test::kEventDeadline);

    ASSERT_TRUE(step_saw_service) << "the step never came back";
    EXPECT_TRUE(*step_saw_service) << "the step held the loop's thread";
    EXPECT_NE(step_thread, std::this_thread::get_id());
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// What a step throws comes back to the task that handed it over, which lets it out of the loop or
// ends quietly on a configuration error; nothing is lost on the step's own thread.
TEST(TickWork, StepFailuresReachTheCaller) {
    struct Case {
        const char* what;
        std::function<asio::awaitable<void>(trelvik::TickWork&)> steps;
        std::function<void()> expect;
    };
    std::exception_ptr failure;
    const auto rethrown = [&](auto expected) {
        return [&failure, expected] {
            ASSERT_TRUE(failure) << "swallowed";
            EXPECT_THROW(std::rethrow_exception(failure), decltype(expected));
        };
    };
    const std::vector<Case> cases = {
        {"out of memory in a step with a result",
         [](trelvik::TickWork& work) -> asio::awaitable<void> {
             co_await work.run([]() -> int { throw std::bad_alloc(); });
         },
         rethrown(std::bad_alloc())},
        {"configuration error in a step without one",
         [](trelvik::TickWork& work) -> asio::awaitable<void> {
             co_await work.run([] { throw trelvik::ConfigError("broken"); });
         },
         rethrown(trelvik::ConfigError(""))},
        {"a later step after a failed one",
         [](trelvik::TickWork& work) -> asio::awaitable<void> {
             try {
                 co_await work.run([] { throw std::runtime_error("first"); });
             } catch (const std::runtime_error&) {
             }
             if (co_await work.run([] { return 7; }) != 7) throw std::logic_error("wrong result");
         },
         [&failure] { EXPECT_FALSE(failure); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context loop;
        trelvik::TickWork work;
        failure = nullptr;
        bool ended = false;
        asio::co_spawn(loop, c.steps(work), [&](std::exception_ptr error) {
            failure = error;
            ended = true;
        });
        loop.run_for(trelvik::test::kEventDeadline);
        ASSERT_TRUE(ended);
        c.expect();
    }
}

// Its end waits for a step still running, whose result is then posted to a loop that still
// exists; the caller never resumes.
TEST(TickWork, EndWaitsForTheRunningStep) {
    asio::io_context loop;
    std::atomic<bool> step_ended = false;
    bool resumed = false;
    std::promise<void> started, release;
    std::future<void> started_seen = started.get_future();
    // Taken by reference: GCC 12 destroys a temporary of a co_await expression twice, which a
    // step owning the future would make a double free.
    std::future<void> go = release.get_future();
    std::thread releaser;
    {
        trelvik::TickWork work;
        asio::co_spawn(
            loop,
            [&]() -> asio::awaitable<void> {
                co_await work.run([&] {
                    started.set_value();
                    go.wait();
                    step_ended = true;
                });
                resumed = true;
            },
            asio::detached);
        loop.poll();
        EXPECT_EQ(started_seen.wait_for(trelvik::test::kEventDeadline), std::future_status::ready);
        // Released from elsewhere a little later, so that the end is already waiting.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            release.set_value();
        });
    }
    releaser.join();
    EXPECT_TRUE(step_ended) << "the end did not wait for the step";
    EXPECT_FALSE(resumed);
}

// An effect file first needed during a tick and missing ends the tick task there: nothing of that
// cycle is applied, the message reaches standard error, and the lock stays usable.
TEST(TickTaskConfiguration, MissingEffectFileEndsTheTaskBeforeAnyChange) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::temp_directory_path() / ("tick_conf_" + std::to_string(::getpid()));
    fs::create_directories(tree / "conf");
    std::ofstream(tree / "conf" / "block_information.json") << R"({"blocks":[]})";
    const fs::path previous = fs::current_path();
    fs::current_path(tree);

    trelvik::World world = trelvik::World::create(1);
    world.players[0] = trelvik::Position::make(0, 0, 0);
    trelvik::set_block(world, trelvik::Block{3, {trelvik::Effect{1}}},
                       trelvik::Position::make(0, 0, 0));
    auto state = trelvik::test::state_of(std::move(world));

    testing::internal::CaptureStderr();
    asio::io_context loop;
    trelvik::TickWork work;
    std::atomic<bool> ended = false;
    std::exception_ptr failure;
    asio::co_spawn(loop, trelvik::run_tick_cycles<ManualTimer>(state, work),
                   [&](std::exception_ptr error) {
                       failure = error;
                       ended = true;
                   });
    // On this thread: a thread that ran parallel work and then exits can hang in its exit under
    // Wine. The first cycle needs no time to pass, so the loop runs out of work once the first
    // evaluation is back and has ended the task.
    loop.run_for(trelvik::test::kEventDeadline);
    const std::string errors = testing::internal::GetCapturedStderr();
    fs::current_path(previous);  // Windows removes no folder that is a current directory
    fs::remove_all(tree);

    EXPECT_TRUE(ended);
    EXPECT_FALSE(failure) << "a configuration error ends the task quietly";
    EXPECT_NE(errors.find("Missing conf/effect_information.json"), std::string::npos) << errors;
    const std::uint64_t ticks = trelvik::test::run_to_end(
        [](std::shared_ptr<trelvik::AppState> s) -> asio::awaitable<std::uint64_t> {
            auto w = co_await s->world.lock();
            co_return w->tick;
        }(state));
    EXPECT_EQ(ticks, 0u);
}

}  // namespace
