#include "routes.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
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
// a "/world" body's buffer then goes back for a later build. Its charge is taken out of the one
// its build holds, so that no room is given back, and handed to a waiter, in between.
std::shared_ptr<const std::string> keep_body(std::string text, http::ByteBudget::Charge& building,
                                             std::shared_ptr<WorldBodyBuffers> buffers) {
    auto charge = std::make_shared<http::ByteBudget::Charge>(building.split(text.capacity()));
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
// they go.
void forget_kept_if_short(AppState& state, std::size_t bytes) {
    if (state.reply_bytes->used() + bytes <= state.reply_bytes->limit()) return;
    state.world_bodies.forget_all();
    state.updates_bodies.forget_all();
    state.world_body_buffers->forget_all();
    state.window_copies->forget_all();
}

// Waits its turn for room for a build. Kept bodies go first; those kept by builds that end
// while this one waits go too, every so often, since nothing else may come to let them go.
asio::awaitable<http::ByteBudget::Charge> room_for(std::shared_ptr<AppState> state,
                                                   std::size_t bytes,
                                                   const http::RequestWaits& waits) {
    forget_kept_if_short(*state, bytes);
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    // Stops the forgetting however the wait ends; a stopped timer reads as never due again.
    struct StopForgetting {
        std::shared_ptr<asio::steady_timer> timer;
        ~StopForgetting() { timer->expires_at(asio::steady_timer::time_point::min()); }
    } stop{timer};
    asio::co_spawn(
        executor,
        [state, bytes, timer]() -> asio::awaitable<void> {
            constexpr auto kLookAgain = std::chrono::seconds(1);
            for (;;) {
                timer->expires_after(kLookAgain);
                auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
                if (ec || timer->expiry() == asio::steady_timer::time_point::min()) co_return;
                forget_kept_if_short(*state, bytes);
            }
        },
        asio::detached);
    co_return co_await waits.reserve(*state->reply_bytes, bytes);
}

// Bodies are built on the builders' threads, each build on a strand of its own: the read lock's
// waits resume it there one handler at a time.
template <class T>
asio::awaitable<T> on_builder(AppState& state, asio::awaitable<T> build) {
    co_return co_await asio::co_spawn(asio::make_strand(state.body_builders), std::move(build),
                                      asio::use_awaitable);
}

// The most bytes the "/world" body of a copy can take: every number at its longest, and every
// effect of every run counted.
std::size_t world_body_bound(const WindowCopy& copy) {
    constexpr std::size_t kInt32 = 11;
    constexpr std::size_t kColumn = sizeof(R"([,,{"line":[]}],)") - 1 + 2 * kInt32;
    constexpr std::size_t kRun = sizeof(R"({"item":,"start":},)") - 1 + kInt32;
    std::size_t bytes = 2 + copy.columns.size() * kColumn;
    for (const WindowCopy::Run& run : copy.runs) bytes += kRun + json_size_bound(run.item);
    return bytes;
}

// As for "/updates", only the window's columns are copied under the read lock and the text is
// written after it is gone, so a tick never waits for a large body. The copy is made a few rows
// at a time, each under a lock of its own, so a tick waits for those rows at most; and into the
// room of an earlier copy, so that the lock is not held while the allocator finds room. Once the
// copy exists, `building` becomes the copy plus the most its body can take, before the body is
// written. Runs on a builder thread.
asio::awaitable<std::shared_ptr<const std::string>> build_world_body(
    AppState& state, Position position, http::ByteBudget::Charge& building) {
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
    ++state.copies_made;
    const std::size_t held = copy.held_bytes() + world_body_bound(copy);
    building.resize(held);
    state.world_build_bytes.store(held);
    std::string text = world_body(copy, state.world_body_buffers->take());
    auto body = keep_body(std::move(text), building, state.world_body_buffers);
    building.resize(copy.held_bytes());
    state.world_bodies.keep(copy.built_at, position.x, position.y, body);
    state.window_copies->give(std::move(copy));
    co_return body;
}

}  // namespace

namespace {

// The body of the window as the world stands, when one was built and is still kept.
asio::awaitable<std::shared_ptr<const std::string>> kept_world_body(AppState& state,
                                                                    std::int32_t x,
                                                                    std::int32_t y) {
    auto world = co_await state.world.lock_shared();
    co_return state.world_bodies.find(*world, x, y);
}

}  // namespace

// A body already built from the world as it stands is shared. Otherwise the request waits for
// its window's lane, where the one before it may have built the same window, and only when that
// did not happen for room for what the build will hold, and builds.
asio::awaitable<Response> get_world(std::shared_ptr<AppState> state, GetWorld request,
                                    http::RequestWaits waits) {
    const std::int32_t x = request.position.x;
    const std::int32_t y = request.position.y;
    auto body = co_await kept_world_body(*state, x, y);
    if (!body) {
        http::ByteBudget::Charge lane =
            co_await waits.reserve(state->world_lanes.for_window(x, y), 1);
        body = co_await kept_world_body(*state, x, y);
        if (!body) {
            http::ByteBudget::Charge building =
                co_await room_for(state, state->world_build_bytes.load(), waits);
            body = co_await on_builder(*state,
                                       build_world_body(*state, request.position, building));
        }
    }
    state.reset();
    co_return world_reply(std::move(body));
}

asio::awaitable<Response> post_block(std::shared_ptr<AppState> state, PostBlock request) {
    auto world = co_await state->world.lock();
    // Moved in: a block may carry a list of effects megabytes long, and a tick waits meanwhile.
    schedule_block(*world, std::move(request.block), request.position);
    Response reply(status::ok, 11);
    world.unlock();
    state.reset();
    co_return reply;
}

namespace {

// A body this small is built by whoever asks, at once: a player's poll must not wait for the
// lanes or the room of other clients' large downloads, and making it costs less than the wait.
constexpr std::size_t kSmallUpdates = 64 * 1024;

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
// pointer a tick, however many effects their blocks carry, so a tick waiting for the write lock
// never waits for a large body.
asio::awaitable<UpdatesSince> take_updates(AppState& state, std::uint64_t since) {
    auto world = co_await state.world.lock_shared();
    co_return updates_since(*world, since);
}

// What building a body of these batches holds: the batches, theirs alone once the world lets
// them go, which it may do while the text is written, and the most the text can take.
std::size_t build_bytes(const UpdatesSince& found) {
    return updates_held_bytes(found.batches) + updates_body_size_bound(found.batches);
}

// The body of these batches, kept for sharing. Its charge comes out of `building`, which goes
// with the batches once the text is written.
std::shared_ptr<const std::string> keep_updates_body(AppState& state, UpdatesSince found,
                                                     http::ByteBudget::Charge building) {
    auto body = keep_body(updates_body(found.tick, std::move(found.batches)), building, nullptr);
    building.release();
    state.updates_bodies.keep(state.world.tick(), found.tick, found.first_since, found.last_since,
                              body);
    return body;
}

// Takes the batches again, since the ones first looked at were not held while waiting for the
// lane and the room, and writes their text. `building` becomes what they really take. Runs on
// a builder thread.
asio::awaitable<std::shared_ptr<const std::string>> build_updates_body(
    AppState& state, std::uint64_t since, http::ByteBudget::Charge& building) {
    UpdatesSince found = co_await take_updates(state, since);
    ++state.copies_made;
    // Another lane may have built the same body meanwhile.
    if (auto body = state.updates_bodies.find(found.tick, since)) co_return body;
    building.resize(build_bytes(found));
    co_return keep_updates_body(state, std::move(found), std::move(building));
}

}  // namespace

// A body built from the world as it stands, or as it stood when the request came, is shared and
// found without the lock. A small one is built at once. Otherwise the request waits for its lane,
// where the one before it may have built the body it needs, then for room for what the build
// will hold, and builds.
asio::awaitable<Response> get_updates(std::shared_ptr<AppState> state, GetUpdates request,
                                      http::RequestWaits waits) {
    const std::uint64_t since = request.tick;
    const std::uint64_t asked_at = state->world.tick();
    auto body = state->updates_bodies.find(asked_at, since);
    if (!body) {
        UpdatesSince found = co_await take_updates(*state, since);
        const std::size_t bytes = build_bytes(found);
        if (bytes <= kSmallUpdates) {
            body = keep_updates_body(*state, std::move(found), state->reply_bytes->charge(bytes));
        } else {
            // The batches are not held while waiting: the world may let them go meanwhile.
            found = UpdatesSince{};
            http::ByteBudget::Charge lane =
                co_await waits.reserve(state->updates_lanes.for_key(lane_key(since, asked_at)), 1);
            body = state->updates_bodies.find(asked_at, since);
            if (!body) {
                http::ByteBudget::Charge building = co_await room_for(state, bytes, waits);
                body = co_await on_builder(*state, build_updates_body(*state, since, building));
            }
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
                                       [](const http::App& app, GetWorld request,
                                          const http::RequestWaits& waits) {
                                           return get_world(shared_state(app), std::move(request),
                                                            waits);
                                       }));
        app.route(http::json_route<PostBlock>(
            "/block", Method::post, "post_block", &decode_body<PostBlock>,
            [](const http::App& app, PostBlock request, const http::RequestWaits&) {
                return post_block(shared_state(app), std::move(request));
            }));
        app.route(http::json_route<GetUpdates>(
            "/updates", Method::get, "get_updates", &decode_body<GetUpdates>,
            [](const http::App& app, GetUpdates request, const http::RequestWaits& waits) {
                return get_updates(shared_state(app), std::move(request), waits);
            }));
    };
}

}  // namespace trelvik
