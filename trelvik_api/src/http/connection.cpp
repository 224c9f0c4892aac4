#include "http/connection.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/body_reading.hpp"
#include "http/body_types.hpp"
#include "http/framing.hpp"
#include "http/request_handling.hpp"
#include "http/request_waits.hpp"
#include "platform/out_of_memory.hpp"
#include "platform/send_queue.hpp"

namespace trelvik::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

// A body its route does not read is dropped up to this size; past it the connection closes.
constexpr std::uint64_t kDiscardLimit = kJsonBodyLimit;
// How much of a reply one write hands over, and how much the kernel keeps unsent on top.
constexpr std::size_t kWritePiece = 64 * 1024;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool is_parse_error(const error_code& ec) {
    return ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message;
}

// HTTP/1.0 has no interim replies: its client sends the body without waiting for one.
bool expects_continue(const RequestHeader& header) {
    if (header.version() < 11) return false;
    const auto expect = header.find(beast_http::field::expect);
    return expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

// Announces that the body may come, when the client waits for that before sending it.
asio::awaitable<bool> send_continue(beast::tcp_stream& stream, const RequestHeader& header,
                                    const ConnectionTimeouts& timeouts) {
    if (!expects_continue(header)) co_return true;
    beast_http::response<beast_http::empty_body> interim(beast_http::status::continue_,
                                                         header.version());
    stream.expires_after(timeouts.progress);
    auto [ec, written] = co_await beast_http::async_write(stream, interim, kTuple);
    co_return !ec;
}

// Sends the last reply, then lets the peer read it before the socket goes: unread request bytes
// left in our receive buffer would otherwise make the close a reset that can destroy the reply.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       const ConnectionTimeouts& timeouts) {
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.expires_after(timeouts.linger);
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
    ByteBudget::Charge reply_charge;
};

// The reply to a header or trailer past its limit, or to one that does not parse.
Response malformed_request() {
    return make_reply(beast_http::status::bad_request);
}

// A shared body was charged by the route that made it; a body of the reply's own counts here,
// from now until the reply is gone.
ByteBudget::Charge charge_reply(const Response& response, const ConnectionShare& share) {
    if (!share.reply_bytes || response.body().shared()) return {};
    return share.reply_bytes->charge(response.body().size());
}

// Sends the reply piece by piece, each piece with its own time-out: a reply is given up only
// when none of it could go for that long, however long the whole takes.
asio::awaitable<error_code> send_reply(beast::tcp_stream& stream, Response& response,
                                       const ConnectionShare& share) {
    // Cancelled before the close: Wine does not end a send it has begun on a close alone.
    const auto give_up = [&stream] {
        stream.cancel();
        stream.close();
    };
    // A reply that fits in one piece goes out in one write, which leaves no pace to judge, so it
    // is not watched: watching takes a lock shared by every worker.
    std::optional<GiveWay::Transfer> transfer;
    if (share.give_way && response.body().size() > kWritePiece)
        transfer.emplace(*share.give_way, stream.get_executor(), give_up, response.body());
    // The stream's own time-out only closes, so the reply keeps a timer of its own that gives
    // up as above. Both run on this connection's worker, one handler at a time.
    stream.expires_never();
    asio::steady_timer progress(stream.get_executor());
    // A time-out that fired as the last piece went may run after this reply, even after its
    // connection: it then does nothing.
    auto sending = std::make_shared<bool>(true);
    struct Sent {
        bool& sending;
        ~Sent() { sending = false; }
    } sent{*sending};
    beast_http::serializer<false, ReplyBody> serializer(response);
    // Pieces of a bounded size complete as the peer takes them, wherever the system would
    // otherwise hand a whole 10 MB body over in one write.
    serializer.limit(kWritePiece);
    while (!serializer.is_done()) {
        progress.expires_after(share.timeouts.progress);
        progress.async_wait([give_up, sending](const error_code& ec) {
            if (!ec && *sending) give_up();
        });
        auto [ec, n] = co_await beast_http::async_write_some(stream, serializer, kTuple);
        if (ec) co_return ec;
        if (transfer) transfer->sent(n);
    }
    co_return error_code{};
}

// What reading a dropped body left: the exchange for its route to answer, or, when refused, the
// exchange with its reply made.
struct Dropped {
    Exchange exchange;
    bool refused = false;
};

// Reads and drops the body of a request whose route does not read it.
asio::awaitable<Dropped> drop_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   beast_http::request_parser<beast_http::empty_body>& head,
                                   const ConnectionTimeouts& timeouts) {
    beast_http::request_parser<DiscardBody> parser(std::move(head));
    parser.body_limit(boost::none);
    parser.get().body().limit = kDiscardLimit;
    Dropped dropped;
    Exchange& exchange = dropped.exchange;
    exchange.keep_alive = parser.keep_alive();
    if (parser.is_done()) co_return dropped;
    if (!co_await send_continue(stream, parser.get().base(), timeouts)) {
        exchange.reply = false;
        co_return dropped;
    }
    stream.expires_after(timeouts.body);
    const error_code ec = co_await read_body(stream, buffer, parser);
    if (ec == BodyError::too_large) {
        exchange.keep_alive = false;
    } else if (ec == beast_http::error::header_limit) {
        exchange = Exchange{malformed_request(), false, true, {}};
        dropped.refused = true;
    } else if (ec) {
        exchange.reply = false;
    }
    co_return dropped;
}

// A reply that goes out once the header is in, without 100 Continue: the body is never read, so
// when one was announced the connection cannot carry another request and closes after the reply.
Exchange refuse_before_body(const beast_http::request_parser<beast_http::empty_body>& head,
                            Response response) {
    return Exchange{std::move(response), head.keep_alive() && head.is_done(), true, {}};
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

// Waits for the first byte of a body that is not there yet, so that a stalled upload holds no
// room in the decoding budget and only runs into its time-out. False when none came: the body
// read that follows then meets the same end and reports it, with nothing to decode.
asio::awaitable<bool> await_body_byte(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      const ConnectionTimeouts& timeouts) {
    if (buffer.size() != 0) co_return true;
    stream.expires_after(timeouts.body);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kTuple);
    if (ec) co_return false;
    buffer.commit(n);
    co_return true;
}

asio::awaitable<Exchange> exchange_for(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       beast_http::request_parser<beast_http::empty_body>& head,
                                       const App& app, ConnectionShare share) {
    RequestWaits waits(share.member, share.timeouts.room, share.large_body_turns,
                       share.reply_bytes);
    if (const auto fault = framing_fault(head.get().base())) {
        // Where the body ends is unknown, so nothing after this header can be trusted.
        co_return Exchange{make_reply(*fault), false, true, {}};
    }
    RequestPlan plan = plan_request(app, head.get().base());
    if (plan.refusal) co_return refuse_before_body(head, std::move(*plan.refusal));
    if (!plan.route) co_return refuse_before_body(head, not_found());

    if (plan.route->body != BodyUse::Json) {
        Dropped dropped = co_await drop_body(stream, buffer, head, share.timeouts);
        Exchange& exchange = dropped.exchange;
        if (dropped.refused) co_return std::move(exchange);
        exchange.reply = exchange.reply && !peer_has_gone(stream);
        if (exchange.reply) exchange.response = co_await answer(app, plan, {}, waits);
        co_return std::move(exchange);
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
            // before any is decoded; while the budget is spent the body waits unread. A client
            // that waits for 100 Continue sends nothing before it, so its room is found first.
            if (expects_continue(parser.get().base()) ||
                co_await await_body_byte(stream, buffer, share.timeouts)) {
                decoding = co_await waits.reserve(*share.upload_bytes, kJsonBodyLimit);
            }
        }
        if (!co_await send_continue(stream, parser.get().base(), share.timeouts)) {
            exchange.reply = false;
            co_return exchange;
        }
        stream.expires_after(share.timeouts.body);
        const error_code ec = co_await read_body(stream, buffer, parser);
        // Decoding is over: what it set aside is given back before anything else is waited for.
        decoding.release();
        if (ec) {
            exchange.keep_alive = false;
            if (ec == beast_http::error::header_limit) {
                exchange.response = malformed_request();
            } else if (ec == BodyError::too_large) {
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
    exchange.response = co_await answer(app, plan, decoder.take(), waits);
    co_return exchange;
}

}  // namespace

asio::awaitable<void> serve_connection(beast::tcp_stream& stream, const App& app,
                                       ConnectionShare share) {
    platform::limit_unsent_bytes(stream.socket(), kWritePiece);
    beast::flat_buffer buffer;
    for (;;) {
        beast_http::request_parser<beast_http::empty_body> head;
        head.body_limit(boost::none);  // the body checks are the routes' business
        head.header_limit(kHeaderLimit);
        stream.expires_after(share.timeouts.idle);
        if (buffer.size() == 0) {
            // Idle until the first byte of a next request comes: closing before loses nothing,
            // closing after would cut a request in half.
            if (share.member) share.member->idle();
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
            if (share.member) share.member->busy();
            if (ec) co_return;
            buffer.commit(n);
        }
        auto [ec, n] = co_await beast_http::async_read_header(stream, buffer, head, kTuple);
        if (ec) {
            if (is_parse_error(ec)) {
                Response response = malformed_request();
                response.keep_alive(false);
                response.prepare_payload();
                stream.expires_after(share.timeouts.progress);
                co_await beast_http::async_write(stream, response, kTuple);
                co_await close_gracefully(stream, buffer, share.timeouts);
            }
            co_return;
        }

        const unsigned version = head.get().version();
        Exchange exchange;
        try {
            exchange = co_await exchange_for(stream, buffer, head, app, share);
        } catch (const NoRoom&) {
            // Refused for lack of room: closed, so that the client sends it again later.
            co_return;
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted) throw;
            spdlog::error("request failed: {}", error.what());
            exchange =
                Exchange{make_reply(beast_http::status::internal_server_error), false, true, {}};
        } catch (const std::bad_alloc&) {
            // A handler that runs always answers 200; without the memory to do so the program
            // ends rather than answer 500 while it limps on.
            platform::end_out_of_memory();
        } catch (const std::exception& error) {
            spdlog::error("request failed: {}", error.what());
            exchange =
                Exchange{make_reply(beast_http::status::internal_server_error), false, true, {}};
        }
        if (!exchange.reply) co_return;

        Response& response = exchange.response;
        response.version(version);
        response.keep_alive(exchange.keep_alive);
        response.prepare_payload();
        if (!exchange.reply_charge) exchange.reply_charge = charge_reply(response, share);
        const error_code write_error = co_await send_reply(stream, response, share);
        const bool keep_alive = exchange.keep_alive;
        exchange = {};  // the reply's body goes, and with it its charge
        if (write_error) co_return;
        if (!keep_alive) {
            co_await close_gracefully(stream, buffer, share.timeouts);
            co_return;
        }
    }
}

}  // namespace trelvik::http
