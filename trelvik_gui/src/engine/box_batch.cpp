#include "engine/box_batch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <absl/container/flat_hash_map.h>

namespace trelvik::client {

namespace {

struct Cell {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;

    friend bool operator==(const Cell&, const Cell&) = default;
    template <class H>
    friend H AbslHashValue(H state, const Cell& cell) {
        return H::combine(std::move(state), cell.x, cell.y, cell.z);
    }
};

// Per axis direction: its normal and two edge directions u, v with u x v = normal, so that the
// corners (-u,-v), (+u,-v), (+u,+v), (-u,+v) run counter-clockwise seen from outside. v points up
// on the side faces, so a texture stands upright on them.
struct AxisFace {
    glm::ivec3 normal;
    glm::vec3 u;
    glm::vec3 v;
    int axis;
    float sign;
};
const AxisFace kAxisFaces[kAxisDirections] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, 1.0f},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, 0, -1.0f},
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 1, 1.0f}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 1, -1.0f},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 2, 1.0f},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, 2, -1.0f},
};
const glm::vec2 kCornerUv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
const float kCornerU[4] = {-1, 1, 1, -1};
const float kCornerV[4] = {-1, -1, 1, 1};

enum class Kind : std::uint8_t { Skipped, Axis, Turned };

bool is_identity(const glm::quat& q) {
    return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && (q.w == 1.0f || q.w == -1.0f);
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Integers up to 2^24 are exact in a float, so cells there never merge by rounding.
bool grid_coordinate(float value) {
    return std::abs(value) <= 16777216.0f && std::floor(value) == value;
}

bool is_grid_box(const BoxInstance& box) {
    return box.half_size == glm::vec3(0.5f) && grid_coordinate(box.translation.x) &&
           grid_coordinate(box.translation.y) && grid_coordinate(box.translation.z);
}

Cell cell_of(glm::vec3 translation) {
    return Cell{static_cast<std::int32_t>(translation.x), static_cast<std::int32_t>(translation.y),
                static_cast<std::int32_t>(translation.z)};
}

struct PendingFace {
    float key;
    std::uint32_t box;
    std::uint32_t direction;
};

std::int8_t normal_byte(float component) {
    return static_cast<std::int8_t>(std::lround(std::clamp(component, -1.0f, 1.0f) * 127.0f));
}

void emit_face(const BoxInstance& box, std::uint32_t direction, bool turned,
               std::vector<FaceVertex>& out) {
    const AxisFace& face = kAxisFaces[direction];
    const glm::vec3 normal(face.normal);
    const glm::vec3 centre = normal * box.half_size;
    const glm::vec3 u = face.u * box.half_size;
    const glm::vec3 v = face.v * box.half_size;
    const glm::vec3 world_normal = turned ? box.rotation * normal : normal;
    for (int corner = 0; corner < 4; ++corner) {
        glm::vec3 local = centre + kCornerU[corner] * u + kCornerV[corner] * v;
        if (turned) local = box.rotation * local;
        FaceVertex vertex;
        vertex.position = box.translation + local;
        vertex.uv = kCornerUv[corner];
        vertex.normal[0] = normal_byte(world_normal.x);
        vertex.normal[1] = normal_byte(world_normal.y);
        vertex.normal[2] = normal_byte(world_normal.z);
        vertex.normal[3] = 0;
        out.push_back(vertex);
    }
}

}  // namespace

std::uint32_t BoxBatch::facing_count(std::uint32_t material, std::uint32_t direction,
                                     glm::vec3 eye) const {
    const FaceGroup range = group(material, direction);
    const AxisFace& face = kAxisFaces[direction];
    const float threshold = face.sign * eye[face.axis];
    const auto begin = keys.begin() + range.first;
    const auto end = begin + range.count;
    return static_cast<std::uint32_t>(std::lower_bound(begin, end, threshold) - begin);
}

BoxBatch build_box_batch(std::span<const BoxInstance> boxes, std::uint32_t material_count) {
    const std::size_t n = boxes.size();
    std::vector<Kind> kind(n, Kind::Skipped);
    std::vector<std::uint8_t> open_faces(n, 0);
    std::vector<bool> grid(n, false);

    absl::flat_hash_map<Cell, std::uint32_t> cells;
    cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const BoxInstance& box = boxes[i];
        if (box.material >= material_count || !finite(box.translation) || !finite(box.half_size)) {
            continue;
        }
        if (!is_identity(box.rotation)) {
            kind[i] = Kind::Turned;
            open_faces[i] = 0x3F;
            continue;
        }
        kind[i] = Kind::Axis;
        open_faces[i] = 0x3F;
        if (is_grid_box(box)) {
            // A second box in an occupied cell would only fight the first for the same pixels.
            if (!cells.try_emplace(cell_of(box.translation), static_cast<std::uint32_t>(i))
                     .second) {
                kind[i] = Kind::Skipped;
                continue;
            }
            grid[i] = true;
        }
    }

    BoxBatch batch;
    batch.material_count = material_count;
    batch.groups.assign(static_cast<std::size_t>(material_count) * kGroupsPerMaterial, FaceGroup{});
    for (std::size_t i = 0; i < n; ++i) {
        if (kind[i] == Kind::Skipped) continue;
        const std::uint32_t base = boxes[i].material * kGroupsPerMaterial;
        if (kind[i] == Kind::Turned) {
            batch.groups[base + kTurnedGroup].count += kAxisDirections;
            continue;
        }
        const Cell cell = cell_of(boxes[i].translation);
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            if (grid[i]) {
                const glm::ivec3& step = kAxisFaces[d].normal;
                // Wrapping neighbours at the far edge of the int range cannot occur: grid
                // coordinates stay within 2^24.
                const Cell neighbour{cell.x + step.x, cell.y + step.y, cell.z + step.z};
                if (cells.contains(neighbour)) {
                    open_faces[i] &= static_cast<std::uint8_t>(~(1u << d));
                    continue;
                }
            }
            ++batch.groups[base + d].count;
        }
    }

    std::uint32_t total = 0;
    for (FaceGroup& group : batch.groups) {
        group.first = total;
        total += group.count;
    }

    std::vector<PendingFace> pending(total);
    std::vector<std::uint32_t> fill(batch.groups.size());
    for (std::size_t g = 0; g < batch.groups.size(); ++g)
        fill[g] = batch.groups[g].first;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind[i] == Kind::Skipped) continue;
        const BoxInstance& box = boxes[i];
        const std::uint32_t base = box.material * kGroupsPerMaterial;
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            if (!(open_faces[i] & (1u << d))) continue;
            const AxisFace& face = kAxisFaces[d];
            if (kind[i] == Kind::Turned) {
                pending[fill[base + kTurnedGroup]++] = {0.0f, static_cast<std::uint32_t>(i), d};
                continue;
            }
            const float key = face.sign * box.translation[face.axis] + box.half_size[face.axis];
            pending[fill[base + d]++] = {key, static_cast<std::uint32_t>(i), d};
        }
    }

    for (std::uint32_t m = 0; m < material_count; ++m) {
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            const FaceGroup group = batch.group(m, d);
            std::sort(pending.begin() + group.first, pending.begin() + group.first + group.count,
                      [](const PendingFace& a, const PendingFace& b) {
                          return a.key < b.key || (a.key == b.key && a.box < b.box);
                      });
        }
    }

    batch.vertices.reserve(static_cast<std::size_t>(total) * 4);
    batch.keys.reserve(total);
    for (const PendingFace& face : pending) {
        emit_face(boxes[face.box], face.direction, kind[face.box] == Kind::Turned, batch.vertices);
        batch.keys.push_back(face.key);
    }
    return batch;
}

}  // namespace trelvik::client
