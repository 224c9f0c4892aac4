// Height maps by diamond-square subdivision. The order of the draws and of every single-precision
// operation is part of what makes a seed reproduce its terrain, so this code is built without
// floating-point contraction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "biome/chunk_random.hpp"

namespace trelvik {

inline constexpr std::size_t kHeightGridSize = 257;

// A square of 257 x 257 values indexed [row][column]; height maps are read as [y][x].
template <class T>
class Grid257 {
  public:
    Grid257() : cells_(kHeightGridSize * kHeightGridSize, T{}) {}

    void fill(T value) { std::fill(cells_.begin(), cells_.end(), value); }

    T* operator[](std::size_t row) { return cells_.data() + row * kHeightGridSize; }
    const T* operator[](std::size_t row) const { return cells_.data() + row * kHeightGridSize; }

    friend bool operator==(const Grid257&, const Grid257&) = default;

  private:
    std::vector<T> cells_;
};

using HeightGrid = Grid257<float>;
using HeightMap = Grid257<std::int32_t>;

// One height map: the whole grid subdivided from roughness 2.0, every value then rounded.
HeightMap diamond_square_heightmap(ChunkRandom& random);

// The grid of one height map before rounding, written into storage the caller reuses.
void diamond_square_grid(HeightGrid& grid, ChunkRandom& random);

// Fills the square with corner rows r0 < r1 and corner columns c0 < c1 (a power of two wide) and
// then its four quarters, depth first.
void diamond_square_divide(HeightGrid& grid, ChunkRandom& random, std::int32_t r0, std::int32_t r1,
                           std::int32_t c0, std::int32_t c1, float roughness);

// Rounds half away from zero, then saturates to the 32-bit range (NaN becomes 0).
std::int32_t height_to_i32(float value);
HeightMap heightmap_to_i32(const HeightGrid& grid);

}  // namespace trelvik
