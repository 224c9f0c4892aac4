// A ceiling on something clients make the server spend across all connections: the bytes of one
// kind of buffer, or turns and lanes counted one unit each (a lane of one is a budget of one).
// Every limit of the server that is waited for is one of these (http/limits.hpp).
//
// Tasks that need room queue for it in the order they came and are woken by the releases that
// make it, without holding their thread; a charge may take the total past the limit by its own
// size, so every charge gets through once the budget drains. Charges are made, resized and
// released on any thread, and each keeps its budget alive, so a buffer may outlive whoever set
// the budget up.
//
// Executor contract: a coroutine that waits in reserve() must run on an executor that runs one of
// its handlers at a time (an io_context run by one thread, or a strand). The grant wakes it by
// cancelling its timer from a handler posted to that executor, which must not run beside the
// coroutine's own handlers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace trelvik::http {

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
  public:
    using Clock = std::chrono::steady_clock;

    // Returns its bytes to the budget when it goes.
    class Charge {
      public:
        Charge() = default;
        Charge(std::shared_ptr<ByteBudget> budget, std::size_t bytes)
            : budget_(std::move(budget)), bytes_(bytes) {}
        Charge(Charge&& other) noexcept
            : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
        Charge& operator=(Charge&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::move(other.budget_);
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { release(); }

        void release() {
            if (auto budget = std::move(budget_)) budget->give_back(std::exchange(bytes_, 0));
        }
        // Makes the charge what is really used: what it shrinks by goes back at once, what it
        // grows by is charged at once, room or not, since it is for bytes that exist by then.
        void resize(std::size_t bytes) {
            if (!budget_) return;
            if (bytes > bytes_) {
                budget_->used_ += bytes - bytes_;
            } else if (bytes < bytes_) {
                budget_->give_back(bytes_ - bytes);
            }
            bytes_ = bytes;
        }
        // Moves `bytes` of this charge (all of it, when it holds less) into a charge of their
        // own, grown to `bytes` at once: nothing goes back to the budget on the way, so no
        // waiter is let in between.
        Charge split(std::size_t bytes) {
            if (!budget_) return {};
            const std::size_t moved = std::min(bytes, bytes_);
            bytes_ -= moved;
            Charge part(budget_, moved);
            part.resize(bytes);
            return part;
        }
        explicit operator bool() const { return budget_ != nullptr; }
        std::size_t bytes() const { return bytes_; }

      private:
        std::shared_ptr<ByteBudget> budget_;
        std::size_t bytes_ = 0;
    };

    // Made only through std::make_shared, since every charge holds the budget.
    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    bool has_room() const { return used_.load() < limit_; }
    std::size_t used() const { return used_.load(); }
    std::size_t limit() const { return limit_; }
    // Tasks queued for room: while there are any, bytes held elsewhere keep someone waiting.
    std::size_t waiting() const { return waiting_.load(); }
    // How many tasks have had to queue for room so far: a wait that came and went between two
    // looks at waiting() still shows here.
    std::uint64_t waits() const { return waits_.load(); }
    // Bytes that must come back before the next task that asks for room is served; 0 while
    // there is room.
    std::size_t shortfall() const {
        const std::size_t used = used_.load();
        return used < limit_ ? 0 : used - limit_ + 1;
    }

    // Waits its turn until there is room, then charges `bytes` in the same step, so no later
    // task can take the room in between. An empty charge when the deadline passed first.
    // Cancelling the awaiting coroutine (at the connection cap, or as the server stops) leaves
    // the queue and ends the wait with operation_aborted.
    boost::asio::awaitable<Charge> reserve(std::size_t bytes, Clock::time_point deadline);

    // Charges at once, room or not: for bytes that already exist.
    Charge charge(std::size_t bytes) {
        used_ += bytes;
        return Charge(shared_from_this(), bytes);
    }

  private:
    struct Waiter;

    void give_back(std::size_t bytes);
    // Hands room to the queue's head while there is some; mutex_ held.
    void serve_queue();
    // Takes a waiter that was not granted out of the queue; mutex_ held.
    void leave_queue(Waiter& waiter);

    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::uint64_t> waits_{0};
    std::mutex mutex_;
    std::deque<std::shared_ptr<Waiter>> queue_;  // guarded by mutex_
};

}  // namespace trelvik::http
