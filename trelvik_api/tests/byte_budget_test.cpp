// The budget's queue: order, deadline, cancellation, and charges that keep their budget alive.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "http/byte_budget.hpp"
#include "wait_until.hpp"

namespace {

namespace asio = boost::asio;
using trelvik::http::ByteBudget;
using namespace std::chrono_literals;

// Runs handlers until nothing is left to do right now.
void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Each waiter asks for the whole limit, so room comes to them one at a time, and each passes
// its turn on by giving its charge back.
TEST(ByteBudget, WaitersGetRoomInTheOrderTheyCame) {
    asio::io_context io;
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge first = budget->charge(10);
    std::vector<std::string> order;
    std::vector<ByteBudget::Charge> held;
    for (const char* name : {"a", "b", "c"}) {
        asio::co_spawn(
            io,
            [&, name]() -> asio::awaitable<void> {
                ByteBudget::Charge charge = co_await budget->reserve(10, ByteBudget::Clock::time_point::max());
                order.push_back(name);
                held.push_back(std::move(charge));
            },
            asio::detached);
    }
    settle(io);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(budget->waiting(), 3u);

    first.release();
    settle(io);
    ASSERT_EQ(order, std::vector<std::string>{"a"});
    held.front().release();
    settle(io);
    held.back().release();
    settle(io);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(budget->used(), 10u);
    EXPECT_EQ(budget->waiting(), 0u);
}

// A waiter that runs out of time leaves the queue with nothing charged, and the one behind it
// still gets the room when it comes.
TEST(ByteBudget, WaitEndsEmptyAtItsDeadlineAndLeavesTheQueue) {
    asio::io_context io;
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    std::optional<bool> late_room;
    bool patient_room = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            late_room = static_cast<bool>(
                co_await budget->reserve(0, ByteBudget::Clock::now() + 20ms));
        },
        asio::detached);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { 
            patient_room = static_cast<bool>(
                co_await budget->reserve(0, ByteBudget::Clock::time_point::max()));
        },
        asio::detached);
    // However late the deadline's timer fires, the outcome is the same.
    ASSERT_TRUE(trelvik::test::run_until(io, [&] { return late_room.has_value(); }));
    EXPECT_FALSE(*late_room);
    EXPECT_EQ(budget->waiting(), 1u);

    full.release();
    settle(io);
    EXPECT_TRUE(patient_room);
    EXPECT_EQ(budget->waiting(), 0u);
    EXPECT_EQ(budget->used(), 0u);
}

// Cancelling the waiting coroutine (a connection closed at the cap) takes it out of the queue
// at once; room that comes later is not held for it.
TEST(ByteBudget, CancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    asio::cancellation_signal cancel;
    bool aborted = false;
    bool granted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            ByteBudget::Charge c = co_await budget->reserve(10, ByteBudget::Clock::time_point::max());
            granted = true;
        },
        asio::bind_cancellation_slot(
            cancel.slot(), [&](std::exception_ptr error) { aborted = error != nullptr; }));
    settle(io);
    ASSERT_EQ(budget->waiting(), 1u);

    cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(granted);
    EXPECT_EQ(budget->waiting(), 0u);
    full.release();
    EXPECT_EQ(budget->used(), 0u);
}

// Bytes that outlive the owner's handle on the budget still have a budget to go back to.
TEST(ByteBudget, ChargeKeepsItsBudgetAlive) {
    auto budget = std::make_shared<ByteBudget>(10);
    std::weak_ptr<ByteBudget> seen = budget;
    ByteBudget::Charge charge = budget->charge(4);
    budget.reset();
    ASSERT_FALSE(seen.expired());
    EXPECT_EQ(seen.lock()->used(), 4u);
    charge.release();
    EXPECT_TRUE(seen.expired());
}

}  // namespace
