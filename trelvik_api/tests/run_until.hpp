// Waiting for an event in a test, never for a span of time: a wait gives up only at a deadline
// far beyond what any event here needs, even in a sanitizer build on a machine whose every core
// is busy, so a slow machine makes a test slower but never makes it fail.
#pragma once

#include <chrono>
#include <thread>

namespace trelvik::test {

inline constexpr std::chrono::seconds kEventDeadline{60};

// Waits on this thread until `done()` holds, for work that runs on other threads; false if the
// deadline passed first.
template <class Done>
bool wait_until(Done done, std::chrono::steady_clock::duration limit = kEventDeadline) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace trelvik::test
