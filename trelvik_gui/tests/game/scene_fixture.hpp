// A registry set up as the client sets it up at start, without a window.
#pragma once

#include "engine/app.hpp"
#include "engine/commands.hpp"
#include "engine/registry.hpp"
#include "game/scene_setup.hpp"
#include "terrain/client_state.hpp"

namespace trelvik::client::testing {

inline void make_client_registry(Registry& registry) {
    registry.insert_resource(Game{});
    registry.insert_resource(WorldDrawTimer{});
    add_scene_resources(registry);
    setup(registry);
    apply_commands(registry);
}

}  // namespace trelvik::client::testing
