// How a request waits for what it needs (room in a budget, a turn, a lane), from its connection
// into its route. Every wait has the room deadline, and while it waits the connection may be
// closed at the connection cap: a request cut there, or whose wait ran out, is closed without a
// reply, since a client resends after a broken connection but stops for good on an error page.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>

#include "http/byte_budget.hpp"
#include "http/connection_limit.hpp"

namespace trelvik::http {

// A wait that outlasted the room deadline; the connection closes without a reply.
struct NoRoom : std::runtime_error {
    NoRoom() : std::runtime_error("no room within the deadline") {}
};

// A request body this large is parsed, and quoted in an error reply, only on a turn, and its
// quoted reply finds its room before it is written. Smaller ones cost too little to wait for.
inline constexpr std::size_t kLargeBody = 4096;
// The most an error reply quoting a body can take: an invisible character is written out as its
// code, six bytes for one.
constexpr std::size_t quoted_reply_bound(std::size_t body) {
    return 6 * body + 1024;
}

class RequestWaits {
  public:
    // Parts may be absent (a request handled in memory): their waits then end at once.
    RequestWaits(ConnectionLimit::Member* member, std::chrono::milliseconds room,
                 ByteBudget* turns, ByteBudget* reply_bytes)
        : member_(member), room_(room), turns_(turns), reply_bytes_(reply_bytes) {}
    // Waits without a deadline, and nothing counts but what the caller names: a request
    // handled in memory.
    RequestWaits() = default;

    // Waits its turn for `amount` of `budget`; throws NoRoom once the deadline has passed.
    boost::asio::awaitable<ByteBudget::Charge> reserve(ByteBudget& budget,
                                                       std::size_t amount) const;

    // A turn for work that holds a thread with a body of `body_bytes`; empty for a small body.
    boost::asio::awaitable<ByteBudget::Charge> turn_for(std::size_t body_bytes) const;

    // Room for an error reply that quotes a body of `body_bytes`, before it is written; empty for
    // a small body, or when replies are not counted.
    boost::asio::awaitable<ByteBudget::Charge> quote_room_for(std::size_t body_bytes) const;

  private:
    ConnectionLimit::Member* member_ = nullptr;
    std::chrono::milliseconds room_ = std::chrono::milliseconds::max();
    ByteBudget* turns_ = nullptr;
    ByteBudget* reply_bytes_ = nullptr;
};

}  // namespace trelvik::http
