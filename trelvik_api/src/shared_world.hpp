// The one world behind its read-write lock, with the number of its next tick published for
// readers that take no lock at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async_rw_lock.hpp"
#include "world/world.hpp"

namespace trelvik {

class SharedWorld {
    using Lock = AsyncRwLock<World>;

  public:
    using SharedGuard = Lock::SharedGuard;

    // Publishes the counter as the world is handed back: a reader that sees a number has that
    // world, or a later one, waiting for it behind the lock.
    class UniqueGuard {
      public:
        UniqueGuard() = default;
        UniqueGuard(SharedWorld* owner, Lock::UniqueGuard guard)
            : owner_(owner), guard_(std::move(guard)) {}
        UniqueGuard(UniqueGuard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), guard_(std::move(other.guard_)) {}
        UniqueGuard& operator=(UniqueGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                owner_ = std::exchange(other.owner_, nullptr);
                guard_ = std::move(other.guard_);
            }
            return *this;
        }
        UniqueGuard(const UniqueGuard&) = delete;
        UniqueGuard& operator=(const UniqueGuard&) = delete;
        ~UniqueGuard() { unlock(); }

        World& operator*() const { return *guard_; }
        World* operator->() const { return &*guard_; }
        explicit operator bool() const { return static_cast<bool>(guard_); }

        void unlock() {
            if (!guard_) return;
            owner_->tick_.store(guard_->tick, std::memory_order_release);
            guard_.unlock();
        }

      private:
        SharedWorld* owner_ = nullptr;
        Lock::UniqueGuard guard_;
    };

    explicit SharedWorld(World world) : tick_(world.tick), lock_(std::move(world)) {}
    SharedWorld(const SharedWorld&) = delete;
    SharedWorld& operator=(const SharedWorld&) = delete;

    boost::asio::awaitable<SharedGuard> lock_shared() { return lock_.lock_shared(); }
    boost::asio::awaitable<UniqueGuard> lock() {
        co_return UniqueGuard(this, co_await lock_.lock());
    }

    // The counter as the last writer left it. Only a write guard changes the world, and a
    // reader granted after this load sees this counter or a later one.
    std::uint64_t tick() const { return tick_.load(std::memory_order_acquire); }

  private:
    std::atomic<std::uint64_t> tick_;
    Lock lock_;
};

}  // namespace trelvik
