#include "biome/diamond_square.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace trelvik {
namespace {

constexpr std::size_t kLast = kHeightGridSize - 1;

template <class T>
std::uint64_t fnv1a(const Grid257<T>& grid) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t row = 0; row < kHeightGridSize; ++row) {
        for (std::size_t column = 0; column < kHeightGridSize; ++column) {
            const auto bits = std::bit_cast<std::uint32_t>(grid[row][column]);
            for (int byte = 0; byte < 4; ++byte) {
                hash ^= (bits >> (8 * byte)) & 0xFFu;
                hash *= 0x100000001b3ull;
            }
        }
    }
    return hash;
}

// The digests come from an independent implementation that rounds every operation to single
// precision; a changed draw order, grouping or a fused multiply-add changes them.
TEST(DiamondSquare, ReproducesTheReferenceGridOfASeed) {
    ChunkRandom random(7);
    HeightGrid grid;
    diamond_square_divide(grid, random, 0, 256, 0, 256, 2.0f);
    EXPECT_EQ(fnv1a(grid), 0x0d1e773bb0bc52f5ull);
    EXPECT_FLOAT_EQ(grid[128][128], -1.386092185974121f);
    EXPECT_EQ(random.next_word(), 0x4b7f2369u) << "the map must draw exactly its words";

    ChunkRandom again(7);
    const HeightMap map = diamond_square_heightmap(again);
    EXPECT_EQ(fnv1a(map), 0x54f8b882d0e2fbe2ull);
    EXPECT_EQ(map, heightmap_to_i32(grid));
    EXPECT_EQ(again.next_word(), 0x4b7f2369u);
}

TEST(DiamondSquare, HeightsStayWithinTenAndCornersAtZero) {
    for (std::uint64_t seed : {0ull, 1ull, 42ull, 0x7FFFFFFF7FFFFFFFull, ~0ull}) {
        ChunkRandom random(seed);
        HeightGrid grid;
        diamond_square_divide(grid, random, 0, 256, 0, 256, 2.0f);
        EXPECT_EQ(grid[0][0], 0.0f);
        EXPECT_EQ(grid[0][kLast], 0.0f);
        EXPECT_EQ(grid[kLast][0], 0.0f);
        EXPECT_EQ(grid[kLast][kLast], 0.0f);
        const HeightMap map = heightmap_to_i32(grid);
        for (std::size_t row = 0; row < kHeightGridSize; ++row) {
            for (std::size_t column = 0; column < kHeightGridSize; ++column) {
                ASSERT_LE(std::abs(grid[row][column]), 10.3534f) << seed;
                ASSERT_LE(std::abs(map[row][column]), 10) << seed;
            }
        }
    }
}

// A square two cells wide writes its centre and four edge points from one draw and stops. Each
// edge point averages in the mirrored centre across its edge: 0.0 outside the grid, the stored
// value inside it.
TEST(DiamondSquare, TwoCellSquareWritesCentreAndEdgesFromOneDraw) {
    HeightGrid grid;
    grid[0][0] = 1.0f;
    grid[0][2] = 2.0f;
    grid[2][0] = 3.0f;
    grid[2][2] = 4.0f;
    grid[3][1] = 8.0f;   // below the bottom edge
    grid[1][3] = 16.0f;  // right of the right edge

    ChunkRandom random(99);
    ChunkRandom copy = random;
    const float s = copy.uniform_float(-0.5f, 0.5f);
    diamond_square_divide(grid, random, 0, 2, 0, 2, 0.5f);

    const float h = s + 2.5f;
    EXPECT_EQ(grid[1][1], h);
    EXPECT_EQ(grid[0][1], (((1.0f + h) + 2.0f) + 0.0f) * 0.25f);
    EXPECT_EQ(grid[2][1], (((3.0f + h) + 4.0f) + 8.0f) * 0.25f);
    EXPECT_EQ(grid[1][0], (((1.0f + h) + 3.0f) + 0.0f) * 0.25f);
    EXPECT_EQ(grid[1][2], (((2.0f + h) + 4.0f) + 16.0f) * 0.25f);
    EXPECT_EQ(grid[3][1], 8.0f);
    EXPECT_EQ(grid[1][3], 16.0f);
    EXPECT_EQ(random.next_word(), copy.next_word()) << "one draw only";
}

TEST(DiamondSquare, ConversionRoundsHalfAwayAndSaturates) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 0},
        {0.49999997f, 0},
        {0.5f, 1},
        {-0.5f, -1},
        {2.5f, 3},
        {-2.5f, -3},
        {-10.4f, -10},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {2147483648.0f, kMax},
        {3.0e9f, kMax},
        {std::numeric_limits<float>::infinity(), kMax},
        {-2147483648.0f, kMin},
        {-3.0e9f, kMin},
        {-std::numeric_limits<float>::infinity(), kMin},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(height_to_i32(value), expected) << value;
}

}  // namespace
}  // namespace trelvik
