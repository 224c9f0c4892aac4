// An application: a world, its start-up and per-frame systems, and the frame loop that feeds
// them keys and time and draws the result.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "engine/registry.hpp"
#include "engine/renderer.hpp"
#include "engine/window.hpp"

namespace trelvik::client {

using System = std::function<void(Registry&)>;

// What the standard set of plug-ins brings: a window, keyboard input, frame time, asset stores,
// the asset folder and 3D rendering.
struct DefaultPlugins {
    WindowSettings window;
    RenderSettings render;
};

// Inserts the resources the standard plug-ins provide that need no window: frame time, the
// keyboard, the command queue, the mesh and material stores and the asset server (with the
// program's asset folder). Systems can then run in a registry without a window.
void add_scene_resources(Registry& registry);

class App {
  public:
    Registry registry;

    App& add_default_plugins(DefaultPlugins plugins = {});
    App& add_startup_system(System system);
    App& add_update_system(System system);

    // The start-up systems in order, then the entities they queued.
    void run_startup();
    // One frame: window events, frame time, the per-frame systems in order, drawing.
    void run_frame(Window& window, Renderer& renderer);

    // Opens the window, runs the start-up stage and then frames until the window is closed.
    // Throws std::runtime_error when the window or the renderer cannot be set up.
    void run();

  private:
    std::optional<DefaultPlugins> plugins_;
    std::vector<System> startup_;
    std::vector<System> update_;
    std::optional<std::chrono::steady_clock::time_point> last_frame_;
};

}  // namespace trelvik::client
