// A process-wide value built on first use by whichever thread comes first. Others wait without
// spinning; once built it is read without a lock. A failed build stays failed: every waiting and
// later access throws ConfigError, since std::call_once would retry the build instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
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

    explicit constexpr OnceValue(Builder build) : build_(build) {}
    OnceValue(const OnceValue&) = delete;
    OnceValue& operator=(const OnceValue&) = delete;

    const T& get() const {
        if (state_.load(std::memory_order_acquire) == State::Built) return *value_;
        return slow_get();
    }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }

private:
    enum class State { NotBuilt, Building, Built, Failed };

    const T& slow_get() const {
        std::unique_lock lock(mutex_);
        for (;;) {
            switch (state_.load(std::memory_order_acquire)) {
                case State::Built:
                    return *value_;
                case State::Failed:
                    throw ConfigError(failure_);
                case State::Building:
                    done_.wait(lock);
                    continue;
                case State::NotBuilt:
                    break;
            }
            state_.store(State::Building, std::memory_order_relaxed);
            lock.unlock();
            try {
                T built = build_();
                lock.lock();
                value_.emplace(std::move(built));
                state_.store(State::Built, std::memory_order_release);
            } catch (const std::exception& error) {
                lock.lock();
                failure_ = error.what();
                state_.store(State::Failed, std::memory_order_release);
                done_.notify_all();
                throw;
            }
            done_.notify_all();
            return *value_;
        }
    }

    Builder build_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    mutable std::atomic<State> state_{State::NotBuilt};
    mutable std::optional<T> value_;
    mutable std::string failure_;
};

}  // namespace trelvik
