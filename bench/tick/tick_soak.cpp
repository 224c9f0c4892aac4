// One hour of game time (72,000 ticks at 50 ms) on a start world with the shipped configuration,
// ticked the way the server ticks it. Prints, at 0, 5, 10, 30 and 60 minutes, the time per tick
// over the preceding stretch, the size of the world, the history and an "/updates" body, the peak
// memory, and how much of the ground round the player lies under lava and under water: the share
// of the 100 x 100 columns that the tick evaluates whose topmost non-air block is lava or water.
// Run from inside the repository so the upward search finds conf/.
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
constexpr std::uint32_t kWater = 6;
constexpr std::uint32_t kLava = 9;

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

struct Cover {
    double lava_percent = 0;
    double water_percent = 0;
};

// The window round player 0 that the tick evaluates: 50 columns to the negative side, 49 to the
// positive, in x and in y.
Cover cover_round_player(const World& world) {
    const Position at = world.players.at(0);
    std::size_t lava = 0;
    std::size_t water = 0;
    for (std::int32_t dx = -50; dx < 50; ++dx) {
        for (std::int32_t dy = -50; dy < 50; ++dy) {
            auto it = world.columns.find(ColumnKey{at.x + dx, at.y + dy});
            if (it == world.columns.end()) continue;
            const auto& line = it->second.line;
            auto top = std::find_if(line.rbegin(), line.rend(),
                                    [](const auto& partition) { return partition.item.id != 0; });
            if (top == line.rend()) continue;
            lava += top->item.id == kLava;
            water += top->item.id == kWater;
        }
    }
    return Cover{static_cast<double>(lava) / 100.0, static_cast<double>(water) / 100.0};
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
    const Cover cover = cover_round_player(world);
    std::printf("%6.1f %8llu %10.1f %10.1f %10.1f %9zu %11zu %9zu %11zu %10ld %7.1f %8.1f\n",
                static_cast<double>(world.tick) / kTicksPerMinute,
                static_cast<unsigned long long>(world.tick), median, p99, max, world.columns.size(),
                partitions, world.history.size(), body, peak_memory_kib(), cover.lava_percent,
                cover.water_percent);
    std::fflush(stdout);
    micros.clear();
}

}  // namespace

// An optional argument picks the world seed.
int main(int argc, char** argv) {
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 7;
    World world = World::create(seed);
    add_player(world, 0, Position{0, 0, 0});

    std::printf("%6s %8s %10s %10s %10s %9s %11s %9s %11s %10s %7s %8s\n", "minute", "tick",
                "median_us", "p99_us", "max_us", "columns", "partitions", "history", "updates_B",
                "peak_KiB", "lava_%", "water_%");
    std::vector<double> micros;
    micros.reserve(36 * kTicksPerMinute);
    print_row(world, micros);
    const std::uint64_t report_at[] = {5 * kTicksPerMinute, 10 * kTicksPerMinute,
                                       30 * kTicksPerMinute, 60 * kTicksPerMinute};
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
