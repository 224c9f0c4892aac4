// Serving the requests of one HTTP/1.1 connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/app.hpp"

namespace trelvik::http {

// Reads requests one after another (keep-alive, Content-Length or chunked bodies) and answers
// each through the worker's application, until the peer closes, a request or reply ends the
// connection, or the coroutine is cancelled.
boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream& stream, const App& app);

}  // namespace trelvik::http
