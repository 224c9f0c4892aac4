#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app_state.hpp"
#include "platform/file_limit.hpp"
#include "platform/memory_limit.hpp"
#include "platform/out_of_memory.hpp"
#include "platform/process_setup.hpp"
#include "routes.hpp"
#include "tick_task.hpp"

namespace trelvik {

namespace asio = boost::asio;

namespace {

constexpr unsigned short kPort = 8080;

// TRELVIK_LOG_STYLE: "always", "never", or "auto" (the default, also for any other value), which
// colours only when standard error is a terminal.
spdlog::color_mode log_style() {
    const char* style = std::getenv("TRELVIK_LOG_STYLE");
    if (style == nullptr) return spdlog::color_mode::automatic;
    if (std::string_view(style) == "always") return spdlog::color_mode::always;
    if (std::string_view(style) == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

// The level filter comes from SPDLOG_LEVEL, which the program sets to debug first, overriding
// the user's value; the colour style from TRELVIK_LOG_STYLE.
void start_logger() {
    platform::set_environment_variable("SPDLOG_LEVEL", "debug");
    spdlog::set_default_logger(spdlog::stderr_color_mt("trelvik_api", log_style()));
    spdlog::cfg::load_env_levels();
}

}  // namespace

ServerParts create_server_parts() {
    // Client traffic may hold no more than the process can spare of the memory it may use, and
    // every connection is an open file: as many as the system lets this process open, less room
    // for its own files.
    const http::ServerLimits limits = http::limits_for(
        http::Machine{platform::usable_memory_bytes(),
                      platform::connection_cap(platform::raise_file_limit()),
                      std::thread::hardware_concurrency()});
    std::shared_ptr<AppState> state = create_app_state(limits);
    // The HTTP layer's own replies that quote a request count with the routes' bodies.
    std::shared_ptr<http::ByteBudget> reply_bytes = state->reply_bytes;
    return ServerParts{std::move(state), http::ServerOptions{limits, true, std::move(reply_bytes)}};
}

asio::awaitable<boost::system::error_code> main(asio::io_context& io) {
    start_logger();
    auto [state, options] = create_server_parts();
    // The tick's heavy steps run beside this loop, which accepts the connections; declared before
    // the server, they are waited for once the server has stopped.
    TickWork tick_work;
    // Its first cycle comes only once this sequence waits on the running server, after the bind.
    start_world_tick_task(io.get_executor(), state, tick_work);
    http::Server server(io, app_factory(std::move(state)), options);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), kPort);
    if (const auto error = server.bind(endpoint)) co_return error;
    co_await server.run();
    co_return boost::system::error_code{};
}

SequenceEnd run_sequence(asio::io_context& io, asio::awaitable<boost::system::error_code> sequence) {
    SequenceEnd end;
    asio::co_spawn(
        io,
        [&end, sequence = std::move(sequence)]() mutable -> asio::awaitable<void> {
            try {
                end.result = co_await std::move(sequence);
            } catch (...) {
                end.failure = std::current_exception();
            }
            end.done = true;
        },
        asio::detached);
    // One handler at a time, so that nothing queued behind the sequence's end runs; stopping the
    // loop would not do, since a stopped loop on Windows still runs what was queued before.
    while (!end.done && io.run_one() != 0) {
    }
    return end;
}

int main_sync() {
    platform::end_process_on_out_of_memory();
    platform::ignore_broken_pipe();
    platform::return_large_blocks_to_system();
    platform::bound_allocator_reservations(platform::address_space_limit_bytes());
    asio::io_context io(1);
    const SequenceEnd end = run_sequence(io, main(io));
    if (end.failure) {
        try {
            std::rethrow_exception(end.failure);
        } catch (const std::bad_alloc&) {
            platform::end_out_of_memory();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        return 1;
    }
    if (end.result) {
        std::fprintf(stderr, "Error: cannot listen on 0.0.0.0:%u: %s\n", kPort,
                     end.result.message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace trelvik
