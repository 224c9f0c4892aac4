// The start-up system that creates every entity the scene ever has: the light, the two pools of
// block boxes that the redraw moves around, the hidden player object and the camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/color.hpp"
#include "engine/registry.hpp"

namespace trelvik::client {

inline constexpr std::size_t kBlockPoolSize = 20000;
inline constexpr std::size_t kRecentBlockPoolSize = 1000;
inline constexpr float kParkedZ = -1000.0f;

// How each block id looks: a base colour, or a texture on the default (white) base colour.
struct BlockLook {
    std::optional<Color> base_color;
    std::string_view texture;  // empty: no texture
};

inline constexpr BlockLook kBlockLooks[] = {
    {Color::srgb(1.0f, 0.84f, 0.0f), {}}, {std::nullopt, "lava.png"},
    {Color::srgb(0.5f, 0.5f, 0.5f), {}},  {Color::srgb(0.58f, 0.26f, 0.2f), {}},
    {std::nullopt, "bark.png"},           {std::nullopt, "leaf.png"},
    {std::nullopt, "water.png"},          {std::nullopt, "grass.png"},
    {Color::srgb(0.0f, 0.0f, 0.0f), {}},  {Color::srgb(0.5f, 0.0f, 0.0f), {}},
    {Color::srgb(1.0f, 1.0f, 1.0f), {}},  {Color::srgb(1.0f, 1.0f, 0.0f), {}},
};

// Needs the Game resource and the scene resources (asset stores, asset server, command queue).
// The entities appear when the queued commands are applied at the end of the start-up stage.
void setup(Registry& registry);

}  // namespace trelvik::client
