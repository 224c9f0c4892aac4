// Turns many boxes into a few static vertex buffers that a software rasteriser can draw quickly:
// faces are grouped by material and by the direction they face, faces hidden by a neighbouring
// grid box are left out, and within a direction group the faces are sorted by their plane, from
// the plane furthest along the face normal down. The faces turned toward an eye are then one run
// at the end of the group, found by one binary search, and they come nearest first along that
// axis, which lets the depth test reject most of what lies behind them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace trelvik::client {

struct BoxInstance {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 half_size{0.5f};  // the mesh's half extents times the entity's scale
    std::uint32_t material = 0;
};

// The four corners of a face are consecutive vertices, so a corner's texture coordinate follows
// from its vertex number (0,1), (1,1), (1,0), (0,0) and needs no room in the vertex.
struct FaceVertex {
    glm::vec3 position;
    std::int8_t normal[4];  // unit normal scaled to 127; the fourth byte pads
};
static_assert(sizeof(FaceVertex) == 16);

// Face groups of one material: the six axis directions (+x, -x, +y, -y, +z, -z), then the faces
// of turned boxes, which face no fixed direction and are always drawn whole.
inline constexpr std::uint32_t kAxisDirections = 6;
inline constexpr std::uint32_t kGroupsPerMaterial = 7;
inline constexpr std::uint32_t kTurnedGroup = 6;

struct FaceGroup {
    std::uint32_t first = 0;  // index of the group's first face
    std::uint32_t count = 0;
};

struct BoxBatch {
    std::uint32_t material_count = 0;
    std::vector<FaceVertex> vertices;  // four per face, counter-clockwise seen from outside
    std::vector<float> keys;           // per face: its plane along the face normal, falling
    std::vector<FaceGroup> groups;     // material * kGroupsPerMaterial + group

    std::uint32_t face_count() const { return static_cast<std::uint32_t>(vertices.size() / 4); }
    FaceGroup group(std::uint32_t material, std::uint32_t group_index) const {
        return groups[material * kGroupsPerMaterial + group_index];
    }
    // The faces of an axis group whose front side is toward `eye` (a run at the group's end); the
    // rest of the group faces away from it or is seen edge-on.
    FaceGroup facing(std::uint32_t material, std::uint32_t direction, glm::vec3 eye) const;
};

// Builds batches again and again, keeping its buffers between builds so that a rebuild allocates
// nothing once the scene has reached its size.
class BoxBatcher {
  public:
    // Boxes whose material is not below material_count are left out. Grid boxes (unit boxes, not
    // turned, at integer places within a million units of the origin) hide the faces they share
    // with one another, and of several grid boxes in one cell only the first is drawn. The result
    // stays valid until the next build.
    const BoxBatch& build(std::span<const BoxInstance> boxes, std::uint32_t material_count);

  private:
    enum class Kind : std::uint8_t { Skipped, Axis, Turned };

    BoxBatch batch_;
    std::vector<Kind> kind_;
    std::vector<std::uint8_t> open_faces_;
    std::vector<std::uint8_t> grid_;
    absl::flat_hash_set<std::uint64_t> cells_;
    std::vector<std::uint32_t> face_box_;
    std::vector<std::uint8_t> face_direction_;
    std::vector<std::uint32_t> sort_keys_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> fill_;
    std::vector<std::uint32_t> key_scratch_;
    std::vector<std::uint32_t> face_scratch_;
};

// A one-off build.
BoxBatch build_box_batch(std::span<const BoxInstance> boxes, std::uint32_t material_count);

}  // namespace trelvik::client
