/*
 * Turns a request's waits into reservations on a ByteBudget: turn_for and quote_room_for return an
 * empty charge at once when their budget is absent or the body is under 4096 bytes, and otherwise
 * go through reserve.
 */
#include "http/request_waits.hpp"

namespace trelvik::http {

boost::asio::awaitable<ByteBudget::Charge> RequestWaits::reserve(ByteBudget& budget,
                                                                 std::size_t amount) const {
    // Nothing is lost if the connection goes while it waits here, so it may be chosen at the cap.
    if (member_) member_->waiting();
    // The maximum is handled apart because adding it to the current time would overflow.
    const auto deadline = room_ == std::chrono::milliseconds::max()
                              ? ByteBudget::Clock::time_point::max()
                              : ByteBudget::Clock::now() + room_;
    ByteBudget::Charge charge = co_await budget.reserve(amount, deadline);
    if (member_) member_->busy();
    if (!charge) throw NoRoom();
    co_return charge;
}

boost::asio::awaitable<ByteBudget::Charge> RequestWaits::turn_for(std::size_t body_bytes) const {
    if (!turns_ || body_bytes < kLargeBody) co_return ByteBudget::Charge{};
    co_return co_await reserve(*turns_, 1);
}

boost::asio::awaitable<ByteBudget::Charge> RequestWaits::quote_room_for(
    std::size_t body_bytes) const {
    if (!reply_bytes_ || body_bytes < kLargeBody) co_return ByteBudget::Charge{};
    // A body of 4096 bytes asks for 6 * 4096 + 1024 = 25600.
    co_return co_await reserve(*reply_bytes_, quoted_reply_bound(body_bytes));
}

}  // namespace trelvik::http
