// Serving the requests of one HTTP/1.1 connection.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/app.hpp"
#include "http/byte_budget.hpp"
#include "http/connection_limit.hpp"
#include "http/give_way.hpp"
#include "http/limits.hpp"

namespace trelvik::http {

// What a connection shares with the other connections of its server; each part may be absent.
struct ConnectionShare {
    ConnectionLimit::Member* member =
        nullptr;                         // told whenever the connection could close at no loss
    ByteBudget* upload_bytes = nullptr;  // compressed request bodies being decoded
    ByteBudget* reply_bytes = nullptr;   // reply bodies alive
    GiveWay* give_way = nullptr;         // the server's replies on their way out
    // Turns, one unit each, for parsing a large request body, which holds a thread.
    ByteBudget* large_body_turns = nullptr;
    ConnectionTimeouts timeouts;
};

// Reads requests one after another (keep-alive, Content-Length or chunked bodies) and answers
// each through the worker's application, until the peer closes, a request or reply ends the
// connection, or the coroutine is cancelled.
boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream& stream, const App& app,
                                              ConnectionShare share);

}  // namespace trelvik::http
