// A process-wide value built on first use by whichever thread comes first. Others wait without
// spinning; once built it is read without a lock. A failed build stays failed: every waiting and
// later access throws ConfigError, since std::call_once would retry the build instead.
// Meant for objects of static storage duration: the built value is never freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace trelvik {

// A configuration failure; what() is the exact message the server stops with.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

template <class T>
class OnceValue {
  public:
    using Builder = T (*)();

    explicit OnceValue(Builder build) : build_(build) {}
    OnceValue(const OnceValue&) = delete;
    OnceValue& operator=(const OnceValue&) = delete;

    // Every failing access throws ConfigError with the failed build's own message, so whichever
    // thread's failure reaches the top reports the real cause.
    const T& get() const {
        if (const T* value = value_.load(std::memory_order_acquire)) return *value;
        return slow_get();
    }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }

  private:
    enum class State { NotBuilt, Building, Built, Failed };

    const T& slow_get() const {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return state_ != State::Building; });
        if (state_ == State::Built) return *value_.load(std::memory_order_relaxed);
        if (state_ == State::Failed) throw_failure();

        state_ = State::Building;
        lock.unlock();
        // The builder runs without the lock: it may take other values' guards, and waiters
        // sleep on the condition variable meanwhile.
        const T* built = nullptr;
        std::string failure;
        try {
            try {
                // Never deleted: the value lives until the process ends, and threads still
                // running during exit may read it after static destructors have begun.
                built = new T(build_());
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "Building a configuration value failed with an unknown error";
            }
        } catch (...) {
            // Copying the message ran out of memory; the guard must still leave Building.
        }

        lock.lock();
        if (built) {
            value_.store(built, std::memory_order_release);
            state_ = State::Built;
        } else {
            failure_ = std::move(failure);
            state_ = State::Failed;
        }
        lock.unlock();
        done_.notify_all();
        if (!built) throw_failure();
        return *built;
    }

    // failure_ is only written before the state becomes Failed, so reading it needs no lock.
    [[noreturn]] void throw_failure() const {
        if (failure_.empty()) throw ConfigError("Building a configuration value failed");
        throw ConfigError(failure_);
    }

    Builder build_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    mutable State state_ = State::NotBuilt;
    mutable std::atomic<const T*> value_{nullptr};
    mutable std::string failure_;
};

}  // namespace trelvik
