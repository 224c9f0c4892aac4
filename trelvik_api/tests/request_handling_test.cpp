// The server's answers to requests held in memory: the routes, the HTTP layer's own replies and
// the handlers, without any socket.
#include "http/request_handling.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app_fixture.hpp"
#include "compress.hpp"
#include "routes.hpp"

namespace {

namespace beast_http = boost::beast::http;
using trelvik::http::App;
using trelvik::http::ContentCoding;
using trelvik::http::Response;
using trelvik::test::compress;
using trelvik::test::run_to_end;
using Headers = std::vector<std::pair<std::string, std::string>>;

// 2 MiB, 2 * 1024 * 1024. It has to match the limit the HTTP layer applies, because the cases send
// exactly this many bytes and one more, and the expected messages spell the number out.
constexpr std::size_t kLimit = 2'097'152;
const char* const kJson = "application/json";
const char* const kText = "text/plain; charset=utf-8";
const char* const kOctets = "application/octet-stream";

// A reply reduced to plain values that compare and print easily. An empty content_type means that
// the header is absent, which is not the same as a header with an empty value.
struct Served {
    unsigned status;
    std::optional<std::string> content_type;
    std::string body;
    std::vector<std::string> fields;  // every header field name of the reply, in order
};

// GoogleTest builds a new fixture for each test, so a block posted in one test is not seen by
// another. Within one test all calls to serve share state_ and app_, and what one request changes
// is there for the next.
class RequestHandling : public ::testing::Test {
  protected:
    RequestHandling() { trelvik::app_factory(state_)(app_); }

    // Takes one request through handle_request and runs the coroutine to its end before it
    // returns, so requests in a test are strictly one after the other.
    Served serve(beast_http::verb method, std::string target, const Headers& headers,
                 std::string body) {
        // 11 is Beast's notation for HTTP/1.1.
        beast_http::request<beast_http::string_body> request(method, target, 11);
        for (const auto& [name, value] : headers)
            request.set(name, value);
        // No prepare_payload follows, so Content-Length exists only where a case sets it and may
        // contradict the body. That lets a case declare 2097153 bytes and send none.
        request.body() = std::move(body);
        Response response = run_to_end(trelvik::http::handle_request(app_, std::move(request)));
        Served served{response.result_int(), std::nullopt, response.body(), {}};
        if (auto it = response.find(beast_http::field::content_type); it != response.end()) {
            served.content_type = std::string(it->value());
        }
        for (const auto& field : response)
            served.fields.emplace_back(field.name_string());
        return served;
    }

    std::shared_ptr<trelvik::AppState> state_ = trelvik::test::sample_state();
    App app_;
};

// {"tick":5} followed by blanks up to exactly `size` bytes.
std::string padded_updates_body(std::size_t size) {
    // The JSON text is 10 bytes long, so `size` must be at least 10 or resize would cut it. Blanks
    // after a JSON value are legal, which leaves the size as the only thing that can make the body
    // fail.
    std::string body = R"({"tick":5})";
    body.resize(size, ' ');
    return body;
}

// The expected bodies are computed from a separate sample_world(), so they hold only as long as
// sample_state() starts from the same world. The two accepted block posts do not disturb later
// cases, since no tick runs in this test.
TEST_F(RequestHandling, RepliesOfRoutesAndOfTheLayer) {
    const trelvik::World world = trelvik::test::sample_world();
    const std::string world_body = trelvik::world_json(world, trelvik::Position::make(0, 0, 0));
    const std::string updates_from_0 = trelvik::updates_json(world, 0);
    // Also the answer for the padded bodies, which ask for tick 5.
    const std::string updates_from_5 = trelvik::updates_json(world, 5);
    const std::string title = "Trelvik World API Server";
    const std::string origin = R"({"position":{"x":0,"y":0,"z":0}})";
    // Two texts for the same limit: this one when the declared length is already too large, the
    // other when the body itself turns out too long without a declaration.
    const std::string declared_too_long =
        "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes).";
    const std::string exceeded = "JSON payload has exceeded limit (2097152 bytes).";
    using V = beast_http::verb;

    struct Case {
        const char* what;
        V method;
        std::string target;
        Headers headers;
        std::string body;
        unsigned status;
        std::optional<std::string> content_type;
        std::string reply;
    };
    // Together the cases fix the order of the checks: route, content type, declared length, real
    // length, then the JSON itself. Columns in the JSON errors count from 1 and name the last
    // character read: in {"tick":-1} the digit 1 is column 10, and in the block without effects
    // the brace that closes the inner record is column 17.
    const std::vector<Case> cases = {
        {"title", V::get, "/", {}, "", 200, std::nullopt, title},
        {"title ignores a body",
         V::get,
         "/",
         {{"Content-Type", kJson}},
         "{",
         200,
         std::nullopt,
         title},
        {"title ignores the query", V::get, "/?page=2", {}, "", 200, std::nullopt, title},
        {"client's player route",
         V::post,
         "/player",
         {{"Content-Type", kJson}},
         origin,
         404,
         std::nullopt,
         ""},
        {"world by POST",
         V::post,
         "/world",
         {{"Content-Type", kJson}},
         origin,
         404,
         std::nullopt,
         ""},
        {"block by GET", V::get, "/block", {}, "", 404, std::nullopt, ""},
        {"trailing slash",
         V::get,
         "/world/",
         {{"Content-Type", kJson}},
         origin,
         404,
         std::nullopt,
         ""},
        {"capital letter",
         V::get,
         "/World",
         {{"Content-Type", kJson}},
         origin,
         404,
         std::nullopt,
         ""},
        {"HEAD of the title", V::head, "/", {}, "", 404, std::nullopt, ""},
        {"unknown path", V::get, "/index.html", {}, "", 404, std::nullopt, ""},
        {"world", V::get, "/world", {{"Content-Type", kJson}}, origin, 200, kOctets, world_body},
        {"world, charset",
         V::get,
         "/world",
         {{"Content-Type", "application/json; charset=utf-8"}},
         origin,
         200,
         kOctets,
         world_body},
        {"world, text/json",
         V::get,
         "/world",
         {{"Content-Type", "text/json"}},
         origin,
         200,
         kOctets,
         world_body},
        {"world, +json suffix",
         V::get,
         "/world",
         {{"Content-Type", "application/geo+json"}},
         origin,
         200,
         kOctets,
         world_body},
        {"world, array form",
         V::get,
         "/world",
         {{"Content-Type", kJson}},
         "[[0,0,0]]",
         200,
         kOctets,
         world_body},
        {"updates",
         V::get,
         "/updates",
         {{"Content-Type", kJson}},
         R"({"tick":0})",
         200,
         kText,
         updates_from_0},
        {"updates with a query",
         V::get,
         "/updates?tick=9",
         {{"Content-Type", kJson}},
         R"({"tick":5})",
         200,
         kText,
         updates_from_5},
        {"block",
         V::post,
         "/block",
         {{"Content-Type", kJson}},
         R"({"block":{"id":4,"effects":[]},"position":{"x":1,"y":1,"z":1}})",
         200,
         std::nullopt,
         ""},
        {"block with an id no configuration knows",
         V::post,
         "/block",
         {{"Content-Type", kJson}},
         R"([[4000000000,[[77]]],[1,1,1]])",
         200,
         std::nullopt,
         ""},
        {"no content type", V::get, "/world", {}, origin, 400, kText, "Content type error"},
        {"plain text",
         V::get,
         "/world",
         {{"Content-Type", "text/plain"}},
         origin,
         400,
         kText,
         "Content type error"},
        {"json as a prefix only",
         V::get,
         "/updates",
         {{"Content-Type", "application/jsonp"}},
         R"({"tick":0})",
         400,
         kText,
         "Content type error"},
        {"not a media type",
         V::post,
         "/block",
         {{"Content-Type", "json"}},
         "{}",
         400,
         kText,
         "Content type error"},
        {"content type before length",
         V::get,
         "/updates",
         {{"Content-Length", "2097153"}},
         "",
         400,
         kText,
         "Content type error"},
        {"declared length over the limit",
         V::get,
         "/updates",
         {{"Content-Type", kJson}, {"Content-Length", "2097153"}},
         "",
         413,
         kText,
         declared_too_long},
        {"declared length at the limit",
         V::get,
         "/updates",
         {{"Content-Type", kJson}, {"Content-Length", "2097152"}},
         padded_updates_body(kLimit),
         200,
         kText,
         updates_from_5},
        {"body one byte over the limit",
         V::get,
         "/updates",
         {{"Content-Type", kJson}},
         padded_updates_body(kLimit + 1),
         413,
         kText,
         exceeded},
        {"missing field",
         V::get,
         "/updates",
         {{"Content-Type", kJson}},
         "{}",
         400,
         kText,
         "Json deserialize error: missing field `tick` at line 1 column 2"},
        {"empty body",
         V::get,
         "/updates",
         {{"Content-Type", kJson}},
         "",
         400,
         kText,
         "Json deserialize error: EOF while parsing a value at line 1 column 0"},
        {"negative tick",
         V::get,
         "/updates",
         {{"Content-Type", kJson}},
         R"({"tick":-1})",
         400,
         kText,
         "Json deserialize error: invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {"a number for a record",
         V::get,
         "/world",
         {{"Content-Type", kJson}},
         "5",
         400,
         kText,
         "Json deserialize error: invalid type: integer `5`, expected struct GetWorld at line 1 "
         "column 1"},
        {"block without effects",
         V::post,
         "/block",
         {{"Content-Type", kJson}},
         R"({"block":{"id":3},"position":{"x":0,"y":0,"z":0}})",
         400,
         kText,
         "Json deserialize error: missing field `effects` at line 1 column 17"},
        {"coding this server does not decode",
         V::get,
         "/updates",
         {{"Content-Type", kJson}, {"Content-Encoding", "compress"}},
         R"({"tick":0})",
         200,
         kText,
         updates_from_0},
        {"identity coding",
         V::get,
         "/updates",
         {{"Content-Type", kJson}, {"Content-Encoding", "identity"}},
         R"({"tick":0})",
         200,
         kText,
         updates_from_0},
    };
    for (const Case& c : cases) {
        const Served served = serve(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(served.status, c.status) << c.what;
        EXPECT_EQ(served.content_type, c.content_type) << c.what;
        EXPECT_EQ(served.body, c.reply) << c.what;
        // Nothing but the length and, where one belongs, the content type.
        std::vector<std::string> fields = {"Content-Length"};
        // The content type is expected in front of the length, as the comparison below is
        // sensitive to order.
        if (c.content_type) fields.insert(fields.begin(), "Content-Type");
        // Comparing the whole list makes any additional header, such as Server or Date, a failure.
        EXPECT_EQ(served.fields, fields) << c.what;
    }
}

// The limit counts decoded bytes, not the bytes sent: a small compressed body can be refused with
// 413, and one that decodes to exactly the limit is accepted. Each coding goes through the same
// cases.
TEST_F(RequestHandling, CompressedBodiesAreDecodedBeforeTheChecks) {
    const trelvik::World world = trelvik::test::sample_world();
    const std::string updates = trelvik::updates_json(world, 5);
    const std::string exceeded = "JSON payload has exceeded limit (2097152 bytes).";
    for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli,
                                 ContentCoding::Zstd}) {
        const std::string name = trelvik::test::coding_header(coding);
        // The same coding name in capitals, since names of content codings are compared without
        // regard to case.
        std::string shouted = name;
        for (char& c : shouted)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string valid = compress(coding, R"({"tick":5})");
        std::string corrupt = valid;
        // XOR with a nonzero value changes the byte whatever it was. Together with the byte cut
        // off below, the stream is both altered and too short, so a coding that tolerates one kind
        // of damage still meets the other.
        corrupt[corrupt.size() / 2] ^= 0x55;
        corrupt.resize(corrupt.size() - 1);

        struct Case {
            std::string what;
            std::string encoding;
            std::string body;
            unsigned status;
            std::string reply;
            bool prefix_only = false;
        };
        // The bomb asks for 64 MiB of zeros, 32 times the limit. No case declares a length, so the
        // 413 replies carry the "has exceeded" text, found out while decoding. For the corrupt
        // body only the start of the reply is fixed; what follows the coding's name is left open.
        const std::vector<Case> cases = {
            {"valid", name, valid, 200, updates},
            {"coding named in capitals", shouted, valid, 200, updates},
            {"decodes to exactly the limit", name, compress(coding, padded_updates_body(kLimit)),
             200, updates},
            {"decodes to one byte more", name, compress(coding, padded_updates_body(kLimit + 1)),
             413, exceeded},
            {"bomb", name, trelvik::test::zeros_bomb(coding, std::size_t{64} << 20), 413, exceeded},
            {"corrupt", name, corrupt, 400, "Error that occur during reading payload: " + name,
             true},
            {"decodes to a bad record", name, compress(coding, "{}"), 400,
             "Json deserialize error: missing field `tick` at line 1 column 2"},
        };
        for (const Case& c : cases) {
            const Served served =
                serve(beast_http::verb::get, "/updates",
                      {{"Content-Type", kJson}, {"Content-Encoding", c.encoding}}, c.body);
            EXPECT_EQ(served.status, c.status) << name << ": " << c.what;
            // Holds for successes and errors alike, as /updates answers in plain text too.
            EXPECT_EQ(served.content_type, kText) << name << ": " << c.what;
            if (c.prefix_only) {
                // substr gives a shorter string when the body is short, so a truncated reply fails
                // the comparison instead of throwing.
                EXPECT_EQ(served.body.substr(0, c.reply.size()), c.reply) << name << ": " << c.what;
            } else {
                EXPECT_EQ(served.body, c.reply) << name << ": " << c.what;
            }
        }
    }
}

// Six requests, four log lines: the valid one and the one without a route must add nothing. The
// exact comparison of the whole log also catches a line written twice.
TEST_F(RequestHandling, EveryDecodingFailureIsLoggedWithItsPath) {
    std::ostringstream log;
    // The sink keeps a reference to `log`, so the stream has to outlive every use of this logger.
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(log));
    // A new spdlog logger starts at level info and would drop the debug lines this test is about.
    logger->set_level(spdlog::level::debug);
    // One line ending on every system (spdlog's own default is CR LF on Windows).
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l %v", spdlog::pattern_time_type::local, "\n"));
    // The default logger is global to the process. It is kept here and put back below, or later
    // tests would write through the sink into a stream that no longer exists.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);

    serve(beast_http::verb::get, "/updates", {}, R"({"tick":1})");  // content type
    // The expected line for this request is plain "/updates": the query must not appear in the
    // logged path.
    serve(beast_http::verb::get, "/updates?x=1", {{"Content-Type", kJson}}, "[");
    // 3000000 is above the limit of 2097152, so the declaration alone is enough for the refusal,
    // although the body is empty.
    serve(beast_http::verb::post, "/block",
          {{"Content-Type", kJson}, {"Content-Length", "3000000"}}, "");
    // The content type is right and the body is short, so what fails here is the decompression.
    serve(beast_http::verb::get, "/world", {{"Content-Type", kJson}, {"Content-Encoding", "br"}},
          "not brotli");
    serve(beast_http::verb::get, "/updates", {{"Content-Type", kJson}}, R"({"tick":1})");  // fine
    serve(beast_http::verb::post, "/player", {}, "");  // no route: not a decoding failure
    spdlog::set_default_logger(previous);

    EXPECT_EQ(log.str(),
              "debug Failed to deserialize Json from payload. Request path: /updates\n"
              "debug Failed to deserialize Json from payload. Request path: /updates\n"
              "debug Failed to deserialize Json from payload. Request path: /block\n"
              "debug Failed to deserialize Json from payload. Request path: /world\n");
}

// The post is answered at once; the change shows only once a tick has applied it.
TEST_F(RequestHandling, PostedBlockShowsAfterTheNextTick) {
    const Headers json = {{"Content-Type", kJson}};
    // Asks for the changes since tick 1 each time, so the three answers in this test differ only
    // by what happened in between.
    const auto updates_since_1 = [&] {
        return serve(beast_http::verb::get, "/updates", json, R"({"tick":1})").body;
    };
    // The starting point: the world stands at tick 1 and has no changes from then on. The later
    // comparisons mean nothing without it.
    ASSERT_EQ(updates_since_1(), "[1,[]]");

    const Served posted =
        serve(beast_http::verb::post, "/block", json,
              R"({"block":{"id":9,"effects":[{"id":2}]},"position":{"x":11,"y":-4,"z":3}})");
    ASSERT_EQ(posted.status, 200u);
    // Unchanged although the post got status 200: the reply confirms that the block was taken in,
    // not that it is in the world.
    EXPECT_EQ(updates_since_1(), "[1,[]]");

    // The state is a parameter rather than a capture, so the coroutine's frame holds its own
    // shared_ptr and does not depend on the lambda object.
    run_to_end([](std::shared_ptr<trelvik::AppState> state) -> boost::asio::awaitable<bool> {
        // The guard lives until the coroutine ends, so the tick runs with the world locked and the
        // requests below find it free again.
        auto world = co_await state->world.lock();
        trelvik::tick(*world, {});
        co_return true;
    }(state_));

    // The world has moved on to tick 2, while the change carries tick 1, the tick in which it was
    // applied. Asking since 1 still returns it, so the bound is inclusive. For a single block z
    // and to_z are equal.
    EXPECT_EQ(
        updates_since_1(),
        R"([2,[{"tick":1,"block":{"id":9,"effects":[{"id":2}]},"x":11,"y":-4,"z":3,"to_z":3}]])");
    // The position asked has z 0 and the block lies at z 3: the reply describes the column at
    // 11,-4 as a whole.
    const std::string world =
        serve(beast_http::verb::get, "/world", json, R"({"position":{"x":11,"y":-4,"z":0}})").body;
    // A column is a list of runs, each valid from its start upwards. The first begins at the
    // smallest 32-bit integer, -2147483648, with item 0; item 9 takes over at 3, and the comma at
    // the end shows that another run follows it. A search is used because the reply holds other
    // columns as well.
    EXPECT_NE(world.find(R"([11,-4,{"line":[{"item":{"id":0,"effects":[]},"start":-2147483648},)"
                         R"({"item":{"id":9,"effects":[{"id":2}]},"start":3},)"),
              std::string::npos)
        << world;
}

}  // namespace
