// Which replies give way when others wait for reply room: those below the floor, slowest first,
// and only while someone waits.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/slow_replies.hpp"

namespace {

namespace asio = boost::asio;
using trelvik::http::ByteBudget;
using trelvik::http::SlowReplies;
using namespace std::chrono_literals;

// A floor of 1,000 bytes per second judged over 20 ms: a transfer that sends nothing is below it,
// one that sent a megabyte is far above.
constexpr trelvik::http::SlowReplyRule kRule{20ms, 1000};

struct Case {
    const char* name;
    bool someone_waits;
    std::size_t every_5ms;  // bytes the peer takes every 5 ms
    bool closed;
};

TEST(SlowReplies, TransferBelowTheFloorIsClosedOnlyWhileSomeoneWaitsForRoom) {
    const Case cases[] = {
        {"stalled, nobody waits", false, 0, false},
        {"stalled, someone waits", true, 0, true},
        {"steady, someone waits", true, 100'000, false},
    };
    for (const Case& c : cases) {
        auto budget = std::make_shared<ByteBudget>(10);
        ByteBudget::Charge full = budget->charge(10);
        asio::io_context io;
        if (c.someone_waits) asio::co_spawn(io, budget->wait_for_room(), asio::detached);
        SlowReplies replies(io.get_executor(), budget, kRule);
        bool closed = false;
        {
            SlowReplies::Transfer transfer(replies, [&] { closed = true; });
            asio::steady_timer pace(io);
            std::function<void()> take = [&] {
                transfer.sent(c.every_5ms);
                pace.expires_after(5ms);
                pace.async_wait([&](const boost::system::error_code& ec) {
                    if (!ec) take();
                });
            };
            take();
            io.run_for(100ms);
        }
        EXPECT_EQ(closed, c.closed) << c.name;
        EXPECT_EQ(replies.transfers(), 0u);
    }
}

TEST(SlowReplies, SlowestGivesWayFirst) {
    auto budget = std::make_shared<ByteBudget>(10);
    ByteBudget::Charge full = budget->charge(10);
    asio::io_context io;
    SlowReplies replies(io.get_executor(), budget, kRule);
    std::vector<std::string> closed;
    SlowReplies::Transfer creeping(replies, [&] { closed.push_back("creeping"); });
    SlowReplies::Transfer stalled(replies, [&] { closed.push_back("stalled"); });
    // Watched for a few windows while nobody waits, so that both are judged in the same look
    // once someone does: the one created later would otherwise miss the first.
    io.run_for(10 * kRule.window);
    ASSERT_TRUE(closed.empty()) << "nobody waits for room";

    asio::co_spawn(io, budget->wait_for_room(), asio::detached);
    creeping.sent(5);
    for (int i = 0; i < 200 && closed.size() < 2; ++i) io.run_for(5ms);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed.front(), "stalled");
}

// Judged at one look, with someone queued for room as the watch began or not, a stalled
// transfer gives way when room was short at any time since: while someone waits, when someone
// waited and was served a moment ago, and when what it sent only filled the socket buffers.
TEST(SlowReplies, StalledTransferGivesWayAtTheFirstLookWhenRoomWasShort) {
    const struct {
        const char* name;
        bool queued;         // someone is still queued for room at the look
        bool served_before;  // someone queued and was served before the look
        bool filled_buffers; // the socket buffers took their fill at the start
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
        SlowReplies replies(io.get_executor(), budget, kRule);
        bool closed = false;
        SlowReplies::Transfer transfer(replies, [&] { closed = true; });
        if (c.filled_buffers) transfer.sent(kRule.buffered);
        if (c.queued || c.served_before) {
            asio::co_spawn(io, budget->reserve(1), asio::detached);
            io.poll();  // queued
        }
        if (c.served_before) {
            full.release();
            io.poll();  // served, and its charge gone again
        }
        io.run_one();  // the first look, the only thing left to run
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

}  // namespace
