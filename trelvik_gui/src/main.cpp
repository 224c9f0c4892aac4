// The windowed client: one application with the client's resources and systems, run until the
// window is closed. The network thread is left running; it ends with the process.
#include <cstdio>
#include <exception>

#include "console/hold_on_error.hpp"
#include "engine/app.hpp"
#include "game/client_app.hpp"
#include "terrain/client_state.hpp"
#include "terrain/network.hpp"

namespace {

int run_client() {
    using namespace trelvik::client;
    try {
        App app;
        add_client(app);
        app.add_startup_system(
            [](Registry& registry) { terrain_networking(registry.resource<Game>()); });
        app.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    return trelvik::console::hold_on_error(run_client());
}
