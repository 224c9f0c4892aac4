#include "http/byte_budget.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelvik::http {

boost::asio::awaitable<void> ByteBudget::wait_for_room() {
    if (has_room()) co_return;
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    while (!has_room()) {
        pause.expires_after(std::chrono::milliseconds(2));
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace trelvik::http
