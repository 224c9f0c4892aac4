// A ceiling on the bytes that one kind of buffer holds across all connections. A task that needs
// room waits, without holding its thread, until the bytes charged are below the limit; a charge
// may then take the total past the limit by its own size, so every charge gets through once the
// budget drains. Charges are released from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace trelvik::http {

class ByteBudget {
  public:
    // Returns its bytes to the budget when it goes.
    class Charge {
      public:
        Charge() = default;
        Charge(ByteBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        Charge(Charge&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Charge& operator=(Charge&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { release(); }

        void release() {
            if (ByteBudget* budget = std::exchange(budget_, nullptr)) budget->used_ -= bytes_;
        }

      private:
        ByteBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    bool has_room() const { return used_.load() < limit_; }
    std::size_t used() const { return used_.load(); }

    // Waits until there is room. Room comes back as other connections finish with their buffers,
    // on other threads, so the waiter looks again every few milliseconds.
    boost::asio::awaitable<void> wait_for_room();

    // Charges at once, room or not: for bytes that already exist.
    Charge charge(std::size_t bytes) {
        used_ += bytes;
        return Charge(this, bytes);
    }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace trelvik::http
