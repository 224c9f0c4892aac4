// How replies go out to readers of every pace: a time-out on progress rather than on the whole
// reply, and room in the reply budget that slow readers give back while others wait for it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "app_fixture.hpp"
#include "http/request_handling.hpp"
#include "routes.hpp"
#include "server_fixture.hpp"
#include "wait_until.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using trelvik::test::RunningServer;
using namespace std::chrono_literals;

constexpr std::size_t kBigBody = 4 << 20;

trelvik::http::ServerOptions options() {
    return trelvik::test::test_options(1);
}

void big_reply_app(trelvik::http::App& app) {
    app.route(trelvik::http::plain_route(
        "/big", trelvik::http::Method::get, "big",
        [](const trelvik::http::App&) -> asio::awaitable<trelvik::http::Response> {
            co_return trelvik::http::make_reply(boost::beast::http::status::ok,
                                                std::string(kBigBody, 'x'));
        }));
}

// A client with a small receive buffer, so that the server's writes wait on its reading.
class Reader {
  public:
    explicit Reader(unsigned short port) : socket_(io_) {
        socket_.open(tcp::v4());
        socket_.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

    // Reads `chunk` bytes at a time with `pause` in between, until the server closes, `limit`
    // bytes came or `stop` is set; the bytes read.
    std::size_t read(std::size_t limit, std::size_t chunk, std::chrono::milliseconds pause,
                     const std::atomic<bool>* stop = nullptr) {
        std::string buffer(chunk, '\0');
        std::size_t total = 0;
        std::optional<std::chrono::steady_clock::time_point> last_read;
        while (total < limit && !(stop && *stop)) {
            if (!trelvik::test::readable_within(socket_, kPatienceMs)) break;
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
            const auto now = std::chrono::steady_clock::now();
            if (last_read) longest_gap_ = std::max(longest_gap_, now - *last_read);
            last_read = now;
            total += n;
            if (ec) break;
            std::this_thread::sleep_for(pause);
        }
        return total;
    }

    // The longest time between two reads, from the first byte on.
    std::chrono::steady_clock::duration longest_gap() const { return longest_gap_; }

  private:
    static constexpr int kPatienceMs = 60'000;

    asio::io_context io_;
    tcp::socket socket_;
    std::chrono::steady_clock::duration longest_gap_{};
};

// "/shared" answers with one body that the app keeps as well, as a kept "/world" body is.
void shared_reply_app(trelvik::http::App& app) {
    static const auto body = std::make_shared<const std::string>(kBigBody, 'x');
    big_reply_app(app);
    app.route(trelvik::http::plain_route(
        "/shared", trelvik::http::Method::get, "shared",
        [](const trelvik::http::App&) -> asio::awaitable<trelvik::http::Response> {
            trelvik::http::Response reply(boost::beast::http::status::ok, 11);
            reply.body() = trelvik::http::ReplyBytes(body);
            co_return reply;
        }));
    // Answers with the size of the body; one of 4 KiB or more first finds reply room for an
    // error that quotes it.
    app.route(trelvik::http::json_route<std::string>(
        "/echo", trelvik::http::Method::post, "echo",
        [](std::string_view body) -> std::variant<std::string, trelvik::http::JsonReadError> {
            return std::string(body);
        },
        [](const trelvik::http::App&, std::string body,
           const trelvik::http::RequestWaits&) -> asio::awaitable<trelvik::http::Response> {
            co_return trelvik::http::make_reply(boost::beast::http::status::ok,
                                                std::to_string(body.size()));
        }));
    app.route(trelvik::http::plain_route(
        "/", trelvik::http::Method::get, "index",
        [](const trelvik::http::App&) -> asio::awaitable<trelvik::http::Response> {
            co_return trelvik::http::make_reply(boost::beast::http::status::ok, "index");
        }));
}

const std::string kIndex = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string kSharedRequest = "GET /shared HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string kLastSharedRequest =
    "GET /shared HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
const std::string kBigRequest = "GET /big HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

// The reply takes several times the time-out to read, but some of it goes out well within every
// time-out, so all of it arrives. A reader that stops is given up on once nothing has moved for
// the time-out, and its body's charge goes back then.
TEST(ServerReplies, ProgressTimeOutSparesSteadyReaderAndEndsStalledOne) {
    auto timed = options();
    timed.limits.timeouts.progress = 1s;
    // Counted only to see the stalled reply go: with room for many, nobody waits for it.
    timed.reply_bytes = std::make_shared<trelvik::http::ByteBudget>(64 << 20);
    RunningServer server(big_reply_app, timed);

    // Each pause is a hundredth of the time-out, and with a read of at most 16 kB there are
    // more than 256 of them: the whole reply outlasts two time-outs. The time-out runs on the
    // real clock, so a run in which the reader or the server was held off the processor for a
    // quarter of it shows nothing, and is made again.
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
        timed.limits.timeouts.progress / 100);
    for (int attempt = 1;; ++attempt) {
        Reader steady(server.port());
        steady.send(kBigRequest);
        const auto started = std::chrono::steady_clock::now();
        const std::size_t got = steady.read(kBigBody + 1024, 16 * 1024, pause);
        const auto took = std::chrono::steady_clock::now() - started;
        if (steady.longest_gap() < timed.limits.timeouts.progress / 4) {
            EXPECT_GT(got, kBigBody);
            EXPECT_GT(took, 2 * timed.limits.timeouts.progress)
                << "the reply must outlast the time-out for this to show anything";
            break;
        }
        if (attempt == 5) GTEST_SKIP() << "the machine held the reader off in every attempt";
    }

    // Its first bytes came, so its body is charged until the server lets it go.
    Reader stalled(server.port());
    stalled.send(kBigRequest);
    ASSERT_GT(stalled.read(64 * 1024, 64 * 1024, 0ms), 0u);
    ASSERT_TRUE(trelvik::test::wait_until([&] { return timed.reply_bytes->used() == 0; }))
        << "the stalled reply was never given up";
    EXPECT_LT(stalled.read(kBigBody + 1024, 1 << 20, 0ms), kBigBody) << "cut off";
}

// An error reply that quotes its request is the reply's own text and counts in the reply budget
// while it goes out. A second such request waits for that room, and the first, whose reader has
// stopped, gives it back; once both are gone the budget is empty again.
TEST(ServerReplies, QuotedErrorReplyHoldsReplyRoomAndGivesWayWhenStalled) {
    auto budgeted = options();
    budgeted.reply_bytes = std::make_shared<trelvik::http::ByteBudget>(1 << 20);
    budgeted.limits.slow_replies.window = 50ms;
    RunningServer server(trelvik::app_factory(trelvik::test::sample_state()), budgeted);
    // Each invisible character comes back written out as its code, six bytes for one.
    const std::string json = R"({"tick":")" + std::string(1'000'000, '\x7f') + R"("})";
    const std::string request =
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;

    Reader stalled(server.port());
    stalled.send(request);
    ASSERT_TRUE(trelvik::test::wait_until([&] { return budgeted.reply_bytes->used() != 0; }));
    ASSERT_GT(budgeted.reply_bytes->used(), 6 * json.size() - 1024);

    trelvik::test::RawClient next(server.port());
    next.send(request);
    const trelvik::test::Reply reply = next.read_reply();
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body.substr(0, 46), "Json deserialize error: invalid type: string \"");
    EXPECT_GT(reply.body.size(), 6 * 1'000'000u);
    EXPECT_LT(stalled.read(20 << 20, 1 << 20, 0ms), reply.body.size()) << "cut off";
    EXPECT_TRUE(trelvik::test::wait_until([&] { return budgeted.reply_bytes->used() == 0; }))
        << budgeted.reply_bytes->used() << " bytes still charged";
}

// While a request waits for reply room, a reader that has stopped gives way only if its going
// frees some: the reader of a body of its own is closed, while the reader of a body the app
// still keeps frees nothing and keeps its reply.
TEST(ServerReplies, StalledReaderOfAKeptBodyKeepsItsReplyWhileRoomIsShort) {
    auto budgeted = options();
    budgeted.reply_bytes = std::make_shared<trelvik::http::ByteBudget>(1 << 20);
    budgeted.limits.slow_replies.window = 50ms;
    RunningServer server(shared_reply_app, budgeted);
    Reader kept(server.port());
    kept.send(kLastSharedRequest);
    const std::size_t kept_first = kept.read(1, 1024, 0ms);
    ASSERT_GT(kept_first, 0u);
    Reader own(server.port());
    own.send(kBigRequest);
    ASSERT_GT(own.read(1, 1024, 0ms), 0u);
    ASSERT_GE(budgeted.reply_bytes->used(), kBigBody) << "the budget is spent";

    const std::string json = '"' + std::string(100'000, 'x') + '"';
    trelvik::test::RawClient needy(server.port());
    needy.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(json.size()) + "\r\n\r\n" + json);
    EXPECT_EQ(needy.read_reply().body, std::to_string(json.size()));
    EXPECT_LT(own.read(kBigBody + 1024, 1 << 20, 0ms), kBigBody) << "cut off";
    EXPECT_GT(kept_first + kept.read(kBigBody + 1024, 1 << 20, 0ms), kBigBody) << "cut off";
}

// Readers that keep taking a shared body, but slowly, fill every place under the cap and
// nobody is idle; a newcomer is still served, since one of them gives its place up. Every reader
// here is below the floor; the progress time-out, far off, is not what frees the place.
TEST(ServerReplies, SlowReadersHoldingEveryPlaceGiveOneToANewcomer) {
    auto capped = options();
    capped.limits.max_connections = 2;
    capped.limits.slow_replies.window = 50ms;
    capped.limits.slow_replies.floor = std::size_t{1} << 30;
    capped.limits.timeouts.progress = 10min;
    RunningServer server(shared_reply_app, capped);

    std::atomic<bool> stop{false};
    std::atomic<int> reading{0};
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < capped.limits.max_connections; ++i) {
        readers.emplace_back([&] {
            Reader reader(server.port());
            reader.send(kSharedRequest);
            const std::size_t first = reader.read(1, 1024, 0ms);
            ++reading;
            // About 50 kB/s: the body takes more than a minute.
            reader.read(kBigBody - first, 1024, 20ms, &stop);
        });
    }
    ASSERT_TRUE(trelvik::test::wait_until([&] { return reading == 2; }));

    trelvik::test::RawClient newcomer(server.port());
    newcomer.send(kIndex);
    const bool answered = newcomer.answers_within(10'000);
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    ASSERT_TRUE(answered) << "the newcomer waited for a place";
    EXPECT_EQ(newcomer.read_reply().status, 200u);
}

}  // namespace
