#include "async_rw_lock.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

#include "wait_until.hpp"

namespace asio = boost::asio;
using trelvik::AsyncRwLock;
using trelvik::test::wait_until;

namespace {

using Lock = AsyncRwLock<std::vector<std::string>>;

// Runs handlers until nothing is left to do right now. Grants complete through posts to the
// waiter's own loop, so on one loop whatever a release allows has happened once this returns.
void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

void rethrow(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

// A hold on the lock that outlives the task that took it; the test lets go when it chooses.
struct Hold {
    Lock::SharedGuard shared;
    Lock::UniqueGuard unique;
    void release() {
        shared.unlock();
        unique.unlock();
    }
};

// Takes the lock in the given mode, hands it to `hold` and appends `name` to `order`; a writer
// also appends it to the guarded value.
asio::awaitable<void> take(Lock& lock, bool exclusive, std::string name,
                           std::vector<std::string>& order, Hold& hold) {
    if (exclusive) {
        hold.unique = co_await lock.lock();
        hold.unique->push_back(name);
    } else {
        hold.shared = co_await lock.lock_shared();
    }
    order.push_back(std::move(name));
}

TEST(AsyncRwLock, GrantsWaitersInArrivalOrderWithReadersBatched) {
    asio::io_context io;
    Lock lock({});
    std::vector<std::string> order;
    struct Task {
        const char* name;
        bool exclusive;
        Hold hold{};
    };
    // A reader holds first; a writer queues behind it, and the readers that ask after the writer
    // must wait for it although the lock is only shared at that moment.
    Task tasks[] = {{"r0", false}, {"w1", true}, {"r2", false}, {"r3", false}, {"w4", true}};
    for (Task& task : tasks) {
        asio::co_spawn(io, take(lock, task.exclusive, task.name, order, task.hold), rethrow);
        settle(io);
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
        tasks[release].hold.release();
        settle(io);
        EXPECT_EQ(order, expected);
    }
    EXPECT_EQ(*tasks[4].hold.unique, (std::vector<std::string>{"w1", "w4"}));
}

TEST(AsyncRwLock, ReadersShareTheLock) {
    asio::io_context io;
    Lock lock({});
    std::vector<std::string> order;
    Hold holds[4];
    for (Hold& hold : holds)
        asio::co_spawn(io, take(lock, false, "reader", order, hold), rethrow);
    settle(io);
    EXPECT_EQ(order.size(), 4u) << "every reader is in while the others hold the lock";
}

// An io_context's executor that, once armed, runs a hook the first time it is copied. Asio
// copies the executor of a task whose wait is being filed, so the hook runs while a lock() call
// is on its way from the task into the lock's queue, in the same step as it joins the queue.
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

// Readers on several threads overlap so that some reader always holds the lock. A writer that
// queues must still get in, and only the readers that asked before it may go first.
TEST(AsyncRwLock, WriterIsNotStarvedByOverlappingReaders) {
    // Before the lock: a writer that never got in is dropped with the lock, before its loop.
    asio::io_context writer_io;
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
    EXPECT_TRUE(wait_until([&] { return reader_grants >= 50; }));

    // The grants are counted in the step in which the writer joins the queue. From then on each
    // reader may come in once more at most: it was queued ahead of the writer, or granted and
    // not yet counted; any later request queues behind the writer.
    std::function<void()> hook;
    std::atomic<long> grants_when_queued = -1;
    std::atomic<long> grants_when_granted = -1;
    asio::co_spawn(
        HookedExecutor(writer_io.get_executor(), &hook),
        [&]() -> asio::awaitable<void> {
            hook = [&] { grants_when_queued = reader_grants.load(); };
            auto guard = co_await lock.lock();
            grants_when_granted = reader_grants.load();
            guard->push_back("written");
        },
        rethrow);
    // The executor does not count work, so the writer's loop is kept running by hand.
    auto writer_work = asio::make_work_guard(writer_io);
    std::thread writer_thread([&] { writer_io.run(); });
    // Bounded: a lock that lets readers overtake would keep the writer out for good.
    EXPECT_TRUE(wait_until([&] { return grants_when_granted >= 0; }))
        << "the writer never got the lock";
    writer_work.reset();
    writer_thread.join();
    stop = true;
    for (auto& thread : threads)
        thread.join();

    ASSERT_GE(grants_when_queued, 0) << "the writer's request was never on its way";
    ASSERT_GE(grants_when_granted, 0);
    EXPECT_LE(grants_when_granted - grants_when_queued, kReaderThreads * kReadersPerThread);
}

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

    Hold first;
    std::vector<std::string> first_order;
    asio::co_spawn(holder_io, take(lock, false, "r0", first_order, first), rethrow);
    settle(holder_io);
    ASSERT_EQ(first_order, (std::vector<std::string>{"r0"}));

    std::atomic<int> sequence = 0;
    std::atomic<int> reader_granted_as = 0;
    std::atomic<int> writer_granted_as = 0;
    std::atomic<bool> writer_queuing_done = false;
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
                // A fixed look: a sound lock keeps the reader out however long it waits.
                asio::co_spawn(reader_io, late_reader(), rethrow);
                const auto limit =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (reader_granted_as == 0 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                reader_in_while_writer_queued = reader_granted_as != 0;
                writer_queuing_done = true;
            };
            auto guard = co_await lock.lock();
            writer_granted_as = ++sequence;
        },
        rethrow);
    // The executor does not count work, so the writer's loop is kept running by hand.
    auto writer_work = asio::make_work_guard(writer_io);
    std::thread writer_thread([&] { writer_io.run(); });

    // The first reader lets go only once the writer has its place in the queue.
    EXPECT_TRUE(wait_until([&] { return writer_queuing_done.load(); }));
    first.release();
    EXPECT_TRUE(wait_until([&] { return writer_granted_as != 0 && reader_granted_as != 0; }));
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
    Hold held;
    std::vector<std::string> order;
    asio::co_spawn(holder_io, take(lock, true, "w0", order, held), rethrow);
    settle(holder_io);
    ASSERT_EQ(order, (std::vector<std::string>{"w0"}));

    std::thread::id resumed_on;
    asio::co_spawn(
        waiter_io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock_shared();
            resumed_on = std::this_thread::get_id();
        },
        rethrow);
    // The waiter joins the queue here. A loop that runs out of work stops, so from now on only
    // the lock's hold on the waiter's loop keeps its run() below from returning at once.
    settle(waiter_io);
    ASSERT_EQ(resumed_on, std::thread::id()) << "granted while a writer held the lock";
    std::thread::id waiter_thread_id;
    std::thread waiter_thread([&] {
        waiter_thread_id = std::this_thread::get_id();
        waiter_io.run();
    });
    held.release();
    waiter_thread.join();
    EXPECT_EQ(resumed_on, waiter_thread_id);
}

TEST(AsyncRwLock, CancelledWaitersLeaveTheQueue) {
    asio::io_context io;
    Lock lock({});
    std::vector<std::string> order;
    Hold first;
    Hold last;
    asio::co_spawn(io, take(lock, false, "r0", order, first), rethrow);
    settle(io);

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
    asio::co_spawn(io, take(lock, false, "r2", order, last), rethrow);
    settle(io);
    ASSERT_EQ(order, (std::vector<std::string>{"r0"}));

    // With the writer gone the later reader joins the first at once.
    cancel_writer.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(writer_end);
    EXPECT_FALSE(writer_granted);
    try {
        std::rethrow_exception(writer_end);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"r0", "r2"}));
}

// A grant already posted to an io_context that is then destroyed without running it must not
// leave the lock held.
TEST(AsyncRwLock, GrantDroppedWithItsContextReleasesTheLock) {
    Lock lock({});
    asio::io_context holder_io;
    Hold held;
    std::vector<std::string> order;
    asio::co_spawn(holder_io, take(lock, true, "w0", order, held), rethrow);
    settle(holder_io);
    ASSERT_EQ(order, (std::vector<std::string>{"w0"}));
    {
        asio::io_context doomed;
        asio::co_spawn(
            doomed, [&]() -> asio::awaitable<void> { auto guard = co_await lock.lock(); }, rethrow);
        settle(doomed);  // queued behind w0
        held.release();  // the grant is posted to `doomed`, which never runs it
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
    settle(io);
    EXPECT_TRUE(taken);
}

}  // namespace
