#include "routes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/request_handling.hpp"
#include "world/world.hpp"
#include "world/world_json.hpp"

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

// The body counts against the reply budget, with all its room, for as long as anything holds it;
// a "/world" body's buffer then goes back for a later build.
std::shared_ptr<const std::string> keep_body(std::string text, const AppState& state,
                                             std::shared_ptr<WorldBodyBuffers> buffers) {
    auto charge =
        std::make_shared<http::ByteBudget::Charge>(state.reply_bytes->charge(text.capacity()));
    // Owned as mutable so the deleter can hand the buffer back; replies see it as const. The
    // budget is held for as long as its charge.
    std::shared_ptr<std::string> owned(new std::string(std::move(text)),
                                       [buffers = std::move(buffers),
                                        charge = std::move(charge)](std::string* body) {
                                           if (buffers) buffers->give(std::move(*body));
                                           delete body;
                                           charge->release();
                                       });
    return owned;
}

Response shared_reply(std::shared_ptr<const std::string> body, std::string_view content_type) {
    Response reply(status::ok, 11);
    reply.set(boost::beast::http::field::content_type, content_type);
    reply.body() = http::ReplyBytes(std::move(body));
    return reply;
}

Response world_reply(std::shared_ptr<const std::string> body) {
    return shared_reply(std::move(body), "application/octet-stream");
}

Response updates_reply(std::shared_ptr<const std::string> body) {
    return shared_reply(std::move(body), http::kTextContentType);
}

// Kept bodies and buffers must not hold the room a new body needs: when the budget is short
// they go first, and only then does the builder wait for replies in flight to finish.
asio::awaitable<void> make_room(AppState& state) {
    if (state.reply_bytes->has_room()) co_return;
    state.world_bodies.forget_all();
    state.updates_bodies.forget_all();
    state.world_body_buffers->forget_all();
    state.window_copies->forget_all();
    co_await state.reply_bytes->wait_for_room();
}

// As for "/updates", only the window's columns are copied under the read lock and the text is
// written after it is gone, so a tick never waits for a large body. The copy is made a few rows
// at a time, each under a lock of its own, so a tick waits for those rows at most; and into the
// room of an earlier copy, so that the lock is not held while the allocator finds room. It is
// charged while it lives. Runs on a builder thread.
asio::awaitable<std::shared_ptr<const std::string>> build_world_body(AppState& state,
                                                                     Position position) {
    WindowCopy copy = state.window_copies->take();
    WindowCopier copier(position, copy, kWindowRowsPerStep);
    for (bool first = true, whole = false; !whole; first = false) {
        auto world = co_await state.world.lock_shared();
        // Another request may have built the same body meanwhile.
        if (first) {
            if (auto body = state.world_bodies.find(*world, position.x, position.y)) {
                world.unlock();
                state.window_copies->give(std::move(copy));
                co_return body;
            }
            state.world_bodies.forget_outdated(*world);
        }
        whole = copier.step(*world);
    }
    http::ByteBudget::Charge copied = state.reply_bytes->charge(copy.held_bytes());
    auto body = keep_body(world_body(copy, state.world_body_buffers->take()), state,
                          state.world_body_buffers);
    state.world_bodies.keep(copy.built_at, position.x, position.y, body);
    copied.release();
    state.window_copies->give(std::move(copy));
    co_return body;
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
    co_await make_room(*state);
    // A strand of its own: the build's waits honour cancellation one handler at a time.
    auto body = co_await asio::co_spawn(asio::make_strand(state->body_builders),
                                        build_world_body(*state, request.position),
                                        asio::use_awaitable);
    pass.leave();
    state.reset();
    co_return world_reply(std::move(body));
}

asio::awaitable<Response> post_block(std::shared_ptr<AppState> state, PostBlock request) {
    auto world = co_await state->world.lock();
    schedule_block(*world, request.block, request.position);
    Response reply(status::ok, 11);
    world.unlock();
    state.reset();
    co_return reply;
}

namespace {

// Asked ticks the history no longer reaches, or does not reach yet, all give the same body;
// giving each of the two groups one lane, whatever the counter, lets their requests wait for one
// build instead of making several.
std::uint64_t lane_key(std::uint64_t since, std::uint64_t now) {
    constexpr std::uint64_t kHistoryReach = 101;
    if (since >= now) return std::numeric_limits<std::uint64_t>::max();
    if (now - since >= kHistoryReach) return 0;
    return since;
}

// Under the read lock only the history's batches that hold the records are taken, shared: a
// pointer a tick, however many effects their blocks carry. The text is written after the lock is
// gone, so a tick waiting for the write lock never waits for a large body. What the batches hold
// and the most the text can take are charged before the text exists. Runs on a builder thread.
asio::awaitable<std::shared_ptr<const std::string>> build_updates_body(AppState& state,
                                                                       std::uint64_t since) {
    UpdatesSince found;
    http::ByteBudget::Charge building;
    {
        BuildGate::Pass room = co_await state.updates_room.enter();
        co_await make_room(state);
        auto world = co_await state.world.lock_shared();
        // Another lane may have built the same body meanwhile.
        if (auto body = state.updates_bodies.find(world->tick, since)) co_return body;
        found = updates_since(*world, since);
        world.unlock();
        building = state.reply_bytes->charge(updates_held_bytes(found.batches) +
                                             updates_body_size_bound(found.batches));
    }
    auto body = keep_body(updates_body(found.tick, std::move(found.batches)), state, nullptr);
    building.release();
    state.updates_bodies.keep(state.world.tick(), found.tick, found.first_since, found.last_since,
                              body);
    co_return body;
}

}  // namespace

// A body built from the world as it stands, or as it stood when the request came, is shared and
// found without the lock. Otherwise the request waits for its lane, where the one before it may
// have built the body it needs, and builds it if not.
asio::awaitable<Response> get_updates(std::shared_ptr<AppState> state, GetUpdates request) {
    const std::uint64_t since = request.tick;
    const std::uint64_t asked_at = state->world.tick();
    auto body = state->updates_bodies.find(asked_at, since);
    if (!body) {
        BuildGate::Pass pass =
            co_await state->updates_builders.for_key(lane_key(since, asked_at)).enter();
        body = state->updates_bodies.find(asked_at, since);
        if (!body) {
            // A strand of its own: the build's waits honour cancellation one handler at a time.
            body = co_await asio::co_spawn(asio::make_strand(state->body_builders),
                                           build_updates_body(*state, since), asio::use_awaitable);
        }
    }
    state.reset();
    co_return updates_reply(std::move(body));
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
