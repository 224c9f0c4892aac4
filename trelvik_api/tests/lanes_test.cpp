// Turns and lanes are budgets of units: a bounded number of tasks get through at once, in the
// order they came, and a key always builds in the same lane.
#include "lanes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;

using trelvik::http::ByteBudget;

struct Visitors {
    asio::io_context io;
    std::shared_ptr<ByteBudget> units = std::make_shared<ByteBudget>(2);
    std::vector<int> admitted;
    std::vector<std::optional<ByteBudget::Charge>> passes =
        std::vector<std::optional<ByteBudget::Charge>>(6);

    asio::awaitable<void> visit(int id) {
        passes[id] = co_await units->reserve(1, ByteBudget::Clock::time_point::max());
        admitted.push_back(id);
    }
};

TEST(Units, AdmitAtMostTheirCountInArrivalOrder) {
    Visitors v;
    for (int id = 0; id < 5; ++id)
        asio::co_spawn(v.io, v.visit(id), asio::detached);
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1}));

    v.passes[1].reset();
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 2}));

    v.passes[0]->release();
    v.passes[0]->release();  // releasing twice frees one unit only
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Units, CancelledWaiterGivesUpItsPlace) {
    Visitors v;
    asio::cancellation_signal cancel;
    bool aborted = false;
    asio::co_spawn(v.io, v.visit(0), asio::detached);
    asio::co_spawn(v.io, v.visit(1), asio::detached);
    asio::co_spawn(
        v.io, v.visit(2),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { aborted = !!e; }));
    asio::co_spawn(v.io, v.visit(3), asio::detached);
    v.io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    v.io.poll();
    EXPECT_TRUE(aborted);
    v.passes[0].reset();
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 3}));
}

}  // namespace

namespace {

// A window always waits in the same lane, so a second request for it finds the first's body;
// and however many windows are asked for, no more lanes than given build at once.
TEST(Lanes, AWindowKeepsItsLaneAndTheLanesAreBounded) {
    trelvik::Lanes gates(3);
    std::set<const ByteBudget*> used;
    for (std::int32_t x = -10; x < 10; ++x) {
        for (std::int32_t y = -10; y < 10; ++y) {
            EXPECT_EQ(&gates.for_window(x, y), &gates.for_window(x, y));
            used.insert(&gates.for_window(x, y));
        }
    }
    EXPECT_EQ(used.size(), 3u);

    asio::io_context io;
    int admitted = 0;
    std::vector<ByteBudget::Charge> passes;
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                passes.push_back(co_await gates.for_window(4, -7).reserve(
                    1, ByteBudget::Clock::time_point::max()));
                ++admitted;
            },
            asio::detached);
    }
    io.poll();
    EXPECT_EQ(admitted, 1) << "the second request for the window waits for the first";
    passes.clear();
    io.restart();
    io.poll();
    EXPECT_EQ(admitted, 2);
}

}  // namespace
