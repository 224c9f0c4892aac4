#include "http/connection.hpp"

#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http/body_types.hpp"
#include "http/framing.hpp"
#include "http/request_handling.hpp"
#include "platform/out_of_memory.hpp"

namespace trelvik::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

constexpr auto kIdleTimeout = std::chrono::seconds(60);      // waiting for the next request
constexpr auto kTransferTimeout = std::chrono::seconds(30);  // reading a body, writing a reply
constexpr auto kLingerTimeout = std::chrono::seconds(2);
// A body its route does not read is dropped up to this size; past it the connection closes.
constexpr std::uint64_t kDiscardLimit = kJsonBodyLimit;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool is_parse_error(const error_code& ec) {
    return ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message;
}

bool expects_continue(const RequestHeader& header) {
    const auto expect = header.find(beast_http::field::expect);
    return expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

// Announces that the body may come, when the client waits for that before sending it.
asio::awaitable<bool> send_continue(beast::tcp_stream& stream, const RequestHeader& header) {
    if (!expects_continue(header)) co_return true;
    beast_http::response<beast_http::empty_body> interim(beast_http::status::continue_,
                                                         header.version());
    stream.expires_after(kTransferTimeout);
    auto [ec, written] = co_await beast_http::async_write(stream, interim, kTuple);
    co_return !ec;
}

// Sends the last reply, then lets the peer read it before the socket goes: unread request bytes
// left in our receive buffer would otherwise make the close a reset that can destroy the reply.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.expires_after(kLingerTimeout);
    std::uint64_t drained = 0;
    while (drained < 4 * kDiscardLimit) {
        buffer.clear();
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kTuple);
        if (ec) break;
        drained += n;
    }
    stream.socket().close(ignored);
}

struct Exchange {
    Response response;
    bool keep_alive = false;
    bool reply = true;  // false: the transfer broke off and no one is left to answer
};

// Reads and drops the body of a request whose route does not read it.
asio::awaitable<Exchange> drop_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    beast_http::request_parser<beast_http::empty_body>& head) {
    beast_http::request_parser<DiscardBody> parser(std::move(head));
    parser.body_limit(boost::none);
    parser.get().body().limit = kDiscardLimit;
    Exchange exchange;
    exchange.keep_alive = parser.keep_alive();
    if (parser.is_done()) co_return exchange;
    if (!co_await send_continue(stream, parser.get().base())) {
        exchange.reply = false;
        co_return exchange;
    }
    stream.expires_after(kTransferTimeout);
    auto [ec, n] = co_await beast_http::async_read(stream, buffer, parser, kTuple);
    if (ec == BodyError::too_large) {
        exchange.keep_alive = false;
    } else if (ec) {
        exchange.reply = false;
    }
    co_return exchange;
}

// A reply that goes out once the header is in, without 100 Continue: the body is never read, so
// when one was announced the connection cannot carry another request and closes after the reply.
Exchange refuse_before_body(const beast_http::request_parser<beast_http::empty_body>& head,
                            Response response) {
    return Exchange{std::move(response), head.keep_alive() && head.is_done(), true};
}

// True when the peer has reset the connection: its reply would go nowhere, so it is not made.
// A peer that only closed its sending side may still read, and is served.
bool peer_has_gone(beast::tcp_stream& stream) {
    error_code ec;
    stream.socket().non_blocking(true, ec);
    char byte = 0;
    stream.socket().receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
    return ec && ec != asio::error::would_block && ec != asio::error::try_again &&
           ec != asio::error::eof;
}

asio::awaitable<Exchange> exchange_for(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       beast_http::request_parser<beast_http::empty_body>& head,
                                       const App& app, ConnectionShare share) {
    if (const auto fault = framing_fault(head.get().base())) {
        // Where the body ends is unknown, so nothing after this header can be trusted.
        co_return Exchange{make_reply(*fault), false, true};
    }
    RequestPlan plan = plan_request(app, head.get().base());
    if (plan.refusal) co_return refuse_before_body(head, std::move(*plan.refusal));
    if (!plan.route) co_return refuse_before_body(head, not_found());

    if (plan.route->body != BodyUse::Json) {
        Exchange exchange = co_await drop_body(stream, buffer, head);
        exchange.reply = exchange.reply && !peer_has_gone(stream);
        if (exchange.reply) exchange.response = co_await answer(app, plan, {});
        co_return exchange;
    }

    beast_http::request_parser<DecodingBody> parser(std::move(head));
    parser.body_limit(boost::none);
    BodyDecoder& decoder = parser.get().body().decoder.emplace(plan.coding, kJsonBodyLimit);
    Exchange exchange;
    exchange.keep_alive = parser.keep_alive();
    ByteBudget::Charge decoding;
    if (!parser.is_done()) {
        if (plan.coding != ContentCoding::Identity && share.upload_bytes) {
            // A few bytes on the wire can decode to the whole limit, so that much is set aside
            // before any is read; while the budget is spent the body waits unread.
            co_await share.upload_bytes->wait_for_room();
            decoding = share.upload_bytes->charge(kJsonBodyLimit);
        }
        if (!co_await send_continue(stream, parser.get().base())) {
            exchange.reply = false;
            co_return exchange;
        }
        stream.expires_after(kTransferTimeout);
        auto [ec, n] = co_await beast_http::async_read(stream, buffer, parser, kTuple);
        if (ec) {
            exchange.keep_alive = false;
            if (ec == BodyError::too_large) {
                exchange.response = payload_too_large(plan.path);
            } else if (ec == BodyError::unreadable) {
                exchange.response = unreadable_payload(plan.path, decoder.description());
            } else {
                exchange.response = unreadable_payload(plan.path, ec.message());
            }
            co_return exchange;
        }
    } else {
        // A body of length zero still has to form a complete compressed stream.
        error_code ec;
        DecodingBody::reader reader(parser.get().base(), parser.get().body());
        reader.finish(ec);
        if (ec) {
            exchange.response = unreadable_payload(plan.path, decoder.description());
            co_return exchange;
        }
    }
    if (peer_has_gone(stream)) {
        exchange.reply = false;
        co_return exchange;
    }
    exchange.response = co_await answer(app, plan, decoder.take());
    co_return exchange;
}

}  // namespace

asio::awaitable<void> serve_connection(beast::tcp_stream& stream, const App& app,
                                       ConnectionShare share) {
    beast::flat_buffer buffer;
    for (;;) {
        beast_http::request_parser<beast_http::empty_body> head;
        head.body_limit(boost::none);  // the body checks are the routes' business
        stream.expires_after(kIdleTimeout);
        // Idle: nothing of a next request has come yet, so closing loses nothing.
        if (share.member && buffer.size() == 0) share.member->idle();
        auto [ec, n] = co_await beast_http::async_read_header(stream, buffer, head, kTuple);
        if (share.member) share.member->busy();
        if (ec) {
            if (is_parse_error(ec)) {
                Response response = make_reply(beast_http::status::bad_request);
                response.keep_alive(false);
                response.prepare_payload();
                stream.expires_after(kTransferTimeout);
                co_await beast_http::async_write(stream, response, kTuple);
                co_await close_gracefully(stream, buffer);
            }
            co_return;
        }

        const unsigned version = head.get().version();
        Exchange exchange;
        try {
            exchange = co_await exchange_for(stream, buffer, head, app, share);
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted) throw;
            spdlog::error("request failed: {}", error.what());
            exchange = Exchange{make_reply(beast_http::status::internal_server_error), false, true};
        } catch (const std::bad_alloc&) {
            // A handler that runs always answers 200; without the memory to do so the program
            // ends rather than answer 500 while it limps on.
            platform::end_out_of_memory();
        } catch (const std::exception& error) {
            spdlog::error("request failed: {}", error.what());
            exchange = Exchange{make_reply(beast_http::status::internal_server_error), false, true};
        }
        if (!exchange.reply) co_return;

        Response& response = exchange.response;
        response.version(version);
        response.keep_alive(exchange.keep_alive);
        response.prepare_payload();
        stream.expires_after(kTransferTimeout);
        auto [write_error, written] = co_await beast_http::async_write(stream, response, kTuple);
        if (write_error) co_return;
        if (!exchange.keep_alive) {
            co_await close_gracefully(stream, buffer);
            co_return;
        }
    }
}

}  // namespace trelvik::http
