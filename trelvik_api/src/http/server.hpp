// The HTTP server: an acceptor on the caller's event loop hands connections round-robin to worker
// threads, each running its own io_context and its own application built by the factory.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "http/app.hpp"
#include "http/byte_budget.hpp"
#include "http/connection.hpp"
#include "http/connection_limit.hpp"
#include "http/give_way.hpp"
#include "http/limits.hpp"

namespace trelvik::http {

struct ServerOptions {
    ServerLimits limits;
    bool stop_on_signals;  // SIGINT and SIGTERM stop the server
    // The budget of limits.reply_bytes that the routes charge their bodies to (null: replies are
    // not counted). A body shared by replies is charged by the route that made it; the
    // connections charge the others.
    std::shared_ptr<ByteBudget> reply_bytes;
};

class Server {
  public:
    // `io` is the loop that runs the acceptor; it must be single-threaded.
    Server(boost::asio::io_context& io, AppFactory factory, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens, binds and listens; the error of the first step that fails.
    boost::system::error_code bind(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Starts the workers and serves until stopped (by stop() or a signal), then ends the workers
    // without waiting for requests in progress: they are cancelled and their connections closed.
    boost::asio::awaitable<void> run();

    // Asks a running (or about to run) server to stop; callable from any thread.
    void stop();

  private:
    struct Worker;

    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> stop_requested();
    void start_workers();
    void stop_workers();

    boost::asio::io_context& io_;
    AppFactory factory_;
    ServerOptions options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer stop_timer_;
    // Taken from construction on, before the port opens: a client that sees the port may stop the
    // server at once, and a signal caught before run() waits for it is kept until then.
    boost::asio::signal_set signals_;
    bool stopping_ = false;
    ConnectionLimit limit_;
    std::shared_ptr<ByteBudget> upload_bytes_;
    std::shared_ptr<ByteBudget> large_body_turns_;
    std::shared_ptr<GiveWay> give_way_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace trelvik::http
