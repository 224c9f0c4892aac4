#include "biome/diamond_square.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

// Every float operation must round to single precision on its own (no wider x87 intermediates).
static_assert(FLT_EVAL_METHOD == 0);

namespace trelvik {

namespace {

constexpr std::int32_t kLast = static_cast<std::int32_t>(kHeightGridSize) - 1;

float at(const HeightGrid& grid, std::int32_t row, std::int32_t column) {
    return grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void put(HeightGrid& grid, std::int32_t row, std::int32_t column, float value) {
    grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = value;
}

}  // namespace

void diamond_square_divide(HeightGrid& grid, ChunkRandom& random, std::int32_t r0, std::int32_t r1,
                           std::int32_t c0, std::int32_t c1, float roughness) {
    const float a = at(grid, r0, c0);
    const float b = at(grid, r0, c1);
    const float c = at(grid, r1, c0);
    const float d = at(grid, r1, c1);
    const float mean = (((a + b) + c) + d) * 0.25f;
    const float s = random.uniform_float(-roughness, roughness);

    const std::int32_t rm = (r0 + r1) / 2;
    const std::int32_t cm = (c0 + c1) / 2;

    const float h = s + mean;
    put(grid, rm, cm, h);

    // Each edge point also averages the centre of the neighbouring square across that edge;
    // outside the grid, or where that centre is not computed yet, it reads 0.0.
    const std::int32_t above = 2 * r0 - rm;
    const float m = above >= 0 ? at(grid, above, cm) : 0.0f;
    put(grid, r0, cm, (((a + h) + b) + m) * 0.25f);

    const std::int32_t below = 2 * r1 - rm;
    const float o = below <= kLast ? at(grid, below, cm) : 0.0f;
    put(grid, r1, cm, (((c + h) + d) + o) * 0.25f);

    const std::int32_t left = 2 * c0 - cm;
    const float u = left >= 0 ? at(grid, rm, left) : 0.0f;
    put(grid, rm, c0, (((a + h) + c) + u) * 0.25f);

    const std::int32_t right = 2 * c1 - cm;
    const float v = right <= kLast ? at(grid, rm, right) : 0.0f;
    put(grid, rm, c1, (((b + h) + d) + v) * 0.25f);

    if (c0 + 1 == cm || r0 + 1 == rm) return;

    const float next = (roughness * 0.933033f) * 0.933033f;
    diamond_square_divide(grid, random, r0, rm, c0, cm, next);
    diamond_square_divide(grid, random, rm, r1, c0, cm, next);
    diamond_square_divide(grid, random, r0, rm, cm, c1, next);
    diamond_square_divide(grid, random, rm, r1, cm, c1, next);
}

std::int32_t height_to_i32(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    // Truncate, then step away from zero on a half or more. The fraction is exact, and a value
    // too large to carry one is a whole number, so the step never leaves the range.
    const auto truncated = static_cast<std::int32_t>(value);
    const float fraction = value - static_cast<float>(truncated);
    if (fraction >= 0.5f) return truncated + 1;
    if (fraction <= -0.5f) return truncated - 1;
    return truncated;
}

HeightMap heightmap_to_i32(const HeightGrid& grid) {
    HeightMap heights;
    for (std::size_t row = 0; row < kHeightGridSize; ++row) {
        for (std::size_t column = 0; column < kHeightGridSize; ++column) {
            heights[row][column] = height_to_i32(grid[row][column]);
        }
    }
    return heights;
}

void diamond_square_grid(HeightGrid& grid, ChunkRandom& random) {
    grid.fill(0.0f);  // the corners stay 0.0 as well
    diamond_square_divide(grid, random, 0, kLast, 0, kLast, 2.0f);
}

HeightMap diamond_square_heightmap(ChunkRandom& random) {
    HeightGrid grid;
    diamond_square_grid(grid, random);
    return heightmap_to_i32(grid);
}

}  // namespace trelvik
