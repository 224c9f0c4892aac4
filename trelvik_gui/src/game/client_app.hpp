// The client's resources, engine plugins and systems on one application; the program adds the
// network thread on top, the frame benchmark runs without it.
#pragma once

#include "engine/app.hpp"

namespace trelvik::client {

// Registers Game, the clear colour, WorldDrawTimer, the default plugins, the start-up system
// `setup` and the four per-frame systems; returns the plugins' settings.
DefaultPlugins add_client(App& app);

}  // namespace trelvik::client
