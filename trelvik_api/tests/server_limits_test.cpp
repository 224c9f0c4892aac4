// What the server holds for all its connections together: how many connections, and the decoded
// bytes of compressed uploads.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "compress.hpp"
#include "http/request_handling.hpp"
#include "routes.hpp"
#include "wait_until.hpp"
#include "server_fixture.hpp"

namespace {

using trelvik::test::RawClient;
using trelvik::test::RunningServer;

constexpr std::size_t kLimit = 2'097'152;
const std::string kIndex = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";

trelvik::http::ServerOptions options() {
    return trelvik::test::test_options(2);
}

// With every place taken by idle connections, a newcomer is served, and the connection that
// has waited longest for its next request is the one closed for it.
TEST(ServerLimits, NewcomerAtTheCapTakesThePlaceOfTheLongestIdle) {
    auto limited = options();
    limited.limits.max_connections = 3;
    // One worker marks the connections idle in the order they were answered; with several, a
    // slow one could mark its connection idle after a later one, and that would go first.
    limited.limits.workers = 1;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        idle.back()->send(kIndex);
        ASSERT_EQ(idle.back()->read_reply().status, 200u);
    }

    RawClient newcomer(server.port());
    newcomer.send(kIndex);
    EXPECT_EQ(newcomer.read_reply().body, "Trelvik World API Server");
    EXPECT_TRUE(idle[0]->closed_by_server());
    for (int i = 1; i < 3; ++i) {
        idle[i]->send(kIndex);
        EXPECT_EQ(idle[i]->read_reply().status, 200u) << "connection " << i << " kept";
    }
}

// The acceptor may wait for a newcomer while a connection is idle, and that connection may take
// up a request before the newcomer comes: then there is nobody to give way, and the newcomer waits
// for a place instead of being served beyond the cap.
TEST(ServerLimits, NewcomerWaitsWhenTheIdleConnectionTurnsBusyFirst) {
    auto limited = options();
    limited.limits.max_connections = 1;
    limited.limits.workers = 1;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    auto first = std::make_unique<RawClient>(server.port());
    first->send(kIndex);
    ASSERT_EQ(first->read_reply().status, 200u);
    // Idle long enough for the acceptor to be waiting for the next connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An upload that stalls after 100 Continue keeps the connection busy.
    const std::string body =
        trelvik::test::compress(trelvik::http::ContentCoding::Gzip, R"({"tick":0})");
    first->send(
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(first->read_some(64).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");

    RawClient newcomer(server.port());
    newcomer.send(kIndex);
    EXPECT_FALSE(newcomer.answers_within(300)) << "served beyond the cap";

    first.reset();
    EXPECT_EQ(newcomer.read_reply().body, "Trelvik World API Server");
}

// A compressed body a few bytes long can decode to the whole limit, so room for that much is
// set aside before it is read. With room for one, a second upload waits, unread and without
// 100 Continue, until the first is gone.
TEST(ServerLimits, CompressedUploadWaitsForRoomToDecode) {
    auto limited = options();
    limited.limits.upload_bytes = kLimit;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    std::string json = R"({"tick":0})";
    json.resize(kLimit, ' ');
    const std::string body = trelvik::test::compress(trelvik::http::ContentCoding::Gzip, json);
    const std::string head =
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";

    auto first = std::make_unique<RawClient>(server.port());
    first->send(head);
    EXPECT_EQ(first->read_some(64).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    first->send(body.substr(0, body.size() / 2));  // and stalls

    RawClient second(server.port());
    second.send(head);
    EXPECT_FALSE(second.answers_within(300)) << "room for one upload only";

    first.reset();
    EXPECT_EQ(second.read_some(64).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    second.send(body);
    EXPECT_EQ(second.read_reply().status, 200u);
}

// A connection that has sent half a header is in the middle of a request: at the cap the idle
// one goes, not it, and its request is still answered.
TEST(ServerLimits, PartialRequestIsNotClosedAtTheCap) {
    auto limited = options();
    limited.limits.max_connections = 2;
    limited.limits.workers = 1;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    RawClient halfway(server.port());
    halfway.send(kIndex.substr(0, 10));
    RawClient idle(server.port());
    idle.send(kIndex);
    ASSERT_EQ(idle.read_reply().status, 200u);

    RawClient newcomer(server.port());
    newcomer.send(kIndex);
    EXPECT_EQ(newcomer.read_reply().status, 200u);
    EXPECT_TRUE(idle.closed_by_server());
    halfway.send(kIndex.substr(10));
    EXPECT_EQ(halfway.read_reply().status, 200u);
}

std::string gzip_updates_head(std::size_t length, bool expect_continue) {
    return "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
           "Content-Encoding: gzip\r\n" +
           std::string(expect_continue ? "Expect: 100-continue\r\n" : "") +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string gzip_updates_body() {
    return trelvik::test::compress(trelvik::http::ContentCoding::Gzip, R"({"tick":0})");
}

// An upload that waits for room to decode has had nothing done for it yet, so at the cap it
// gives its place to a newcomer as an idle connection would.
TEST(ServerLimits, UploadWaitingForRoomIsClosedAtTheCap) {
    auto limited = options();
    limited.limits.upload_bytes = kLimit;
    limited.limits.max_connections = 2;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    const std::string body = gzip_updates_body();
    const std::string head = gzip_updates_head(body.size(), true);

    RawClient decoding(server.port());
    decoding.send(head);
    ASSERT_EQ(decoding.read_some(64).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    RawClient waiting(server.port());
    waiting.send(head);
    ASSERT_FALSE(waiting.answers_within(100)) << "room for one upload only";

    RawClient newcomer(server.port());
    newcomer.send(kIndex);
    EXPECT_EQ(newcomer.read_reply().status, 200u);
    EXPECT_TRUE(waiting.closed_by_server());
    decoding.send(body);
    EXPECT_EQ(decoding.read_reply().status, 200u);
}

// A request that waits in its route, here for the lane of its window, has had nothing done for it
// that its going would waste, so at the cap it gives its place to a newcomer as well.
TEST(ServerLimits, RequestWaitingForItsLaneIsClosedAtTheCap) {
    using trelvik::http::ByteBudget;
    auto limited = options();
    limited.limits.max_connections = 1;
    const auto state = trelvik::test::sample_state();
    RunningServer server(trelvik::app_factory(state), limited);
    ByteBudget& lane = state->world_lanes.for_window(0, 0);
    // The lane is busy, as with a long build.
    ByteBudget::Charge busy =
        trelvik::test::run_to_end(lane.reserve(1, ByteBudget::Clock::time_point::max()));

    RawClient waiting(server.port());
    const std::string json = R"({"position":{"x":0,"y":0,"z":0}})";
    waiting.send("GET /world HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                 "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
    ASSERT_TRUE(trelvik::test::wait_until([&] { return lane.waiting() == 1; }));

    RawClient newcomer(server.port());
    newcomer.send(kIndex);
    EXPECT_EQ(newcomer.read_reply().status, 200u);
    EXPECT_TRUE(waiting.closed_by_server());
}

// Room to decode is taken only once body bytes are there: an upload that sent its header and
// stalls holds none, and the next upload goes ahead.
TEST(ServerLimits, StalledUploadHoldsNoRoomToDecode) {
    auto limited = options();
    limited.limits.upload_bytes = kLimit;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), limited);
    const std::string body = gzip_updates_body();

    RawClient stalled(server.port());
    stalled.send(gzip_updates_head(body.size(), false));
    RawClient next(server.port());
    next.send(gzip_updates_head(body.size(), false) + body);
    EXPECT_EQ(next.read_reply().status, 200u);
    stalled.send(body);
    EXPECT_EQ(stalled.read_reply().status, 200u);
}

// Parsing a body of megabytes holds a thread for a long while, so with four workers one such
// body is parsed at a time; the next waits its turn while small requests go ahead of it.
TEST(ServerLimits, LargeBodiesTakeTurnsWhileSmallOnesGoAhead) {
    auto limited = options();
    limited.limits.workers = 4;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> large_handled{0};
    RunningServer server(
        [&](trelvik::http::App& app) {
            // The reader is the work on the body that holds a thread.
            app.route(trelvik::http::json_route<std::string>(
                "/echo", trelvik::http::Method::post, "echo",
                [&](std::string_view body) -> std::variant<std::string, trelvik::http::JsonReadError> {
                    if (body.size() > 1000) {
                        ++large_handled;
                        released.wait();
                    }
                    return std::string(body);
                },
                [](const trelvik::http::App&, std::string body,
                   const trelvik::http::RequestWaits&) -> boost::asio::awaitable<trelvik::http::Response> {
                    co_return trelvik::http::make_reply(boost::beast::http::status::ok,
                                                        std::to_string(body.size()));
                }));
        },
        limited);
    const auto request = [](std::size_t length) {
        const std::string json = '"' + std::string(length, 'x') + '"';
        return "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(json.size()) + "\r\n\r\n" + json;
    };

    RawClient first(server.port());
    first.send(request(100'000));
    ASSERT_TRUE(trelvik::test::wait_until([&] { return large_handled != 0; }));
    ASSERT_EQ(large_handled, 1);
    RawClient second(server.port());
    second.send(request(100'000));
    RawClient small(server.port());
    small.send(request(10));
    EXPECT_EQ(small.read_reply().body, "12");
    EXPECT_FALSE(second.answers_within(200)) << "a second large body handled at once";
    EXPECT_EQ(large_handled, 1);

    release.set_value();
    EXPECT_EQ(first.read_reply().body, "100002");
    EXPECT_EQ(second.read_reply().body, "100002");
}

}  // namespace
