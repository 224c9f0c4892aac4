/*
 * Takes a request from its header to a finished Response. plan_request matches the route and, for
 * a JSON route, checks the headers; the plan it returns carries either a refusal to send as it is
 * or what answer needs to run the handler. handle_request goes through the whole sequence in
 * memory: plan, decode the body, answer, then fit the reply to the request's version and
 * connection.
 */
#include "http/request_handling.hpp"

#include <charconv>

#include <boost/beast/http/field.hpp>

#include "http/media_type.hpp"

namespace trelvik::http {

namespace beast_http = boost::beast::http;

Response make_reply(beast_http::status status, std::string body,
                    std::optional<std::string_view> content_type) {
    // 11 is Beast's number for HTTP/1.1; handle_request puts the request's own version in its
    // place.
    Response response(status, 11);
    if (content_type) response.set(beast_http::field::content_type, *content_type);
    response.body() = std::move(body);
    return response;
}

Response not_found() {
    return make_reply(beast_http::status::not_found);
}

void log_decoding_failure(std::string_view path) {
    spdlog::debug("Failed to deserialize Json from payload. Request path: {}", path);
}

Response payload_too_large(std::string_view path) {
    log_decoding_failure(path);
    return make_reply(
        beast_http::status::payload_too_large,
        "JSON payload has exceeded limit (" + std::to_string(kJsonBodyLimit) + " bytes).",
        kTextContentType);
}

Response unreadable_payload(std::string_view path, std::string_view description) {
    log_decoding_failure(path);
    return make_reply(beast_http::status::bad_request,
                      "Error that occur during reading payload: " + std::string(description),
                      kTextContentType);
}

// A missing route or one that takes no JSON returns early without a refusal, so its content
// headers are never looked at and answer decides the reply.
RequestPlan plan_request(const App& app, const RequestHeader& header) {
    RequestPlan plan;
    plan.path = std::string(target_path(header.target()));
    plan.route = app.match(header.method(), plan.path);
    if (!plan.route || plan.route->body != BodyUse::Json) return plan;

    const auto content_type = header.find(beast_http::field::content_type);
    if (content_type == header.end() || !is_json_media_type(content_type->value())) {
        log_decoding_failure(plan.path);
        plan.refusal =
            make_reply(beast_http::status::bad_request, "Content type error", kTextContentType);
        return plan;
    }
    // The parser has already refused a Content-Length that is not a number.
    const auto length = header.find(beast_http::field::content_length);
    // Without a Content-Length, as in a chunked request, this stays 0 and nothing is refused here;
    // the limit then falls to the decoding.
    std::uint64_t declared = 0;
    if (length != header.end() &&
        std::from_chars(length->value().data(), length->value().data() + length->value().size(),
                        declared)
                .ec == std::errc{}) {
        // The declared length counts bytes as sent, so a compressed body can pass here and still
        // prove too large once decoded. Exactly 2097152 passes, 2097153 is refused.
        if (declared > kJsonBodyLimit) {
            log_decoding_failure(plan.path);
            plan.refusal = make_reply(beast_http::status::payload_too_large,
                                      "JSON payload (" + std::to_string(declared) +
                                          " bytes) is larger than allowed (limit: " +
                                          std::to_string(kJsonBodyLimit) + " bytes).",
                                      kTextContentType);
            return plan;
        }
    }
    const auto encoding = header.find(beast_http::field::content_encoding);
    if (encoding != header.end()) plan.coding = coding_from_header(encoding->value());
    return plan;
}

// The plan, the application and the waits are held by reference across the handler's suspension,
// and the handler is given plan.path itself, so the caller must keep them alive until this
// completes.
boost::asio::awaitable<Response> answer(const App& app, const RequestPlan& plan, std::string body,
                                        const RequestWaits& waits) {
    if (!plan.route) co_return not_found();
    co_return co_await plan.route->handler(app, std::move(body), plan.path, waits);
}

// Without a charge the reply simply owns its text. With one, the text becomes a shared string
// whose deleter holds the charge, so the room stays taken until the last holder of the text lets
// go. For a 5000-byte body 31024 bytes were set aside; an error text of 300 bytes keeps only 300
// of them.
Response quoting_reply(std::string error_text, ByteBudget::Charge room) {
    std::string text = "Json deserialize error: " + error_text;
    if (!room) return make_reply(beast_http::status::bad_request, std::move(text), kTextContentType);
    // A body that comes charged is not charged again by the connection.
    room.resize(text.size());
    auto charge = std::make_shared<ByteBudget::Charge>(std::move(room));
    Response reply = make_reply(beast_http::status::bad_request, {}, kTextContentType);
    reply.body() = ReplyBytes(std::shared_ptr<const std::string>(
        new std::string(std::move(text)), [charge](const std::string* held) {
            // The text is freed before its room is given back, so the budget does not offer memory
            // that is still in use.
            delete held;
            charge->release();
        }));
    return reply;
}

boost::asio::awaitable<Response> handle_request(
    const App& app, beast_http::request<beast_http::string_body> request) {
    RequestPlan plan = plan_request(app, request.base());
    RequestWaits waits;
    Response response;
    if (plan.refusal) {
        response = std::move(*plan.refusal);
    } else if (!plan.route || plan.route->body != BodyUse::Json) {
        // Default waits name no budgets and no connection, so a handler's large-body waits end at
        // once.
        response = co_await answer(app, plan, {}, waits);
    } else {
        BodyDecoder decoder(plan.coding, kJsonBodyLimit);
        decoder.expect(request.body().size());
        decoder.feed(request.body());
        // The handler runs only when decoding succeeded; both failures are answered here from the
        // plan's path.
        switch (decoder.finish()) {
            case BodyDecoder::Failure::None:
                response = co_await answer(app, plan, decoder.take(), waits);
                break;
            case BodyDecoder::Failure::TooLarge:
                response = payload_too_large(plan.path);
                break;
            case BodyDecoder::Failure::Unreadable:
                response = unreadable_payload(plan.path, decoder.description());
                break;
        }
    }
    // Done after the branches so that refusals and error replies get it too. prepare_payload comes
    // last because it derives the length headers from the final body and version.
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_return response;
}

}  // namespace trelvik::http
