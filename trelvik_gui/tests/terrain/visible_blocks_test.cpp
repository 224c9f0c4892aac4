/*
 * Checks which cells rebuild_visible_blocks lists for a pose and in what order. A cell belongs in
 * the list when it is not air, lies in the box around the truncated pose (-120 to 119 in x and y,
 * -30 to 29 in z) and has air at a side, above or below. Nearer cells come first, and ties go by
 * ascending x, y, z. Each test fills a state's columns and sets a pose before the rebuild;
 * hand-made cases pin single rules, and random worlds are compared with a slow cell-by-cell scan.
 */
#include "terrain/visible_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace trelvik::client {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

Block block(std::uint32_t id) {
    return Block{id, {}};
}

// A column that is `id` from below the world up to and including `top`, air above.
Column solid_to(std::int32_t top, std::uint32_t id = 1) {
    Column column;
    column.set_range(block(id), kMin, top);
    return column;
}

TerrainState state_at(float x, float y, float z) {
    TerrainState state;
    state.player_pose = Pose{x, y, z, 0};
    return state;
}

// The rebuilt list also stays in the state, so a test can look at it again after the call.
std::vector<VisibleBlock> scan(TerrainState& state) {
    rebuild_visible_blocks(state);
    return state.visible_blocks;
}

bool contains(const std::vector<VisibleBlock>& list, VisibleBlock b) {
    return std::find(list.begin(), list.end(), b) != list.end();
}

TEST(VisibleBlocks, EmptyLinesGiveAnEmptyList) {
    TerrainState state = state_at(0, 0, 0);
    // A stale entry that must be gone afterwards: the rebuild replaces the list and does not
    // append to it.
    state.visible_blocks = {{1, 1, 1, 1}};
    EXPECT_TRUE(scan(state).empty());
}

TEST(VisibleBlocks, MissingColumnsShowNothingAndOpenTheirNeighbours) {
    TerrainState state = state_at(0, 0, 0);
    state.lines[{0, 0}] = solid_to(2);  // alone: every side is open
    const auto list = scan(state);
    // z from -30 to 2, each cell open toward the missing neighbours; column (1, 0) shows nothing.
    ASSERT_EQ(list.size(), 33u);
    for (const VisibleBlock& b : list) {
        EXPECT_EQ(b.x, 0);
        EXPECT_EQ(b.y, 0);
        EXPECT_GE(b.z, -30);
        EXPECT_LE(b.z, 2);
    }
}

TEST(VisibleBlocks, FlatGroundShowsOnlyItsSurface) {
    // z 10.9 truncates to 10, so the box spans z -20 to 39. The surface at 4 is inside, while the
    // ground continues below the box and opens no bottom face.
    TerrainState state = state_at(0.5f, 0.5f, 10.9f);
    // A held ring around the 5x5 core so that the core's sides are closed.
    for (std::int32_t x = -3; x <= 3; ++x) {
        for (std::int32_t y = -3; y <= 3; ++y)
            state.lines[{x, y}] = solid_to(4);
    }
    const auto list = scan(state);
    for (std::int32_t x = -2; x <= 2; ++x) {
        for (std::int32_t y = -2; y <= 2; ++y) {
            EXPECT_TRUE(contains(list, {x, y, 4, 1})) << x << "," << y;
        }
    }
    std::size_t core = 0;
    for (const VisibleBlock& b : list) {
        // The ring is left out of the count because its outer sides face missing columns and show
        // all the way down to the bottom of the box.
        if (std::abs(b.x) <= 2 && std::abs(b.y) <= 2) {
            ++core;
            EXPECT_EQ(b.z, 4);
        }
    }
    EXPECT_EQ(core, 25u);
}

// Column (0, 0) in the middle of a closed 3x3 of solid columns up to `ground`, with the centre
// column replaced by `centre`.
TerrainState closed_around(Column centre, float z, std::int32_t ground) {
    TerrainState state = state_at(0, 0, z);
    for (std::int32_t x = -1; x <= 1; ++x) {
        for (std::int32_t y = -1; y <= 1; ++y)
            state.lines[{x, y}] = solid_to(ground, 9);
    }
    // Comes after the loop, which has put plain ground at (0, 0) as well.
    state.lines[{0, 0}] = std::move(centre);
    return state;
}

std::vector<std::int32_t> heights_at_origin(TerrainState& state) {
    std::vector<std::int32_t> zs;
    for (const VisibleBlock& b : scan(state)) {
        if (b.x == 0 && b.y == 0) zs.push_back(b.z);
    }
    // The scan orders cells by distance from the player; sorting by height lets a case list its
    // cells from the bottom up.
    std::sort(zs.begin(), zs.end());
    return zs;
}

TEST(VisibleBlocks, FacesAtTheEdgesOfTheBox) {
    struct Case {
        const char* what;
        std::int32_t from, to;  // the one block of the centre column, in air
        float player_z;
        std::vector<std::int32_t> selected;
    };
    // Neighbours are solid up to 100, so only the top and bottom faces can open.
    const Case cases[] = {
        {"a floating block shows through its open bottom", 50, 50, 60.0f, {50}},
        {"a floating slab shows its top and bottom only", 45, 55, 60.0f, {45, 55}},
        {"bottom on the lowest level does not count", 30, 40, 60.0f, {40}},
        {"bottom just above the lowest level counts", 31, 40, 60.0f, {31, 40}},
        {"top on the highest level counts", 20, 89, 60.0f, {89}},
        {"top above the box: nothing from the top", 70, 95, 60.0f, {70}},
    };
    for (const Case& c : cases) {
        Column centre;
        centre.set_range(block(3), c.from, c.to);
        TerrainState state = closed_around(std::move(centre), c.player_z, 100);
        EXPECT_EQ(heights_at_origin(state), c.selected) << c.what;
    }
}

TEST(VisibleBlocks, EffectsDoNotMakeAirSolidOrSolidAir) {
    Column centre;
    // Only the id decides what is air: these ten cells have an effect but id 0, so none of them
    // may be listed.
    centre.set_range(Block{0, {Effect{1}}}, 40, 49);  // air that burns is still air
    centre.set_range(Block{5, {Effect{1}}}, 50, 50);
    TerrainState state = closed_around(std::move(centre), 60.0f, 100);
    EXPECT_EQ(heights_at_origin(state), (std::vector<std::int32_t>{50}));
    EXPECT_TRUE(contains(state.visible_blocks, {0, 0, 50, 5}));
}

TEST(VisibleBlocks, EqualDistancesKeepScanOrder) {
    TerrainState state = state_at(0, 0, 0);
    // Four lone blocks at distance 1 from the centre, and the centre itself.
    for (auto [x, y] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 0}}) {
        Column column;
        column.set_range(block(2), 0, 0);
        state.lines[{x, y}] = column;
    }
    // Distance 0 comes first; the four cells at distance 1 then follow by ascending x and, for
    // equal x, ascending y.
    const std::vector<VisibleBlock> expected{
        {0, 0, 0, 2}, {-1, 0, 0, 2}, {0, -1, 0, 2}, {0, 1, 0, 2}, {1, 0, 0, 2}};
    EXPECT_EQ(scan(state), expected);
}

TEST(VisibleBlocks, BoxBoundsAndWrappedBounds) {
    struct Case {
        const char* what;
        Pose pose;
        std::int32_t x, y;  // a lone one-cell column of block 4 at z = 0 sits here
        bool shown;
    };
    // The bounds follow from the truncated pose: y 119.9 becomes 119, so 119 + 119 = 238 is the
    // last y shown, and rounding up would let 239 in. For z, pose 30 starts the box at 0, pose 31
    // at 1, and pose -30 ends it at -1. The poses at 3e9 and -3e9 exceed 32 bits; their columns
    // sit at the extreme coordinates and still must not show.
    const Case cases[] = {
        {"low x bound is inside", {0, 0, 0, 0}, -120, 0, true},
        {"below the low x bound", {0, 0, 0, 0}, -121, 0, false},
        {"high y bound is inside", {0, 0, 0, 0}, 0, 119, true},
        {"beyond the high y bound", {0, 0, 0, 0}, 0, 120, false},
        {"pose truncates toward zero", {-0.9f, 119.9f, 0.9f, 0}, 0, 238, true},
        {"and not away from it", {-0.9f, 119.9f, 0.9f, 0}, 0, 239, false},
        {"low z bound is inside", {0, 0, 30, 0}, 0, 0, true},
        {"below the low z bound", {0, 0, 31, 0}, 0, 0, false},
        {"above the high z bound", {0, 0, -30, 0}, 0, 0, false},
        {"NaN pose counts as the origin", {NAN, NAN, NAN, 0}, 3, -3, true},
        {"x range wrapping past the top is empty", {3e9f, 0, 0, 0}, kMax, 0, false},
        {"x range wrapping past the bottom is empty", {-3e9f, 0, 0, 0}, kMin, 0, false},
    };
    for (const Case& c : cases) {
        TerrainState state;
        state.player_pose = c.pose;
        // A single cell without neighbours is open on every face, so the box alone decides whether
        // it is listed.
        Column column;
        column.set_range(block(4), 0, 0);
        state.lines[{c.x, c.y}] = column;
        EXPECT_EQ(scan(state).size(), c.shown ? 1u : 0u) << c.what;
    }
}

// The plain reading of the rules: every cell of the box looked up on its own.
std::vector<VisibleBlock> reference_scan(const TerrainState& state) {
    const Position c = integer_position(state.player_pose);
    // Stands in for a missing neighbour: it is air at every height, so a hole in the map opens the
    // side facing it.
    const Column empty;
    auto column_at = [&](std::int32_t x, std::int32_t y) -> const Column* {
        const auto found = state.lines.find(ColumnKey{x, y});
        return found == state.lines.end() ? nullptr : &found->second;
    };
    struct Found {
        std::int64_t distance;
        VisibleBlock block;
    };
    std::vector<Found> found;
    // The nesting x, y, z, each ascending, sets the order of cells at equal distance, which the
    // sort below keeps.
    for (std::int64_t x = c.x - 120; x <= c.x + 119; ++x) {
        for (std::int64_t y = c.y - 120; y <= c.y + 119; ++y) {
            const Column* centre =
                column_at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            if (centre == nullptr) continue;
            const Column* sides[4] = {
                column_at(static_cast<std::int32_t>(x + 1), static_cast<std::int32_t>(y)),
                column_at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y + 1)),
                column_at(static_cast<std::int32_t>(x - 1), static_cast<std::int32_t>(y)),
                column_at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y - 1))};
            for (std::int64_t z = c.z - 30; z <= c.z + 29; ++z) {
                const auto zi = static_cast<std::int32_t>(z);
                const std::uint32_t id = centre->at(zi).id;
                if (id == 0) continue;
                bool open = false;
                for (const Column* side : sides)
                    open = open || (side ? side : &empty)->at(zi).id == 0;
                // kMax is tested first so that zi + 1 is never computed there, where it would
                // overflow.
                open = open || zi == kMax || centre->at(zi + 1).id == 0;
                // The lowest level of the box skips the look below, which is why a bottom face
                // there does not count.
                open = open || (z > c.z - 30 && centre->at(zi - 1).id == 0);
                if (!open) continue;
                // Squared distances in whole numbers compare exactly, so ties are true ties
                // without rounding.
                const std::int64_t dx = c.x - x, dy = c.y - y, dz = c.z - z;
                found.push_back(
                    {dx * dx + dy * dy + dz * dz,
                     {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), zi, id}});
            }
        }
    }
    // The sort has to be stable: a plain sort could swap cells at equal distance, and the
    // comparison with the rebuilt list includes order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.distance < b.distance; });
    std::vector<VisibleBlock> out;
    for (const Found& f : found)
        out.push_back(f.block);
    return out;
}

// Random worlds: mostly solid ground overlaid with random ranges (some runs repeat their
// neighbour's block, some air carries an effect), a few holes in the map, and a pose that puts the
// box's edges through the columns now and then.
class RandomWorld {
  public:
    // A fixed seed repeats the same worlds from run to run with the same standard library, so a
    // failing round can be reproduced.
    explicit RandomWorld(unsigned seed) : random_(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    TerrainState make(int origin_x, int origin_y, int size) {
        TerrainState state;
        for (int x = 0; x < size; ++x) {
            for (int y = 0; y < size; ++y) {
                // About one column in ten is left out, which makes the holes that open their
                // neighbours' sides.
                if (pick(0, 9) == 0) continue;
                state.lines[{origin_x + x, origin_y + y}] = column();
            }
        }
        // Braces evaluate their parts from left to right, so the three picks are drawn in a fixed
        // order. The half offsets give x and y a fraction to truncate: -8 + 0.5 = -7.5 becomes -7.
        state.player_pose =
            Pose{static_cast<float>(pick(-8, 8)) + 0.5f, static_cast<float>(pick(-8, 8)) - 0.5f,
                 static_cast<float>(pick(-35, 35)), 0};
        return state;
    }

  private:
    Column column() {
        Column column;
        // One column in six gets no ground and consists only of the ranges laid over it.
        if (pick(0, 5) != 0) {
            column.set_range(block(static_cast<std::uint32_t>(pick(1, 3))), kMin, pick(-20, 20));
        }
        for (int r = pick(0, 6); r > 0; --r) {
            const int from = pick(-40, 40);
            const int to = from + pick(0, 12);
            // Id 0 is among the choices, so a range can also carve air out of the ground; one
            // range in five carries an effect, air included.
            Block b = block(static_cast<std::uint32_t>(pick(0, 3)));
            if (pick(0, 4) == 0) b.effects.insert(Effect{1});
            if (pick(0, 3) == 0) {
                column.insert_from(b, from);  // leaves equal neighbours unmerged
            } else {
                column.set_range(b, from, to);
            }
        }
        return column;
    }

    std::mt19937 random_;
};

TEST(VisibleBlocks, MatchesCellByCellReferenceOnRandomColumns) {
    RandomWorld world(20240607);
    for (int round = 0; round < 150; ++round) {
        // Origins are multiples of 118 from -354 to 354. The truncated pose stays within 8 of
        // zero, so the box ends between 112 and 127 from the origin, and a patch starting at 118
        // or -118 can lie across its edge. Patches at 236 or 354 are wholly outside and must give
        // an empty list.
        TerrainState state =
            world.make(world.pick(-3, 3) * 118, world.pick(-3, 3) * 118, world.pick(1, 9));
        const auto expected = reference_scan(state);
        rebuild_visible_blocks(state);
        ASSERT_EQ(state.visible_blocks, expected) << "round " << round;
    }
}

TEST(VisibleBlocks, MatchesCellByCellReferenceOnAMapLargerThanTheBox) {
    // Enough columns that the scan looks each one up instead of walking the map.
    RandomWorld world(99);
    // 140 x 140 = 19,600 positions from -70 to 69, of which about nine in ten hold a column.
    TerrainState state = world.make(-70, -70, 140);
    // Reads only the columns and the pose, so the expected list does not depend on what the
    // rebuild writes.
    const auto expected = reference_scan(state);
    rebuild_visible_blocks(state);
    EXPECT_EQ(state.visible_blocks, expected);
}

}  // namespace
}  // namespace trelvik::client
