#include "http/byte_budget.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace trelvik::http {

namespace asio = boost::asio;

// One task in the queue. `granted` changes under the budget's mutex. `timer` lives in the waiting
// coroutine; the wake and the coroutine's leaving touch the pointer under `timer_mutex`, so a
// wake that comes late finds it gone rather than freed.
struct ByteBudget::Waiter {
    asio::any_io_executor executor;
    std::size_t bytes = 0;
    bool granted = false;
    std::mutex timer_mutex;
    asio::steady_timer* timer = nullptr;

    void wake() {
        std::lock_guard lock(timer_mutex);
        if (timer) timer->cancel();
    }
    void forget_timer() {
        std::lock_guard lock(timer_mutex);
        timer = nullptr;
    }
};

void ByteBudget::give_back(std::size_t bytes) {
    used_ -= bytes;
    // A waiter counts itself before it looks at used_, and we look at waiting_ after changing
    // used_, so one of the two sees the other.
    if (waiting_.load() == 0) return;
    std::lock_guard lock(mutex_);
    serve_queue();
}

void ByteBudget::serve_queue() {
    while (!queue_.empty() && used_.load() < limit_) {
        std::shared_ptr<Waiter> waiter = std::move(queue_.front());
        queue_.pop_front();
        --waiting_;
        used_ += waiter->bytes;
        waiter->granted = true;
        // The waiter sleeps on its timer until the deadline; ending that sleep early is its wake.
        asio::post(waiter->executor, [waiter] { waiter->wake(); });
    }
}

asio::awaitable<ByteBudget::Charge> ByteBudget::reserve(std::size_t bytes,
                                                        Clock::time_point deadline) {
    // A waiter whose coroutine is destroyed unresumed, with its loop, still leaves a budget.
    const std::shared_ptr<ByteBudget> self = shared_from_this();
    auto waiter = std::make_shared<Waiter>();
    waiter->executor = co_await asio::this_coro::executor;
    waiter->bytes = bytes;
    asio::steady_timer timer(waiter->executor, deadline);
    waiter->timer = &timer;

    // However the wait ends, even by the coroutine being destroyed unresumed, the waiter leaves
    // the queue, and bytes granted that nobody took go back.
    struct Leave {
        ByteBudget& budget;
        Waiter& waiter;
        bool settled = false;
        ~Leave() {
            waiter.forget_timer();
            if (settled) return;
            bool granted = false;
            {
                std::lock_guard lock(budget.mutex_);
                granted = waiter.granted;
                if (!granted) budget.leave_queue(waiter);
            }
            if (granted) budget.give_back(waiter.bytes);
        }
    } leave{*this, *waiter};

    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(waiter);
        ++waiting_;
        serve_queue();
        granted = waiter->granted;
        if (!granted) ++waits_;
    }
    boost::system::error_code ended;
    if (!granted) {
        std::tie(ended) = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(mutex_);
        granted = waiter->granted;
        if (!granted) leave_queue(*waiter);
    }
    leave.settled = true;
    if (granted) co_return Charge(shared_from_this(), bytes);
    // The timer ran to the deadline, or was cancelled with the coroutine.
    if (ended == asio::error::operation_aborted) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return Charge{};
}

void ByteBudget::leave_queue(Waiter& waiter) {
    auto it = std::find_if(
        queue_.begin(), queue_.end(),
        [&](const std::shared_ptr<Waiter>& queued) { return queued.get() == &waiter; });
    if (it == queue_.end()) return;
    queue_.erase(it);
    --waiting_;
}


}  // namespace trelvik::http
