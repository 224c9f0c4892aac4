/*
 * Spreads keys by hash over a fixed set of one-unit budgets, so different keys can share a lane
 * and wait for each other.
 */
#include "lanes.hpp"

#include <algorithm>

#include <absl/hash/hash.h>

namespace trelvik {

Lanes::Lanes(std::size_t count) {
    // A count of 0 still makes one lane, since for_key() takes the hash modulo the number of
    // lanes.
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
        lanes_.push_back(std::make_shared<http::ByteBudget>(1));
}

http::ByteBudget& Lanes::for_key(std::uint64_t key) {
    return *lanes_[absl::HashOf(key) % lanes_.size()];
}

http::ByteBudget& Lanes::for_window(std::int32_t x, std::int32_t y) {
    // Going through uint32_t keeps a negative y from sign-extending over x: (1, -1) gives
    // 0x00000001FFFFFFFF.
    return for_key((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                   static_cast<std::uint32_t>(y));
}

}  // namespace trelvik
