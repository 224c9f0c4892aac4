// A value behind one mutex that can only be reached while the mutex is held. A lock that is
// given up while an exception unwinds marks the value as poisoned: whatever that holder was
// doing may be half done, so later holders are told instead of reading it silently.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace trelvik::client {

class LockPoisoned : public std::runtime_error {
  public:
    LockPoisoned() : std::runtime_error("a thread failed while holding the terrain state lock") {}
};

template <class T>
class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
                owner_->poisoned_.store(true, std::memory_order_relaxed);
            }
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner),
              lock_(std::move(lock)),
              exceptions_at_start_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_start_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the mutex; throws LockPoisoned when an earlier holder failed.
    Lock lock() {
        std::unique_lock<std::mutex> held(mutex_);
        if (poisoned_.load(std::memory_order_relaxed)) throw LockPoisoned();
        return Lock(*this, std::move(held));
    }

    // Never waits: empty when the mutex is busy or an earlier holder failed.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
        if (!held.owns_lock() || poisoned_.load(std::memory_order_relaxed)) return std::nullopt;
        return Lock(*this, std::move(held));
    }

    bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace trelvik::client
