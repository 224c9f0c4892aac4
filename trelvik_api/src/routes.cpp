#include "routes.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "http/request_handling.hpp"
#include "world/world.hpp"

namespace trelvik {

namespace asio = boost::asio;
using boost::beast::http::status;
using http::make_reply;
using http::Method;
using http::Response;

asio::awaitable<Response> index() {
    co_return make_reply(status::ok, "Trelvik World API Server");
}

namespace {

// The body counts against the budget for as long as anything holds it; its buffer then goes back
// for a later build.
std::shared_ptr<const std::string> keep_body(std::string text, const AppState& state) {
    auto charge =
        std::make_shared<http::ByteBudget::Charge>(state.world_body_bytes->charge(text.size()));
    // Owned as mutable so the deleter can hand the buffer back; replies see it as const.
    std::shared_ptr<std::string> owned(
        new std::string(std::move(text)),
        [buffers = state.world_body_buffers, charge = std::move(charge)](std::string* body) {
            buffers->give(std::move(*body));
            delete body;
            charge->release();
        });
    return owned;
}

Response world_reply(std::shared_ptr<const std::string> body) {
    Response reply(status::ok, 11);
    reply.set(boost::beast::http::field::content_type, "application/octet-stream");
    reply.body() = http::ReplyBytes(std::move(body));
    return reply;
}

}  // namespace

// A body already built from the world as it stands is shared; only when there is none does the
// request wait its turn among the builders and for room among the bodies alive, and then it looks
// again, since the one before it may have built the same window.
asio::awaitable<Response> get_world(std::shared_ptr<AppState> state, GetWorld request) {
    const std::int32_t x = request.position.x;
    const std::int32_t y = request.position.y;
    {
        auto world = co_await state->world.lock_shared();
        if (auto body = state->world_bodies.find(*world, x, y)) {
            Response reply = world_reply(std::move(body));
            world.unlock();
            state.reset();
            co_return reply;
        }
    }
    BuildGate::Pass pass = co_await state->world_builders.for_window(x, y).enter();
    if (!state->world_body_bytes->has_room()) {
        // Kept bodies must not hold the room a new one needs.
        state->world_bodies.forget_all();
        co_await state->world_body_bytes->wait_for_room();
    }
    auto world = co_await state->world.lock_shared();
    auto body = state->world_bodies.find(*world, x, y);
    if (!body) {
        body = keep_body(
            world_body(*world, request.position, state->world_body_buffers->take()), *state);
        state->world_bodies.keep(*world, x, y, body);
    }
    // The reply is complete before the read guard goes; only sending it comes after.
    Response reply = world_reply(std::move(body));
    world.unlock();
    pass.leave();
    state.reset();
    co_return reply;
}

asio::awaitable<Response> post_block(std::shared_ptr<AppState> state, PostBlock request) {
    auto world = co_await state->world.lock();
    schedule_block(*world, request.block, request.position);
    Response reply(status::ok, 11);
    world.unlock();
    state.reset();
    co_return reply;
}

asio::awaitable<Response> get_updates(std::shared_ptr<AppState> state, GetUpdates request) {
    auto world = co_await state->world.lock_shared();
    std::string body = updates_json(*world, request.tick);
    world.unlock();
    state.reset();
    co_return make_reply(status::ok, std::move(body), http::kTextContentType);
}

namespace {

template <class Record>
std::variant<Record, http::JsonReadError> decode_body(std::string_view body) {
    ReadResult<Record> result = Record::deserialize(body);
    if (!result) return http::JsonReadError{result.error().text()};
    return std::move(result).value();
}

const std::shared_ptr<AppState>& shared_state(const http::App& app) {
    return app.data<std::shared_ptr<AppState>>();
}

}  // namespace

http::AppFactory app_factory(std::shared_ptr<AppState> state) {
    return [state = std::move(state)](http::App& app) {
        app.app_data(state);
        app.route(
            http::plain_route("/", Method::get, "index", [](const http::App&) { return index(); }));
        app.route(
            http::json_route<GetWorld>("/world", Method::get, "get_world", &decode_body<GetWorld>,
                                       [](const http::App& app, GetWorld request) {
                                           return get_world(shared_state(app), std::move(request));
                                       }));
        app.route(http::json_route<PostBlock>(
            "/block", Method::post, "post_block", &decode_body<PostBlock>,
            [](const http::App& app, PostBlock request) {
                return post_block(shared_state(app), std::move(request));
            }));
        app.route(http::json_route<GetUpdates>(
            "/updates", Method::get, "get_updates", &decode_body<GetUpdates>,
            [](const http::App& app, GetUpdates request) {
                return get_updates(shared_state(app), std::move(request));
            }));
    };
}

}  // namespace trelvik
