// Colours as the user gives them (sRGB) and as the shaders mix them (linear).
#pragma once

#include <cmath>

#include <glm/vec4.hpp>

namespace trelvik::client {

struct Color {
    // sRGB-encoded channels and a linear alpha.
    float red = 1;
    float green = 1;
    float blue = 1;
    float alpha = 1;

    static constexpr Color srgb(float red, float green, float blue) {
        return Color{red, green, blue, 1};
    }
    static constexpr Color white() { return Color{}; }

    glm::vec4 to_linear() const {
        return glm::vec4(srgb_to_linear(red), srgb_to_linear(green), srgb_to_linear(blue), alpha);
    }

    static float srgb_to_linear(float channel) {
        if (channel <= 0.04045f) return channel / 12.92f;
        return std::pow((channel + 0.055f) / 1.055f, 2.4f);
    }

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace trelvik::client
