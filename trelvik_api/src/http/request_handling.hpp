// The HTTP layer's treatment of one request, apart from any socket: route matching, the checks
// on a JSON body, the layer's own error replies and the call of the handler. The connection code
// runs the same steps while it reads; handle_request runs them on a request held in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/app.hpp"
#include "http/request_waits.hpp"
#include "http/body_decoder.hpp"

namespace trelvik::http {

// JSON request bodies may hold this many bytes, counted after decoding.
inline constexpr std::size_t kJsonBodyLimit = 2'097'152;

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// A reply with the given status and body; the Content-Type header only when one is given.
Response make_reply(boost::beast::http::status status, std::string body = {},
                    std::optional<std::string_view> content_type = std::nullopt);

// What the layer does with a request once its header is in.
struct RequestPlan {
    const Route* route = nullptr;     // null: no route serves the path and method
    std::optional<Response> refusal;  // the body checks failed before any byte of it was read
    ContentCoding coding = ContentCoding::Identity;
    std::string path;
};

RequestPlan plan_request(const App& app, const RequestHeader& header);

// The reply to a request with no route: 404, empty body, no Content-Type.
Response not_found();

// The replies to a JSON body that could not be read (each also logs the decoding failure).
Response payload_too_large(std::string_view path);
Response unreadable_payload(std::string_view path, std::string_view description);

// Runs the route's handler, or answers 404 when there is none. `body` is the decoded body of a
// JSON route and empty otherwise.
boost::asio::awaitable<Response> answer(const App& app, const RequestPlan& plan, std::string body,
                                        const RequestWaits& waits);

// The whole treatment of a request whose body, as sent, is in memory.
boost::asio::awaitable<Response> handle_request(
    const App& app, boost::beast::http::request<boost::beast::http::string_body> request);

// Logs the debug line of a body that could not be turned into the route's record.
void log_decoding_failure(std::string_view path);

// The error of a JSON reader, as its text.
struct JsonReadError {
    std::string text;
};

// The 400 for a body its route's reader refused, with the reader's error text, which may quote
// the body. `room`, when the body was large, was found for the text before it was written and
// goes with the reply, cut to its size.
Response quoting_reply(std::string error_text, ByteBudget::Charge room);

// A route whose body is a JSON record. `read` turns the decoded body into a Record or a
// JsonReadError; `handler` gets the application and the record.
template <class Record, class Reader, class Handler>
Route json_route(std::string path, Method method, std::string name, Reader read, Handler handler) {
    RouteHandler call = [read = std::move(read), handler = std::move(handler)](
                            const App& app, std::string body, std::string_view path,
                            const RequestWaits& waits) -> boost::asio::awaitable<Response> {
        // The reader's error may quote a large body several times over, and it is written while
        // the body is parsed: room for it is found first, and goes back as soon as the body
        // parses. Parsing holds a thread, so a large body is parsed on a turn, held only for
        // that. Turns are never held while waiting for room, so waiting for one with room in
        // hand waits only for parsing to end elsewhere.
        ByteBudget::Charge quote_room = co_await waits.quote_room_for(body.size());
        ByteBudget::Charge turn = co_await waits.turn_for(body.size());
        std::variant<Record, JsonReadError> outcome = read(std::string_view(body));
        turn.release();
        body = std::string();
        if (auto* error = std::get_if<JsonReadError>(&outcome)) {
            log_decoding_failure(path);
            co_return quoting_reply(std::move(error->text), std::move(quote_room));
        }
        quote_room.release();
        co_return co_await handler(app, std::move(std::get<Record>(outcome)), waits);
    };
    return Route{std::move(path), method, std::move(name), BodyUse::Json, std::move(call)};
}

// A route that does not read its body; `handler` gets the application.
template <class Handler>
Route plain_route(std::string path, Method method, std::string name, Handler handler) {
    RouteHandler call = [handler = std::move(handler)](
                            const App& app, std::string, std::string_view,
                            const RequestWaits&) -> boost::asio::awaitable<Response> {
        co_return co_await handler(app);
    };
    return Route{std::move(path), method, std::move(name), BodyUse::Ignored, std::move(call)};
}

}  // namespace trelvik::http
