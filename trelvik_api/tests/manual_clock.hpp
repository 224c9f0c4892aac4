// A clock that stands still until the test moves it, and a timer on it, for code that takes its
// timer as a parameter: such a test drives time itself instead of racing the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <set>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/steady_timer.hpp>

namespace trelvik::test {

// Each move also wakes the timers registered as sleepers, for a timer that waits for a move
// instead of looking at the clock from time to time; those are used on the test's thread only.
struct ManualClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;

    static time_point now() { return time_point(duration(now_ns.load())); }
    static void advance(duration by) {
        now_ns += by.count();
        for (boost::asio::steady_timer* wake : sleepers)
            wake->cancel();
    }

    static inline std::atomic<rep> now_ns{1'000'000'000};
    static inline std::set<boost::asio::steady_timer*> sleepers;
};

// The timer looks at the manual clock every millisecond of real time.
struct ManualWaitTraits {
    static std::chrono::steady_clock::duration to_wait_duration(const ManualClock::duration& d) {
        return d > ManualClock::duration::zero() ? std::chrono::milliseconds(1)
                                                 : std::chrono::steady_clock::duration::zero();
    }
    static std::chrono::steady_clock::duration to_wait_duration(const ManualClock::time_point& t) {
        return to_wait_duration(t - ManualClock::now());
    }
};

using ManualTimer = boost::asio::basic_waitable_timer<ManualClock, ManualWaitTraits>;

}  // namespace trelvik::test
