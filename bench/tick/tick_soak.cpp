// One hour of game time (72,000 ticks at 50 ms) on a start world with the shipped configuration,
// ticked the way the server ticks it. Prints, at 0, 10, 30 and 60 minutes, the time per tick over
// the preceding stretch, the size of the world, the history and an "/updates" body, and the peak
// memory. Run from inside the repository so the upward search finds conf/.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "world/world.hpp"

namespace {

using namespace trelvik;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTicksPerMinute = 20 * 60;

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

long peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void print_row(const World& world, std::vector<double>& micros) {
    std::size_t partitions = 0;
    for (const auto& [key, column] : world.columns)
        partitions += column.line.size();
    const std::uint64_t since = world.tick < 100 ? 0 : world.tick - 100;
    const std::size_t body = updates_json(world, since).size();
    const double median = percentile(micros, 0.5);
    const double p99 = percentile(micros, 0.99);
    const double max = percentile(micros, 1.0);
    std::printf("%6.1f %8llu %10.1f %10.1f %10.1f %9zu %11zu %9zu %11zu %10ld\n",
                static_cast<double>(world.tick) / kTicksPerMinute,
                static_cast<unsigned long long>(world.tick), median, p99, max, world.columns.size(),
                partitions, world.history.size(), body, peak_memory_kib());
    std::fflush(stdout);
    micros.clear();
}

}  // namespace

// An optional argument picks the world seed.
int main(int argc, char** argv) {
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 7;
    World world = World::create(seed);
    add_player(world, 0, Position{0, 0, 0});

    std::printf("%6s %8s %10s %10s %10s %9s %11s %9s %11s %10s\n", "minute", "tick", "median_us",
                "p99_us", "max_us", "columns", "partitions", "history", "updates_B", "peak_KiB");
    std::vector<double> micros;
    micros.reserve(36 * kTicksPerMinute);
    print_row(world, micros);
    const std::uint64_t report_at[] = {10 * kTicksPerMinute, 30 * kTicksPerMinute,
                                       60 * kTicksPerMinute};
    for (std::uint64_t until : report_at) {
        while (world.tick < until) {
            const auto begin = Clock::now();
            tick(world, collect_tick_updates(world));
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        }
        print_row(world, micros);
    }
    return 0;
}
