/*
 * Feeds short lists of boxes to build_box_batch and checks which faces survive, how they are
 * grouped and how they are ordered. A batch is a run of faces with four vertices each, cut into
 * groups by material and direction. A group's `first` and `count` are in faces, so its vertices
 * start at first * 4. `facing` narrows such a group to the part that a given eye position can see.
 */
#include "engine/box_batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

namespace trelvik::client {
namespace {

// Direction indices within one material. They apply to boxes that are not rotated; faces of a
// rotated box go to kTurnedGroup instead.
constexpr std::uint32_t kPosX = 0, kNegX = 1, kPosY = 2, kNegY = 3, kPosZ = 4, kNegZ = 5;

// Rotation and half size keep their defaults, and the tests count on these giving an upright box
// of edge 1: the +x face of a box at x = 0 lies at 0.5.
BoxInstance unit_box(float x, float y, float z, std::uint32_t material = 0) {
    BoxInstance box;
    box.translation = glm::vec3(x, y, z);
    box.material = material;
    return box;
}

std::uint32_t faces_of(const BoxBatch& batch, std::uint32_t material, std::uint32_t group) {
    return batch.group(material, group).count;
}

// Each contact between two boxes removes two faces, one from either side, whatever their
// materials. Three in a row have two contacts, so 3 * 6 - 2 * 2 = 14 faces remain. Boxes repeated
// in one cell count once.
TEST(BoxBatch, FacesBetweenNeighbouringGridBoxesAreLeftOut) {
    const struct {
        const char* label;
        std::vector<BoxInstance> boxes;
        std::uint32_t faces;
    } cases[] = {
        {"one box", {unit_box(0, 0, 0)}, 6},
        {"two side by side", {unit_box(0, 0, 0), unit_box(1, 0, 0)}, 10},
        {"two of different materials", {unit_box(0, 0, 0, 0), unit_box(0, 0, 1, 1)}, 10},
        {"three in a row", {unit_box(0, 0, 0), unit_box(0, 1, 0), unit_box(0, 2, 0)}, 14},
        {"diagonal neighbours share no face", {unit_box(0, 0, 0), unit_box(1, 1, 0)}, 12},
        {"one cell apart", {unit_box(0, 0, 0), unit_box(2, 0, 0)}, 12},
        {"same cell twice", {unit_box(5, 5, 5), unit_box(5, 5, 5), unit_box(5, 5, 5)}, 6},
        {"a 3x3x3 block shows only its skin", {}, 54},
        {"off the grid hides nothing", {unit_box(0, 0, 0), unit_box(1.5f, 0, 0)}, 12},
        {"far from the origin", {unit_box(-1e6f, 1e6f, -7), unit_box(-1e6f + 1, 1e6f, -7)}, 10},
        // Past a million units boxes are still drawn, only without hiding shared faces.
        {"beyond the grid", {unit_box(3e6f, 0, 0), unit_box(3e6f + 1, 0, 0)}, 12},
    };
    for (const auto& c : cases) {
        std::vector<BoxInstance> boxes = c.boxes;
        // An empty list in the table stands for the 3x3x3 block. Its 27 boxes touch in 54 places,
        // so 27 * 6 - 54 * 2 = 54 faces remain, nine on each side.
        if (boxes.empty()) {
            for (int x = 0; x < 3; ++x)
                for (int y = 0; y < 3; ++y)
                    for (int z = 0; z < 3; ++z)
                        boxes.push_back(unit_box(x, y, z));
        }
        const BoxBatch batch = build_box_batch(boxes, 2);
        EXPECT_EQ(batch.face_count(), c.faces) << c.label;
        // Faces do not share vertices, not even at a common edge, as each needs its own normal.
        EXPECT_EQ(batch.vertices.size(), batch.face_count() * 4u) << c.label;
    }
}

TEST(BoxBatch, GroupsByMaterialAndDirection) {
    // The first two boxes touch along x and so keep 12 - 2 = 10 faces. The third would add six if
    // its material index were below the 2 passed to the build.
    const std::vector<BoxInstance> boxes = {unit_box(0, 0, 0, 1), unit_box(1, 0, 0, 0),
                                            unit_box(9, 9, 9, 7)};
    const BoxBatch batch = build_box_batch(boxes, 2);  // material 7 is not in the list
    EXPECT_EQ(batch.face_count(), 10u);
    EXPECT_EQ(faces_of(batch, 1, kPosX), 0u);  // covered by the box at x = 1
    EXPECT_EQ(faces_of(batch, 1, kNegX), 1u);
    // This is the other half of the same contact, taken from the box at x = 1.
    EXPECT_EQ(faces_of(batch, 0, kNegX), 0u);
    EXPECT_EQ(faces_of(batch, 0, kPosX), 1u);
    for (std::uint32_t d : {kPosY, kNegY, kPosZ, kNegZ}) {
        EXPECT_EQ(faces_of(batch, 0, d), 1u);
        EXPECT_EQ(faces_of(batch, 1, d), 1u);
    }
    // Groups lie back to back in the buffer.
    std::uint32_t next = 0;
    // Empty groups are held to the rule as well: their `first` must still equal the running sum,
    // so that no gap or overlap can hide between groups.
    for (const FaceGroup& group : batch.groups) {
        EXPECT_EQ(group.first, next);
        next += group.count;
    }
    EXPECT_EQ(next, batch.face_count());
}

TEST(BoxBatch, FacesWindCounterClockwiseSeenFromOutside) {
    // Unequal half sizes and a skewed axis keep an error in rotation or scaling from cancelling
    // out through symmetry.
    BoxInstance turned = unit_box(4, 0, 0);
    turned.rotation = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 3)));
    turned.half_size = glm::vec3(0.5f, 1.0f, 2.0f);
    const BoxBatch batch = build_box_batch(std::vector<BoxInstance>{unit_box(0, 0, 0), turned}, 1);
    ASSERT_EQ(batch.face_count(), 12u);
    EXPECT_EQ(faces_of(batch, 0, kTurnedGroup), 6u);
    for (std::uint32_t face = 0; face < batch.face_count(); ++face) {
        const FaceVertex* v = &batch.vertices[face * 4];
        const glm::vec3 normal(v[0].normal[0], v[0].normal[1], v[0].normal[2]);
        const glm::vec3 winding =
            glm::cross(v[1].position - v[0].position, v[2].position - v[0].position);
        // The cross product of two edges leaving vertex 0 points towards the side from which the
        // corners run counter-clockwise. Only its sign matters, so the size of the face plays no
        // part.
        EXPECT_GT(glm::dot(winding, normal), 0.0f) << face;
        // The face lies on the far side of its box's centre along its normal.
        const glm::vec3 centre = face < 6 ? glm::vec3(0) : glm::vec3(4, 0, 0);
        // The split at face 6 relies on the upright box's groups coming before the turned group in
        // the buffer.
        EXPECT_GT(glm::dot(v[0].position - centre, normal), 0.0f) << face;
    }
}

TEST(BoxBatch, FacingCountSkipsFacesTurnedAwayFromTheEye) {
    // A row of boxes along x, each in its own cell two apart, so every face survives.
    std::vector<BoxInstance> boxes;
    for (int x = 0; x < 10; x += 2)
        boxes.push_back(unit_box(static_cast<float>(x), 0, 0));
    const BoxBatch batch = build_box_batch(boxes, 1);
    // +x faces lie at 0.5, 2.5, ..., 8.5; they face an eye at x = 5 when they lie below it.
    const struct {
        // For the eye at x = 5 the +x faces at 0.5, 2.5 and 4.5 count, which makes 3, and the -x
        // faces at 5.5 and 7.5, which makes 2. An eye exactly in a face's plane does not count
        // that face.
        glm::vec3 eye;
        std::uint32_t pos_x;
        std::uint32_t neg_x;
        std::uint32_t pos_z;
        std::uint32_t neg_z;
    } cases[] = {
        {{5, 0, 3}, 3, 2, 5, 0},
        {{-20, 0, 0}, 0, 5, 0, 0},
        {{20, 0, -0.6f}, 5, 0, 0, 5},
        {{2.5f, 0, 0.5f}, 1, 3, 0, 0},  // exactly in the planes: edge-on, not facing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch.facing(0, kPosX, c.eye).count, c.pos_x);
        EXPECT_EQ(batch.facing(0, kNegX, c.eye).count, c.neg_x);
        EXPECT_EQ(batch.facing(0, kPosZ, c.eye).count, c.pos_z);
        EXPECT_EQ(batch.facing(0, kNegZ, c.eye).count, c.neg_z);
    }
    // The facing run ends its group and starts with the face nearest the eye.
    const FaceGroup all = batch.group(0, kPosX);
    const FaceGroup facing = batch.facing(0, kPosX, glm::vec3(5, 0, 3));
    EXPECT_EQ(facing.first + facing.count, all.first + all.count);
    // The +x faces that see x = 5 lie at 4.5, 2.5 and 0.5, so the run has to open with 4.5.
    EXPECT_EQ(batch.vertices[facing.first * 4].position.x, 4.5f);
}

TEST(BoxBatch, UnusableBoxesAreLeftOut) {
    // A NaN centre and an infinite size are both dropped. The third box is well formed, but its
    // material 3 is one past the last valid index, 2.
    BoxInstance nan_box = unit_box(std::nanf(""), 0, 0);
    BoxInstance infinite = unit_box(0, 0, 0);
    infinite.half_size = glm::vec3(INFINITY);
    const BoxBatch batch =
        build_box_batch(std::vector<BoxInstance>{nan_box, infinite, unit_box(0, 0, 0, 3)}, 3);
    EXPECT_EQ(batch.face_count(), 0u);
    // No boxes and no materials at all still give a valid, empty batch.
    EXPECT_EQ(build_box_batch({}, 0).face_count(), 0u);
}

}  // namespace
}  // namespace trelvik::client
