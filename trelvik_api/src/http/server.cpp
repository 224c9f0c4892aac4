#include "http/server.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <list>
#include <new>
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
#include "platform/accept_failure.hpp"
#include "platform/listen_address.hpp"
#include "platform/out_of_memory.hpp"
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
    } catch (const std::bad_alloc&) {
        platform::end_out_of_memory();
    } catch (const std::exception& failure) {
        spdlog::debug("connection ended: {}", failure.what());
    }
}

// Waits until a connection just accepted can be counted without passing the cap. At the cap the
// connection idle longest is asked to close, or with none idle the slowest reply below the floor,
// and its place is taken once it has gone; with neither, the new one waits here, as the ones
// behind it wait in the listen queue. Counting it only then keeps the count at or under the cap,
// since only the acceptor adds to it. False when the server stops meanwhile.
asio::awaitable<bool> wait_for_place(ConnectionLimit& limit, GiveWay& give_way,
                                     const tcp::acceptor& acceptor, asio::steady_timer& pause) {
    constexpr auto kLookAgain = std::chrono::milliseconds(1);
    constexpr auto kNoneToClose = std::chrono::milliseconds(10);
    // An idle connection asked to close may have taken up a request meanwhile and stay.
    constexpr auto kClosePatience = std::chrono::milliseconds(100);
    bool asked = false;
    auto asked_at = std::chrono::steady_clock::now();
    while (limit.at_cap()) {
        const auto now = std::chrono::steady_clock::now();
        if (!asked || now - asked_at > kClosePatience) {
            asked = limit.close_longest_idle() || give_way.free_place();
            asked_at = now;
        }
        pause.expires_after(asked ? kLookAgain : kNoneToClose);
        auto [ec] = co_await pause.async_wait(kTuple);
        if (ec || !acceptor.is_open()) co_return false;
    }
    co_return true;
}

// Runs a worker's loop until it is stopped. A failure that a handler lets out ends only the
// connection it was serving: the handler goes as the failure passes, and with it the last hold
// on that connection's coroutine, which the loop then unwinds, closing its socket.
void run_worker(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::bad_alloc&) {
            platform::end_out_of_memory();
        } catch (const std::exception& failure) {
            spdlog::error("connection failed: {}", failure.what());
        } catch (...) {
            spdlog::error("connection failed");
        }
    }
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
    ConnectionShare share;        // all but the member, which each connection has its own of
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
      limit_(options.limits.max_connections),
      upload_bytes_(std::make_shared<ByteBudget>(options.limits.upload_bytes)),
      large_body_turns_(std::make_shared<ByteBudget>(options.limits.turns)),
      give_way_(std::make_shared<GiveWay>(io.get_executor(), options.reply_bytes,
                                          options.limits.slow_replies)) {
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
    // The workers' loops are freed only once the stop is told: under Wine, freeing one after its
    // thread has ended at times ends the whole process there and then, with status 0.
    workers_.clear();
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
    // Failures of single connections cost nothing; only an acceptor that fails without end is
    // slowed down, so that it does not spin a core.
    constexpr auto kFailingForGood = std::chrono::seconds(1);
    std::size_t next = 0;
    asio::steady_timer pause(io_);
    auto backoff = kFirstPause;
    std::size_t failures = 0;
    auto failing_since = std::chrono::steady_clock::now();
    try {
        while (acceptor_.is_open()) {
            Worker& worker = *workers_[next];
            auto [ec, socket] = co_await acceptor_.async_accept(worker.io, kTuple);
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
            if (ec) {
                // One line for the whole run of failures.
                if (failures++ == 0) {
                    spdlog::debug("accept failing: {}", ec.message());
                    failing_since = std::chrono::steady_clock::now();
                }
                if (platform::accept_lacks_resources(ec)) {
                    // Pauses that grow while the shortage lasts, and a place given back.
                    limit_.close_longest_idle();
                    pause.expires_after(backoff);
                    backoff = std::min(backoff * 2, kLongestPause);
                } else if (std::chrono::steady_clock::now() - failing_since > kFailingForGood) {
                    pause.expires_after(kFirstPause);
                } else {
                    continue;
                }
                if (auto [aborted] = co_await pause.async_wait(kTuple); aborted) co_return;
                continue;
            }
            if (failures != 0) {
                spdlog::debug("accepting again after {} failed attempts", failures);
                failures = 0;
                backoff = kFirstPause;
            }
            if (!co_await wait_for_place(limit_, *give_way_, acceptor_, pause)) co_return;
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
    const std::size_t count = std::max<std::size_t>(1, options_.limits.workers);
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        factory_(worker->app);
        worker->limit = &limit_;
        worker->share.upload_bytes = upload_bytes_.get();
        worker->share.reply_bytes = options_.reply_bytes.get();
        worker->share.large_body_turns = large_body_turns_.get();
        worker->share.timeouts = options_.limits.timeouts;
        worker->share.give_way = give_way_.get();
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        worker->thread = std::thread([&io = worker->io] { run_worker(io); });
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
}

}  // namespace trelvik::http
