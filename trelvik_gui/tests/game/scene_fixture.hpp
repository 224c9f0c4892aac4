// A world set up as the client sets it up at start, without a window.
#pragma once

#include "engine/app.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"
#include "game/scene_setup.hpp"
#include "terrain/client_state.hpp"

namespace trelvik::client::testing {

inline void make_client_world(World& world) {
    world.insert_resource(Game{});
    world.insert_resource(WorldDrawTimer{});
    add_scene_resources(world);
    setup(world);
    apply_commands(world);
}

}  // namespace trelvik::client::testing
