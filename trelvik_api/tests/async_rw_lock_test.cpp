#include "async_rw_lock.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;
using trelvik::AsyncRwLock;

namespace {

using Lock = AsyncRwLock<std::vector<std::string>>;

// Runs the context until the predicate holds; fails the test instead of hanging.
template <class Pred>
void run_until(asio::io_context& io, Pred done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "condition never reached";
        io.run_for(std::chrono::milliseconds(1));
        io.restart();
    }
}

void rethrow(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

// A task that takes the lock in the given mode, appends its name while holding it and keeps the
// lock until its release flag is set.
asio::awaitable<void> holder(Lock& lock, bool exclusive, std::string name,
                             std::vector<std::string>& order, const bool& release) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer poll(executor);
    if (exclusive) {
        auto guard = co_await lock.lock();
        guard->push_back(name);
        order.push_back(name);
        while (!release) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    } else {
        auto guard = co_await lock.lock_shared();
        order.push_back(name);
        while (!release) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }
}

TEST(AsyncRwLock, GrantsWaitersInArrivalOrderWithReadersBatched) {
    asio::io_context io;
    Lock lock({});
    std::vector<std::string> order;
    struct Task {
        const char* name;
        bool exclusive;
        bool release = false;
    };
    // A reader holds first; a writer queues behind it, and the readers that ask after the writer
    // must wait for it although the lock is only shared at that moment.
    std::vector<Task> tasks = {
        {"r0", false}, {"w1", true}, {"r2", false}, {"r3", false}, {"w4", true}};
    for (Task& task : tasks) {
        asio::co_spawn(io, holder(lock, task.exclusive, task.name, order, task.release), rethrow);
        io.run_for(std::chrono::milliseconds(5));
        io.restart();
    }
    ASSERT_EQ(order, (std::vector<std::string>{"r0"}));

    // Each step releases one holder and names what must hold the lock next.
    const std::vector<std::pair<int, std::vector<std::string>>> steps = {
        {0, {"r0", "w1"}},
        {1, {"r0", "w1", "r2", "r3"}},
        {2, {"r0", "w1", "r2", "r3"}},  // w4 waits for the last reader too
        {3, {"r0", "w1", "r2", "r3", "w4"}},
    };
    for (const auto& [release, expected] : steps) {
        tasks[release].release = true;
        run_until(io, [&] { return order.size() >= expected.size(); });
        io.run_for(std::chrono::milliseconds(5));
        io.restart();
        EXPECT_EQ(order, expected);
    }
    tasks[4].release = true;
    io.run();
}

TEST(AsyncRwLock, ReadersShareTheLock) {
    asio::io_context io;
    Lock lock({});
    int inside = 0;
    int most_inside = 0;
    auto reader = [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.lock_shared();
        ++inside;
        most_inside = std::max(most_inside, inside);
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
        --inside;
    };
    for (int i = 0; i < 4; ++i)
        asio::co_spawn(io, reader(), rethrow);
    io.run();
    EXPECT_EQ(most_inside, 4);
}

// Readers on several threads overlap so that some reader always holds the lock. A writer that
// queues must still get in, and only the readers that asked before it may go first.
TEST(AsyncRwLock, WriterIsNotStarvedByOverlappingReaders) {
    Lock lock({});
    std::atomic<bool> stop = false;
    std::atomic<long> reader_grants = 0;
    constexpr int kReaderThreads = 4;
    constexpr int kReadersPerThread = 3;

    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int t = 0; t < kReaderThreads; ++t) {
        contexts.push_back(std::make_unique<asio::io_context>());
        auto& io = *contexts.back();
        for (int r = 0; r < kReadersPerThread; ++r) {
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    asio::steady_timer pause(co_await asio::this_coro::executor);
                    while (!stop) {
                        auto guard = co_await lock.lock_shared();
                        ++reader_grants;
                        pause.expires_after(std::chrono::microseconds(300));
                        co_await pause.async_wait(asio::use_awaitable);
                    }
                },
                rethrow);
        }
        threads.emplace_back([&io] { io.run(); });
    }
    while (reader_grants < 50)
        std::this_thread::yield();

    asio::io_context writer_io;
    long grants_when_asked = 0;
    long grants_when_granted = -1;
    asio::co_spawn(
        writer_io,
        [&]() -> asio::awaitable<void> {
            grants_when_asked = reader_grants;
            auto guard = co_await lock.lock();
            grants_when_granted = reader_grants;
            guard->push_back("written");
        },
        rethrow);
    // Bounded: a lock that lets readers overtake would keep the writer out for good.
    std::thread writer_thread([&] { writer_io.run_for(std::chrono::seconds(5)); });
    writer_thread.join();
    stop = true;
    for (auto& thread : threads)
        thread.join();

    ASSERT_GE(grants_when_granted, 0) << "the writer never got the lock";
    // Only the readers that asked before the writer may go first: about one round of them. The
    // count is taken a little before the writer really queues, and on a loaded machine (or under
    // sanitizers) the writer's thread may be descheduled for a while in between, so allow many
    // rounds; a lock that lets readers overtake keeps the writer out for the whole 5 seconds,
    // which is over ten thousand grants.
    EXPECT_LE(grants_when_granted - grants_when_asked, 40 * kReaderThreads * kReadersPerThread);
}

// An io_context's executor that, once armed, runs a hook the first time it is copied. Asio
// copies the executor of a task whose wait is being filed, so the hook runs while a lock() call
// is on its way from the task into the lock's queue.
struct HookedExecutor {
    asio::io_context::executor_type inner;
    std::function<void()>* hook;

    HookedExecutor(asio::io_context::executor_type inner, std::function<void()>* hook)
        : inner(inner), hook(hook) {}
    HookedExecutor(const HookedExecutor& other) noexcept : inner(other.inner), hook(other.hook) {
        if (hook && *hook) std::exchange(*hook, nullptr)();
    }
    HookedExecutor(HookedExecutor&& other) noexcept = default;
    HookedExecutor& operator=(const HookedExecutor&) noexcept = default;
    HookedExecutor& operator=(HookedExecutor&&) noexcept = default;

    template <class F>
    void execute(F f) const {
        inner.execute(std::move(f));
    }
    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner, asio::execution::context);
    }
    asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
        return asio::query(inner, asio::execution::blocking);
    }
    HookedExecutor require(asio::execution::blocking_t::never_t) const {
        return {asio::require(inner, asio::execution::blocking.never), hook};
    }
    friend bool operator==(const HookedExecutor& a, const HookedExecutor& b) noexcept {
        return a.inner == b.inner && a.hook == b.hook;
    }
};

// A reader holds the lock when a writer asks for it. A reader that asks while the writer's request
// is on its way into the queue must not get in ahead of the writer: the decision that the writer
// waits and its place in the queue are one step.
TEST(AsyncRwLock, NoReaderGetsInWhileAWriterIsQueuing) {
    Lock lock({});
    asio::io_context holder_io;
    asio::io_context writer_io;
    asio::io_context reader_io;
    auto reader_work = asio::make_work_guard(reader_io);
    std::thread reader_thread([&] { reader_io.run(); });

    bool release_first = false;
    std::vector<std::string> first_order;
    asio::co_spawn(holder_io, holder(lock, false, "r0", first_order, release_first), rethrow);
    run_until(holder_io, [&] { return !first_order.empty(); });
    ASSERT_EQ(first_order, (std::vector<std::string>{"r0"}));

    std::atomic<int> sequence = 0;
    std::atomic<int> reader_granted_as = 0;
    std::atomic<int> writer_granted_as = 0;
    bool reader_in_while_writer_queued = false;
    std::function<void()> hook;
    const auto late_reader = [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.lock_shared();
        reader_granted_as = ++sequence;
    };
    asio::co_spawn(
        HookedExecutor(writer_io.get_executor(), &hook),
        [&]() -> asio::awaitable<void> {
            hook = [&] {
                asio::co_spawn(reader_io, late_reader(), rethrow);
                const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (reader_granted_as == 0 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                reader_in_while_writer_queued = reader_granted_as != 0;
            };
            auto guard = co_await lock.lock();
            writer_granted_as = ++sequence;
        },
        rethrow);
    // The executor does not count work, so the writer's loop is kept running by hand.
    auto writer_work = asio::make_work_guard(writer_io);
    std::thread writer_thread([&] { writer_io.run(); });

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release_first = true;
    holder_io.run();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((writer_granted_as == 0 || reader_granted_as == 0) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer_work.reset();
    writer_thread.join();
    reader_work.reset();
    reader_thread.join();

    EXPECT_FALSE(hook) << "the writer's request was never on its way";
    EXPECT_FALSE(reader_in_while_writer_queued);
    EXPECT_EQ(writer_granted_as, 1);
    EXPECT_EQ(reader_granted_as, 2);
}

TEST(AsyncRwLock, GuardIsReleasedWhenItsTaskThrows) {
    asio::io_context io;
    Lock lock({});
    std::exception_ptr failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            guard->push_back("before failure");
            throw std::runtime_error("holder failed");
        },
        [&](std::exception_ptr error) { failure = error; });
    io.run();
    ASSERT_TRUE(failure);

    io.restart();
    std::vector<std::string> seen;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            seen = *guard;
        },
        rethrow);
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"before failure"}));
}

// The waiter's io_context has nothing else to do while it waits; it must keep running until the
// holder on another thread lets go, and then resume the waiter on its own thread.
TEST(AsyncRwLock, WaiterOnAnotherContextIsResumedOnItsOwnThread) {
    Lock lock({});
    asio::io_context holder_io;
    asio::io_context waiter_io;
    std::atomic<bool> holding = false;
    std::atomic<bool> release = false;
    std::thread::id waiter_thread_id;
    std::thread::id resumed_on;

    asio::co_spawn(
        holder_io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            holding = true;
            asio::steady_timer poll(co_await asio::this_coro::executor);
            while (!release) {
                poll.expires_after(std::chrono::milliseconds(1));
                co_await poll.async_wait(asio::use_awaitable);
            }
        },
        rethrow);
    std::thread holder_thread([&] { holder_io.run(); });
    while (!holding)
        std::this_thread::yield();

    asio::co_spawn(
        waiter_io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock_shared();
            resumed_on = std::this_thread::get_id();
        },
        rethrow);
    std::thread waiter_thread([&] {
        waiter_thread_id = std::this_thread::get_id();
        waiter_io.run();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    waiter_thread.join();
    holder_thread.join();
    EXPECT_EQ(resumed_on, waiter_thread_id);
}

TEST(AsyncRwLock, CancelledWaitersLeaveTheQueue) {
    asio::io_context io;
    Lock lock({});
    std::vector<std::string> order;
    bool release_reader = false;
    bool release_last = true;
    asio::co_spawn(io, holder(lock, false, "r0", order, release_reader), rethrow);
    io.run_for(std::chrono::milliseconds(5));
    io.restart();

    // A writer queues behind the reader and a later reader queues behind the writer.
    asio::cancellation_signal cancel_writer;
    std::exception_ptr writer_end;
    bool writer_granted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            writer_granted = true;
        },
        asio::bind_cancellation_slot(cancel_writer.slot(),
                                     [&](std::exception_ptr error) { writer_end = error; }));
    asio::co_spawn(io, holder(lock, false, "r2", order, release_last), rethrow);
    io.run_for(std::chrono::milliseconds(5));
    io.restart();
    ASSERT_EQ(order, (std::vector<std::string>{"r0"}));

    // With the writer gone the later reader joins the first at once.
    cancel_writer.emit(asio::cancellation_type::terminal);
    run_until(io, [&] { return writer_end != nullptr; });
    run_until(io, [&] { return order.size() == 2; });
    EXPECT_FALSE(writer_granted);
    try {
        std::rethrow_exception(writer_end);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"r0", "r2"}));
    release_reader = true;
    io.run();
}

// A grant already posted to an io_context that is then destroyed without running it must not
// leave the lock held.
TEST(AsyncRwLock, GrantDroppedWithItsContextReleasesTheLock) {
    Lock lock({});
    asio::io_context holder_io;
    bool release = false;
    std::vector<std::string> order;
    asio::co_spawn(holder_io, holder(lock, true, "w0", order, release), rethrow);
    run_until(holder_io, [&] { return !order.empty(); });
    {
        asio::io_context doomed;
        asio::co_spawn(
            doomed, [&]() -> asio::awaitable<void> { auto guard = co_await lock.lock(); }, rethrow);
        doomed.run_for(std::chrono::milliseconds(5));  // queued behind w0
        release = true;
        holder_io.run();  // w0 lets go and the grant is posted to `doomed`, which never runs it
    }
    asio::io_context io;
    bool taken = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            taken = true;
        },
        rethrow);
    io.run_for(std::chrono::seconds(2));
    EXPECT_TRUE(taken);
}

}  // namespace
