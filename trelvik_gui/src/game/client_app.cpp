/*
 * Fills an application with the game state, the redraw timer, the engine plugins and the systems
 * working on them.
 */
#include "game/client_app.hpp"

#include "engine/scene.hpp"
#include "game/block_redraw.hpp"
#include "game/player_movement.hpp"
#include "game/scene_setup.hpp"
#include "terrain/client_state.hpp"

namespace trelvik::client {

DefaultPlugins add_client(App& app) {
    app.registry.insert_resource(Game{});
    app.registry.insert_resource(ClearColor{Color::srgb(0.48f, 0.8f, 0.91f)});
    app.registry.insert_resource(WorldDrawTimer{});
    DefaultPlugins plugins;
    // Has to precede add_default_plugins, which receives these settings; nearest filtering keeps
    // magnified block textures sharp instead of blurred.
    plugins.render.image_filter = ImageFilter::Nearest;
    app.add_default_plugins(plugins);
    app.add_startup_system(setup);
    app.add_update_system(display_block_updates);
    app.add_update_system(camera_focus);
    app.add_update_system(move_player);
    app.add_update_system(move_player_object);
    return plugins;
}

}  // namespace trelvik::client
