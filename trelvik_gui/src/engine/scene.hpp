// The components and resources a scene is made of: placement, shape, look, light, camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/color.hpp"

namespace trelvik::client {

struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // identity (w first)
    glm::vec3 scale{1.0f};

    static Transform from_xyz(float x, float y, float z) {
        Transform transform;
        transform.translation = glm::vec3(x, y, z);
        return transform;
    }

    // Turns the transform so that its forward axis (local -z) points at the target and its local
    // +y axis lies as close to `up` as that allows. A target at the transform's own place, or an
    // up along the viewing direction, leaves no unique answer: the rotation is then kept, or an
    // up axis across the viewing direction is chosen.
    void look_at(glm::vec3 target, glm::vec3 up);

    glm::vec3 forward() const { return rotation * glm::vec3(0.0f, 0.0f, -1.0f); }
    glm::vec3 up() const { return rotation * glm::vec3(0.0f, 1.0f, 0.0f); }
    glm::mat4 matrix() const;

    friend bool operator==(const Transform&, const Transform&) = default;
};

enum class Visibility : std::uint8_t { Visible, Hidden };

// The only shape the scene uses: an axis-aligned box around its entity's origin.
struct Mesh {
    glm::vec3 half_extents{0.5f};

    static Mesh cube(float edge) { return Mesh{glm::vec3(edge / 2.0f)}; }
};

// A picture asked for by file name; the renderer reads the file when it first needs it.
struct Image {
    std::string name;
};

struct Material {
    Color base_color = Color::white();
    std::shared_ptr<Image> base_color_texture;  // empty: the base colour alone
};

using MeshRef = std::shared_ptr<Mesh>;
using MaterialRef = std::shared_ptr<Material>;

struct MeshHandle {
    MeshRef mesh;
};

struct MaterialHandle {
    MaterialRef material;
};

struct PointLight {
    Color color = Color::white();
    float intensity = 800000.0f;  // luminous power in lumens
    float range = 20.0f;
    bool shadows_enabled = false;
    // Against shadow acne: a depth offset in shadow-map depth units, and an offset of the shaded
    // point along its normal in shadow-map texels.
    float shadow_depth_bias = 0.00002f;
    float shadow_normal_bias = 1.5f;
};

struct Camera3d {
    float fov_y = 0.785398163f;  // radians
    float near = 0.1f;
    float far = 1000.0f;
};

// The background of the 3D view.
struct ClearColor {
    Color color = Color::srgb(0.16f, 0.16f, 0.16f);
};

}  // namespace trelvik::client
