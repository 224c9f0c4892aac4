// The tick task's schedule, on a clock the test moves, and its place in the lock's queue.
#include "tick_task.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app_fixture.hpp"
#include "program.hpp"
#include "routes.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Time stands still until the test moves it.
struct ManualClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;

    static time_point now() { return time_point(duration(now_ns.load())); }
    static void advance(duration by) { now_ns += by.count(); }

    static inline std::atomic<rep> now_ns{1'000'000'000};
};

// The timer looks at the manual clock every millisecond of real time.
struct ManualWaitTraits {
    static std::chrono::steady_clock::duration to_wait_duration(const ManualClock::duration& d) {
        return d > ManualClock::duration::zero() ? std::chrono::steady_clock::duration(1ms)
                                                 : std::chrono::steady_clock::duration::zero();
    }
    static std::chrono::steady_clock::duration to_wait_duration(const ManualClock::time_point& t) {
        return to_wait_duration(t - ManualClock::now());
    }
};

using ManualTimer = asio::basic_waitable_timer<ManualClock, ManualWaitTraits>;

class TickTask : public ::testing::Test {
  protected:
    TickTask() {
        asio::co_spawn(loop_, trelvik::run_tick_cycles<ManualTimer>(state_), asio::detached);
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~TickTask() override {
        loop_.stop();
        thread_.join();
    }

    std::uint64_t ticks() {
        return trelvik::test::run_to_end(
            [](std::shared_ptr<trelvik::AppState> state) -> asio::awaitable<std::uint64_t> {
                auto world = co_await state->world.lock_shared();
                co_return world->tick;
            }(state_));
    }

    // Waits (in real time) for the world to reach `count` ticks, then a little longer to see that
    // no further cycle runs while the clock stands still.
    void expect_ticks(std::uint64_t count, const char* when) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (ticks() < count && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ticks(), count) << when;
    }

    // A world without players: each cycle is cheap and only advances the counter.
    std::shared_ptr<trelvik::AppState> state_ =
        std::make_shared<trelvik::AppState>(trelvik::World::create(3));
    asio::io_context loop_;
    std::thread thread_;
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
        std::this_thread::sleep_for(1ms);
    }
    expect_ticks(2 + 20, "one second later");
}

// A reader that holds the lock until told to let go, as a slow GET "/world" would; requests made
// through it run on its own thread.
class Requests {
  public:
    explicit Requests(std::shared_ptr<trelvik::AppState> state) : state_(std::move(state)) {
        asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<void> {
                auto world = co_await state_->world.lock_shared();
                holding_ = true;
                asio::steady_timer poll(co_await asio::this_coro::executor);
                while (!release_) {
                    poll.expires_after(1ms);
                    co_await poll.async_wait(asio::use_awaitable);
                }
            },
            asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        while (!holding_)
            std::this_thread::yield();
    }
    ~Requests() { finish(); }

    void post(trelvik::Position where) {
        asio::co_spawn(
            io_,
            [this, where]() -> asio::awaitable<void> {
                co_await trelvik::post_block(state_, {trelvik::Block{9, {}}, where});
                ++posted_;
            },
            asio::detached);
    }
    void read_updates() {
        asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<void> {
                updates_ = (co_await trelvik::get_updates(state_, {0})).body();
            },
            asio::detached);
    }

    // Lets the reader go and waits until every request is served.
    void finish() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

    int posted() const { return posted_; }
    const std::string& updates() const { return updates_; }

  private:
    std::shared_ptr<trelvik::AppState> state_;
    asio::io_context io_;
    std::thread thread_;
    std::atomic<bool> holding_ = false;
    std::atomic<bool> release_ = false;
    std::atomic<int> posted_ = 0;
    std::string updates_;
};

std::string history(const std::shared_ptr<trelvik::AppState>& state) {
    return trelvik::test::run_to_end(trelvik::get_updates(state, {0})).body();
}

// The tick's write phase waits behind a reader; a post and a read that come after it wait for it.
TEST_F(TickTask, RequestsAfterTheTicksWriteRequestWaitForItsWritePhase) {
    expect_ticks(2, "at start");
    Requests requests(state_);
    ManualClock::advance(50ms);  // the third cycle reads beside the reader, then waits to write
    std::this_thread::sleep_for(20ms);
    requests.post(trelvik::Position::make(1, 1, 1));
    requests.read_updates();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(requests.posted(), 0);
    requests.finish();

    EXPECT_EQ(requests.updates(), "[3,[]]") << "served after the third cycle's write phase";
    ManualClock::advance(50ms);
    expect_ticks(4, "fourth cycle");
    EXPECT_EQ(history(state_),
              R"([4,[{"tick":3,"block":{"id":9,"effects":[]},"x":1,"y":1,"z":1,"to_z":1}]])")
        << "applied by the cycle after";
}

// A post queued before the tick asks for the lock goes first and that very cycle applies it.
TEST_F(TickTask, PostQueuedBeforeTheTickIsAppliedByThatCycle) {
    expect_ticks(2, "at start");
    Requests requests(state_);
    requests.post(trelvik::Position::make(1, 1, 1));
    std::this_thread::sleep_for(20ms);
    ManualClock::advance(50ms);  // the third cycle's read phase queues behind the post
    std::this_thread::sleep_for(20ms);
    requests.finish();

    expect_ticks(3, "third cycle");
    EXPECT_EQ(history(state_),
              R"([3,[{"tick":2,"block":{"id":9,"effects":[]},"x":1,"y":1,"z":1,"to_z":1}]])")
        << "applied by the third cycle, which carries number 2";
}

// Notes, when the tick task first runs, whether the start-up around it had bound its port yet.
struct StartWitness : asio::steady_timer {
    explicit StartWitness(const asio::any_io_executor& executor) : asio::steady_timer(executor) {
        ran = true;
        ran_after_bind = bound;
    }
    static inline bool bound = false;
    static inline bool ran = false;
    static inline bool ran_after_bind = false;
};

// Started as the program's start-up sequence starts it, from a task already on the loop: the
// first cycle waits until that sequence has bound its port and gives up the thread, and a
// sequence that ends at a failed bind leaves no cycle to run.
TEST(TickTaskStart, FirstCycleComesAfterTheBindAndNotAtAllAfterAFailedOne) {
    for (const bool bind_fails : {false, true}) {
        StartWitness::bound = false;
        StartWitness::ran = false;
        auto state = std::make_shared<trelvik::AppState>(trelvik::World::create(3));
        asio::io_context loop(1);
        const trelvik::SequenceEnd end = trelvik::run_sequence(
            loop, [&]() -> asio::awaitable<boost::system::error_code> {
                trelvik::start_tick_cycles<StartWitness>(loop.get_executor(), state);
                if (bind_fails) co_return asio::error::address_in_use;
                StartWitness::bound = true;
                asio::steady_timer serving(loop, 20ms);
                co_await serving.async_wait(asio::use_awaitable);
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
    auto state = std::make_shared<trelvik::AppState>(trelvik::World::create(3));
    {
        asio::io_context loop;
        std::exception_ptr failure;
        asio::co_spawn(loop, trelvik::run_tick_cycles<ExhaustedTimer>(state),
                       [&](std::exception_ptr error) { failure = error; });
        loop.run();
        ASSERT_TRUE(failure) << "the task swallowed the failure";
        EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
    }
    {
        asio::io_context loop;
        trelvik::start_tick_cycles<ExhaustedTimer>(loop.get_executor(), state);
        EXPECT_THROW(loop.run(), std::bad_alloc);
    }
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
    auto state = std::make_shared<trelvik::AppState>(std::move(world));

    testing::internal::CaptureStderr();
    asio::io_context loop;
    std::atomic<bool> ended = false;
    std::exception_ptr failure;
    asio::co_spawn(loop, trelvik::run_tick_cycles<ManualTimer>(state),
                   [&](std::exception_ptr error) {
                       failure = error;
                       ended = true;
                   });
    // On this thread: a thread that ran parallel work and then exits can hang in its exit under
    // Wine, and the program's own tick runs on its main thread too.
    loop.run_for(5s);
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
