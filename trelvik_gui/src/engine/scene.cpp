/*
 * Builds a Transform's rotation from a target to look at, and its matrix from rotation, scale and
 * translation. Neither method keeps state beyond the transform's own fields.
 */
#include "engine/scene.hpp"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

namespace trelvik::client {

void Transform::look_at(glm::vec3 target, glm::vec3 up) {
    const glm::vec3 to_target = target - translation;
    const float distance = glm::length(to_target);
    // Written as a negation so that a NaN distance also leaves the rotation unchanged.
    if (!(distance > 0.0f) || !std::isfinite(distance)) return;
    const glm::vec3 back = -to_target / distance;  // local +z points away from the target

    glm::vec3 right = glm::cross(up, back);
    float right_length = glm::length(right);
    if (!(right_length > 1e-6f)) {
        // Up runs along the viewing direction: any axis across it will do.
        const glm::vec3 helper = std::abs(back.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        right = glm::cross(helper, back);
        right_length = glm::length(right);
    }
    right /= right_length;
    const glm::vec3 true_up = glm::cross(back, right);
    // The columns are the local x, y and z axes, unit length and right-handed, as quat_cast
    // requires.
    rotation = glm::quat_cast(glm::mat3(right, true_up, back));
}

glm::mat4 Transform::matrix() const {
    glm::mat4 result = glm::mat4_cast(rotation);
    // Scaling the columns applies scale before rotation.
    result[0] *= scale.x;
    result[1] *= scale.y;
    result[2] *= scale.z;
    result[3] = glm::vec4(translation, 1.0f);
    return result;
}

}  // namespace trelvik::client
