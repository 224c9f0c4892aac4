// The network thread's pauses in the test's hands: the thread counts each pause it starts and
// stays in it until the test has let that many pauses end, so that "a second later" is a step
// the test takes instead of a timer it hopes fires in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <stop_token>
#include <vector>

#include "terrain/network.hpp"

namespace trelvik::client::testing {

// Long enough for any event a test waits for, a first world fetch of 40,000 columns included, on
// a machine whose every core is busy many times over or in a sanitizer build; only a fault ever
// waits it out.
inline constexpr std::chrono::seconds kEventLimit{120};

class TestPauses {
  public:
    // The first `released` pauses end as soon as they start.
    explicit TestPauses(std::size_t released = 0) : released_(released) {}
    TestPauses(const TestPauses&) = delete;
    TestPauses& operator=(const TestPauses&) = delete;

    PauseFunction function() {
        return [this](std::chrono::milliseconds length, std::stop_token stop) {
            std::unique_lock<std::mutex> lock(mutex_);
            lengths_.push_back(length);
            const std::size_t number = lengths_.size();
            changed_.notify_all();
            changed_.wait(lock, stop, [&] { return released_ >= number; });
        };
    }

    // Until `count` pauses have started; false when the limit passed first.
    bool wait_started(std::size_t count, std::chrono::milliseconds limit = kEventLimit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return lengths_.size() >= count; });
    }

    // Lets every pause up to number `count` end.
    void release(std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count > released_) released_ = count;
        changed_.notify_all();
    }
    void release_all() { release(std::numeric_limits<std::size_t>::max()); }

    std::size_t started() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lengths_.size();
    }
    std::vector<std::chrono::milliseconds> lengths() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lengths_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::chrono::milliseconds> lengths_;
    std::size_t released_;
};

}  // namespace trelvik::client::testing
