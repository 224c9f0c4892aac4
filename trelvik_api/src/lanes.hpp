// Builders of reply bodies: lanes of one place each, a key (a "/world" window, an asked tick of
// "/updates") always in the same lane. So at most as many bodies are built at once as there are
// lanes, and a second request for a key being built waits for that build and then finds the body
// done instead of building it again. A lane is a budget of one unit, waited for as any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/byte_budget.hpp"

namespace trelvik {

class Lanes {
  public:
    explicit Lanes(std::size_t count);

    http::ByteBudget& for_key(std::uint64_t key);
    http::ByteBudget& for_window(std::int32_t x, std::int32_t y);
    std::size_t count() const { return lanes_.size(); }

  private:
    std::vector<std::shared_ptr<http::ByteBudget>> lanes_;
};

}  // namespace trelvik
