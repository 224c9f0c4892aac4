// Admits a bounded number of tasks at once to a costly step; the others wait, asynchronously and
// in the order in which they came, and a waiting task honours cancellation of its coroutine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace trelvik {

class BuildGate {
    // A slot taken is a message in the channel's buffer; a full buffer makes the next sender wait.
    using Slots = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  public:
    // Leaves the gate when it goes.
    class Pass {
      public:
        Pass() = default;
        explicit Pass(Slots* slots) : slots_(slots) {}
        Pass(Pass&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                leave();
                slots_ = std::exchange(other.slots_, nullptr);
            }
            return *this;
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { leave(); }

        void leave() {
            if (Slots* slots = std::exchange(slots_, nullptr)) {
                slots->try_receive([](boost::system::error_code) {});
            }
        }

      private:
        Slots* slots_ = nullptr;
    };

    explicit BuildGate(std::size_t slots);
    BuildGate(const BuildGate&) = delete;
    BuildGate& operator=(const BuildGate&) = delete;

    boost::asio::awaitable<Pass> enter();

  private:
    Slots slots_;
};

// Builders of reply bodies: one gate of one place per lane, a key (a "/world" window, an asked
// tick of "/updates") always in the same lane. So at most `lanes` bodies are built at once, and a
// second request for a key being built waits for that build and then finds the body done instead
// of building it again.
class WindowGates {
  public:
    explicit WindowGates(std::size_t lanes);

    BuildGate& for_key(std::uint64_t key);
    BuildGate& for_window(std::int32_t x, std::int32_t y);
    std::size_t lanes() const { return gates_.size(); }

  private:
    std::vector<std::unique_ptr<BuildGate>> gates_;
};

}  // namespace trelvik
