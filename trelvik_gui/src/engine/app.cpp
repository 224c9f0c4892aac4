/*
 * Ties the registry, the systems and the frame loop together. The add calls fill the registry and
 * two ordered lists of systems; run() then creates window and renderer, runs the start-up list
 * once and repeats frames until the window closes. It depends on add_default_plugins having been
 * called first.
 */
#include "engine/app.hpp"

#include <stdexcept>
#include <utility>

#include "engine/assets.hpp"
#include "engine/commands.hpp"
#include "engine/keyboard.hpp"
#include "engine/scene.hpp"
#include "engine/time.hpp"

namespace trelvik::client {

void add_scene_resources(Registry& registry) {
    registry.insert_resource(Time{});
    registry.insert_resource(Keyboard{});
    registry.insert_resource(Commands{});
    registry.insert_resource(Assets<Mesh>{});
    registry.insert_resource(Assets<Material>{});
    registry.insert_resource(AssetServer(find_asset_folder()));
    // A background colour inserted earlier is kept; the default fills in only when there is none.
    if (!registry.find_resource<ClearColor>()) registry.insert_resource(ClearColor{});
}

App& App::add_default_plugins(DefaultPlugins plugins) {
    add_scene_resources(registry);
    plugins_ = std::move(plugins);
    return *this;
}

App& App::add_startup_system(System system) {
    startup_.push_back(std::move(system));
    return *this;
}

App& App::add_update_system(System system) {
    update_.push_back(std::move(system));
    return *this;
}

void App::run_startup() {
    for (System& system : startup_)
        system(registry);
    apply_commands(registry);
}

void App::run_frame(Window& window, Renderer& renderer) {
    window.poll_events();
    const auto now = std::chrono::steady_clock::now();
    // The first frame has no predecessor, so its step is zero and start-up time is not counted.
    // After that, frames begun 16 ms apart advance the clock by 16 ms.
    const auto step = last_frame_ ? now - *last_frame_ : std::chrono::steady_clock::duration{0};
    last_frame_ = now;
    registry.resource<Time>().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(step));
    for (System& system : update_)
        system(registry);
    renderer.render(registry, window.framebuffer_width(), window.framebuffer_height());
    window.swap_buffers();
}

void App::run() {
    if (!plugins_) throw std::logic_error("the application needs its default plug-ins");
    // Declared before the renderer, so the renderer is destroyed first, while the window still
    // exists.
    Window window(plugins_->window);
    Renderer renderer(plugins_->render);
    window.attach_keyboard(&registry.resource<Keyboard>());
    run_startup();
    while (!window.should_close())
        run_frame(window, renderer);
}

}  // namespace trelvik::client
