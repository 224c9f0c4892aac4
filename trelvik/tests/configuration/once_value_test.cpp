// Building a process-wide value once, under contention, and staying failed after a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "conf/once_value.hpp"

namespace trelvik {
namespace {

constexpr int kThreads = 16;
std::atomic<int> builds{0};
std::atomic<int> arrived{0};

// The build lasts until every thread has come for the value, and a moment more for them to reach
// its wait, so the others come while it still runs. That moment only gives a fault the chance to
// show: a thread that comes later finds the value built, and every check holds then too.
void slow_build_step() {
    builds.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived.load() < kThreads && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<int> build_numbers() {
    slow_build_step();
    return {1, 2, 3};
}
std::vector<int> build_failing() {
    slow_build_step();
    throw ConfigError("Missing conf/templates.json: No such file or directory");
}
std::vector<int> build_throwing_non_standard() {
    slow_build_step();
    throw 42;
}

// Runs `access` on kThreads threads released at the same moment.
template <class Access>
void at_once(Access access) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    arrived = 0;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            ++arrived;
            access(i);
        });
    for (auto& thread : threads)
        thread.join();
}

TEST(OnceValue, ConcurrentFirstAccessesShareOneBuild) {
    static const OnceValue<std::vector<int>> value(build_numbers);
    std::vector<const std::vector<int>*> seen(kThreads);
    at_once([&](int i) { seen[i] = &value.get(); });

    EXPECT_EQ(builds.load(), 1);
    for (const auto* result : seen)
        EXPECT_EQ(result, seen[0]);
    EXPECT_EQ(*seen[0], (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(&value.get(), seen[0]);
    EXPECT_EQ(builds.load(), 1);
}

// Every waiter and every later access fails with the failed build's message, and the build is
// never tried again.
void expect_failure_everywhere(const OnceValue<std::vector<int>>& value,
                               const std::string& message) {
    std::vector<std::string> errors(kThreads);
    at_once([&](int i) {
        try {
            value.get();
            errors[i] = "(built)";
        } catch (const ConfigError& error) {
            errors[i] = error.what();
        }
    });
    for (const auto& error : errors)
        EXPECT_EQ(error, message);
    for (int later = 0; later < 3; ++later) {
        try {
            value.get();
            ADD_FAILURE() << "a later access built the value";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_EQ(builds.load(), 1);
}

TEST(OnceValue, FailedBuildFailsEveryWaitingAndLaterAccess) {
    static const OnceValue<std::vector<int>> value(build_failing);
    expect_failure_everywhere(value, "Missing conf/templates.json: No such file or directory");
}

TEST(OnceValue, NonStandardExceptionStillReleasesTheWaiters) {
    static const OnceValue<std::vector<int>> value(build_throwing_non_standard);
    expect_failure_everywhere(value, "Building a configuration value failed with an unknown error");
}

}  // namespace
}  // namespace trelvik
