// The world server in this process on a loopback port: the start area of a fresh world, its
// tick task and its routes, on a loop thread of its own. Stopping it and starting another on the
// same port stands for a server restarted under the client.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_state.hpp"
#include "http/server.hpp"
#include "program.hpp"
#include "routes.hpp"
#include "tick_task.hpp"

namespace trelvik::client::testing {

class WorldServer {
  public:
    explicit WorldServer(std::uint16_t port = 0) {
        // The program's limits, on two workers.
        ServerParts parts = create_server_parts();
        state_ = parts.state;
        parts.options.limits.workers = 2;
        parts.options.stop_on_signals = false;
        boost::asio::co_spawn(io_, world_tick_task(state_, tick_work_), boost::asio::detached);
        server_ = std::make_unique<http::Server>(io_, app_factory(state_), parts.options);
        const auto error = server_->bind({boost::asio::ip::make_address("127.0.0.1"), port});
        if (error) throw std::runtime_error("bind: " + error.message());
        port_ = server_->local_endpoint().port();
        boost::asio::co_spawn(io_, server_->run(), [this](std::exception_ptr) { io_.stop(); });
        thread_ = std::thread([this] { io_.run(); });
    }

    ~WorldServer() { stop(); }
    WorldServer(const WorldServer&) = delete;
    WorldServer& operator=(const WorldServer&) = delete;

    // Closes the port and every connection; the world is gone with the loop.
    void stop() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::string base_address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    boost::asio::io_context io_{1};
    // Gone after the loop's thread and before the loop, as its steps' ends are posted there.
    TickWork tick_work_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<http::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace trelvik::client::testing
