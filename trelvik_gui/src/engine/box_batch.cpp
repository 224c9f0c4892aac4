#include "engine/box_batch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>

#include <absl/container/flat_hash_set.h>

namespace trelvik::client {

namespace {

// Grid cells packed into one 64-bit key, 21 bits per coordinate: grid boxes stay below 2^20 - 1
// from the origin on every axis, so a neighbour one step further still fits.
constexpr float kGridLimit = 1048575.0f;
constexpr std::int64_t kCellBias = 1 << 20;

std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
    return (static_cast<std::uint64_t>(x + kCellBias) << 42) |
           (static_cast<std::uint64_t>(y + kCellBias) << 21) |
           static_cast<std::uint64_t>(z + kCellBias);
}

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
const float kCornerU[4] = {-1, 1, 1, -1};
const float kCornerV[4] = {-1, -1, 1, 1};

bool is_identity(const glm::quat& q) {
    return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && (q.w == 1.0f || q.w == -1.0f);
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool grid_coordinate(float value) {
    return std::abs(value) < kGridLimit && std::floor(value) == value;
}

bool is_grid_box(const BoxInstance& box) {
    return box.half_size == glm::vec3(0.5f) && grid_coordinate(box.translation.x) &&
           grid_coordinate(box.translation.y) && grid_coordinate(box.translation.z);
}

glm::i64vec3 cell_of(glm::vec3 translation) {
    return glm::i64vec3(static_cast<std::int64_t>(translation.x),
                        static_cast<std::int64_t>(translation.y),
                        static_cast<std::int64_t>(translation.z));
}

std::int8_t normal_byte(float component) {
    return static_cast<std::int8_t>(std::lround(std::clamp(component, -1.0f, 1.0f) * 127.0f));
}

// Float keys as unsigned words that compare in the same order.
std::uint32_t sortable_bits(float key) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(key);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Stable sort of one group's faces by sort word, a byte at a time from the lowest; a byte that
// every word shares needs no pass. Being stable, faces with equal words keep the order they were
// gathered in (box order), so the result is fully determined.
void sort_group(std::span<std::uint32_t> keys, std::span<std::uint32_t> faces,
                std::span<std::uint32_t> key_scratch, std::span<std::uint32_t> face_scratch) {
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::uint32_t, 256> count{};
        for (const std::uint32_t key : keys)
            ++count[(key >> shift) & 0xFF];
        if (count[(keys[0] >> shift) & 0xFF] == keys.size()) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count)
            sum += std::exchange(c, sum);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::uint32_t at = count[(keys[i] >> shift) & 0xFF]++;
            key_scratch[at] = keys[i];
            face_scratch[at] = faces[i];
        }
        std::copy(key_scratch.begin(), key_scratch.begin() + keys.size(), keys.begin());
        std::copy(face_scratch.begin(), face_scratch.begin() + faces.size(), faces.begin());
    }
}

void emit_face(const BoxInstance& box, std::uint32_t direction, bool turned, FaceVertex* out) {
    const AxisFace& face = kAxisFaces[direction];
    const glm::vec3 normal(face.normal);
    const glm::vec3 centre = normal * box.half_size;
    const glm::vec3 u = face.u * box.half_size;
    const glm::vec3 v = face.v * box.half_size;
    const glm::vec3 world_normal = turned ? box.rotation * normal : normal;
    FaceVertex vertex;
    vertex.normal[0] = static_cast<std::int8_t>(face.normal.x * 127);
    vertex.normal[1] = static_cast<std::int8_t>(face.normal.y * 127);
    vertex.normal[2] = static_cast<std::int8_t>(face.normal.z * 127);
    vertex.normal[3] = 0;
    if (turned) {
        vertex.normal[0] = normal_byte(world_normal.x);
        vertex.normal[1] = normal_byte(world_normal.y);
        vertex.normal[2] = normal_byte(world_normal.z);
    }
    for (int corner = 0; corner < 4; ++corner) {
        glm::vec3 local = centre + kCornerU[corner] * u + kCornerV[corner] * v;
        if (turned) local = box.rotation * local;
        vertex.position = box.translation + local;
        out[corner] = vertex;
    }
}

}  // namespace

FaceGroup BoxBatch::facing(std::uint32_t material, std::uint32_t direction, glm::vec3 eye) const {
    const FaceGroup range = group(material, direction);
    const AxisFace& face = kAxisFaces[direction];
    const float threshold = face.sign * eye[face.axis];
    const auto begin = keys.begin() + range.first;
    const auto end = begin + range.count;
    // Keys fall along the group; the faces in front of the eye are those below the threshold.
    const auto first_facing = std::upper_bound(begin, end, threshold, std::greater<float>());
    const auto skipped = static_cast<std::uint32_t>(first_facing - begin);
    return FaceGroup{range.first + skipped, range.count - skipped};
}

const BoxBatch& BoxBatcher::build(std::span<const BoxInstance> boxes,
                                  std::uint32_t material_count) {
    const std::size_t n = boxes.size();
    std::vector<Kind>& kind = kind_;
    std::vector<std::uint8_t>& open_faces = open_faces_;
    std::vector<std::uint8_t>& grid = grid_;
    kind.assign(n, Kind::Skipped);
    open_faces.assign(n, 0);
    grid.assign(n, 0);
    absl::flat_hash_set<std::uint64_t>& cells = cells_;
    cells.clear();
    cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const BoxInstance& box = boxes[i];
        if (box.material >= material_count || !finite(box.translation) || !finite(box.half_size)) {
            continue;
        }
        open_faces[i] = 0x3F;
        if (!is_identity(box.rotation)) {
            kind[i] = Kind::Turned;
            continue;
        }
        kind[i] = Kind::Axis;
        if (is_grid_box(box)) {
            const glm::i64vec3 cell = cell_of(box.translation);
            // A second box in an occupied cell would only fight the first for the same pixels.
            if (!cells.insert(cell_key(cell.x, cell.y, cell.z)).second) {
                kind[i] = Kind::Skipped;
                continue;
            }
            grid[i] = 1;
        }
    }

    BoxBatch& batch = batch_;
    batch.material_count = material_count;
    batch.groups.assign(static_cast<std::size_t>(material_count) * kGroupsPerMaterial, FaceGroup{});
    for (std::size_t i = 0; i < n; ++i) {
        if (kind[i] == Kind::Skipped) continue;
        const std::uint32_t base = boxes[i].material * kGroupsPerMaterial;
        if (kind[i] == Kind::Turned) {
            batch.groups[base + kTurnedGroup].count += kAxisDirections;
            continue;
        }
        if (grid[i]) {
            const glm::i64vec3 cell = cell_of(boxes[i].translation);
            for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
                const glm::ivec3& step = kAxisFaces[d].normal;
                if (cells.contains(cell_key(cell.x + step.x, cell.y + step.y, cell.z + step.z))) {
                    open_faces[i] &= static_cast<std::uint8_t>(~(1u << d));
                }
            }
        }
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            if (open_faces[i] & (1u << d)) ++batch.groups[base + d].count;
        }
    }

    std::uint32_t total = 0;
    for (FaceGroup& group : batch.groups) {
        group.first = total;
        total += group.count;
    }

    // Gather: per face its box and direction, and a sort word made of its key and its place.
    std::vector<std::uint32_t>& face_box = face_box_;
    std::vector<std::uint8_t>& face_direction = face_direction_;
    std::vector<std::uint32_t>& sort_keys = sort_keys_;
    std::vector<std::uint32_t>& order = order_;
    std::vector<std::uint32_t>& fill = fill_;
    face_box.resize(total);
    face_direction.resize(total);
    sort_keys.resize(total);
    order.resize(total);
    fill.resize(batch.groups.size());
    for (std::size_t g = 0; g < batch.groups.size(); ++g)
        fill[g] = batch.groups[g].first;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind[i] == Kind::Skipped) continue;
        const BoxInstance& box = boxes[i];
        const std::uint32_t base = box.material * kGroupsPerMaterial;
        const bool turned = kind[i] == Kind::Turned;
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            if (!(open_faces[i] & (1u << d))) continue;
            const AxisFace& face = kAxisFaces[d];
            const std::uint32_t slot = fill[base + (turned ? kTurnedGroup : d)]++;
            const float key =
                turned ? 0.0f : face.sign * box.translation[face.axis] + box.half_size[face.axis];
            face_box[slot] = static_cast<std::uint32_t>(i);
            face_direction[slot] = static_cast<std::uint8_t>(d);
            sort_keys[slot] = ~sortable_bits(key);  // falling keys
            order[slot] = slot;
        }
    }
    key_scratch_.resize(total);
    face_scratch_.resize(total);
    for (std::uint32_t m = 0; m < material_count; ++m) {
        for (std::uint32_t d = 0; d < kAxisDirections; ++d) {
            const FaceGroup group = batch.group(m, d);
            if (group.count < 2) continue;
            sort_group(std::span(sort_keys).subspan(group.first, group.count),
                       std::span(order).subspan(group.first, group.count), key_scratch_,
                       face_scratch_);
        }
    }

    // Resized, not cleared: once the buffer has grown, a rebuild writes over it without zeroing.
    batch.vertices.resize(static_cast<std::size_t>(total) * 4);
    batch.keys.resize(total);
    for (std::uint32_t out = 0; out < total; ++out) {
        const std::uint32_t slot = order[out];
        const BoxInstance& box = boxes[face_box[slot]];
        const std::uint32_t d = face_direction[slot];
        const bool turned = kind[face_box[slot]] == Kind::Turned;
        emit_face(box, d, turned, &batch.vertices[static_cast<std::size_t>(out) * 4]);
        const AxisFace& face = kAxisFaces[d];
        batch.keys[out] =
            turned ? 0.0f : face.sign * box.translation[face.axis] + box.half_size[face.axis];
    }
    return batch;
}

BoxBatch build_box_batch(std::span<const BoxInstance> boxes, std::uint32_t material_count) {
    BoxBatcher batcher;
    return batcher.build(boxes, material_count);
}

}  // namespace trelvik::client
