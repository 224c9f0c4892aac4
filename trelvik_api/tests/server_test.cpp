// The server on a loopback socket: what goes over the wire, keep-alive, bodies in every framing
// and coding, and stopping.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app_fixture.hpp"
#include "compress.hpp"
#include "routes.hpp"
#include "server_fixture.hpp"
#include "tick_task.hpp"

namespace {

using trelvik::http::ContentCoding;
using trelvik::test::RawClient;
using trelvik::test::Reply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Two MiB. The 413 replies below quote this number, and 2097153, one more, is the declared length
// that the refusal test sends.
constexpr std::size_t kLimit = 2'097'152;
const std::string kTitle = "Trelvik World API Server";
const std::string kText = "text/plain; charset=utf-8";

// The extra headers are spliced in between two header lines, so each must bring its own line
// ending; one without it would run into Content-Length. The length is taken from the body as it is
// sent, which for a compressed body is its compressed size.
std::string get_updates(std::string_view body, std::string_view extra_headers = "") {
    return "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
           std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

// JSON allows blanks after a value, so the result is one valid document of exactly `size` bytes
// that means the same as the bare one. The document itself has 10 bytes; a smaller size would cut
// it.
std::string padded_updates_body(std::size_t size) {
    std::string body = R"({"tick":5})";
    body.resize(size, ' ');
    return body;
}

// Writes each piece as a chunk and ends with the empty last chunk, which is all that an empty body
// gives. Ten bytes in pieces of 4 become chunks of 4, 4 and 2. A piece of 0 would keep `at` in
// place and the loop would not end.
std::string chunked(std::string_view body, std::size_t piece) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string_view part = body.substr(at, piece);
        // Chunk sizes are bare hexadecimal, so 65536 goes out as 10000. Sixteen digits, the line
        // end and the terminator fit well within the 32 bytes.
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size;
        out += part;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The test framework builds a new fixture for each test, so a block posted in one does not show in
// another. Members are built in the order they stand: the server needs the state before it. Some
// tests stop the server themselves and the destructor then stops it again, so a second stop must
// do no harm.
class Server : public ::testing::Test {
  protected:
    // The loop stops before a tick task's work goes, and the work before the loop.
    ~Server() override { server_.stop(); }

    // Shared with the app, so that a test can look into the world, hold its lock or run the tick
    // task on the very state that the requests see.
    std::shared_ptr<trelvik::AppState> state_ = trelvik::test::sample_state();
    trelvik::test::RunningServer server_{trelvik::app_factory(state_)};
    trelvik::TickWork tick_work_;
    // Made by the program's own function from another sample world, so the tests compare what came
    // over the wire with that function's output, not with text written out here.
    const std::string updates_from_0_ = trelvik::updates_json(trelvik::test::sample_world(), 0);
    const std::string updates_from_5_ = trelvik::updates_json(trelvik::test::sample_world(), 5);

    RawClient connect() { return RawClient(server_.port()); }
};

// Every case runs on a connection of its own, so one that closes does not disturb the next. The
// headers are compared as a whole list, order included: an extra, missing or moved header fails
// the case.
TEST_F(Server, RepliesOnTheWire) {
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
        Headers headers;  // an empty value stands for the body's length
        std::string body;
        bool closes;
    };
    // What decides about closing is whether a body is left over. The unrouted post with two bytes
    // of body closes, while the unrouted request without one stays open, and the same holds for
    // the two content type errors. The HTTP/1.0 case closes without a Connection header, since
    // closing is that version's default.
    const std::vector<Case> cases = {
        {"title",
         "GET / HTTP/1.1\r\nHost: t\r\n\r\n",
         200,
         {{"Content-Length", ""}},
         kTitle,
         false},
        {"title with a body",
         "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc",
         200,
         {{"Content-Length", ""}},
         kTitle,
         false},
        {"no route",
         "POST /player HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 2\r\n\r\n{}",
         404,
         {{"Connection", "close"}, {"Content-Length", "0"}},
         "",
         true},
        {"no route, no body", "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n", 404,
         {{"Content-Length", "0"}}, "", false},
        {"updates",
         get_updates(R"({"tick":0})"),
         200,
         {{"Content-Type", kText}, {"Content-Length", ""}},
         updates_from_0_,
         false},
        {"world",
         "GET /world HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 9\r\n\r\n[[0,0,0]]",
         200,
         {{"Content-Type", "application/octet-stream"}, {"Content-Length", ""}},
         trelvik::world_json(trelvik::test::sample_world(), {}),
         false},
        {"block",
         "POST /block HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 22\r\n\r\n[[4,[[1]]],[12,-3,5]]\n",
         200,
         {{"Content-Length", "0"}},
         "",
         false},
        {"content type error",
         "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n{\"tick\":0}",
         400,
         {{"Content-Type", kText}, {"Connection", "close"}, {"Content-Length", ""}},
         "Content type error",
         true},
        {"content type error, no body",
         "GET /updates HTTP/1.1\r\nHost: t\r\n\r\n",
         400,
         {{"Content-Type", kText}, {"Content-Length", ""}},
         "Content type error",
         false},
        {"absolute form",
         "GET http://localhost:8080/updates?since=now HTTP/1.1\r\nHost: localhost:8080\r\n"
         "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"tick\":0}",
         200,
         {{"Content-Type", kText}, {"Content-Length", ""}},
         updates_from_0_,
         false},
        {"absolute form without a path",
         "GET http://localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
         200,
         {{"Content-Length", ""}},
         kTitle,
         false},
        {"read error",
         get_updates("{"),
         400,
         {{"Content-Type", kText}, {"Content-Length", ""}},
         "Json deserialize error: EOF while parsing an object at line 1 column 1",
         false},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", 200, {{"Content-Length", ""}}, kTitle, true},
        {"client asks to close",
         "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         200,
         {{"Connection", "close"}, {"Content-Length", ""}},
         kTitle,
         true},
        {"malformed request line",
         "GET/ HTTP/1.1\r\n\r\n",
         400,
         {{"Connection", "close"}, {"Content-Length", "0"}},
         "",
         true},
    };
    for (const Case& c : cases) {
        RawClient client = connect();
        client.send(c.request);
        const Reply reply = client.read_reply();
        EXPECT_EQ(reply.status, c.status) << c.what;
        // A copy, because the table is const. An empty Content-Length is filled in from the
        // expected body, 24 for the title; the cases that expect no body write out the 0
        // themselves.
        Headers expected = c.headers;
        for (auto& [name, value] : expected) {
            if (name == "Content-Length" && value.empty()) value = std::to_string(c.body.size());
        }
        EXPECT_EQ(reply.headers, expected) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        if (c.closes) {
            EXPECT_TRUE(client.closed_by_server()) << c.what;
        }
    }
}

// A header whose framing leaves the end of its body in doubt is refused, and the bytes after it,
// here a whole second request, are never served.
TEST_F(Server, AmbiguousFramingIsRefusedAndNothingAfterItIsRead) {
    struct Case {
        const char* framing;
        unsigned status;
    };
    // A list in which chunked comes last after gzip gets 501: the end of such a body could be
    // found, but the coding is not handled. Where chunked is not last, is repeated or carries a
    // parameter, the answer is 400. Two header lines count as one list, so gzip and chunked on
    // separate lines fare like the pair on one. A length next to a transfer coding is refused in
    // either order, and "2, 2" is refused although both values agree.
    const std::vector<Case> cases = {
        {"Transfer-Encoding: gzip\r\n", 400},
        {"Transfer-Encoding: chunked, gzip\r\n", 400},
        {"Transfer-Encoding: xchunked\r\n", 400},
        {"Transfer-Encoding: chunked, chunked\r\n", 400},
        {"Transfer-Encoding: chunked;ext=1\r\n", 400},
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", 400},
        {"Content-Length: 2\r\nTransfer-Encoding: gzip\r\n", 400},
        {"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", 400},
        {"Content-Length: 2\r\nContent-Length: 3\r\n", 400},
        {"Content-Length: 2, 2\r\n", 400},
        {"Content-Length: +2\r\n", 400},
        {"Content-Length: 0x2\r\n", 400},
    };
    // A complete and valid post, so that a server which took these bytes for a request would give
    // itself away, by a second reply or by a block in the world.
    const std::string hidden_body =
        R"({"block":{"id":77,"effects":[]},"position":{"x":1,"y":2,"z":3}})";
    const std::string hidden =
        "POST /block HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(hidden_body.size()) + "\r\n\r\n" + hidden_body;
    for (const Case& c : cases) {
        // One target has a route and the other has none: the refusal must come out the same, not
        // as the 404 that the second would otherwise get.
        for (const char* target : {"/updates", "/nothing"}) {
            const std::string what = std::string(target) + " with " + c.framing;
            RawClient client = connect();
            client.send(std::string("GET ") + target +
                        " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + c.framing +
                        "\r\n" + hidden);
            const Reply reply = client.read_reply();
            EXPECT_EQ(reply.status, c.status) << what;
            EXPECT_EQ(reply.headers, (Headers{{"Connection", "close"}, {"Content-Length", "0"}}))
                << what;
            EXPECT_EQ(reply.body, "") << what;
            // A reply to the hidden post would turn up here, after the refusal and before the
            // close.
            EXPECT_EQ(client.rest_until_closed(), "") << what;
        }
    }
    // Shared access is enough to look. No tick task was started in this test, so none has taken a
    // filed block out of the wheel in the meantime.
    auto world = trelvik::test::run_to_end(state_->world.lock_shared());
    EXPECT_TRUE(world->wheel.slot(0).empty()) << "the hidden block was filed";
}

// A second server must not take over the port of one that listens (on Windows an address reuse
// option would let it), while a port whose listener has closed is free again at once.
TEST_F(Server, PortThatIsListenedOnIsRefusedAndFreeAgainOnceClosed) {
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint taken(asio::ip::make_address("127.0.0.1"), server_.port());
    // This loop is never run: binding gives its result at once, as an error code that is false on
    // success.
    asio::io_context io;
    {
        // The inner block destroys this server before the third one tries the same port.
        trelvik::http::Server second(io, trelvik::app_factory(state_), trelvik::test::test_options(1));
        EXPECT_EQ(second.bind(taken), asio::error::address_in_use);
    }
    server_.stop();
    trelvik::http::Server third(io, trelvik::app_factory(state_), trelvik::test::test_options(1));
    EXPECT_FALSE(third.bind(taken));
}

// A client may stop the server as soon as it sees the port open, before the server waits for
// signals; the interrupt must then stop it, not end the process.
TEST(ServerSignals, InterruptBetweenListenAndRunStopsTheServer) {
    namespace asio = boost::asio;
    asio::io_context io;
    trelvik::http::Server server(io, trelvik::app_factory(trelvik::test::sample_state()),
                                 {trelvik::test::test_limits(1), true, nullptr});
    // Port 0 lets the system pick a free one, so the test does not depend on a fixed port.
    ASSERT_FALSE(server.bind({asio::ip::make_address("127.0.0.1"), 0}));
    // Raised after the bind and before `run` has started. Under the default action the signal
    // would end the whole test process here, so it must already be caught by now.
    std::raise(SIGINT);
    bool stopped = false;
    // The handler runs whether `run` returned or threw, and the exception is not looked at: what
    // counts is that it ended.
    asio::co_spawn(io, server.run(), [&](std::exception_ptr) { stopped = true; });
    // Returns early once no work is left. If the interrupt were lost, `run` would go on waiting,
    // and the 30 seconds turn that hang into a failed check.
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(stopped);
}

// Errors are mixed in on purpose: a 404 or 400 leaves the connection usable when no part of the
// request remains unread. "[5]" is accepted as well as the object form, while "{}" is a read error
// whose body has been taken in full.
TEST_F(Server, KeepAliveCarriesSeveralRequestsOnOneConnection) {
    RawClient client = connect();
    const std::vector<std::pair<std::string, unsigned>> exchanges = {
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", 200},
        {get_updates(R"({"tick":0})"), 200},
        {"GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n", 404},
        {get_updates("[5]"), 200},
        {"GET /updates HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {get_updates("{}"), 400},
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", 200},
    };
    for (const auto& [request, status] : exchanges) {
        client.send(request);
        EXPECT_EQ(client.read_reply().status, status) << request;
    }
    // Requests sent back to back before any reply come back in order.
    std::string pipelined;
    // The requests differ in length and some have bodies, so a server that misjudged where one
    // ends would answer the following ones wrongly. The sequence of statuses shows the order.
    for (const auto& [request, status] : exchanges)
        pipelined += request;
    client.send(pipelined);
    for (const auto& [request, status] : exchanges) {
        EXPECT_EQ(client.read_reply().status, status) << "pipelined: " << request;
    }
}

TEST_F(Server, ChunkedBodies) {
    RawClient client = connect();
    const std::string head =
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // For the ten bytes of the document these make ten chunks, then three, then a single one that
    // is shorter than the piece.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
        client.send(head + chunked(R"({"tick":5})", piece));
        const Reply reply = client.read_reply();
        EXPECT_EQ(reply.status, 200u) << piece;
        EXPECT_EQ(reply.body, updates_from_5_) << piece;
    }
    // The limit counts the body without its framing. These 32 chunks add 9 bytes each and the last
    // one 5, so 2097445 bytes go out after the header and the request still passes.
    client.send(head + chunked(padded_updates_body(kLimit), 65536));
    EXPECT_EQ(client.read_reply().status, 200u) << "exactly the limit";

    // Past the limit the server answers without reading on and closes the connection.
    client.send(head);
    // The server stops reading partway through these 6 MiB, so a send on this thread could block
    // on full buffers before the reply was read. The other thread only sends while this one only
    // reads. The send may fail when the server closes, hence `try_send`, whose result is not
    // looked at.
    auto sender = std::async(std::launch::async, [&] {
        return client.try_send(chunked(padded_updates_body(3 * kLimit), 65536));
    });
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 413u);
    EXPECT_EQ(reply.body, "JSON payload has exceeded limit (2097152 bytes).");
    EXPECT_TRUE(client.closed_by_server());
    // The other thread still uses `client`, so it has to finish before the test lets go of it.
    sender.wait();
}

// A request the layer refuses is answered as soon as its header is in, without 100 Continue. The
// body it announced is never read, so the reply closes the connection.
TEST_F(Server, RefusalsGoOutAsSoonAsTheHeaderIsIn) {
    struct Case {
        const char* what;
        std::string header;
        unsigned status;
        std::string body;
    };
    // The headers lack their closing blank line, because the loop may still add an Expect line.
    // The last case is over the limit by one byte, and its message names the declared length,
    // unlike the one for a body that passes the limit while it is read.
    const std::vector<Case> cases = {
        {"content type",
         "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n",
         400, "Content type error"},
        {"no route", "POST /player HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n", 404, ""},
        {"no route, chunked",
         "POST /world HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n",
         404, ""},
        {"declared length over the limit",
         "POST /block HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 2097153\r\n",
         413, "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes)."},
    };
    for (const Case& c : cases) {
        for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
            const std::string what = std::string(c.what) + (*expect ? " awaiting 100" : "");
            RawClient client = connect();
            client.send(c.header + expect + "\r\n");  // no byte of the body
            const Reply reply = client.read_reply();
            EXPECT_EQ(reply.status, c.status) << what;
            EXPECT_EQ(reply.body, c.body) << what;
            // Looked up by itself rather than in a whole list, since the other headers differ
            // between the cases.
            EXPECT_NE(std::find(reply.headers.begin(), reply.headers.end(),
                                std::pair<std::string, std::string>("Connection", "close")),
                      reply.headers.end())
                << what;
            // The body sent late is not taken for a request.
            client.try_send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
            // The late bytes form a valid request for the title, so a server that went on parsing
            // would answer it and the rest would not be empty. They go out by `try_send` because
            // the connection may be closed already.
            EXPECT_EQ(client.rest_until_closed(), "") << what;
        }
    }
}

// The counterpart of the chunked case, with the length declared up front: the limit itself is
// still allowed. The reply equals that for the bare document, so the padding changes nothing.
TEST_F(Server, BodyOfExactlyTheLimitIsAccepted) {
    RawClient client = connect();
    client.send(get_updates(padded_updates_body(kLimit)));
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, updates_from_5_);
}

// Small bodies in each coding share one connection, which shows that decoding leaves it at the
// start of the next request. The bombs then check that the limit applies to the decoded size.
TEST_F(Server, CompressedBodiesAndBombs) {
    RawClient client = connect();
    for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli,
                                 ContentCoding::Zstd}) {
        const std::string name = trelvik::test::coding_header(coding);
        client.send(get_updates(trelvik::test::compress(coding, R"({"tick":5})"),
                                "Content-Encoding: " + name + "\r\n"));
        const Reply reply = client.read_reply();
        EXPECT_EQ(reply.status, 200u) << name;
        EXPECT_EQ(reply.body, updates_from_5_) << name;
    }
    for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli,
                                 ContentCoding::Zstd}) {
        // Deflate shrinks zeros about a thousandfold at best, so 64 MiB still take some 64 KiB on
        // the wire, and 1 GiB would take about 1 MiB. Brotli and Zstandard go much further, so
        // theirs can be larger. Decoded, they are 32 and 512 times the limit.
        const bool zlib = coding == ContentCoding::Gzip || coding == ContentCoding::Deflate;
        const std::string name = trelvik::test::coding_header(coding);
        // A fresh connection for each bomb, since the server may close it with the body partly
        // unread.
        RawClient bombed = connect();
        const std::string bomb =
            trelvik::test::zeros_bomb(coding, zlib ? std::size_t{64} << 20 : std::size_t{1} << 30);
        bombed.try_send(get_updates(bomb, "Content-Encoding: " + name + "\r\n"));
        const Reply reply = bombed.read_reply();
        EXPECT_EQ(reply.status, 413u) << name;
        // This is the message for a limit passed while reading, not the one for a declared length:
        // the compressed size was accepted and the decoded bytes ran over.
        EXPECT_EQ(reply.body, "JSON payload has exceeded limit (2097152 bytes).") << name;
    }
}

TEST_F(Server, BrokenTransferIsAnsweredWithTheReadFailure) {
    RawClient client = connect();
    client.send(
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Length: 100\r\n\r\n{\"tick\":");
    // Closes one direction only: the server sees the body end after 8 of its 100 bytes, while the
    // reply can still come back.
    client.close_sending();
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 400u);
    // Only the fixed start is compared. What follows describes the failure and just has to be
    // there.
    const std::string prefix = "Error that occur during reading payload: ";
    EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix);
    EXPECT_GT(reply.body.size(), prefix.size()) << "a description follows";
}

TEST_F(Server, ContinueIsSentBeforeTheBodyIsRead) {
    RawClient waiting = connect();
    waiting.send(
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    // The body is held back until this has arrived; a server that waited for the body first would
    // leave both sides waiting. The interim reply has 25 bytes, so a read of up to 64 would also
    // show anything sent right behind it.
    EXPECT_EQ(waiting.read_some(64), "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send(R"({"tick":5})");
    EXPECT_EQ(waiting.read_reply().body, updates_from_5_);
}

// The reply to a post does not wait for the tick; the change shows once the tick task, running
// on the server's loop as in the program, has applied it.
TEST_F(Server, PostedBlockShowsInUpdatesAndWorldAfterTheNextTick) {
    boost::asio::co_spawn(server_.loop(), trelvik::world_tick_task(state_, tick_work_),
                          boost::asio::detached);
    RawClient client = connect();
    // A full exchange on the shared connection, so it must not be called while another reply is
    // still due: it would read that one instead.
    const auto updates_since = [&](std::uint64_t tick) {
        client.send(get_updates("{\"tick\":" + std::to_string(tick) + "}"));
        return client.read_reply().body;
    };
    // The reply starts with the number of the next tick.
    const auto next_tick = [&] {
        // Asking from the largest tick there is leaves no updates to list, which keeps the reply
        // short. The number stands between the bracket and the first comma: in a reply that starts
        // with "[12," the comma is at index 3, so two characters are taken from index 1.
        const std::string body = updates_since(~std::uint64_t{0});
        return std::stoull(body.substr(1, body.find(',') - 1));
    };

    // Has to be read before the post goes out, since it is the lower end of the range checked
    // below and the starting point of the polling.
    const std::uint64_t before = next_tick();
    const std::string post_body =
        R"({"block":{"id":9,"effects":[{"id":2}]},"position":{"x":11,"y":-4,"z":3}})";
    client.send(
        "POST /block HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(post_body.size()) + "\r\n\r\n" + post_body);
    const Reply posted = client.read_reply();
    EXPECT_EQ(posted.status, 200u);
    EXPECT_EQ(posted.body, "");
    const std::uint64_t after = next_tick();

    std::string updates;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The text starts empty, so at least one request is made. After ten seconds without the block
    // the loop gives up, and the check below fails and prints the last reply.
    while (updates.find(R"("x":11)") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        updates = updates_since(before);
    }
    // Applied by the first tick whose write phase came after the post: one numbered between the
    // next tick before the post and the next tick after its reply.
    bool applied_in_range = false;
    // Both ends count: with 7 before and 8 after, an entry for either tick is right, as a tick may
    // or may not pass during the exchange.
    for (std::uint64_t tick = before; tick <= after; ++tick) {
        const std::string entry =
            "{\"tick\":" + std::to_string(tick) +
            R"(,"block":{"id":9,"effects":[{"id":2}]},"x":11,"y":-4,"z":3,"to_z":3})";
        applied_in_range = applied_in_range || updates.find(entry) != std::string::npos;
    }
    EXPECT_TRUE(applied_in_range) << "next tick before " << before << ", after " << after << ": "
                                  << updates;

    // Asks with z 0 although the block stands at 3; the reply must still list it, with its height
    // as "start".
    const std::string where = R"({"position":{"x":11,"y":-4,"z":0}})";
    client.send(
        "GET /world HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(where.size()) + "\r\n\r\n" + where);
    const std::string world = client.read_reply().body;
    EXPECT_NE(world.find(R"({"item":{"id":9,"effects":[{"id":2}]},"start":3})"), std::string::npos)
        << world;
}

// Stopping does not wait for requests in progress: one that waits for the lock gets no reply and
// the stop completes although the lock is never released.
TEST_F(Server, StoppingAbandonsRequestsWaitingForTheLock) {
    // The lock is held from a loop and thread of its own, because the coroutine blocks its thread
    // while it waits and would bring the server's loop to a halt.
    boost::asio::io_context holder_io;
    std::promise<void> holding;
    std::promise<void> release;
    boost::asio::co_spawn(
        holder_io,
        [&]() -> boost::asio::awaitable<void> {
            auto world = co_await state_->world.lock();
            holding.set_value();
            release.get_future().wait();  // blocks this thread only
        },
        boost::asio::detached);
    std::thread holder([&] { holder_io.run(); });
    // Without this wait the request could reach the lock before the holder does, and would then be
    // answered.
    holding.get_future().wait();

    RawClient client = connect();
    client.send(get_updates(R"({"tick":0})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it queue for the lock
    // The lock is released further down, so a stop that waited for the request would hang here.
    server_.stop();
    EXPECT_TRUE(client.closed_by_server());

    // Lets the coroutine finish, without which the join would not return. The join in turn keeps
    // the promises and the loop alive until the thread is done with them.
    release.set_value();
    holder.join();
}

}  // namespace
