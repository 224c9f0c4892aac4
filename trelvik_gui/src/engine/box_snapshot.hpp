// The renderer's view of the drawable boxes: it notes, once per frame, what each entity with a
// mesh would draw, so that the vertex buffers and the shadow map are rebuilt only when that
// changes. Entities that stay hidden may change freely without costing a rebuild.
#pragma once

#include <span>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/box_batch.hpp"
#include "engine/registry.hpp"
#include "engine/scene.hpp"

namespace trelvik::client {

class BoxSnapshot {
  public:
    // Reads every entity that has a mesh; true when what they draw differs from the last read.
    bool refresh(Registry& registry);

    // The drawn boxes, in entity order, with the index of their material in `materials`; a box
    // whose material is not in the list is left out.
    std::vector<BoxInstance> instances(std::span<const MaterialRef> materials) const;

  private:
    struct Entry {
        glm::vec3 translation{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 scale{1.0f};
        glm::vec3 half_extents{0.0f};
        const Material* material = nullptr;
        bool drawn = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::vector<Entry> entries_;
};

}  // namespace trelvik::client
