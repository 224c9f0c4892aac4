// What a request carries besides its header and body: the trailer of a chunked body, and an
// expectation of 100 Continue. Neither may cost the server more than a header may, nor end it.
#include <functional>
#include <future>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "app_fixture.hpp"
#include "http/request_handling.hpp"
#include "platform/out_of_memory.hpp"
#include "routes.hpp"
#include "server_fixture.hpp"

namespace {

using trelvik::test::RawClient;
using trelvik::test::Reply;

// One request to each route, with a body its route accepts.
struct Route {
    const char* name;
    std::string head;  // request line and fields, without the blank line
    std::string body;
};

const std::vector<Route>& routes() {
    static const std::vector<Route> all = {
        {"/", "GET / HTTP/1.1\r\nHost: t\r\n", "ignored"},
        {"/world", "GET /world HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n",
         "[[0,0,0]]"},
        {"/updates", "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n",
         R"({"tick":5})"},
        {"/block", "POST /block HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n",
         "[[4,[[1]]],[12,-3,5]]"},
    };
    return all;
}

std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// The body in chunks of `piece` bytes, then the last chunk and the given trailer fields.
std::string chunked_with_trailer(const std::string& head, std::string_view body,
                                 const std::string& trailer, std::size_t piece) {
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += piece)
        out += chunk(body.substr(at, piece));
    return out + "0\r\n" + trailer + "\r\n";
}

std::string many_fields(std::size_t count) {
    std::string fields;
    for (std::size_t i = 0; i < count; ++i)
        fields += "X-" + std::to_string(i) + ": v\r\n";
    return fields;
}

class Trailers : public ::testing::Test {
  protected:
    std::shared_ptr<trelvik::AppState> state_ = trelvik::test::sample_state();
    trelvik::test::RunningServer server_{trelvik::app_factory(state_)};

    RawClient connect() { return RawClient(server_.port()); }

    // Sends the request and reads its reply while the request may still be going out: a
    // server that refuses it need not read all of it first.
    Reply exchange(RawClient& client, const std::string& request) {
        auto sender = std::async(std::launch::async, [&] { return client.try_send(request); });
        Reply reply = client.read_reply();
        sender.wait();
        return reply;
    }

    bool still_serves() {
        RawClient probe = connect();
        probe.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
        return probe.read_reply().status == 200;
    }
};

TEST_F(Trailers, OversizedTrailerIsRefusedAsAnOversizedHeaderIs) {
    const std::string long_value = "X-A: " + std::string(70'000, 'b') + "\r\n";
    const std::string long_name = std::string(70'000, 'n') + ": v\r\n";
    // Each field small, together past what a header may hold.
    const std::string fields = many_fields(2'000);

    RawClient reference = connect();
    const Reply header_refused =
        exchange(reference, "GET / HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n");
    ASSERT_EQ(header_refused.status, 400u);
    EXPECT_TRUE(reference.closed_by_server());

    struct Case {
        const char* what;
        std::string trailer;
    };
    const std::vector<Case> cases = {
        {"a value of 70,000 bytes", long_value},
        {"a name of 70,000 bytes", long_name},
        {"2,000 small fields", fields},
    };
    for (const Route& route : routes()) {
        for (const Case& c : cases) {
            for (const std::size_t piece : {std::size_t{1}, route.body.size()}) {
                const std::string what = std::string(route.name) + ", " + c.what + ", chunks of " +
                                         std::to_string(piece);
                RawClient client = connect();
                const Reply reply = exchange(
                    client, chunked_with_trailer(route.head, route.body, c.trailer, piece));
                EXPECT_EQ(reply.status, header_refused.status) << what;
                EXPECT_EQ(reply.headers, header_refused.headers) << what;
                EXPECT_EQ(reply.body, header_refused.body) << what;
                EXPECT_TRUE(client.closed_by_server()) << what;
                ASSERT_TRUE(still_serves()) << what;
            }
        }
    }
}

TEST_F(Trailers, TrailerWithinTheHeaderLimitIsAccepted) {
    for (const Route& route : routes()) {
        RawClient client = connect();
        for (const std::string& trailer :
             {std::string(), std::string("X-Sum: 1\r\n"), many_fields(700)}) {
            client.send(chunked_with_trailer(route.head, route.body, trailer, 4));
            EXPECT_EQ(client.read_reply().status, 200u) << route.name << ", " << trailer.size();
        }
    }
    // Chunk data that reads like a last chunk with a long trailer is data all the same.
    RawClient client = connect();
    client.send(
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        chunk(R"({"tick":5)") + chunk("0\r\n" + std::string(3 * 8192, ' ') + "}") + "0\r\n\r\n");
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, trelvik::updates_json(trelvik::test::sample_world(), 50));
}

// HTTP/1.0 has no 100 Continue: a client of that version sends its body without waiting, and an
// interim reply would be read as the reply to its request.
TEST_F(Trailers, ContinueIsSentOnlyToHttp11) {
    for (const Route& route : routes()) {
        const std::string expect_head = route.head + "Expect: 100-continue\r\nContent-Length: " +
                                        std::to_string(route.body.size()) + "\r\n\r\n";

        RawClient current = connect();
        current.send(expect_head);
        EXPECT_EQ(current.read_some(64), "HTTP/1.1 100 Continue\r\n\r\n") << route.name;
        current.send(route.body);
        EXPECT_EQ(current.read_reply().status, 200u) << route.name;

        std::string old_head = expect_head;
        old_head.replace(old_head.find("HTTP/1.1"), 8, "HTTP/1.0");
        RawClient old = connect();
        old.send(old_head + route.body);
        EXPECT_EQ(old.read_reply().status, 200u) << route.name;
    }
}

// Waits on an operation whose completion fails before it reaches the waiting coroutine, as a
// library's own handler may: the failure leaves through the worker's loop, not the coroutine.
boost::asio::awaitable<void> failing_operation(std::function<void()> fail) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [fail](auto handler) {
            const auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [fail, handler = std::move(handler)]() mutable {
                fail();
                std::move(handler)();
            });
        },
        boost::asio::use_awaitable);
}

// One worker, so that the connections below share the loop the failure leaves through.
trelvik::http::AppFactory failing_app(std::function<void()> fail) {
    using trelvik::http::App;
    return [fail](App& app) {
        app.route({"/", trelvik::http::Method::get, "index", trelvik::http::BodyUse::Ignored,
                   [](const App&, std::string, std::string_view,
                      const trelvik::http::RequestWaits&) -> boost::asio::awaitable<trelvik::http::Response> {
                       co_return trelvik::http::make_reply(boost::beast::http::status::ok, "x");
                   }});
        app.route({"/fail", trelvik::http::Method::get, "fail", trelvik::http::BodyUse::Ignored,
                   [fail](const App&, std::string, std::string_view,
                          const trelvik::http::RequestWaits&) -> boost::asio::awaitable<trelvik::http::Response> {
                       co_await failing_operation(fail);
                       co_return trelvik::http::make_reply(boost::beast::http::status::ok, "x");
                   }});
    };
}

TEST(EscapedFailure, EndsOnlyItsConnection) {
    trelvik::test::RunningServer server(failing_app([] { throw std::runtime_error("lost"); }), 1);
    RawClient bystander(server.port());
    bystander.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(bystander.read_reply().status, 200u);

    RawClient failing(server.port());
    failing.send("GET /fail HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(failing.rest_until_closed(), "");

    bystander.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(bystander.read_reply().status, 200u);
    RawClient newcomer(server.port());
    newcomer.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(newcomer.read_reply().status, 200u);
}

void fail_out_of_memory_outside_the_handler() {
    trelvik::platform::end_process_on_out_of_memory();
    trelvik::test::RunningServer server(failing_app([] { throw std::bad_alloc(); }), 1);
    RawClient client(server.port());
    client.send("GET /fail HTTP/1.1\r\nHost: t\r\n\r\n");
    client.rest_until_closed();
}

TEST(EscapedFailureDeathTest, OutOfMemoryStillEndsTheProcessWithItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fail_out_of_memory_outside_the_handler(), testing::ExitedWithCode(1),
                std::string(trelvik::platform::kOutOfMemoryLine) + "\n");
}

}  // namespace
