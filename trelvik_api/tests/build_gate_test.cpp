// The gate lets a bounded number of tasks through at once, in the order they came.
#include "build_gate.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;

// Visitors share one gate with two slots, and each coroutine parks its pass in `passes` rather
// than in its own frame, so a slot stays taken after `visit` has returned and until the test gives
// it back. `admitted` records ids in the order `enter` completed. Ids index `passes` directly, so
// they must stay below 6.
struct Visitors {
    asio::io_context io;
    trelvik::BuildGate gate{2};
    std::vector<int> admitted;
    std::vector<std::optional<trelvik::BuildGate::Pass>> passes =
        std::vector<std::optional<trelvik::BuildGate::Pass>>(6);

    asio::awaitable<void> visit(int id) {
        passes[id] = co_await gate.enter();
        admitted.push_back(id);
    }
};

TEST(BuildGate, AdmitsAtMostItsSlotsInArrivalOrder) {
    Visitors v;
    for (int id = 0; id < 5; ++id)
        asio::co_spawn(v.io, v.visit(id), asio::detached);
    // `poll` runs only what is ready and never blocks, so visitors still waiting at the gate
    // cannot hang the test.
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1}));

    // Emptying the optional destroys the pass, which frees its slot just as `leave` does below.
    v.passes[1].reset();
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 2}));

    v.passes[0]->leave();
    v.passes[0]->leave();  // leaving twice frees one slot only
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 2, 3}));
}

TEST(BuildGate, CancelledWaiterGivesUpItsPlace) {
    Visitors v;
    asio::cancellation_signal cancel;
    bool aborted = false;
    asio::co_spawn(v.io, v.visit(0), asio::detached);
    asio::co_spawn(v.io, v.visit(1), asio::detached);
    asio::co_spawn(v.io, v.visit(2),
                   asio::bind_cancellation_slot(cancel.slot(),
                                                [&](std::exception_ptr e) { aborted = !!e; }));
    asio::co_spawn(v.io, v.visit(3), asio::detached);
    v.io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    v.io.poll();
    EXPECT_TRUE(aborted);
    // The freed slot must skip the cancelled visitor 2 and go to 3.
    v.passes[0].reset();
    v.io.poll();
    EXPECT_EQ(v.admitted, (std::vector<int>{0, 1, 3}));
}

}  // namespace
