/*
 * Exercises the registry through components stored per entity, resources stored one per type, and
 * spawns that wait in a queue. The queue is itself a resource: `spawn` on Commands only records
 * the request, and apply_commands later carries the requests out in the order they were made.
 * Component types need no registration; small local structs serve as samples.
 */
#include "engine/registry.hpp"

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
// Carries no data; holding it is the information, which `each` can filter by.
struct Marker {};

// The first type named in `each` supplies the order and the others only filter. Marker was given
// to a and then c, so b is passed over although it has a Position2.
TEST(Registry, EachVisitsEntitiesHoldingAllComponentsInTheFirstStoresOrder) {
    Registry registry;
    const Entity a = registry.spawn_with(Name{"a"}, Position2{1, 1});
    const Entity b = registry.spawn_with(Position2{2, 2});
    const Entity c = registry.spawn_with(Name{"c"});
    registry.insert(c, Position2{3, 3});
    registry.insert(a, Marker{});
    registry.insert(c, Marker{});

    std::vector<Entity> seen;
    registry.each<Marker, Position2>([&](Entity e, Marker&, Position2& p) {
        seen.push_back(e);
        // Components arrive by reference, so the product is written straight into the store.
        p.x *= 10;
    });
    EXPECT_EQ(seen, (std::vector<Entity>{a, c}));
    EXPECT_EQ(registry.get<Position2>(a)->x, 10);
    EXPECT_EQ(registry.get<Position2>(b)->x, 2);
    EXPECT_EQ(registry.get<Position2>(c)->x, 30);

    // A component type nobody holds yields nothing rather than failing.
    int calls = 0;
    registry.each<Position2, double>([&](Entity, Position2&, double&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(registry.get<double>(a), nullptr);

    // Inserting again replaces without changing the store's order.
    registry.insert(a, Name{"a2"});
    EXPECT_EQ(registry.store<Name>().entities()[0], a);
    EXPECT_EQ(registry.get<Name>(a)->text, "a2");
}

TEST(Registry, ResourcesByType) {
    Registry registry;
    EXPECT_EQ(registry.find_resource<int>(), nullptr);
    // The two lookups differ on a missing type: find_resource returns null, while `resource`
    // throws.
    EXPECT_THROW(registry.resource<int>(), std::logic_error);
    registry.insert_resource(41);
    ++registry.resource<int>();
    EXPECT_EQ(registry.resource<int>(), 42);
    registry.insert_resource(std::string("kept apart"));
    EXPECT_EQ(registry.resource<std::string>(), "kept apart");
    EXPECT_EQ(registry.resource<int>(), 42);
}

TEST(Commands, SpawnInTheOrderQueuedOnlyWhenApplied) {
    Registry registry;
    registry.insert_resource(Commands{});
    // This reference is used again after apply_commands, which therefore has to empty the queue in
    // place rather than replace the resource.
    Commands& commands = registry.resource<Commands>();
    for (int i = 0; i < 5; ++i)
        commands.spawn(Position2{i, -i}, Marker{});
    commands.spawn(Name{"last"});
    EXPECT_EQ(registry.entity_count(), 0u);
    EXPECT_EQ(commands.pending(), 6u);

    apply_commands(registry);
    EXPECT_EQ(commands.pending(), 0u);
    ASSERT_EQ(registry.entity_count(), 6u);
    const auto entities = registry.store<Marker>().entities();
    for (int i = 0; i < 5; ++i) {
        // Entity numbers count up from 0 in a fresh registry, so the request queued at position i
        // becomes entity i.
        EXPECT_EQ(entities[static_cast<std::size_t>(i)], static_cast<Entity>(i));
        EXPECT_EQ(registry.get<Position2>(static_cast<Entity>(i))->x, i);
    }
    EXPECT_EQ(registry.get<Name>(5)->text, "last");
    // With the queue empty, applying again must not repeat the earlier spawns.
    apply_commands(registry);
    EXPECT_EQ(registry.entity_count(), 6u);
}

}  // namespace
}  // namespace trelvik::client
