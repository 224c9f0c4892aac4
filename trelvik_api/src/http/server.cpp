#include "http/server.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <list>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/connection.hpp"
#include "platform/listen_address.hpp"
#include "platform/stop_signals.hpp"

namespace trelvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

void log_session_end(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        if (failure.code() != asio::error::operation_aborted) {
            spdlog::debug("connection ended: {}", failure.what());
        }
    } catch (const std::exception& failure) {
        spdlog::debug("connection ended: {}", failure.what());
    }
}

bool out_of_descriptors(const error_code& ec) {
    return ec == asio::error::no_descriptors ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

struct Server::Worker {
    struct Session {
        beast::tcp_stream* stream = nullptr;
        asio::cancellation_signal cancel;
    };

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    App app;
    ConnectionLimit* limit = nullptr;
    ConnectionShare share;  // all but the member, which each connection has its own of
    std::optional<SlowReplies> slow_replies;
    std::list<Session> sessions;  // touched only on this worker's thread
    std::thread thread;

    // Runs on the worker's thread.
    void start_session(tcp::socket socket) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = sessions.emplace(sessions.end());
        asio::co_spawn(
            io,
            [this, session, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
                beast::tcp_stream stream(std::move(socket));
                session->stream = &stream;
                struct Forget {
                    Session& session;
                    ~Forget() { session.stream = nullptr; }
                } forget{*session};
                // At the cap this connection may be closed while it waits for a request or for
                // room; the cancellation ends a wait that is not on the socket.
                ConnectionLimit::Member member(*limit, io.get_executor(), [&stream, session] {
                    stream.close();
                    session->cancel.emit(asio::cancellation_type::terminal);
                });
                ConnectionShare connection_share = share;
                connection_share.member = &member;
                co_await serve_connection(stream, app, connection_share);
            },
            asio::bind_cancellation_slot(session->cancel.slot(),
                                         [this, session](std::exception_ptr error) {
                                             sessions.erase(session);
                                             log_session_end(error);
                                         }));
    }

    // Runs on the worker's thread: requests in progress are abandoned, not awaited.
    void close_sessions() {
        for (Session& session : sessions) {
            session.cancel.emit(asio::cancellation_type::terminal);
            if (session.stream) session.stream->close();
        }
    }
};

Server::Server(asio::io_context& io, AppFactory factory, ServerOptions options)
    : io_(io),
      factory_(std::move(factory)),
      options_(options),
      acceptor_(io),
      stop_timer_(io, std::chrono::steady_clock::time_point::max()),
      signals_(io),
      limit_(options.max_connections),
      upload_bytes_(std::make_shared<ByteBudget>(options.upload_bytes)) {
    if (options_.stop_on_signals) platform::add_stop_signals(signals_);
}

Server::~Server() {
    stop_workers();
}

error_code Server::bind(const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) platform::claim_listen_address(acceptor_, ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor_.close(ignored);
    }
    return ec;
}

tcp::endpoint Server::local_endpoint() const {
    error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

asio::awaitable<void> Server::run() {
    using namespace asio::experimental::awaitable_operators;
    start_workers();
    spdlog::info("HTTP server started with {} workers", workers_.size());
    spdlog::info("HTTP server listening on {}", describe(local_endpoint()));
    co_await (accept_loop() || stop_requested());
    stop_workers();
    spdlog::info("HTTP server stopped");
}

void Server::stop() {
    asio::post(io_, [this] {
        stopping_ = true;
        stop_timer_.cancel();
    });
}

asio::awaitable<void> Server::stop_requested() {
    using namespace asio::experimental::awaitable_operators;
    if (!stopping_) {
        if (options_.stop_on_signals) {
            co_await (signals_.async_wait(kTuple) || stop_timer_.async_wait(kTuple));
        } else {
            co_await stop_timer_.async_wait(kTuple);
        }
    }
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
}

asio::awaitable<void> Server::accept_loop() {
    constexpr auto kFirstPause = std::chrono::milliseconds(10);
    constexpr auto kLongestPause = std::chrono::milliseconds(500);
    std::size_t next = 0;
    asio::steady_timer pause(io_);
    auto backoff = kFirstPause;
    std::size_t failures = 0;
    try {
        while (acceptor_.is_open()) {
            // At the cap with no idle connection to give way, new ones wait in the listen queue
            // until a place comes free.
            if (limit_.at_cap() && !limit_.has_idle()) {
                pause.expires_after(kFirstPause);
                co_await pause.async_wait(kTuple);
                continue;
            }
            Worker& worker = *workers_[next];
            auto [ec, socket] = co_await acceptor_.async_accept(worker.io, kTuple);
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
            if (ec) {
                // Out of descriptors, or a connection reset while queued: one line for the
                // whole run of failures, and pauses that grow while they last.
                if (failures++ == 0) spdlog::debug("accept failing, backing off: {}", ec.message());
                if (out_of_descriptors(ec)) limit_.close_longest_idle();
                pause.expires_after(backoff);
                co_await pause.async_wait(kTuple);
                backoff = std::min(backoff * 2, kLongestPause);
                continue;
            }
            if (failures != 0) {
                spdlog::debug("accepting again after {} failed attempts", failures);
                failures = 0;
                backoff = kFirstPause;
            }
            // At the cap a new connection takes the place of the one idle longest.
            if (limit_.at_cap()) limit_.close_longest_idle();
            limit_.opened();
            next = (next + 1) % workers_.size();
            asio::post(worker.io, [&worker, socket = std::move(socket)]() mutable {
                worker.start_session(std::move(socket));
            });
        }
    } catch (const boost::system::system_error&) {
        // Cancelled while the server stops.
    }
}

void Server::start_workers() {
    const std::size_t count = options_.workers
                                  ? options_.workers
                                  : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        factory_(worker->app);
        worker->limit = &limit_;
        worker->share.upload_bytes = upload_bytes_.get();
        worker->share.reply_bytes = options_.reply_bytes.get();
        worker->share.timeouts = options_.timeouts;
        worker->slow_replies.emplace(worker->io.get_executor(), options_.reply_bytes,
                                     options_.slow_replies);
        worker->share.slow_replies = &*worker->slow_replies;
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        worker->thread = std::thread([&io = worker->io] { io.run(); });
    }
}

void Server::stop_workers() {
    for (auto& worker : workers_) {
        if (!worker->thread.joinable()) continue;
        asio::post(worker->io, [&worker = *worker] { worker.close_sessions(); });
        worker->work.reset();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    workers_.clear();
}

}  // namespace trelvik::http
