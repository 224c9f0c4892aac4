/*
 * Puts together the state that requests share, starting from a newly generated world.
 */
#include "app_state.hpp"

#include <cstdint>
#include <random>

namespace trelvik {

std::shared_ptr<AppState> create_app_state(const http::ServerLimits& limits) {
    std::random_device entropy;
    // Each draw gives 32 bits, so two fill the seed.
    const std::uint64_t seed =
        (static_cast<std::uint64_t>(entropy()) << 32) | static_cast<std::uint64_t>(entropy());
    World world = World::create(seed);
    add_player(world, 0, Position::make(0, 0, 0));
    return std::make_shared<AppState>(std::move(world), limits);
}

}  // namespace trelvik
