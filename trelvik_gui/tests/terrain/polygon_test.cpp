/*
 * Checks three predicates on integer points: whether two segments meet, where a point lies
 * relative to a closed ring, and whether a point is strictly inside a triangle. The ring table is
 * put to both containment functions, so that they must agree on every triangle: the triangle test
 * is true exactly where the ring test says Inside. Touching counts as meeting for segments, while
 * a point on an edge is Boundary for a ring and not inside for a triangle. Beyond the tables, a
 * grid of points is compared with 64-bit arithmetic, and extreme coordinates are tried only to see
 * that the calls return.
 */
#include "terrain/polygon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace trelvik::client {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Segments include their end points, so meet is true for a mere touch. Both ends may be the same
// point, which makes the segment a single point.
struct SegmentCase {
    const char* what;
    Segment s;
    Segment t;
    bool meet;
};

// Two cases cross as lines but not as segments. The diagonals cross at (5, 5), past the first
// segment's end at (1, 1). The straddling one passes y = 0 at x = 12.5, beyond the end at 10.
TEST(SegmentsIntersect, EdgeCases) {
    const SegmentCase cases[] = {
        {"shared end point", {{0, 0}, {10, 0}}, {{10, 0}, {20, 5}}, true},
        {"collinear with a gap", {{0, 0}, {10, 0}}, {{11, 0}, {20, 0}}, false},
        {"collinear overlap", {{0, 0}, {10, 0}}, {{5, 0}, {20, 0}}, true},
        {"first inside the second", {{0, 0}, {4, 0}}, {{-5, 0}, {10, 0}}, true},
        {"second inside the first", {{-5, 0}, {10, 0}}, {{0, 0}, {4, 0}}, true},
        {"parallel", {{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, false},
        {"single point on the segment", {{2, 0}, {2, 0}}, {{0, 0}, {10, 0}}, true},
        {"single point on the line, beyond", {{12, 0}, {12, 0}}, {{0, 0}, {10, 0}}, false},
        {"single point off the line", {{2, 1}, {2, 1}}, {{0, 0}, {10, 0}}, false},
        {"proper crossing", {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, true},
        {"end touching the middle", {{5, 0}, {5, 5}}, {{0, 0}, {10, 0}}, true},
        {"lines cross outside both", {{0, 0}, {1, 1}}, {{0, 10}, {10, 0}}, false},
        {"one straddles, the other does not", {{0, 0}, {10, 0}}, {{5, 1}, {20, -1}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segments_intersect(c.s, c.t), c.meet) << c.what;
    }
}

TEST(SegmentsIntersect, ProductsBeyondThirtyTwoBitsWrapWithoutTrapping) {
    // Built with -fsanitize=undefined this would abort on any signed overflow.
    const Segment s{{kMin, kMin}, {kMax, kMax}};
    const Segment t{{kMin, kMax}, {kMax, kMin}};
    (void)segments_intersect(s, t);
    (void)segments_intersect(Segment{{kMax, 0}, {kMax, 0}}, t);
    (void)point_in_triangle({kMin, kMin}, {kMax, 0}, {0, kMax}, {kMax, kMax});
    (void)point_in_triangle({kMin, kMin}, {kMax, 0}, {0, kMax}, {0, 0});
    // Getting this far is the whole check.
    SUCCEED();
}

struct RingCase {
    const char* what;
    // Closed by repeating the first point at the end, so a triangle has four entries.
    std::vector<Point> ring;
    Point p;
    RingPlace place;
};

// Adds the closing point. The test below recognises a triangle by the resulting size of 4.
std::vector<Point> triangle(Point a, Point b, Point c) {
    return {a, b, c, a};
}

TEST(PointInPolygon, EdgeCases) {
    // The long edge is the line x + y = 10, so (5, 5) lies exactly on it and (3, 3) is inside.
    const auto right = triangle({0, 0}, {10, 0}, {0, 10});
    // The tip at (10, 5) is where two edges meet, at the height of the points tested. Counting it
    // once for each edge would give two crossings from (5, 5) and wrongly put that point outside.
    const auto arrow = triangle({0, 0}, {10, 5}, {0, 10});
    const RingCase cases[] = {
        {"inside near a corner", right, {1, 1}, RingPlace::Inside},
        {"inside", right, {3, 3}, RingPlace::Inside},
        {"on the long edge", right, {5, 5}, RingPlace::Boundary},
        {"on the upright edge", right, {0, 5}, RingPlace::Boundary},
        {"on the base", right, {2, 0}, RingPlace::Boundary},
        {"vertex at the origin", right, {0, 0}, RingPlace::Boundary},
        {"vertex on the base", right, {10, 0}, RingPlace::Boundary},
        {"left of it", right, {-1, 5}, RingPlace::Outside},
        {"right of the base", right, {11, 0}, RingPlace::Outside},
        {"ray through a vertex, near", arrow, {1, 5}, RingPlace::Inside},
        {"ray through a vertex, middle", arrow, {5, 5}, RingPlace::Inside},
        {"ray through a vertex, far", arrow, {9, 5}, RingPlace::Inside},
        {"the vertex itself", arrow, {10, 5}, RingPlace::Boundary},
        {"beyond the vertex", arrow, {11, 5}, RingPlace::Outside},
        {"before the triangle on the vertex line", arrow, {-1, 5}, RingPlace::Outside},
        {"ray along a horizontal edge", right, {-3, 0}, RingPlace::Outside},
        {"one-point ring, that point", {{4, 4}}, {4, 4}, RingPlace::Boundary},
        {"one-point ring, another point", {{4, 4}}, {4, 5}, RingPlace::Outside},
        {"empty ring", {}, {0, 0}, RingPlace::Outside},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(point_in_polygon(c.p, c.ring), c.place) << c.what;
        // Rings that are not triangles are replaced by three equal points, a triangle without an
        // inside, for which the expected answer is false. For real triangles Boundary must give
        // false as well.
        EXPECT_EQ(point_in_triangle(c.ring.size() == 4 ? c.ring[0] : Point{},
                                    c.ring.size() == 4 ? c.ring[1] : Point{},
                                    c.ring.size() == 4 ? c.ring[2] : Point{}, c.p),
                  c.ring.size() == 4 && c.place == RingPlace::Inside)
            << c.what;
    }
}

TEST(PointInPolygon, ConcaveRingCountsCrossingsPerEdge) {
    // A U shape: the notch between the arms is outside, the arms are inside.
    const std::vector<Point> u{{0, 0},   {30, 0},  {30, 30}, {20, 30}, {20, 10},
                               {10, 10}, {10, 30}, {0, 30},  {0, 0}};
    // To the right at y = 20 the upright edges are at x = 10, 20 and 30. From x = 5 that makes
    // three crossings, from 15 two and from 25 one; an odd count means inside.
    EXPECT_EQ(point_in_polygon({5, 20}, u), RingPlace::Inside);
    EXPECT_EQ(point_in_polygon({15, 20}, u), RingPlace::Outside);
    EXPECT_EQ(point_in_polygon({25, 20}, u), RingPlace::Inside);
    EXPECT_EQ(point_in_polygon({15, 5}, u), RingPlace::Inside);
    EXPECT_EQ(point_in_polygon({15, 10}, u), RingPlace::Boundary);
    // The ray from (5, 10) passes along the notch's floor and through two reflex vertices.
    EXPECT_EQ(point_in_polygon({5, 10}, u), RingPlace::Inside);
}

TEST(PointInTriangle, DegenerateTrianglesContainNothing) {
    // Three equal points, three on a diagonal and three on a horizontal line: the area is zero
    // each time, so no point is strictly inside.
    const std::array<std::array<Point, 3>, 3> degenerate{{
        {{{3, 3}, {3, 3}, {3, 3}}},
        {{{0, 0}, {5, 5}, {10, 10}}},
        {{{0, 0}, {10, 0}, {5, 0}}},
    }};
    for (const auto& t : degenerate) {
        // The grid reaches two past the corners on every side, so it covers the corners, the
        // points between them and those beyond the ends.
        for (std::int32_t x = -2; x <= 12; ++x) {
            for (std::int32_t y = -2; y <= 12; ++y) {
                EXPECT_FALSE(point_in_triangle(t[0], t[1], t[2], {x, y})) << x << "," << y;
            }
        }
    }
}

TEST(PointInTriangle, AgreesWithExactAreaSignsOnSmallTriangles) {
    // With small coordinates nothing wraps, so 64-bit edge functions are the ground truth for
    // "strictly inside", in either winding.
    const std::array<std::array<Point, 3>, 4> triangles{{
        {{{0, 0}, {17, 3}, {5, 14}}},
        {{{5, 14}, {17, 3}, {0, 0}}},
        {{{-8, -8}, {9, -2}, {-3, 11}}},
        {{{0, -10}, {-143, 139}, {143, 139}}},
    }};
    // Twice the signed area of a, b and p: positive on one side of the line from a to b, negative
    // on the other and zero on it. The differences are still taken in 32 bits, which is fine only
    // because the coordinates here stay small.
    auto edge = [](Point a, Point b, Point p) {
        return static_cast<std::int64_t>(b.x - a.x) * (p.y - a.y) -
               static_cast<std::int64_t>(b.y - a.y) * (p.x - a.x);
    };
    for (const auto& t : triangles) {
        for (std::int32_t x = -150; x <= 150; x += 3) {
            for (std::int32_t y = -15; y <= 145; y += 2) {
                const Point p{x, y};
                const auto e0 = edge(t[0], t[1], p);
                const auto e1 = edge(t[1], t[2], p);
                const auto e2 = edge(t[2], t[0], p);
                // Three equal signs mean inside, whichever way the corners run. For the first
                // triangle, (6, 5) gives 67, 97 and 59; the second has the same corners reversed
                // and gives three negatives. A zero means the point is on an edge's line and
                // counts as not inside.
                const bool inside = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
                // An ASSERT stops at the first mismatch; the grid has 8181 points per triangle,
                // and a wrong predicate would flood the output.
                ASSERT_EQ(point_in_triangle(t[0], t[1], t[2], p), inside) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace trelvik::client
