#include "build_gate.hpp"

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

}  // namespace trelvik
