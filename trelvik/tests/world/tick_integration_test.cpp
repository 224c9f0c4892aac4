// A generated start world with the shipped configuration, ticked the way the server ticks it.
#include <cstdlib>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "world/world.hpp"

namespace trelvik {
namespace {

// Ids of the shipped block configuration.
constexpr std::uint32_t kDirt = 3;   // carries Grass
constexpr std::uint32_t kTrunk = 4;  // carries Growing with leaf block 5
constexpr std::uint32_t kLeaf = 5;
constexpr std::uint32_t kWater = 6;  // still, unless it boils
constexpr std::uint32_t kGrass = 7;
constexpr std::uint32_t kLava = 9;  // stays put, Spreading burning onto wood and boiling onto water
constexpr std::uint32_t kFire = 11;  // Fire
constexpr std::uint32_t kBurning = 1;
constexpr std::uint32_t kBoiling = 2;  // Flowing

std::optional<Column> column_at(const World& world, std::int32_t x, std::int32_t y) {
    auto it = world.columns.find(ColumnKey{x, y});
    if (it == world.columns.end()) return std::nullopt;
    return it->second;
}

// The highest non-air cell of a column as generation left it.
std::int32_t surface(const World& world, std::int32_t x, std::int32_t y) {
    const auto& line = world.columns.at(ColumnKey{x, y}).line;
    return line.back().start - 1;
}

bool plain_terrain(const World& world, std::int32_t x, std::int32_t y) {
    auto column = column_at(world, x, y);
    if (!column || column->line.size() != 5) return false;
    const std::uint32_t ids[] = {1, 2, 3, kGrass, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        if (column->line[i].item != Block{ids[i], {}}) return false;
    }
    return true;
}

// A column in the box whose surroundings up to `clear` columns away hold no structure and whose
// eight neighbours lie no higher, so that anything set on top of it has air beside it.
ColumnKey open_spot(const World& world, std::int32_t x0, std::int32_t y0, std::int32_t clear = 2) {
    for (std::int32_t x = x0; x < x0 + 20; ++x) {
        for (std::int32_t y = y0; y < y0 + 20; ++y) {
            bool open = true;
            for (std::int32_t dx = -clear; dx <= clear && open; ++dx) {
                for (std::int32_t dy = -clear; dy <= clear && open; ++dy) {
                    open = plain_terrain(world, x + dx, y + dy) &&
                           (std::abs(dx) > 1 || std::abs(dy) > 1 ||
                            surface(world, x + dx, y + dy) <= surface(world, x, y));
                }
            }
            if (open) return ColumnKey{x, y};
        }
    }
    ADD_FAILURE() << "no open spot near " << x0 << ", " << y0;
    return ColumnKey{x0, y0};
}

std::size_t count_cells(const World& world, ColumnKey around, std::int32_t reach,
                        const std::function<bool(const Block&)>& wanted) {
    std::size_t cells = 0;
    for (std::int32_t x = around.x - reach; x <= around.x + reach; ++x) {
        for (std::int32_t y = around.y - reach; y <= around.y + reach; ++y) {
            auto it = world.columns.find(ColumnKey{x, y});
            if (it == world.columns.end()) continue;
            it->second.for_each_run([&](const Block& b, std::int32_t start, std::int32_t end) {
                if (wanted(b)) cells += static_cast<std::size_t>(std::int64_t{end} - start + 1);
            });
        }
    }
    return cells;
}

bool has_id(const Block& b, std::uint32_t id) {
    return b.id == id;
}

TEST(TickIntegration, EveryBehaviourWorksOnAGeneratedWorld) {
    World world = World::create(20240607);
    add_player(world, 0, Position{0, 0, 0});

    const ColumnKey water = open_spot(world, 5, 5);
    // Out of reach of any lava, which boils water up to three columns away.
    const ColumnKey still_water = open_spot(world, 25, -40, 3);
    const ColumnKey tree = open_spot(world, -40, -40);
    const ColumnKey fire = open_spot(world, 5, -40);
    const ColumnKey lava_tree = open_spot(world, -40, 5);
    const ColumnKey dirt = open_spot(world, 25, 25);
    auto on_top = [&](ColumnKey at, std::int32_t dx = 0) {
        return Position{at.x + dx, at.y, surface(world, at.x, at.y) + 1};
    };
    const Position water_source = on_top(water);
    const Position sapling = on_top(tree);
    const Position fire_cell = on_top(fire);
    const Position doomed_trunk = on_top(lava_tree);
    const Position dirt_cell = on_top(dirt);
    schedule_block(world, Block{kWater, {}}, water_source);
    schedule_block(world, Block{kLava, {}}, on_top(water, 1));
    schedule_block(world, Block{kWater, {}}, on_top(still_water));
    schedule_block(world, Block{kTrunk, {}}, sapling);
    schedule_block(world, Block{kFire, {}}, fire_cell);
    schedule_block(world, Block{kTrunk, {}}, doomed_trunk);
    schedule_block(world, Block{kLava, {}}, on_top(lava_tree, 1));
    schedule_block(world, Block{kDirt, {}}, dirt_cell);

    bool water_boiled = false;
    bool fire_marked = false;
    bool trunk_caught_fire = false;
    auto done = [&] {
        return water_boiled &&
               count_cells(world, water, 3, [](const Block& b) { return has_id(b, kWater); }) >=
                   9 &&
               count_cells(world, tree, 0, [](const Block& b) { return has_id(b, kTrunk); }) == 6 &&
               count_cells(world, tree, 2, [](const Block& b) { return has_id(b, kLeaf); }) >= 4 &&
               fire_marked && get_block(world, fire_cell) == Block{} && trunk_caught_fire &&
               get_block(world, doomed_trunk).id != kTrunk &&
               get_block(world, dirt_cell) == Block{kGrass, {}};
    };
    auto step = [&] {
        tick(world, collect_tick_updates(world));
        water_boiled =
            water_boiled || get_block(world, water_source) == Block{kWater, {{kBoiling}}};
        fire_marked = fire_marked || get_block(world, fire_cell) == Block{kFire, {{kBurning}}};
        trunk_caught_fire =
            trunk_caught_fire || count_cells(world, lava_tree, 0, [](const Block& b) {
                                     return b.id == kTrunk && b.effects.contains(Effect{kBurning});
                                 }) > 0;
    };
    for (int ticks = 0; ticks < 3000 && !done(); ++ticks)
        step();
    // Ten more growing turns: a trunk at its limit has to stay there.
    for (int ticks = 0; ticks < 600; ++ticks)
        step();

    // Water beside lava boils and runs over the flat ground around it; water away from lava and
    // the lava itself stay where they were put.
    EXPECT_TRUE(water_boiled);
    EXPECT_GE(count_cells(world, water, 3, [](const Block& b) { return has_id(b, kWater); }), 9u);
    EXPECT_EQ(count_cells(world, still_water, 2, [](const Block& b) { return has_id(b, kWater); }),
              1u);
    for (ColumnKey lava : {water, lava_tree}) {
        EXPECT_EQ(count_cells(world, lava, 2, [](const Block& b) { return has_id(b, kLava); }), 1u);
    }
    // The sapling grows into a trunk of max_height + 1 cells and stops; leaves appear round it.
    EXPECT_EQ(count_cells(world, tree, 0, [](const Block& b) { return has_id(b, kTrunk); }), 6u);
    EXPECT_GE(count_cells(world, tree, 2, [](const Block& b) { return has_id(b, kLeaf); }), 4u);
    // Fire marks its own block as burning, and the burning block turns into air.
    EXPECT_TRUE(fire_marked);
    EXPECT_EQ(get_block(world, fire_cell), Block{});
    // Lava beside a trunk sets it burning, and its foot burns away.
    EXPECT_TRUE(trunk_caught_fire);
    EXPECT_NE(get_block(world, doomed_trunk).id, kTrunk);
    // Dirt under open air turns into grass.
    EXPECT_EQ(get_block(world, dirt_cell), (Block{kGrass, {}}));
}

}  // namespace
}  // namespace trelvik
