#include "build_gate.hpp"

#include <algorithm>

#include <absl/hash/hash.h>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelvik {

// Every waiter is a coroutine and completes on its own executor; the channel's executor is never
// used to run anything.
BuildGate::BuildGate(std::size_t slots) : slots_(boost::asio::system_executor(), slots) {}

boost::asio::awaitable<BuildGate::Pass> BuildGate::enter() {
    co_await slots_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_return Pass(&slots_);
}

WindowGates::WindowGates(std::size_t lanes) {
    for (std::size_t i = 0; i < std::max<std::size_t>(lanes, 1); ++i)
        gates_.push_back(std::make_unique<BuildGate>(1));
}

BuildGate& WindowGates::for_key(std::uint64_t key) {
    return *gates_[absl::HashOf(key) % gates_.size()];
}

BuildGate& WindowGates::for_window(std::int32_t x, std::int32_t y) {
    return for_key((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                   static_cast<std::uint32_t>(y));
}

}  // namespace trelvik
