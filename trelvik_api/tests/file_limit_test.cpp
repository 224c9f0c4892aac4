#include "platform/file_limit.hpp"

#include <cstdint>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "platform/memory_limit.hpp"

namespace {

#ifndef _WIN32  // Windows has no limit on open files to raise
// Start-up lifts the soft limit on open files, which is what bounds the connections, to the hard
// limit the system allows this process.
TEST(FileLimit, SoftLimitIsRaisedToTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 64) GTEST_SKIP() << "no finite room";
    rlimit lowered = limit;
    lowered.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(trelvik::platform::raise_file_limit(), limit.rlim_max);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}
#else
// Windows bounds sockets by memory alone; the limit memory sets caps the connections there.
TEST(FileLimit, LimitComesFromMemory) {
    const std::size_t limit = trelvik::platform::raise_file_limit();
    EXPECT_EQ(limit,
              trelvik::platform::memory_file_limit(trelvik::platform::usable_memory_bytes()));
    EXPECT_NE(trelvik::platform::connection_cap(limit), 0u) << "connections are capped";
}
#endif

TEST(FileLimit, MemoryAloneSetsALimitWithinBounds) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const struct {
        std::uint64_t usable;
        std::size_t files;
    } cases[] = {
        {0, 4096},  // memory unknown
        {256 * kMiB, 1024},
        {8192 * kMiB, 8192},
        {std::uint64_t{1} << 40, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trelvik::platform::memory_file_limit(c.usable), c.files) << c.usable << " bytes";
    }
}

TEST(FileLimit, ConnectionsLeaveRoomForTheProcessesOwnFiles) {
    const struct {
        std::size_t files;
        std::size_t cap;
    } cases[] = {{0, 0}, {20'000, 19'936}, {1'024, 960}, {129, 65}, {100, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(trelvik::platform::connection_cap(c.files), c.cap) << c.files << " files";
}

}  // namespace
