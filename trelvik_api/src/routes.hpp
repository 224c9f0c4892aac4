// The four routes of the world server and the per-worker set-up that registers them.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app_state.hpp"
#include "http/app.hpp"
#include "http/request_waits.hpp"
#include "wire/requests.hpp"

namespace trelvik {

boost::asio::awaitable<http::Response> index();
// `waits` is how the request waits for a lane and for room: each wait has the room deadline.
boost::asio::awaitable<http::Response> get_world(std::shared_ptr<AppState> state, GetWorld request,
                                                 http::RequestWaits waits = {});
boost::asio::awaitable<http::Response> post_block(std::shared_ptr<AppState> state,
                                                  PostBlock request);
boost::asio::awaitable<http::Response> get_updates(std::shared_ptr<AppState> state,
                                                   GetUpdates request,
                                                   http::RequestWaits waits = {});

// Each worker's application: a clone of the handle as application data, then the routes
// index, get_world, post_block and get_updates in this order.
http::AppFactory app_factory(std::shared_ptr<AppState> state);

}  // namespace trelvik
