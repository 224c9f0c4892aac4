// Which replies give way: while others wait for reply room, those below the floor whose going
// frees that room, slowest first and no more than the room lacking; at the cap, the slowest below
// the floor, one per newcomer. Time moves only when the test moves it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/give_way.hpp"
#include "manual_clock.hpp"

namespace {

namespace asio = boost::asio;
using trelvik::http::ByteBudget;
using trelvik::test::ManualClock;
using Replies = trelvik::http::BasicGiveWay<trelvik::test::ManualTimer>;
using trelvik::http::ReplyBytes;
using namespace std::chrono_literals;

// A floor of 1,000 bytes per second judged over 100 ms: a transfer that sends nothing is below
// it, one that sent hundreds of kilobytes is far above.
constexpr trelvik::http::SlowReplyRule kRule{100ms, 1000, 256 * 1024};

// Moves time on by a window and runs what that brings on the loop, which is the next look:
// everything else on the loop is settled first.
void next_look(asio::io_context& io) {
    io.restart();
    io.poll();
    ManualClock::advance(kRule.window);
    io.restart();
    ASSERT_EQ(io.run_one_for(30s), 1u) << "the look never ran";
}

TEST(GiveWay, TransferBelowTheFloorIsClosedOnlyWhileSomeoneWaitsForRoom) {
    const struct {
        const char* name;
        bool someone_waits;
        std::size_t per_window;  // bytes the peer takes in each window
        bool closed;
    } cases[] = {
        {"stalled, nobody waits", false, 0, false},
        {"stalled, someone waits", true, 0, true},
        {"steady, someone waits", true, 400'000, false},
    };
    for (const auto& c : cases) {
        auto budget = std::make_shared<ByteBudget>(10);
        ByteBudget::Charge full = budget->charge(10);
        asio::io_context io;
        if (c.someone_waits) asio::co_spawn(io, budget->reserve(0, ByteBudget::Clock::time_point::max()), asio::detached);
        auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
        bool closed = false;
        {
            Replies::Transfer transfer(
                *replies, io.get_executor(), [&] { closed = true; },
                ReplyBytes(std::string(100, 'x')));
            io.poll();  // the waiter queues
            for (int look = 0; look < 5 && !closed; ++look) {
                transfer.sent(c.per_window);
                next_look(io);
            }
        }
        EXPECT_EQ(closed, c.closed) << c.name;
        EXPECT_EQ(replies->transfers(), 0u);
    }
}

// What a reply's body is to the rest of the server.
enum class Body {
    Own,          // the reply's own text
    SharedAlone,  // shared, but no other reply or cache holds it now
    SharedKept,   // shared, and kept elsewhere as well
};

struct Reply {
    const char* name;
    Body body;
    std::size_t size;
    std::size_t per_window;  // bytes the peer takes in each window
};

// Room goes back from replies below the floor whose going frees it, slowest first, and no more
// of them go than the bytes the waiting task lacks.
TEST(GiveWay, RoomGoesBackFromTheSlowestRepliesThatFreeItUntilTheNeedIsMet) {
    const struct {
        const char* name;
        std::vector<Reply> replies;
        std::size_t need;     // bytes the task at the head of the queue lacks
        std::size_t waiters;  // tasks queued for room
        std::vector<std::string> closed;
    } cases[] = {
        {"a body kept elsewhere frees nothing", {{"kept", Body::SharedKept, 100, 0}}, 1, 1, {}},
        {"a shared body nobody else holds",
         {{"alone", Body::SharedAlone, 100, 0}},
         1,
         1,
         {"alone"}},
        {"slowest first, and no more once the need is met",
         {{"creeping", Body::Own, 100, 5}, {"stalled", Body::Own, 100, 0}},
         50,
         1,
         {"stalled"}},
        {"on past the slowest while the need lasts",
         {{"creeping", Body::Own, 100, 5}, {"stalled", Body::Own, 100, 0}},
         150,
         1,
         {"stalled", "creeping"}},
        {"each task queued is taken to lack what the first does",
         {{"creeping", Body::Own, 100, 5}, {"stalled", Body::Own, 100, 0}},
         60,
         2,
         {"stalled", "creeping"}},
        {"a slower reply whose body is kept is passed over",
         {{"kept", Body::SharedKept, 1000, 0}, {"creeping", Body::Own, 100, 5}},
         50,
         1,
         {"creeping"}},
        {"a reply above the floor stays though the need lasts",
         {{"steady", Body::Own, 100, 400'000}, {"stalled", Body::Own, 100, 0}},
         150,
         1,
         {"stalled"}},
    };
    for (const auto& c : cases) {
        constexpr std::size_t kLimit = 1000;
        auto budget = std::make_shared<ByteBudget>(kLimit);
        ByteBudget::Charge held = budget->charge(kLimit - 1 + c.need);
        asio::io_context io;
        auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
        std::vector<std::string> closed;
        std::vector<std::shared_ptr<const std::string>> kept;
        std::vector<ReplyBytes> bodies;
        std::list<Replies::Transfer> transfers;
        for (const Reply& reply : c.replies) {
            if (reply.body == Body::Own) {
                bodies.emplace_back(std::string(reply.size, 'x'));
            } else {
                bodies.emplace_back(std::make_shared<const std::string>(reply.size, 'x'));
                if (reply.body == Body::SharedKept) kept.push_back(bodies.back().shared());
            }
            transfers.emplace_back(
                *replies, io.get_executor(),
                [&closed, name = reply.name] { closed.push_back(name); }, bodies.back());
        }
        // Judged once while nobody waits, so that from then on all that each sends counts
        // towards its pace.
        next_look(io);
        ASSERT_TRUE(closed.empty()) << c.name << ": nobody waits for room";

        for (std::size_t i = 0; i < c.waiters; ++i)
            asio::co_spawn(io, budget->reserve(0, ByteBudget::Clock::time_point::max()), asio::detached);
        io.poll();  // queued
        auto transfer = transfers.begin();
        for (const Reply& reply : c.replies)
            (transfer++)->sent(reply.per_window);
        next_look(io);
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

// A wait may begin while a look closes replies, after it has seen the budget: it counts at the
// next look even when it has been served by then, and what it took leaves room short.
TEST(GiveWay, WaitThatBeginsWhileRepliesCloseIsSeenAtTheNextLook) {
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    asio::io_context io;
    asio::io_context elsewhere;  // another worker
    auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
    std::vector<std::string> closed;
    ByteBudget::Charge taken;
    std::optional<Replies::Transfer> first;
    first.emplace(
        *replies, io.get_executor(),
        [&] {
            closed.push_back("first");
            // Its connection ends, and its room goes back at once to the task
            // queued for it; another task then waits for room, and a release serves
            // it before the next look.
            first.reset();
            full.release();
            ByteBudget::Charge other = budget->charge(10);
            asio::co_spawn(
                elsewhere, budget->reserve(20, ByteBudget::Clock::time_point::max()),
                [&](std::exception_ptr, ByteBudget::Charge charge) { taken = std::move(charge); });
            elsewhere.poll();
            other.release();
            elsewhere.restart();
            elsewhere.poll();
        },
        ReplyBytes(std::string(100, 'x')));
    asio::co_spawn(io, budget->reserve(0, ByteBudget::Clock::time_point::max()), asio::detached);
    next_look(io);
    ASSERT_EQ(closed, std::vector<std::string>{"first"});
    ASSERT_TRUE(taken) << "the second wait was served";
    ASSERT_EQ(budget->waiting(), 0u);

    Replies::Transfer second(
        *replies, io.get_executor(), [&] { closed.push_back("second"); },
        ReplyBytes(std::string(100, 'x')));
    next_look(io);
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));
}

// While room is short, and for a window after, the looks come 25 to a window, so a task does not
// wait a whole window for each reply that gives way to it.
TEST(GiveWay, WhileRoomIsShortTheNextLookComesWithinATwentyFifthOfAWindow) {
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    asio::io_context io;
    auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
    std::vector<std::string> closed;
    auto first = std::make_unique<Replies::Transfer>(
        *replies, io.get_executor(), [&] { closed.push_back("first"); },
        ReplyBytes(std::string(100, 'x')));
    Replies::Transfer second(
        *replies, io.get_executor(), [&] { closed.push_back("second"); },
        ReplyBytes(std::string(100, 'x')));
    asio::co_spawn(io, budget->reserve(0, ByteBudget::Clock::time_point::max()), asio::detached);
    next_look(io);
    ASSERT_EQ(closed, std::vector<std::string>{"first"});

    // Its connection ends, but what it held was not what the waiting task lacks.
    first.reset();
    ManualClock::advance(kRule.window / 25);
    io.restart();
    ASSERT_EQ(io.run_one_for(30s), 1u) << "no look within a twenty-fifth of a window";
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));

    // The task is served, and room is short no more; but those served make their bodies and
    // the next tasks come soon, so the quick looks go on for a while.
    full.release();
    io.restart();
    io.poll();  // the task wakes
    for (int look = 0; look < 2; ++look) {
        ManualClock::advance(kRule.window / 25);
        io.restart();
        ASSERT_EQ(io.run_one_for(30s), 1u) << "no quick look " << look << " after the shortage";
    }
}

// At the cap with no connection idle, a newcomer takes the place of the slowest reply below the
// floor; replies above it, and those not yet judged, keep theirs.
TEST(GiveWay, SlowestBelowTheFloorGivesItsPlaceOneAtATime) {
    asio::io_context io;
    auto replies = std::make_shared<Replies>(io.get_executor(), nullptr, kRule);
    std::vector<std::string> closed;
    const auto transfer = [&](const char* name) {
        return std::make_unique<Replies::Transfer>(
            *replies, io.get_executor(), [&closed, name] { closed.push_back(name); },
            ReplyBytes(std::string(100, 'x')));
    };
    auto steady = transfer("steady");
    auto creeping = transfer("creeping");
    auto stalled = transfer("stalled");
    next_look(io);
    steady->sent(400'000);
    creeping->sent(5);
    next_look(io);
    auto young = transfer("young");
    ASSERT_TRUE(replies->free_place());
    ASSERT_TRUE(replies->free_place());
    EXPECT_FALSE(replies->free_place()) << "only the steady and the young are left";
    io.restart();
    io.poll();
    EXPECT_EQ(closed, (std::vector<std::string>{"stalled", "creeping"}));
}

// Judged at one look, with someone queued for room as the watch began or not, a stalled
// transfer gives way when room was short at any time since: while someone waits, when someone
// waited and was served a moment ago and what it took leaves the budget full, and when what it
// sent only filled the socket buffers.
TEST(GiveWay, StalledTransferGivesWayAtTheFirstLookWhenRoomWasShort) {
    const struct {
        const char* name;
        bool queued;          // someone is still queued for room at the look
        std::size_t served;   // bytes someone queued for and was served before the look
        bool filled_buffers;  // the socket buffers took their fill at the start
        bool closed;
    } cases[] = {
        {"nobody asked for room", false, 0, false, false},
        {"someone waits", true, 0, false, true},
        {"someone waited and was served, the budget full again", false, 20, false, true},
        {"someone waited and was served, room to spare", false, 5, false, false},
        {"the buffers took their fill, someone waits", true, 0, true, true},
    };
    for (const auto& c : cases) {
        auto budget = std::make_shared<ByteBudget>(10);
        ByteBudget::Charge full = budget->charge(10);
        ByteBudget::Charge taken;
        asio::io_context io;
        auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
        bool closed = false;
        Replies::Transfer transfer(
            *replies, io.get_executor(), [&] { closed = true; }, ReplyBytes(std::string(100, 'x')));
        if (c.filled_buffers) transfer.sent(kRule.buffered);
        if (c.queued || c.served != 0) {
            asio::co_spawn(
                io, budget->reserve(std::max<std::size_t>(c.served, 1), ByteBudget::Clock::time_point::max()),
                [&](std::exception_ptr, ByteBudget::Charge charge) { taken = std::move(charge); });
            io.poll();  // queued
        }
        if (c.served != 0) {
            full.release();
            io.poll();  // served, and what it took stays charged
        }
        next_look(io);
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

}  // namespace
