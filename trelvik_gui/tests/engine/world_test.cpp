/*
 * Runs World through joined iteration over component stores, lookup of resources by type, and
 * deferred spawning. Components are reached by entity and type, and a missing one reads as a null
 * pointer. Spawns queued in the Commands resource leave the world untouched until apply_commands
 * takes it as argument and works through them.
 */
#include "engine/world.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands.hpp"

namespace trelvik::client {
namespace {

struct Position2 {
    int x = 0;
    int y = 0;
};
struct Name {
    std::string text;
};
// An empty type used as a tag, which here picks out a and c.
struct Marker {};

// Iteration walks the store of the first type listed and skips entities that lack one of the rest.
// With Marker first, a and c are visited in the order in which they received it.
TEST(World, EachVisitsEntitiesHoldingAllComponentsInTheFirstStoresOrder) {
    World world;
    const Entity a = world.spawn_with(Name{"a"}, Position2{1, 1});
    const Entity b = world.spawn_with(Position2{2, 2});
    const Entity c = world.spawn_with(Name{"c"});
    // A component can be added after spawning, and c then counts as a holder just as if it had
    // been spawned with it.
    world.insert(c, Position2{3, 3});
    world.insert(a, Marker{});
    world.insert(c, Marker{});

    std::vector<Entity> seen;
    world.each<Marker, Position2>([&](Entity e, Marker&, Position2& p) {
        seen.push_back(e);
        p.x *= 10;
    });
    EXPECT_EQ(seen, (std::vector<Entity>{a, c}));
    EXPECT_EQ(world.get<Position2>(a)->x, 10);
    // Entity b has no Marker, so the callback never multiplied its value.
    EXPECT_EQ(world.get<Position2>(b)->x, 2);
    EXPECT_EQ(world.get<Position2>(c)->x, 30);

    // A component type nobody holds yields nothing rather than failing.
    int calls = 0;
    world.each<Position2, double>([&](Entity, Position2&, double&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(world.get<double>(a), nullptr);

    // Inserting again replaces without changing the store's order.
    world.insert(a, Name{"a2"});
    EXPECT_EQ(world.store<Name>().entities()[0], a);
    EXPECT_EQ(world.get<Name>(a)->text, "a2");
}

TEST(World, ResourcesByType) {
    World world;
    EXPECT_EQ(world.find_resource<int>(), nullptr);
    // Asking for a resource as a reference leaves no way to report absence by value, hence the
    // exception.
    EXPECT_THROW(world.resource<int>(), std::logic_error);
    world.insert_resource(41);
    ++world.resource<int>();
    EXPECT_EQ(world.resource<int>(), 42);
    world.insert_resource(std::string("kept apart"));
    EXPECT_EQ(world.resource<std::string>(), "kept apart");
    // Storing the string must not disturb the int, as each type has its own slot.
    EXPECT_EQ(world.resource<int>(), 42);
}

TEST(Commands, SpawnInTheOrderQueuedOnlyWhenApplied) {
    World world;
    world.insert_resource(Commands{});
    Commands& commands = world.resource<Commands>();
    for (int i = 0; i < 5; ++i)
        commands.spawn(Position2{i, -i}, Marker{});
    commands.spawn(Name{"last"});
    // Both counts matter: nothing exists yet, and all five marked spawns plus the named one are
    // waiting.
    EXPECT_EQ(world.entity_count(), 0u);
    EXPECT_EQ(commands.pending(), 6u);

    apply_commands(world);
    // Read through the reference taken before the apply, so the Commands object has to stay where
    // it is.
    EXPECT_EQ(commands.pending(), 0u);
    ASSERT_EQ(world.entity_count(), 6u);
    const auto entities = world.store<Marker>().entities();
    for (int i = 0; i < 5; ++i) {
        // The cast works because a new world numbers its entities from 0 in spawn order.
        EXPECT_EQ(entities[static_cast<std::size_t>(i)], static_cast<Entity>(i));
        EXPECT_EQ(world.get<Position2>(static_cast<Entity>(i))->x, i);
    }
    EXPECT_EQ(world.get<Name>(5)->text, "last");
    apply_commands(world);
    EXPECT_EQ(world.entity_count(), 6u);
}

}  // namespace
}  // namespace trelvik::client
