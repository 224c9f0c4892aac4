// Which replies give way when others wait for reply room: those below the floor, slowest first,
// and only while someone waits. Time moves only when the test moves it.
#include <chrono>
#include <cstddef>
#include <memory>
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

// A floor of 1,000 bytes per second judged over 20 ms: a transfer that sends nothing is below it,
// one that sent hundreds of kilobytes is far above.
constexpr trelvik::http::SlowReplyRule kRule{20ms, 1000};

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
        if (c.someone_waits) asio::co_spawn(io, budget->wait_for_room(), asio::detached);
        auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
        bool closed = false;
        {
            Replies::Transfer transfer(*replies, io.get_executor(), [&] { closed = true; },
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

TEST(GiveWay, SlowestGivesWayFirst) {
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    asio::io_context io;
    auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
    std::vector<std::string> closed;
    Replies::Transfer creeping(*replies, io.get_executor(), [&] { closed.push_back("creeping"); },
                               ReplyBytes(std::string(100, 'x')));
    Replies::Transfer stalled(*replies, io.get_executor(), [&] { closed.push_back("stalled"); },
                              ReplyBytes(std::string(100, 'x')));
    // Both judged once while nobody waits, so that from then on all that each sends counts
    // towards its pace.
    next_look(io);
    ASSERT_TRUE(closed.empty()) << "nobody waits for room";

    asio::co_spawn(io, budget->wait_for_room(), asio::detached);
    io.poll();  // queued
    creeping.sent(5);
    next_look(io);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed.front(), "stalled");
}

// Judged at one look, with someone queued for room as the watch began or not, a stalled
// transfer gives way when room was short at any time since: while someone waits, when someone
// waited and was served a moment ago, and when what it sent only filled the socket buffers.
TEST(GiveWay, StalledTransferGivesWayAtTheFirstLookWhenRoomWasShort) {
    const struct {
        const char* name;
        bool queued;          // someone is still queued for room at the look
        bool served_before;   // someone queued and was served before the look
        bool filled_buffers;  // the socket buffers took their fill at the start
        bool closed;
    } cases[] = {
        {"nobody asked for room", false, false, false, false},
        {"someone waits", true, false, false, true},
        {"someone waited and was served", false, true, false, true},
        {"the buffers took their fill, someone waits", true, false, true, true},
    };
    for (const auto& c : cases) {
        auto budget = std::make_shared<ByteBudget>(10);
        ByteBudget::Charge full = budget->charge(10);
        asio::io_context io;
        auto replies = std::make_shared<Replies>(io.get_executor(), budget, kRule);
        bool closed = false;
        Replies::Transfer transfer(*replies, io.get_executor(), [&] { closed = true; },
                                       ReplyBytes(std::string(100, 'x')));
        if (c.filled_buffers) transfer.sent(kRule.buffered);
        if (c.queued || c.served_before) {
            asio::co_spawn(io, budget->reserve(1), asio::detached);
            io.poll();  // queued
        }
        if (c.served_before) {
            full.release();
            io.poll();  // served, and its charge gone again
        }
        next_look(io);
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

}  // namespace
