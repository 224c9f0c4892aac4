#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app_state.hpp"
#include "http/server.hpp"
#include "platform/process_setup.hpp"
#include "routes.hpp"
#include "tick_task.hpp"

namespace trelvik {

namespace asio = boost::asio;

namespace {

constexpr unsigned short kPort = 8080;

// The level filter comes from SPDLOG_LEVEL, which the program sets to debug first, overriding
// the user's value; colours are used when standard error is a terminal.
void start_logger() {
    platform::set_environment_variable("SPDLOG_LEVEL", "debug");
    spdlog::set_default_logger(spdlog::stderr_color_mt("trelvik_api"));
    spdlog::cfg::load_env_levels();
}

}  // namespace

asio::awaitable<boost::system::error_code> main(asio::io_context& io) {
    start_logger();
    std::shared_ptr<AppState> state = create_app_state();
    // Shares this thread with the rest of start-up, so its first cycle comes only after the bind
    // below, once this sequence waits on the running server.
    asio::co_spawn(io, world_tick_task(state), asio::detached);
    http::Server server(io, app_factory(std::move(state)));
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), kPort);
    if (const auto error = server.bind(endpoint)) co_return error;
    co_await server.run();
    co_return boost::system::error_code{};
}

void tune_allocator() {
    platform::tune_allocator();
}

int main_sync() {
    tune_allocator();
    asio::io_context io(1);
    std::optional<boost::system::error_code> result;
    std::exception_ptr failure;
    asio::co_spawn(io, main(io), [&](std::exception_ptr error, boost::system::error_code outcome) {
        failure = error;
        result = outcome;
        io.stop();  // the tick task is abandoned with the loop
    });
    io.run();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        return 1;
    }
    if (result && *result) {
        std::fprintf(stderr, "Error: cannot listen on 0.0.0.0:%u: %s\n", kPort,
                     result->message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace trelvik
